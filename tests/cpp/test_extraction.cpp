#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <random>

#include <fmt/format.h>

#include "gds_builder.hpp"
#include "orlim_core/extract/extraction.hpp"
#include "orlim_core/lvs/connections.hpp"
#include "reference_ports.hpp"

using namespace orlim_core::extract;
using orlim_core::Result;
using orlim_core::gds::metadata::RawPort;
using orlim_core::gds::parser::GdsData;
using orlim_test::GdsBuilder;
using orlim_test::PlacedPort;

namespace {

RawPort raw(std::string name, std::int64_t x, std::int64_t y, std::int32_t rot,
            std::optional<std::string> type = std::nullopt) {
    RawPort p;
    p.name = std::move(name);
    p.x = x;
    p.y = y;
    p.rotation = rot;
    p.port_type = std::move(type);
    return p;
}

// The spots of a placed-port list, in its order, each its own raw port; instance ids number
// the distinct instance texts in order of appearance.
std::vector<PortSpot> spots_of(const std::vector<PlacedPort>& ports) {
    std::map<std::string, std::uint32_t> instances;
    std::vector<PortSpot> spots(ports.size());
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const auto& p = ports[i].port;
        PortSpot& s = spots[i];
        s.x = p.x;
        s.y = p.y;
        s.orientation = p.orientation;
        s.instance = instances.try_emplace(ports[i].instance, instances.size()).first->second;
        s.raw = static_cast<std::uint32_t>(i);
    }
    return spots;
}

// Per port of the list (its raw-port id), the type's id: distinct texts numbered in order of
// appearance from 1, 0 for an untyped port.
std::vector<std::uint32_t> types_of(const std::vector<PlacedPort>& ports) {
    std::map<std::string, std::uint32_t> ids;
    std::vector<std::uint32_t> types;
    for (const auto& [instance, p] : ports) {
        types.push_back(p.port_type ? ids.try_emplace(*p.port_type, ids.size() + 1).first->second
                                    : 0);
    }
    return types;
}

// Ports of different instances given directly in micrometres.
struct Fixture {
    std::vector<PlacedPort> ports;
    mutable std::vector<std::unique_ptr<std::vector<PortSpot>>> kept;
    // A port named "o" of the instance.
    void add(std::string_view instance, double x, double y, double o,
             std::optional<std::string_view> type = std::nullopt) {
        orlim_test::Port p;
        p.name = "o";
        p.x = x;
        p.y = y;
        p.orientation = o;
        if (type) {
            p.port_type = std::string(*type);
        }
        ports.push_back({std::string(instance), p});
    }
    // An index over the spots of the ports, which the fixture keeps.
    PortIndex index(std::int64_t tol) const {
        return PortIndex(
            *kept.emplace_back(std::make_unique<std::vector<PortSpot>>(spots_of(ports))), tol);
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs(std::int64_t tol) const {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
        const PortIndex idx = index(tol);
        for (const PortPair& p : match_ports(*kept.back(), types_of(ports), idx, tol)) {
            out.emplace_back(p.a, p.b);
        }
        return out;
    }
};

} // namespace

