// The extracted-netlist schema, conversions from and to the Plarix model, and flattening.
#include <gtest/gtest.h>

#include "orlim_netlist/extracted.hpp"

using orlim_netlist::ExtractedNetlist;
using px_netlist::Netlist;
using px_netlist::RecursiveNetlist;

namespace {

// Reads a Plarix netlist from YAML. On failure it records a non-fatal failure with the reader's
// message and returns an empty Netlist, so the test goes on and its later checks fail as well. The
// streamed message is evaluated only when the check fails, so error() is read only when there is
// no value.
Netlist yaml(const char* text) {
    auto n = Netlist::from_yaml(text);
    EXPECT_TRUE(n.has_value()) << n.error().message;
    return n ? std::move(*n) : Netlist{};
}

// Same as yaml(), for a document that maps cell names to netlists.
RecursiveNetlist cells(const char* text) {
    auto n = px_netlist::recursive_from_yaml(text);
    EXPECT_TRUE(n.has_value()) << n.error().message;
    return n ? std::move(*n) : RecursiveNetlist{};
}

// Joins the keys in iteration order with single spaces, so keys a and b give "a b". The checks
// below therefore also pin the order of instances.
std::string names(const px_netlist::OrderedMap<std::string>& m) {
    std::string out;
    for (const auto& [k, v] : m) {
        out += (out.empty() ? "" : " ") + k;
    }
    return out;
}

// Writes each net as p1-p2 in list order, using the instance,port text form, for example
// "a,o1-b,o1".
std::string nets(const ExtractedNetlist& n) {
    std::string out;
    for (const auto& net : n.nets) {
        out += (out.empty() ? "" : " ") + net.p1.to_string() + "-" + net.p2.to_string();
    }
    return out;
}

// An empty extracted netlist omits every empty field, so both forms are just an empty mapping.
// JSON is indented by two spaces unless compact output is asked for.
TEST(ExtractedNetlist, DocumentForm) {
    ExtractedNetlist empty;
    EXPECT_EQ(empty.to_json(), "{}");
    EXPECT_EQ(empty.to_yaml(), "{}\n");
    ExtractedNetlist only_nets;
    only_nets.nets.push_back({{"a", "o1"}, {"b", "o2"}});
    EXPECT_EQ(only_nets.to_yaml(), "nets:\n- p1: a,o1\n  p2: b,o2\n");
    EXPECT_EQ(only_nets.to_json(),
              "{\n  \"nets\": [\n    {\n      \"p1\": \"a,o1\",\n      \"p2\": "
              "\"b,o2\"\n    }\n  ]\n}");
}

TEST(ExtractedNetlist, Reading) {
    struct Case {
        bool json;
        const char* document;
        const char* expected; // compact JSON or the start of the error
    };
    // A repeated instance keeps its first position and its last value, and the unknown key is
    // dropped. A key with no value reads as empty. A JSON array is read by position, as instances
    // then nets. The last four rows fail: a duplicate field, a port without a comma, a number
    // where a text is expected, and a document that is not a mapping.
    const Case cases[] = {
        {false, "instances:\n  a: x\n  b: y\n  a: z\nother: [1]\nports:\n  p: a,o1\n",
         R"({"instances":{"a":"z","b":"y"},"ports":{"p":"a,o1"}})"},
        {false, "nets:\n", "{}"},
        {true, R"([{"a": "x"}, [{"p1": "a,1", "p2": "a,2"}]])",
         R"({"instances":{"a":"x"},"nets":[{"p1":"a,1","p2":"a,2"}]})"},
        {false, "instances: {}\ninstances: {}\n", "duplicate field `instances`"},
        {false, "nets:\n- p1: nocomma\n", "Invalid InstancePort format: 'nocomma'"},
        {true, R"({"instances": {"a": 1}})", "invalid type: integer `1`, expected a string"},
        {false, "- a\n", "invalid type: sequence, expected struct ExtractedNetlist"},
    };
    for (const Case& c : cases) {
        auto n = c.json ? ExtractedNetlist::from_json(c.document)
                        : ExtractedNetlist::from_yaml(c.document);
        // Successes are compared as compact JSON and failures as the error message, both by
        // prefix, so a message may carry a trailing position.
        const std::string got = n ? n->to_json(false) : n.error().message;
        EXPECT_TRUE(got.starts_with(c.expected)) << c.document << "\n=> " << got;
        if (n) {
            // Whatever was read must come back unchanged after a YAML round trip.
            auto again = ExtractedNetlist::from_yaml(n->to_yaml());
            ASSERT_TRUE(again.has_value());
            EXPECT_EQ(again->to_json(false), got);
        }
    }
}

// gc, 2 columns by 3 rows, becomes six instances named <column.row>, with the column as the outer
// loop: gc<0.0> gc<0.1> gc<0.2> gc<1.0> and so on. A 1x1 array, an array with zero columns and a
// virtual instance each keep their plain name.
TEST(ExpandInstances, ArraysColumnsOuter) {
    const Netlist n = yaml("instances:\n"
                           "  gc: {component: g, array: {columns: 2, rows: 3}}\n"
                           "  one: {component: g, array: {columns: 1, rows: 1}}\n"
                           "  none: {component: g, array: {columns: 0, rows: 5}}\n"
                           "  v: {component: p, virtual: true}\n");
    EXPECT_EQ(names(orlim_netlist::expand_instances(n.instances)),
              "gc<0.0> gc<0.1> gc<0.2> gc<1.0> gc<1.1> gc<1.2> one none v");
}

// Connections, nets and route links all become nets, in that order, and duplicate nets are kept.
// Settings, placements and unknown keys are dropped, while ports are kept.
TEST(Conversion, NetOrderAndWhatIsDropped) {
    Netlist n = yaml("instances:\n  a: {component: x, settings: {w: 1}}\n  b: y\n"
                     "connections:\n  a,o1: b,o1\n"
                     "nets:\n- {p1: 'a,o2', p2: 'b,o2'}\n- {p1: 'a,o2', p2: 'b,o2'}\n"
                     "routes:\n  r:\n    links:\n      a,o3: b,o3\n      a,o4: b,o4\n"
                     "ports:\n  in: a,o5\nplacements:\n  a: {x: 1}\nextra: 1\n");
    const ExtractedNetlist e = ExtractedNetlist::from_netlist(n);
    EXPECT_EQ(names(e.instances), "a b");
    EXPECT_EQ(nets(e), "a,o1-b,o1 a,o2-b,o2 a,o2-b,o2 a,o3-b,o3 a,o4-b,o4");
    // The rvalue overload must give the same result as the lvalue one.
    EXPECT_EQ(e.to_json(false), ExtractedNetlist::from_netlist(std::move(n)).to_json(false));

    // Back in the Plarix model, each instance gets empty settings and every link stays in nets.
    // Nothing is put back under connections or routes.
    Netlist back = ExtractedNetlist(e).into_netlist();
    EXPECT_EQ(back.to_yaml(),
              "instances:\n  a:\n    component: x\n    settings: {}\n  b:\n"
              "    component: y\n    settings: {}\n"
              "nets:\n- p1: a,o1\n  p2: b,o1\n- p1: a,o2\n  p2: b,o2\n"
              "- p1: a,o2\n  p2: b,o2\n- p1: a,o3\n  p2: b,o3\n- p1: a,o4\n  p2: b,o4\n"
              "ports:\n  in: a,o5\n");
}

// Instance u of cell sub is replaced, in u's position, by sub's instances prefixed "u~". arr with
// array [1, 2] expands to one column of two rows. Top's nets through u's ports are redirected to
// what sub exposes there: u,out becomes u~m2,o2 and top port in becomes u~m1,o1. u,hidden is not a
// port of sub, so it is left as written. Sub's own nets come before top's.
TEST(Flatten, SubCellPortsRedirected) {
    const RecursiveNetlist c =
        cells("top:\n"
              "  instances: {u: sub, gc: grating}\n"
              "  nets:\n  - {p1: 'u,out', p2: 'gc,o1'}\n  - {p1: 'u,hidden', p2: 'gc,o2'}\n"
              "  ports: {in: 'u,in', out: 'gc,o3'}\n"
              "sub:\n"
              "  instances:\n    m1: mmi\n    m2: mmi\n"
              "    arr: {component: gc, array: [1, 2]}\n"
              "  nets:\n  - {p1: 'm1,o2', p2: 'm2,o1'}\n"
              "  ports: {out: 'm2,o2', in: 'm1,o1'}\n");
    const ExtractedNetlist f = orlim_netlist::flatten_recursive(c, "top");
    EXPECT_EQ(names(f.instances), "u~m1 u~m2 u~arr<0.0> u~arr<0.1> gc");
    EXPECT_EQ(nets(f), "u~m1,o2-u~m2,o1 u~m2,o2-gc,o1 u,hidden-gc,o2");
    EXPECT_EQ(f.to_json(false).substr(f.to_json(false).find("\"ports\"")),
              R"("ports":{"in":"u~m1,o1","out":"gc,o3"}})");
    // A top cell that is not in the map yields an empty netlist, not an error.
    EXPECT_EQ(orlim_netlist::flatten_recursive(c, "missing").to_json(), "{}");
    // The first cell is the top of a reduction; one cell is converted as it is.
    EXPECT_EQ(orlim_netlist::reduce_recursive(c).to_json(), f.to_json());
}

// Prefixes build up across levels with "~", giving top1~mid1~inst1. Mid's port p reaches
// leafcell's instance through leafcell's port q.
TEST(Flatten, ThreeLevels) {
    const RecursiveNetlist c = cells("top: {instances: {top1: mid}}\n"
                                     "mid: {instances: {mid1: leafcell}, ports: {p: 'mid1,q'}}\n"
                                     "leafcell: {instances: {inst1: x}, ports: {q: 'inst1,o1'}}\n");
    const ExtractedNetlist f = orlim_netlist::flatten_recursive(c, "top");
    EXPECT_EQ(names(f.instances), "top1~mid1~inst1");
}

TEST(Flatten, CyclesEndInLeafInstances) {
    // a -> b -> a and c -> c: the instance that closes the cycle stays a leaf.
    const RecursiveNetlist c =
        cells("a: {instances: {x: b}, nets: [{p1: 'x,p', p2: 'x,q'}]}\n"
              "b: {instances: {y: a, z: leaf}, ports: {p: 'y,o1', q: 'z,o1'}}\n"
              "c: {instances: {self: c}}\n");
    // From a, x expands to b, whose y refers back to a and so stays a leaf x~y of component a. The
    // net x,p-x,q passes through b's ports to x~y,o1 and x~z,o1.
    const ExtractedNetlist fa = orlim_netlist::flatten_recursive(c, "a");
    EXPECT_EQ(fa.to_json(false),
              R"({"instances":{"x~y":"a","x~z":"leaf"},"nets":[{"p1":"x~y,o1","p2":"x~z,o1"}]})");
    // From b, the cycle closes one level further down, at y~x. Its ports p and q stay as written
    // because x is not expanded.
    EXPECT_EQ(
        orlim_netlist::flatten_recursive(c, "b").to_json(false),
        R"({"instances":{"y~x":"b","z":"leaf"},"nets":[{"p1":"y~x,p","p2":"y~x,q"}],"ports":{"p":"y,o1","q":"z,o1"}})");
    // A cell that places itself keeps that instance as a leaf.
    EXPECT_EQ(orlim_netlist::flatten_recursive(c, "c").to_json(false),
              R"({"instances":{"self":"c"}})");
}

TEST(Flatten, DeepHierarchyDoesNotExhaustTheStack) {
    RecursiveNetlist c;
    const int depth = 10000;
    // Each cell ci places the next cell once as i and exports its port p. The last cell places
    // leaf.
    for (int i = 0; i < depth; ++i) {
        Netlist n;
        px_netlist::Instance inst;
        inst.component = i + 1 < depth ? "c" + std::to_string(i + 1) : "leaf";
        n.instances.emplace("i", std::move(inst));
        n.ports.emplace("p", px_netlist::InstancePort{"i", "p"});
        c.emplace("c" + std::to_string(i), std::move(n));
    }
    const ExtractedNetlist f = orlim_netlist::flatten_recursive(c, "c0");
    ASSERT_EQ(f.instances.size(), 1u);
    const std::string& name = f.instances.begin()->first;
    // Ten thousand "i" joined by 9,999 "~" give 19,999 characters, which is depth * 2 - 1.
    EXPECT_EQ(name.size(), depth * 2 - 1);
    // Port p, exported through every level, ends on that single leaf.
    EXPECT_EQ(f.ports.at("p").instance, name);
}

TEST(Flatten, SizeIsCountedWithoutFlattening) {
    struct Case {
        const char* cells;
        std::uint64_t instances; // leaves (arrays expanded) and cell instances
        std::uint64_t nets;
    };
    const Case cases[] = {
        {"top: {instances: {a: mid, b: mid, c: {component: x, array: {columns: 3, rows: 2}}},"
         " nets: [{p1: 'a,p', p2: 'b,p'}]}\n"
         "mid: {instances: {l: x, m: x}, nets: [{p1: 'l,o', p2: 'm,o'}], ports: {p: 'l,i'}}\n",
         12, 3},
        // The instance closing a cycle is one leaf, as flattening keeps it.
        {"a: {instances: {x: b}}\nb: {instances: {y: a, z: leaf}}\n", 3, 0},
        // A cell larger as a sub-cell's top than as the first cell's.
        {"small: {instances: {s: x}}\nbig: {instances: {p: x, q: x, r: x, t: x}}\n", 4, 0},
    };
    for (const Case& c : cases) {
        // In the first case, a and b count 2, each mid adds 2 leaves and 1 net, and c adds 6 array
        // elements. That gives 2 + 4 + 6 = 12 instances and 1 + 2 = 3 nets. The result is the
        // largest over every cell taken as top, so the last case gives big's 4.
        const auto size = orlim_netlist::largest_flattening(cells(c.cells));
        EXPECT_EQ(size.instances, c.instances) << c.cells;
        EXPECT_EQ(size.nets, c.nets) << c.cells;
    }
    // Each level placing the next twice: counted in linear time, saturating past 64 bits.
    for (const int levels : {40, 100}) {
        // Cell ci places two instances of c(i+1). c{levels} is never defined, so the deepest
        // instances are leaves.
        RecursiveNetlist bomb;
        for (int i = 0; i < levels; ++i) {
            Netlist n;
            for (const char* name : {"u", "v"}) {
                px_netlist::Instance inst;
                inst.component = "c" + std::to_string(i + 1);
                n.instances.emplace(name, std::move(inst));
            }
            n.nets.push_back({{"u", "o"}, {"v", "o"}});
            bomb.emplace("c" + std::to_string(i), std::move(n));
        }
        const auto size = orlim_netlist::largest_flattening(bomb);
        if (levels == 40) {
            // Level i contributes 2^(i+1) instances and 2^i nets. The instances sum to 2 + 4 + … +
            // 2^40 = 2^41 - 2, and the nets to 1 + 2 + … + 2^39 = 2^40 - 1.
            EXPECT_EQ(size.instances, (std::uint64_t{1} << 41) - 2);
            EXPECT_EQ(size.nets, (std::uint64_t{1} << 40) - 1);
        } else {
            // At 100 levels both counts exceed 64 bits and are held at the maximum.
            EXPECT_EQ(size.instances, UINT64_MAX);
            EXPECT_EQ(size.nets, UINT64_MAX);
        }
    }
}

} // namespace
