// Conversion of a schematic into one flat netlist in the orlim schema.
#pragma once

#include <string>
#include <string_view>

#include "orlim_core/ops/operation.hpp"
#include "orlim_netlist/extracted.hpp"

namespace orlim_core::ops {

// The cells reduced to one netlist: one cell converted, none empty, two or more flattened
// with the first cell as top.
orlim_netlist::ExtractedNetlist reduce(px_netlist::RecursiveNetlist&& cells);

// A schematic file (flat or a map of cells); a failure is reported by its error's display
// text.
Reported<orlim_netlist::ExtractedNetlist> convert_file(const std::string& path);

// Schematic JSON text (a map of cells or one flat netlist); a failure is reported by the JSON
// reader's message.
Reported<orlim_netlist::ExtractedNetlist> convert_json(std::string_view json);

} // namespace orlim_core::ops