TEST(RoundToI64, HalvesAwayFromZeroAndSaturates) {
    constexpr auto lo = std::numeric_limits<std::int64_t>::min();
    constexpr auto hi = std::numeric_limits<std::int64_t>::max();
    const std::pair<double, std::int64_t> cases[] = {
        {0.5, 1},
        {-0.5, -1},
        {1.5, 2},
        {-2.5, -3},
        {0.49999999999999994, 0},
        {-0.49999999999999994, 0},
        {4503599627370495.5, 4503599627370496},
        {9007199254740993.0, 9007199254740992},
        {9223372036854774784.0, 9223372036854774784}, // the largest double below 2^63
        {9223372036854775808.0, hi},
        {-9223372036854775808.0, lo},
        {1e300, hi},
        {-std::numeric_limits<double>::infinity(), lo},
        {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (auto [v, want] : cases) {
        EXPECT_EQ(round_to_i64(v), want) << v;
    }
    // Against the library rounding over many magnitudes.
    std::mt19937_64 rng(3);
    for (int i = 0; i < 100000; ++i) {
        const double v = std::ldexp(static_cast<double>(rng() >> 11) / 9007199254740992.0,
                                    static_cast<int>(rng() % 70)) *
                         (rng() % 2 ? 1 : -1);
        const double r = std::round(v);
        const std::int64_t want = r >= 9.2233720368547758e18    ? hi
                                  : r <= -9.2233720368547758e18 ? lo
                                                                : static_cast<std::int64_t>(r);
        ASSERT_EQ(round_to_i64(v), want) << v;
    }
}

// place_spot, against the definition and on the cases that show its rounding and angles.
TEST(PlaceSpot, RotationMirrorAndScale) {
    const auto place = [](const RawPort& r, const Placement& p, double um) {
        const auto [c, s] = cos_sin_degrees(p.rotation);
        PortSpot spot;
        place_spot(r, p, c, s, um, spot);
        const orlim_test::Port want = orlim_test::transform_ports({r}, p, um)[0];
        EXPECT_EQ(spot.x, want.x);
        EXPECT_EQ(spot.y, want.y);
        EXPECT_EQ(spot.orientation, want.orientation);
        return spot;
    };
    const PortSpot r90 = place(raw("a", 10, 0, 0), Placement{1000, 0, 90.0, false}, 0.001);
    EXPECT_DOUBLE_EQ(r90.x, 1.0);
    EXPECT_DOUBLE_EQ(r90.y, 0.01);
    EXPECT_EQ(r90.orientation, 90.0);
    const PortSpot m90 = place(raw("b", 0, 10, 90), Placement{1000, 0, 90.0, true}, 0.001);
    EXPECT_DOUBLE_EQ(m90.x, 1.01);
    EXPECT_DOUBLE_EQ(m90.y, 0.0);
    EXPECT_EQ(m90.orientation, 0.0); // 90 + 360 - 90, remainder 0
    // The remainder keeps the sign of the angle sum.
    EXPECT_TRUE(
        std::signbit(place(raw("c", 0, 0, 90), Placement{0, 0, -450.0, false}, 1.0).orientation));
    EXPECT_EQ(place(raw("d", 0, 0, 0), Placement{0, 0, -90.0, false}, 1.0).orientation, -90.0);
    EXPECT_EQ(place(raw("d", 0, 0, 300), Placement{0, 0, 200.0, true}, 1.0).orientation, 260.0);
    // Offsets round half away from zero before the origin is added.
    EXPECT_EQ(place(raw("e", 1, 0, 0), Placement{0, 0, 60.0, false}, 1.0).x, 1.0);
    EXPECT_EQ(place(raw("e", 3, 0, 0), Placement{7, 0, 60.0, false}, 0.5).x, 4.5); // (7 + 2) / 2
    std::mt19937_64 rng(5);
    for (int i = 0; i < 2000; ++i) {
        const double angles[] = {0, 90, 180, 270, -90, 45, 33.3, 720, -450};
        place(raw("r", static_cast<std::int64_t>(rng() % 20001) - 10000,
                  static_cast<std::int64_t>(rng() % 20001) - 10000,
                  static_cast<std::int32_t>(rng() % 360)),
              Placement{static_cast<std::int64_t>(rng() % 1000), -5, angles[rng() % 9],
                        rng() % 2 == 0},
              0.001);
    }
}

TEST(PortIndex, NeighbourhoodAcrossGridLines) {
    Fixture f;
    // Cell size 10 nm: -1 nm is in cell -1, 0 in cell 0, 9 in cell 0, 10 in cell 1.
    f.add("a", -0.001, 0, 0);
    f.add("b", 0.0, 0, 0);
    f.add("c", 0.009, 0, 0);
    f.add("d", 0.010, 0, 0);
    f.add("e", 0.025, 0, 0);
    const PortIndex index = f.index(10);
    EXPECT_EQ(index.cell_size(), 10);
    EXPECT_EQ(index.position(0), (std::pair<std::int64_t, std::int64_t>{-1, 0}));
    std::vector<std::uint32_t> near;
    index.candidates(0, 0, near);
    EXPECT_EQ(near, (std::vector<std::uint32_t>{0, 1, 2, 3}));
    near.clear();
    index.candidates(25, 5, near);
    EXPECT_EQ(near, (std::vector<std::uint32_t>{3, 4}));
    EXPECT_EQ(f.index(0).cell_size(), 1);
    EXPECT_EQ(f.index(-5).cell_size(), 1);
}

TEST(PortIndex, BoxQueryCoversEveryPortInTheBox) {
    // Random ports on both axes' majors; every port inside a box must come back, and only
    // ports of cells that meet the box.
    std::uint64_t state = 12345;
    const auto next = [&state] {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return static_cast<std::int64_t>(state >> 33);
    };
    for (const bool rows : {true, false}) {
        Fixture f;
        for (int i = 0; i < 300; ++i) {
            const double a = static_cast<double>(next() % 2000 - 1000) / 1000.0;
            const double b = static_cast<double>(next() % 200 - 100) / 1000.0;
            f.add("i" + std::to_string(i), rows ? a : b, rows ? b : a, 0);
        }
        for (const std::int64_t tol : {1, 7, 50}) {
            const PortIndex index = f.index(tol);
            for (int q = 0; q < 50; ++q) {
                const std::int64_t x = next() % 2400 - 1200, y = next() % 2400 - 1200;
                const std::int64_t r = next() % 300;
                std::vector<std::uint32_t> got;
                index.in_box(x - r, y - r, x + r, y + r, got);
                std::sort(got.begin(), got.end());
                EXPECT_EQ(std::adjacent_find(got.begin(), got.end()), got.end());
                for (std::uint32_t i = 0; i < f.ports.size(); ++i) {
                    const std::int64_t px = round_to_i64(f.ports[i].port.x * 1000.0);
                    const std::int64_t py = round_to_i64(f.ports[i].port.y * 1000.0);
                    const bool inside = px >= x - r && px <= x + r && py >= y - r && py <= y + r;
                    const bool listed = std::binary_search(got.begin(), got.end(), i);
                    if (inside) {
                        EXPECT_TRUE(listed) << i;
                    }
                    if (listed) {
                        // Its cell meets the box.
                        EXPECT_TRUE(px >= x - r - tol && px <= x + r + tol && py >= y - r - tol &&
                                    py <= y + r + tol)
                            << i;
                    }
                }
            }
        }
    }
}

TEST(Connections, TableOfPairs) {
    struct Case {
        const char* what;
        double dx_um;
        double o1, o2;
        std::optional<std::string_view> t1, t2;
        std::int64_t tol;
        bool connects;
    };
    const Case cases[] = {
        {"same point, facing", 0, 0, 180, "t1", "t1", 1, true},
        {"same direction", 0, 0, 0, {}, {}, 1, false},
        {"180.5 apart", 0, 90, 270.5, {}, {}, 1, true},
        {"181 apart", 0, 90, 271, {}, {}, 1, false},
        {"-90 and 90", 0, -90, 90, {}, {}, 1, true},
        {"0 and 178.5", 0, 0, 178.5, {}, {}, 1, false},
        {"1 nm with tolerance 1", 0.001, 0, 180, {}, {}, 1, true},
        {"2 nm with tolerance 1", 0.002, 0, 180, {}, {}, 1, false},
        {"exactly one cell apart", 0.005, 0, 180, {}, {}, 5, true},
        {"0.4 nm rounds to 0 with tolerance 0", 0.0004, 0, 180, {}, {}, 0, true},
        {"1 nm with tolerance 0", 0.001, 0, 180, {}, {}, 0, false},
        {"negative tolerance", 0, 0, 180, {}, {}, -1, false},
        {"types differ", 0, 0, 180, "t1", "t2", 1, false},
        {"one untyped", 0, 0, 180, "t1", {}, 1, true},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.add("a", 5.0, 1.0, c.o1, c.t1);
        f.add("b", 5.0 + c.dx_um, 1.0, c.o2, c.t2);
        EXPECT_EQ(f.pairs(c.tol).size(), c.connects ? 1u : 0u) << c.what;
    }
    Fixture same;
    same.add("a", 0, 0, 0);
    same.add("a", 0, 0, 180);
    EXPECT_TRUE(same.pairs(1).empty());
    Fixture three;
    three.add("a", 0, 0, 0);
    three.add("b", 0, 0, 180);
    three.add("c", 0, 0, 0);
    EXPECT_EQ(three.pairs(1),
              (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 1}, {1, 2}}));
}

