/*
 * Turns an LVS result into a report database for one cell. It builds a fixed category tree, adds
 * connection categories when connection checks ran, and then adds one item per error in the order
 * instance, net, port, open, short, connection. Each item gets a category path, one text value
 * and, where positions are known, a marker. Markers are a box around an instance's ports or its
 * schematic placement, a point or edge between ports, boxes for open ports, or a short's overlap
 * polygons. Builder holds the cell name and the position lookups, so each error kind only chooses
 * a message and a marker.
 */
#include "orlim_core/lvs/markers.hpp"

#include <algorithm>
#include <variant>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace orlim_core::lvs {

using orlim_rdb::Category;
using orlim_rdb::Item;
using orlim_rdb::ReportDatabase;
using orlim_rdb::Value;

namespace {

// Lets std::visit take one lambda per variant alternative by inheriting every lambda's call
// operator.
template <class... F> struct Overloaded : F... {
    using F::operator()...;
};
template <class... F> Overloaded(F...) -> Overloaded<F...>;

Category leaf(const char* name, const char* description) {
    return Category(name).with_description(description);
}

// The nesting gives the dotted item categories used below, e.g. LVS > instance > missing_in_layout
// for "LVS.instance.missing_in_layout"; the same leaf name appears under several parents.
Category category_tree() {
    return Category("LVS")
        .with_description("LVS Errors")
        .with_subcategory(
            Category("instance")
                .with_description("Instance mismatches")
                .with_subcategory(leaf("missing_in_layout", "Missing in layout"))
                .with_subcategory(leaf("missing_in_schematic", "Missing in schematic"))
                .with_subcategory(leaf("component_mismatch", "Component mismatch")))
        .with_subcategory(
            Category("net")
                .with_description("Net mismatches")
                .with_subcategory(leaf("missing_in_layout", "Missing in layout"))
                .with_subcategory(leaf("missing_in_schematic", "Missing in schematic")))
        .with_subcategory(
            Category("port")
                .with_description("Port mismatches")
                .with_subcategory(leaf("missing_in_layout", "Missing in layout"))
                .with_subcategory(leaf("missing_in_schematic", "Missing in schematic"))
                .with_subcategory(leaf("mismatch", "Port mismatch")))
        .with_subcategory(leaf("open", "Open (dangling) ports"))
        .with_subcategory(leaf("short", "Geometric shorts (unexpected overlaps)"));
}

// Attached under LVS only when connection checks ran; connection items are filed under
// "LVS.connection." plus the kind's type text.
Category connection_category() {
    return Category("connection")
        .with_description("Connection checks")
        .with_subcategory(leaf("width_mismatch", "Width mismatch"))
        .with_subcategory(leaf("cross_section_mismatch", "Cross-section mismatch"))
        .with_subcategory(leaf("near_miss", "Near miss of an open port"))
        .with_subcategory(leaf("crowded", "Crowded point (ambiguous connection)"));
}

// The "instance,port" form used in every connection message.
std::string port_text(const InstancePort& p) {
    return fmt::format("{},{}", p.instance, p.port);
}

// Each known reason becomes a phrase, and any other text becomes "beyond tolerance"; missing
// values print as 0 or as empty quotes. With no reasons the result is empty, and the near-miss
// message ends in "()".
std::string near_miss_reasons(const ConnectionError& e) {
    std::vector<std::string> parts;
    for (const std::string& r : e.reasons) {
        if (r == "not_facing") {
            parts.push_back(fmt::format("not facing, angle difference {} degrees",
                                        e.angle_difference.value_or(0)));
        } else if (r == "incompatible_port_types") {
            parts.push_back(fmt::format("incompatible port types '{}' and '{}'",
                                        e.port_type1.value_or(""), e.port_type2.value_or("")));
        } else {
            parts.push_back("beyond tolerance");
        }
    }
    return fmt::format("{}", fmt::join(parts, "; "));
}

// The width, cross-section and near-miss messages read ports[0] and ports[1], so those errors need
// at least two ports, while Crowded lists every port. Example: "Width mismatch: a,o1 is 0.5 um
// wide, b,o2 is 0.45 um wide".
std::string connection_message(const ConnectionError& e) {
    switch (e.kind) {
    case ConnectionErrorKind::WidthMismatch:
        return fmt::format("Width mismatch: {} is {} um wide, {} is {} um wide",
                           port_text(e.ports[0]), e.width1.value_or(0), port_text(e.ports[1]),
                           e.width2.value_or(0));
    case ConnectionErrorKind::CrossSectionMismatch:
        return fmt::format("Cross-section mismatch: {} uses '{}', {} uses '{}'",
                           port_text(e.ports[0]), e.cross_section1.value_or(""),
                           port_text(e.ports[1]), e.cross_section2.value_or(""));
    case ConnectionErrorKind::NearMiss:
        return fmt::format("Near miss: open port {} is {} nm from {} ({})", port_text(e.ports[0]),
                           e.distance_nm.value_or(0), port_text(e.ports[1]), near_miss_reasons(e));
    // Crowded leaves the switch to reach the shared port list below.
    case ConnectionErrorKind::Crowded:
        break;
    }
    std::vector<std::string> names;
    for (const InstancePort& p : e.ports) {
        names.push_back(port_text(p));
    }
    return fmt::format("Crowded point: {} ports meet within the tolerance: {}", e.ports.size(),
                       fmt::join(names, ", "));
}

// Builds the items for one cell; positions_ is held by reference and placements_ may be null, so
// both lookups must outlive the builder.
class Builder {
public:
    Builder(std::string_view cell, const PortPositions& positions, const Placements* placements)
        : cell_(cell), positions_(positions), placements_(placements) {}

