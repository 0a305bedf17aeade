// What the whole operations that both fronts call have in common.
#pragma once

#include <expected>
#include <string>

namespace orlim_core::ops {

// An operation's result, or the text its failure is reported with; each front puts its own
// prefix before the text ("Error: " on the command line, a ValueError's prefix in Python).
template <class T> using Reported = std::expected<T, std::string>;

enum class TextFormat { Yaml, Json };

} // namespace orlim_core::ops
