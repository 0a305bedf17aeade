// Instance mapping by position and by array structure, and the renaming it drives.
#include <gtest/gtest.h>

#include "lvs_fixtures.hpp"
#include "orlim_core/lvs/mapping.hpp"

using namespace orlim_core::lvs;
using namespace lvs_fixtures;

namespace {

using Map = std::map<std::string, std::string>;
// Copies the mapping into an ordered std::map, so the comparisons below hold whatever order
// InstanceMapping iterates in and compare layout name to schematic name pair by pair.
Map sorted(const InstanceMapping& m) {
    return {m.begin(), m.end()};
}

// Each expected map goes from layout name to schematic name; the exactly 1.0 and 1.25 cases show
// that a pair up to 1.0 apart, inclusive, is taken and a farther one is not. In the tie case l1
// and l2 are both 0.5 from s1, and l1 comes first in the layout netlist although l2 is listed
// first in positions, so l1 takes s1 and l2 then takes s2 at 0.4. In the too-distant case, s1's
// nearest candidate, l at about 6.9, is refused, and l stays free for s2 at 0.2.
TEST(BuildInstanceMapping, ByPosition) {
    struct Case {
        const char* what;
        ExtractedNetlist schematic;
        ExtractedNetlist layout;
        // placements holds the schematic instances' positions and positions holds the layout's, in
        // the order build_instance_mapping takes them below.
        Positions placements;
        Positions positions;
        Map expected;
    };
    const Case cases[] = {
        {"every name shared",
         netlist({{"a", "c"}, {"b", "c"}}),
         netlist({{"a", "c"}, {"b", "c"}}),
         {{"a", {0, 0}}, {"b", {5, 0}}},
         {{"a", {9, 9}}, {"b", {7, 7}}},
         {}},
        {"exactly 1.0 apart",
         netlist({{"s", "c"}}),
         netlist({{"l", "c"}}),
         {{"s", {10.0, 5.0}}},
         {{"l", {10.0, 6.0}}},
         {{"l", "s"}}},
        {"1.25 apart",
         netlist({{"s", "c"}}),
         netlist({{"l", "c"}}),
         {{"s", {10.0, 5.0}}},
         {{"l", {10.0, 6.25}}},
         {}},
        {"1.0 apart across a cell boundary below zero",
         netlist({{"s", "c"}}),
         netlist({{"l", "c"}}),
         {{"s", {0.5, -0.5}}},
         {{"l", {-0.5, -0.5}}},
         {{"l", "s"}}},
        {"diagonal neighbour cell",
         netlist({{"s", "c"}}),
         netlist({{"l", "c"}}),
         {{"s", {3.1, 3.1}}},
         {{"l", {2.6, 2.6}}},
         {{"l", "s"}}},
        {"tie: first in layout order, the other left for the next",
         netlist({{"s1", "c"}, {"s2", "c"}}),
         netlist({{"l1", "c"}, {"l2", "c"}}),
         {{"s1", {0, 0}}, {"s2", {0, -0.9}}},
         {{"l2", {0, -0.5}}, {"l1", {0, 0.5}}},
         {{"l1", "s1"}, {"l2", "s2"}}},
        {"a later candidate wins when strictly closer",
         netlist({{"s", "c"}}),
         netlist({{"l1", "c"}, {"l2", "c"}}),
         {{"s", {0, 0}}},
         {{"l1", {0.9, 0}}, {"l2", {0, 0.1}}},
         {{"l2", "s"}}},
        {"a too distant nearest consumes nothing",
         netlist({{"s1", "c"}, {"s2", "c"}}),
         netlist({{"l", "c"}}),
         {{"s1", {5, 5}}, {"s2", {0, 0}}},
         {{"l", {0.2, 0}}},
         {{"l", "s2"}}},
        {"no placement, never mapped",
         netlist({{"s", "c"}}),
         netlist({{"l", "c"}}),
         {},
         {{"l", {0, 0}}},
         {}},
        {"another component at distance 0",
         netlist({{"s", "c"}}),
         netlist({{"l", "d"}}),
         {{"s", {1, 1}}},
         {{"l", {1, 1}}},
         {}},
        {"names both sides have are no candidates",
         netlist({{"s", "c"}, {"x", "c"}}),
         netlist({{"x", "c"}, {"l", "c"}}),
         {{"s", {0, 0}}, {"x", {0, 0}}},
         {{"x", {0, 0}}, {"l", {0.5, 0}}},
         {{"l", "s"}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sorted(build_instance_mapping(c.schematic, c.layout, c.placements, c.positions)),
                  c.expected)
            << c.what;
    }
}

// Adds base<index> with the given component to n for each index text and returns n; n is taken by
// value so calls chain, each adding to the previous result, and insert_or_assign lets a repeated
// name take the newer component. For example, with_array("g", "mmi", {"0.0", "1.0"}) adds g<0.0>
// and g<1.0>.
ExtractedNetlist with_array(std::string_view base, std::string_view component,
                            std::initializer_list<const char*> indices, ExtractedNetlist n = {}) {
    for (const char* index : indices) {
        n.instances.insert_or_assign(std::string(base) + "<" + index + ">", std::string(component));
    }
    return n;
}

// g2 wins at distance 2 from arr's origin over g1 at 100, although 2 is beyond the 1.0 that limits
// single instances in ByPosition; g1 fits as well, though its indices are listed in another order.
TEST(BuildInstanceMapping, Arrays) {
    // "both" is named alike on both sides, ahead of the array.
    const auto schematic = with_array("arr", "mmi", {"0.0", "0.1", "1.0", "1.1"},
                                      netlist({{"lone", "pad"}, {"both", "pad"}}));
    // Two layout groups fit; g2's origin is nearer the schematic array's.
    auto layout = with_array("g1", "mmi", {"1.1", "0.0", "1.0", "0.1"}, netlist({{"both", "pad"}}));
    layout = with_array("g2", "mmi", {"0.0", "0.1", "1.0", "1.1"}, std::move(layout));
    // g3 does not fit, because its index text "01.0" differs from "1.0" even though both read as
    // the same number; g4 below has every index but another component.
    layout = with_array("g3", "mmi", {"0.0", "0.1", "01.0", "1.1"}, std::move(layout));
    layout = with_array("g4", "mzi", {"0.0", "0.1", "1.0", "1.1"}, std::move(layout));
    const Positions positions = {{"g1<0.0>", {100, 0}}, {"g2<0.0>", {2, 0}}};
    const Map nearer = {{"g2<0.0>", "arr<0.0>"},
                        {"g2<0.1>", "arr<0.1>"},
                        {"g2<1.0>", "arr<1.0>"},
                        {"g2<1.1>", "arr<1.1>"}};

    // The placed, unmatched "lone" lets the mapping run at all.
    EXPECT_EQ(sorted(build_instance_mapping(schematic, layout,
                                            {{"arr", {0, 0}}, {"lone", {50, 50}}}, positions)),
              nearer);
    // With "arr" as the only placed schematic instance, the expected mapping is empty, so no array
    // match is made either.
    EXPECT_EQ(sorted(build_instance_mapping(schematic, layout, {{"arr", {0, 0}}}, positions)),
              Map{});

    // Without a schematic origin every fitting group is at distance 0: the first is taken,
    // element by element through the index texts.
    EXPECT_EQ(sorted(build_instance_mapping(schematic, layout, {{"lone", {50, 50}}}, positions)),
              (Map{{"g1<0.0>", "arr<0.0>"},
                   {"g1<0.1>", "arr<0.1>"},
                   {"g1<1.0>", "arr<1.0>"},
                   {"g1<1.1>", "arr<1.1>"}}));

    // Two schematic arrays take the two fitting groups, one each.
    const auto two = with_array("brr", "mmi", {"1.1", "1.0", "0.1", "0.0"}, schematic);
    // Both schematic arrays fit: arr takes g1, the first group, and brr takes g2, so all eight
    // elements are mapped and no group is used twice; brr's reversed listing does not change the
    // pairing by index text.
    const auto both = sorted(build_instance_mapping(two, layout, {{"lone", {50, 50}}}, positions));
    EXPECT_EQ(both.size(), 8u);
    EXPECT_EQ(both.at("g1<1.1>"), "arr<1.1>");
    EXPECT_EQ(both.at("g2<0.1>"), "brr<0.1>");
}

// g<1.0> at (0, 0.5) is 0.5 from arr<0.0> and is taken by position although its index differs;
// g<0.0> at (9, 9) is too far for anything.
TEST(BuildInstanceMapping, ArrayElementsAlreadyMappedByPositionStayMapped) {
    const auto schematic = with_array("arr", "mmi", {"0.0", "1.0"});
    const auto layout = with_array("g", "mmi", {"0.0", "1.0"});
    // arr<0.0> is placed and taken by position by g<1.0>; the array pass then has
    // one schematic element left, which no layout group fits.
    const auto m = build_instance_mapping(schematic, layout, {{"arr<0.0>", {0, 0}}},
                                          {{"g<1.0>", {0, 0.5}}, {"g<0.0>", {9, 9}}});
    EXPECT_EQ(sorted(m), (Map{{"g<1.0>", "arr<0.0>"}}));
}

TEST(RemapNetlist, RenamesEveryReference) {
    ExtractedNetlist n =
        netlist({{"a", "c1"}, {"b", "c2"}, {"x", "c3"}, {"y", "c4"}},
                {{"a,o1", "b,o1"}, {"x,o2", "y,o1"}}, {{"in", "a,o2"}, {"out", "x,o1"}});
    std::vector<InstancePort> opens = {ip("b,o2"), ip("y,o2")};
    // x ends on the name y already has: y keeps its first position and takes x's component.
    const InstanceMapping mapping = {{"a", "A"}, {"x", "b"}, {"y", "Y"}};
    remap_netlist(n, opens, mapping);

    // Copying in iteration order checks order as well: "b" keeps the second place the original b
    // had but now carries c3 from x, the original b with c2 is gone, and A and Y stay where a and
    // y stood.
    std::vector<std::pair<std::string, std::string>> instances(n.instances.begin(),
                                                               n.instances.end());
    EXPECT_EQ(instances, (std::vector<std::pair<std::string, std::string>>{
                             {"A", "c1"}, {"b", "c3"}, {"Y", "c4"}}));
    ASSERT_EQ(n.nets.size(), 2u);
    // Both nets keep their order; only the instance part of each InstancePort changes, so b,o1 and
    // b,o2 are untouched names and x becomes b.
    EXPECT_EQ(text(n.nets[0].p1) + " " + text(n.nets[0].p2), "A,o1 b,o1");
    EXPECT_EQ(text(n.nets[1].p1) + " " + text(n.nets[1].p2), "b,o2 Y,o1");
    EXPECT_EQ(text(n.ports.at("in")), "A,o2");
    EXPECT_EQ(text(n.ports.at("out")), "b,o1");
    // The open list passed beside the netlist is renamed in place too: b is not in the mapping and
    // stays, while y becomes Y.
    EXPECT_EQ(text(opens[0]) + " " + text(opens[1]), "b,o2 Y,o2");
}

TEST(RemapPositions, NewKeysAndDeterministicClash) {
    const Positions p = {{"a", {1, 1}}, {"b", {2, 2}}, {"c", {3, 3}}};
    // Renaming c to b clashes with the untouched b, so three positions become two, and the value
    // kept under b is c's (3, 3).
    const Positions out = remap_positions(p, {{"a", "A"}, {"c", "b"}});
    EXPECT_EQ(out.size(), 2u);
    EXPECT_EQ(out.at("A"), (std::pair{1.0, 1.0}));
    EXPECT_EQ(out.at("b"), (std::pair{3.0, 3.0})); // from "c", the later name
    EXPECT_EQ(rename({{"a", "A"}}, "a"), "A");
    EXPECT_EQ(rename({{"a", "A"}}, "z"), "z");
}

} // namespace
