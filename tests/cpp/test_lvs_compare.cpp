// Comparison of schematic and layout netlists: instances, nets traced through layout-only
// routing, top-level ports, open ports; the trace itself; equivalent groups.
#include <gtest/gtest.h>

#include "lvs_fixtures.hpp"
#include "orlim_core/lvs/compare.hpp"

using namespace orlim_core::lvs;
using namespace lvs_fixtures;

namespace {

// straight has two ports and mmi three. Components absent from this table are judged by the ports
// the layout shows for them.
ComponentPorts port_table() {
    ComponentPorts t;
    t.insert_or_assign("straight", std::vector<std::string>{"o1", "o2"});
    t.insert_or_assign("mmi", std::vector<std::string>{"o1", "o2", "o3"});
    return t;
}

// Each case is checked twice: once by names and once through LayoutIds. Both must give the same
// lines, and ok is true exactly when there are none. A layout-only instance with two ports, by
// table count or by ports seen for unknown components, is walked through, so the schematic net A-B
// matches A-W1-W2-B. An mmi has three ports in the table and ends the trace. A straight that the
// schematic lists is an end too. Net ends print smaller first by bytes, so "B,o1" comes before
// "a,o1".
TEST(CompareWithOpens, Cases) {
    struct Case {
        const char* what;
        ExtractedNetlist schematic;
        ExtractedNetlist layout;
        std::vector<InstancePort> opens;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"empty", {}, {}, {}, {}},
        {"net through layout-only straights",
         netlist({{"A", "c"}, {"B", "c"}}, {{"A,o1", "B,o1"}}),
         netlist({{"A", "c"}, {"W1", "straight"}, {"W2", "straight"}, {"B", "c"}},
                 {{"A,o1", "W1,o1"}, {"W1,o2", "W2,o2"}, {"W2,o1", "B,o1"}}),
         {},
         {}},
        {"traced from the second end",
         netlist({{"A", "c"}, {"B", "c"}}, {{"B,o1", "A,o1"}}),
         netlist({{"A", "c"}, {"W", "straight"}, {"B", "c"}}, {{"A,o1", "W,o1"}, {"W,o2", "B,o1"}}),
         {},
         {}},
        {"unknown component counts the ports it shows",
         netlist({{"A", "c"}, {"B", "c"}}, {{"A,o1", "B,o1"}}),
         netlist({{"A", "c"}, {"W", "wg"}, {"B", "c"}}, {{"A,o1", "W,a"}, {"W,b", "B,o1"}}),
         {},
         {}},
        {"a known component keeps its table count though two ports are connected",
         netlist({{"A", "c"}, {"B", "c"}}, {{"A,o1", "B,o1"}}),
         netlist({{"A", "c"}, {"T", "mmi"}, {"B", "c"}}, {{"A,o1", "T,o1"}, {"T,o2", "B,o1"}}),
         {},
         {"instance missing_in_schematic T mmi", "net missing_in_layout A,o1 B,o1"}},
        {"a straight the schematic has is not traversed",
         netlist({{"A", "c"}, {"W", "straight"}, {"B", "c"}}, {{"A,o1", "B,o1"}}),
         netlist({{"A", "c"}, {"W", "straight"}, {"B", "c"}}, {{"A,o1", "W,o1"}, {"W,o2", "B,o1"}}),
         {},
         {"net missing_in_layout A,o1 B,o1", "net missing_in_schematic A,o1 W,o1",
          "net missing_in_schematic B,o1 W,o2"}},
        {"schematic nets found in the layout are not reported",
         netlist({{"A", "c"}, {"W", "straight"}, {"B", "c"}}, {{"A,o1", "B,o1"}, {"W,o1", "A,o1"}}),
         netlist({{"A", "c"}, {"W", "straight"}, {"B", "c"}}, {{"A,o1", "W,o1"}, {"W,o2", "B,o1"}}),
         {},
         {"net missing_in_layout A,o1 B,o1", "net missing_in_schematic B,o1 W,o2"}},
        {"three-port layout-only instance",
         netlist({{"A", "c"}, {"B", "c"}}, {{"A,o1", "B,o1"}}),
         netlist({{"A", "c"}, {"T", "mmi"}, {"B", "c"}},
                 {{"A,o1", "T,o1"}, {"T,o2", "B,o1"}, {"T,o3", "A,o2"}}),
         {},
         {"instance missing_in_schematic T mmi", "net missing_in_layout A,o1 B,o1"}},
        {"instance missing from the layout gives no net error",
         netlist({{"A", "c"}, {"B", "c"}}, {{"A,o1", "B,o1"}}),
         netlist({{"A", "c"}}),
         {},
         {"instance missing_in_layout B c"}},
        {"layout net met from both ends is reported once, smaller end first",
         netlist({{"a", "c"}, {"b", "c"}, {"x", "c"}}),
         netlist({{"a", "c"}, {"b", "c"}, {"x", "c"}}, {{"b,o1", "a,o2"}, {"x,o2", "x,o1"}}),
         {},
         {"net missing_in_schematic a,o2 b,o1", "net missing_in_schematic x,o1 x,o2"}},
        {"byte order of ends",
         netlist({{"a", "c"}, {"B", "c"}}),
         netlist({{"a", "c"}, {"B", "c"}}, {{"a,o1", "B,o1"}}),
         {},
         {"net missing_in_schematic B,o1 a,o1"}},
        {"components compare byte for byte",
         netlist({{"a", "mmi"}, {"b", "mmi"}, {"c", "mmi"}}),
         netlist({{"a", "mmi"}, {"b", "MMI"}, {"c", "mmi_1"}}),
         {},
         {"instance component_mismatch b mmi MMI", "instance component_mismatch c mmi mmi_1"}},
        {"instances on either side only",
         netlist({{"s1", "x"}, {"both", "y"}, {"s2", "x"}}),
         netlist({{"l1", "z"}, {"both", "y"}, {"l2", "w"}}),
         {},
         {"instance missing_in_layout s1 x", "instance missing_in_layout s2 x",
          "instance missing_in_schematic l1 z", "instance missing_in_schematic l2 w"}},
        {"top-level ports",
         netlist({{"A", "c"}}, {}, {{"in", "A,o1"}, {"out", "A,o2"}, {"aux", "A,o3"}}),
         netlist({{"A", "c"}}, {}, {{"new", "A,o4"}, {"out", "A,o9"}, {"in", "A,o1"}}),
         {},
         {"port mismatch out A,o2 A,o9", "port missing_in_layout aux A,o3",
          "port missing_in_schematic new A,o4"}},
        {"open ports, one error each in input order",
         {},
         {},
         {ip("b,o1"), ip("a,o1"), ip("a,o2")},
         {"open b,o1", "open a,o1", "open a,o2"}},
        {"a schematic net naming a layout-only instance",
         netlist({{"A", "c"}}, {{"A,o1", "W,o1"}}),
         netlist({{"A", "c"}, {"W", "straight"}}, {{"A,o1", "W,o1"}}),
         {},
         {"instance missing_in_schematic W straight"}},
    };
    // One table serves every case, so unknown components such as wg are counted from the layout
    // alone.
    const ComponentPorts table = port_table();
    for (const Case& c : cases) {
        const LvsResult r = compare_with_opens(c.schematic, c.layout, c.opens, table);
        EXPECT_EQ(lines(r), c.expected) << c.what;
        EXPECT_EQ(r.ok, c.expected.empty()) << c.what;
        // The same layout in ids continuing a table of the schematic's names, layout-only
        // names appended unhashed.
        LayoutIds ids = LayoutIds::of(c.layout, c.opens);
        // The schematic's names are interned first, so the ids continue their table.
        NameIds& names = ids.table.emplace();
        for (const auto& [name, component] : c.schematic.instances)
            names.intern(name);
        // Each layout name maps to its schematic id. find gives NameIds::none for a layout-only
        // name.
        for (const std::string_view name : ids.names)
            ids.table_ids.push_back(names.find(name));
        EXPECT_EQ(lines(compare_with_opens(c.schematic, ids, table)), c.expected) << c.what;
    }
}

