// Preparing a loaded schematic for comparison: the flat netlist of its top cell, the
// positions of the top cell's instances and its cell names; and the names of array elements.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "orlim_core/strings.hpp"
#include "orlim_netlist/extracted.hpp"

namespace orlim_core::schematic {

using Placements = std::unordered_map<std::string, std::pair<double, double>, StringHash, StringEq>;

// Instance name -> (x, y); a missing or non-numeric coordinate is 0.0.
Placements extract_placements(
    const px_netlist::OrderedMap<px_netlist::OrderedMap<px_netlist::Value>>& placements);

struct PreparedSchematic {
    orlim_netlist::ExtractedNetlist netlist;
    Placements placements;
    std::unordered_set<std::string, StringHash, StringEq> cells;
};

// The flat netlist of the top cell (`top` when it names a cell, else the first cell), the
// positions of its instances and, for two or more cells, every cell name.
PreparedSchematic process_schematic(const px_netlist::RecursiveNetlist& schematics,
                                    std::optional<std::string_view> top);

// "base<col.row>" -> (base, "col.row"), as views of the name; nothing for any other name.
std::optional<std::pair<std::string_view, std::string_view>>
split_array_name(std::string_view name);
// The same pieces as copies.
std::optional<std::pair<std::string, std::string>> parse_array_base(std::string_view name);

} // namespace orlim_core::schematic
