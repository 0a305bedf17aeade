// Placing ports in the top cell, the grid index over placed ports and the matching that pairs
// them into connections.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "orlim_core/gds/metadata.hpp"
#include "orlim_core/gds/parser.hpp"

namespace orlim_core::extract {

// Where a cell is placed: origin in database units, rotation in degrees, reflection about x
// before the rotation.
struct Placement {
    std::int64_t x = 0;
    std::int64_t y = 0;
    double rotation = 0.0;
    bool mirror = false;
};

Placement placement_of(const gds::parser::GdsInstanceRef& ref);
// The placement of a child reference inside a cell placed at `parent`.
Placement compose(const Placement& parent, const gds::parser::GdsInstanceRef& child);

// Nearest integer, halves away from zero; NaN gives 0 and out-of-range values saturate.
// Inline and without a library call: it runs for every port coordinate.
inline std::int64_t round_to_i64(double v) {
    constexpr double limit = 9.2233720368547758e18; // 2^63
    if (!(v > -limit && v < limit)) {
        return v != v  ? 0
               : v > 0 ? std::numeric_limits<std::int64_t>::max()
                       : std::numeric_limits<std::int64_t>::min();
    }
    // Truncation and the fraction it drops are both exact.
    const auto t = static_cast<std::int64_t>(v);
    const double fraction = v - static_cast<double>(t);
    return fraction >= 0.5 ? t + 1 : fraction <= -0.5 ? t - 1 : t;
}

// |round(d * 1000)| <= tolerance for a distance d in micrometres.
inline bool within_tolerance(double d_um, std::int64_t tolerance_nm) {
    // The most negative distance has no absolute value; it is beyond any tolerance.
    const std::int64_t d = round_to_i64(d_um * 1000.0);
    return d != std::numeric_limits<std::int64_t>::min() && (d < 0 ? -d : d) <= tolerance_nm;
}

// Cosine and sine of an angle in degrees (converted by pi / 180); exactly 1 and 0 for 0.
std::pair<double, double> cos_sin_degrees(double degrees);

// A placed port as the index and the matching read it: position in micrometres, top-cell
// coordinates, direction in degrees within (-360, 360) with the sign of the placed angle, the
// id of its instance and the id of the raw port it is placed from. Raw-port ids index the
// list builder's tables of texts and port types.
struct PortSpot {
    double x = 0.0;
    double y = 0.0;
    double orientation = 0.0;
    std::uint32_t instance = 0;
    std::uint32_t raw = 0;
};

// Places one raw port: position and direction in `spot`; c and s are the cosine and sine of
// the placement's rotation. The rotated offset is rounded to database units before the
// origin is added; the magnification is not applied.
void place_spot(const gds::metadata::RawPort& raw, const Placement& placement, double c, double s,
                double um_per_dbu, PortSpot& spot);

// Ports on a grid of tolerance-sized cells (at least 1 nm), each cell listing its ports in
// ascending index order. The occupied cells are kept sorted by key along a major axis, so a
// run of neighbouring cells is contiguous and a sweep over all cells reads memory in order.
// The major axis is y when the list mostly steps in x from port to port, else x. The index
// reads the list it is built over, which must stay in place and unchanged while it is used.
class PortIndex {
public:
    PortIndex(const std::vector<PortSpot>& ports, std::int64_t tolerance_nm);

    // Appends the ports of the 3 x 3 cells around the point (nanometres), cell by cell with x
    // offsets outer and y offsets inner.
    void candidates(std::int64_t x_nm, std::int64_t y_nm, std::vector<std::uint32_t>& out) const;

    // Appends the ports of every cell that meets the box (nanometres, bounds included), cell by
    // cell in key order; ports outside the box but in those cells are included.
    void in_box(std::int64_t x_lo, std::int64_t y_lo, std::int64_t x_hi, std::int64_t y_hi,
                std::vector<std::uint32_t>& out) const;

    // A port's position in whole nanometres.
    std::pair<std::int64_t, std::int64_t> position(std::uint32_t port) const {
        const PortSpot& p = (*ports_)[port];
        return {round_to_i64(p.x * 1000.0), round_to_i64(p.y * 1000.0)};
    }
    std::int64_t cell_size() const { return cell_; }

    struct Cell {
        std::int64_t major; // the cell's key on the major axis
        std::int64_t minor;
        std::uint32_t begin; // first member
        std::uint32_t count;
    };
    // Occupied cells in ascending (major, minor) order.
    const std::vector<Cell>& cells() const { return cells_; }
    // Port indices grouped by cell.
    const std::vector<std::uint32_t>& members() const { return members_; }
    // Whether a neighbour of the cell lies beyond the key range (keys wrap there).
    static bool at_edge(const Cell& c);
    // Puts the cells of one neighbourhood, given run by run, in candidate order.
    void order_neighbourhood(std::size_t* cells, std::size_t count) const;

private:
    std::pair<std::int64_t, std::int64_t> key_of(std::int64_t x, std::int64_t y) const;
    // A grid key (x, y) as (major, minor), and a cell's grid key.
    std::pair<std::int64_t, std::int64_t> sort_key(std::pair<std::int64_t, std::int64_t> key) const;
    std::pair<std::int64_t, std::int64_t> grid_key(const Cell& c) const;
    // First cell whose key is not below (major, minor).
    std::size_t lower_bound(std::int64_t major, std::int64_t minor) const;
    void append_cell(std::size_t at, std::vector<std::uint32_t>& out) const;

    const std::vector<PortSpot>* ports_;
    std::int64_t cell_;
    bool y_major_ = false;
    std::vector<Cell> cells_;
    std::vector<std::uint32_t> members_;
};

// Two connected ports by their indices in the placed-port list; a < b.
struct PortPair {
    std::uint32_t a;
    std::uint32_t b;
};

// Every pair of ports of different instances that lie within the tolerance of each other
// (whole nanometres, per axis), face each other (directions 180 degrees apart, within less
// than 1) and have equal types or an untyped end; ordered by the first port, then by the
// second port's place among the first's grid candidates. `types` gives per raw-port id the
// port type's id (equal ids for equal texts; 0: untyped).
std::vector<PortPair> match_ports(const std::vector<PortSpot>& ports,
                                  std::span<const std::uint32_t> types, const PortIndex& index,
                                  std::int64_t tolerance_nm);

} // namespace orlim_core::extract
