// Polygon Booleans on Clipper's integer grid, shared by the per-chain unions and the overlap
// search.
#pragma once

#include <clipper.hpp>

#include <cmath>
#include <span>
#include <vector>

#include "orlim_core/lvs/result.hpp"

namespace orlim_core::shorts::clip {

using ClipperLib::cInt;
using ClipperLib::IntPoint;
using ClipperLib::Path;
using ClipperLib::Paths;
using lvs::Polygon;

// Grid points per micrometre: 0.1 nm. Fine enough that rounding moves an area far less than
// the smallest overlap that counts and keeps database-unit coordinates (1 nm and coarser)
// exact; coarse enough that chips up to 10 cm across stay within Clipper's fast 62-bit range.
inline constexpr double GRID = 1e4;
// Coordinates are clamped here, inside the range Clipper accepts at all.
inline constexpr double LIMIT = 1e15;

// Nearest grid point, halves away from zero; NaN gives 0.
inline cInt to_grid(double um) {
    const double v = um * GRID;
    if (!(v == v))
        return 0;
    if (v >= LIMIT || v <= -LIMIT)
        return static_cast<cInt>(v > 0 ? LIMIT : -LIMIT);
    return static_cast<cInt>(v >= 0 ? v + 0.5 : v - 0.5);
}

// The ring on the grid: consecutive repeats and the closing point dropped.
inline Path to_path(const Polygon& polygon) {
    Path p;
    p.reserve(polygon.size());
    for (const auto& [x, y] : polygon) {
        const IntPoint q(to_grid(x), to_grid(y));
        if (p.empty() || !(p.back() == q))
            p.push_back(q);
    }
    while (p.size() > 1 && p.front() == p.back())
        p.pop_back();
    return p;
}

// A closed ring in micrometres.
inline Polygon to_polygon(const Path& path) {
    Polygon out;
    out.reserve(path.size() + 1);
    for (const IntPoint& q : path) {
        out.emplace_back(static_cast<double>(q.X) / GRID, static_cast<double>(q.Y) / GRID);
    }
    if (!out.empty())
        out.push_back(out.front());
    return out;
}

// Four corners of an axis-parallel rectangle of non-zero area.
inline bool is_rect(std::span<const IntPoint> p) {
    if (p.size() != 4)
        return false;
    const bool h0 = p[0].Y == p[1].Y && p[1].X == p[2].X && p[2].Y == p[3].Y && p[3].X == p[0].X;
    const bool v0 = p[0].X == p[1].X && p[1].Y == p[2].Y && p[2].X == p[3].X && p[3].Y == p[0].Y;
    return (h0 || v0) && p[0].X != p[2].X && p[0].Y != p[2].Y;
}
inline bool is_rect(const Path& p) {
    return is_rect(std::span<const IntPoint>(p));
}

// The ring's even-odd region as rings that Clipper's non-zero rule reads the same way
// (outer rings positive, holes negative), so that several regions unite in one call.
Paths normalize(const Path& ring);

// The outer rings of the tree's polygons whose area (holes taken off) is at least the
// threshold, in the tree's order.
std::vector<Polygon> outlines(const ClipperLib::PolyTree& tree, double min_area_um2);

// Multi-polygon of the tree: outer rings with their holes.
struct Region {
    Polygon outer;
    std::vector<Polygon> holes;
};
std::vector<Region> regions(const ClipperLib::PolyTree& tree);

} // namespace orlim_core::shorts::clip
