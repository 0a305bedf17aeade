// Schematic input: file arguments, the choice between one flat netlist and a map of cells,
// and loading schematic files or JSON text into one map of cells.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "orlim_core/error.hpp"
#include "orlim_text/document.hpp"
#include "px_netlist/netlist.hpp"

namespace orlim_core::schematic {

using px_netlist::ReadOptions;
using px_netlist::RecursiveNetlist;

// A schematic file argument: "path", or "name:path" naming the cell of a flat file.
struct SchematicEntry {
    std::optional<std::string> name;
    std::string path;
};

// "name:path" when a colon follows a non-empty name and neither a slash nor a backslash
// follows the colon; otherwise the whole text is the path.
SchematicEntry parse_named_path(std::string_view text);

// The cell name of "x.pic.yml" or "x.pic.yaml" ("x"); nothing for other file names.
std::optional<std::string> pic_yml_stem(std::string_view path);

// Whether the text's first line that is neither empty nor a comment starts with a netlist
// field ("instances:", "connections:", "routes:", "nets:", "ports:", "placements:").
bool is_flat_netlist(std::string_view text);

// Whether a schematic document is one flat netlist rather than a map of cells: its text
// passes is_flat_netlist, or any of its top-level keys is a netlist field (files written by
// layout tools often start with keys such as "name:" or "pdk:").
bool is_flat_schematic(std::string_view text, const orlim_text::Document& doc);

// Why flattening these cells (any of them as top) would exceed the limit on what a
// flattening may produce; nothing when it stays within it.
std::optional<std::string> check_flattening(const RecursiveNetlist& cells);

// One schematic document as cells: a flat netlist becomes the one cell `flat_name`, a map of
// cells gives its cells in document order.
orlim_text::ReadResult<RecursiveNetlist> read_schematic(std::string_view text,
                                                        const orlim_text::Document& doc,
                                                        std::string_view flat_name,
                                                        ReadOptions options = {});

// JSON text of a schematic: a map of cells, or one flat netlist taken as the cell "top".
orlim_text::ReadResult<RecursiveNetlist> read_schematic_json(std::string_view text,
                                                             ReadOptions options = {});

// Reads the files in order into one map of cells. A flat file becomes one cell named by the
// entry's name, else its ".pic.yml" stem, else its file stem, else "top"; a file of cells adds
// its own cells. A name given again replaces that cell and keeps its first position.
Result<RecursiveNetlist> load_schematics(std::span<const SchematicEntry> entries,
                                         ReadOptions options = {});

// What load_schematics gives, as compact JSON text. A single YAML file of one cell is read
// straight into that text, without building the netlist model.
Result<std::string> load_schematics_json(std::span<const SchematicEntry> entries);

} // namespace orlim_core::schematic
