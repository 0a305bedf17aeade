/*
 * Turns a GDS hierarchy into placed polygons tagged with a chain, and merges them per chain.
 * CellPolygonCache flattens each cell once into per-layer polygons in that cell's own DBU
 * coordinates, building referenced cells before the cells that use them. Collector walks the top
 * cell's instances and descends through cells in the flatten set, building hierarchical names
 * joined by "~". It asks a ChainLookup for each leaf instance's chain and places that cell's
 * cached polygons, scaled to micrometres, into a sink. merge_chain_polygons_for_layer then unions
 * one layer's polygons per chain with Clipper. Cached cells are keyed by name only, so they
 * reflect the GDS data and layer list of the call that filled them.
 */
#include "orlim_core/shorts/polygons.hpp"

#include <cmath>
#include <limits>
#include <numbers>

#include "clip.hpp"

namespace orlim_core::shorts {

namespace {

using gds::stream::Element;
using gds::stream::ElementKind;
using gds::stream::Structure;

// Nearest integer, halves away from zero; NaN gives 0, out-of-range values saturate.
std::int64_t round_i64(double v) {
    constexpr double limit = 9.2233720368547758e18;
    // NaN fails both comparisons and so enters this branch, where v != v holds only for NaN.
    // Values at or beyond the bound saturate: 1e19 gives INT64_MAX and -1e19 gives INT64_MIN.
    if (!(v > -limit && v < limit)) {
        return v != v  ? 0
               : v > 0 ? std::numeric_limits<std::int64_t>::max()
                       : std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(std::round(v));
}

std::int64_t add_sat(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    // Overflow can only happen in the direction of b's sign, so that sign picks the bound:
    // add_sat(INT64_MAX, 1) gives INT64_MAX, and add_sat(INT64_MIN, -1) gives INT64_MIN.
    if (__builtin_add_overflow(a, b, &r)) {
        return b > 0 ? std::numeric_limits<std::int64_t>::max()
                     : std::numeric_limits<std::int64_t>::min();
    }
    return r;
}

std::ptrdiff_t layer_index(std::span<const LayerKey> layers, std::int32_t layer,
                           std::int32_t datatype) {
    // Linear scan. If a key is listed twice the first entry wins, and -1 means the layer is not
    // selected.
    for (std::size_t i = 0; i < layers.size(); ++i) {
        if (layers[i].first == layer && layers[i].second == datatype) {
            return static_cast<std::ptrdiff_t>(i);
        }
    }
    return -1;
}

Placement placement_of(const gds::parser::GdsInstanceRef& ref) {
    return {ref.x, ref.y, ref.rotation, ref.mirror};
}

} // namespace

std::pair<double, double> cos_sin(double degrees) {
    if (degrees == 0.0)
        return {1.0, 0.0};
    // Multiples of 90 degrees return exact values, because cos and sin of converted radians leave
    // tiny residues that could shift rounded coordinates. fmod keeps the sign of its argument, so
    // 450 gives r = 90 and -90 stays -90. Any other angle falls through to the trigonometric path.
    const double r = std::fmod(degrees, 360.0);
    if (r == 90.0 || r == -270.0)
        return {0.0, 1.0};
    if (r == 180.0 || r == -180.0)
        return {-1.0, 0.0};
    if (r == 270.0 || r == -90.0)
        return {0.0, -1.0};
    if (r == 0.0)
        return {1.0, 0.0};
    const double theta = degrees * std::numbers::pi / 180.0;
    return {std::cos(theta), std::sin(theta)};
}

Polygon boundary_polygon(const gds::stream::Element& e) {
    Polygon poly;
    // Every stored point is kept, including any closing repeat of the first point; callers drop
    // outlines that are too short.
    poly.reserve(e.xy_count);
    for (std::uint32_t k = 0; k < e.xy_count; ++k) {
        const auto p = e.point(k);
        poly.emplace_back(static_cast<double>(p.x), static_cast<double>(p.y));
    }
    return poly;
}

Placement compose(const Placement& parent, const gds::parser::GdsInstanceRef& child) {
    const auto [c, s] = cos_sin(parent.rotation);
    const double cx = static_cast<double>(child.x);
    // A mirrored parent reflects the child's offset across the x axis before rotating it, the same
    // order place() applies to points.
    const double cy = parent.mirror ? -static_cast<double>(child.y) : static_cast<double>(child.y);
    Placement p;
    // Under a mirror the child's rotation turns the other way, so it is subtracted, and +360 keeps
    // the result non-negative for angles in [0, 360). Example: a mirrored parent at 90 with a
    // child at 30 gives 60.
    p.rotation = parent.mirror ? std::fmod(parent.rotation - child.rotation + 360.0, 360.0)
                               : std::fmod(parent.rotation + child.rotation, 360.0);
    // Example: parent at (10, 0) rotated 90 and child at (5, 0) give c = 0 and s = 1, so the child
    // lands at (10, 5). Rounding and saturation keep the origin an integer DBU value.
    p.x = add_sat(parent.x, round_i64(c * cx - s * cy));
    p.y = add_sat(parent.y, round_i64(s * cx + c * cy));
    // Two mirrors cancel out.
    p.mirror = parent.mirror != child.mirror;
    return p;
}

const Structure* CellPolygonCache::find(const gds::parser::GdsData& gds, std::string_view name) {
    // The name index is built only once, on the first call, from that call's gds. try_emplace
    // keeps the first structure when names repeat.
    if (!indexed_) {
        structures_.reserve(gds.library.structures.size());
        for (const Structure& s : gds.library.structures)
            structures_.try_emplace(s.name, &s);
        indexed_ = true;
    }
    const auto it = structures_.find(name);
    return it == structures_.end() ? nullptr : it->second;
}

const CellPolygons& CellPolygonCache::extract_cell(const gds::parser::GdsData& gds,
                                                   std::string_view cell,
                                                   std::span<const LayerKey> layers) {
    if (const auto it = cells_.find(cell); it != cells_.end())
        return it->second;
    const Structure* root = find(gds, cell);
    // An unknown cell gets the shared empty result, which is not cached under its name.
    if (root == nullptr)
        return empty_;

    // Depth first with an explicit stack: a cell is built once all the cells it references
    // are. A reference back into the stack (a cycle) contributes nothing.
    struct Frame {
        const Structure* s;
        std::size_t next = 0;
    };
    std::vector<Frame> stack{{root}};
    std::unordered_set<std::string_view> open{root->name};
    while (!stack.empty()) {
        Frame& f = stack.back();
        bool descended = false;
        while (f.next < f.s->elements.size()) {
            const Element& e = f.s->elements[f.next++];
            // References to cells that are already built need no visit. References to a cell still
            // on the stack are skipped here, then find no cache entry when their parent is built.
            // As a result, cells inside a cycle are cached without the back reference.
            if (e.kind != ElementKind::Sref || cells_.contains(e.name) || open.contains(e.name)) {
                continue;
            }
            if (const Structure* child = find(gds, e.name)) {
                open.insert(child->name);
                // f refers into the stack and is not used after this push, which may reallocate
                // it; the outer loop re-reads stack.back().
                stack.push_back({child});
                descended = true;
                break;
            }
        }
        if (descended)
            continue;

        // Reached once every referenced cell is built or unavailable. A second pass over all
        // elements gathers this cell's own boundaries and its children's placed polygons.
        const Structure* s = f.s;
        std::vector<std::vector<Polygon>> by_layer(layers.size());
        for (const Element& e : s->elements) {
            if (e.kind == ElementKind::Boundary) {
                const std::ptrdiff_t li = layer_index(layers, e.layer, e.datatype);
                // Boundaries on unselected layers, or with fewer than 3 points, are dropped.
                if (li < 0 || e.xy_count < 3)
                    continue;
                by_layer[static_cast<std::size_t>(li)].push_back(boundary_polygon(e));
            } else if (e.kind == ElementKind::Sref && e.xy_count >= 1) {
                const auto it = cells_.find(e.name);
                if (it == cells_.end())
                    continue; // missing, or a cycle
                // Child points are reflected in y when reflect is set, then rotated by the
                // reference's angle and moved to its first point. Because child polygons are
                // already in the child's coordinates, nesting composes level by level.
                const auto [c, sn] = cos_sin(e.has_angle ? e.angle : 0.0);
                const auto origin = e.point(0);
                const double ox = origin.x;
                const double oy = origin.y;
                for (const LayerPolygons& lp : it->second) {
                    auto& dst = by_layer[static_cast<std::size_t>(
                        layer_index(layers, lp.layer.first, lp.layer.second))];
                    for (const Polygon& src : lp.polygons) {
                        Polygon poly;
                        poly.reserve(src.size());
                        for (auto [x, y] : src) {
                            if (e.reflect)
                                y = -y;
                            poly.emplace_back(c * x - sn * y + ox, sn * x + c * y + oy);
                        }
                        dst.push_back(std::move(poly));
                    }
                }
            }
        }
        CellPolygons result;
        // Only non-empty layers are kept, in the order of layers, so a cell with nothing selected
        // caches an empty list.
        for (std::size_t i = 0; i < layers.size(); ++i) {
            if (!by_layer[i].empty())
                result.push_back({layers[i], std::move(by_layer[i])});
        }
        // Once the cell is in cells_ and out of open, later references to it skip straight to the
        // cached result.
        open.erase(s->name);
        cells_.emplace(std::string(s->name), std::move(result));
        stack.pop_back();
    }
    // The root is the last frame popped, so its entry exists.
    return cells_.find(cell)->second;
}

namespace {

// Places each polygon of at least 3 points and hands it, closed, to the sink.
template <class Sink>
void place(const CellPolygons& polygons, const Placement& placement, double um_per_dbu,
           std::vector<Point>& scratch, Sink&& sink) {
    const auto [c, s] = cos_sin(placement.rotation);
    const double ox = static_cast<double>(placement.x);
    const double oy = static_cast<double>(placement.y);
    for (const LayerPolygons& lp : polygons) {
        for (const Polygon& src : lp.polygons) {
            if (src.size() < 3)
                continue;
            scratch.clear();
            for (auto [x, y] : src) {
                if (placement.mirror)
                    y = -y;
                // Mirror, rotate and translate in DBU, then scale to micrometres. Example: point
                // (1, 0) with rotation 90, origin (100, 0) and 0.001 um per DBU gives (0.1,
                // 0.001).
                scratch.emplace_back((c * x - s * y + ox) * um_per_dbu,
                                     (s * x + c * y + oy) * um_per_dbu);
            }
            // Rings are closed explicitly, and an outline that already repeats its first point is
            // not doubled.
            if (scratch.front() != scratch.back())
                scratch.push_back(scratch.front());
            // scratch is reused for the next polygon, so the sink must copy whatever it keeps.
            sink(lp.layer, std::span<const Point>(scratch));
        }
    }
}

// Returned by a ChainLookup for instances that belong to no chain; such instances are never
// placed.
constexpr std::uint32_t NO_CHAIN = UINT32_MAX;

// Walks the top cell (and flattened instances) and places every instance that has a chain.
class Collector {
public:
    Collector(const gds::parser::GdsData& gds, std::span<const LayerKey> layers,
              const FlattenSet& flatten, double um_per_dbu, const ChainLookup& chain_of,
              CellPolygonCache& cache, const PolygonSink& sink)
        : gds_(gds), layers_(layers), flatten_(flatten), um_per_dbu_(um_per_dbu),
          chain_of_(chain_of), cache_(cache), sink_(sink) {}