    // Every item carries the cell name and one text value holding the message.
    Item item(const char* category, std::string message) const {
        Item item(category, cell_);
        item.values.push_back(Value::text(std::move(message)));
        return item;
    }

    // Box around every known port of the instance, widened to 2 in a direction where the
    // ports line up.
    Item with_instance_box(Item item, std::string_view instance) const {
        // Example: ports at (0,0) and (5,0) give x 0..5 and, since y has no spread, y -1..1; a
        // single port at (3,4) gives the box (2,3)-(4,5). With no known ports the item gets no
        // marker.
        const auto ports = positions_.ports_of(instance);
        if (ports.empty()) {
            return item;
        }
        double x0 = ports.front().position.x, x1 = x0;
        double y0 = ports.front().position.y, y1 = y0;
        for (const PortPositions::Entry& e : ports) {
            x0 = std::min(x0, e.position.x);
            x1 = std::max(x1, e.position.x);
            y0 = std::min(y0, e.position.y);
            y1 = std::max(y1, e.position.y);
        }
        if (x1 - x0 < 0.001) {
            x0 -= 1.0;
            x1 += 1.0;
        }
        if (y1 - y0 < 0.001) {
            y0 -= 1.0;
            y1 += 1.0;
        }
        return std::move(item).with_box(x0, y0, x1, y1);
    }

    // Unit box centred on the schematic placement, used for instances absent from the layout,
    // which have no port positions; with no placements or no entry the item gets no marker.
    Item with_placement_box(Item item, std::string_view instance) const {
        if (placements_ == nullptr) {
            return item;
        }
        const auto it = placements_->find(instance);
        if (it == placements_->end()) {
            return item;
        }
        const auto [x, y] = it->second;
        return std::move(item).with_box(x - 0.5, y - 0.5, x + 0.5, y + 0.5);
    }

    Item with_port_point(Item item, const InstancePort& port) const {
        if (const PortPosition* p = positions_.find(port)) {
            return std::move(item).with_point(p->x, p->y);
        }
        return item;
    }

    // Draws an edge between both ports when both are located, otherwise a point at whichever one
    // is known, otherwise no marker.
    Item with_net_markers(Item item, const InstancePort& p1, const InstancePort& p2) const {
        const PortPosition* a = positions_.find(p1);
        const PortPosition* b = positions_.find(p2);
        if (a != nullptr && b != nullptr) {
            return std::move(item).with_edge(a->x, a->y, b->x, b->y);
        }
        if (a != nullptr) {
            return std::move(item).with_point(a->x, a->y);
        }
        if (b != nullptr) {
            return std::move(item).with_point(b->x, b->y);
        }
        return item;
    }

    // Calls with_box once per located port. The width is the port's width when known, else 1, and
    // the height is always 1; e.g. width 0.4 at (10,2) gives (9.8,1.5)-(10.2,2.5). Ports without a
    // position are skipped.
    Item with_open_boxes(Item item, const std::vector<InstancePort>& ports) const {
        for (const InstancePort& port : ports) {
            if (const PortPosition* p = positions_.find(port)) {
                const double hw = p->width ? *p->width / 2.0 : 0.5;
                item = std::move(item).with_box(p->x - hw, p->y - 0.5, p->x + hw, p->y + 0.5);
            }
        }
        return item;
    }

private:
    std::string cell_;
    const PortPositions& positions_;
    const Placements* placements_;
};

// One port reads "Open port: a,o1 is not connected"; several ports are listed as "a,o1, b,o2".
std::string open_message(const std::vector<InstancePort>& ports) {
    if (ports.size() == 1) {
        return fmt::format("Open port: {},{} is not connected", ports[0].instance, ports[0].port);
    }
    std::string list;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        if (i > 0)
            list += ", ";
        list += ports[i].instance;
        list += ',';
        list += ports[i].port;
    }
    return fmt::format("Open ports: {} are not connected", list);
}

// Example: chains a and b through c with two overlap polygons give "Geometric short between 'a'
// and 'b' through 'c' (2 locations)"; the plural s is dropped only for exactly one polygon.
std::string short_message(const ShortError& e) {
    std::string through;
    if (!e.through_chains.empty()) {
        through = fmt::format(" through '{}'", fmt::join(e.through_chains, "', '"));
    }
    const std::size_t n = e.overlap_polygons.size();
    return fmt::format("Geometric short between '{}' and '{}'{} ({} location{})", e.chain1,
                       e.chain2, through, n, n == 1 ? "" : "s");
}

} // namespace

