/*
 * Tests the short detector from end to end: chain assignment over a netlist, flattening of cell
 * polygons into micrometre coordinates, and the search for overlaps between different chains'
 * merged shapes on one layer or across connected layer pairs. Layouts are built in memory with
 * GdsBuilder, parsed into GdsData, extracted, and handed to detect_shorts. Helpers here measure
 * ring areas and bounding boxes, so outlines can be compared without depending on where a ring
 * starts. A seeded random layout is checked against an all-pairs reference over full unions, which
 * must give the same chains, ports, through chains and outline shapes in the same order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "gds_builder.hpp"
#include "orlim_core/extract/extraction.hpp"
#include "orlim_core/lvs/mapping.hpp"
#include "orlim_core/shorts/chains.hpp"
#include "orlim_core/shorts/detect.hpp"
#include "orlim_core/shorts/polygons.hpp"

namespace {

using namespace orlim_core::shorts;
using orlim_core::extract::Extraction;
using orlim_core::extract::ExtractOptions;
using orlim_core::gds::parser::ComponentPorts;
using orlim_core::gds::parser::GdsData;
using orlim_core::lvs::ShortError;
using orlim_test::GdsBuilder;
using Pts = std::vector<std::pair<long long, long long>>;

// Uses the same "instance,port" form that InstancePort::parse reads in netlist_of, so expected
// ports can be written as plain strings.
std::string text(const InstancePort& p) {
    return p.instance + "," + p.port;
}
// Turns a chain's ports into strings in their original order, so they compare directly with
// ChainCase::ports.
std::vector<std::string> texts(const std::vector<InstancePort>& ps) {
    std::vector<std::string> out;
    for (const auto& p : ps)
        out.push_back(text(p));
    return out;
}

// Shoelace sum over consecutive vertex pairs. The closing edge is never added on its own, so the
// ring must repeat its first point at the end. For example, (0,0),(1,0),(1,1),(0,1),(0,0) sums to
// 2, which gives an area of 1.
double ring_area(const Polygon& p) {
    double a = 0.0;
    // Writing the bound as i + 1 < size keeps an empty ring from looping, because the unsigned
    // size is never decremented.
    for (std::size_t i = 0; i + 1 < p.size(); ++i) {
        a += p[i].first * p[i + 1].second - p[i + 1].first * p[i].second;
    }
    return std::abs(a) / 2.0;
}

// Bounding box of a ring as (x0, y0, x1, y1).
std::tuple<double, double, double, double> bbox(const Polygon& p) {
    // Reads p[0] to seed the extremes, so the ring needs at least one point.
    double x0 = p[0].first, y0 = p[0].second, x1 = x0, y1 = y0;
    for (auto [x, y] : p) {
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
    }
    return {x0, y0, x1, y1};
}

// If the bytes do not parse, this records a non-fatal failure that carries the parser's own
// message.
GdsData load(const GdsBuilder& b) {
    auto d = GdsData::from_bytes(b.file());
    EXPECT_TRUE(d.has_value()) << d.error().display();
    return std::move(*d);
}

// Port metadata of one cell: (name, x, y, rotation), database units.
using MetaPort = std::tuple<std::string, long long, long long, int>;
// Builds the port-metadata property string that the extraction reads from references in the
// context cell. Each port becomes one indexed entry, counting from 0. For example,
// {{"o1",0,0,180}} gives "zindel:ports:0')={'name'=>'o1','trans'=>[trans:r180 0,0]}", followed by
// a NUL byte.
std::string ports_meta(const std::vector<MetaPort>& ports) {
    std::string s;
    int i = 0;
    for (const auto& [name, x, y, r] : ports) {
        s += "zindel:ports:" + std::to_string(i++) + "')={'name'=>'" + name +
             "','trans'=>[trans:r" + std::to_string(r) + " " + std::to_string(x) + "," +
             std::to_string(y) + "]}";
    }
    // The NUL byte becomes part of the property value as written.
    s.push_back('\0');
    return s;
}

// ---------------------------------------------------------------------------------------
// Chains

struct ChainCase {
    // Label that SCOPED_TRACE shows when a case fails.
    std::string what;
    // Instance name paired with its component, in insertion order.
    std::vector<std::pair<std::string, std::string>> instances;
    // One net per entry: instance, port, instance, port.
    std::vector<std::array<std::string, 4>> nets;
    std::vector<std::pair<std::string, std::string>> top_ports; // name -> "instance,port"
    // Expected chain names, in the order they are assigned.
    std::vector<std::string> names;
    // Expected ports of each chain, written as "instance,port" and indexed like names.
    std::vector<std::vector<std::string>> ports;
    // Checked only for the instances listed here. Every instance must still get some chain.
    std::map<std::string, std::string> chain_of; // instance -> chain name
};

// Builds the netlist that a ChainCase describes. insert_or_assign lets a repeated instance keep
// its last component. Top-port strings are dereferenced after parsing, so they must be well
// formed.
ExtractedNetlist netlist_of(const ChainCase& c) {
    ExtractedNetlist n;
    for (const auto& [i, comp] : c.instances)
        n.instances.insert_or_assign(i, comp);
    for (const auto& [a, pa, b, pb] : c.nets)
        n.nets.push_back({{a, pa}, {b, pb}});
    for (const auto& [name, ip] : c.top_ports) {
        n.ports.insert_or_assign(name, *InstancePort::parse(ip));
    }
    return n;
}

// The mmi has three ports and is treated as a component. straight and bend have two ports each, so
// they form the pieces of routes. Components missing from this table (art, wg) are tested on
// purpose.
ComponentPorts chain_table() {
    ComponentPorts t;
    t.insert_or_assign("mmi", std::vector<std::string>{"o1", "o2", "o3"});
    t.insert_or_assign("straight", std::vector<std::string>{"o1", "o2"});
    t.insert_or_assign("bend", std::vector<std::string>{"o1", "o2"});
    return t;
}

// The expected chain names show the naming rules: a component chain takes its instance name, a
// route is named "start -> end" after the component ports it joins, a route that does not reach a
// second component ends in "...", and a lone two-port or port-less instance forms a chain of its
// own name.
TEST(Chains, AssignsComponentsRoutesLeftoversAndTheRest) {
    const std::vector<ChainCase> cases = {
        {"route through three pieces",
         {{"m1", "mmi"}, {"s1", "straight"}, {"b1", "bend"}, {"s2", "straight"}, {"m2", "mmi"}},
         {{"m1", "o2", "s1", "o1"},
          {"s1", "o2", "b1", "o1"},
          {"b1", "o2", "s2", "o1"},
          {"s2", "o2", "m2", "o1"}},
         {},
         {"m1", "m2", "m1,o2 -> m2,o1"},
         {{"m1,o2"}, {"m2,o1"}, {"m1,o2", "m2,o1"}},
         {{"s1", "m1,o2 -> m2,o1"}, {"b1", "m1,o2 -> m2,o1"}, {"s2", "m1,o2 -> m2,o1"}}},
        {"dead-end route",
         {{"m1", "mmi"}, {"s1", "straight"}, {"s2", "straight"}},
         {{"m1", "o2", "s1", "o1"}, {"s1", "o2", "s2", "o1"}},
         {},
         {"m1", "m1,o2 -> ..."},
         {{"m1,o2"}, {"m1,o2"}},
         {{"s2", "m1,o2 -> ..."}}},
        {"a route leaves each used port, in net order; ports first seen, top ports last",
         {{"m1", "mmi"}, {"s1", "straight"}, {"s2", "straight"}, {"m2", "mmi"}},
         {{"s2", "o2", "m1", "o3"}, {"m1", "o1", "s1", "o1"}, {"s1", "o2", "m2", "o1"}},
         {{"in", "m2,o2"}},
         {"m1", "m2", "m1,o3 -> ...", "m1,o1 -> m2,o1"},
         {{"m1,o3", "m1,o1"}, {"m2,o1", "m2,o2"}, {"m1,o3"}, {"m1,o1", "m2,o1"}},
         {{"s2", "m1,o3 -> ..."}, {"s1", "m1,o1 -> m2,o1"}}},
        {"isolated two-port and port-less instances",
         {{"logo", "art"}, {"s9", "straight"}, {"m1", "mmi"}},
         {},
         {},
         {"m1", "s9", "logo"},
         {{}, {}, {}},
         {{"logo", "logo"}, {"s9", "s9"}}},
        {"two-ports known only from nets; a loop of pieces ends in ...",
         {{"m1", "mmi"}, {"w1", "wg"}, {"w2", "wg"}},
         {{"m1", "o1", "w1", "a"}, {"w1", "b", "w2", "a"}, {"w2", "b", "w1", "a"}},
         {},
         {"m1", "m1,o1 -> ..."},
         {{"m1,o1"}, {"m1,o1"}},
         {{"w1", "m1,o1 -> ..."}, {"w2", "m1,o1 -> ..."}}},
        {"two-port between two-ports of its own, no component",
         {{"s1", "straight"}, {"s2", "straight"}},
         {{"s1", "o2", "s2", "o1"}},
         {},
         {"s1", "s2"},
         {{"s1,o2"}, {"s2,o1"}},
         {}},
    };
    // Every case runs through both the port-count entry point and the table entry point.
    for (const ChainCase& c : cases) {
        SCOPED_TRACE(c.what);
        const ExtractedNetlist n = netlist_of(c);
        // Counting the ports first and passing the table directly must give identical assignments.
        // The checks below compare all three fields.
        const ChainAssignment a = build_chain_assignment(n, count_ports(n, chain_table()));
        const ChainAssignment b = build_chain_assignment(n, chain_table());
        EXPECT_EQ(b.chain_names, a.chain_names);
        EXPECT_EQ(b.chain_ports, a.chain_ports);
        EXPECT_EQ(b.instance_chain, a.instance_chain);
        EXPECT_EQ(a.chain_names, c.names);
        ASSERT_EQ(a.chain_ports.size(), c.ports.size());
        for (std::size_t k = 0; k < c.ports.size(); ++k) {
            EXPECT_EQ(texts(a.chain_ports[k]), c.ports[k]) << "chain " << k;
        }
        // Every instance must map to a chain, and nothing else may appear in instance_chain, so
        // its size must equal the instance count.
        std::size_t named = n.instances.size();
        for (const auto& [i, comp] : c.instances) {
            ASSERT_TRUE(a.instance_chain.contains(i)) << i;
            if (c.chain_of.contains(i)) {
                EXPECT_EQ(a.chain_names[a.instance_chain.at(i)], c.chain_of.at(i)) << i;
            }
        }
        EXPECT_EQ(a.instance_chain.size(), named);
    }
}

// Compares the extraction-based ChainTable with build_chain_assignment run on the extraction's
// remapped netlist, both without a mapping and with a random one.
TEST(Chains, FromAnExtractionAsFromItsMappedNetlist) {
    // Rows of pieces abutting port to port: components, two-ports, cells without ports;
    // repeated names merge, and the mapping renames some instances onto one name or onto a
    // name the layout has.
    std::uint64_t seed = 99;
    // Linear congruential step that keeps only the high bits, reduced into [0, n).
    auto next = [&](std::uint64_t n) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return (seed >> 33) % n;
    };
    // Listing wg three times makes two-port pieces the most common draw, so rows form routes
    // between the occasional mmi and port-less art.
    const char* cells[] = {"mmi", "wg", "wg", "wg", "art"};
    for (int trial = 0; trial < 20; ++trial) {
        SCOPED_TRACE(trial);
        GdsBuilder b;
        b.start().bgnstr("top");
        int count = 0;
        for (int row = 0; row < 4; ++row) {
            for (int k = 0; k < 12; ++k) {
                // About one placement in six reuses a name drawn from 0..count. This can repeat an
                // earlier name, which merges instances, or it can land on count and stay fresh.
                const std::string name =
                    "i" + std::to_string(next(6) == 0 ? next(count + 1) : count);
                // Pieces sit 1000 dbu apart along each row, which matches the o2 offset of wg and
                // mmi, so each piece's o2 lands on the next piece's o1. Rows are 10000 apart and
                // do not touch.
                b.sref_open(cells[next(5)], k * 1000, row * 10000).property(0, name).endel();
                ++count;
            }
        }
        b.endstr();
        // Cells are defined empty, since only their placements and ports matter to chaining.
        b.bgnstr("mmi").endstr().bgnstr("wg").endstr().bgnstr("art").endstr();
        // Each reference in the context cell carries port metadata for the cell it names. art gets
        // none and so stays port-less.
        b.bgnstr("$$$CONTEXT_INFO$$$");
        b.sref_open("mmi", 0, 0)
            .property(0, ports_meta({{"o1", 0, 0, 180}, {"o2", 1000, 0, 0}, {"o3", 0, 0, 180}}))
            .endel();
        b.sref_open("wg", 0, 0).property(0, ports_meta({{"o1", 0, 0, 180}, {"o2", 1000, 0, 0}}));
        b.endel();
        // The top port "in" sits at the start of the second row, at y = 10000.
        b.sref_open("top", 0, 0).property(0, ports_meta({{"in", 0, 10000, 0}})).endel();
        b.endstr().endlib();
        const auto x = orlim_core::extract::extract_layout(load(b));
        ASSERT_TRUE(x.has_value());
        InstanceMapping mapping;
        // Six renames. Half go to one of s0..s2 and the rest to a name drawn from the layout, so
        // several instances can collapse onto one name or onto a name already in use.
        for (int m = 0; m < 6; ++m) {
            mapping.insert_or_assign("i" + std::to_string(next(count)),
                                     next(2) == 0 ? "s" + std::to_string(next(3))
                                                  : "i" + std::to_string(next(count)));
        }
        for (const InstanceMapping& map : {InstanceMapping{}, mapping}) {
            ExtractedNetlist n = x->netlist();
            std::vector<InstancePort> open;
            // Applies the mapping to the netlist so it matches what the comparison sees.
            orlim_core::lvs::remap_netlist(n, open, map);
            const ComponentPorts table = x->gds().component_ports();
            const ChainAssignment want = build_chain_assignment(n, table);
            const MappedInstances instances(*x, map);
            // The chain table built straight from the extraction and the mapped instances must
            // match the assignment built from the remapped netlist.
            const ChainAssignment got = ChainTable(*x, instances, table).assignment();
            EXPECT_EQ(got.chain_names, want.chain_names);
            EXPECT_EQ(got.chain_ports, want.chain_ports);
            EXPECT_EQ(got.instance_chain, want.instance_chain);
            ASSERT_EQ(instances.size(), n.instances.size());
            // MappedInstances numbers instances in the same order the netlist's instance map
            // iterates, and gives the same name and component for each.
            std::size_t k = 0;
            for (const auto& [name, component] : n.instances) {
                EXPECT_EQ(instances.name(k), name);
                EXPECT_EQ(instances.component(k++), component);
            }
        }
    }
}

// ---------------------------------------------------------------------------------------
// Polygon cache and collection

GdsBuilder& path_element(GdsBuilder& b, int layer, Pts pts) {
    b.raw(0x09, 0, {}).raw(0x0D, 2, GdsBuilder::i16s({layer})).raw(0x0E, 2, GdsBuilder::i16s({0}));
    b.raw(0x0F, 3, GdsBuilder::i32s({100}));
    std::vector<unsigned char> xy;
    for (auto [x, y] : pts) {
        const auto p = GdsBuilder::i32s({x, y});
        xy.insert(xy.end(), p.begin(), p.end());
    }
    return b.raw(0x10, 3, xy).endel();
}

// mid holds a mirrored and rotated reference to leaf, a boundary of its own, and an array
// reference to leaf. leaf holds one valid triangle, a two-point boundary, a triangle on layer 2
// and a path.
TEST(PolygonCache, FlattensReferencesOnlyBoundariesOnTheLayers) {
    using T = GdsBuilder::Trans;
    const T mirrored90{.reflect = true, .has_angle = true, .angle = 90.0};
    GdsBuilder b;
    // The top cell is never extracted here. It only puts mid in a complete library.
    b.start().bgnstr("top").sref_open("mid", 0, 0).property(0, "u").endel().endstr();
    b.bgnstr("mid")
        .sref("leaf", 100, 200, &mirrored90)
        .boundary(1, 0, {{0, 0}, {5, 0}, {5, 5}, {0, 0}});
    b.aref_open("leaf", 2, 1, {0, 0, 20, 0, 0, 10}).endel();
    b.endstr();
    b.bgnstr("leaf").boundary(1, 0, {{1, 2}, {3, 2}, {3, 7}, {1, 2}});
    b.boundary(1, 0, {{0, 0}, {9, 9}});                 // two points
    b.boundary(2, 0, {{0, 0}, {9, 0}, {9, 9}, {0, 0}}); // other layer
    path_element(b, 1, {{0, 0}, {50, 0}});
    b.endstr().endlib();
    const GdsData gds = load(b);

    const std::vector<LayerKey> layers{{1, 0}};
    CellPolygonCache cache;
    // Only layer (1,0) is asked for, so a single layer entry comes back.
    const CellPolygons& mid = cache.extract_cell(gds, "mid", layers);
    ASSERT_EQ(mid.size(), 1u);
    EXPECT_EQ(mid[0].layer, (LayerKey{1, 0}));
    // There are exactly two polygons: leaf's triangle placed through the single reference, then
    // mid's own boundary. The array reference, the two-point boundary, the layer-2 shape and the
    // path add nothing.
    ASSERT_EQ(mid[0].polygons.size(), 2u);
    // The boundary as stored, closing point included.
    EXPECT_EQ(mid[0].polygons[1], (Polygon{{0, 0}, {5, 0}, {5, 5}, {0, 0}}));
    // Reflected, then rotated by 90: (1, 2) -> (2, 1), then moved by the origin.
    EXPECT_EQ(mid[0].polygons[0], (Polygon{{102, 201}, {102, 203}, {107, 203}, {102, 201}}));
    // Extracting mid also caches leaf, so the cache holds two cells.
    EXPECT_EQ(cache.size(), 2u);
    // An unknown cell gives an empty result and is not cached, so the count stays at 2.
    EXPECT_TRUE(cache.extract_cell(gds, "nowhere", layers).empty());
    EXPECT_EQ(cache.size(), 2u);
}

// One hundred placements of wg, each of which references core, should reuse the cached flattening
// instead of redoing it per placement.
TEST(PolygonCache, CellPlacedHundredTimesIsFlattenedOnce) {
    GdsBuilder b;
    b.start().bgnstr("top");
    ExtractedNetlist n;
    for (int i = 0; i < 100; ++i) {
        const std::string name = "w" + std::to_string(i);
        b.sref_open("wg", i * 1000, 0).property(0, name).endel();
        n.instances.insert_or_assign(name, "wg");
    }
    b.endstr().bgnstr("wg").sref("core", 0, 0).endstr();
    b.bgnstr("core").boundary(1, 0, {{0, 0}, {500, 0}, {500, 100}, {0, 100}, {0, 0}}).endstr();
    b.endlib();
    const GdsData gds = load(b);
    // With empty port counts, each wN instance gets a chain of its own.
    const ChainAssignment chains = build_chain_assignment(n, PortCounts{});
    const std::vector<LayerKey> layers{{1, 0}};
    const FlattenSet flatten;
    const InstanceMapping mapping;
    CellPolygonCache cache;
    // Coordinates are scaled by um_per_dbu. Here 37000 dbu becomes 37.0, which shows a scale of
    // 0.001.
    const std::vector<ChainedPolygon> out = collect_chain_polygons(
        {gds, chains.instance_chain, layers, flatten, mapping, gds.um_per_dbu}, cache);
    EXPECT_EQ(cache.size(), 2u); // wg and core, once each
    ASSERT_EQ(out.size(), 100u);
    // Output follows placement order, so entry 37 comes from w37 even though the chain map sorts
    // names as strings.
    EXPECT_EQ(out[37].chain, chains.instance_chain.at("w37"));
    EXPECT_EQ(out[37].polygon.front(), (Point{37.0, 0.0}));
    // core's corner (500, 0) placed at x = 37000 dbu gives 37.5 um.
    EXPECT_EQ(out[37].polygon[1], (Point{37.5, 0.0}));
}

// Applies the placement (x, y, rotation, mirror) as mirror, then rotate, then shift, then scale.
// It drops the two-point polygon and closes the open triangle.
TEST(PolygonCache, PlacementRotatesMirrorsScalesAndCloses) {
    CellPolygons cell{
        {{1, 0}, {Polygon{{1000, 2000}, {3000, 2000}, {3000, 4000}}, Polygon{{0, 0}, {1, 1}}}}};
    std::vector<ChainedPolygon> out;
    // Worked through for the first vertex: (1000, 2000) mirrors to (1000, -2000), rotates to
    // (2000, 1000), shifts to (12000, 1000), and scales by 0.001 to (12, 1).
    add_polygons_to_chain(cell, {10000, 0, 90.0, true}, 7, out, 0.001);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].chain, 7u);
    EXPECT_EQ(out[0].polygon, (Polygon{{12.0, 1.0}, {12.0, 3.0}, {14.0, 3.0}, {12.0, 1.0}}));
}

// ---------------------------------------------------------------------------------------
// Short detection on layouts

struct Rect {
    // GDS layer number; the datatype is always 0.
    int layer;
    long long x0, y0, x1, y1; // nanometres
};
struct Inst {
    std::string name;
    // Each rectangle becomes a closed five-point boundary on its own layer.
    std::vector<Rect> rects;
    std::vector<Pts> polygons = {};   // on layer 1
    std::vector<MetaPort> ports = {}; // facing east
    std::string cell = {};            // default "c_{name}"
};

// A top cell with one named instance per entry, each of its own cell at the origin; the top
// cell's own ports follow. Every component counts as a three-port component.
struct Layout {
    // The extraction is kept by value, so Layout owns it and run() can pass it on.
    Extraction x;
    // Every extracted component is listed as having o1..o3, so each instance forms a component
    // chain named after itself, such as "a" and "b".
    ComponentPorts table;
};

// Every instance is placed at the top cell's origin, so its drawn coordinates are layout
// coordinates. Two Inst entries with the same name but different cells place one instance twice.
Layout layout(const std::vector<Inst>& insts, const std::vector<MetaPort>& top_ports = {}) {
    // Any cell other than the default is shared only if another Inst also names it.
    auto cell_of = [](const Inst& i) { return i.cell.empty() ? "c_" + i.name : i.cell; };
    GdsBuilder b;
    b.start().bgnstr("top");
    for (const Inst& i : insts)
        b.sref_open(cell_of(i), 0, 0).property(0, i.name).endel();
    b.endstr();
    for (const Inst& i : insts) {
        b.bgnstr(cell_of(i));
        for (const Rect& r : i.rects) {
            b.boundary(r.layer, 0,
                       {{r.x0, r.y0}, {r.x1, r.y0}, {r.x1, r.y1}, {r.x0, r.y1}, {r.x0, r.y0}});
        }
        for (const Pts& p : i.polygons)
            b.boundary(1, 0, p);
        b.endstr();
    }
    // Port metadata is written only for cells that have ports, plus the top cell when it has top
    // ports.
    b.bgnstr("$$$CONTEXT_INFO$$$");
    for (const Inst& i : insts) {
        if (!i.ports.empty())
            b.sref_open(cell_of(i), 0, 0).property(0, ports_meta(i.ports)).endel();
    }
    if (!top_ports.empty())
        b.sref_open("top", 0, 0).property(0, ports_meta(top_ports)).endel();
    b.endstr().endlib();
    auto x = orlim_core::extract::extract_layout(load(b));
    EXPECT_TRUE(x.has_value());
    ComponentPorts table;
    // Builds the table from the extracted component names, so it covers exactly the cells that
    // were placed.
    for (std::uint32_t i = 0; i < x->instance_count(); ++i)
        table.insert_or_assign(std::string(x->component(i)),
                               std::vector<std::string>{"o1", "o2", "o3"});
    return {std::move(*x), std::move(table)};
}

// Runs detect_shorts with a port proximity of 0.1 um and the layout's three-port table.
std::vector<ShortError> run(const Layout& l, const std::vector<LayerKey>& short_layers,
                            const std::vector<std::pair<LayerKey, LayerKey>>& connected = {},
                            const FlattenSet& flatten = {}, const InstanceMapping& mapping = {}) {
    return detect_shorts(l.x, short_layers, connected, flatten, 0.1, l.table, mapping);
}

// The netlist of an extraction under the mapping, as the comparison sees it.
ExtractedNetlist mapped_netlist(const Extraction& x, const InstanceMapping& mapping) {
    ExtractedNetlist n = x.netlist();
    std::vector<InstancePort> open;
    if (!mapping.empty())
        orlim_core::lvs::remap_netlist(n, open, mapping);
    return n;
}

// Port positions by (mapped instance, port), a later placed port replacing an earlier one.
std::vector<Point> port_points(const Extraction& x, const InstanceMapping& mapping) {
    std::map<std::pair<std::string, std::string>, Point> at;
    for (std::uint32_t p = 0; p < x.port_count(); ++p) {
        const auto pp = x.placed_port(p);
        at[{std::string(orlim_core::lvs::rename(mapping, x.instance_name(pp.instance))),
            std::string(pp.port)}] = {pp.x, pp.y};
    }
    std::vector<Point> out;
    for (const auto& [key, point] : at)
        out.push_back(point);
    return out;
}

const Rect BAR{1, 0, -250, 10000, 250}; // 10 x 0.5 um along x

// In each case, the bar in "a" meets one rectangle in "b", with optional instances that hold only
// ports. The expected area is in square micrometres.
TEST(DetectShorts, OverlapOutlines) {
    struct Case {
        std::string what;
        Rect other;
        std::vector<Inst> port_holders; // instances holding ports only
        // Expected number of reported shorts.
        std::size_t shorts;
        double area = 0.0;
    };
    // Checks that the chains come out in order "a" then "b", that a same-layer short has no
    // through chains, that there is one closed outline, and that the area matches.
    auto check = [](const Case& c, const std::vector<ShortError>& shorts) {
        ASSERT_EQ(shorts.size(), c.shorts);
        if (c.shorts == 0)
            return;
        EXPECT_EQ(shorts[0].chain1, "a");
        EXPECT_EQ(shorts[0].chain2, "b");
        EXPECT_TRUE(shorts[0].through_chains.empty());
        ASSERT_EQ(shorts[0].overlap_polygons.size(), 1u);
        const Polygon& o = shorts[0].overlap_polygons[0];
        EXPECT_EQ(o.front(), o.back());
        EXPECT_NEAR(ring_area(o), c.area, 1e-9);
    };
    const Inst at_port{"p", {}, {}, {{"o1", 5050, 50, 0}}};
    const std::vector<Case> cases = {
        {"crossing", {1, 4750, -5000, 5250, 5000}, {}, 1, 0.25},
        {"edge touch", {1, 10000, -250, 12000, 250}, {}, 0},
        {"half the threshold", {1, 9990, 200, 11000, 1000}, {}, 0},
        {"at the threshold", {1, 9980, 200, 11000, 1000}, {}, 1, 0.001},
        {"other layer", {2, 4750, -5000, 5250, 5000}, {}, 0},
        {"at a port", {1, 4750, -5000, 5250, 5000}, {at_port}, 0},
        {"port beyond the proximity",
         {1, 4750, -5000, 5250, 5000},
         {{"p", {}, {}, {{"o1", 5200, 0, 0}}}},
         1,
         0.25},
        {"a port that a later placement of its instance moves away",
         {1, 4750, -5000, 5250, 5000},
         {at_port, {"p", {}, {}, {{"o1", 90000, 0, 0}}, "c_p2"}},
         1,
         0.25},
        {"a later placement of the instance brings the port",
         {1, 4750, -5000, 5250, 5000},
         {{"p", {}, {}, {{"o1", 90000, 0, 0}}, "c_p2"}, at_port},
         0},
    };
    // Far away, a crowd of ports: enough to look them up around each overlap instead of
    // passing over all of them.
    std::vector<Inst> crowd;
    // There are 10,000 ports in all, starting at 1000 um, well away from every overlap in the
    // cases.
    for (int k = 0; k < 100; ++k) {
        Inst holder{"l" + std::to_string(k), {}};
        for (int i = 0; i < 100; ++i)
            holder.ports.emplace_back("o" + std::to_string(i), 1000000 + 20000LL * k + 1000 * i,
                                      1000000, 0);
        crowd.push_back(std::move(holder));
    }
    // The crowd must not change any answer.
    for (const bool crowded : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what + (crowded ? ", crowded" : ""));
            // The port holders first: the instances after a repeated name still get their
            // chains.
            std::vector<Inst> insts = c.port_holders;
            insts.push_back({"a", {BAR}});
            insts.push_back({"b", {c.other}});
            if (crowded)
                insts.insert(insts.end(), crowd.begin(), crowd.end());
            // The instances after a repeated "p" are "a" and "b", whose chains the check relies
            // on.
            check(c, run(layout(insts), {{1, 0}}));
        }
    }
}

// A closed ring repeats its first point. Rotating the start corner and testing both the open and
// closed forms shows the repeat does not change the answer.
TEST(DetectShorts, PortFilterUsesDistinctVertices) {
    const std::vector<Point> ports{{10.0, 0.0}};
    // A single port at (10, 0) with a proximity of 0.1 um.
    const PortFilter f(ports, 0.1);
    // 0.1 x 2 um around the port, starting at each corner, closed and open.
    const std::vector<Point> corners{{9.95, -1.0}, {10.05, -1.0}, {10.05, 1.0}, {9.95, 1.0}};
    for (std::size_t s = 0; s < 4; ++s) {
        Polygon ring;
        for (std::size_t k = 0; k < 4; ++k)
            ring.push_back(corners[(s + k) % 4]);
        EXPECT_TRUE(f.near_port(ring)) << s;
        ring.push_back(ring.front());
        EXPECT_TRUE(f.near_port(ring)) << s;
    }
    // A small triangle 0.2 to 0.3 um east of the port is not near it.
    EXPECT_FALSE(f.near_port({{10.2, 0.0}, {10.3, 0.0}, {10.3, 0.1}, {10.2, 0.0}}));
    // The batch form gives the same answers: ports on a 0.25 um lattice, points around them.
    std::vector<Point> lattice;
    for (int i = 0; i < 20; ++i) {
        for (int j = 0; j < 20; ++j)
            lattice.emplace_back(0.25 * i, -0.25 * j);
    }
    // A filter over the full lattice, used as the per-polygon reference for the batch call.
    const PortFilter one(lattice, 0.1);
    std::vector<Point> points;
    // A diagonal sweep of points that passes both close to and away from the lattice ports.
    for (int k = 0; k < 500; ++k)
        points.emplace_back(0.0137 * k - 0.5, -0.0113 * k + 0.3);
    const std::vector<bool> near = near_ports(lattice, 0.1, points);
    std::size_t hits = 0;
    for (std::size_t k = 0; k < points.size(); ++k) {
        // A ring made of one point repeated has a single distinct vertex, so it tests that point
        // alone.
        const Polygon dot{points[k], points[k], points[k]};
        EXPECT_EQ(near[k], one.near_port(dot)) << k;
        hits += near[k];
    }
    // The bounds make sure the sweep produces plenty of both answers, so agreement between the two
    // forms means something.
    EXPECT_GT(hits, 50u);
    EXPECT_LT(hits, 450u);
    // A negative proximity matches nothing, not even a ring sitting on the port.
    EXPECT_FALSE(PortFilter(ports, -1.0).near_port({{10, 0}, {10, 0.01}, {10.01, 0}, {10, 0}}));
}

// "a" has the bar on both layers. "b" crosses it at x 1..2 um on layer 1 and at x 7..8 um on layer
// 2. The left edge of the overlap shows which layer's short was kept.
TEST(DetectShorts, SameChainsOnTwoLayersReportedOnceForTheEarlierLayer) {
    const Layout l = layout({{"a", {BAR, {2, 0, -250, 10000, 250}}},
                             {"b", {{1, 1000, -1000, 2000, 1000}, {2, 7000, -1000, 8000, 1000}}}});
    for (const auto& [order, x0] : std::vector<std::pair<std::vector<LayerKey>, double>>{
             {{{1, 0}, {2, 0}}, 1.0}, {{{2, 0}, {1, 0}}, 7.0}}) {
        const auto shorts = run(l, order);
        ASSERT_EQ(shorts.size(), 1u);
        ASSERT_EQ(shorts[0].overlap_polygons.size(), 1u);
        EXPECT_EQ(std::get<0>(bbox(shorts[0].overlap_polygons[0])), x0);
    }
}

TEST(DetectShorts, EvenOddFillAndUnionsOfSeveralPolygons) {
    // A five-pointed star drawn in one ring: its centre is outside under the even-odd rule.
    Pts star;
    for (int k = 0; k < 5; ++k) {
        const double t = std::numbers::pi / 2 + k * 4 * std::numbers::pi / 5;
        star.emplace_back(std::llround(10000 * std::cos(t)), std::llround(10000 * std::sin(t)));
    }
    const Rect centre{1, -500, -500, 500, 500};
    // The 1 x 1 um square at the centre meets no filled area of "a".
    EXPECT_TRUE(run(layout({{"a", {}, {star}}, {"b", {centre}}}), {{1, 0}}).empty());
    // A second polygon of the same chain over the centre: the union covers it.
    const auto shorts =
        run(layout({{"a", {{1, -800, -800, 800, 800}}, {star}}, {"b", {centre}}}), {{1, 0}});
    ASSERT_EQ(shorts.size(), 1u);
    EXPECT_NEAR(ring_area(shorts[0].overlap_polygons.at(0)), 1.0, 1e-9);
}

// Degenerate and self-crossing rings must still produce a result rather than fail.
TEST(DetectShorts, BadInputGivesAResult) {
    Pts circle; // as many vertices as one GDS record holds, radius 5 um around (5, 0)
    for (int k = 0; k < 8000; ++k) {
        const double t = 2 * std::numbers::pi * k / 8000;
        circle.emplace_back(5000 + std::llround(5000 * std::cos(t)),
                            std::llround(5000 * std::sin(t)));
    }
    const Pts bowtie{{0, 0}, {2000, 2000}, {2000, 0}, {0, 2000}};
    const Pts flat{{0, 0}, {5000, 0}, {10000, 0}};
    const Pts spike{{0, 0}, {3000, 0}, {0, 0}, {0, 3000}};
    // The circle spans x 0..10 um and crosses the bar, giving one short.
    EXPECT_EQ(run(layout({{"a", {BAR}}, {"b", {}, {circle}}}), {{1, 0}}).size(), 1u);
    // Collinear points enclose no area, so there is no short.
    EXPECT_EQ(run(layout({{"a", {BAR}}, {"b", {}, {flat}}}), {{1, 0}}).size(), 0u);
    // A spike that doubles back on itself adds no area either.
    EXPECT_EQ(run(layout({{"a", {BAR}}, {"b", {}, {spike}}}), {{1, 0}}).size(), 0u);
    // The bow-tie's two lobes each meet the bar's upper half in a sliver of 1/32 um^2.
    const auto bow = run(layout({{"a", {BAR}}, {"b", {}, {bowtie}}}), {{1, 0}});
    ASSERT_EQ(bow.size(), 1u);
    ASSERT_EQ(bow[0].overlap_polygons.size(), 2u);
    for (const Polygon& o : bow[0].overlap_polygons)
        EXPECT_NEAR(ring_area(o), 1.0 / 32, 1e-9);
    // No shapes on the layers asked for, no layers at all.
    const Layout l = layout({{"a", {BAR}}, {"b", {{1, 4750, -5000, 5250, 5000}}}});
    // Layer 9 has no shapes, so neither same-layer nor cross-layer checks find anything.
    EXPECT_TRUE(run(l, {{9, 0}}, {{{9, 0}, {1, 0}}}).empty());
    EXPECT_TRUE(run(l, {}).empty());
}

// Tests merging and overlap directly on ChainedPolygon input. The result of
// merge_chain_polygons_for_layer is keyed by chain index and holds only chains that have shapes on
// that layer.
TEST(PolygonUnions, HugeRingAndEvenOddUnion) {
    // 10^5 vertices: a circle of radius 50 um; a square chain overlapping its rim.
    std::vector<ChainedPolygon> polys;
    Polygon ring;
    for (int k = 0; k < 100000; ++k) {
        const double t = 2 * std::numbers::pi * k / 100000;
        ring.emplace_back(50 * std::cos(t), 50 * std::sin(t));
    }
    // The ring is closed explicitly, as the other outlines are.
    ring.push_back(ring.front());
    polys.push_back({ring, 0, {1, 0}});
    polys.push_back({{{49, -1}, {60, -1}, {60, 1}, {49, 1}, {49, -1}}, 1, {1, 0}});
    // Two overlapping squares of one chain: one region, not an even-odd hole.
    polys.push_back({{{0, 0}, {2, 0}, {2, 2}, {0, 2}, {0, 0}}, 2, {2, 0}});
    polys.push_back({{{1, 1}, {3, 1}, {3, 3}, {1, 3}, {1, 1}}, 2, {2, 0}});
    // Only chains 0 and 1 have shapes on layer (1, 0), so two entries come back.
    const auto m1 = merge_chain_polygons_for_layer(polys, {1, 0});
    ASSERT_EQ(m1.size(), 2u);
    const auto o = overlap_outlines(m1.at(0), m1.at(1));
    ASSERT_EQ(o.size(), 1u);
    // The square's strip from x = 49 to the rim at x = 50 is 2 um tall, so the area is about 2.0.
    // Rim curvature shaves off less than 0.01.
    EXPECT_NEAR(ring_area(o[0]), 2.0, 0.01);
    const auto m2 = merge_chain_polygons_for_layer(polys, {2, 0});
    ASSERT_EQ(m2.size(), 1u);
    ASSERT_EQ(m2.at(2).size(), 1u);
    EXPECT_TRUE(m2.at(2)[0].holes.empty());
    // Two 2 x 2 squares overlapping by 1 x 1 unite to 4 + 4 - 1 = 7 with no hole. An even-odd
    // merge would cut the shared square out.
    EXPECT_NEAR(ring_area(m2.at(2)[0].outer), 7.0, 1e-9);
}

// sub holds "a" and "b", whose shapes cross. The top places sub as "u1" at x = 10000.
TEST(DetectShorts, FlattenedInstancesAndMappedNames) {
    GdsBuilder b;
    b.start().bgnstr("top").sref_open("sub", 10000, 0).property(0, "u1").endel().endstr();
    b.bgnstr("sub").sref_open("ha", 0, 0).property(0, "a").endel();
    b.sref_open("vb", 0, 0).property(0, "b").endel().endstr();
    b.bgnstr("ha").boundary(1, 0, {{0, -250}, {10000, -250}, {10000, 250}, {0, 250}}).endstr();
    b.bgnstr("vb")
        .boundary(1, 0, {{4750, -5000}, {5250, -5000}, {5250, 5000}, {4750, 5000}})
        .endstr();
    b.endlib();
    // Flattening must be passed both to extraction and to detection, so the lambda sets it in both
    // places.
    auto shorts_of = [&](const FlattenSet& flatten, const InstanceMapping& mapping) {
        ExtractOptions options;
        options.flatten = flatten;
        const auto x = orlim_core::extract::extract_layout(load(b), options);
        EXPECT_TRUE(x.has_value());
        // The table is empty here, and chain names still follow the instance names.
        return detect_shorts(*x, std::vector<LayerKey>{{1, 0}}, {}, flatten, 0.1, {}, mapping);
    };
    // Flattening names the inner instances "u1~a" and "u1~b". The mapping then renames "u1~b" to
    // "x".
    const auto shorts = shorts_of({"sub"}, {{"u1~b", "x"}});
    ASSERT_EQ(shorts.size(), 1u);
    EXPECT_EQ(shorts[0].chain1, "u1~a");
    EXPECT_EQ(shorts[0].chain2, "x");
    // The vertical bar at 4.75..5.25 um, shifted by sub's 10 um placement, gives 14.75..15.25.
    EXPECT_EQ(bbox(shorts[0].overlap_polygons.at(0)), std::make_tuple(14.75, -0.25, 15.25, 0.25));
    // Mapped onto the other's name, both are one instance and one chain.
    EXPECT_TRUE(shorts_of({"sub"}, {{"u1~b", "u1~a"}}).empty());
    // Not flattened: "u1" is one instance, so its shapes are one chain.
    EXPECT_TRUE(shorts_of({}, {}).empty());
}

// The bar is on layer 1 and the crossing bar on layer 2. They touch only through a connected pair.
TEST(DetectShorts, CrossLayerOnlyWithConnectedPairs) {
    const Layout l = layout({{"a", {BAR}}, {"b", {{2, 4750, -5000, 5250, 5000}}}});
    // Each layer on its own holds a single chain, so no same-layer short can occur.
    EXPECT_TRUE(run(l, {{1, 0}, {2, 0}}).empty());
    const auto shorts = run(l, {}, {{{1, 0}, {2, 0}}});
    ASSERT_EQ(shorts.size(), 1u);
    EXPECT_EQ(shorts[0].chain1, "a");
    EXPECT_EQ(shorts[0].chain2, "b");
    EXPECT_NEAR(ring_area(shorts[0].overlap_polygons.at(0)), 0.25, 1e-9);
    // The pair's order does not matter.
    EXPECT_EQ(run(l, {}, {{{2, 0}, {1, 0}}}).size(), 1u);
}

// ---------------------------------------------------------------------------------------
// Cross-layer grouping

ChainAssignment chains_of(const std::vector<std::pair<std::string, bool>>& chains) {
    ChainAssignment a;
    for (const auto& [name, ported] : chains) {
        a.chain_names.push_back(name);
        a.chain_ports.push_back(ported ? std::vector<InstancePort>{{name, "o1"}}
                                       : std::vector<InstancePort>{});
    }
    return a;
}

// A unit square whose left edge is at x, closed. Its first vertex's x identifies which edge an
// outline came from.
Polygon square(double x) {
    return {{x, 0}, {x + 1, 0}, {x + 1, 1}, {x, 1}, {x, 0}};
}

TEST(CrossLayerGrouping, PortBearingMembersAndThroughChains) {
    struct Expect {
        std::string c1, c2;
        std::vector<double> outlines; // x of each square
        std::vector<std::string> through;
    };
    struct Case {
        std::string what;
        std::vector<std::pair<std::string, bool>> chains;
        // Each edge is (chain, chain, x of its overlap square).
        std::vector<std::tuple<std::uint32_t, std::uint32_t, double>> edges;
        std::vector<Expect> shorts;
    };
    const std::vector<Case> cases = {
        {"A-B-C through a port-less chain",
         {{"A", true}, {"B", false}, {"C", true}},
         {{0, 1, 1.0}, {1, 2, 2.0}},
         {{"A", "C", {1.0, 2.0}, {"B"}}}},
        {"A-C also direct: still one short with every outline",
         {{"A", true}, {"B", false}, {"C", true}},
         {{0, 1, 1.0}, {1, 2, 2.0}, {0, 2, 3.0}},
         {{"A", "C", {1.0, 2.0, 3.0}, {"B"}}}},
        {"three port-bearing chains: all pairs",
         {{"A", true}, {"B", true}, {"C", true}},
         {{1, 2, 1.0}, {0, 1, 2.0}},
         {{"A", "B", {1.0, 2.0}, {}}, {"A", "C", {1.0, 2.0}, {}}, {"B", "C", {1.0, 2.0}, {}}}},
        {"one port-bearing chain: edge by edge",
         {{"A", true}, {"B", false}, {"C", false}},
         {{1, 2, 1.0}, {0, 1, 2.0}},
         {{"B", "C", {1.0}, {}}, {"A", "B", {2.0}, {}}}},
        {"groups by their smallest chain",
         {{"A", true}, {"B", true}, {"C", true}, {"D", true}},
         {{1, 3, 1.0}, {0, 2, 2.0}},
         {{"A", "C", {2.0}, {}}, {"B", "D", {1.0}, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ChainAssignment chains = chains_of(c.chains);
        std::vector<CrossLayerEdge> edges;
        for (auto [a, b, x] : c.edges)
            edges.push_back({{square(x)}, a, b});
        const auto shorts = detect_transitive_cross_layer_shorts(edges, chains);
        ASSERT_EQ(shorts.size(), c.shorts.size());
        for (std::size_t k = 0; k < shorts.size(); ++k) {
            const Expect& e = c.shorts[k];
            EXPECT_EQ(shorts[k].chain1, e.c1);
            EXPECT_EQ(shorts[k].chain2, e.c2);
            std::vector<double> xs;
            for (const Polygon& p : shorts[k].overlap_polygons)
                xs.push_back(p[0].first);
            EXPECT_EQ(xs, e.outlines);
            EXPECT_EQ(shorts[k].through_chains, e.through);
            // Index of a chain by name, used to fetch the ports each short must copy.
            const auto idx = [&](const std::string& n) {
                return std::find(chains.chain_names.begin(), chains.chain_names.end(), n) -
                       chains.chain_names.begin();
            };
            EXPECT_EQ(shorts[k].chain1_ports, chains.chain_ports[idx(e.c1)]);
            EXPECT_EQ(shorts[k].chain2_ports, chains.chain_ports[idx(e.c2)]);
        }
    }
}

// ---------------------------------------------------------------------------------------
// The grid search against the plain definition: every pair of chains, full unions.

std::vector<ShortError> reference(const std::vector<ChainedPolygon>& polygons,
                                  const ChainAssignment& chains,
                                  const std::vector<LayerKey>& short_layers,
                                  const std::vector<std::pair<LayerKey, LayerKey>>& connected,
                                  const PortFilter& filter) {
    std::vector<ShortError> out;
    // Drops outlines that lie near a port. A pair whose outlines are all dropped counts as no
    // short.
    auto filtered = [&](std::vector<Polygon> o) {
        std::erase_if(o, [&](const Polygon& p) { return filter.near_port(p); });
        return o;
    };
    // Each pair is reported only once across layers, so the first layer listed in short_layers
    // wins.
    std::set<std::pair<std::uint32_t, std::uint32_t>> reported;
    for (const LayerKey& layer : short_layers) {
        const auto m = merge_chain_polygons_for_layer(polygons, layer);
        for (const auto& [a, ma] : m) {
            for (const auto& [b, mb] : m) {
                // a < b keeps one orientation of each pair, so chain1 always has the smaller
                // index.
                if (a >= b || reported.contains({a, b}))
                    continue;
                auto o = filtered(overlap_outlines(ma, mb));
                if (o.empty())
                    continue;
                reported.insert({a, b});
                // Same-layer shorts carry no through chains.
                out.push_back({chains.chain_names[a],
                               chains.chain_names[b],
                               o,
                               chains.chain_ports[a],
                               chains.chain_ports[b],
                               {}});
            }
        }
    }
    std::vector<CrossLayerEdge> edges;
    std::set<std::pair<std::uint32_t, std::uint32_t>> joined;
    for (const auto& [l1, l2] : connected) {
        const auto m1 = merge_chain_polygons_for_layer(polygons, l1);
        const auto m2 = merge_chain_polygons_for_layer(polygons, l2);
        for (const auto& [a, ma] : m1) {
            for (const auto& [b, mb] : m2) {
                // The unordered pair forms the edge key, so a pair found under several connected
                // layer pairs yields one edge.
                const std::pair key{std::min(a, b), std::max(a, b)};
                if (a == b || joined.contains(key))
                    continue;
                auto o = overlap_outlines(ma, mb);
                // When both chains lie on both layers, the reverse crossing (b on l1 against a on
                // l2) is folded into the same edge.
                if (m1.contains(b) && m2.contains(a)) {
                    for (auto& p : overlap_outlines(m1.at(b), m2.at(a)))
                        o.push_back(p);
                }
                o = filtered(std::move(o));
                if (o.empty())
                    continue;
                joined.insert(key);
                edges.push_back({o, key.first, key.second});
            }
        }
    }
    // Cross-layer results come after all same-layer shorts, which is the order the detector is
    // expected to use.
    for (auto& s : detect_transitive_cross_layer_shorts(edges, chains))
        out.push_back(s);
    return out;
}

// Outlines compared by area and bounding box; the ring's first vertex is the library's choice.
std::vector<std::tuple<long long, double, double, double, double>> shape(const ShortError& s) {
    std::vector<std::tuple<long long, double, double, double, double>> out;
    for (const Polygon& p : s.overlap_polygons) {
        const auto [x0, y0, x1, y1] = bbox(p);
        // The area is scaled to millionths of a square micrometre and rounded, so floating-point
        // noise in the union does not break equality.
        out.emplace_back(std::llround(ring_area(p) * 1e6), x0, y0, x1, y1);
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(DetectShorts, MatchesAllPairsOverUnions) {
    // As drawn; with one shape far off, which makes the grid sparse (cells sorted, not
    // counted); with many shapes spanning the whole area, which coarsens the grid; with
    // instances renamed, some onto one name.
    for (const int variant : {0, 1, 2, 3}) {
        SCOPED_TRACE(variant);
        // Chains of several rectangles (some long enough to span many grid cells, some
        // overlapping their own chain), on two layers, with ports at some corners and top
        // ports on every fourth instance.
        std::uint64_t seed = 12345;
        // The same fixed linear congruential step as above. The seed is reset for each variant, so
        // all four draw the same 60 instances.
        auto next = [&](long long n) {
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            return static_cast<long long>((seed >> 33) % static_cast<std::uint64_t>(n));
        };
        std::vector<Inst> insts;
        std::vector<MetaPort> top_ports;
        // 60 instances, each with 1 to 5 rectangles, scattered over a 200 x 200 um field.
        for (int c = 0; c < 60; ++c) {
            Inst inst{"i" + std::to_string(c), {}};
            const int n = 1 + static_cast<int>(next(5));
            for (int k = 0; k < n; ++k) {
                const long long x = next(200000), y = next(200000);
                // About one rectangle in ten is 150 um long and spans many grid cells.
                const bool lng = next(10) == 0;
                // Widths run from 300 to 8299 dbu and heights from 300 to 3299 dbu. "vertical"
                // swaps the two axes.
                const long long w = lng ? 150000 : 300 + next(8000), h = 300 + next(3000);
                const bool vertical = next(2) == 0;
                // Each rectangle lands on layer 1 or layer 2 at random.
                inst.rects.push_back({1 + static_cast<int>(next(2)), x, y, x + (vertical ? h : w),
                                      y + (vertical ? w : h)});
            }
            const Rect& r = inst.rects[0];
            // About one instance in three gets o1 at the lower-left corner of its first rectangle.
            if (next(3) == 0)
                inst.ports.emplace_back("o1", r.x0, r.y0, 0);
            // Every fourth instance (c = 0, 4, ..., 56) gets o2 and a matching top port at the
            // same corner, which makes the 15 top ports checked below.
            if (c % 4 == 0) {
                inst.ports.emplace_back("o2", r.x1, r.y1, 0);
                top_ports.emplace_back("p" + std::to_string(c), r.x1, r.y1, 180);
            }
            insts.push_back(std::move(inst));
        }
        if (variant == 1)
            insts.push_back({"far", {{1, 20000000, 20000000, 20001000, 20001000}}});
        if (variant == 2) {
            Inst wide{"wide", {}};
            // 70 overlapping 350 x 300 um rectangles on layer 2 in a single chain cover the whole
            // field.
            for (int k = 0; k < 70; ++k)
                wide.rects.push_back({2, 0, 1000LL * k, 350000, 1000LL * k + 300000});
            insts.push_back(std::move(wide));
        }
        InstanceMapping mapping;
        if (variant == 3)
            mapping = {{"i1", "m"}, {"i2", "m"}, {"i3", "i5"}, {"i8", "n8"}, {"i12", "n12"}};
        const Layout l = layout(insts, top_ports);
        ASSERT_EQ(l.x.top_ports().size(), 15u);
        // Layer 2 is listed first, so a pair shorted on both layers is reported for layer 2.
        const std::vector<LayerKey> short_layers{{2, 0}, {1, 0}};
        // Pairing layer 2 with itself exercises a connected pair whose two sides share a layer.
        const std::vector<std::pair<LayerKey, LayerKey>> connected{{{1, 0}, {2, 0}},
                                                                   {{2, 0}, {2, 0}}};

        const ExtractedNetlist netlist = mapped_netlist(l.x, mapping);
        // Built the same way the detector builds its chains, so indices and names line up with its
        // output.
        const ChainAssignment chains =
            build_chain_assignment(netlist, count_ports(netlist, l.table));
        const std::vector<LayerKey> layers{{2, 0}, {1, 0}};
        CellPolygonCache cache;
        const FlattenSet flatten;
        const GdsData& gds = l.x.gds();
        const auto polygons = collect_chain_polygons(
            {gds, chains.instance_chain, layers, flatten, mapping, gds.um_per_dbu}, cache);
        // Port positions come from the extraction under the same mapping, with the same 0.1 um
        // proximity that run() uses.
        const auto want = reference(polygons, chains, short_layers, connected,
                                    PortFilter(port_points(l.x, mapping), 0.1));
        const auto got = run(l, short_layers, connected, flatten, mapping);
        // Ensures the random layout actually produces shorts, so the comparison has something to
        // test.
        ASSERT_GT(want.size(), 10u);
        ASSERT_EQ(got.size(), want.size());
        // Results must match one for one and in order, not merely as sets.
        for (std::size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(got[k].chain1, want[k].chain1) << k;
            EXPECT_EQ(got[k].chain2, want[k].chain2) << k;
            EXPECT_EQ(got[k].through_chains, want[k].through_chains) << k;
            EXPECT_EQ(got[k].chain1_ports, want[k].chain1_ports) << k;
            EXPECT_EQ(got[k].chain2_ports, want[k].chain2_ports) << k;
            EXPECT_EQ(shape(got[k]), shape(want[k])) << k;
        }
    }
}

} // namespace
