/*
 * Reads schematic YAML or JSON into a RecursiveNetlist, a map from cell names to px_netlist
 * netlists. A text counts as flat when its first meaningful line starts a netlist field, or when
 * the parsed document reads as a netlist. Flat texts become one cell named after the entry, and
 * other texts are read as a hierarchy. load_schematics tries the lean YAML reader first and falls
 * back to the full document reader. It merges cells across files, letting later files replace
 * same-named cells, and rejects hierarchies whose flattening would exceed MAX_FLATTENED_ITEMS.
 */
#include "orlim_core/schematic/load.hpp"

#include <filesystem>

#include "orlim_core/io.hpp"
#include "orlim_core/release.hpp"
#include "orlim_netlist/extracted.hpp"
#include "orlim_text/constants.hpp"
#include "orlim_text/utf8.hpp"
#include "px_netlist/lean.hpp"

namespace orlim_core::schematic {

using px_netlist::Netlist;
using px_netlist::RecursiveNetlist;

SchematicEntry parse_named_path(std::string_view text) {
    const std::size_t colon = text.find(':');
    // A colon splits off a name only with text on both sides and no slash right after it. So
    // top:a.yml gives the name top, while C:\x.yml and c:/x.yml stay plain paths.
    if (colon != std::string_view::npos && colon > 0 && colon + 1 < text.size() &&
        text[colon + 1] != '/' && text[colon + 1] != '\\') {
        return {std::string(text.substr(0, colon)), std::string(text.substr(colon + 1))};
    }
    return {std::nullopt, std::string(text)};
}

namespace {

std::string file_name(std::string_view path) {
    return std::filesystem::path(path).filename().string();
}

} // namespace

std::optional<std::string> pic_yml_stem(std::string_view path) {
    const std::string name = file_name(path);
    if (!orlim_text::is_valid_utf8(name)) {
        return std::nullopt;
    }
    // Both double suffixes are tried before any plain stem, so a.pic.yml gives a rather than
    // a.pic.
    for (std::string_view suffix : {std::string_view(".pic.yml"), std::string_view(".pic.yaml")}) {
        if (std::string_view(name).ends_with(suffix)) {
            return name.substr(0, name.size() - suffix.size());
        }
    }
    return std::nullopt;
}

bool is_flat_netlist(std::string_view text) {
    constexpr std::string_view fields[] = {
        "instances:", "connections:", "routes:", "nets:", "ports:", "placements:"};
    auto is_space = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
    };
    std::size_t pos = 0;
    // After a final newline, pos equals text.size(); that empty last line ends the loop through
    // the break below.
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        while (!line.empty() && is_space(line.front())) {
            line.remove_prefix(1);
        }
        while (!line.empty() && is_space(line.back())) {
            line.remove_suffix(1);
        }
        // Blank and comment lines are skipped. Only the first other line decides, so a netlist
        // field below any other key is not seen.
        if (line.empty() || line.front() == '#') {
            if (end == text.size()) {
                break;
            }
            continue;
        }
        for (std::string_view f : fields) {
            if (line.starts_with(f)) {
                return true;
            }
        }
        return false;
    }
    return false;
}

namespace {

std::string cell_name(const SchematicEntry& entry) {
    if (entry.name) {
        return *entry.name;
    }
    // Names are chosen in order: the explicit name, then a .pic.yml stem, then the plain stem,
    // then the default name for an empty or non-UTF-8 stem.
    if (auto stem = pic_yml_stem(entry.path)) {
        return *stem;
    }
    const std::string stem = std::filesystem::path(entry.path).stem().string();
    if (!stem.empty() && orlim_text::is_valid_utf8(stem)) {
        return stem;
    }
    return std::string(orlim_text::DEFAULT_CELL_NAME);
}

} // namespace

std::optional<std::string> check_flattening(const RecursiveNetlist& cells) {
    // A single cell has nothing to flatten, so it is never rejected.
    if (cells.size() < 2) {
        return std::nullopt;
    }
    const auto size = orlim_netlist::largest_flattening(cells);
    constexpr std::uint64_t cap = orlim_text::MAX_FLATTENED_ITEMS;
    // The message names instances whenever both counts exceed the cap.
    if (size.instances > cap || size.nets > cap) {
        return "hierarchy too large: flattening it would produce more than " + std::to_string(cap) +
               (size.instances > cap ? " instances" : " nets");
    }
    return std::nullopt;
}

