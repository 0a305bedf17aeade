// UTF-8 validation.
#pragma once

#include <string>
#include <string_view>

namespace orlim_text {

bool is_valid_utf8(std::string_view s);
// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view s);

} // namespace orlim_text
