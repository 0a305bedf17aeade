// Simplification: two-port instances removed from a schematic, the result in the orlim
// schema or in the Plarix schema.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "orlim_core/ops/operation.hpp"
#include "orlim_netlist/extracted.hpp"
#include "orlim_netlist/twoports.hpp"

namespace orlim_core::ops {

// Output schema: "keep" takes the orlim schema when the input reads as an orlim netlist.
enum class Schema { Keep, Orlim, Plarix };

// Where the netlist comes from, which decides the details that differ between the fronts:
// JSON text is read once, its Plarix route takes fewer than two cells as one netlist and
// flattens only two or more; a file is read as YAML, its orlim route loads the file as a
// schematic, and its Plarix route tells a flat file from a map of cells by the flat test and
// flattens every map of cells when asked to.
struct JsonText {
    std::string_view text;
};
struct SchematicFile {
    std::string path;
};
using SimplifySource = std::variant<JsonText, SchematicFile>;

struct SimplifyOptions {
    orlim_netlist::ComponentFilter filter;
    Schema schema = Schema::Keep;
    bool flatten = false; // Plarix schema: flatten a map of cells (first cell as top) first
};

// The orlim schema, one Plarix netlist, or Plarix cells simplified one by one.
using Simplified = std::variant<orlim_netlist::ExtractedNetlist, px_netlist::Netlist,
                                px_netlist::RecursiveNetlist>;

// A failure is reported by the reader's message, a file-system message, or (orlim route of a
// file) the loading error's display text.
Reported<Simplified> simplify(const SimplifySource& source, const SimplifyOptions& options);

// YAML text, or pretty JSON with two-space indentation.
std::string to_text(const Simplified& netlist, TextFormat format);

} // namespace orlim_core::ops