// Crowded random layouts, some ports beyond the key range: the index and the matching sweep
// give what the per-port definition gives, in the same order.
TEST(Connections, SweepMatchesThePerPortDefinition) {
    std::mt19937_64 rng(7);
    const char* instances[] = {"a", "b", "c", "d", "e"};
    const std::optional<std::string_view> types[] = {std::nullopt, "t1", "t2"};
    const double angles[] = {0, 90, 180, 270, -90, 180.5, 359.5, 0.5};
    const double far[] = {1e16, -1e16, 9.2233720368547e15, -9.2233720368547e15};
    for (int trial = 0; trial < 40; ++trial) {
        Fixture f;
        const int n = 50 + static_cast<int>(rng() % 250);
        for (int i = 0; i < n; ++i) {
            // Ports on a 1 nm lattice of a few cells, with sub-nanometre jitter.
            double x =
                static_cast<double>(rng() % 12) * 0.001 + static_cast<double>(rng() % 3) * 0.0004;
            double y =
                static_cast<double>(rng() % 12) * 0.001 - static_cast<double>(rng() % 3) * 0.0004;
            if (rng() % 20 == 0) {
                (rng() % 2 ? x : y) = far[rng() % 4];
            }
            f.add(instances[rng() % 5], x, y, angles[rng() % 8], types[rng() % 3]);
        }
        // Lists that step along rows or along columns are indexed along different axes.
        if (trial % 3 != 0) {
            const bool rows = trial % 3 == 1;
            std::stable_sort(f.ports.begin(), f.ports.end(), [rows](const auto& a, const auto& b) {
                return rows ? std::pair{a.port.y, a.port.x} < std::pair{b.port.y, b.port.x}
                            : std::pair{a.port.x, a.port.y} < std::pair{b.port.x, b.port.y};
            });
        }
        for (std::int64_t tol : {-1, 0, 1, 3, 2000}) {
            const PortIndex index = f.index(tol);
            ASSERT_EQ(f.pairs(tol), orlim_test::plain_matching(f.ports, tol))
                << "trial " << trial << " tol " << tol;
            for (std::uint32_t q = 0; q < f.ports.size(); q += 7) {
                std::vector<std::uint32_t> near;
                const auto [x, y] = index.position(q);
                index.candidates(x, y, near);
                const auto& p = f.ports[q].port;
                ASSERT_EQ(near, orlim_test::plain_candidates(
                                    f.ports, orlim_test::cell_of(p.x, p.y, tol), tol));
            }
        }
    }
}

