// Comparison of a schematic netlist with the netlist extracted from the layout.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orlim_core/lvs/flat_table.hpp"
#include "orlim_core/lvs/result.hpp"
#include "orlim_core/strings.hpp"
#include "orlim_netlist/extracted.hpp"

namespace orlim_core::lvs {

using orlim_netlist::ExtractedNetlist;
// Component name -> its port names (the layout's component port table).
using ComponentPorts = OrderedMap<std::vector<std::string>>;

// Byte-wise order of (instance, port): instance first, then port.
bool instance_port_less(const InstancePort& a, const InstancePort& b);
// The two ends with the smaller one first.
std::pair<InstancePort, InstancePort> normalized(const InstancePort& a, const InstancePort& b);

// Names interned once into dense ids. Views point into the interned texts' owners, which
// must outlive the interner.
class NameIds {
public:
    static constexpr std::uint32_t none = UINT32_MAX;

    std::uint32_t intern(std::string_view name);
    std::uint32_t find(std::string_view name) const;
    std::string_view name(std::uint32_t id) const { return names_[id]; }
    std::size_t size() const { return names_.size(); }
    void reserve(std::size_t n);

private:
    detail::FlatMap<std::string_view, std::uint32_t, std::hash<std::string_view>> ids_;
    std::vector<std::string_view> names_;
};

struct TraceEnd {
    InstancePort end;
    std::vector<std::string> path; // traversed instances, each once, in order
};

// Layout connectivity seen from the schematic: which layout instances are pass-through
// routing and where a path through them ends. Borrows the names of both netlists, which
// must outlive it.
class ConnectivityGraph {
public:
    ConnectivityGraph(const ExtractedNetlist& schematic, const ExtractedNetlist& layout,
                      const ComponentPorts& component_ports);

    // A layout instance with exactly two ports that the schematic does not have.
    bool is_traversable(std::string_view instance) const;
    // Follows the layout from (instance, port) through traversable instances.
    std::optional<TraceEnd> trace_path(std::string_view instance, std::string_view port) const;

    // Id level, for the comparison itself.
    using Key = std::uint64_t; // (instance id << 32) | port id
    static constexpr Key key(std::uint32_t instance, std::uint32_t port) {
        return (Key{instance} << 32) | port;
    }
    static constexpr std::uint32_t instance_of(Key k) {
        return static_cast<std::uint32_t>(k >> 32);
    }
    static constexpr std::uint32_t port_of(Key k) { return static_cast<std::uint32_t>(k); }

    const NameIds& instances() const { return instances_; }
    const NameIds& ports() const { return ports_; }
    // The key of an instance port; a name never seen gives an id that matches nothing.
    Key key_of(std::string_view instance, std::string_view port) const;
    bool in_schematic(std::uint32_t instance) const {
        return instance != NameIds::none && schematic_[instance];
    }
    bool in_layout(std::uint32_t instance) const {
        return instance != NameIds::none && layout_[instance];
    }
    // Instance ids of the schematic's and the layout's instances, in netlist order.
    std::span<const std::uint32_t> schematic_ids() const { return schematic_ids_; }
    std::span<const std::uint32_t> layout_ids() const { return layout_ids_; }
    // The instance's place among the layout's instances; none when the layout lacks it.
    std::uint32_t layout_index(std::uint32_t instance) const {
        return instance == NameIds::none ? NameIds::none : layout_index_[instance];
    }
    // The layout's nets as keys, in net order.
    std::span<const std::pair<Key, Key>> layout_nets() const { return nets_; }
    bool traversable(std::uint32_t instance) const {
        return instance != NameIds::none && traversable_[instance];
    }
    // End of the trace from `start` and the traversed instances appended to `path`
    // (cleared first); nothing when the trace is lost.
    std::optional<Key> trace(Key start, std::vector<std::uint32_t>& path) const;

    InstancePort to_instance_port(Key k) const;

private:
    NameIds instances_;
    NameIds ports_;
    std::vector<bool> schematic_; // by instance id
    std::vector<bool> layout_;    // by instance id
    std::vector<std::uint32_t> schematic_ids_;
    std::vector<std::uint32_t> layout_ids_;
    std::vector<std::uint32_t> layout_index_; // by instance id
    std::vector<std::pair<Key, Key>> nets_;
    std::vector<bool> traversable_; // by instance id
    // Distinct connected layout ports, numbered densely.
    detail::FlatMap<Key, std::uint32_t, std::hash<Key>> port_index_;
    std::vector<Key> port_keys_;         // by port index
    std::vector<std::uint32_t> partner_; // by port index; none when not in a net
    // Per instance id: the first two distinct connected ports (port ids) in the order met.
    std::vector<std::uint32_t> first_port_;
    std::vector<std::uint32_t> second_port_;
    // Trace scratch, stamped per trace.
    mutable std::vector<std::uint32_t> seen_port_;
    mutable std::vector<std::uint32_t> seen_instance_;
    mutable std::uint32_t stamp_ = 0;
};

// The ports of the first group of `component` that lists `port`, else `port` alone.
std::vector<std::string> equivalent_group(std::optional<std::string_view> component,
                                          std::string_view port,
                                          std::span<const EquivalentPortGroup> groups);

// Instances, nets, top-level ports and open ports of the layout checked against the schematic.
LvsResult compare_with_opens(const ExtractedNetlist& schematic, const ExtractedNetlist& layout,
                             std::span<const InstancePort> open_ports,
                             const ComponentPorts& component_ports);

} // namespace orlim_core::lvs
