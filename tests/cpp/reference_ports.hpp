// The reference implementation of port placement and matching, written from the definitions
// over texts: the fast extraction is checked against it. Quadratic; small inputs only.
#pragma once

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "orlim_core/extract/ports.hpp"
#include "orlim_netlist/extracted.hpp"

namespace orlim_test {

using orlim_core::extract::Placement;
using orlim_core::extract::round_to_i64;
using orlim_core::extract::within_tolerance;
using orlim_core::gds::metadata::RawPort;
using orlim_netlist::InstancePort;
using orlim_netlist::Net;

// A port placed in the top cell, micrometres and degrees.
struct Port {
    // Width is set only when the raw port has one; it is converted to micrometres.
    std::optional<double> width;
    std::string name;
    std::optional<std::string> port_type;
    double x = 0.0;
    double y = 0.0;
    double orientation = 0.0;
};

struct PlacedPort {
    std::string instance;
    Port port;
};

// Mirroring negates y before rotating. The rotated offset is rounded to whole database units
// before the placement origin is added, and the sum is then scaled. For example, raw (10, 0)
// placed at (1000, 0) with rotation 90 and 0.001 um per unit gives offset (0, 10), then (1000,
// 10), then (1.0, 0.01).
inline std::vector<Port> transform_ports(const std::vector<RawPort>& raw, const Placement& p,
                                         double um_per_dbu) {
    const double theta = p.rotation * std::numbers::pi / 180.0;
    std::vector<Port> out;
    for (const RawPort& r : raw) {
        const double px = static_cast<double>(r.x);
        const double py = p.mirror ? -static_cast<double>(r.y) : static_cast<double>(r.y);
        Port q;
        q.x = um_per_dbu *
              static_cast<double>(p.x + round_to_i64(std::cos(theta) * px - std::sin(theta) * py));
        q.y = um_per_dbu *
              static_cast<double>(p.y + round_to_i64(std::sin(theta) * px + std::cos(theta) * py));
        // fmod keeps the sign of the sum, so a negative placement rotation can give a negative
        // orientation, such as -90.
        q.orientation =
            std::fmod(p.mirror ? p.rotation + 360.0 - r.rotation : p.rotation + r.rotation, 360.0);
        if (r.width) {
            q.width = um_per_dbu * static_cast<double>(*r.width);
        }
        q.name = r.name;
        q.port_type = r.port_type;
        out.push_back(q);
    }
    return out;
}

// Coordinates go to nanometres by rounding x times 1000, then are floor-divided by a cell size of
// at least 1. With tol 10, -1 nm gives -1/10 = 0, and the negative remainder lowers it to cell -1;
// 9 gives 0; 10 gives 1.
inline std::pair<std::int64_t, std::int64_t> cell_of(double x, double y, std::int64_t tol) {
    const std::int64_t cell = std::max<std::int64_t>(tol, 1);
    const auto floor_div = [cell](std::int64_t v) {
        return v / cell - ((v % cell != 0) && (v < 0) ? 1 : 0);
    };
    return {floor_div(round_to_i64(x * 1000.0)), floor_div(round_to_i64(y * 1000.0))};
}

// -1, 0 or 1 when b's key is that far from a's (keys wrap at the ends of the range), else 2.
inline int key_offset(std::int64_t a, std::int64_t b) {
    // Unsigned subtraction wraps, so the largest and smallest int64 keys count as neighbours.
    const auto d = static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
    return d == 0 ? 0 : d == 1 ? 1 : d == ~std::uint64_t{0} ? -1 : 2;
}

// The neighbourhood of a grid cell: every port of the 3 x 3 cells, cell by cell with x
// offsets outer, y offsets inner, ascending index within a cell.
inline std::vector<std::uint32_t> plain_candidates(const std::vector<PlacedPort>& ports,
                                                   std::pair<std::int64_t, std::int64_t> key,
                                                   std::int64_t tol) {
    // The rank (dx+1)*3 + (dy+1) runs from 0 to 8 with the x offset outer. stable_sort keeps
    // ascending port index within each cell.
    std::vector<std::pair<int, std::uint32_t>> ranked;
    for (std::uint32_t b = 0; b < ports.size(); ++b) {
        const auto kb = cell_of(ports[b].port.x, ports[b].port.y, tol);
        const int dx = key_offset(key.first, kb.first), dy = key_offset(key.second, kb.second);
        if (dx != 2 && dy != 2) {
            ranked.emplace_back((dx + 1) * 3 + dy + 1, b);
        }
    }
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& l, const auto& r) { return l.first < r.first; });
    std::vector<std::uint32_t> out;
    for (auto [rank, b] : ranked) {
        out.push_back(b);
    }
    return out;
}

