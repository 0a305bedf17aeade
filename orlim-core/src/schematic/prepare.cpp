/*
 * Prepares schematics for comparison. process_schematic turns one cell into an ExtractedNetlist
 * directly, or flattens a hierarchy from its top cell, and takes x/y placements from the chosen
 * cell. split_array_name and parse_array_base recognise names ending in <i.j> with two decimal
 * indexes.
 */
#include "orlim_core/schematic/prepare.hpp"

#include <charconv>

namespace orlim_core::schematic {

using px_netlist::Netlist;
using px_netlist::RecursiveNetlist;

Placements extract_placements(
    const px_netlist::OrderedMap<px_netlist::OrderedMap<px_netlist::Value>>& placements) {
    Placements out;
    out.reserve(placements.size());
    auto coordinate = [](const px_netlist::OrderedMap<px_netlist::Value>& fields,
                         std::string_view key) {
        auto it = fields.find(key);
        // A missing or non-numeric x or y reads as 0.0.
        return it != fields.end() && it->second.is_number() ? it->second.get<double>() : 0.0;
    };
    for (const auto& [name, fields] : placements) {
        out.insert_or_assign(name, std::pair{coordinate(fields, "x"), coordinate(fields, "y")});
    }
    return out;
}

PreparedSchematic process_schematic(const RecursiveNetlist& schematics,
                                    std::optional<std::string_view> top) {
    PreparedSchematic out;
    if (schematics.empty()) {
        return out;
    }
    if (schematics.size() == 1) {
        const Netlist& only = schematics.begin()->second;
        out.netlist = orlim_netlist::ExtractedNetlist::from_netlist(only);
        out.placements = extract_placements(only.placements);
        return out;
    }
    auto cell = schematics.begin();
    // A top that names no cell falls back to the first cell in map order.
    if (top) {
        if (auto it = schematics.find(*top); it != schematics.end()) {
            cell = it;
        }
    }
    // The cell list is filled only for hierarchies; the single-cell case leaves it empty.
    for (const auto& [name, netlist] : schematics) {
        out.cells.insert(name);
    }
    out.netlist = orlim_netlist::flatten_recursive(schematics, cell->first);
    out.placements = extract_placements(cell->second.placements);
    return out;
}

namespace {

bool is_index(std::string_view s) {
    // A single leading plus is accepted, so +3 is an index, while ++3 and an empty string are not.
    if (s.starts_with('+')) {
        s.remove_prefix(1);
    }
    if (s.empty()) {
        return false;
    }
    for (char c : s) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    // The digits alone are not enough: from_chars fails on values beyond the uint64 range, such as
    // 99999999999999999999.
    std::uint64_t v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc{};
}

} // namespace

std::optional<std::pair<std::string_view, std::string_view>>
split_array_name(std::string_view name) {
    if (!name.ends_with('>')) {
        return std::nullopt;
    }
    const std::string_view body = name.substr(0, name.size() - 1);
    // rfind takes the last <, so a<b><1.2> splits into the base a<b> and the index 1.2.
    const std::size_t open = body.rfind('<');
    if (open == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view index = body.substr(open + 1);
    const std::size_t dot = index.find('.');
    if (dot == std::string_view::npos || !is_index(index.substr(0, dot)) ||
        !is_index(index.substr(dot + 1))) {
        return std::nullopt;
    }
    // The index comes back with its dot and without brackets, for example 3.0 from x<3.0>.
    return std::pair{body.substr(0, open), index};
}

std::optional<std::pair<std::string, std::string>> parse_array_base(std::string_view name) {
    const auto split = split_array_name(name);
    if (!split) {
        return std::nullopt;
    }
    return std::pair{std::string(split->first), std::string(split->second)};
}

} // namespace orlim_core::schematic
