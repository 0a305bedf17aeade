/*
 * Simplifies a netlist given as JSON text or as a YAML file, along one of two routes. The orlim
 * route reduces the cells to an ExtractedNetlist and simplifies that. The Plarix route keeps
 * px_netlist cells and simplifies a single netlist, a flattened hierarchy, or each cell on its
 * own. When the schema is Keep, resolve picks the route by trying to read the document as an orlim
 * netlist. to_text renders either kind of result as JSON or YAML.
 */
#include "orlim_core/ops/simplify.hpp"

#include "orlim_core/io.hpp"
#include "orlim_core/ops/convert.hpp"
#include "orlim_core/schematic/load.hpp"
#include "orlim_netlist/simplify.hpp"
#include "orlim_text/constants.hpp"

namespace orlim_core::ops {

using orlim_netlist::ExtractedNetlist;
using px_netlist::Netlist;
using px_netlist::RecursiveNetlist;

namespace {

// The Plarix route on cells read from the source: one netlist simplified, the cells
// flattened into the first and simplified, or every cell simplified on its own.
Simplified plarix_route(RecursiveNetlist&& cells, bool single, const SimplifyOptions& options) {
    if (single) {
        Netlist only;
        // An empty map simplifies a default-constructed netlist rather than failing.
        if (!cells.empty()) {
            only = std::move(cells.begin().value());
        }
        return orlim_netlist::simplify_px_netlist(std::move(only), options.filter);
    }
    if (options.flatten) {
        // The first cell in map order is taken as the top; with no cells the top is an empty name.
        const std::string top = cells.empty() ? std::string() : cells.begin()->first;
        auto flat = orlim_netlist::flatten_recursive(cells, top).into_netlist();
        // Cells are cleared once flattened, so their memory is not held while the flat netlist is
        // simplified.
        cells.clear();
        return orlim_netlist::simplify_px_netlist(std::move(flat), options.filter);
    }
    return orlim_netlist::simplify_recursive_netlist(std::move(cells), options.filter);
}

Simplified orlim_route(RecursiveNetlist&& cells, const SimplifyOptions& options) {
    const ExtractedNetlist netlist = reduce(std::move(cells));
    // Clearing releases whatever reduce left in cells before simplification runs.
    cells.clear();
    return orlim_netlist::simplify_netlist(netlist, options.filter);
}

// Keep: the orlim schema when the document reads as an orlim netlist.
Schema resolve(Schema schema, const orlim_text::Document& doc) {
    if (schema != Schema::Keep) {
        return schema;
    }
    return ExtractedNetlist::read(doc, doc.root()) ? Schema::Orlim : Schema::Plarix;
}

Reported<Simplified> simplify_json(std::string_view text, const SimplifyOptions& options) {
    RecursiveNetlist cells;
    Schema schema;
    {
        auto doc = orlim_text::Document::from_json(text);
        if (!doc) {
            return std::unexpected(doc.error().message);
        }
        schema = resolve(options.schema, *doc);
        // The orlim schema needs only the connectivity.
        auto read = schematic::read_schematic(text, *doc, orlim_text::DEFAULT_CELL_NAME,
                                              {.keep_values = schema == Schema::Plarix});
        if (!read) {
            return std::unexpected(read.error().message);
        }
        cells = std::move(*read);
    }
    if (schema == Schema::Orlim) {
        return orlim_route(std::move(cells), options);
    }
    // Zero or one cells count as a single netlist; two or more take the flatten or per-cell path.
    const bool single = cells.size() < 2;
    return plarix_route(std::move(cells), single, options);
}

Reported<Simplified> simplify_file(const std::string& path, const SimplifyOptions& options) {
    auto text = read_file_text(path);
    if (!text) {
        return std::unexpected(describe_os_error(text.error()));
    }
    // An explicit Orlim schema skips the YAML parse and goes straight to load_schematics below.
    if (options.schema != Schema::Orlim) {
        // One parse serves the detection and the Plarix reading.
        auto doc = orlim_text::Document::from_yaml(*text);
        // A failed parse makes orlim_schema false, so the parse error is reported in the branch
        // below.
        const bool orlim_schema = doc && resolve(options.schema, *doc) == Schema::Orlim;
        if (!orlim_schema) {
            if (!doc) {
                return std::unexpected(doc.error().message);
            }
            const bool flat = schematic::is_flat_schematic(*text, *doc);
            // Flattening keeps only the connectivity.
            auto cells = schematic::read_schematic(*text, *doc, orlim_text::DEFAULT_CELL_NAME,
                                                   {.keep_values = flat || !options.flatten});
            if (!cells) {
                return std::unexpected(cells.error().message);
            }
            return plarix_route(std::move(*cells), flat, options);
        }
    }
    // The orlim route loads the file as a schematic.
    text->clear();
    text->shrink_to_fit();
    const schematic::SchematicEntry entry{std::nullopt, path};
    auto cells = schematic::load_schematics(std::span(&entry, 1), {.keep_values = false});
    if (!cells) {
        return std::unexpected(cells.error().display());
    }
    return orlim_route(std::move(*cells), options);
}

} // namespace

Reported<Simplified> simplify(const SimplifySource& source, const SimplifyOptions& options) {
    if (const auto* json = std::get_if<JsonText>(&source)) {
        return simplify_json(json->text, options);
    }
    return simplify_file(std::get<SchematicFile>(source).path, options);
}

std::string to_text(const Simplified& netlist, TextFormat format) {
    return std::visit(
        [format](const auto& n) {
            using N = std::decay_t<decltype(n)>;
            // A RecursiveNetlist comes from the per-cell Plarix route; every other alternative has
            // its own to_json and to_yaml.
            if constexpr (std::is_same_v<N, RecursiveNetlist>) {
                return format == TextFormat::Json ? px_netlist::recursive_to_json(n)
                                                  : px_netlist::recursive_to_yaml(n);
            } else {
                return format == TextFormat::Json ? n.to_json() : n.to_yaml();
            }
        },
        netlist);
}

} // namespace orlim_core::ops
