#include "orlim_core/lvs/compare.hpp"

#include <algorithm>

namespace orlim_core::lvs {

namespace {

using Key = ConnectivityGraph::Key;
using KeyPair = std::pair<Key, Key>;

struct KeyPairHash {
    std::size_t operator()(const KeyPair& p) const noexcept {
        std::uint64_t h = p.first * 0x9e3779b97f4a7c15ULL;
        h ^= p.second + 0x7f4a7c159e3779b9ULL + (h << 6) + (h >> 2);
        return static_cast<std::size_t>(h ^ (h >> 29));
    }
};
using KeyPairSet = detail::FlatSet<KeyPair, KeyPairHash>;

// Canonical order of an undirected pair, for membership only.
KeyPair unordered(Key a, Key b) {
    return a <= b ? KeyPair{a, b} : KeyPair{b, a};
}

constexpr std::uint32_t NONE = NameIds::none;

} // namespace

bool instance_port_less(const InstancePort& a, const InstancePort& b) {
    // std::char_traits<char> compares as unsigned char, so this is a byte-wise order.
    if (const int c = a.instance.compare(b.instance); c != 0)
        return c < 0;
    return a.port.compare(b.port) < 0;
}

std::pair<InstancePort, InstancePort> normalized(const InstancePort& a, const InstancePort& b) {
    if (instance_port_less(b, a))
        return {b, a};
    return {a, b};
}

std::uint32_t NameIds::intern(std::string_view name) {
    const auto [id, added] = ids_.try_emplace(name, static_cast<std::uint32_t>(names_.size()));
    if (added)
        names_.push_back(name);
    return *id;
}

std::uint32_t NameIds::find(std::string_view name) const {
    const std::uint32_t* id = ids_.find(name);
    return id == nullptr ? NONE : *id;
}

void NameIds::reserve(std::size_t n) {
    ids_.reserve(n);
    names_.reserve(n);
}

ConnectivityGraph::ConnectivityGraph(const ExtractedNetlist& schematic,
                                     const ExtractedNetlist& layout,
                                     const ComponentPorts& component_ports) {
    instances_.reserve(schematic.instances.size() + layout.instances.size());
    schematic_ids_.reserve(schematic.instances.size());
    for (const auto& [name, component] : schematic.instances)
        schematic_ids_.push_back(instances_.intern(name));
    layout_ids_.reserve(layout.instances.size());
    for (const auto& [name, component] : layout.instances)
        layout_ids_.push_back(instances_.intern(name));

    port_index_.reserve(layout.nets.size() * 2 + layout.ports.size());
    std::vector<std::uint32_t> distinct; // connected ports per instance id
    auto index_of = [&](const InstancePort& p) {
        const std::uint32_t inst = instances_.intern(p.instance);
        const Key k = key(inst, ports_.intern(p.port));
        const auto [index, added] =
            port_index_.try_emplace(k, static_cast<std::uint32_t>(port_keys_.size()));
        if (added) {
            port_keys_.push_back(k);
            partner_.push_back(NONE);
            if (inst >= distinct.size()) {
                distinct.resize(inst + 1, 0);
                first_port_.resize(inst + 1, NONE);
                second_port_.resize(inst + 1, NONE);
            }
            if (distinct[inst]++ == 0) {
                first_port_[inst] = port_of(k);
            } else if (second_port_[inst] == NONE) {
                second_port_[inst] = port_of(k);
            }
        }
        return std::pair{*index, k};
    };
    nets_.reserve(layout.nets.size());
    for (const auto& net : layout.nets) {
        const auto [i1, k1] = index_of(net.p1);
        const auto [i2, k2] = index_of(net.p2);
        partner_[i1] = i2;
        partner_[i2] = i1;
        nets_.emplace_back(k1, k2);
    }
    for (const auto& [name, p] : layout.ports)
        index_of(p);

    const std::size_t n = instances_.size();
    distinct.resize(n, 0);
    first_port_.resize(n, NONE);
    second_port_.resize(n, NONE);
    schematic_.assign(n, false);
    layout_.assign(n, false);
    for (const std::uint32_t id : schematic_ids_) {
        schematic_[id] = true;
    }
    // Port counts: the component's table entry, else the distinct ports seen in nets and
    // top-level ports; an instance seen nowhere has no count.
    std::vector<std::uint32_t> count(n, NONE);
    layout_index_.assign(n, NONE);
    std::uint32_t index = 0;
    for (const auto& [name, component] : layout.instances) {
        const std::uint32_t id = layout_ids_[index];
        layout_[id] = true;
        layout_index_[id] = index++;
        if (const auto it = component_ports.find(component); it != component_ports.end()) {
            count[id] = static_cast<std::uint32_t>(it->second.size());
        }
    }
    traversable_.assign(n, false);
    for (std::size_t id = 0; id < n; ++id) {
        if (count[id] == NONE && distinct[id] > 0)
            count[id] = distinct[id];
        traversable_[id] = count[id] == 2 && !schematic_[id];
    }
    seen_port_.assign(port_keys_.size(), 0);
    seen_instance_.assign(n, 0);
}

ConnectivityGraph::Key ConnectivityGraph::key_of(std::string_view instance,
                                                 std::string_view port) const {
    return key(instances_.find(instance), ports_.find(port));
}

InstancePort ConnectivityGraph::to_instance_port(Key k) const {
    return {std::string(instances_.name(instance_of(k))), std::string(ports_.name(port_of(k)))};
}

bool ConnectivityGraph::is_traversable(std::string_view instance) const {
    return traversable(instances_.find(instance));
}

std::optional<Key> ConnectivityGraph::trace(Key start, std::vector<std::uint32_t>& path) const {
    path.clear();
    const std::uint32_t* start_index = port_index_.find(start);
    if (start_index == nullptr || partner_[*start_index] == NONE)
        return std::nullopt;
    if (++stamp_ == 0) { // wrapped: forget all old stamps
        std::ranges::fill(seen_port_, 0);
        std::ranges::fill(seen_instance_, 0);
        stamp_ = 1;
    }
    seen_port_[*start_index] = stamp_;
    std::uint32_t current = partner_[*start_index];
    if (!traversable(instance_of(port_keys_[current])))
        return port_keys_[current];
    for (;;) {
        if (seen_port_[current] == stamp_)
            return port_keys_[current]; // a cycle
        seen_port_[current] = stamp_;
        const Key k = port_keys_[current];
        const std::uint32_t inst = instance_of(k);
        if (seen_instance_[inst] != stamp_) {
            seen_instance_[inst] = stamp_;
            path.push_back(inst);
        }
        // Leave by the first other connected port of the instance.
        const std::uint32_t other =
            first_port_[inst] != port_of(k) ? first_port_[inst] : second_port_[inst];
        if (other == NONE)
            return std::nullopt;
        const std::uint32_t exit = *port_index_.find(key(inst, other)); // connected: indexed
        if (partner_[exit] == NONE)
            return k; // ends at the port it entered by
        current = partner_[exit];
        if (!traversable(instance_of(port_keys_[current])))
            return port_keys_[current];
    }
}

std::optional<TraceEnd> ConnectivityGraph::trace_path(std::string_view instance,
                                                      std::string_view port) const {
    std::vector<std::uint32_t> ids;
    const auto end = trace(key_of(instance, port), ids);
    if (!end)
        return std::nullopt;
    TraceEnd out{to_instance_port(*end), {}};
    out.path.reserve(ids.size());
    for (const std::uint32_t id : ids)
        out.path.emplace_back(instances_.name(id));
    return out;
}

std::vector<std::string> equivalent_group(std::optional<std::string_view> component,
                                          std::string_view port,
                                          std::span<const EquivalentPortGroup> groups) {
    if (component) {
        for (const auto& g : groups) {
            if (g.component == *component && std::ranges::find(g.ports, port) != g.ports.end()) {
                return g.ports;
            }
        }
    }
    return {std::string(port)};
}

LvsResult compare_with_opens(const ExtractedNetlist& schematic, const ExtractedNetlist& layout,
                             std::span<const InstancePort> open_ports,
                             const ComponentPorts& component_ports) {
    const ConnectivityGraph graph(schematic, layout, component_ports);
    const NameIds& names = graph.instances();
    LvsResult result;

    // Instances, by the ids the graph gave them in netlist order.
    std::size_t at = 0;
    for (const auto& [name, component] : schematic.instances) {
        const std::uint32_t index = graph.layout_index(graph.schematic_ids()[at++]);
        if (index == NONE) {
            result.instance_errors.emplace_back(InstanceMissingInLayout{name, component});
        } else if (const std::string& other = (layout.instances.begin() + index)->second;
                   other != component) {
            result.instance_errors.emplace_back(ComponentMismatch{name, component, other});
        }
    }
    at = 0;
    for (const auto& [name, component] : layout.instances) {
        if (!graph.in_schematic(graph.layout_ids()[at++])) {
            result.instance_errors.emplace_back(InstanceMissingInSchematic{name, component});
        }
    }

    // Schematic nets that the layout does not realise, directly or through routing.
    std::vector<bool> traversed(names.size(), false);
    std::vector<std::uint32_t> path;
    auto realised_from = [&](Key from, Key to) {
        const auto end = graph.trace(from, path);
        if (!end || *end != to)
            return false;
        for (const std::uint32_t id : path)
            traversed[id] = true;
        return true;
    };
    KeyPairSet schematic_nets;
    schematic_nets.reserve(schematic.nets.size());
    for (const auto& net : schematic.nets) {
        const Key k1 = graph.key_of(net.p1.instance, net.p1.port);
        const Key k2 = graph.key_of(net.p2.instance, net.p2.port);
        // Names the layout lacks cannot match a layout net.
        if (ConnectivityGraph::port_of(k1) != NONE && ConnectivityGraph::port_of(k2) != NONE &&
            ConnectivityGraph::instance_of(k1) != NONE &&
            ConnectivityGraph::instance_of(k2) != NONE) {
            schematic_nets.insert(unordered(k1, k2));
        }
        if (!graph.in_layout(ConnectivityGraph::instance_of(k1)) ||
            !graph.in_layout(ConnectivityGraph::instance_of(k2))) {
            continue; // reported as an instance error
        }
        if (realised_from(k1, k2) || realised_from(k2, k1))
            continue;
        result.net_errors.push_back({NetErrorKind::MissingInLayout, net.p1, net.p2});
    }

    // Layout nets as the schematic sees them, in the order they are met.
    KeyPairSet seen;
    std::vector<KeyPair> layout_nets;
    for (const auto& [q1, q2] : graph.layout_nets()) {
        const bool a = graph.in_schematic(ConnectivityGraph::instance_of(q1));
        const bool b = graph.in_schematic(ConnectivityGraph::instance_of(q2));
        if (!a && !b)
            continue;
        const Key start = a ? q1 : q2;
        const auto end = graph.trace(start, path);
        if (!end || !graph.in_schematic(ConnectivityGraph::instance_of(*end)))
            continue;
        const KeyPair pair = unordered(start, *end);
        if (seen.insert(pair))
            layout_nets.push_back(pair);
    }
    for (const auto& pair : layout_nets) {
        if (schematic_nets.contains(pair))
            continue;
        auto [p1, p2] =
            normalized(graph.to_instance_port(pair.first), graph.to_instance_port(pair.second));
        result.net_errors.push_back(
            {NetErrorKind::MissingInSchematic, std::move(p1), std::move(p2)});
    }

    // Top-level ports.
    for (const auto& [name, port] : schematic.ports) {
        const auto it = layout.ports.find(name);
        if (it == layout.ports.end()) {
            result.port_errors.emplace_back(PortMissingInLayout{name, port});
        } else if (it->second != port) {
            result.port_errors.emplace_back(PortMismatch{name, port, it->second});
        }
    }
    for (const auto& [name, port] : layout.ports) {
        if (!schematic.ports.contains(name)) {
            result.port_errors.emplace_back(PortMissingInSchematic{name, port});
        }
    }

    // Layout-only routing that a schematic net passes through is not an error.
    std::erase_if(result.instance_errors, [&](const InstanceError& e) {
        const auto* missing = std::get_if<InstanceMissingInSchematic>(&e);
        return missing != nullptr && traversed[names.find(missing->name)];
    });

    result.open_errors.reserve(open_ports.size());
    for (const auto& p : open_ports)
        result.open_errors.push_back(OpenError{{p}});
    result.recompute_ok();
    return result;
}

} // namespace orlim_core::lvs