namespace {

// Port metadata of one cell: (name, x, y, rotation, port type or empty).
using MetaPort = std::tuple<std::string, long long, long long, int, std::string>;
std::string ports_meta(const std::vector<MetaPort>& ports) {
    std::string s;
    int i = 0;
    for (const auto& [name, x, y, r, type] : ports) {
        s += "zindel:ports:" + std::to_string(i++) + "')={'name'=>'" + name + "'," +
             (type.empty() ? "" : "'port_type'=>'" + type + "',") + "'trans'=>[trans:r" +
             std::to_string(r) + " " + std::to_string(x) + "," + std::to_string(y) + "]}";
    }
    s.push_back('\0');
    return s;
}

std::vector<std::string> net_texts(const std::vector<Net>& nets) {
    std::vector<std::string> out;
    for (const Net& n : nets) {
        out.push_back(n.p1.to_string() + " " + n.p2.to_string());
    }
    return out;
}

std::vector<std::string> port_texts(const std::vector<InstancePort>& ports) {
    std::vector<std::string> out;
    for (const InstancePort& p : ports) {
        out.push_back(p.to_string());
    }
    return out;
}

Result<Extraction> extract(GdsData gds, std::int64_t tol, FlattenSet flatten = {}) {
    ExtractOptions options;
    options.tolerance_nm = tol;
    options.flatten = std::move(flatten);
    return extract_layout(std::move(gds), options);
}

GdsData load(const GdsBuilder& b) {
    auto data = GdsData::from_bytes(b.file());
    EXPECT_TRUE(data) << (data ? "" : data.error().display());
    return std::move(*data);
}

// top: u1 (a "wg" with ports o1 at 0 facing 180, o2 at 1000 facing 0) at the origin, u2 at
// (1000, 0); a "group" cell holding two wg instances; the top cell's own port lies on u2.o2.
GdsBuilder two_waveguides() {
    GdsBuilder::Trans r90{.has_angle = true, .angle = 90.0};
    GdsBuilder b;
    b.start()
        .bgnstr("wg")
        .endstr()
        .bgnstr("group_G")
        .sref_open("wg", 0, 0)
        .property(0, "w1")
        .endel()
        .sref("wg", 10, 0, &r90)
        .endstr()
        .bgnstr("top")
        .sref_open("wg", 0, 0)
        .property(0, "u1")
        .endel()
        .sref_open("wg", 1000, 0)
        .property(0, "u2")
        .endel()
        .sref_open("group_G", 1000, 0, &r90)
        .property(0, "g")
        .endel()
        .endstr()
        .bgnstr("$$$CONTEXT_INFO$$$")
        .sref_open("wg", 0, 0)
        .property(0, ports_meta({{"o1", 0, 0, 180, ""}, {"o2", 1000, 0, 0, ""}}))
        .endel()
        .sref_open("top", 0, 0)
        .property(0, ports_meta({{"out", 2000, 0, 0, ""}}))
        .endel()
        .endstr()
        .endlib();
    return b;
}

} // namespace