// Names 1 and 3 are both R, and R takes component 2, mmi, so it matches the schematic and gives no
// instance line. mmi has three ports, so R is an end and net A,o1-R,o1 is reported missing in the
// schematic.
TEST(CompareWithOpens, InstancesListedTwiceInIdsAreOne) {
    // Two layout instances under one name: the first place, the later component.
    const ExtractedNetlist schematic = netlist({{"A", "c"}, {"R", "mmi"}, {"B", "c"}});
    LayoutIds ids;
    ids.names = {"A", "R", "B", "R"};
    ids.port_names = {"o1"};
    ids.components = {"c", "straight", "mmi"};
    ids.instances = {{0, 0}, {1, 1}, {2, 0}, {3, 2}};
    ids.nets = {{{0, 0}, {3, 0}}};
    EXPECT_EQ(lines(compare_with_opens(schematic, ids, port_table())),
              (std::vector<std::string>{"net missing_in_schematic A,o1 R,o1"}));
}

// Ids are dense and shared by intern and append: after a, b, c, d (0 to 3), the 100 appended texts
// take 4 to 103. intern of an existing name returns its id without adding it.
TEST(NameIds, AppendedNamesAreFoundOnceLookedUp) {
    std::vector<std::string> texts;
    for (int i = 0; i < 100; ++i)
        texts.push_back("n" + std::to_string(i));
    NameIds names;
    EXPECT_EQ(names.find("a"), NameIds::none);
    EXPECT_EQ(names.intern("a"), 0u);
    EXPECT_EQ(names.append("b"), 1u);
    EXPECT_EQ(names.append("c"), 2u);
    EXPECT_EQ(names.find("c"), 2u); // indexes the appended names
    EXPECT_EQ(names.intern("b"), 1u);
    EXPECT_EQ(names.intern("d"), 3u);
    for (const std::string& t : texts)
        names.append(t);
    EXPECT_EQ(names.intern("n99"), 103u); // appended, then met again: the same id
    EXPECT_EQ(names.find("n0"), 4u);
    EXPECT_EQ(names.find("a"), 0u);
    EXPECT_EQ(names.find("e"), NameIds::none);
    EXPECT_EQ(names.size(), 104u);
    EXPECT_EQ(names.name(2), "c");
}

