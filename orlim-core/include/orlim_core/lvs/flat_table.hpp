// Open-addressing hash map (linear probing, power-of-two capacity) for the comparison's
// bulk lookups: ids, id pairs and borrowed name views. Keys are copied in and never erased.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace orlim_core::lvs::detail {

// Spreads any hash over all bits (splitmix64 finalizer); never 0, which marks a free slot.
inline std::uint64_t spread(std::uint64_t h) {
    h ^= h >> 30;
    h *= 0xbf58476d1ce4e5b9ULL;
    h ^= h >> 27;
    h *= 0x94d049bb133111ebULL;
    h ^= h >> 31;
    return h | 1;
}

template <class K, class V, class Hash, class Eq = std::equal_to<>> class FlatMap {
public:
    explicit FlatMap(std::size_t expected = 0) { reserve(expected); }

    void reserve(std::size_t n) {
        std::size_t capacity = 16;
        while (capacity < n * 2)
            capacity *= 2;
        if (capacity > hashes_.size())
            rehash(capacity);
    }

    // The value of k, inserting v first when k is new; the flag tells whether it was new.
    std::pair<V*, bool> try_emplace(const K& k, V v) {
        if ((size_ + 1) * 2 > hashes_.size())
            rehash(hashes_.size() * 2);
        const std::uint64_t h = spread(Hash{}(k));
        for (std::size_t at = h & mask_;; at = (at + 1) & mask_) {
            if (hashes_[at] == 0) {
                hashes_[at] = h;
                slots_[at] = {k, std::move(v)};
                ++size_;
                return {&slots_[at].second, true};
            }
            if (hashes_[at] == h && Eq{}(slots_[at].first, k))
                return {&slots_[at].second, false};
        }
    }

    const V* find(const K& k) const {
        const std::uint64_t h = spread(Hash{}(k));
        for (std::size_t at = h & mask_;; at = (at + 1) & mask_) {
            if (hashes_[at] == 0)
                return nullptr;
            if (hashes_[at] == h && Eq{}(slots_[at].first, k))
                return &slots_[at].second;
        }
    }
    V* find(const K& k) { return const_cast<V*>(std::as_const(*this).find(k)); }
    bool contains(const K& k) const { return find(k) != nullptr; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

private:
    void rehash(std::size_t capacity) {
        std::vector<std::uint64_t> hashes(capacity, 0);
        std::vector<std::pair<K, V>> slots(capacity);
        const std::size_t mask = capacity - 1;
        for (std::size_t i = 0; i < hashes_.size(); ++i) {
            if (hashes_[i] == 0)
                continue;
            std::size_t at = hashes_[i] & mask;
            while (hashes[at] != 0)
                at = (at + 1) & mask;
            hashes[at] = hashes_[i];
            slots[at] = std::move(slots_[i]);
        }
        hashes_ = std::move(hashes);
        slots_ = std::move(slots);
        mask_ = mask;
    }

    std::vector<std::uint64_t> hashes_; // 0: free
    std::vector<std::pair<K, V>> slots_;
    std::size_t mask_ = 0;
    std::size_t size_ = 0;
};

struct Unit {};

template <class K, class Hash, class Eq = std::equal_to<>> class FlatSet {
public:
    explicit FlatSet(std::size_t expected = 0) : map_(expected) {}
    void reserve(std::size_t n) { map_.reserve(n); }
    // Whether k was new.
    bool insert(const K& k) { return map_.try_emplace(k, Unit{}).second; }
    bool contains(const K& k) const { return map_.contains(k); }
    std::size_t size() const { return map_.size(); }
    bool empty() const { return map_.empty(); }

private:
    FlatMap<K, Unit, Hash, Eq> map_;
};

} // namespace orlim_core::lvs::detail