TEST(Extraction, NetsTopPortsAndOpenPorts) {
    auto x = extract(load(two_waveguides()), 1);
    ASSERT_TRUE(x);
    const ExtractedNetlist n = x->netlist();
    std::vector<std::pair<std::string, std::string>> instances(n.instances.begin(),
                                                               n.instances.end());
    EXPECT_EQ(instances, (std::vector<std::pair<std::string, std::string>>{
                             {"u1", "wg"}, {"u2", "wg"}, {"g", "group"}}));
    EXPECT_EQ(net_texts(n.nets), (std::vector<std::string>{"u1,o2 u2,o1"}));
    ASSERT_EQ(n.ports.size(), 1u);
    EXPECT_EQ(n.ports.at("out").to_string(), "u2,o2");
    EXPECT_EQ(port_texts(x->open_ports()), (std::vector<std::string>{"u1,o1"}));
    // Positions by id and by text.
    ASSERT_EQ(x->instance_count(), 3u);
    EXPECT_EQ(x->instance_name(1), "u2");
    EXPECT_EQ(x->component(2), "group");
    EXPECT_EQ(x->instance_origin(1), (std::pair{1.0, 0.0}));
    // Names are found through the walk's index, and again after it is freed.
    EXPECT_EQ(x->find_instance("u2"), 1u);
    x->release_instance_index();
    EXPECT_EQ(x->find_instance("g"), 2u);
    EXPECT_EQ(x->find_instance("u"), std::nullopt);
    ASSERT_EQ(x->port_count(), 4u);
    const Extraction::PlacedPort o2 = x->placed_port(3);
    EXPECT_EQ(o2.instance, 1u);
    EXPECT_EQ(o2.port, "o2");
    EXPECT_DOUBLE_EQ(o2.x, 2.0);
    EXPECT_FALSE(o2.width.has_value());
    ASSERT_EQ(x->top_ports().size(), 1u);
    EXPECT_EQ(x->top_ports()[0].second, 3u);
    EXPECT_EQ(x->connections().size(), 1u);
    EXPECT_DOUBLE_EQ(x->instance_positions().at("u2").first, 1.0);
    EXPECT_DOUBLE_EQ(x->port_positions().find("u2", "o2")->x, 2.0);
    EXPECT_EQ(x->gds().top_cell_name(), "top");
    // The top cell's reference elements are gone (its instances are listed); a referenced
    // cell keeps them for walks down the hierarchy.
    for (const auto& s : x->gds().library.structures) {
        const auto refs = std::ranges::count_if(s.elements, [](const auto& e) {
            return e.kind == orlim_core::gds::stream::ElementKind::Sref;
        });
        EXPECT_EQ(refs, s.name == "top" ? 0 : s.name == "group_G" ? 2 : refs) << s.name;
    }
    EXPECT_EQ(x->gds().get_cell("top")->instances.size(), 3u);
    // A released port index is built again, the same, when asked for.
    const auto members = x->port_index().members();
    const std::size_t cells = x->port_index().cells().size();
    x->release_port_index();
    EXPECT_EQ(x->port_index().position(3), (std::pair<std::int64_t, std::int64_t>{2000, 0}));
    EXPECT_EQ(x->port_index().members(), members);
    EXPECT_EQ(x->port_index().cells().size(), cells);
    // Moving the extraction keeps its texts in place.
    Extraction moved = std::move(*x);
    EXPECT_EQ(moved.to_yaml(), n.to_yaml());

    // Freeing the layout's file, library and cells, and the origins, changes no result; a
    // freed origin reads as NaN.
    ExtractOptions lean;
    lean.tolerance_nm = 1;
    lean.keep_layout = false;
    auto y = extract_layout(load(two_waveguides()), lean);
    ASSERT_TRUE(y);
    EXPECT_EQ(y->gds().get_cell("top"), nullptr);
    EXPECT_TRUE(y->gds().library.structures.empty());
    EXPECT_EQ(y->gds().library.bytes.data, nullptr);
    EXPECT_EQ(y->to_yaml(), n.to_yaml());
    EXPECT_EQ(port_texts(y->open_ports()), (std::vector<std::string>{"u1,o1"}));
    EXPECT_EQ(y->find_instance("u2"), 1u);
    y->release_origins();
    EXPECT_TRUE(std::isnan(y->instance_origin(1).first));
    EXPECT_EQ(y->placed_port(3).x, 2.0);
}

