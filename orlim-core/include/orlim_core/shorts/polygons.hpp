// Shapes for short detection: each cell's boundaries flattened once, placed per instance and
// tagged with the chain of that instance, and their per-chain union on one layer.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "orlim_core/gds/parser.hpp"
#include "orlim_core/lvs/result.hpp"
#include "orlim_core/shorts/chains.hpp"
#include "orlim_core/strings.hpp"

namespace orlim_core::shorts {

using lvs::LayerKey;
using lvs::Point;
using lvs::Polygon;

// Where a cell is placed: origin in database units, rotation in degrees, reflection about x
// before the rotation.
struct Placement {
    std::int64_t x = 0;
    std::int64_t y = 0;
    double rotation = 0.0;
    bool mirror = false;
};

// Cosine and sine of an angle in degrees, exact at multiples of 90, as shapes are placed.
std::pair<double, double> cos_sin(double degrees);

// A boundary element's points, in database units.
Polygon boundary_polygon(const gds::stream::Element& e);

// The placement of a child reference inside a cell placed at `parent` (origins rounded to
// whole database units, halves away from zero).
Placement compose(const Placement& parent, const gds::parser::GdsInstanceRef& child);

struct LayerPolygons {
    LayerKey layer;
    std::vector<Polygon> polygons; // database units of the cell
};
// A cell's polygons by layer, in the order of the layer keys asked for; layers without
// polygons are left out.
using CellPolygons = std::vector<LayerPolygons>;

class CellPolygonCache {
public:
    // The cell's boundaries on the layers (at least 3 points, as stored), followed in element
    // order by its structure references' polygons, transformed in floating point. Other
    // elements contribute nothing. A cell that is not in the library gives an empty result
    // that is not cached. Every cell is flattened once; the reference stays valid while the
    // cache lives.
    const CellPolygons& extract_cell(const gds::parser::GdsData& gds, std::string_view cell,
                                     std::span<const LayerKey> layers);
    // Number of cells flattened so far.
    std::size_t size() const { return cells_.size(); }

private:
    const gds::stream::Structure* find(const gds::parser::GdsData& gds, std::string_view name);

    std::unordered_map<std::string, CellPolygons, StringHash, StringEq> cells_;
    std::unordered_map<std::string_view, const gds::stream::Structure*> structures_;
    bool indexed_ = false;
    CellPolygons empty_;
};

struct ChainedPolygon {
    Polygon polygon; // closed outline, top-cell micrometres
    std::uint32_t chain = 0;
    LayerKey layer;
};

// Places a cell's polygons (those of at least 3 points) and appends them, closed, in
// micrometres, tagged with the chain.
void add_polygons_to_chain(const CellPolygons& polygons, const Placement& placement,
                           std::uint32_t chain, std::vector<ChainedPolygon>& out,
                           double um_per_dbu);

using FlattenSet = std::unordered_set<std::string, StringHash, StringEq>;

struct CollectContext {
    const gds::parser::GdsData& gds;
    const NameIndex& instance_chain; // instance -> chain
    std::span<const LayerKey> layers;
    const FlattenSet& flatten;
    const InstanceMapping& mapping;
    double um_per_dbu = 0.0;
};

// The polygons of the contents of a flattened instance: children named "{prefix}~{child}" at
// composed placements, flattened further when their component is in the flatten set.
void collect_chain_polygons_recursive(const CollectContext& ctx, std::string_view cell,
                                      std::string_view prefix, const Placement& placement,
                                      CellPolygonCache& cache, std::vector<ChainedPolygon>& out);

// The polygons of every instance of the layout's top cell that has a chain (after renaming
// through the instance mapping); nothing without a top cell.
std::vector<ChainedPolygon> collect_chain_polygons(const CollectContext& ctx,
                                                   CellPolygonCache& cache);

// Receives each placed polygon of the collection in turn: its chain, its layer and its
// closed outline in micrometres (valid during the call only).
using PolygonSink =
    std::function<void(std::uint32_t chain, const LayerKey& layer, std::span<const Point> outline)>;
// The same collection, handed polygon by polygon to the sink instead of stored.
void collect_chain_polygons(const CollectContext& ctx, CellPolygonCache& cache,
                            const PolygonSink& sink);

// The chain of a placed instance by its layout name (UINT32_MAX: none); asked once per
// placed instance, in the order of the walk (the top cell's references in order, a flattened
// instance's contents depth first).
using ChainLookup = std::function<std::uint32_t(std::string_view name)>;
// The same collection with the chains given by the lookup.
void collect_chain_polygons(const gds::parser::GdsData& gds, std::span<const LayerKey> layers,
                            const FlattenSet& flatten, const ChainLookup& chain_of,
                            CellPolygonCache& cache, const PolygonSink& sink);

struct PolygonWithHoles {
    Polygon outer; // closed rings, micrometres
    std::vector<Polygon> holes;
};
using MultiPolygon = std::vector<PolygonWithHoles>;

// Chain -> union of its polygons on the layer (each polygon read with the even-odd rule),
// for every chain that has polygons there.
std::map<std::uint32_t, MultiPolygon>
merge_chain_polygons_for_layer(std::span<const ChainedPolygon> polygons, LayerKey layer);

} // namespace orlim_core::shorts
