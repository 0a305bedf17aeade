// Chains: every instance of the layout netlist belongs to exactly one. A component is a chain
// of its own; a route is the run of two-port pieces leading away from one component port.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "orlim_core/extract/extraction.hpp"
#include "orlim_core/gds/parser.hpp"
#include "orlim_core/strings.hpp"
#include "orlim_netlist/extracted.hpp"

namespace orlim_core::shorts {

using orlim_netlist::ExtractedNetlist;
using orlim_netlist::InstancePort;

using PortCounts = std::unordered_map<std::string, std::size_t, StringHash, StringEq>;
// Layout instance name -> schematic instance name.
using InstanceMapping = std::unordered_map<std::string, std::string, StringHash, StringEq>;

// Name -> value, in an open-addressing hash table; names are views, numbered in insertion
// order.
class NameIndex {
public:
    NameIndex() = default;
    explicit NameIndex(std::size_t expected);

    // The name's number; a new name is added with the value.
    std::uint32_t insert(std::string_view name, std::uint32_t value);
    // The name's value, or null.
    const std::uint32_t* find(std::string_view name) const;
    bool contains(std::string_view name) const { return find(name) != nullptr; }
    std::uint32_t at(std::string_view name) const { return *find(name); }
    std::size_t size() const { return names_.size(); }

    std::string_view name(std::uint32_t id) const { return names_[id]; }
    std::uint32_t value(std::uint32_t id) const { return values_[id]; }
    void set_value(std::uint32_t id, std::uint32_t value) { values_[id] = value; }
    // The number of a name that is present.
    std::uint32_t id(std::string_view name) const {
        return static_cast<std::uint32_t>(slots_[slot(name, hash(name))] & 0xFFFFFFFF) - 1;
    }
    // The number of a name given its hash(), or UINT32_MAX when absent.
    std::uint32_t find_id(std::string_view name, std::uint64_t hash) const;
    static std::uint64_t hash(std::string_view name);

    // The same names with the same values.
    bool operator==(const NameIndex& other) const;

private:
    std::size_t slot(std::string_view name, std::uint64_t hash) const;
    void grow();

    std::vector<std::string_view> names_;
    std::vector<std::uint32_t> values_;
    std::vector<std::uint64_t> slots_; // hash tag | number + 1; 0: empty
};

struct ChainAssignment {
    std::vector<std::string> chain_names;               // chain k's name at index k
    std::vector<std::vector<InstancePort>> chain_ports; // where chain k attaches to the rest
    // Instance -> chain; the names view the netlist the assignment was built from.
    NameIndex instance_chain;
};

// Instance -> number of ports: the component's port count where the table knows the
// component, otherwise the distinct port names the instance shows in nets and top ports.
PortCounts count_ports(const ExtractedNetlist& netlist,
                       const gds::parser::ComponentPorts& component_ports);

// The instances of an extraction under the mapped names: instances whose names the mapping
// makes equal are one, named where first met, with the component of the last.
class MappedInstances {
public:
    MappedInstances(const extract::Extraction& x, const InstanceMapping& mapping);

    std::size_t size() const { return names_.size(); }
    // The instance of an extraction slot.
    std::uint32_t of_slot(std::uint32_t slot) const { return of_slot_[slot]; }
    std::string_view name(std::uint32_t instance) const { return names_[instance]; }
    std::string_view component(std::uint32_t instance) const { return components_[instance]; }

private:
    std::vector<std::uint32_t> of_slot_;
    std::vector<std::string_view> names_;
    std::vector<std::string_view> components_;
};

// The chains of a netlist with their texts made on demand: a chain's name and ports are
// only written out for the few chains that a short names. Views the netlist.
//
// Chains are numbered in netlist order: components (instances in netlist order, then names
// seen only in nets and top ports, first seen), routes from each component's connections in
// net order, left-over two-ports, then instances without port information. A chain's ports
// are listed in first-seen order (nets in order, then top-level ports).
class ChainTable {
public:
    ChainTable(const ExtractedNetlist& netlist, const PortCounts& counts);
    // With the counts of count_ports, taken without building that map.
    ChainTable(const ExtractedNetlist& netlist, const gds::parser::ComponentPorts& component_ports);
    // The chains of the netlist the extraction gives under the mapping (instances numbered as
    // `instances` numbers them), built from its ids; views both.
    ChainTable(const extract::Extraction& x, const MappedInstances& instances,
               const gds::parser::ComponentPorts& component_ports);

    std::size_t size() const { return chains_.size(); }
    std::string name(std::uint32_t chain) const;
    std::vector<InstancePort> ports(std::uint32_t chain) const;
    bool has_ports(std::uint32_t chain) const;
    // Instance -> chain, by name (for the tables built from a netlist) and by number.
    const NameIndex& instance_chain() const { return names_; }
    std::uint32_t chain_of(std::uint32_t instance) const { return chain_of_[instance]; }

    ChainAssignment assignment() const;

private:
    enum class Kind : std::uint8_t { Single, Route, Bare };
    struct Chain {
        Kind kind;
        std::uint32_t instance; // the instance, or the route's start component
        std::uint32_t end;      // a route's end component; UINT32_MAX: "..."
        std::uint32_t port;     // a route's start port, numbered by name
        std::uint32_t end_port;
    };

    struct Tables;
    void assign(Tables& t, const std::vector<std::uint32_t>& count);
    // Numbers the netlist's instances and ports and assigns chains; `fill` sets the port count
    // kinds (given the distinct ports each instance shows).
    using CountFill = std::function<void(std::vector<std::uint32_t>& count,
                                         const std::vector<std::uint32_t>& used_count)>;
    void from_netlist(const ExtractedNetlist& netlist, const CountFill& fill);

    NameIndex names_;                         // from a netlist only
    std::vector<std::string_view> instances_; // instance names by number
    std::vector<std::uint32_t> chain_of_;
    std::vector<std::uint32_t> used_begin_;
    std::vector<std::uint32_t> used_count_;
    std::vector<std::uint32_t> used_;
    std::vector<std::string_view> port_names_; // port name by number
    std::vector<Chain> chains_;
};

ChainAssignment build_chain_assignment(const ExtractedNetlist& netlist, const PortCounts& counts);
ChainAssignment build_chain_assignment(const ExtractedNetlist& netlist,
                                       const gds::parser::ComponentPorts& component_ports);

} // namespace orlim_core::shorts
