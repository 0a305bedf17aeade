/*
 * Turns one schematic file or a JSON text into an ExtractedNetlist, reading only connectivity, and
 * reports read failures as display text. reduce converts a single cell directly and reduces
 * anything else as a hierarchy.
 */
#include "orlim_core/ops/convert.hpp"

#include "orlim_core/schematic/load.hpp"

namespace orlim_core::ops {

using orlim_netlist::ExtractedNetlist;

ExtractedNetlist reduce(px_netlist::RecursiveNetlist&& cells) {
    // A single cell needs no hierarchy reduction; an empty map goes on to reduce_recursive.
    if (cells.size() == 1) {
        return ExtractedNetlist::from_netlist(std::move(cells.begin().value()));
    }
    return orlim_netlist::reduce_recursive(cells);
}

Reported<ExtractedNetlist> convert_file(const std::string& path) {
    const schematic::SchematicEntry entry{std::nullopt, path};
    // Only the connectivity reaches the result.
    auto cells = schematic::load_schematics(std::span(&entry, 1), {.keep_values = false});
    if (!cells) {
        return std::unexpected(cells.error().display());
    }
    return reduce(std::move(*cells));
}

Reported<ExtractedNetlist> convert_json(std::string_view json) {
    auto cells = schematic::read_schematic_json(json, {.keep_values = false});
    if (!cells) {
        return std::unexpected(cells.error().message);
    }
    return reduce(std::move(*cells));
}

} // namespace orlim_core::ops