// A repeated instance name and a cell naming one port twice: what is open goes by the
// (instance, port) texts, not by the placed port.
TEST(Extraction, OpenPortsByInstancePortText) {
    GdsBuilder b;
    b.start()
        .bgnstr("wg")
        .endstr()
        .bgnstr("twin")
        .endstr()
        .bgnstr("top")
        .sref_open("wg", 0, 0)
        .property(0, "u")
        .endel()
        .sref_open("wg", 1000, 0)
        .property(0, "v")
        .endel()
        .sref_open("twin", 5000, 0)
        .property(0, "u")
        .endel()
        .sref_open("twin", 2000, 0)
        .property(0, "w")
        .endel()
        .endstr()
        .bgnstr("$$$CONTEXT_INFO$$$")
        .sref_open("wg", 0, 0)
        .property(0, ports_meta({{"o1", 0, 0, 180, ""}, {"o2", 1000, 0, 0, ""}}))
        .endel()
        .sref_open("twin", 0, 0)
        .property(0, ports_meta({{"o2", 0, 0, 0, ""}, {"p", 0, 0, 180, ""}, {"p", 500, 0, 0, ""}}))
        .endel()
        .endstr()
        .endlib();
    auto x = extract(load(b), 1);
    ASSERT_TRUE(x);
    // u.o2 meets v.o1; v.o2 meets w's first p.
    const ExtractedNetlist n = x->netlist();
    EXPECT_EQ(net_texts(n.nets), (std::vector<std::string>{"u,o2 v,o1", "v,o2 w,p"}));
    ASSERT_EQ(n.instances.size(), 3u);
    EXPECT_EQ(n.instances.at("u"), "twin"); // first place, last component
    const std::vector<std::string> open = port_texts(x->open_ports());
    // The second u's o2 shares its text with the connected u.o2, and w's second p with w's
    // first; the second u's two p are open, each listed.
    EXPECT_EQ(open, (std::vector<std::string>{"u,o1", "u,p", "u,p", "w,o2"}));
    EXPECT_EQ(x->to_yaml(), n.to_yaml());
    EXPECT_EQ(x->to_json(), n.to_json());
    // Position tables by text: the later placement of a repeated name wins.
    EXPECT_EQ(x->instance_positions().at("u"), (std::pair{5.0, 0.0}));
    EXPECT_EQ(x->port_positions().find("u", "o2")->x, 5.0);
    EXPECT_EQ(x->port_positions().ports_of("u").size(), 3u);
}

TEST(Extraction, FlattensComposedPlacements) {
    auto r = extract(load(two_waveguides()), 1, {"group"});
    ASSERT_TRUE(r);
    const ExtractedNetlist n = r->netlist();
    std::vector<std::string> names;
    for (const auto& [name, component] : n.instances) {
        names.push_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"u1", "u2", "g~w1", "g~wg_10_0_r90"}));
    // g at (1000, 0) rotated 90 holds w1 at the origin and a child at (10, 0) rotated 90:
    // the child lands at (1000, 10), rotated 180.
    EXPECT_DOUBLE_EQ(r->instance_origin(3).first, 1.0);
    EXPECT_DOUBLE_EQ(r->instance_origin(3).second, 0.01);
    // g~w1.o1 lies on u1.o2 and u2.o1 but faces neither of them (270 against 0 and 180).
    EXPECT_EQ(net_texts(n.nets).size(), 1u);
    auto mirrored = compose(Placement{1000, 0, 90.0, true},
                            orlim_core::gds::parser::GdsInstanceRef{"c", "wg", 0, 10, 0.0, false});
    EXPECT_EQ(mirrored.x, 1010);
    EXPECT_EQ(mirrored.y, 0);
    EXPECT_TRUE(mirrored.mirror);
    EXPECT_EQ(mirrored.rotation, 90.0);
}

