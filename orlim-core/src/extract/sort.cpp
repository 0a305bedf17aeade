#include "sort.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace orlim_core::extract {

// Stable sort by the low `bits` bits of the keys, in as few passes of at most twelve bits as
// the width allows.
void radix_sort(std::vector<Keyed>& v, unsigned bits) {
    constexpr unsigned widest = 12;
    const unsigned passes = (bits + widest - 1) / widest;
    if (passes == 0 || v.size() < 2) {
        return;
    }
    const unsigned digit = (bits + passes - 1) / passes;
    const std::size_t buckets = std::size_t{1} << digit;
    std::vector<std::array<std::size_t, std::size_t{1} << widest>> counts(passes);
    for (auto& c : counts) {
        c.fill(0);
    }
    for (const Keyed& k : v) {
        for (unsigned p = 0; p < passes; ++p) {
            ++counts[p][(k.key >> (p * digit)) & (buckets - 1)];
        }
    }
    std::vector<Keyed> other(v.size());
    for (unsigned p = 0; p < passes; ++p) {
        auto& c = counts[p];
        const unsigned shift = p * digit;
        if (c[(v[0].key >> shift) & (buckets - 1)] == v.size()) {
            continue; // one digit value: the order stays
        }
        std::size_t sum = 0;
        for (std::size_t d = 0; d < buckets; ++d) {
            sum += std::exchange(c[d], sum);
        }
        for (const Keyed& k : v) {
            other[c[(k.key >> shift) & (buckets - 1)]++] = k;
        }
        v.swap(other);
    }
}

// Sort by the low `bits` bits of the keys, ties in value order: one pass scatters by the top
// bits into buckets of a few hundred entries, each then sorted in cache.
void bucket_sort(std::vector<Keyed>& v, unsigned bits) {
    const std::size_t n = v.size();
    unsigned top = 1;
    while (top < 16 && (std::size_t{1} << (top + 8)) < n) {
        ++top;
    }
    if (bits <= top) {
        radix_sort(v, bits);
        return;
    }
    const unsigned shift = bits - top;
    std::vector<std::size_t> start((std::size_t{1} << top) + 1, 0);
    for (const Keyed& k : v) {
        ++start[(k.key >> shift) + 1];
    }
    for (std::size_t b = 1; b < start.size(); ++b) {
        start[b] += start[b - 1];
    }
    std::vector<Keyed> out(n);
    std::vector<std::size_t> next(start.begin(), start.end() - 1);
    for (const Keyed& k : v) {
        out[next[k.key >> shift]++] = k;
    }
    for (std::size_t b = 0; b + 1 < start.size(); ++b) {
        std::sort(out.begin() + static_cast<std::ptrdiff_t>(start[b]),
                  out.begin() + static_cast<std::ptrdiff_t>(start[b + 1]),
                  [](const Keyed& x, const Keyed& y) {
                      return x.key != y.key ? x.key < y.key : x.value < y.value;
                  });
    }
    v.swap(out);
}

} // namespace orlim_core::extract
