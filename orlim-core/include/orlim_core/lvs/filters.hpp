// Refinements of a comparison result: equivalent ports, and geometric shorts seen against
// the schematic.
#pragma once

#include <span>

#include "orlim_core/lvs/result.hpp"
#include "orlim_netlist/extracted.hpp"

namespace orlim_core::lvs {

// Open ports of a group are forgiven when any port of the group is connected on that
// instance, otherwise reported together; a schematic net realised through an equivalent
// port is no longer missing. No groups: the result is left unchanged.
void filter_equivalent_ports(LvsResult& result, std::span<const EquivalentPortGroup> groups,
                             const orlim_netlist::ExtractedNetlist& schematic,
                             const orlim_netlist::ExtractedNetlist& layout);

// Shorts between ports the schematic connects anyway are dropped, shorts joining ports it
// keeps apart add net errors, and nets the overlap realises are no longer missing. No
// shorts: the result is left unchanged.
void filter_schematic_shorts(LvsResult& result, const orlim_netlist::ExtractedNetlist& schematic,
                             std::span<const EquivalentPortGroup> groups);

} // namespace orlim_core::lvs
