// The LVS result as a marker database: one category per kind of error, one item per error
// with its message and, where positions are known, markers at the place of the error.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "orlim_core/lvs/positions.hpp"
#include "orlim_core/lvs/result.hpp"
#include "orlim_rdb/rdb.hpp"
#include "px_netlist/netlist.hpp"

namespace orlim_core::lvs {

// Schematic instance name -> (x, y) in micrometres.
using Placements = std::unordered_map<std::string, std::pair<double, double>,
                                      px_netlist::StringHash, px_netlist::StringEq>;

// All items are filed under `cell`. `placements` (may be null) places instances that are
// missing in the layout.
orlim_rdb::ReportDatabase to_rdb_with_positions(const LvsResult& result, std::string_view cell,
                                                const PortPositions& positions,
                                                const Placements* placements);

} // namespace orlim_core::lvs
