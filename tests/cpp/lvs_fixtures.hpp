// Small netlists written compactly, and LVS results rendered as lines for comparison.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "orlim_core/lvs/result.hpp"
#include "orlim_netlist/extracted.hpp"

namespace lvs_fixtures {

using orlim_core::lvs::InstancePort;
using orlim_core::lvs::LvsResult;
using orlim_netlist::ExtractedNetlist;
using Pairs = std::initializer_list<std::pair<const char*, const char*>>;

// "inst,port"
inline InstancePort ip(std::string_view text) {
    // Splits at the first comma, so "u1,o2" gives instance "u1" and port "o2"; any later commas
    // stay in the port text.
    const auto comma = text.find(',');
    return {std::string(text.substr(0, comma)), std::string(text.substr(comma + 1))};
}

// instances: (name, component); nets: ("a,o1", "b,o1"); ports: (name, "inst,port").
inline ExtractedNetlist netlist(Pairs instances, Pairs nets = {}, Pairs ports = {}) {
    ExtractedNetlist n;
    // insert_or_assign lets a later pair with the same instance name replace the earlier
    // component.
    for (const auto& [name, component] : instances)
        n.instances.insert_or_assign(name, component);
    // Every pair becomes one net, in the given order, and repeated pairs are kept.
    for (const auto& [a, b] : nets)
        n.nets.push_back({ip(a), ip(b)});
    for (const auto& [name, p] : ports)
        n.ports.insert_or_assign(name, ip(p));
    return n;
}

inline std::string text(const InstancePort& p) {
    return p.instance + "," + p.port;
}

// One line per error, in result order: instances, nets, ports, opens, shorts.
inline std::vector<std::string> lines(const LvsResult& r) {
    using namespace orlim_core::lvs;
    // The output keeps the sections in this fixed order, so a comparison also checks which kind of
    // error was reported.
    std::vector<std::string> out;
    for (const auto& e : r.instance_errors) {
        // The lambda is instantiated once per alternative, and if constexpr picks the line format
        // for the alternative the error holds.
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, InstanceMissingInLayout>) {
                    out.push_back("instance missing_in_layout " + v.name + " " + v.component);
                } else if constexpr (std::is_same_v<T, InstanceMissingInSchematic>) {
                    out.push_back("instance missing_in_schematic " + v.name + " " + v.component);
                } else {
                    out.push_back("instance component_mismatch " + v.name + " " +
                                  v.schematic_component + " " + v.layout_component);
                }
            },
            e);
    }
    for (const auto& e : r.net_errors) {
        // Only MissingInLayout prints as missing_in_layout; every other net kind prints as
        // missing_in_schematic.
        out.push_back(std::string("net ") +
                      (e.kind == NetErrorKind::MissingInLayout ? "missing_in_layout "
                                                               : "missing_in_schematic ") +
                      text(e.p1) + " " + text(e.p2));
    }
    for (const auto& e : r.port_errors) {
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, PortMissingInLayout>) {
                    out.push_back("port missing_in_layout " + v.name + " " + text(v.port));
                } else if constexpr (std::is_same_v<T, PortMissingInSchematic>) {
                    out.push_back("port missing_in_schematic " + v.name + " " + text(v.port));
                } else {
                    out.push_back("port mismatch " + v.name + " " + text(v.schematic) + " " +
                                  text(v.layout));
                }
            },
            e);
    }
    for (const auto& e : r.open_errors) {
        // Every port of the open error goes on one line in stored order, for example "open u1,o1
        // u2,o2".
        std::string s = "open";
        for (const auto& p : e.ports)
            s += " " + text(p);
        out.push_back(s);
    }
    for (const auto& e : r.short_errors)
        out.push_back("short " + e.chain1 + " " + e.chain2);
    return out;
}

} // namespace lvs_fixtures
