// Result filters: equivalent port groups, and shorts reconciled with the schematic.
#include <gtest/gtest.h>

#include "lvs_fixtures.hpp"
#include "orlim_core/lvs/compare.hpp"
#include "orlim_core/lvs/filters.hpp"

using namespace orlim_core::lvs;
using namespace lvs_fixtures;

namespace {

// Each case runs compare_with_opens and then filter_equivalent_ports on the same netlists, and
// checks the remaining error lines in order.
TEST(FilterEquivalentPorts, Cases) {
    const std::vector<EquivalentPortGroup> pad = {{"pad", {"e1", "e2", "e3", "e4"}}};
    struct Case {
        const char* what;
        std::vector<EquivalentPortGroup> groups;
        ExtractedNetlist schematic;
        ExtractedNetlist layout;
        std::vector<InstancePort> opens;
        std::vector<std::string> expected;
    };
    // Outcomes these cases fix. When a group port of an instance is connected in both netlists,
    // its other group ports' opens vanish. When none is, each instance's group opens merge into
    // one error. These merged errors follow the ungrouped opens, including the unknown ghost
    // instance and port zz, and go in the order their instance first appears: q before p. Two
    // groups sharing e2 merge into one error. A layout-only connection, a top-level port, or a
    // port outside the group does not forgive opens. A missing_in_layout net is dropped when
    // another port of the same group realises it.
    const Case cases[] = {
        {"one connected port forgives the others",
         pad,
         netlist({{"p", "pad"}, {"x", "c"}}, {{"p,e1", "x,o1"}}),
         netlist({{"p", "pad"}, {"x", "c"}}, {{"p,e1", "x,o1"}}),
         {ip("p,e2"), ip("p,e3"), ip("p,e4")},
         {}},
        {"none connected: one error per instance and group, keys in first-met order, after "
         "the ports of no group",
         pad,
         netlist({{"p", "pad"}, {"q", "pad"}, {"x", "c"}}),
         netlist({{"p", "pad"}, {"q", "pad"}, {"x", "c"}}),
         {ip("q,e1"), ip("p,e1"), ip("x,o1"), ip("q,e2"), ip("p,e2"), ip("ghost,e1"), ip("p,zz")},
         {"open x,o1", "open ghost,e1", "open p,zz", "open q,e1 q,e2", "open p,e1 p,e2"}},
        {"a port in two groups joins both",
         {{"pad", {"e1", "e2"}}, {"pad", {"e2", "e3"}}},
         netlist({{"p", "pad"}, {"x", "c"}}),
         netlist({{"p", "pad"}, {"x", "c"}}, {{"p,e1", "x,o1"}}),
         {ip("p,e2"), ip("p,e3")},
         {"net missing_in_schematic p,e1 x,o1", "open p,e2 p,e3"}},
        {"a top-level port does not count as connected",
         pad,
         netlist({{"p", "pad"}}),
         netlist({{"p", "pad"}}, {}, {{"in", "p,e1"}}),
         {ip("p,e2")},
         {"port missing_in_schematic in p,e1", "open p,e2"}},
        {"net realised through an equivalent port",
         pad,
         netlist({{"p", "pad"}, {"x", "c"}}, {{"p,e1", "x,o1"}}),
         netlist({{"p", "pad"}, {"x", "c"}}, {{"p,e2", "x,o1"}}),
         {},
         {"net missing_in_schematic p,e2 x,o1"}},
        {"realised at the other end",
         pad,
         netlist({{"p", "pad"}, {"x", "c"}}, {{"x,o1", "p,e1"}}),
         netlist({{"p", "pad"}, {"x", "c"}}, {{"p,e3", "x,o1"}}),
         {},
         {"net missing_in_schematic p,e3 x,o1"}},
        {"ports of another group do not realise a net",
         {{"pad", {"e1", "e2"}}},
         netlist({{"p", "pad"}, {"x", "c"}}, {{"p,e1", "x,o1"}}),
         netlist({{"p", "pad"}, {"x", "c"}}, {{"p,e3", "x,o1"}}),
         {},
         {"net missing_in_layout p,e1 x,o1", "net missing_in_schematic p,e3 x,o1"}},
        {"no groups: unchanged",
         {},
         netlist({{"p", "pad"}, {"x", "c"}}, {{"p,e1", "x,o1"}}),
         netlist({{"p", "pad"}, {"x", "c"}}, {{"p,e2", "x,o1"}}),
         {ip("p,e3"), ip("p,e4")},
         {"net missing_in_layout p,e1 x,o1", "net missing_in_schematic p,e2 x,o1", "open p,e3",
          "open p,e4"}},
    };
    // ok must be true exactly when no error lines remain after filtering.
    for (const Case& c : cases) {
        LvsResult r = compare_with_opens(c.schematic, c.layout, c.opens, {});
        filter_equivalent_ports(r, c.groups, c.schematic, c.layout);
        EXPECT_EQ(lines(r), c.expected) << c.what;
        EXPECT_EQ(r.ok, c.expected.empty()) << c.what;
    }
}

// Builds a short with fixed chain names and the two port sides a and b. Its other members are left
// empty.
ShortError short_between(std::vector<InstancePort> a, std::vector<InstancePort> b) {
    return {"chain_a", "chain_b", {}, std::move(a), std::move(b), {}};
}

// The schematic joins a,o1 to b,o1 and b,o2 to d,o1, and x does not exist in it. Shorts are
// checked pair by pair, one port from each side. A pair joined in the schematic, or within one pad
// group of one instance, is explained. In the mixed case, a,o2-d,o2 already has an error,
// a,o2-d,o3 and a,o2-a,o1 are added, and pairs with x add nothing. A short with any unexplained
// pair stays.
TEST(FilterSchematicShorts, Cases) {
    const ExtractedNetlist schematic = netlist({{"a", "c"}, {"b", "c"}, {"d", "c"}, {"p", "pad"}},
                                               {{"a,o1", "b,o1"}, {"b,o2", "d,o1"}});
    const std::vector<EquivalentPortGroup> groups = {{"pad", {"e1", "e2"}}};
    const NetError mil{NetErrorKind::MissingInLayout, ip("b,o2"), ip("d,o1")};
    const NetError mis{NetErrorKind::MissingInSchematic, ip("d,o2"), ip("a,o2")};
    struct Case {
        const char* what;
        std::vector<NetError> nets;
        std::vector<ShortError> shorts;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"a short between the ends of a schematic net",
         {},
         {short_between({ip("b,o1")}, {ip("a,o1")})},
         {}},
        {"a short across a group of one schematic instance",
         {},
         {short_between({ip("p,e2")}, {ip("p,e1")})},
         {}},
        {"a short the schematic does not have adds one net error per pair",
         {mis},
         {short_between({ip("a,o2"), ip("x,o1")}, {ip("d,o2"), ip("d,o3"), ip("a,o1")})},
         {"net missing_in_schematic d,o2 a,o2", "net missing_in_schematic a,o2 d,o3",
          "net missing_in_schematic a,o2 a,o1", "short chain_a chain_b"}},
        {"a pair added once whatever its orientation",
         {},
         {short_between({ip("a,o2")}, {ip("d,o3")}), short_between({ip("d,o3")}, {ip("a,o2")})},
         {"net missing_in_schematic a,o2 d,o3", "short chain_a chain_b", "short chain_a chain_b"}},
        {"an empty side keeps the short and adds nothing",
         {},
         {short_between({}, {ip("a,o2")})},
         {"short chain_a chain_b"}},
        {"the overlap realises a missing net",
         {mil},
         {short_between({ip("d,o1")}, {ip("b,o2")})},
         {}},
        {"one unexplained pair keeps the short",
         {mil},
         {short_between({ip("d,o1")}, {ip("b,o2"), ip("b,o3")})},
         {"net missing_in_schematic d,o1 b,o3", "short chain_a chain_b"}},
    };
    for (const Case& c : cases) {
        // ok starts false, so the checks show it is recomputed from the errors that remain.
        LvsResult r;
        r.net_errors = c.nets;
        r.short_errors = c.shorts;
        r.ok = false;
        filter_schematic_shorts(r, schematic, groups);
        EXPECT_EQ(lines(r), c.expected) << c.what;
        EXPECT_EQ(r.ok, c.expected.empty()) << c.what;
    }

    // With no short errors the filter leaves the missing_in_layout net in place, even though
    // nothing would otherwise explain it.
    LvsResult untouched;
    untouched.net_errors = {mil};
    untouched.ok = true; // not recomputed without shorts
    filter_schematic_shorts(untouched, schematic, groups);
    EXPECT_EQ(lines(untouched), (std::vector<std::string>{"net missing_in_layout b,o2 d,o1"}));
    EXPECT_TRUE(untouched.ok);
}

} // namespace