bool is_flat_schematic(std::string_view text, const orlim_text::Document& doc) {
    return is_flat_netlist(text) || px_netlist::is_netlist_document(doc, doc.root());
}

orlim_text::ReadResult<RecursiveNetlist> read_schematic(std::string_view text,
                                                        const orlim_text::Document& doc,
                                                        std::string_view flat_name,
                                                        ReadOptions options) {
    // A hierarchy is checked for flattening size only when it was read successfully; a read error
    // is returned as is.
    if (!is_flat_schematic(text, doc)) {
        auto cells = px_netlist::read_recursive(doc, doc.root(), options);
        if (cells) {
            if (auto e = check_flattening(*cells)) {
                return std::unexpected(orlim_text::ReadError{std::move(*e)});
            }
        }
        return cells;
    }
    auto netlist = Netlist::read(doc, doc.root(), options);
    if (!netlist) {
        return std::unexpected(netlist.error());
    }
    RecursiveNetlist cells;
    // The flat netlist is wrapped as a single cell keyed by flat_name.
    cells.emplace(std::string(flat_name), std::move(*netlist));
    return cells;
}

orlim_text::ReadResult<RecursiveNetlist> read_schematic_json(std::string_view text,
                                                             ReadOptions options) {
    auto doc = orlim_text::Document::from_json(text);
    if (!doc) {
        return std::unexpected(doc.error());
    }
    return read_schematic(text, *doc, orlim_text::DEFAULT_CELL_NAME, options);
}

Result<RecursiveNetlist> load_schematics(std::span<const SchematicEntry> entries,
                                         ReadOptions options) {
    RecursiveNetlist out;
    for (const SchematicEntry& entry : entries) {
        auto text = read_file_text(entry.path);
        if (!text) {
            return Unexpected(OrlimError::io(text.error()));
        }
        if (auto lean =
                px_netlist::LeanCells::from_yaml(*text, is_flat_netlist(*text), cell_name(entry))) {
            // The file text is released as soon as the lean cells are built, before the model is
            // made.
            release(*text);
            auto cells = std::move(*lean).to_model(options);
            if (auto e = check_flattening(cells)) {
                return Unexpected(OrlimError::from_reader(orlim_text::ReadError{std::move(*e)}));
            }
            for (auto it = cells.begin(); it != cells.end(); ++it) {
                // insert_or_assign lets a cell from a later entry replace a same-named cell from
                // an earlier one.
                out.insert_or_assign(it->first, std::move(it.value()));
            }
            continue;
        }
        auto doc = orlim_text::Document::from_yaml(*text);
        if (!doc) {
            return Unexpected(OrlimError::from_reader(doc.error()));
        }
        auto cells = read_schematic(*text, *doc, cell_name(entry), options);
        if (!cells) {
            return Unexpected(OrlimError::from_reader(cells.error()));
        }
        for (auto it = cells->begin(); it != cells->end(); ++it) {
            out.insert_or_assign(it->first, std::move(it.value()));
        }
    }
    // Each file's hierarchy was checked on its own, but cells merged from several files can form a
    // larger one, so the merged map is checked again.
    if (entries.size() > 1) {
        if (auto e = check_flattening(out)) {
            return Unexpected(OrlimError::parse(std::move(*e)));
        }
    }
    return out;
}

Result<std::string> load_schematics_json(std::span<const SchematicEntry> entries) {
    // A single file whose lean read gives exactly one cell goes straight to JSON; every other case
    // goes through load_schematics.
    if (entries.size() == 1) {
        auto text = read_file_text(entries[0].path);
        if (!text) {
            return Unexpected(OrlimError::io(text.error()));
        }
        auto cells =
            px_netlist::LeanCells::from_yaml(*text, is_flat_netlist(*text), cell_name(entries[0]));
        // More than one cell needs the flattening check of the full model.
        if (cells && cells->size() == 1) {
            // The text is not needed any more: its room takes the JSON text, which is about as
            // long, without touching fresh memory.
            return cells->to_json(std::move(*text));
        }
    }
    auto cells = load_schematics(entries);
    if (!cells) {
        return Unexpected(std::move(cells.error()));
    }
    return px_netlist::recursive_to_json(*cells, false);
}

} // namespace orlim_core::schematic