    void instance(std::string_view name, std::string_view cell, const Placement& placement) {
        // Instances without a chain are skipped before any cell extraction happens.
        const std::uint32_t chain = chain_of_(name);
        if (chain == NO_CHAIN)
            return;
        // Neighbouring instances often place the same cell.
        if (last_ == nullptr || cell != last_cell_) {
            last_ = &cache_.extract_cell(gds_, cell, layers_);
            last_cell_ = cell;
        }
        place(*last_, placement, um_per_dbu_, scratch_,
              [&](const LayerKey& layer, std::span<const Point> outline) {
                  sink_(chain, layer, outline);
              });
    }

    bool flattened(std::string_view cell_name) {
        if (flatten_.empty())
            return false;
        // Answers are memoized by the raw cell name, while the flatten set is checked with the
        // simplified name. Names that simplify alike therefore get the same answer.
        const auto [it, fresh] = flattened_.try_emplace(cell_name, false);
        if (fresh)
            it->second = flatten_.contains(gds::parser::simplify_cell_name(cell_name));
        return it->second;
    }

    // Each frame carries its name prefix and accumulated placement, so child Y under prefix X
    // becomes X~Y. Children whose cells are flattened are descended into with the composed
    // placement; all others are emitted as leaf instances under their full name.
    void recursive(std::string_view cell, std::string_view prefix, const Placement& placement) {
        struct Frame {
            const gds::parser::GdsCellData* cell;
            std::string prefix;
            Placement placement;
            std::size_t next = 0;
        };
        const gds::parser::GdsCellData* root = gds_.get_cell(cell);
        if (root == nullptr)
            return;
        std::vector<Frame> stack;
        stack.push_back({root, std::string(prefix), placement});
        while (!stack.empty()) {
            // f is used only before push_back, which could reallocate the stack.
            Frame& f = stack.back();
            if (f.next == f.cell->instances.size()) {
                stack.pop_back();
                continue;
            }
            const gds::parser::GdsInstanceRef& child = f.cell->instances[f.next++];
            std::string name = f.prefix + "~" + std::string(child.name);
            const Placement composed = compose(f.placement, child);
            if (flattened(child.cell_name)) {
                // A flattened cell that cannot be found contributes nothing.
                if (const auto* inner = gds_.get_cell(child.cell_name)) {
                    stack.push_back({inner, std::move(name), composed});
                }
                continue;
            }
            instance(name, child.cell_name, composed);
        }
    }

