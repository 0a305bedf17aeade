/*
 * Python bindings for `lvs` and `lvs_ok`. Helpers in the anonymous namespace turn Python objects
 * into fields of `LvsOverrides`. Every optional argument left out or passed as None stays unset,
 * so the configuration file or the defaults supply it. Both functions then call `run`, which
 * parses the layout path and schematic JSON, builds the configuration and runs the check. `lvs`
 * then renders the report in the requested format, while `lvs_ok` only reports whether the result
 * passed. Each helper returns false or nullopt with a Python exception already set.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "args.hpp"
#include "functions.hpp"
#include "orlim_core/ops/lvs.hpp"

namespace orlim_py {

const char* const LVS_DOC =
    "lvs(layout_path, schematic_json, format=\"yaml\", tolerance_nm=None, short_layers=None, "
    "connected_layers=None, equivalent_ports=None, top_cell=None)\n--\n\n"
    "Run LVS comparison between a schematic and layout.\n\n"
    "Settings left at None come from orlim.toml (or [tool.orlim] in pyproject.toml) in the\n"
    "current directory, else from the defaults.\n\n"
    "Args:\n"
    "    layout_path: Path to the layout GDS file.\n"
    "    schematic_json: Recursive Plarix netlist (cell name to netlist) as JSON, as\n"
    "        load_schematics returns it.\n"
    "    format: \"yaml\" (default), \"json\" or \"lyrdb\" (marker database).\n"
    "    tolerance_nm: Port matching tolerance in nanometers (default: 1).\n"
    "    short_layers: List of (layer, datatype) tuples checked for geometric shorts.\n"
    "    connected_layers: List of ((l1, d1), (l2, d2)) tuples checked for shorts across\n"
    "        layers.\n"
    "    equivalent_ports: List of (component, [port1, port2, ...]) tuples: ports that count\n"
    "        as one for open-port checks.\n"
    "    top_cell: Override of the schematic top cell name.\n\n"
    "Returns:\n"
    "    The LVS report (or marker database) as a string.";

const char* const LVS_OK_DOC =
    "lvs_ok(layout_path, schematic_json, tolerance_nm=None)\n--\n\n"
    "Check if LVS passes between a schematic and layout.\n\n"
    "A convenience function that returns a boolean instead of a report; the other settings\n"
    "come from the configuration file.\n\n"
    "Args:\n"
    "    layout_path: Path to the layout GDS file.\n"
    "    schematic_json: Recursive Plarix netlist as JSON.\n"
    "    tolerance_nm: Port matching tolerance in nanometers (default: 1).\n\n"
    "Returns:\n"
    "    True if LVS passes (no errors), False otherwise.";

namespace {

using orlim_core::lvs::EquivalentPortGroup;
using orlim_core::lvs::LayerKey;

// Sets a TypeError of the form "f() argument 'p' must be <expected>, not <type>", with the type
// name cut at 200 characters.
void type_error(const char* fname, const char* param, const char* expected, PyObject* o) {
    PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be %s, not %.200s", fname, param,
                 expected, Py_TYPE(o)->tp_name);
}

// Calls `each` on every item of a sequence other than str, without trusting its length.
template <class F>
bool for_each_item(PyObject* seq, const char* fname, const char* param, const char* expected,
                   F&& each) {
    // str and bytes are sequences too, so they are refused here; otherwise a text argument would
    // be walked one character at a time.
    if (PyUnicode_Check(seq) || PyBytes_Check(seq) || !PySequence_Check(seq)) {
        type_error(fname, param, expected, seq);
        return false;
    }
    // Items are read through the iterator protocol rather than by index, so the loop does not rely
    // on the sequence's reported length.
    PyObject* it = PyObject_GetIter(seq);
    if (it == nullptr) {
        return false;
    }
    bool ok = true;
    // `PyIter_Next` returns nullptr both at the end and on error; the `PyErr_Occurred` check on
    // return tells the two apart.
    while (PyObject* item = PyIter_Next(it)) {
        ok = each(item);
        // Each item is a new reference. It is dropped whatever the callback returned, and the
        // callback must not keep it.
        Py_DECREF(item);
        // The callback has already set the exception, so the loop stops at the first bad item.
        if (!ok) {
            break;
        }
    }
    Py_DECREF(it);
    return ok && !PyErr_Occurred();
}

// A tuple of exactly two items.
bool pair_of(PyObject* o, const char* fname, const char* param, const char* expected,
             PyObject** first, PyObject** second) {
    // Only true tuples of length two pass, so a list such as [1, 0] gets TypeError. The returned
    // items are borrowed and stay valid only while `o` is alive.
    if (!PyTuple_Check(o) || PyTuple_GET_SIZE(o) != 2) {
        type_error(fname, param, expected, o);
        return false;
    }
    *first = PyTuple_GET_ITEM(o, 0);
    *second = PyTuple_GET_ITEM(o, 1);
    return true;
}

// No default is passed, so a missing value is an error here. A value of 2**31, for example, is
// 2147483648 > INT32_MAX and raises OverflowError. The message says "layer number" even when the
// value was a datatype.
std::optional<std::int32_t> to_i32(PyObject* o, const char* fname, const char* param) {
    auto v = to_i64(o, fname, param);
    if (!v) {
        return std::nullopt;
    }
    if (*v < INT32_MIN || *v > INT32_MAX) {
        PyErr_Format(PyExc_OverflowError,
                     "%s() argument '%s' holds a layer number out of range for a signed 32-bit "
                     "integer",
                     fname, param);
        return std::nullopt;
    }
    return static_cast<std::int32_t>(*v);
}

// Both halves of a (layer, datatype) tuple go through the same 32-bit range check.
std::optional<LayerKey> to_layer_key(PyObject* o, const char* fname, const char* param) {
    PyObject* a = nullptr;
    PyObject* b = nullptr;
    if (!pair_of(o, fname, param, "a sequence of (layer, datatype) tuples", &a, &b)) {
        return std::nullopt;
    }
    auto layer = to_i32(a, fname, param);
    if (!layer) {
        return std::nullopt;
    }
    auto datatype = to_i32(b, fname, param);
    if (!datatype) {
        return std::nullopt;
    }
    return LayerKey{*layer, *datatype};
}

// Keys are appended to `out` as they are converted, so a failure partway leaves earlier keys in
// it; the caller then returns nullptr and never uses them.
bool to_short_layers(PyObject* o, const char* fname, std::vector<LayerKey>& out) {
    const char* param = "short_layers";
    return for_each_item(o, fname, param, "a sequence of (layer, datatype) tuples",
                         [&](PyObject* item) {
                             auto key = to_layer_key(item, fname, param);
                             if (key) {
                                 out.push_back(*key);
                             }
                             return key.has_value();
                         });
}

// Each item must be a 2-tuple whose two halves are themselves (layer, datatype) 2-tuples, for
// example ((1, 0), (2, 0)).
bool to_connected_layers(PyObject* o, const char* fname,
                         std::vector<std::pair<LayerKey, LayerKey>>& out) {
    const char* param = "connected_layers";
    const char* expected = "a sequence of ((l1, d1), (l2, d2)) tuples";
    return for_each_item(o, fname, param, expected, [&](PyObject* item) {
        PyObject* a = nullptr;
        PyObject* b = nullptr;
        if (!pair_of(item, fname, param, expected, &a, &b)) {
            return false;
        }
        auto first = to_layer_key(a, fname, param);
        if (!first) {
            return false;
        }
        auto second = to_layer_key(b, fname, param);
        if (!second) {
            return false;
        }
        out.emplace_back(*first, *second);
        return true;
    });
}

// The port list goes through `for_each_item` as well, so a bare str in place of the list raises
// TypeError. An empty list is accepted: ("mmi", []) adds a group with no ports.
bool to_equivalent_ports(PyObject* o, const char* fname, std::vector<EquivalentPortGroup>& out) {
    const char* param = "equivalent_ports";
    const char* expected = "a sequence of (component, [port, ...]) tuples";
    return for_each_item(o, fname, param, expected, [&](PyObject* item) {
        PyObject* component = nullptr;
        PyObject* ports = nullptr;
        if (!pair_of(item, fname, param, expected, &component, &ports)) {
            return false;
        }
        // The component name has no default, so it must be a str.
        auto name = to_str(component, fname, param);
        if (!name) {
            return false;
        }
        EquivalentPortGroup group{std::move(*name), {}};
        const bool ok = for_each_item(ports, fname, param, expected, [&](PyObject* port) {
            auto text = to_str(port, fname, param);
            if (text) {
                group.ports.push_back(std::move(*text));
            }
            return text.has_value();
        });
        // A group is added only once all of its ports have converted.
        if (ok) {
            out.push_back(std::move(group));
        }
        return ok;
    });
}

// A slot left out (nullptr) and an explicit None both count as "not given", so the configured
// value stays in force.
bool is_given(PyObject* o) {
    return o != nullptr && o != Py_None;
}

// The run's output, or nothing with an exception set.
std::optional<orlim_core::lvs::LvsOutput> run(const char* fname, PyObject* layout_arg,
                                              PyObject* schematic_arg,
                                              const orlim_core::ops::LvsOverrides& overrides,
                                              std::string& layout) {
    // The layout path is written to the out parameter before the schematic is parsed, so the
    // caller can pass it on to the report formatter.
    auto path = to_path(layout_arg, fname, "layout_path");
    if (!path) {
        return std::nullopt;
    }
    layout = std::move(*path);
    std::string storage;
    auto text = to_text_view(schematic_arg, fname, "schematic_json", storage);
    if (!text) {
        return std::nullopt;
    }
    // Parse errors come back as a plain string and are wrapped in ValueError with a prefix naming
    // the schematic JSON.
    auto schematics = orlim_core::ops::read_schematic_json(*text);
    if (!schematics) {
        raise_value_error("Failed to parse schematic JSON: " + schematics.error());
        return std::nullopt;
    }
    // `lvs_config` combines the overrides with the configuration file and the defaults. Any field
    // the overrides leave unset comes from those.
    auto config = orlim_core::ops::lvs_config(overrides);
    // Only the report leaves the run.
    config.keep_layout = false;
    auto output = orlim_core::ops::lvs(std::move(*schematics), layout, config);
    if (!output) {
        raise_value_error(output.error());
        return std::nullopt;
    }
    // The output is moved into the optional, so the report data is not copied again here.
    return std::move(*output);
}

} // namespace

PyObject* lvs(PyObject*, PyObject* args, PyObject* kwargs) {
    const char* fname = "lvs";
    PyObject* slots[8];
    // The 2 marks layout_path and schematic_json as the required arguments.
    if (!bind(args, kwargs, fname,
              {"layout_path", "schematic_json", "format", "tolerance_nm", "short_layers",
               "connected_layers", "equivalent_ports", "top_cell"},
              2, slots)) {
        return nullptr;
    }
    // format is converted to a string before the check runs, so a non-str raises TypeError early.
    // Its value is only checked after the run.
    auto format = to_str(slots[2], fname, "format", "yaml");
    if (!format) {
        return nullptr;
    }
    orlim_core::ops::LvsOverrides overrides;
    if (is_given(slots[3])) {
        auto tolerance = to_i64(slots[3], fname, "tolerance_nm");
        if (!tolerance) {
            return nullptr;
        }
        overrides.tolerance = *tolerance;
    }
    // `emplace()` turns the optional on and fills the new vector. Passing an empty list therefore
    // replaces the configured short layers with none at all.
    if (is_given(slots[4]) && !to_short_layers(slots[4], fname, overrides.short_layers.emplace())) {
        return nullptr;
    }
    if (is_given(slots[5]) &&
        !to_connected_layers(slots[5], fname, overrides.connected_layers.emplace())) {
        return nullptr;
    }
    if (is_given(slots[6]) &&
        !to_equivalent_ports(slots[6], fname, overrides.equivalent_ports.emplace())) {
        return nullptr;
    }
    if (is_given(slots[7])) {
        auto top = to_str(slots[7], fname, "top_cell");
        if (!top) {
            return nullptr;
        }
        overrides.top_cell = std::move(*top);
    }
    std::string layout;
    // Everything given has now been converted, so a TypeError never costs a full LVS run.
    auto output = run(fname, slots[0], slots[1], overrides, layout);
    if (!output) {
        return nullptr;
    }
    // The format is only looked at once the check has run.
    const auto kind = orlim_core::ops::parse_lvs_format(*format);
    if (!kind) {
        return raise_value_error("format must be 'yaml', 'json', or 'lyrdb'");
    }
    // The layout path kept by `run` is passed to the formatter together with the output.
    return from_text(orlim_core::ops::lvs_text(*output, *kind, layout));
}

// Only tolerance_nm can be overridden; all other settings come from the configuration file or the
// defaults.
PyObject* lvs_ok(PyObject*, PyObject* args, PyObject* kwargs) {
    const char* fname = "lvs_ok";
    PyObject* slots[3];
    if (!bind(args, kwargs, fname, {"layout_path", "schematic_json", "tolerance_nm"}, 2, slots)) {
        return nullptr;
    }
    orlim_core::ops::LvsOverrides overrides;
    if (is_given(slots[2])) {
        auto tolerance = to_i64(slots[2], fname, "tolerance_nm");
        if (!tolerance) {
            return nullptr;
        }
        overrides.tolerance = *tolerance;
    }
    std::string layout;
    auto output = run(fname, slots[0], slots[1], overrides, layout);
    if (!output) {
        return nullptr;
    }
    // The exit code of the comparison is mapped to a Python bool from `result.ok`; a failed run
    // has already raised, so False means the check ran and found errors.
    return PyBool_FromLong(output->result.ok ? 1 : 0);
}

} // namespace orlim_py
