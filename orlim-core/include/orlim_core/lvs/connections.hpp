// Connection checks: what a netlist comparison cannot see in how ports meet.
#pragma once

#include <vector>

#include "orlim_core/extract/extraction.hpp"
#include "orlim_core/lvs/mapping.hpp"
#include "orlim_core/lvs/result.hpp"

namespace orlim_core::lvs {

// Widths below this many nanometres apart count as equal.
inline constexpr double WIDTH_SLACK_NM = 1.0;
// An open port's neighbours are searched this many tolerances away, at least MIN nanometres.
inline constexpr std::int64_t NEAR_MISS_TOLERANCES = 100;
inline constexpr std::int64_t NEAR_MISS_MIN_NM = 100;

// On the extraction's placed ports and index, in this order: per net (net order) a width
// mismatch (both widths known, more than 1 nm apart) and a cross-section mismatch (both named,
// names differ); per open port (placed order) the nearest port of another instance within the
// near-miss radius, each pair once, unless a port of the open port's equivalent group is
// connected; per spot where three or more ports lie within the tolerance of a port (placed
// order), those ports, each port in one spot at most. Instances are named through `mapping`.
std::vector<ConnectionError> check_connections(const extract::Extraction& x,
                                               const InstanceMapping& mapping,
                                               const std::vector<EquivalentPortGroup>& groups);

} // namespace orlim_core::lvs
