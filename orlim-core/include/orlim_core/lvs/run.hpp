// One whole LVS check: schematic preparation, extraction, instance mapping, comparison,
// filters and short detection.
#pragma once

#include <filesystem>
#include <vector>

#include "orlim_core/error.hpp"
#include "orlim_core/extract/extraction.hpp"
#include "orlim_core/lvs/mapping.hpp"
#include "orlim_core/lvs/positions.hpp"
#include "orlim_core/lvs/result.hpp"
#include "orlim_core/schematic/prepare.hpp"
#include "orlim_netlist/extracted.hpp"
#include "px_netlist/netlist.hpp"

namespace orlim_core::lvs {

struct LvsOutput {
    LvsResult result;
    // The layout as extracted (it keeps the layout file's data) and the mapping of its
    // instance names onto schematic names.
    extract::Extraction extraction;
    InstanceMapping mapping;
    // The prepared schematic that was compared, and its instances' placements.
    orlim_netlist::ExtractedNetlist schematic;
    schematic::Placements placements;

    // (instance, port) -> position, under the mapped instance names, for the instances that
    // the result names (all that its markers look up).
    PortPositions port_positions() const;
};

// Reads the layout once, prepares the schematic's top cell (`config.top_cell`, else the
// layout's top cell name, else the first cell), extracts the layout with the schematic's cells
// flattened, maps and renames layout instances, compares, and applies the equivalent-port
// filter and, when layers are configured, short detection. Fails only when the layout cannot
// be loaded or extracted; mismatches are the result. The schematic collection is released
// once prepared.
Result<LvsOutput> run_lvs(px_netlist::RecursiveNetlist schematics,
                          const std::filesystem::path& layout, const LvsConfig& config);
// The same check of a layout already read (or the error of reading it).
Result<LvsOutput> run_lvs(px_netlist::RecursiveNetlist schematics,
                          Result<gds::parser::GdsData> layout, const LvsConfig& config);

} // namespace orlim_core::lvs
