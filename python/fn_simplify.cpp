/*
 * Python binding for `simplify`. It reads the netlist text, the list of components to remove and
 * the output options, then builds `SimplifyOptions` and runs the core simplifier. Arguments are
 * checked in a fixed order: netlist text, remove_twoports, format, output_format and flatten are
 * converted first. After that output_format is validated, then the simplifier runs, and format is
 * validated last, inside `format_simplified`. Every failure returns nullptr with a Python
 * exception set.
 */
#include <vector>

#include "args.hpp"
#include "functions.hpp"
#include "netlist_format.hpp"

namespace orlim_py {

const char* const SIMPLIFY_DOC =
    "simplify(netlist_json, remove_twoports, format=\"json\", output_format=\"keep\", "
    "flatten=False)\n--\n\n"
    "Simplify a netlist by removing 2-port routing instances.\n\n"
    "Instances with exactly two ports in use (straights, bends and the like) are removed and\n"
    "the connections that ran through them are joined, so that each chain of them becomes one\n"
    "net between the instances at its ends; external ports on them move to those ends.\n\n"
    "Args:\n"
    "    netlist_json: The Plarix netlist as JSON: a map of cell name to netlist (or one flat\n"
    "        netlist).\n"
    "    remove_twoports: [\"all\"] removes every 2-port instance; otherwise a list of component\n"
    "        names whose 2-port instances are removed, e.g. [\"straight\", \"bend_euler\"].\n"
    "    format: Output format, \"json\" (default) or \"yaml\".\n"
    "    output_format: \"keep\" (default) auto-detects: input that reads as an orlim netlist\n"
    "        gives the orlim schema, other input the Plarix schema. \"orlim\" gives the orlim\n"
    "        netlist schema (instances, nets, ports; several cells are flattened with the\n"
    "        first as top); \"plarix\" or \"px\" the Plarix schema, which preserves instance\n"
    "        settings, arrays and placements.\n"
    "    flatten: Flatten a hierarchical netlist (first cell as top) before simplifying; no\n"
    "        effect on flat netlists. Without it, each cell is simplified on its own.\n\n"
    "Returns:\n"
    "    The simplified netlist as a string in the requested format.";

namespace {

using orlim_core::ops::Schema;

// Names must match exactly: "px" is a second name for the Plarix schema, and any other string,
// "Keep" for example, gives nullopt.
std::optional<Schema> parse_schema(std::string_view s) {
    if (s == "keep") {
        return Schema::Keep;
    }
    if (s == "orlim") {
        return Schema::Orlim;
    }
    if (s == "plarix" || s == "px") {
        return Schema::Plarix;
    }
    return std::nullopt;
}

// The entries of a sequence of str.
std::optional<std::vector<std::string>> str_list(PyObject* seq, const char* fname,
                                                 const char* param) {
    if (PyUnicode_Check(seq) || PyBytes_Check(seq) || !PySequence_Check(seq)) {
        PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be a sequence of str, not %.200s",
                     fname, param, Py_TYPE(seq)->tp_name);
        return std::nullopt;
    }
    const Py_ssize_t n = PySequence_Size(seq);
    if (n < 0) {
        return std::nullopt;
    }
    std::vector<std::string> out;
    for (Py_ssize_t i = 0; i < n; ++i) {
        // A new reference; it is released on both the error path and the success path below.
        PyObject* item = PySequence_GetItem(seq, i);
        if (item == nullptr) {
            return std::nullopt;
        }
        if (!PyUnicode_Check(item)) {
            PyErr_Format(PyExc_TypeError, "%s() argument '%s' must hold only str, not %.200s",
                         fname, param, Py_TYPE(item)->tp_name);
            Py_DECREF(item);
            return std::nullopt;
        }
        auto s = to_str(item, fname, param);
        Py_DECREF(item);
        if (!s) {
            return std::nullopt;
        }
        out.push_back(std::move(*s));
    }
    return out;
}

} // namespace

PyObject* simplify(PyObject*, PyObject* args, PyObject* kwargs) {
    constexpr const char* fname = "simplify";
    PyObject* slots[5];
    if (!bind(args, kwargs, fname,
              {"netlist_json", "remove_twoports", "format", "output_format", "flatten"}, 2,
              slots)) {
        return nullptr;
    }
    // `copy` is declared before `text` and stays in scope while `text` is used, so the view can
    // rely on it for the whole call.
    std::string copy;
    auto text = to_text_view(slots[0], fname, "netlist_json", copy);
    if (!text) {
        return nullptr;
    }
    auto entries = str_list(slots[1], fname, "remove_twoports");
    if (!entries) {
        return nullptr;
    }
    auto format = to_str(slots[2], fname, "format", "json");
    if (!format) {
        return nullptr;
    }
    auto output_format = to_str(slots[3], fname, "output_format", "keep");
    if (!output_format) {
        return nullptr;
    }
    bool flatten = false;
    // Only a missing slot keeps the default. An explicit None goes to `to_bool` like any other
    // value, unlike the None handling in `lvs`.
    if (slots[4] != nullptr) {
        auto f = to_bool(slots[4], fname, "flatten");
        if (!f) {
            return nullptr;
        }
        flatten = *f;
    }

    orlim_core::ops::SimplifyOptions options;
    // The list goes to `ComponentFilter::from_list` unchanged; per the docstring, ["all"] selects
    // every 2-port instance.
    options.filter = orlim_netlist::ComponentFilter::from_list(*entries);
    // output_format is validated only after all the other arguments have converted, and before any
    // simplification work.
    const auto schema = parse_schema(*output_format);
    if (!schema) {
        return raise_value_error("output_format must be 'keep', 'orlim', 'plarix', or 'px'");
    }
    options.schema = *schema;
    options.flatten = flatten;
    const auto result = orlim_core::ops::simplify(orlim_core::ops::JsonText{*text}, options);
    if (!result) {
        // Every simplifier error gets the "Failed to parse netlist JSON" prefix, whatever its
        // cause.
        return raise_value_error("Failed to parse netlist JSON: " + result.error());
    }
    // An invalid format raises only here, after simplification has already run.
    return format_simplified(*result, *format);
}

} // namespace orlim_py