TEST(Extraction, Failures) {
    GdsBuilder only_context;
    only_context.start().bgnstr("$$$CONTEXT_INFO$$$").endstr().endlib();
    auto r = extract(load(only_context), 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "Cell not found: No cells found in GDS");
}

TEST(Extraction, CountInstancePorts) {
    ExtractedNetlist n;
    n.instances.insert({"a", "wg"});
    n.instances.insert({"b", "mystery"});
    n.instances.insert({"c", "mystery"});
    n.nets.push_back(Net{{"a", "o1"}, {"b", "x"}});
    n.nets.push_back(Net{{"b", "y"}, {"d", "z"}});
    n.ports.insert({"top", InstancePort{"b", "x"}});
    orlim_core::gds::parser::ComponentPorts table;
    table.insert({"wg", {"o1", "o2", "o3"}});
    auto counts = count_instance_ports(n, table);
    EXPECT_EQ(counts.at("a"), 3u); // from the table, although one port is used
    EXPECT_EQ(counts.at("b"), 2u); // x and y
    EXPECT_EQ(counts.at("d"), 1u); // only in a net
    EXPECT_FALSE(counts.contains("c"));
}

// Random layouts on a coarse grid, so that ports coincide often: the extraction gives what
// the reference gives from the definitions, for the netlist, the open ports and positions.
TEST(Extraction, MatchesTheReferenceOnRandomLayouts) {
    std::mt19937_64 rng(11);
    const char* types[] = {"", "", "optical", "electrical"};
    const int angles[] = {0, 90, 180, 270};
    for (int trial = 0; trial < 30; ++trial) {
        GdsBuilder b;
        b.start();
        for (int c = 0; c < 4; ++c) {
            b.bgnstr("c" + std::to_string(c)).endstr();
        }
        b.bgnstr("top");
        const int count = 20 + static_cast<int>(rng() % 60);
        for (int i = 0; i < count; ++i) {
            GdsBuilder::Trans t{.reflect = rng() % 4 == 0,
                                .has_angle = true,
                                .angle = static_cast<double>(angles[rng() % 4])};
            // A few names repeat.
            const std::string name = "i" + std::to_string(rng() % 8 == 0 ? rng() % 4 : i);
            b.sref_open("c" + std::to_string(rng() % 4), static_cast<long long>(rng() % 6) * 500,
                        static_cast<long long>(rng() % 6) * 500, &t)
                .property(0, name)
                .endel();
        }
        b.endstr().bgnstr("$$$CONTEXT_INFO$$$");
        for (int c = 0; c < 3; ++c) { // c3 has no ports
            std::vector<MetaPort> ports;
            const int n = 1 + static_cast<int>(rng() % 4);
            for (int k = 0; k < n; ++k) {
                ports.emplace_back("o" + std::to_string(rng() % 3),
                                   static_cast<long long>(rng() % 3) * 500 - 500,
                                   static_cast<long long>(rng() % 3) * 500 - 500, angles[rng() % 4],
                                   types[rng() % 4]);
            }
            b.sref_open("c" + std::to_string(c), 0, 0).property(0, ports_meta(ports)).endel();
        }
        b.sref_open("top", 0, 0)
            .property(
                0, ports_meta(
                       {{"t1", 0, 0, 0, ""}, {"t2", 1000, 500, 90, ""}, {"t1", 2500, 2500, 0, ""}}))
            .endel();
        b.endstr().endlib();

        for (std::int64_t tol : {-1, 0, 1, 500, 2000}) {
            const GdsData gds = load(b);
            // The reference: every top-level instance's ports placed by definition.
            std::vector<PlacedPort> placed;
            orlim_netlist::OrderedMap<std::string> instances;
            std::map<std::string, std::pair<double, double>> origins;
            const auto& top = *gds.get_cell("top");
            for (const auto& ref : top.instances) {
                const std::string name(ref.name);
                instances.insert_or_assign(name, std::string(ref.cell_name));
                origins[name] = {gds.um_per_dbu * static_cast<double>(ref.x),
                                 gds.um_per_dbu * static_cast<double>(ref.y)};
                if (const auto* raw = gds.get_cell_ports(ref.cell_name)) {
                    for (auto& p :
                         orlim_test::transform_ports(*raw, placement_of(ref), gds.um_per_dbu)) {
                        placed.push_back({name, std::move(p)});
                    }
                }
            }
            const auto nets = orlim_test::find_connections(placed, tol);
            const auto exposed = orlim_test::find_top_ports(*gds.get_cell_ports("top"), placed,
                                                            nets, tol, gds.um_per_dbu);
            const auto open = orlim_test::find_open_ports(placed, nets, exposed);
            ExtractedNetlist want;
            want.instances = instances;
            want.nets = nets;
            want.ports = exposed;

            auto x = extract(load(b), tol);
            ASSERT_TRUE(x);
            ASSERT_EQ(x->to_json(), want.to_json()) << "trial " << trial << " tol " << tol;
            ASSERT_EQ(x->netlist().to_json(), want.to_json());
            ASSERT_EQ(port_texts(x->open_ports()), port_texts(open));
            ASSERT_EQ(x->port_count(), placed.size());
            for (Extraction::PortId i = 0; i < placed.size(); ++i) {
                const auto p = x->placed_port(i);
                ASSERT_EQ(x->instance_name(p.instance), placed[i].instance);
                ASSERT_EQ(p.port, placed[i].port.name);
                ASSERT_EQ(p.x, placed[i].port.x);
                ASSERT_EQ(p.y, placed[i].port.y);
            }
            const auto positions = x->instance_positions();
            ASSERT_EQ(positions.size(), origins.size());
            for (const auto& [name, at] : origins) {
                ASSERT_EQ(positions.at(name), at) << name;
            }
        }
    }
}

