/*
 * Turns one ring into Clipper paths that the non-zero rule reads the way the ring's even-odd
 * region reads. It also reads Clipper polygon trees back as micrometre outlines, filtered by net
 * area, or as outer rings with their holes.
 */
#include "clip.hpp"

#include <algorithm>

namespace orlim_core::shorts::clip {

Paths normalize(const Path& ring) {
    if (ring.size() < 3)
        return {};
    // An axis-parallel rectangle is already simple, so only its orientation is made positive, and
    // no Clipper run is needed.
    if (is_rect(ring)) {
        Paths out{ring};
        if (!ClipperLib::Orientation(out[0]))
            ClipperLib::ReversePath(out[0]);
        return out;
    }
    Paths out;
    try {
        // A plain union: strictly simple output costs far more on long rings and buys
        // nothing here.
        ClipperLib::Clipper c;
        c.AddPath(ring, ClipperLib::ptSubject, true);
        // Clipper's union output gives outer rings positive orientation and holes negative
        // orientation, which is what a later non-zero union needs.
        c.Execute(ClipperLib::ctUnion, out, ClipperLib::pftEvenOdd, ClipperLib::pftEvenOdd);
    } catch (...) {
        out.clear(); // Clipper only throws on coordinates it cannot take; those are clamped
    }
    return out;
}

std::vector<Polygon> outlines(const ClipperLib::PolyTree& tree, double min_area_um2) {
    std::vector<Polygon> out;
    // The threshold is scaled from square micrometres to grid units, for example 0.01 µm² × 1e4 ×
    // 1e4 = 1e6.
    const double min_area = min_area_um2 * GRID * GRID;
    // GetNext walks every node depth-first, so an island inside a hole comes up as an outer ring
    // of its own, with its own area test.
    for (const ClipperLib::PolyNode* n = tree.GetFirst(); n != nullptr; n = n->GetNext()) {
        if (n->IsHole())
            continue;
        double area = std::abs(ClipperLib::Area(n->Contour));
        for (const ClipperLib::PolyNode* h : n->Childs)
            area -= std::abs(ClipperLib::Area(h->Contour));
        if (std::abs(area) >= min_area)
            out.push_back(to_polygon(n->Contour));
    }
    return out;
}

std::vector<Region> regions(const ClipperLib::PolyTree& tree) {
    std::vector<Region> out;
    for (const ClipperLib::PolyNode* n = tree.GetFirst(); n != nullptr; n = n->GetNext()) {
        if (n->IsHole())
            continue;
        Region r{to_polygon(n->Contour), {}};
        for (const ClipperLib::PolyNode* h : n->Childs)
            r.holes.push_back(to_polygon(h->Contour));
        out.push_back(std::move(r));
    }
    return out;
}

} // namespace orlim_core::shorts::clip
