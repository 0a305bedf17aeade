// The LVS result as a YAML/JSON report and as a marker database.
#include "orlim_core/lvs/markers.hpp"
#include "orlim_core/lvs/report.hpp"

#include "rdb_viewer.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace orlim_core::lvs;
using orlim_rdb::BoxValue;
using orlim_rdb::EdgeValue;
using orlim_rdb::PointValue;
using orlim_rdb::PolygonValue;
using orlim_rdb::Value;

namespace {

// Builds the instance and port pair that the report and the marker messages write as
// "instance,port".
InstancePort ip(const char* instance, const char* port) {
    return {instance, port};
}

// Sets ok from the error lists on a copy; to_report copies ok as given, so a result built by hand
// needs this call before ok reads false.
LvsResult with_ok(LvsResult r) {
    r.recompute_ok();
    return r;
}

// ---------------------------------------------------------------------------------------------
// Report

TEST(LvsReport, CleanResultHasOnlyOkAndCount) {
    // A clean result writes only ok and error_count, with no empty lists; the YAML ends in a
    // newline and the JSON does not.
    const LvsReport r = to_report(LvsResult{});
    EXPECT_EQ(r.to_yaml(), "ok: true\nerror_count: 0\n");
    EXPECT_EQ(r.to_json(), "{\n  \"ok\": true,\n  \"error_count\": 0\n}");
}

TEST(LvsReport, OneNetErrorWritesOnlyItsList) {
    LvsResult result;
    result.net_errors.push_back(
        {NetErrorKind::MissingInLayout, ip("mmi1", "o2"), ip("mmi2", "o1")});
    // Only the non-empty list appears, and the kind MissingInLayout is written as
    // missing_in_layout.
    const LvsReport r = to_report(with_ok(result));
    EXPECT_EQ(r.to_yaml(), "ok: false\n"
                           "error_count: 1\n"
                           "net_errors:\n"
                           "- error_type: missing_in_layout\n"
                           "  p1: mmi1,o2\n"
                           "  p2: mmi2,o1\n");
    EXPECT_EQ(r.to_json(), "{\n"
                           "  \"ok\": false,\n"
                           "  \"error_count\": 1,\n"
                           "  \"net_errors\": [\n"
                           "    {\n"
                           "      \"error_type\": \"missing_in_layout\",\n"
                           "      \"p1\": \"mmi1,o2\",\n"
                           "      \"p2\": \"mmi2,o1\"\n"
                           "    }\n"
                           "  ]\n"
                           "}");
}

// Every row kind and variant, in list order, with the keys each one writes and omits.
LvsResult every_kind() {
    // Three instance rows, two net rows, three port rows, one open row and two short rows make the
    // 11 that the reports expect.
    LvsResult r;
    r.instance_errors = {InstanceMissingInLayout{"b1", "bend"},
                         InstanceMissingInSchematic{"w1", "straight"},
                         ComponentMismatch{"mmi1", "mmi1x2", "mmi2x2"}};
    r.net_errors = {{NetErrorKind::MissingInLayout, ip("a", "o1"), ip("b", "o2")},
                    {NetErrorKind::MissingInSchematic, ip("a", "o2"), ip("c", "o1")}};
    r.port_errors = {PortMissingInLayout{"in", ip("a", "o1")},
                     PortMissingInSchematic{"out", ip("c", "o2")},
                     PortMismatch{"x", ip("a", "o3"), ip("b", "o3")}};
    r.open_errors = {
        OpenError{{ip("pad", "e1"), ip("pad", "e2"), ip("pad", "e3"), ip("pad", "e4")}}};
    // The fourth and fifth fields hold instance ports, which neither expected report shows;
    // overlap_polygons is written even when it is empty, while through_chains appears only when it
    // has names.
    r.short_errors = {ShortError{"A", "B", {}, {ip("a", "o1")}, {ip("b", "o1")}, {}},
                      ShortError{"C", "D", {{{0, 0}, {1.5, 0}, {1.5, -2}}}, {}, {}, {"E", "F"}}};
    r.recompute_ok();
    return r;
}

// Lists come in the order instance, net, port, open, short, and each row writes its keys in a
// fixed order for its kind; coordinates print with a decimal point, as 0.0 and -2.0, and a polygon
// is a list of [x, y] lists.
TEST(LvsReport, EveryRowKindInYaml) {
    EXPECT_EQ(to_report(every_kind()).to_yaml(), R"(ok: false
error_count: 11
instance_errors:
- error_type: missing_in_layout
  name: b1
  component: bend
- error_type: missing_in_schematic
  name: w1
  component: straight
- error_type: component_mismatch
  name: mmi1
  schematic_component: mmi1x2
  layout_component: mmi2x2
net_errors:
- error_type: missing_in_layout
  p1: a,o1
  p2: b,o2
- error_type: missing_in_schematic
  p1: a,o2
  p2: c,o1
port_errors:
- error_type: missing_in_layout
  name: in
  instance_port: a,o1
- error_type: missing_in_schematic
  name: out
  instance_port: c,o2
- error_type: mismatch
  name: x
  schematic_port: a,o3
  layout_port: b,o3
open_errors:
- instance_ports:
  - pad,e1
  - pad,e2
  - pad,e3
  - pad,e4
short_errors:
- chain1: A
  chain2: B
  overlap_polygons: []
- chain1: C
  chain2: D
  overlap_polygons:
  - - - 0.0
      - 0.0
    - - 1.5
      - 0.0
    - - 1.5
      - -2.0
  through_chains:
  - E
  - F
)");
}

TEST(LvsReport, EveryRowKindInJson) {
    // to_json(false) gives the compact form, with no spaces or line breaks.
    const std::string json = to_report(every_kind()).to_json(false);
    EXPECT_EQ(
        json,
        R"({"ok":false,"error_count":11,"instance_errors":[)"
        R"({"error_type":"missing_in_layout","name":"b1","component":"bend"},)"
        R"({"error_type":"missing_in_schematic","name":"w1","component":"straight"},)"
        R"({"error_type":"component_mismatch","name":"mmi1",)"
        R"("schematic_component":"mmi1x2","layout_component":"mmi2x2"}],)"
        R"("net_errors":[{"error_type":"missing_in_layout","p1":"a,o1","p2":"b,o2"},)"
        R"({"error_type":"missing_in_schematic","p1":"a,o2","p2":"c,o1"}],)"
        R"("port_errors":[{"error_type":"missing_in_layout","name":"in","instance_port":"a,o1"},)"
        R"({"error_type":"missing_in_schematic","name":"out","instance_port":"c,o2"},)"
        R"({"error_type":"mismatch","name":"x","schematic_port":"a,o3","layout_port":"b,o3"}],)"
        R"("open_errors":[{"instance_ports":["pad,e1","pad,e2","pad,e3","pad,e4"]}],)"
        R"("short_errors":[{"chain1":"A","chain2":"B","overlap_polygons":[]},)"
        R"({"chain1":"C","chain2":"D","overlap_polygons":[[[0.0,0.0],[1.5,0.0],[1.5,-2.0]]],)"
        R"("through_chains":["E","F"]}]})");
    // The pretty form is the same document.
    EXPECT_EQ(nlohmann::json::parse(to_report(every_kind()).to_json()),
              nlohmann::json::parse(json));
}

// The report takes ok from the result untouched but derives error_count from the rows, one per
// row: 3 + 2 + 3 + 1 + 2 = 11.
TEST(LvsReport, OkIsCopiedAndCountCountsRows) {
    LvsResult r = every_kind();
    r.ok = true; // stale flag: the report does not recompute it
    const LvsReport report = to_report(r);
    EXPECT_TRUE(report.ok);
    EXPECT_EQ(report.error_count, 11u); // the four-port open error counts once
}

// ---------------------------------------------------------------------------------------------
// Marker database

struct ExpectedItem {
    // Dotted category path that the item is filed under, as in LVS.net.missing_in_layout.
    const char* category;
    std::string message;
    std::vector<Value> markers;
};

// Expected item values: the message as a text value first, then the markers in order, so whole
// items can be compared with ==.
std::vector<Value> values(const ExpectedItem& e) {
    std::vector<Value> v{Value::text(e.message)};
    v.insert(v.end(), e.markers.begin(), e.markers.end());
    return v;
}

TEST(LvsMarkers, EmptyResultHasTreeAndCellOnly) {
    // Takes the result, the top cell name, the port positions and a placements pointer, which is
    // nullptr here.
    const auto db = to_rdb_with_positions(LvsResult{}, "ring", PortPositions{}, nullptr);
    EXPECT_EQ(db.description, "LVS Results");
    EXPECT_EQ(db.generator, "orlim");
    EXPECT_EQ(db.top_cell, "ring");
    ASSERT_EQ(db.cells.size(), 1u);
    EXPECT_EQ(db.cells[0].name, "ring");
    // Even with no errors, the database holds the whole category tree and the top cell.
    EXPECT_TRUE(db.items.empty());

    std::vector<std::pair<std::string, std::string>> tree;
    const auto walk = [&](auto&& self, const orlim_rdb::Category& c,
                          const std::string& prefix) -> void {
        const std::string path = prefix.empty() ? c.name : prefix + "." + c.name;
        tree.emplace_back(path, c.description.value_or("<none>"));
        for (const auto& sub : c.subcategories)
            self(self, sub, path);
    };
    for (const auto& c : db.categories)
        walk(walk, c, "");
    // Fourteen nodes: the root, three group nodes with three, two and three kinds under them, and
    // open and short, which have no subcategories.
    EXPECT_EQ(tree, (std::vector<std::pair<std::string, std::string>>{
                        {"LVS", "LVS Errors"},
                        {"LVS.instance", "Instance mismatches"},
                        {"LVS.instance.missing_in_layout", "Missing in layout"},
                        {"LVS.instance.missing_in_schematic", "Missing in schematic"},
                        {"LVS.instance.component_mismatch", "Component mismatch"},
                        {"LVS.net", "Net mismatches"},
                        {"LVS.net.missing_in_layout", "Missing in layout"},
                        {"LVS.net.missing_in_schematic", "Missing in schematic"},
                        {"LVS.port", "Port mismatches"},
                        {"LVS.port.missing_in_layout", "Missing in layout"},
                        {"LVS.port.missing_in_schematic", "Missing in schematic"},
                        {"LVS.port.mismatch", "Port mismatch"},
                        {"LVS.open", "Open (dangling) ports"},
                        {"LVS.short", "Geometric shorts (unexpected overlaps)"},
                    }));
}

// Port positions shared by the marker cases.
PortPositions positions() {
    PortPositions p;
    // The first field is an optional port width, then x and y.
    p.set("v", "o1", {std::nullopt, 10, 0}); // v: a vertical line x = 10, y 0..5
    p.set("v", "o2", {std::nullopt, 10, 5});
    p.set("v", "o3", {std::nullopt, 10, 2});
    p.set("s", "o1", {std::nullopt, 3, 4});  // s: a single port
    p.set("h", "o1", {std::nullopt, -2, 7}); // h: spread in both directions
    p.set("h", "o2", {std::nullopt, 6, 1});
    // Open-port boxes span half the width on each side in x and 0.5 on each side in y, with 1.0 as
    // the width when none is set: w,o1 with width 0.5 at (0, 0) gives x -0.25..0.25 and y
    // -0.5..0.5, and w,o3 with width 3 at (20, -4) gives 18.5..21.5 by -4.5..-3.5.
    p.set("w", "o1", {0.5, 0, 0});
    p.set("w", "o2", {std::nullopt, 0, 0});
    p.set("w", "o3", {3.0, 20, -4});
    return p;
}

TEST(LvsMarkers, MessagesAndMarkersPerError) {
    // A placed instance that is missing in layout is marked with a 1 by 1 box centred on its
    // placement, so (3, 4) gives 2.5..3.5 by 3.5..4.5; an instance absent from the table, or no
    // table at all, gets no marker.
    const Placements placed{{"gone", {3, 4}}};
    struct Case {
        const char* what;
        LvsResult result;
        const Placements* placements;
        ExpectedItem want;
    };
    // Wraps one error in an LvsResult and picks its list at compile time: variant members go by
    // whether InstanceError or PortError can be built from them, NetError and OpenError go by
    // exact type, and anything else goes among the shorts.
    const auto one = [](auto error) {
        LvsResult r;
        using E = decltype(error);
        if constexpr (std::is_constructible_v<InstanceError, E>) {
            r.instance_errors.push_back(error);
        } else if constexpr (std::is_same_v<E, NetError>) {
            r.net_errors.push_back(error);
        } else if constexpr (std::is_constructible_v<PortError, E>) {
            r.port_errors.push_back(error);
        } else if constexpr (std::is_same_v<E, OpenError>) {
            r.open_errors.push_back(error);
        } else {
            r.short_errors.push_back(error);
        }
        r.recompute_ok();
        return r;
    };
    // A net is marked by an edge from p1 to p2 when both ends have positions, by a point at the
    // one known end otherwise, and by nothing when neither end is known.
    const auto net = [](NetErrorKind k, InstancePort a, InstancePort b) {
        return NetError{k, std::move(a), std::move(b)};
    };
    // Shorts between A and B: each polygon, the empty one included, becomes one marker, the
    // message reads "1 location" or "N locations", and through chains are named only when there
    // are some.
    const auto shorted = [](std::vector<Polygon> polygons, std::vector<std::string> through) {
        return ShortError{"A", "B", std::move(polygons), {}, {}, std::move(through)};
    };
    const Polygon tri{{0, 0}, {1, 0}, {1, 1}};
    const auto L = NetErrorKind::MissingInLayout;
    const auto S = NetErrorKind::MissingInSchematic;

    // An instance found in layout is marked by the bounding box of its known ports, with an axis
    // of zero extent widened by 1 on each side: s's one port at (3, 4) gives 2..4 by 3..5, v's
    // ports along x = 10 give 9..11 by 0..5, and h's ports at (-2, 7) and (6, 1) give -2..6 by
    // 1..7 with no widening.
    const std::vector<Case> cases = {
        {"missing in layout, placed",
         one(InstanceMissingInLayout{"gone", "mmi"}),
         &placed,
         {"LVS.instance.missing_in_layout",
          "Instance 'gone' (mmi) in schematic but not in layout",
          {Value(BoxValue{2.5, 3.5, 3.5, 4.5})}}},
        {"missing in layout, not in the placements",
         one(InstanceMissingInLayout{"v", "mmi"}),
         &placed,
         {"LVS.instance.missing_in_layout",
          "Instance 'v' (mmi) in schematic but not in layout",
          {}}},
        {"missing in layout, no placement table",
         one(InstanceMissingInLayout{"gone", "mmi"}),
         nullptr,
         {"LVS.instance.missing_in_layout",
          "Instance 'gone' (mmi) in schematic but not in layout",
          {}}},
        {"missing in schematic, ports on a vertical line",
         one(InstanceMissingInSchematic{"v", "straight"}),
         nullptr,
         {"LVS.instance.missing_in_schematic",
          "Instance 'v' (straight) in layout but not in schematic",
          {Value(BoxValue{9, 0, 11, 5})}}},
        {"component mismatch, one port",
         one(ComponentMismatch{"s", "mmi1x2", "mmi2x2"}),
         nullptr,
         {"LVS.instance.component_mismatch",
          "Instance 's': schematic has 'mmi1x2', layout has 'mmi2x2'",
          {Value(BoxValue{2, 3, 4, 5})}}},
        {"component mismatch, spread ports",
         one(ComponentMismatch{"h", "a", "b"}),
         nullptr,
         {"LVS.instance.component_mismatch",
          "Instance 'h': schematic has 'a', layout has 'b'",
          {Value(BoxValue{-2, 1, 6, 7})}}},
        {"missing in schematic, no known port",
         one(InstanceMissingInSchematic{"nowhere", "x"}),
         nullptr,
         {"LVS.instance.missing_in_schematic",
          "Instance 'nowhere' (x) in layout but not in schematic",
          {}}},
        {"net, both ends known",
         one(net(L, ip("s", "o1"), ip("h", "o2"))),
         nullptr,
         {"LVS.net.missing_in_layout",
          "Net s,o1 <-> h,o2 in schematic but not in layout",
          {Value(EdgeValue{3, 4, 6, 1})}}},
        {"net, only p2 known",
         one(net(S, ip("zz", "o1"), ip("h", "o2"))),
         nullptr,
         {"LVS.net.missing_in_schematic",
          "Net zz,o1 <-> h,o2 in layout but not in schematic",
          {Value(PointValue{6, 1})}}},
        {"net, only p1 known",
         one(net(S, ip("s", "o1"), ip("s", "o9"))),
         nullptr,
         {"LVS.net.missing_in_schematic",
          "Net s,o1 <-> s,o9 in layout but not in schematic",
          {Value(PointValue{3, 4})}}},
        {"net, no end known",
         one(net(L, ip("zz", "o1"), ip("yy", "o2"))),
         nullptr,
         {"LVS.net.missing_in_layout", "Net zz,o1 <-> yy,o2 in schematic but not in layout", {}}},
        {"port missing in layout",
         one(PortMissingInLayout{"in", ip("s", "o1")}),
         nullptr,
         {"LVS.port.missing_in_layout",
          "Port 'in' (s,o1) in schematic but not in layout",
          {Value(PointValue{3, 4})}}},
        {"port missing in schematic, unknown",
         one(PortMissingInSchematic{"out", ip("zz", "o")}),
         nullptr,
         {"LVS.port.missing_in_schematic", "Port 'out' (zz,o) in layout but not in schematic", {}}},
        {"port mismatch marks the layout port",
         one(PortMismatch{"x", ip("s", "o1"), ip("h", "o1")}),
         nullptr,
         {"LVS.port.mismatch",
          "Port 'x': schematic has s,o1, layout has h,o1",
          {Value(PointValue{-2, 7})}}},
        {"open port with a width",
         one(OpenError{{ip("w", "o1")}}),
         nullptr,
         {"LVS.open",
          "Open port: w,o1 is not connected",
          {Value(BoxValue{-0.25, -0.5, 0.25, 0.5})}}},
        {"open port without a width",
         one(OpenError{{ip("w", "o2")}}),
         nullptr,
         {"LVS.open", "Open port: w,o2 is not connected", {Value(BoxValue{-0.5, -0.5, 0.5, 0.5})}}},
        {"open ports, one unknown",
         one(OpenError{{ip("w", "o3"), ip("zz", "e1"), ip("w", "o1")}}),
         nullptr,
         {"LVS.open",
          "Open ports: w,o3, zz,e1, w,o1 are not connected",
          {Value(BoxValue{18.5, -4.5, 21.5, -3.5}), Value(BoxValue{-0.25, -0.5, 0.25, 0.5})}}},
        {"short, one polygon",
         one(shorted({tri}, {})),
         nullptr,
         {"LVS.short",
          "Geometric short between 'A' and 'B' (1 location)",
          {Value(PolygonValue{tri})}}},
        {"short, three polygons through two chains",
         one(shorted({tri, tri, {}}, {"a", "b"})),
         nullptr,
         {"LVS.short",
          "Geometric short between 'A' and 'B' through 'a', 'b' (3 locations)",
          {Value(PolygonValue{tri}), Value(PolygonValue{tri}), Value(PolygonValue{{}})}}},
        {"short, no polygon",
         one(shorted({}, {"c"})),
         nullptr,
         {"LVS.short", "Geometric short between 'A' and 'B' through 'c' (0 locations)", {}}},
    };
    const PortPositions pos = positions();
    // Port errors mark a single point, the layout side's for a mismatch; an open error gives one
    // box for each known port and skips unknown ones such as zz,e1, and its message says "Open
    // port" or "Open ports" according to the count.
    for (const Case& c : cases) {
        const auto db = to_rdb_with_positions(c.result, "top", pos, c.placements);
        ASSERT_EQ(db.items.size(), 1u) << c.what;
        const auto& item = db.items[0];
        EXPECT_EQ(item.category, c.want.category) << c.what;
        EXPECT_EQ(item.cell, "top") << c.what;
        // On a mismatch, the whole written database is printed next to the case name.
        EXPECT_TRUE(item.values == values(c.want)) << c.what << "\n" << db.to_lyrdb();
    }
}

// A result with errors of every kind, listed out of name order.
LvsResult mixed() {
    // The lists are filled in reverse and the names are out of order, and "b'<1>" carries a quote
    // and angle brackets.
    LvsResult r;
    r.short_errors = {ShortError{"c1", "c0", {{{0, 0}, {2, 0}, {2, 1}}}, {}, {}, {}}};
    r.open_errors = {OpenError{{ip("w", "o3")}}, OpenError{{ip("a", "o1")}}};
    r.port_errors = {PortMismatch{"z", ip("s", "o1"), ip("h", "o1")},
                     PortMissingInLayout{"a", ip("v", "o1")}};
    r.net_errors = {{NetErrorKind::MissingInSchematic, ip("v", "o2"), ip("s", "o1")},
                    {NetErrorKind::MissingInLayout, ip("h", "o1"), ip("w", "o1")}};
    r.instance_errors = {InstanceMissingInSchematic{"v", "straight"},
                         InstanceMissingInLayout{"b'<1>", "mmi"}};
    r.recompute_ok();
    return r;
}

TEST(LvsMarkers, ItemsFollowTheListsUnsorted) {
    // Items come out list by list (instance, net, port, open, short), each list in its own order
    // with no sorting, and the quote in b'<1> appears unchanged inside the quoted name.
    const auto db = to_rdb_with_positions(mixed(), "chip", positions(), nullptr);
    std::vector<std::string> got;
    for (const auto& item : db.items) {
        got.push_back(item.category + " " +
                      std::get<orlim_rdb::TextValue>(item.values.at(0).data).text);
    }
    EXPECT_EQ(got, (std::vector<std::string>{
                       "LVS.instance.missing_in_schematic Instance 'v' (straight) in layout but "
                       "not in schematic",
                       "LVS.instance.missing_in_layout Instance 'b'<1>' (mmi) in schematic but "
                       "not in layout",
                       "LVS.net.missing_in_schematic Net v,o2 <-> s,o1 in layout but not in "
                       "schematic",
                       "LVS.net.missing_in_layout Net h,o1 <-> w,o1 in schematic but not in layout",
                       "LVS.port.mismatch Port 'z': schematic has s,o1, layout has h,o1",
                       "LVS.port.missing_in_layout Port 'a' (v,o1) in schematic but not in layout",
                       "LVS.open Open port: w,o3 is not connected",
                       "LVS.open Open port: a,o1 is not connected",
                       "LVS.short Geometric short between 'c1' and 'c0' (1 location)",
                   }));
}

// The written database loads in the viewer: every item is filed under a category of the tree
// and the cell, and its message reads back whole.
TEST(LvsMarkers, LoadsInTheViewer) {
    // The top cell name holds non-ASCII bytes and the XML-special characters <, & and >, all of
    // which must come back from the viewer unchanged.
    const std::string cell = "ch\xc3\xafp<&>";
    const auto db = to_rdb_with_positions(mixed(), cell, positions(), nullptr);
    // load_in_viewer returns a JSON summary of what was read back from the written .lyrdb text.
    const nlohmann::json got = orlim_test::load_in_viewer(db.to_lyrdb(), "lvs_markers");
    ASSERT_TRUE(got.is_object()) << got;
    EXPECT_EQ(got["top_cell"], cell);
    // All fourteen categories of the tree come back, keyed by their dotted names.
    EXPECT_EQ(got["categories"].size(), 14u);
    EXPECT_EQ(got["categories"]["LVS.port.mismatch"], "Port mismatch");
    EXPECT_EQ(got["cells"], nlohmann::json::array({cell}));
    ASSERT_EQ(got["items"].size(), db.items.size());
    for (std::size_t i = 0; i < db.items.size(); ++i) {
        const auto& item = got["items"][i];
        EXPECT_EQ(item["category"], db.items[i].category) << i;
        EXPECT_EQ(item["cell"], cell) << i;
        EXPECT_EQ(item["texts"],
                  nlohmann::json::array(
                      {std::get<orlim_rdb::TextValue>(db.items[i].values[0].data).text}))
            << i;
        EXPECT_EQ(item["values"].size(), db.items[i].values.size()) << i;
    }
    // The port mismatch point comes back as a zero-size box at the layout port.
    EXPECT_EQ(got["items"][4]["boxes"], (nlohmann::json{{-2.0, 7.0, -2.0, 7.0}}));
}

} // namespace