    void top() {
        const auto top = gds_.top_cell_name();
        if (!top)
            return;
        const gds::parser::GdsCellData* cell = gds_.get_cell(*top);
        if (cell == nullptr)
            return;
        // Top-cell instances use their own placement and plain names. Flattened ones start a
        // recursive walk whose prefix is the instance name.
        for (const gds::parser::GdsInstanceRef& ref : cell->instances) {
            if (flattened(ref.cell_name)) {
                recursive(ref.cell_name, ref.name, placement_of(ref));
            } else {
                instance(ref.name, ref.cell_name, placement_of(ref));
            }
        }
    }

private:
    const gds::parser::GdsData& gds_;
    std::span<const LayerKey> layers_;
    const FlattenSet& flatten_;
    double um_per_dbu_;
    const ChainLookup& chain_of_;
    CellPolygonCache& cache_;
    const PolygonSink& sink_;
    std::vector<Point> scratch_;
    std::string_view last_cell_;
    const CellPolygons* last_ = nullptr;
    std::unordered_map<std::string_view, bool> flattened_;
};

// Chains by the instance's name under the mapping.
ChainLookup by_name(const CollectContext& ctx) {
    // The lambda holds ctx by reference, so ctx must outlive the lookup. A mapping entry renames
    // the instance before its chain is looked up; names not in the mapping are looked up as given.
    return [&ctx](std::string_view name) {
        if (!ctx.mapping.empty()) {
            if (const auto m = ctx.mapping.find(name); m != ctx.mapping.end())
                name = m->second;
        }
        const std::uint32_t* chain = ctx.instance_chain.find(name);
        return chain == nullptr ? NO_CHAIN : *chain;
    };
}

PolygonSink into(std::vector<ChainedPolygon>& out) {
    return [&out](std::uint32_t chain, const LayerKey& layer, std::span<const Point> outline) {
        // The outline is copied because place() reuses its buffer.
        out.push_back({Polygon(outline.begin(), outline.end()), chain, layer});
    };
}

} // namespace

void add_polygons_to_chain(const CellPolygons& polygons, const Placement& placement,
                           std::uint32_t chain, std::vector<ChainedPolygon>& out,
                           double um_per_dbu) {
    // Each call gets a fresh buffer, and outlines are copied into out.
    std::vector<Point> scratch;
    place(polygons, placement, um_per_dbu, scratch,
          [&](const LayerKey& layer, std::span<const Point> outline) {
              out.push_back({Polygon(outline.begin(), outline.end()), chain, layer});
          });
}

void collect_chain_polygons_recursive(const CollectContext& ctx, std::string_view cell,
                                      std::string_view prefix, const Placement& placement,
                                      CellPolygonCache& cache, std::vector<ChainedPolygon>& out) {
    const PolygonSink sink = into(out);
    const ChainLookup chain_of = by_name(ctx);
    // Starts at any cell with a given prefix and placement rather than at the top cell. The
    // temporary Collector and the lambdas it references live until the statement ends.
    Collector(ctx.gds, ctx.layers, ctx.flatten, ctx.um_per_dbu, chain_of, cache, sink)
        .recursive(cell, prefix, placement);
}

void collect_chain_polygons(const CollectContext& ctx, CellPolygonCache& cache,
                            const PolygonSink& sink) {
    const ChainLookup chain_of = by_name(ctx);
    Collector(ctx.gds, ctx.layers, ctx.flatten, ctx.um_per_dbu, chain_of, cache, sink).top();
}

void collect_chain_polygons(const gds::parser::GdsData& gds, std::span<const LayerKey> layers,
                            const FlattenSet& flatten, const ChainLookup& chain_of,
                            CellPolygonCache& cache, const PolygonSink& sink) {
    // Takes the scale from gds instead of from a context.
    Collector(gds, layers, flatten, gds.um_per_dbu, chain_of, cache, sink).top();
}

std::vector<ChainedPolygon> collect_chain_polygons(const CollectContext& ctx,
                                                   CellPolygonCache& cache) {
    std::vector<ChainedPolygon> out;
    // The sink appends copies to out, so the result holds one entry per placed polygon, in walk
    // order.
    collect_chain_polygons(ctx, cache, into(out));
    return out;
}

std::map<std::uint32_t, MultiPolygon>
merge_chain_polygons_for_layer(std::span<const ChainedPolygon> polygons, LayerKey layer) {
    // Each polygon's even-odd region, oriented so that the non-zero rule of one union call
    // adds them up: the union of the regions, whatever their overlaps.
    std::map<std::uint32_t, clip::Paths> by_chain;
    for (const ChainedPolygon& cp : polygons) {
        if (cp.layer != layer)
            continue;
        // Paths are pooled per chain, and std::map keeps the chains in ascending order.
        clip::Paths& dst = by_chain[cp.chain];
        for (clip::Path& p : clip::normalize(clip::to_path(cp.polygon)))
            dst.push_back(std::move(p));
    }
    std::map<std::uint32_t, MultiPolygon> out;
    for (auto& [chain, paths] : by_chain) {
        // The entry is created before the union, so a chain whose union throws still appears, with
        // no polygons.
        MultiPolygon& mp = out[chain];
        ClipperLib::PolyTree tree;
        try {
            ClipperLib::Clipper c;
            c.AddPaths(paths, ClipperLib::ptSubject, true);
            c.Execute(ClipperLib::ctUnion, tree, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
        } catch (...) {
            continue;
        }
        // Each region of the tree becomes an outer ring with its holes.
        for (clip::Region& r : clip::regions(tree)) {
            mp.push_back({std::move(r.outer), std::move(r.holes)});
        }
    }
    return out;
}

} // namespace orlim_core::shorts
