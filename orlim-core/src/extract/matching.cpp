#include <algorithm>
#include <bit>
#include <cmath>

#include "orlim_core/extract/ports.hpp"
#include "sort.hpp"

namespace orlim_core::extract {

namespace {

bool facing(double a, double b) {
    return std::fabs(std::fmod(std::fabs(a - b), 360.0) - 180.0) < 1.0;
}

// Whether two placed ports form a net: different instances, within the tolerance, facing,
// compatible port types.
bool connects(const PortSpot& a, const PortSpot& b, std::span<const std::uint32_t> types,
              std::int64_t tolerance_nm) {
    if (!(within_tolerance(a.x - b.x, tolerance_nm) && within_tolerance(a.y - b.y, tolerance_nm) &&
          facing(a.orientation, b.orientation) && a.instance != b.instance)) {
        return false;
    }
    const std::uint32_t ta = types[a.raw];
    const std::uint32_t tb = types[b.raw];
    return ta == 0 || tb == 0 || ta == tb;
}

} // namespace

std::vector<PortPair> match_ports(const std::vector<PortSpot>& ports,
                                  std::span<const std::uint32_t> types, const PortIndex& index,
                                  std::int64_t tolerance_nm) {
    // Sweep the cells in key order. The first cell of each neighbouring run only moves
    // forward, so three cursors find every neighbourhood in one pass. Pairs come out grouped
    // by their first port in candidate order; a stable sort by that port gives list order.
    const auto& cells = index.cells();
    const auto& members = index.members();
    constexpr std::size_t ahead = 32;
    std::vector<Keyed> found;
    found.reserve(ports.size() / 2);
    std::vector<std::uint32_t> near;
    std::size_t cursor[3] = {0, 0, 0};
    for (const PortIndex::Cell& c : cells) {
        if (c.begin + ahead < members.size()) {
            const auto* p = reinterpret_cast<const char*>(&ports[members[c.begin + ahead]]);
            __builtin_prefetch(p);
            __builtin_prefetch(p + sizeof(PortSpot) - 1);
        }
        if (PortIndex::at_edge(c)) {
            // Neighbourhoods that wrap around the key range are looked up one by one.
            for (std::uint32_t m = c.begin; m < c.begin + c.count; ++m) {
                const std::uint32_t a = members[m];
                near.clear();
                const auto [x, y] = index.position(a);
                index.candidates(x, y, near);
                for (std::uint32_t b : near) {
                    if (b > a && connects(ports[a], ports[b], types, tolerance_nm)) {
                        found.push_back(Keyed{a, b});
                    }
                }
            }
            continue;
        }
        std::size_t around[9];
        std::size_t count = 0;
        for (std::size_t d = 0; d < 3; ++d) {
            const std::int64_t run = c.major + static_cast<std::int64_t>(d) - 1;
            std::size_t& at = cursor[d];
            while (at < cells.size() &&
                   (cells[at].major < run ||
                    (cells[at].major == run && cells[at].minor < c.minor - 1))) {
                ++at;
            }
            for (std::size_t j = at;
                 j < cells.size() && cells[j].major == run && cells[j].minor <= c.minor + 1; ++j) {
                around[count++] = j;
            }
        }
        index.order_neighbourhood(around, count);
        for (std::uint32_t m = c.begin; m < c.begin + c.count; ++m) {
            const std::uint32_t a = members[m];
            for (std::size_t k = 0; k < count; ++k) {
                const PortIndex::Cell& o = cells[around[k]];
                for (std::uint32_t q = o.begin; q < o.begin + o.count; ++q) {
                    const std::uint32_t b = members[q];
                    if (b > a && connects(ports[a], ports[b], types, tolerance_nm)) {
                        found.push_back(Keyed{a, b});
                    }
                }
            }
        }
    }
    // A list that the sweep follows closely often comes out in order already.
    if (!std::is_sorted(found.begin(), found.end(),
                        [](const Keyed& x, const Keyed& y) { return x.key < y.key; })) {
        radix_sort(found, static_cast<unsigned>(std::bit_width(ports.size())));
    }
    std::vector<PortPair> pairs(found.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        pairs[i] = PortPair{static_cast<std::uint32_t>(found[i].key), found[i].value};
    }
    return pairs;
}

} // namespace orlim_core::extract