TEST(ConnectionChecks, NearMissesAndCrowdedSpotsUnderMappedNames) {
    // u1 -> u2 with a 3 nm gap; u5.o2, u3.o1 and u4.o1 on one spot, whose far ends u3.o2 and
    // u4.o2 lie on another, facing the same way.
    GdsBuilder b;
    b.start().bgnstr("wg").endstr().bgnstr("top");
    for (const auto& [name, x] :
         {std::pair{"u1", 0}, {"u2", 1003}, {"u3", 5000}, {"u4", 5000}, {"u5", 4000}}) {
        b.sref_open("wg", x, 0).property(0, name).endel();
    }
    b.endstr()
        .bgnstr("$$$CONTEXT_INFO$$$")
        .sref_open("wg", 0, 0)
        .property(0, ports_meta({{"o1", 0, 0, 180, ""}, {"o2", 1000, 0, 0, ""}}))
        .endel()
        .endstr()
        .endlib();
    auto x = extract(load(b), 1);
    ASSERT_TRUE(x);
    orlim_core::lvs::InstanceMapping mapping{{"u1", "s1"}};
    const auto found = orlim_core::lvs::check_connections(*x, mapping, {});
    std::vector<std::string> rows;
    for (const auto& e : found) {
        std::string row(orlim_core::lvs::connection_error_type(e.kind));
        for (const auto& p : e.ports) {
            row += " " + p.to_string();
        }
        row += fmt::format(" @{},{}", e.x, e.y);
        if (e.distance_nm) {
            row += fmt::format(" d={} a={}", *e.distance_nm, e.angle_difference.value_or(-1));
        }
        for (const auto& r : e.reasons) {
            row += " " + r;
        }
        rows.push_back(row);
    }
    EXPECT_EQ(rows, (std::vector<std::string>{
                        "near_miss s1,o2 u2,o1 @1,0 d=3 a=0 beyond_tolerance",
                        "near_miss u3,o2 u4,o2 @6,0 d=0 a=180 not_facing",
                        "crowded u3,o1 u4,o1 u5,o2 @5,0",
                    }));
    // A tolerance of 5 nm joins the gap and widens the search to 500 nm.
    auto wide = extract(load(b), 5);
    ASSERT_TRUE(wide);
    const auto again = orlim_core::lvs::check_connections(*wide, {}, {});
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0].ports[0].to_string(), "u3,o2");
}
