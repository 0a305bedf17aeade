/*
 * Python entry point convert binds netlist_json (required) and format (default "json"), hands the
 * JSON text to orlim_core::ops::convert_json, and passes its result with the format name to
 * format_extracted_netlist.
 */
#include "args.hpp"
#include "functions.hpp"
#include "netlist_format.hpp"
#include "orlim_core/ops/convert.hpp"

namespace orlim_py {

const char* const CONVERT_DOC =
    "convert(netlist_json, format=\"json\")\n--\n\n"
    "Convert a Plarix netlist to orlim-netlist format.\n\n"
    "A recursive netlist (cell name to netlist) is flattened with its first cell as the top\n"
    "cell; a single cell, or a flat netlist (an object with one of the netlist fields among\n"
    "its keys), is converted as it is.\n\n"
    "Args:\n"
    "    netlist_json: The Plarix netlist as JSON.\n"
    "    format: Output format, \"json\" (default) or \"yaml\".\n\n"
    "Returns:\n"
    "    The orlim netlist (instances, nets, ports) as a string in the requested format.";

PyObject* convert(PyObject*, PyObject* args, PyObject* kwargs) {
    PyObject* slots[2];
    if (!bind(args, kwargs, "convert", {"netlist_json", "format"}, 1, slots)) {
        return nullptr;
    }
    // copy backs the text view when the str's UTF-8 cannot be used in place, so it must stay alive
    // until convert_json has read the text.
    std::string copy;
    auto text = to_text_view(slots[0], "convert", "netlist_json", copy);
    if (!text) {
        return nullptr;
    }
    // Any str is accepted for format here; it is passed on unchecked.
    auto format = to_str(slots[1], "convert", "format", "json");
    if (!format) {
        return nullptr;
    }
    auto result = orlim_core::ops::convert_json(*text);
    // A conversion error becomes a ValueError whose message starts "Failed to parse netlist JSON:
    // ".
    if (!result) {
        return raise_value_error("Failed to parse netlist JSON: " + result.error());
    }
    return format_extracted_netlist(*result, *format);
}

} // namespace orlim_py
