// The shared string basics, and a stable string arena.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "orlim_text/strings.hpp"

namespace orlim_core {

using orlim_text::OrderedMap;
using orlim_text::StringEq;
using orlim_text::StringHash;

// Owns copies of strings at stable addresses; views stay valid while the arena lives, also
// after the arena is moved.
class StringArena {
public:
    std::string_view store(std::string_view s);

private:
    std::vector<std::unique_ptr<char[]>> chunks_;
    std::size_t used_ = 0;
    std::size_t capacity_ = 0;
};

} // namespace orlim_core