ReportDatabase to_rdb_with_positions(const LvsResult& result, std::string_view cell,
                                     const PortPositions& positions, const Placements* placements) {
    ReportDatabase db = ReportDatabase("LVS Results").with_top_cell(std::string(cell));
    Category tree = category_tree();
    if (result.connections_checked) {
        tree = std::move(tree).with_subcategory(connection_category());
    }
    db.add_category(std::move(tree));
    db.add_cell(std::string(cell));
    // error_count sizes the item list up front, since one item is added per error.
    db.items.reserve(result.error_count());
    const Builder b(cell, positions, placements);

    for (const InstanceError& error : result.instance_errors) {
        db.add_item(std::visit(
            Overloaded{
                [&](const InstanceMissingInLayout& e) {
                    // A missing-in-layout instance exists only in the schematic, so it is placed
                    // from the schematic placements rather than from port positions.
                    return b.with_placement_box(
                        b.item("LVS.instance.missing_in_layout",
                               fmt::format("Instance '{}' ({}) in schematic but not in layout",
                                           e.name, e.component)),
                        e.name);
                },
                [&](const InstanceMissingInSchematic& e) {
                    return b.with_instance_box(
                        b.item("LVS.instance.missing_in_schematic",
                               fmt::format("Instance '{}' ({}) in layout but not in schematic",
                                           e.name, e.component)),
                        e.name);
                },
                [&](const ComponentMismatch& e) {
                    return b.with_instance_box(
                        b.item("LVS.instance.component_mismatch",
                               fmt::format("Instance '{}': schematic has '{}', layout has '{}'",
                                           e.name, e.schematic_component, e.layout_component)),
                        e.name);
                },
            },
            error));
    }
    for (const NetError& e : result.net_errors) {
        // Any kind other than MissingInLayout is reported as missing in schematic.
        const bool in_layout = e.kind == NetErrorKind::MissingInLayout;
        db.add_item(b.with_net_markers(
            b.item(in_layout ? "LVS.net.missing_in_layout" : "LVS.net.missing_in_schematic",
                   fmt::format("Net {},{} <-> {},{} {}", e.p1.instance, e.p1.port, e.p2.instance,
                               e.p2.port,
                               in_layout ? "in schematic but not in layout"
                                         : "in layout but not in schematic")),
            e.p1, e.p2));
    }
    for (const PortError& error : result.port_errors) {
        db.add_item(std::visit(
            Overloaded{
                [&](const PortMissingInLayout& e) {
                    return b.with_port_point(
                        b.item("LVS.port.missing_in_layout",
                               fmt::format("Port '{}' ({},{}) in schematic but not in layout",
                                           e.name, e.port.instance, e.port.port)),
                        e.port);
                },
                [&](const PortMissingInSchematic& e) {
                    return b.with_port_point(
                        b.item("LVS.port.missing_in_schematic",
                               fmt::format("Port '{}' ({},{}) in layout but not in schematic",
                                           e.name, e.port.instance, e.port.port)),
                        e.port);
                },
                [&](const PortMismatch& e) {
                    // A port mismatch is marked at the layout-side port.
                    return b.with_port_point(
                        b.item("LVS.port.mismatch",
                               fmt::format("Port '{}': schematic has {},{}, layout has {},{}",
                                           e.name, e.schematic.instance, e.schematic.port,
                                           e.layout.instance, e.layout.port)),
                        e.layout);
                },
            },
            error));
    }
    for (const OpenError& e : result.open_errors) {
        db.add_item(b.with_open_boxes(b.item("LVS.open", open_message(e.ports)), e.ports));
    }
    for (const ShortError& e : result.short_errors) {
        Item item = b.item("LVS.short", short_message(e));
        // Every overlap polygon goes onto the same item.
        for (const Polygon& polygon : e.overlap_polygons) {
            item = std::move(item).with_polygon(polygon);
        }
        db.add_item(std::move(item));
    }
    for (const ConnectionError& e : result.connection_errors) {
        // The category path is built from the error kind; the temporary string lives until the
        // full expression ends, which covers the call to item.
        Item item = b.item(fmt::format("LVS.connection.{}", connection_error_type(e.kind)).c_str(),
                           connection_message(e));
        // Only a near miss points at a second location. It gets an edge from the error point to
        // the other port's position, unless that port is unknown or sits on the error point, in
        // which case it gets a point marker.
        const PortPosition* other =
            e.kind == ConnectionErrorKind::NearMiss ? positions.find(e.ports[1]) : nullptr;
        if (other != nullptr && (other->x != e.x || other->y != e.y)) {
            item = std::move(item).with_edge(e.x, e.y, other->x, other->y);
        } else {
            item = std::move(item).with_point(e.x, e.y);
        }
        db.add_item(std::move(item));
    }
    return db;
}

} // namespace orlim_core::lvs
