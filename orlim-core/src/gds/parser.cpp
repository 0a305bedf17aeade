/*
 * Turns a GDS stream library into per-cell instance lists and per-cell port metadata, and builds a
 * table from component names to port names. Loading funnels into from_library, which works in a
 * fixed order. It first checks the hierarchy for cycles and the instance total, then parses the
 * context cell's properties into ports with cross-section widths. Next, every other structure's
 * single and array references become named instances, and the placement elements of structures
 * nothing references are erased. Finally, references to undefined cells raise warnings. Generated
 * and converted instance names are stored through data.names.
 */
#include "orlim_core/gds/parser.hpp"

#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <unordered_set>

#include "orlim_text/utf8.hpp"
#include "orlim_text/writer.hpp"
#include "px_netlist/netlist.hpp"

namespace orlim_core::gds::parser {

namespace {

using stream::Element;
using stream::ElementKind;

// Returns the value of the first property with attribute 0. The view is empty when there is no
// such property, and an empty value gives the same result.
std::string_view name_property(const stream::Library& lib, const Element& e) {
    for (const stream::Property& p : lib.properties_of(e)) {
        if (p.attr == 0) {
            return p.value;
        }
    }
    return {};
}

// The name property as text: invalid UTF-8 bytes become U+FFFD, as every writer shows them,
// so names that differ only there are one name.
std::string_view name_text(GdsData& data, const Element& e) {
    const std::string_view raw = name_property(data.library, e);
    // A valid name is returned as a view of the property itself; only converted names go through
    // data.names.
    return orlim_text::is_valid_utf8(raw) ? raw : data.names.store(orlim_text::to_valid_utf8(raw));
}

// This tells a missing name property apart from an empty one, which name_property cannot do.
bool has_name_property(const stream::Library& lib, const Element& e) {
    for (const stream::Property& p : lib.properties_of(e)) {
        if (p.attr == 0) {
            return true;
        }
    }
    return false;
}

void append_int(std::string& out, std::int64_t v) {
    // 24 bytes hold any int64 in decimal, including the 20 characters of its minimum.
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}

// "{cell}_{x}_{y}" with "_r{angle}" and "_m" suffixes.
void append_generated_name(std::string& out, std::string_view cell, std::int64_t x, std::int64_t y,
                           double rotation, bool mirror) {
    // Example: cell "wg" at (100, -20), rotated 90 and mirrored, gives "wg_100_-20_r90_m". Without
    // rotation or mirroring it gives "wg_100_-20".
    out.append(cell);
    out.push_back('_');
    append_int(out, x);
    out.push_back('_');
    append_int(out, y);
    // Any nonzero angle, NaN included, adds a suffix. For example, -0.5 truncates to "_r0" and
    // 89.7 to "_r89".
    if (rotation != 0.0) {
        // Truncation toward zero into 32 bits, saturating like a float-to-int cast.
        std::int32_t r;
        if (std::isnan(rotation)) {
            r = 0;
        } else if (rotation >= 2147483647.0) {
            r = 2147483647;
        } else if (rotation <= -2147483648.0) {
            r = -2147483647 - 1;
        } else {
            r = static_cast<std::int32_t>(rotation);
        }
        out.append("_r");
        append_int(out, r);
    }
    if (mirror) {
        out.append("_m");
    }
}

struct Transform {
    double rotation;
    bool mirror;
};

Transform transform_of(const Element& e) {
    if (!e.has_strans) {
        return {0.0, false};
    }
    return {e.has_angle ? e.angle : 0.0, e.reflect};
}

bool is_context_cell(std::string_view name) {
    return name == CONTEXT_CELL;
}

// Port metadata of every cell that the context cell describes, in reference order. Cross-
// sections written on any element of the context cell give widths to the ports of every cell
// that names them; a cell's own entries come first.
OrderedMap<std::vector<RawPort>> read_context_info(const stream::Library& library,
                                                   double um_per_dbu) {
    OrderedMap<std::vector<RawPort>> cell_ports;
    metadata::CrossSectionTable shared;
    std::string joined;
    // Every structure named CONTEXT_CELL is read, in library order.
    for (const stream::Structure& s : library.structures) {
        if (s.name != CONTEXT_CELL) {
            continue;
        }
        for (const Element& e : s.elements) {
            const auto properties = library.properties_of(e);
            if (properties.empty()) {
                continue;
            }
            // Property values are joined with NUL separators. The metadata parser ends each port's
            // field search at the next NUL, so a port's fields come only from the property value
            // that holds its header.
            joined.clear();
            for (const stream::Property& p : properties) {
                joined.append(p.value);
                joined.push_back('\0');
            }
            auto entries = metadata::parse_properties(joined, um_per_dbu);
            for (auto& [name, width] : entries.cross_sections) {
                shared.insert_or_assign(name, width);
            }
            // Only single references carry ports, filed under the referenced cell's name. A later
            // element for the same cell replaces the earlier list.
            if (e.kind == ElementKind::Sref && !entries.ports.empty()) {
                cell_ports.insert_or_assign(std::string(e.name), std::move(entries.ports));
            }
        }
    }
    // Shared widths are applied only after every element is read, and only to ports still without
    // a width. This way, widths found in a port's own element take precedence, and a cross-section
    // defined later still reaches earlier ports.
    for (auto it = cell_ports.begin(); it != cell_ports.end(); ++it) {
        metadata::apply_shared_widths(it.value(), shared);
    }
    return cell_ports;
}

// The port table of a cell -> ports map (first cell of each component name wins).
ComponentPorts port_table(const OrderedMap<std::vector<RawPort>>& cell_ports) {
    ComponentPorts table;
    for (const auto& [cell, ports] : cell_ports) {
        // Example: cells "mmi_W1_plarix2" and "mmi" both simplify to "mmi", and only the one
        // iterated first fills the entry.
        std::string component = simplify_cell_name(cell);
        if (table.contains(component)) {
            continue;
        }
        std::vector<std::string> names;
        names.reserve(ports.size());
        for (const RawPort& p : ports) {
            names.push_back(p.name);
        }
        table.emplace(std::move(component), std::move(names));
    }
    return table;
}

// The hierarchy checks every load makes before anything walks it.
Result<void> check_hierarchy(const stream::Library& library) {
    if (std::string cycle = stream::find_reference_cycle(library); !cycle.empty()) {
        return Unexpected(OrlimError::gds("recursive cell hierarchy: " + cycle));
    }
    // The instance_count values are summed over structures, not multiplied through the hierarchy.
    // The 64-bit total is compared after each addition, so the error names the structure that
    // crosses MAX_INSTANCES.
    std::uint64_t total = 0;
    for (const stream::Structure& s : library.structures) {
        total += s.instance_count;
        if (total > MAX_INSTANCES) {
            return Unexpected(OrlimError::gds(fmt::format(
                "too many instances: structure '{}' at byte offset {} takes the library past "
                "{} placed instances",
                s.name, s.offset, MAX_INSTANCES)));
        }
    }
    return {};
}

GdsCellData parse_struct(GdsData& data, const stream::Structure& s) {
    GdsCellData cell;
    cell.name = std::string(s.name);
    cell.instances.reserve(s.instance_count);
    std::string buf;
    for (const Element& e : s.elements) {
        if (e.kind != ElementKind::Sref && e.kind != ElementKind::Aref) {
            continue;
        }
        const Transform t = transform_of(e);
        const stream::Point p0 = e.point(0);
        const bool named = has_name_property(data.library, e);
        if (e.kind == ElementKind::Sref) {
            GdsInstanceRef ref{{}, e.name, p0.x, p0.y, t.rotation, t.mirror};
            if (named) {
                ref.name = name_text(data, e);
            } else {
                buf.clear();
                append_generated_name(buf, e.name, p0.x, p0.y, t.rotation, t.mirror);
                ref.name = data.names.store(buf);
            }
            cell.instances.push_back(ref);
            continue;
        }
        // An array with no columns or no rows places nothing. It is skipped with a warning, and
        // the message is supplied as a callable.
        const std::int64_t cols = e.cols;
        const std::int64_t rows = e.rows;
        if (cols < 1 || rows < 1) {
            data.diagnostics.warn(WarningKind::DroppedArray, [&] {
                return fmt::format("cell '{}': array reference to '{}' at byte offset {} has {} "
                                   "columns and {} rows; it places nothing and is dropped",
                                   s.name, e.name, e.offset, cols, rows);
            });
            continue;
        }
        const stream::Point p1 = e.point(1);
        const stream::Point p2 = e.point(2);
        // The pitch is the span to the corner point divided by the count, truncating toward zero,
        // with coordinates widened to 64 bits before subtracting. Example: p0 = (0, 0), p1 = (300,
        // 0) and cols = 3 give col_dx = 100, so the columns sit at x = 0, 100 and 200.
        const std::int64_t col_dx = (std::int64_t{p1.x} - p0.x) / cols;
        const std::int64_t col_dy = (std::int64_t{p1.y} - p0.y) / cols;
        const std::int64_t row_dx = (std::int64_t{p2.x} - p0.x) / rows;
        const std::int64_t row_dy = (std::int64_t{p2.y} - p0.y) / rows;
        std::string base;
        if (named) {
            base = std::string(name_text(data, e));
        } else {
            append_generated_name(base, e.name, p0.x, p0.y, t.rotation, t.mirror);
        }
        // Columns are outer and rows inner, so instances are added column by column. Every
        // element's name derives from the same base, whether named or generated.
        for (std::int64_t c = 0; c < cols; ++c) {
            for (std::int64_t r = 0; r < rows; ++r) {
                px_netlist::array_element_name(buf, base, static_cast<std::uint64_t>(c),
                                               static_cast<std::uint64_t>(r));
                cell.instances.push_back(
                    GdsInstanceRef{data.names.store(buf), e.name, p0.x + c * col_dx + r * row_dx,
                                   p0.y + c * col_dy + r * row_dy, t.rotation, t.mirror});
            }
        }
    }
    return cell;
}

// The reference elements of structures that nothing references: `cells` lists what they
// place, and no walk down the hierarchy reaches them. On a flat chip these are most elements.
void drop_unreferenced_placements(stream::Library& library) {
    std::unordered_set<std::string_view> referenced;
    for (const stream::Structure& s : library.structures) {
        // The context cell's references carry metadata; they place nothing.
        if (s.name != CONTEXT_CELL) {
            referenced.insert(s.references.begin(), s.references.end());
        }
    }
    // Only reference elements are erased; each structure's references list stays, so the
    // missing-cell warnings and top_cell_name still see it. from_library calls this after
    // parse_struct, so every cell's instances are already built.
    for (stream::Structure& s : library.structures) {
        if (s.name == CONTEXT_CELL || referenced.contains(s.name)) {
            continue;
        }
        const auto placed = std::erase_if(s.elements, [](const Element& e) {
            return e.kind == ElementKind::Sref || e.kind == ElementKind::Aref;
        });
        if (placed != 0) {
            s.elements.shrink_to_fit();
        }
    }
}

} // namespace

Result<GdsData> GdsData::load(const std::filesystem::path& path) {
    auto lib = stream::read_library(path);
    if (!lib) {
        return Unexpected(lib.error());
    }
    return from_library(std::move(*lib));
}

Result<GdsData> GdsData::from_bytes(FileBytes bytes) {
    auto lib = stream::parse_library(std::move(bytes));
    if (!lib) {
        return Unexpected(lib.error());
    }
    return from_library(std::move(*lib));
}

// The hierarchy is checked before any structure is parsed, so a cyclic or oversized library fails
// before any instances are built.
Result<GdsData> GdsData::from_library(stream::Library&& lib) {
    GdsData data;
    data.library = std::move(lib);
    const stream::Library& library = data.library;
    if (auto checked = check_hierarchy(library); !checked) {
        return Unexpected(checked.error());
    }
    // Metres become micrometres; for example, 1e-9 m per unit gives 0.001 µm per unit.
    data.um_per_dbu = library.meters_per_dbu * 1'000'000.0;
    data.cell_ports = read_context_info(library, data.um_per_dbu);
    data.cells.reserve(library.structures.size());
    for (const stream::Structure& s : library.structures) {
        if (s.name == CONTEXT_CELL) {
            continue;
        }
        GdsCellData cell = parse_struct(data, s);
        // When a structure name appears twice, the later structure's instances are kept.
        data.cells.insert_or_assign(std::string(s.name), std::move(cell));
    }
    drop_unreferenced_placements(data.library);
    for (const stream::Structure& s : library.structures) {
        // A reference to a name absent from cells raises a MissingCell warning, and the load still
        // succeeds.
        for (std::string_view target : s.references) {
            if (!data.cells.contains(target)) {
                data.diagnostics.warn(WarningKind::MissingCell, [&] {
                    return fmt::format("cell '{}' references cell '{}', which the layout does "
                                       "not define; its instances have no ports",
                                       s.name, target);
                });
            }
        }
    }
    return data;
}

std::optional<std::string_view> GdsData::top_cell_name() const {
    // The cells are the last structure of each name; their references are what they place.
    std::unordered_set<std::string_view> defined;
    std::unordered_set<std::string_view> referenced;
    // Walking backwards makes the first structure met for each name the last one in the library.
    // Earlier duplicates are skipped, along with their references.
    for (auto it = library.structures.rbegin(); it != library.structures.rend(); ++it) {
        if (it->name == CONTEXT_CELL || !defined.insert(it->name).second) {
            continue;
        }
        referenced.insert(it->references.begin(), it->references.end());
    }
    // The result is the first cell, in the iteration order of cells, that no counted structure
    // references. It is nullopt when every cell is referenced or there are no cells.
    for (const auto& [name, cell] : cells) {
        if (!referenced.contains(name)) {
            return std::string_view(name);
        }
    }
    return std::nullopt;
}

const GdsCellData* GdsData::get_cell(std::string_view name) const {
    auto it = cells.find(name);
    return it == cells.end() ? nullptr : &it->second;
}

const std::vector<RawPort>* GdsData::get_cell_ports(std::string_view name) const {
    auto it = cell_ports.find(name);
    return it == cell_ports.end() ? nullptr : &it->second;
}

ComponentPorts GdsData::component_ports() const {
    return port_table(cell_ports);
}

Result<ComponentPorts> load_component_ports(const std::filesystem::path& path) {
    // Every record is validated, but only the context cell's elements are kept.
    auto lib = stream::read_library(path, is_context_cell);
    if (!lib) {
        return Unexpected(lib.error());
    }
    if (auto checked = check_hierarchy(*lib); !checked) {
        return Unexpected(checked.error());
    }
    return port_table(read_context_info(*lib, lib->meters_per_dbu * 1'000'000.0));
}

namespace {
// One map key is written per component, with its port names as a sequence in table order. The YAML
// and JSON forms both use this.
void write_component_ports(const ComponentPorts& table, orlim_text::Writer& w) {
    w.begin_map();
    for (const auto& [component, ports] : table) {
        w.key(component);
        w.begin_seq();
        for (const std::string& port : ports) {
            w.string(port);
        }
        w.end_seq();
    }
    w.end_map();
}
} // namespace

std::string component_ports_yaml(const ComponentPorts& table) {
    return orlim_text::to_yaml([&](orlim_text::Writer& w) { write_component_ports(table, w); });
}

std::string component_ports_json(const ComponentPorts& table) {
    return orlim_text::to_json([&](orlim_text::Writer& w) { write_component_ports(table, w); });
}

std::string simplify_cell_name(std::string_view name) {
    // Example: "mmi1x2_W0p5_plarix3" loses everything from "_plarix", leaving "mmi1x2_W0p5". The
    // loop below then cuts it at "_W", giving "mmi1x2".
    if (const std::size_t cut = name.find("_plarix"); cut != std::string_view::npos) {
        name = name.substr(0, cut);
    }
    // Only an ASCII uppercase letter after an underscore causes a cut. So "ring_a" stays whole,
    // while a name starting with "_X" becomes empty.
    for (std::size_t i = 0; i + 1 < name.size(); ++i) {
        if (name[i] == '_' && name[i + 1] >= 'A' && name[i + 1] <= 'Z') {
            return std::string(name.substr(0, i));
        }
    }
    return std::string(name);
}

} // namespace orlim_core::gds::parser
