// Pairing of layout instance names with schematic instance names, by position and by array
// structure, and the renaming of the layout netlist.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "orlim_core/strings.hpp"
#include "orlim_netlist/extracted.hpp"

namespace orlim_core::lvs {

// Instance name -> (x, y) in micrometres.
using Positions = std::unordered_map<std::string, std::pair<double, double>, StringHash, StringEq>;
// Layout instance name -> schematic instance name; only names that change.
using InstanceMapping = std::unordered_map<std::string, std::string, StringHash, StringEq>;

// Layout instances whose names the schematic lacks, paired with unmatched schematic
// instances of the same component: the nearest within 1 micrometre (ties: first in layout
// order), then whole arrays with the same element indices (nearest origin first).
InstanceMapping build_instance_mapping(const orlim_netlist::ExtractedNetlist& schematic,
                                       const orlim_netlist::ExtractedNetlist& layout,
                                       const Positions& schematic_placements,
                                       const Positions& layout_positions);

// The layout as the mapping reads it: the instances whose names the schematic lacks, in
// layout order, with their components and positions (none: not known). Instances of
// components without an unmatched placed schematic instance may be left out unless their
// names are array element names. Texts are borrowed.
struct MappingLayout {
    std::vector<std::string_view> names;
    std::vector<std::string_view> components;
    std::vector<std::optional<std::pair<double, double>>> positions;
};

// The same mapping from the layout's instances the schematic lacks and, per schematic
// instance in netlist order, whether the layout has an instance of its name.
InstanceMapping build_instance_mapping(const orlim_netlist::ExtractedNetlist& schematic,
                                       const std::vector<bool>& in_layout,
                                       const Positions& schematic_placements,
                                       const MappingLayout& layout);

// The name under the mapping: its new name, or itself.
inline std::string_view rename(const InstanceMapping& mapping, std::string_view name) {
    const auto it = mapping.find(name);
    return it == mapping.end() ? name : std::string_view(it->second);
}

// Renames instances (order kept; when two end up with one name, the first position and the
// later component win), both ends of every net, the open ports and the instance of every
// top-level port.
void remap_netlist(orlim_netlist::ExtractedNetlist& netlist,
                   std::vector<px_netlist::InstancePort>& open_ports,
                   const InstanceMapping& mapping);

// The table keyed by the new names; of two entries meeting on one name the one of the
// later original name, in byte order, wins, so the result does not depend on hash order.
Positions remap_positions(const Positions& positions, const InstanceMapping& mapping);

} // namespace orlim_core::lvs
