// Sort kernels of the port index and the matching: records keyed by packed integers.
#pragma once

#include <cstdint>
#include <vector>

namespace orlim_core::extract {

// A sort record: the key and the value it carries.
struct Keyed {
    std::uint64_t key;
    std::uint32_t value;
};

// Stable sort by the low `bits` bits of the keys, in as few passes of at most twelve bits as
// the width allows.
void radix_sort(std::vector<Keyed>& v, unsigned bits);

// Sort by the low `bits` bits of the keys, ties in value order: one pass scatters by the top
// bits into buckets of a few hundred entries, each then sorted in cache.
void bucket_sort(std::vector<Keyed>& v, unsigned bits);

} // namespace orlim_core::extract