inline bool connects(const PlacedPort& a, const PlacedPort& b, std::int64_t tol) {
    const Port& pa = a.port;
    const Port& pb = b.port;
    // Orientations must differ by 180 within less than 1 degree: 90 and 270.5 connect, but 0 and
    // 178.5 do not. Ports of the same instance never connect. Differing types block a connection
    // only when both ports are typed.
    const double d = std::fmod(std::fabs(pa.orientation - pb.orientation), 360.0);
    return a.instance != b.instance && within_tolerance(pa.x - pb.x, tol) &&
           within_tolerance(pa.y - pb.y, tol) && std::fabs(d - 180.0) < 1.0 &&
           !(pa.port_type && pb.port_type && *pa.port_type != *pb.port_type);
}

// Connected pairs by index: for each port in order, its later candidates that connect.
inline std::vector<std::pair<std::uint32_t, std::uint32_t>>
plain_matching(const std::vector<PlacedPort>& ports, std::int64_t tol) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for (std::uint32_t a = 0; a < ports.size(); ++a) {
        const auto key = cell_of(ports[a].port.x, ports[a].port.y, tol);
        for (std::uint32_t b : plain_candidates(ports, key, tol)) {
            // b > a lists each pair once, from its lower index. The candidate list only narrows
            // the search, and connects still applies the exact tolerance.
            if (b > a && connects(ports[a], ports[b], tol)) {
                out.emplace_back(a, b);
            }
        }
    }
    return out;
}

inline InstancePort instance_port(const PlacedPort& p) {
    return InstancePort{p.instance, p.port.name};
}

inline std::vector<Net> find_connections(const std::vector<PlacedPort>& ports, std::int64_t tol) {
    std::vector<Net> nets;
    for (auto [a, b] : plain_matching(ports, tol)) {
        nets.push_back(Net{instance_port(ports[a]), instance_port(ports[b])});
    }
    return nets;
}

// Ports are keyed by their (instance, port) texts, so placed ports that share a text count as one.
inline std::set<std::pair<std::string, std::string>> endpoints(const std::vector<Net>& nets) {
    std::set<std::pair<std::string, std::string>> s;
    for (const Net& n : nets) {
        s.emplace(n.p1.instance, n.p1.port);
        s.emplace(n.p2.instance, n.p2.port);
    }
    return s;
}

// Top-cell port -> the last unconnected candidate within the tolerance.
inline orlim_netlist::OrderedMap<InstancePort> find_top_ports(const std::vector<RawPort>& top,
                                                              const std::vector<PlacedPort>& ports,
                                                              const std::vector<Net>& nets,
                                                              std::int64_t tol, double um_per_dbu) {
    const auto connected = endpoints(nets);
    orlim_netlist::OrderedMap<InstancePort> out;
    for (const RawPort& t : top) {
        const double tx = um_per_dbu * static_cast<double>(t.x);
        const double ty = um_per_dbu * static_cast<double>(t.y);
        // Candidates are scanned in neighbourhood order, and every passing one replaces the
        // previous value, so the last passing candidate wins. A repeated top port name also
        // replaces the earlier name's result. Orientation is not checked here.
        for (std::uint32_t c : plain_candidates(ports, cell_of(tx, ty, tol), tol)) {
            const PlacedPort& p = ports[c];
            if (within_tolerance(tx - p.port.x, tol) && within_tolerance(ty - p.port.y, tol) &&
                !connected.contains({p.instance, p.port.name})) {
                out.insert_or_assign(t.name, instance_port(p));
            }
        }
    }
    return out;
}

inline std::vector<InstancePort>
find_open_ports(const std::vector<PlacedPort>& ports, const std::vector<Net>& nets,
                const orlim_netlist::OrderedMap<InstancePort>& top) {
    auto used = endpoints(nets);
    for (const auto& [name, p] : top) {
        used.emplace(p.instance, p.port);
    }
    std::vector<InstancePort> open;
    // Every placed port is checked, so a text that is used neither in a net nor as a top port
    // appears once per placed port that has it.
    for (const PlacedPort& p : ports) {
        if (!used.contains({p.instance, p.port.name})) {
            open.push_back(instance_port(p));
        }
    }
    return open;
}

} // namespace orlim_test
