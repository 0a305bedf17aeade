/*
 * Turns an LvsResult into an LvsReport made of flat, string-based rows, then writes that report as
 * a single map through an orlim_text Writer, in YAML or JSON. to_report converts each error list
 * with its row type's from, and write_rows hands each row to the write_row overload for its type.
 * Unset optionals and empty optional lists are left out rather than written as empty values.
 * expected_size estimates the text length so the writer can reserve its buffer up front.
 */
#include "orlim_core/lvs/report.hpp"

#include <string_view>
#include <type_traits>

namespace orlim_core::lvs {

using orlim_text::Writer;

namespace {

// Merges the lambdas given to std::visit into one callable, so each variant alternative is matched
// by the lambda that takes it.
template <class... F> struct Overloaded : F... {
    using F::operator()...;
};
// Deduction guide that lets Overloaded{lambda, ...} deduce its base types from the lambdas.
template <class... F> Overloaded(F...) -> Overloaded<F...>;

// An absent value writes neither key nor value, so the field is missing from the output rather
// than null.
void write_optional(Writer& w, std::string_view key, const std::optional<std::string>& v) {
    if (v) {
        w.key(key);
        w.string(*v);
    }
}

// Writes a sequence even for an empty list; callers that want to omit empty lists test for that
// first.
void write_strings(Writer& w, const std::vector<std::string>& list) {
    w.begin_seq();
    for (const std::string& s : list) {
        w.string(s);
    }
    w.end_seq();
}

// From InstanceErrorReport::from, missing-in rows set only component, and component_mismatch rows
// set only the schematic and layout components.
void write_row(Writer& w, const InstanceErrorReport& r) {
    w.begin_map();
    w.key("error_type");
    w.string(r.error_type);
    w.key("name");
    w.string(r.name);
    write_optional(w, "component", r.component);
    write_optional(w, "schematic_component", r.schematic_component);
    write_optional(w, "layout_component", r.layout_component);
    w.end_map();
}

void write_row(Writer& w, const NetErrorReport& r) {
    w.begin_map();
    w.key("error_type");
    w.string(r.error_type);
    w.key("p1");
    w.string(r.p1);
    w.key("p2");
    w.string(r.p2);
    w.end_map();
}

void write_row(Writer& w, const PortErrorReport& r) {
    w.begin_map();
    w.key("error_type");
    w.string(r.error_type);
    w.key("name");
    w.string(r.name);
    write_optional(w, "instance_port", r.instance_port);
    write_optional(w, "schematic_port", r.schematic_port);
    write_optional(w, "layout_port", r.layout_port);
    w.end_map();
}

// Open rows carry no error_type key, and their port list is written even when it is empty.
void write_row(Writer& w, const OpenErrorReport& r) {
    w.begin_map();
    w.key("instance_ports");
    write_strings(w, r.instance_ports);
    w.end_map();
}

// Each overlap polygon is a sequence of [x, y] pairs, so a triangle becomes one sequence holding
// three two-number sequences.
void write_row(Writer& w, const ShortErrorReport& r) {
    w.begin_map();
    w.key("chain1");
    w.string(r.chain1);
    w.key("chain2");
    w.string(r.chain2);
    w.key("overlap_polygons");
    w.begin_seq();
    for (const Polygon& polygon : r.overlap_polygons) {
        w.begin_seq();
        for (const Point& p : polygon) {
            w.begin_seq();
            w.real(p.first);
            w.real(p.second);
            w.end_seq();
        }
        w.end_seq();
    }
    w.end_seq();
    if (!r.through_chains.empty()) {
        w.key("through_chains");
        write_strings(w, r.through_chains);
    }
    w.end_map();
}

// Overload for numeric optionals; each field below picks this one or the string one by its
// declared type.
void write_optional(Writer& w, std::string_view key, const std::optional<double>& v) {
    if (v) {
        w.key(key);
        w.real(*v);
    }
}

// x and y are always written, each optional only when set, and reasons only when non-empty.
void write_row(Writer& w, const ConnectionErrorReport& r) {
    w.begin_map();
    w.key("error_type");
    w.string(r.error_type);
    w.key("ports");
    write_strings(w, r.ports);
    w.key("x");
    w.real(r.x);
    w.key("y");
    w.real(r.y);
    write_optional(w, "width1", r.width1);
    write_optional(w, "width2", r.width2);
    write_optional(w, "cross_section1", r.cross_section1);
    write_optional(w, "cross_section2", r.cross_section2);
    write_optional(w, "distance_nm", r.distance_nm);
    write_optional(w, "angle_difference", r.angle_difference);
    if (!r.reasons.empty()) {
        w.key("reasons");
        write_strings(w, r.reasons);
    }
    write_optional(w, "port_type1", r.port_type1);
    write_optional(w, "port_type2", r.port_type2);
    w.end_map();
}

// With no rows, even the key is skipped, so a report without errors holds only ok and error_count.
template <class Row>
void write_rows(Writer& w, std::string_view key, const std::vector<Row>& rows) {
    if (rows.empty()) {
        return;
    }
    w.key(key);
    w.begin_seq();
    for (const Row& row : rows) {
        write_row(w, row);
    }
    w.end_seq();
}

// One row per error, in the same order, which keeps error_count equal to the number of errors.
template <class Row, class Error> std::vector<Row> convert_all(const std::vector<Error>& errors) {
    std::vector<Row> rows;
    rows.reserve(errors.size());
    for (const Error& e : errors) {
        rows.push_back(Row::from(e));
    }
    return rows;
}

// A rough size of the text per row, to reserve the writer's buffer once.
std::size_t expected_size(const LvsReport& r) {
    // Connection rows count double because they hold the most fields. Example: 2 instance errors
    // and 1 connection error give 64 + 96 * (2 + 2) = 448; one short whose single polygon has 4
    // points adds 96 + 48 * 4 = 288.
    std::size_t n =
        64 + 96 * (r.instance_errors.size() + r.net_errors.size() + r.port_errors.size() +
                   r.open_errors.size() + 2 * r.connection_errors.size());
    for (const ShortErrorReport& s : r.short_errors) {
        n += 96;
        for (const Polygon& p : s.overlap_polygons)
            n += 48 * p.size();
    }
    return n;
}

} // namespace

// The variant alternative picks the row: missing-in cases keep the one component, and a mismatch
// leaves component empty but fills both sides.
InstanceErrorReport InstanceErrorReport::from(const InstanceError& error) {
    return std::visit(
        Overloaded{
            [](const InstanceMissingInLayout& e) {
                return InstanceErrorReport{"missing_in_layout", e.name, e.component, {}, {}};
            },
            [](const InstanceMissingInSchematic& e) {
                return InstanceErrorReport{"missing_in_schematic", e.name, e.component, {}, {}};
            },
            [](const ComponentMismatch& e) {
                return InstanceErrorReport{"component_mismatch", e.name, std::nullopt,
                                           e.schematic_component, e.layout_component};
            },
        },
        error);
}

NetErrorReport NetErrorReport::from(const NetError& error) {
    // Any kind other than MissingInLayout is reported as missing_in_schematic.
    return {error.kind == NetErrorKind::MissingInLayout ? "missing_in_layout"
                                                        : "missing_in_schematic",
            error.p1.to_string(), error.p2.to_string()};
}

// Same pattern as instances: missing-in cases fill instance_port, and a mismatch fills the
// schematic and layout ports, all turned into strings.
PortErrorReport PortErrorReport::from(const PortError& error) {
    return std::visit(
        Overloaded{
            [](const PortMissingInLayout& e) {
                return PortErrorReport{"missing_in_layout", e.name, e.port.to_string(), {}, {}};
            },
            [](const PortMissingInSchematic& e) {
                return PortErrorReport{"missing_in_schematic", e.name, e.port.to_string(), {}, {}};
            },
            [](const PortMismatch& e) {
                return PortErrorReport{"mismatch", e.name, std::nullopt, e.schematic.to_string(),
                                       e.layout.to_string()};
            },
        },
        error);
}

// Ports become strings in their original order.
OpenErrorReport OpenErrorReport::from(const OpenError& error) {
    OpenErrorReport r;
    r.instance_ports.reserve(error.ports.size());
    for (const InstancePort& p : error.ports) {
        r.instance_ports.push_back(p.to_string());
    }
    return r;
}

ShortErrorReport ShortErrorReport::from(const ShortError& error) {
    // The braces fill ShortErrorReport's members in declaration order, so reordering those members
    // would shift these values.
    return {error.chain1, error.chain2, error.overlap_polygons, error.through_chains};
}

ConnectionErrorReport ConnectionErrorReport::from(const ConnectionError& e) {
    ConnectionErrorReport r;
    // Only error_type is derived; every other field is copied unchanged apart from the ports,
    // which are turned into strings.
    r.error_type = connection_error_type(e.kind);
    r.ports.reserve(e.ports.size());
    for (const InstancePort& p : e.ports) {
        r.ports.push_back(p.to_string());
    }
    r.x = e.x;
    r.y = e.y;
    r.width1 = e.width1;
    r.width2 = e.width2;
    r.cross_section1 = e.cross_section1;
    r.cross_section2 = e.cross_section2;
    r.distance_nm = e.distance_nm;
    r.angle_difference = e.angle_difference;
    r.reasons = e.reasons;
    r.port_type1 = e.port_type1;
    r.port_type2 = e.port_type2;
    return r;
}

// Fixed key order: ok, error_count, then the error lists in this order, each only if non-empty.
void LvsReport::write(Writer& w) const {
    w.begin_map();
    w.key("ok");
    w.boolean(ok);
    w.key("error_count");
    w.unsigned_integer(error_count);
    write_rows(w, "instance_errors", instance_errors);
    write_rows(w, "net_errors", net_errors);
    write_rows(w, "port_errors", port_errors);
    write_rows(w, "open_errors", open_errors);
    write_rows(w, "short_errors", short_errors);
    write_rows(w, "connection_errors", connection_errors);
    w.end_map();
}

std::string LvsReport::to_yaml() const {
    // The lambda runs write on this report inside the writer the function sets up, with the buffer
    // sized by expected_size.
    return orlim_text::to_yaml([this](Writer& w) { write(w); }, expected_size(*this));
}

std::string LvsReport::to_json(bool pretty) const {
    return orlim_text::to_json([this](Writer& w) { write(w); }, pretty, expected_size(*this));
}

LvsReport to_report(const LvsResult& result) {
    LvsReport r;
    r.instance_errors = convert_all<InstanceErrorReport>(result.instance_errors);
    r.net_errors = convert_all<NetErrorReport>(result.net_errors);
    r.port_errors = convert_all<PortErrorReport>(result.port_errors);
    r.open_errors = convert_all<OpenErrorReport>(result.open_errors);
    r.short_errors = convert_all<ShortErrorReport>(result.short_errors);
    r.connection_errors = convert_all<ConnectionErrorReport>(result.connection_errors);
    // Counted from the converted rows, so it equals the total number of errors in the result.
    r.error_count = r.instance_errors.size() + r.net_errors.size() + r.port_errors.size() +
                    r.open_errors.size() + r.short_errors.size() + r.connection_errors.size();
    // ok is copied from the result, not derived from error_count.
    r.ok = result.ok;
    return r;
}

} // namespace orlim_core::lvs
