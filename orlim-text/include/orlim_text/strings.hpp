// String hashing, hash combining and the insertion-ordered map, shared by every library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tsl/ordered_map.h>

namespace orlim_text {

// Transparent hashing and equality: maps keyed by std::string are searched by string_view.
struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
        return std::hash<std::string_view>{}(s);
    }
};
struct StringEq {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
};

// Mixes the hash `h` of a further part into `seed`.
constexpr std::size_t hash_combine(std::size_t seed, std::size_t h) noexcept {
    return seed ^ (h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// The hash of a pair of texts.
inline std::size_t hash_pair(std::string_view a, std::string_view b) noexcept {
    return hash_combine(std::hash<std::string_view>{}(a), std::hash<std::string_view>{}(b));
}

// Insertion-ordered map with text keys; inserting an existing key keeps its first position.
// Values live in one vector (cheaper than the default deque for the many small maps).
template <class T>
using OrderedMap = tsl::ordered_map<std::string, T, StringHash, StringEq,
                                    std::allocator<std::pair<std::string, T>>,
                                    std::vector<std::pair<std::string, T>>>;

} // namespace orlim_text
