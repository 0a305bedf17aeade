/*
 * Groups port indices into square grid cells one tolerance wide, so that lookups near a point or
 * inside a box touch only a few cells instead of every port. The constructor sorts the indices by
 * cell key into `members_` and records each distinct cell in `cells_` as a run of that array.
 * `cells_` is ordered by (major, minor), where `y_major_` chooses which axis is major.
 * `candidates` and `in_box` turn query coordinates into keys the same way, find runs with
 * `lower_bound` and copy their members with `append_cell`. They append to the caller's vector
 * without clearing it.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "orlim_core/extract/ports.hpp"
#include "sort.hpp"

namespace orlim_core::extract {

namespace {

// Floor division of integers (rounding toward minus infinity).
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    // C++ division truncates toward zero, so the quotient is lowered by one when there is a
    // remainder and the signs differ. Example: floor_div(-50, 100) gives q = 0 with remainder -50
    // and unequal signs, so the result is -1, while floor_div(250, 100) stays 2.
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) {
        --q;
    }
    return q;
}

} // namespace

// Only the address of `ports` is stored, so the vector must outlive the index. A tolerance below 1
// gives 1 nm cells, which keeps every division defined.
PortIndex::PortIndex(const std::vector<PortSpot>& ports, std::int64_t tolerance_nm)
    : ports_(&ports), cell_(tolerance_nm > 1 ? tolerance_nm : 1) {
    const std::size_t n = ports.size();
    if (n == 0) {
        return;
    }
    // Keys are sorted along the axis the list moves along least: when consecutive ports mostly
    // step in x (rows), cells are ordered by y, then x, so the sweep reads the list in about
    // its own order.
    std::size_t x_steps = 0, y_steps = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const PortSpot& p = ports[i];
        if (i > 0) {
            const double dx = std::fabs(p.x - ports[i - 1].x);
            const double dy = std::fabs(p.y - ports[i - 1].y);
            x_steps += dx > dy;
            y_steps += dy > dx;
        }
    }
    // Example: ports at (0,0), (10,0), (20,0) and (20,5) give two x steps and one y step, so cells
    // sort by y first. A tie, including the case of one port, keeps x major.
    y_major_ = x_steps > y_steps;
    constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
    constexpr auto highest = std::numeric_limits<std::int64_t>::max();
    const auto key_at = [&](std::size_t i) {
        const auto [x, y] = position(static_cast<std::uint32_t>(i));
        return sort_key(key_of(x, y));
    };
    std::int64_t min_a = highest, max_a = lowest, min_b = highest, max_b = lowest;
    for (std::size_t i = 0; i < n; ++i) {
        const auto [ka, kb] = key_at(i);
        min_a = std::min(min_a, ka);
        max_a = std::max(max_a, ka);
        min_b = std::min(min_b, kb);
        max_b = std::max(max_b, kb);
    }
    // Sort by key, keeping index order within a cell. Keys relative to the minimum usually fit
    // one 64-bit word together and sort by radix; otherwise by comparison.
    const auto span = [](std::int64_t lo, std::int64_t hi) {
        // An unsigned difference cannot overflow even when lo and hi are the int64 extremes.
        return static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
    };
    const unsigned ba = static_cast<unsigned>(std::bit_width(span(min_a, max_a)));
    const unsigned bb = static_cast<unsigned>(std::bit_width(span(min_b, max_b)));
    std::vector<Keyed> order(n);
    // Example: major keys spanning 0..1000 need 10 bits and minor keys 0..3 need 2, so each key
    // packs into 12 bits as (a - min_a) << 2 | (b - min_b). Spans wider than 64 bits together fall
    // back to a stable comparison sort of the unpacked pairs.
    const bool packed = ba + bb <= 64;
    if (packed) {
        for (std::size_t i = 0; i < n; ++i) {
            const auto [ka, kb] = key_at(i);
            // bb can reach 64 only when ba is 0, so every major offset is zero. A shift by 64
            // would be undefined, so the high part is set to 0 directly.
            const std::uint64_t hi = bb >= 64 ? 0 : span(min_a, ka) << bb;
            order[i] = Keyed{hi | span(min_b, kb), static_cast<std::uint32_t>(i)};
        }
        // Records start in index order and the bucket sort breaks ties by value, so the ports of
        // one cell stay in index order.
        bucket_sort(order, ba + bb);
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            order[i] = Keyed{0, static_cast<std::uint32_t>(i)};
        }
        std::stable_sort(order.begin(), order.end(), [&](const Keyed& a, const Keyed& b) {
            return key_at(a.value) < key_at(b.value);
        });
    }
    // The sort key of the i-th port in sorted order; a packed key holds it, which spares a
    // scattered read of the positions.
    const std::uint64_t low_mask = bb >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bb) - 1;
    const auto sorted_key = [&](std::size_t i) {
        if (!packed) {
            return key_at(order[i].value);
        }
        const std::uint64_t k = order[i].key;
        const std::uint64_t hi = bb >= 64 ? 0 : k >> bb;
        return std::pair{
            static_cast<std::int64_t>(static_cast<std::uint64_t>(min_a) + hi),
            static_cast<std::int64_t>(static_cast<std::uint64_t>(min_b) + (k & low_mask))};
    };
    std::size_t cell_count = 1;
    for (std::size_t i = 1; i < n; ++i) {
        cell_count +=
            packed ? order[i].key != order[i - 1].key : sorted_key(i) != sorted_key(i - 1);
    }
    cells_.reserve(cell_count);
    members_.resize(n);
    // Each new key opens a Cell whose begin is its first position in members_. Later ports with
    // the same key only raise its count.
    for (std::size_t i = 0; i < n; ++i) {
        members_[i] = order[i].value;
        const auto [ka, kb] = sorted_key(i);
        if (cells_.empty() || cells_.back().major != ka || cells_.back().minor != kb) {
            cells_.push_back(Cell{ka, kb, static_cast<std::uint32_t>(i), 0});
        }
        ++cells_.back().count;
    }
}

std::pair<std::int64_t, std::int64_t> PortIndex::key_of(std::int64_t x, std::int64_t y) const {
    if (cell_ == 1) {
        return {x, y};
    }
    return {floor_div(x, cell_), floor_div(y, cell_)};
}

std::pair<std::int64_t, std::int64_t>
PortIndex::sort_key(std::pair<std::int64_t, std::int64_t> key) const {
    return y_major_ ? std::pair{key.second, key.first} : key;
}

std::pair<std::int64_t, std::int64_t> PortIndex::grid_key(const Cell& c) const {
    return y_major_ ? std::pair{c.minor, c.major} : std::pair{c.major, c.minor};
}

std::size_t PortIndex::lower_bound(std::int64_t major, std::int64_t minor) const {
    const auto it =
        std::lower_bound(cells_.begin(), cells_.end(), std::pair{major, minor},
                         [](const Cell& c, const std::pair<std::int64_t, std::int64_t>& k) {
                             return std::pair{c.major, c.minor} < k;
                         });
    return static_cast<std::size_t>(it - cells_.begin());
}

void PortIndex::append_cell(std::size_t at, std::vector<std::uint32_t>& out) const {
    const Cell& c = cells_[at];
    out.insert(out.end(), members_.begin() + c.begin, members_.begin() + c.begin + c.count);
}

// A key at an int64 extreme has a neighbour that signed ±1 would overflow, so candidates takes its
// wrapping path for it.
bool PortIndex::at_edge(const Cell& c) {
    constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
    constexpr auto highest = std::numeric_limits<std::int64_t>::max();
    return c.major == lowest || c.major == highest || c.minor == lowest || c.minor == highest;
}

// With x major, the runs already come out x outer and y inner. With y major, an insertion sort
// over the at most nine cells puts them in that same grid order, matching the edge path.
void PortIndex::order_neighbourhood(std::size_t* cells, std::size_t count) const {
    // Runs come major axis first; candidates go x offsets outer, y offsets inner.
    if (!y_major_) {
        return;
    }
    for (std::size_t i = 1; i < count; ++i) {
        for (std::size_t j = i;
             j > 0 && grid_key(cells_[cells[j]]) < grid_key(cells_[cells[j - 1]]); --j) {
            std::swap(cells[j], cells[j - 1]);
        }
    }
}

// Collects the ports of the 3 by 3 block of cells around the query's cell. An offset of at most
// cell_ moves a floored key by at most one, so every port within cell_ of the query on both axes
// is returned, along with the other ports of those cells.
void PortIndex::candidates(std::int64_t x_nm, std::int64_t y_nm,
                           std::vector<std::uint32_t>& out) const {
    const auto [kx, ky] = key_of(x_nm, y_nm);
    const auto [ka, kb] = sort_key({kx, ky});
    if (!at_edge(Cell{ka, kb, 0, 0})) {
        // The three cells of a run are consecutive in key order.
        std::size_t around[9];
        std::size_t count = 0;
        for (std::int64_t d = -1; d <= 1; ++d) {
            // The search lands on the first cell at or after minor kb - 1 in this major row. The
            // walk stops at the row's end or past kb + 1, so each row adds at most three cells.
            for (std::size_t at = lower_bound(ka + d, kb - 1);
                 at < cells_.size() && cells_[at].major == ka + d && cells_[at].minor <= kb + 1;
                 ++at) {
                around[count++] = at;
            }
        }
        order_neighbourhood(around, count);
        for (std::size_t k = 0; k < count; ++k) {
            append_cell(around[k], out);
        }
        return;
    }
    // Keys wrap like the integers they are made of at the extremes of the range.
    const auto plus = [](std::int64_t k, std::int64_t d) {
        return static_cast<std::int64_t>(static_cast<std::uint64_t>(k) +
                                         static_cast<std::uint64_t>(d));
    };
    // Each of the nine neighbour keys is looked up exactly. A wrapped key finds a cell only when
    // ports sit at the opposite extreme.
    for (std::int64_t dx = -1; dx <= 1; ++dx) {
        for (std::int64_t dy = -1; dy <= 1; ++dy) {
            const auto [a, b] = sort_key({plus(kx, dx), plus(ky, dy)});
            const std::size_t at = lower_bound(a, b);
            if (at < cells_.size() && cells_[at].major == a && cells_[at].minor == b) {
                append_cell(at, out);
            }
        }
    }
}

void PortIndex::in_box(std::int64_t x_lo, std::int64_t y_lo, std::int64_t x_hi, std::int64_t y_hi,
                       std::vector<std::uint32_t>& out) const {
    // Whole cells that overlap the box are returned, so some members may lie outside it. An empty
    // index or an inverted box adds nothing.
    if (cells_.empty() || x_lo > x_hi || y_lo > y_hi) {
        return;
    }
    const auto lo = sort_key(key_of(x_lo, y_lo));
    const auto hi = sort_key(key_of(x_hi, y_hi));
    const auto inside = [&](const Cell& c) {
        return c.major >= lo.first && c.major <= hi.first && c.minor >= lo.second &&
               c.minor <= hi.second;
    };
    const std::uint64_t rows =
        static_cast<std::uint64_t>(hi.first) - static_cast<std::uint64_t>(lo.first);
    // When the box spans at least as many major rows as there are cells, one scan of all cells
    // costs less than a search per row. It also avoids stepping through a vast range of empty
    // rows.
    if (rows >= cells_.size()) {
        for (std::size_t at = 0; at < cells_.size(); ++at) {
            if (inside(cells_[at])) {
                append_cell(at, out);
            }
        }
        return;
    }
    // The loop ends on equality rather than on major <= hi.first, so a box reaching the int64
    // maximum key never overflows the increment.
    for (std::int64_t major = lo.first;; ++major) {
        for (std::size_t at = lower_bound(major, lo.second);
             at < cells_.size() && cells_[at].major == major && cells_[at].minor <= hi.second;
             ++at) {
            append_cell(at, out);
        }
        if (major == hi.first) {
            break;
        }
    }
}

} // namespace orlim_core::extract
