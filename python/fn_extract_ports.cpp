/*
 * Python binding for `extract_ports`. It binds gds_path and an optional format, asks the core for
 * the component port table, and serialises it as JSON or YAML. Failures from conversion set their
 * own exception; a failed extraction becomes ValueError.
 */
#include "args.hpp"
#include "functions.hpp"
#include "netlist_format.hpp"
#include "orlim_core/ops/extract.hpp"

namespace orlim_py {

const char* const EXTRACT_PORTS_DOC =
    "extract_ports(gds_path, format=\"yaml\")\n--\n\n"
    "Extract component port table from a GDS file.\n\n"
    "Returns a mapping of component name to the list of its port names, as parsed from\n"
    "the port metadata that the layout library writes into the GDS cells.\n\n"
    "Args:\n"
    "    gds_path: Path to the GDS file.\n"
    "    format: Output format, \"yaml\" (default) or \"json\".\n\n"
    "Returns:\n"
    "    The port table as a string in the requested format.";

PyObject* extract_ports(PyObject*, PyObject* args, PyObject* kwargs) {
    PyObject* slots[2];
    if (!bind(args, kwargs, "extract_ports", {"gds_path", "format"}, 1, slots)) {
        return nullptr;
    }
    auto path = to_path(slots[0], "extract_ports", "gds_path");
    if (!path) {
        return nullptr;
    }
    auto format = to_str(slots[1], "extract_ports", "format", "yaml");
    if (!format) {
        return nullptr;
    }
    using namespace orlim_core::gds::parser;
    // The table is read before the format is checked, so a bad format still costs a full parse of
    // the GDS file.
    auto table = orlim_core::ops::extract_ports(*path);
    if (!table) {
        return raise_value_error(table.error().display());
    }
    // `text_format` has already set ValueError for any name other than "yaml" or "json", so
    // returning nullptr passes that on.
    const auto f = text_format(*format);
    if (!f) {
        return nullptr;
    }
    // Only Json and Yaml can come out of `text_format`, so every non-Json value here means YAML.
    return from_text(*f == orlim_core::ops::TextFormat::Json ? component_ports_json(*table)
                                                             : component_ports_yaml(*table));
}

} // namespace orlim_py
