// Geometric shorts: overlaps between shapes of different chains on a short layer, and chains
// joined through overlaps on connected layer pairs.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "orlim_core/extract/extraction.hpp"
#include "orlim_core/gds/parser.hpp"
#include "orlim_core/lvs/result.hpp"
#include "orlim_core/shorts/chains.hpp"
#include "orlim_core/shorts/polygons.hpp"

namespace orlim_core::shorts {

// Overlaps smaller than this (square micrometres) are not shorts.
inline constexpr double MIN_OVERLAP_AREA = 0.001;

// Outer rings (closed, micrometres) of the pieces of a ∩ b whose area, holes taken off, is
// at least MIN_OVERLAP_AREA; touching gives nothing.
std::vector<Polygon> overlap_outlines(const MultiPolygon& a, const MultiPolygon& b);

// The mean of the outline's distinct vertices (a closing point counted once).
Point mean_point(const Polygon& outline);

// Whether the mean of the outline's distinct vertices lies within `proximity` of some port
// on both axes.
class PortFilter {
public:
    PortFilter(std::span<const Point> ports, double proximity);
    bool near_port(const Polygon& outline) const;

    struct Spot {
        std::int64_t cx, cy; // grid cell, proximity-sized
        double x, y;
        std::size_t index = 0;
    };
    std::pair<std::int64_t, std::int64_t> cell_of(double x, double y) const;

private:
    double proximity_;
    double cell_;
    std::vector<Spot> ports_; // by cell
};

// For each point, whether a port lies within `proximity` of it on both axes; one pass over
// the ports, however many points.
std::vector<bool> near_ports(std::span<const Point> ports, double proximity,
                             std::span<const Point> points);

struct CrossLayerEdge {
    std::vector<Polygon> overlaps;
    std::uint32_t chain_a = 0; // the smaller index
    std::uint32_t chain_b = 0; // the larger
};

// Groups chains joined by the edges (union-find) and reports each group: one short per pair
// of its port-bearing chains, the others as through chains; a group with fewer than two
// port-bearing chains reports its edges one by one. Groups in the order of their smallest
// chain index, members in ascending index order.
std::vector<lvs::ShortError>
detect_transitive_cross_layer_shorts(const std::vector<CrossLayerEdge>& edges,
                                     const ChainAssignment& chains);

// Same-layer shorts (layer by layer, chain pairs in ascending index order, each pair once
// over all layers), followed by the cross-layer shorts, of the extraction's layout: chains of
// its netlist under the mapped instance names, shapes of its top cell's instances (those of
// the flatten set replaced by their contents, as the extraction did), overlaps near any of
// its placed ports dropped. Never fails.
std::vector<lvs::ShortError>
detect_shorts(const extract::Extraction& extraction, std::span<const LayerKey> short_layers,
              std::span<const std::pair<LayerKey, LayerKey>> connected_layers,
              const FlattenSet& flatten, double port_proximity,
              const gds::parser::ComponentPorts& component_ports, const InstanceMapping& mapping);

} // namespace orlim_core::shorts