// 37 and 200 are coprime, so i * 37 % 200 lists every name once in a shuffled order. Layout-only
// nets must then come out in layout net order, not name order, whatever order the instance maps
// hold.
TEST(CompareWithOpens, LayoutOnlyNetsFollowLayoutOrderAcrossRuns) {
    ExtractedNetlist schematic;
    ExtractedNetlist layout;
    for (int i = 0; i < 200; ++i) {
        const std::string n = "i" + std::to_string((i * 37) % 200);
        schematic.instances.insert_or_assign(n, "c");
        layout.instances.insert_or_assign(n, "c");
    }
    std::vector<std::string> expected;
    for (int i = 0; i + 1 < 200; i += 2) {
        const std::string a = "i" + std::to_string((i * 37) % 200);
        const std::string b = "i" + std::to_string(((i + 1) * 37) % 200);
        layout.nets.push_back({{a, "o1"}, {b, "o1"}});
        // normalized puts the two ends in the order the report prints them.
        const auto [p1, p2] = normalized({a, "o1"}, {b, "o1"});
        expected.push_back("net missing_in_schematic " + text(p1) + " " + text(p2));
    }
    EXPECT_EQ(lines(compare_with_opens(schematic, layout, {}, {})), expected);
}

// Only a layout-only instance with two ports is traversable. A trace from a port follows its net
// through such instances, listing them, to the first end. It gives nothing when the start port is
// in no net or a walked instance's other port is dangling. Here U,o2 is in no net, so A,o1 is
// lost.
TEST(ConnectivityGraph, TraceEnds) {
    const ExtractedNetlist schematic = netlist({{"A", "c"}, {"S", "straight"}});
    const ExtractedNetlist layout =
        netlist({{"A", "c"}, {"S", "straight"}, {"U", "straight"}, {"V", "straight"}, {"T", "mmi"}},
                {{"A,o1", "U,o1"},  // U's o2 is in no net: lost
                 {"A,o2", "V,o1"},  // V's o2 is only a top-level port: ends where it entered
                 {"A,o3", "W1,o1"}, // W1 -> W2 -> W3 -> W1: a ring
                 {"W1,o2", "W2,o1"},
                 {"W2,o2", "W3,o1"},
                 {"W3,o2", "W1,o1"},
                 {"A,o4", "S,o1"}, // a schematic instance is an end
                 {"A,o5", "T,o1"}},
                {{"out", "V,o2"}});
    const ComponentPorts table = port_table();
    const ConnectivityGraph g(schematic, layout, table);

    // U is a straight that only the layout has.
    EXPECT_TRUE(g.is_traversable("U"));
    EXPECT_TRUE(g.is_traversable("W1")); // no component: two distinct ports seen
    EXPECT_FALSE(g.is_traversable("S"));
    EXPECT_FALSE(g.is_traversable("T"));
    EXPECT_FALSE(g.is_traversable("A"));
    EXPECT_FALSE(g.is_traversable("nowhere"));

    struct Case {
        const char* instance;
        const char* port;
        std::optional<std::string> end;
        std::vector<std::string> path;
    };
    // From A,o2 the walk enters V at o1. V's o2 is only a top-level port, so the end is V,o1. From
    // W2,o2 the walk goes round W3, W1, W2 back to the start, so the end is W3,o1, the first port
    // entered.
    const Case cases[] = {
        {"A", "o1", std::nullopt, {}},
        {"A", "o2", "V,o1", {"V"}},
        {"W2", "o2", "W3,o1", {"W3", "W1", "W2"}},
        {"A", "o4", "S,o1", {}},
        {"A", "o5", "T,o1", {}},
        {"S", "o1", "A,o4", {}},
        {"A", "o9", std::nullopt, {}},
        {"V", "o2", std::nullopt, {}}, // a top-level port only, in no net
    };
    for (const Case& c : cases) {
        const auto t = g.trace_path(c.instance, c.port);
        ASSERT_EQ(t.has_value(), c.end.has_value()) << c.instance << "," << c.port;
        if (!t)
            continue;
        EXPECT_EQ(text(t->end), *c.end) << c.instance << "," << c.port;
        EXPECT_EQ(t->path, c.path) << c.instance << "," << c.port;
    }
    // The ring from its other side: every member listed once, in order.
    const auto ring = g.trace_path("A", "o3");
    ASSERT_TRUE(ring);
    EXPECT_EQ(text(ring->end), "W1,o1");
    EXPECT_EQ(ring->path, (std::vector<std::string>{"W1", "W2", "W3"}));
}

// equivalent_group returns the first group of that component listing the port, so e2 gives {e1,
// e2}. With no match, or no component, the result is the port alone.
TEST(EquivalentGroup, FirstGroupOfTheComponentListingThePort) {
    const std::vector<EquivalentPortGroup> groups = {
        {"pad", {"e1", "e2"}}, {"pad", {"e2", "e3", "e4"}}, {"bus", {"a", "b"}}};
    using V = std::vector<std::string>;
    EXPECT_EQ(equivalent_group("pad", "e2", groups), (V{"e1", "e2"}));
    EXPECT_EQ(equivalent_group("pad", "e4", groups), (V{"e2", "e3", "e4"}));
    EXPECT_EQ(equivalent_group("pad", "x", groups), (V{"x"}));
    EXPECT_EQ(equivalent_group("bus2", "a", groups), (V{"a"}));
    EXPECT_EQ(equivalent_group(std::nullopt, "a", groups), (V{"a"}));
}

} // namespace
