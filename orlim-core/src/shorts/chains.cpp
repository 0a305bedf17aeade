#include "orlim_core/shorts/chains.hpp"

#include <string_view>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

namespace orlim_core::shorts {

namespace {

using px_netlist::Net;

constexpr std::uint32_t NONE = UINT32_MAX;

// Instance names as dense ids: netlist order, then names seen only in nets and top ports.
struct Names {
    std::vector<std::string_view> names;
    std::unordered_map<std::string_view, std::uint32_t> ids;

    std::uint32_t add(std::string_view n) {
        const auto [it, fresh] = ids.try_emplace(n, static_cast<std::uint32_t>(names.size()));
        if (fresh)
            names.push_back(n);
        return it->second;
    }
    std::uint32_t at(std::string_view n) const { return ids.find(n)->second; }
};

struct PortKeyHash {
    std::size_t operator()(const std::pair<std::uint32_t, std::string_view>& k) const noexcept {
        const std::size_t h = std::hash<std::string_view>{}(k.second);
        return h ^ (k.first + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
    }
};

struct Link {
    std::string_view own_port;
    std::uint32_t other;
    std::string_view other_port;
};

} // namespace

PortCounts count_ports(const ExtractedNetlist& netlist,
                       const gds::parser::ComponentPorts& component_ports) {
    PortCounts counts;
    counts.reserve(netlist.instances.size());
    for (const auto& [name, component] : netlist.instances) {
        if (const auto it = component_ports.find(component); it != component_ports.end()) {
            counts.insert_or_assign(name, it->second.size());
        }
    }
    std::unordered_map<std::string_view, std::unordered_set<std::string_view>> seen;
    auto note = [&](const InstancePort& p) {
        if (!counts.contains(p.instance))
            seen[p.instance].insert(p.port);
    };
    for (const Net& n : netlist.nets) {
        note(n.p1);
        note(n.p2);
    }
    for (const auto& [name, p] : netlist.ports)
        note(p);
    for (const auto& [instance, ports] : seen)
        counts.emplace(std::string(instance), ports.size());
    return counts;
}

ChainAssignment build_chain_assignment(const ExtractedNetlist& netlist, const PortCounts& counts) {
    Names names;
    names.ids.reserve(netlist.instances.size());
    names.names.reserve(netlist.instances.size());
    for (const auto& [name, component] : netlist.instances)
        names.add(name);
    for (const Net& n : netlist.nets) {
        names.add(n.p1.instance);
        names.add(n.p2.instance);
    }
    for (const auto& [name, p] : netlist.ports)
        names.add(p.instance);
    const std::size_t n = names.names.size();

    // Per id: 2 for a two-port, 0 for any other count, NONE without a count.
    std::vector<std::uint32_t> count(n, NONE);
    for (std::uint32_t i = 0; i < n; ++i) {
        if (const auto it = counts.find(names.names[i]); it != counts.end()) {
            count[i] = it->second == 2 ? 2 : 0; // only "exactly two" matters
        }
    }
    auto two_port = [&](std::uint32_t i) { return count[i] == 2; };
    auto has_count = [&](std::uint32_t i) { return count[i] != NONE; };

    // Adjacency in net order, stored contiguously per instance.
    std::vector<std::uint32_t> begin(n + 1, 0);
    for (const Net& net : netlist.nets) {
        ++begin[names.at(net.p1.instance) + 1];
        ++begin[names.at(net.p2.instance) + 1];
    }
    for (std::size_t i = 0; i < n; ++i)
        begin[i + 1] += begin[i];
    std::vector<Link> links(begin[n]);
    {
        std::vector<std::uint32_t> fill(begin.begin(), begin.end() - 1);
        for (const Net& net : netlist.nets) {
            const std::uint32_t a = names.at(net.p1.instance);
            const std::uint32_t b = names.at(net.p2.instance);
            links[fill[a]++] = {net.p1.port, b, net.p2.port};
            links[fill[b]++] = {net.p2.port, a, net.p1.port};
        }
    }

    // Used ports per instance, first seen: net ends, then top-level ports.
    std::vector<std::vector<std::string_view>> used(n);
    {
        std::unordered_set<std::pair<std::uint32_t, std::string_view>, PortKeyHash> seen;
        seen.reserve(2 * netlist.nets.size() + netlist.ports.size());
        auto use = [&](const InstancePort& p) {
            const std::uint32_t i = names.at(p.instance);
            if (seen.emplace(i, p.port).second)
                used[i].push_back(p.port);
        };
        for (const Net& net : netlist.nets) {
            use(net.p1);
            use(net.p2);
        }
        for (const auto& [name, p] : netlist.ports)
            use(p);
    }

    ChainAssignment out;
    std::vector<std::uint32_t> chain_of(n, NONE);
    auto new_chain = [&](std::string name, std::vector<InstancePort> ports) {
        out.chain_names.push_back(std::move(name));
        out.chain_ports.push_back(std::move(ports));
        return static_cast<std::uint32_t>(out.chain_names.size() - 1);
    };
    auto used_ports = [&](std::uint32_t i) {
        std::vector<InstancePort> ports;
        ports.reserve(used[i].size());
        for (std::string_view p : used[i]) {
            ports.push_back({std::string(names.names[i]), std::string(p)});
        }
        return ports;
    };

    // Components.
    for (std::uint32_t i = 0; i < n; ++i) {
        if (has_count(i) && !two_port(i)) {
            chain_of[i] = new_chain(std::string(names.names[i]), used_ports(i));
        }
    }
    // Routes from each component port.
    std::vector<bool> visited(n, false);
    std::vector<std::uint32_t> members;
    for (std::uint32_t i = 0; i < n; ++i) {
        if (!has_count(i) || two_port(i))
            continue;
        for (std::uint32_t e = begin[i]; e < begin[i + 1]; ++e) {
            const Link start = links[e];
            if (!two_port(start.other) || visited[start.other])
                continue;
            members.clear();
            std::uint32_t cur = start.other;
            std::string_view cur_port = start.other_port;
            while (two_port(cur) && !visited[cur]) {
                visited[cur] = true;
                members.push_back(cur);
                const Link* next = nullptr;
                for (std::uint32_t k = begin[cur]; k < begin[cur + 1]; ++k) {
                    if (links[k].own_port != cur_port) {
                        next = &links[k];
                        break;
                    }
                }
                if (next == nullptr)
                    break;
                cur = next->other;
                cur_port = next->other_port;
            }
            if (members.empty())
                continue;
            std::vector<InstancePort> ports{
                {std::string(names.names[i]), std::string(start.own_port)}};
            std::string end = "...";
            if (!two_port(cur)) {
                end = fmt::format("{},{}", names.names[cur], cur_port);
                ports.push_back({std::string(names.names[cur]), std::string(cur_port)});
            }
            const std::uint32_t c = new_chain(
                fmt::format("{},{} -> {}", names.names[i], start.own_port, end), std::move(ports));
            for (std::uint32_t m : members)
                chain_of[m] = c;
        }
    }
    // Two-ports that no route reached.
    for (std::uint32_t i = 0; i < n; ++i) {
        if (two_port(i) && chain_of[i] == NONE) {
            chain_of[i] = new_chain(std::string(names.names[i]), used_ports(i));
        }
    }
    // Instances without port information.
    for (std::uint32_t i = 0; i < n; ++i) {
        if (chain_of[i] == NONE)
            chain_of[i] = new_chain(std::string(names.names[i]), {});
    }

    out.instance_chain.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        out.instance_chain.emplace(std::string(names.names[i]), chain_of[i]);
    }
    return out;
}

} // namespace orlim_core::shorts
