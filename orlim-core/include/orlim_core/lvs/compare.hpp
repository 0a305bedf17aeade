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
    // Adds a name the caller knows to be new, without hashing it until a lookup needs it.
    std::uint32_t append(std::string_view name);
    std::uint32_t find(std::string_view name) const;
    std::string_view name(std::uint32_t id) const { return names_[id]; }
    std::size_t size() const { return names_.size(); }
    void reserve(std::size_t n);
    // Room for n names in all, for appending.
    void reserve_names(std::size_t n) { names_.reserve(n); }

private:
    struct Slot {
        std::uint32_t tag; // high bits of the hash
        std::uint32_t id;  // none: free
    };
    void grow(std::size_t capacity);
    void insert(std::uint32_t id);
    // Enters the appended names into the table.
    void index() const;

    mutable std::vector<Slot> slots_;
    std::vector<std::string_view> names_;
    mutable std::size_t mask_ = 0;
    mutable std::size_t hashed_ = 0; // names_[hashed_..] are not in the table yet
};

// A layout netlist in ids, as the comparison reads it. Texts are borrowed and must outlive
// the comparison.
struct LayoutIds {
    struct End {
        std::uint32_t instance; // into names
        std::uint32_t port;     // into port_names
    };
    // Instance names; a text may appear more than once (those entries are one instance).
    std::vector<std::string_view> names;
    std::vector<std::string_view> port_names;
    std::vector<std::string_view> components; // by index; a text may repeat
    // The instances in order, as (name, component); a name listed again keeps its first place
    // and takes the later component. Net ends may name instances not listed here.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> instances;
    std::vector<std::pair<End, End>> nets;
    std::vector<std::pair<std::string_view, End>> ports; // top-level ports, distinct names
    std::vector<End> open_ports;
    // Optional: the schematic's instance names interned in netlist order, and per name its id
    // there, or NameIds::none for a name in neither the table nor elsewhere in `names`.
    std::optional<NameIds> table;
    std::vector<std::uint32_t> table_ids;

    // The ids of a text netlist and its open ports.
    static LayoutIds of(const ExtractedNetlist& layout, std::span<const InstancePort> open_ports);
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
    // Takes over what it needs of the layout and releases it as it goes: the name table,
    // the names, the instances and the nets. Its port names, ports and open ports stay.
    ConnectivityGraph(const ExtractedNetlist& schematic, LayoutIds& layout,
                      const ComponentPorts& component_ports);

    // A layout instance with exactly two ports that the schematic does not have.
    bool is_traversable(std::string_view instance) const;
    // Follows the layout from (instance, port) through traversable instances.
    std::optional<TraceEnd> trace_path(std::string_view instance, std::string_view port) const;

    // Id level, for the comparison itself. A connected port is an entry: a dense index.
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
    bool in_schematic(std::uint32_t instance) const {
        return instance < flags_.size() && (flags_[instance] & SCHEMATIC) != 0;
    }
    bool traversable(std::uint32_t instance) const {
        return instance < flags_.size() && (flags_[instance] & TRAVERSABLE) != 0;
    }
    // Instance ids of the schematic's instances in netlist order, and of the layout's
    // instances in their first places.
    std::span<const std::uint32_t> schematic_ids() const { return schematic_ids_; }
    std::span<const std::uint32_t> layout_ids() const { return layout_ids_; }
    // The instance's place among the layout's instances; none when the layout lacks it.
    std::uint32_t layout_index(std::uint32_t instance) const {
        return instance < layout_index_.size() ? layout_index_[instance] : NameIds::none;
    }
    // The component of the layout instance at a place.
    std::string_view layout_component(std::uint32_t index) const {
        return components_.name(layout_components_[index]);
    }
    // Per layout name index: its instance id.
    std::span<const std::uint32_t> layout_name_ids() const { return name_ids_; }
    std::span<const std::uint32_t> layout_port_ids() const { return port_ids_; }

    // The entry of (instance, port); none when that port is in no net or top-level port.
    std::uint32_t entry_of(Key k) const;
    Key key_at(std::uint32_t entry) const {
        return key(entry_instance_[entry], entry_port_[entry]);
    }
    // The layout's nets as entries, in net order.
    std::span<const std::pair<std::uint32_t, std::uint32_t>> layout_nets() const { return nets_; }
    // End entry of the trace from entry `start`, and the traversed instances appended to
    // `path` (cleared first); nothing when the trace is lost.
    std::optional<std::uint32_t> trace(std::uint32_t start, std::vector<std::uint32_t>& path) const;

    InstancePort to_instance_port(Key k) const;
    // The instance name of a layout name index.
    std::string_view layout_name(std::uint32_t index) const {
        return instances_.name(name_ids_[index]);
    }

private:
    static constexpr std::uint8_t SCHEMATIC = 1;
    static constexpr std::uint8_t TRAVERSABLE = 2;

    NameIds instances_;
    NameIds ports_;
    std::vector<std::uint8_t> flags_; // by instance id
    std::vector<std::uint32_t> schematic_ids_;
    std::vector<std::uint32_t> layout_ids_;
    NameIds components_;
    std::vector<std::uint32_t> layout_components_; // by layout place, into components_
    std::vector<std::uint32_t> layout_index_;      // by instance id
    std::vector<std::uint32_t> name_ids_;          // by layout name index
    std::vector<std::uint32_t> port_ids_;          // by layout port name index
    // Connected ports grouped by instance id, each instance's in the order first met.
    std::vector<std::uint32_t> begin_; // by instance id, size + 1
    std::vector<std::uint32_t> count_; // by instance id
    std::vector<std::uint32_t> entry_instance_;
    std::vector<std::uint32_t> entry_port_;
    std::vector<std::uint32_t> partner_; // none when not in a net
    std::vector<std::pair<std::uint32_t, std::uint32_t>> nets_;
    // Trace scratch: marks, and what the last trace marked.
    mutable std::vector<bool> seen_port_;
    mutable std::vector<bool> seen_instance_;
    mutable std::vector<std::uint32_t> seen_ports_;
    mutable std::vector<std::uint32_t> seen_instances_;
};

// The ports of the first group of `component` that lists `port`, else `port` alone.
std::vector<std::string> equivalent_group(std::optional<std::string_view> component,
                                          std::string_view port,
                                          std::span<const EquivalentPortGroup> groups);

// Instances, nets, top-level ports and open ports of the layout checked against the schematic.
LvsResult compare_with_opens(const ExtractedNetlist& schematic, const ExtractedNetlist& layout,
                             std::span<const InstancePort> open_ports,
                             const ComponentPorts& component_ports);
// The same comparison of a layout given in ids.
LvsResult compare_with_opens(const ExtractedNetlist& schematic, LayoutIds layout,
                             const ComponentPorts& component_ports);

} // namespace orlim_core::lvs
