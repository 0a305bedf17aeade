// What extraction gathers while it walks the hierarchy: the instance table, the placed ports
// and where their texts are.
#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "orlim_core/error.hpp"
#include "orlim_core/extract/extraction.hpp"
#include "orlim_core/extract/ports.hpp"
#include "orlim_core/gds/parser.hpp"
#include "orlim_core/release.hpp"
#include "orlim_core/strings.hpp"

namespace orlim_core::extract {

// Instance name -> component id in first-insertion order, over borrowed texts. A repeated
// name takes the later component and keeps its first place.
class InstanceTable {
public:
    // The instance's slot: its place in insertion order.
    std::uint32_t insert_or_assign(std::string_view name, std::uint32_t component);
    void reserve(std::size_t n);
    // Hints the cache about a coming insertion of the name.
    void prefetch(std::string_view name) const;
    static constexpr std::uint32_t none = UINT32_MAX;
    // The name's slot, or none. After a release the index is built again first.
    std::uint32_t find(std::string_view name);
    // Frees the hash index; names and components stay.
    void release_index() { release(buckets_); }
    // Copies the names that lie within [first, last) into the arena and views the copies.
    void copy_names_within(const char* first, const char* last, StringArena& arena);
    std::size_t size() const { return names_.size(); }
    std::string_view name(std::uint32_t slot) const { return names_[slot]; }
    std::uint32_t component(std::uint32_t slot) const { return components_[slot]; }

private:
    void rehash(std::size_t buckets);

    std::vector<std::string_view> names_;
    std::vector<std::uint32_t> components_;
    struct Bucket {
        std::uint32_t hash;
        std::uint32_t slot; // slot + 1; 0: empty
    };
    std::vector<Bucket> buckets_;
};

// A referenced cell as extraction uses it: its component name, raw ports (null: none) and
// the raw-port id of the first of them.
struct CellInfo {
    std::string_view component;
    std::uint32_t component_id = 0; // into Accumulator::components
    const std::vector<gds::metadata::RawPort>* ports = nullptr;
    std::uint32_t first_raw = 0; // into Accumulator::raw_ports
};

struct Accumulator {
    InstanceTable instances;                  // name -> component id, extraction order
    std::vector<std::string_view> components; // by component id: one per referenced cell
    // Per slot: the origin of the instance's last recording, database units.
    std::vector<std::pair<std::int64_t, std::int64_t>> origins;
    // The placed-port list: instance ids are slots of `instances`, raw-port ids index
    // `raw_ports` and `raw_types`.
    std::vector<PortSpot> ports;
    // The ports of the referenced cells, cell by cell, and their type ids (0: untyped).
    std::vector<const gds::metadata::RawPort*> raw_ports;
    std::vector<std::uint32_t> raw_types;
    // The first placed port of each recording of an instance with ports, in order: its ports
    // run to the next one's first. Only the walk and the port identities read them.
    std::vector<std::uint32_t> recordings;
    StringArena names;                  // hierarchical names of flattened instances
    Diagnostics* diagnostics = nullptr; // where merged instance names are reported

    // The component and ports of a referenced cell, looked up once per cell name.
    CellInfo cell(const gds::parser::GdsData& gds, std::string_view cell_name);
    // Forgets the cell lookups, which view the layout's cell names, once the walk is done.
    void end_walk();

    // The instance name and raw port of a placed port.
    std::string_view instance_of(const PortSpot& p) const { return instances.name(p.instance); }
    std::string_view component_of(std::uint32_t slot) const {
        return components[instances.component(slot)];
    }
    const gds::metadata::RawPort& raw_of(const PortSpot& p) const { return *raw_ports[p.raw]; }

private:
    std::unordered_map<std::string_view, CellInfo> cells_;
    std::unordered_map<std::string_view, std::uint32_t> type_ids_;
    std::string_view last_name_;
    CellInfo last_;
    StringArena components_;
};

// Records one instance: its component, origin and placed ports.
void record_instance(Accumulator& acc, const gds::parser::GdsData& gds, std::string_view name,
                     const CellInfo& cell, const Placement& placement);

// Adds the contents of cell `cell` placed at `placement` under the name prefix, flattening
// further the children whose component is in the set. The layout's hierarchy is acyclic (the
// loader refuses cycles), so this walk ends; it keeps its own stack, so depth costs no
// native stack.
Result<void> extract_cell_recursive(const gds::parser::GdsData& gds, std::string_view cell,
                                    std::string_view prefix, const Placement& placement,
                                    const FlattenSet& flatten, Accumulator& acc);

// Top-cell port name -> index of the placed port it exposes, in result order: for each top
// port, the last unconnected placed port within the tolerance among its grid candidates.
// `connected(i)` tells whether placed port i's (instance, port) is an endpoint of a net.
template <class Connected>
std::vector<std::pair<std::string_view, std::uint32_t>>
expose_top_ports(const std::vector<gds::metadata::RawPort>& top_ports,
                 const std::vector<PortSpot>& ports, const PortIndex& index,
                 std::int64_t tolerance_nm, double um_per_dbu, Connected&& connected) {
    // Few top ports: entries are found by name through a small map of positions.
    std::vector<std::pair<std::string_view, std::uint32_t>> result;
    OrderedMap<std::size_t> at;
    std::vector<std::uint32_t> near;
    for (const gds::metadata::RawPort& t : top_ports) {
        const double tx = um_per_dbu * static_cast<double>(t.x);
        const double ty = um_per_dbu * static_cast<double>(t.y);
        near.clear();
        index.candidates(round_to_i64(tx * 1000.0), round_to_i64(ty * 1000.0), near);
        for (std::uint32_t c : near) {
            const PortSpot& pc = ports[c];
            if (!within_tolerance(tx - pc.x, tolerance_nm) ||
                !within_tolerance(ty - pc.y, tolerance_nm) || connected(c)) {
                continue;
            }
            if (auto it = at.find(t.name); it != at.end()) {
                result[it->second].second = c;
            } else {
                at.emplace(t.name, result.size());
                result.emplace_back(t.name, c);
            }
        }
    }
    return result;
}

} // namespace orlim_core::extract
