/*
 * Indexes the top cell's polygons by position. ShapeIndex::build collects every boundary layer in
 * the library in sorted order. It then places the top cell's own boundaries, and the polygons of
 * each instance read through a CellPolygonCache, into micrometre coordinates: points go into one
 * flat list, each shape records its start, count and layer index, and each shape gets a bounding
 * box. Those boxes, kept in step with shapes_, make up a GridIndex, a uniform grid stored as
 * per-cell offsets (starts_) into a shared id list (ids_). Boxes that span too many cells are kept
 * aside and tested on every query. query returns the sorted, distinct ids of the boxes that
 * overlap a window, and those ids are shape positions.
 */
#include "orlim_core/lvs/shape_index.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>

#include "orlim_core/shorts/polygons.hpp"

namespace orlim_core::lvs {

namespace {

// A box spanning more grid cells than this is checked by every query instead.
constexpr std::size_t LARGE_CELLS = 64;

} // namespace

// With no boxes the grid stays at its defaults, and query returns early on boxes_.empty().
GridIndex::GridIndex(std::vector<Box> boxes) : boxes_(std::move(boxes)) {
    if (boxes_.empty()) {
        return;
    }
    bounds_ = boxes_.front();
    for (const Box& b : boxes_) {
        bounds_.extend(b);
    }
    // About one box per grid cell on average, at most 2^22 cells.
    const double w = std::max(bounds_.width(), 1e-6);
    // The 1e-6 floor keeps the cell size positive when every box lies on a line or a point.
    const double h = std::max(bounds_.height(), 1e-6);
    const double cells = std::clamp(static_cast<double>(boxes_.size()), 1.0, 4194304.0);
    // The second term limits the longest side to about 2048 cells. Example: a 100 x 100 area with
    // 10000 boxes gives max(1, 100 / 2048) = 1, so the grid is 101 x 101.
    cell_ = std::max(std::sqrt(w * h / cells), std::max(w, h) / 2048.0);
    // The +1 gives a coordinate at bounds_.x1 itself a column of its own.
    cols_ = static_cast<std::size_t>(w / cell_) + 1;
    rows_ = static_cast<std::size_t>(h / cell_) + 1;

    const auto span = [this](const Box& b, std::size_t& c0, std::size_t& c1, std::size_t& r0,
                             std::size_t& r1) {
        // Every box lies inside bounds_, so the offsets are non-negative; min only catches
        // rounding at the far edge.
        c0 = std::min(cols_ - 1, static_cast<std::size_t>((b.x0 - bounds_.x0) / cell_));
        c1 = std::min(cols_ - 1, static_cast<std::size_t>((b.x1 - bounds_.x0) / cell_));
        r0 = std::min(rows_ - 1, static_cast<std::size_t>((b.y0 - bounds_.y0) / cell_));
        r1 = std::min(rows_ - 1, static_cast<std::size_t>((b.y1 - bounds_.y0) / cell_));
    };
    // Counting pass, then filling pass: ids stay ascending within a cell.
    starts_.assign(cols_ * rows_ + 1, 0);
    for (std::uint32_t id = 0; id < boxes_.size(); ++id) {
        std::size_t c0, c1, r0, r1;
        span(boxes_[id], c0, c1, r0, r1);
        // Example: a box over 9 columns and 8 rows covers 72 cells, more than 64, so it goes to
        // large_ instead of 72 cell lists.
        if ((c1 - c0 + 1) * (r1 - r0 + 1) > LARGE_CELLS) {
            large_.push_back(id);
            continue;
        }
        for (std::size_t r = r0; r <= r1; ++r)
            for (std::size_t c = c0; c <= c1; ++c)
                ++starts_[r * cols_ + c + 1];
    }
    // After the prefix sum, starts_[k] is where cell k begins in ids_ and starts_.back() is the
    // total number of entries.
    for (std::size_t i = 1; i < starts_.size(); ++i) {
        starts_[i] += starts_[i - 1];
    }
    ids_.resize(starts_.back());
    // A write cursor per cell, starting at that cell's offset.
    std::vector<std::uint32_t> fill(starts_.begin(), starts_.end() - 1);
    std::size_t next_large = 0;
    for (std::uint32_t id = 0; id < boxes_.size(); ++id) {
        // large_ was filled in ascending id order, so a single cursor skips those boxes without
        // searching.
        if (next_large < large_.size() && large_[next_large] == id) {
            ++next_large;
            continue;
        }
        std::size_t c0, c1, r0, r1;
        span(boxes_[id], c0, c1, r0, r1);
        for (std::size_t r = r0; r <= r1; ++r)
            for (std::size_t c = c0; c <= c1; ++c)
                ids_[fill[r * cols_ + c]++] = id;
    }
}

std::vector<std::uint32_t> GridIndex::query(const Box& window) const {
    std::vector<std::uint32_t> out;
    if (boxes_.empty() || !window.overlaps(bounds_)) {
        return out;
    }
    for (std::uint32_t id : large_) {
        if (boxes_[id].overlaps(window))
            out.push_back(id);
    }
    const auto cell_of = [this](double v, double origin, std::size_t n) {
        // floor and then clamp, so a window that extends past bounds_ still maps to the edge
        // cells.
        const double k = std::floor((v - origin) / cell_);
        return static_cast<std::size_t>(std::clamp(k, 0.0, static_cast<double>(n - 1)));
    };
    const std::size_t c0 = cell_of(window.x0, bounds_.x0, cols_);
    const std::size_t c1 = cell_of(window.x1, bounds_.x0, cols_);
    const std::size_t r0 = cell_of(window.y0, bounds_.y0, rows_);
    const std::size_t r1 = cell_of(window.y1, bounds_.y0, rows_);
    for (std::size_t r = r0; r <= r1; ++r) {
        for (std::size_t c = c0; c <= c1; ++c) {
            const std::size_t cell = r * cols_ + c;
            for (std::uint32_t k = starts_[cell]; k < starts_[cell + 1]; ++k) {
                if (boxes_[ids_[k]].overlaps(window))
                    out.push_back(ids_[k]);
            }
        }
    }
    // A box in several grid cells is found once per cell.
    std::sort(out.begin(), out.end());
    // The sort also merges the large boxes into id order.
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

ShapeIndex ShapeIndex::build(const gds::parser::GdsData& gds) {
    ShapeIndex index;
    std::set<LayerKey> layers;
    // Layers come from every structure in the library, and the set keeps them sorted for the
    // lower_bound below.
    for (const auto& s : gds.library.structures) {
        for (const auto& e : s.elements) {
            if (e.kind == gds::stream::ElementKind::Boundary && e.xy_count >= 3)
                layers.emplace(e.layer, e.datatype);
        }
    }
    index.layers_.assign(layers.begin(), layers.end());
    const auto top = gds.top_cell_name();
    // Without a top cell or any boundary, the index keeps only its layer list and holds no shapes.
    if (!top || index.layers_.empty()) {
        return index;
    }
    const gds::parser::GdsCellData* cell = gds.get_cell(*top);
    if (cell == nullptr) {
        return index;
    }

    std::vector<Box> boxes;
    // Cell polygons (database units) placed straight into the point list, in micrometres.
    const auto place = [&](const shorts::CellPolygons& polygons,
                           const shorts::Placement& placement) {
        // A mirrored placement negates y before rotating; the offset stays in database units until
        // the whole point is scaled to micrometres.
        const auto [c, s] = shorts::cos_sin(placement.rotation);
        const double ox = static_cast<double>(placement.x);
        const double oy = static_cast<double>(placement.y);
        const double um = gds.um_per_dbu;
        for (const shorts::LayerPolygons& lp : polygons) {
            // Stores the layer as its position in the sorted layers_.
            const auto layer = static_cast<std::uint32_t>(
                std::lower_bound(index.layers_.begin(), index.layers_.end(), lp.layer) -
                index.layers_.begin());
            for (const Polygon& src : lp.polygons) {
                if (src.size() < 3)
                    continue;
                // A closing point repeating the first is implied.
                const std::size_t n = src.front() == src.back() ? src.size() - 1 : src.size();
                const auto begin = static_cast<std::uint32_t>(index.points_.size());
                Box b;
                for (std::size_t i = 0; i < n; ++i) {
                    const double x = src[i].first;
                    const double y = placement.mirror ? -src[i].second : src[i].second;
                    // Example: with c = 0, s = 1, no mirror, origin (100, 0) and 0.001 um per
                    // unit, the point (10, 0) becomes (0.1, 0.01).
                    const Point p{(c * x - s * y + ox) * um, (s * x + c * y + oy) * um};
                    if (i == 0)
                        b = Box::at(p.first, p.second);
                    else
                        b.extend(p.first, p.second);
                    index.points_.push_back(p);
                }
                // One record and one box per shape, pushed together, so a grid id is also an index
                // into shapes_.
                index.shapes_.push_back({begin, static_cast<std::uint32_t>(n), layer});
                boxes.push_back(b);
            }
        }
    };

    // The top cell's own boundaries; its instances follow from GdsCellData, which expands
    // arrays (the cache flattens single references only).
    for (const auto& s : gds.library.structures) {
        if (s.name != *top)
            continue;
        // The top cell's boundaries, grouped by layer in the order each layer first appears,
        // placed with the default placement.
        shorts::CellPolygons own;
        for (const auto& e : s.elements) {
            if (e.kind != gds::stream::ElementKind::Boundary || e.xy_count < 3)
                continue;
            Polygon poly = shorts::boundary_polygon(e);
            const LayerKey key{e.layer, e.datatype};
            auto it = std::find_if(own.begin(), own.end(), [&](const shorts::LayerPolygons& lp) {
                return lp.layer == key;
            });
            if (it == own.end())
                it = own.insert(own.end(), shorts::LayerPolygons{key, {}});
            it->polygons.push_back(std::move(poly));
        }
        place(own, shorts::Placement{});
        break;
    }
    shorts::CellPolygonCache cache;
    for (const gds::parser::GdsInstanceRef& ref : cell->instances) {
        // Each instance's polygons on the indexed layers, placed by its reference composed with
        // the default placement.
        place(cache.extract_cell(gds, ref.cell_name, index.layers_),
              shorts::compose(shorts::Placement{}, ref));
    }
    // The index bounds cover every shape box, the same extent the grid computes from those boxes.
    if (!boxes.empty()) {
        Box all = boxes.front();
        for (const Box& b : boxes)
            all.extend(b);
        index.bounds_ = all;
    }
    // The grid is built only after every shape has been placed, since it takes its boxes all at
    // once.
    index.grid_ = GridIndex(std::move(boxes));
    return index;
}

} // namespace orlim_core::lvs
