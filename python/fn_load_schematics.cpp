/*
 * Python binding for `load_schematics`. It checks that `paths` is a real sequence of str, turns
 * each entry into a `SchematicEntry` in input order, and hands the whole list to the core loader,
 * which returns JSON text. Each item reference taken from the sequence is released on every path,
 * both success and error. Loader errors come back as ValueError with a fixed prefix.
 */
#include <vector>

#include "args.hpp"
#include "functions.hpp"
#include "orlim_core/schematic/load.hpp"

namespace orlim_py {

const char* const LOAD_SCHEMATICS_DOC =
    "load_schematics(paths)\n--\n\n"
    "Load one or more schematic files (.pic.yml) and return the merged\n"
    "Plarix netlist as a JSON string.\n\n"
    "Each entry is a plain path or \"name:path\" to override the component name used for\n"
    "flat netlists. Cells keep the order in which their names first appear.\n\n"
    "Args:\n"
    "    paths: Sequence of schematic file arguments.\n\n"
    "Returns:\n"
    "    The recursive netlist (cell name to netlist) as compact JSON.";

PyObject* load_schematics(PyObject*, PyObject* args, PyObject* kwargs) {
    PyObject* slots[1];
    if (!bind(args, kwargs, "load_schematics", {"paths"}, 1, slots)) {
        return nullptr;
    }
    PyObject* seq = slots[0];
    // str and bytes pass `PySequence_Check`, so they are rejected explicitly; otherwise a single
    // path string would be read as a list of one-character paths.
    if (PyUnicode_Check(seq) || PyBytes_Check(seq) || !PySequence_Check(seq)) {
        PyErr_Format(PyExc_TypeError,
                     "load_schematics() argument 'paths' must be a sequence of str, not %.200s",
                     Py_TYPE(seq)->tp_name);
        return nullptr;
    }
    // A negative size means the sequence raised while reporting its length, and that exception is
    // already set.
    const Py_ssize_t n = PySequence_Size(seq);
    if (n < 0) {
        return nullptr;
    }
    using namespace orlim_core::schematic;
    std::vector<SchematicEntry> entries;
    for (Py_ssize_t i = 0; i < n; ++i) {
        // `PySequence_GetItem` returns a new reference, so every exit from this loop body after
        // this point must `Py_DECREF(item)`.
        PyObject* item = PySequence_GetItem(seq, i);
        if (item == nullptr) {
            return nullptr;
        }
        // Only exact str items are accepted, and the check happens before conversion so that other
        // types get this message naming the sequence rule.
        if (!PyUnicode_Check(item)) {
            PyErr_Format(PyExc_TypeError,
                         "load_schematics() argument 'paths' must hold only str, not %.200s",
                         Py_TYPE(item)->tp_name);
            Py_DECREF(item);
            return nullptr;
        }
        auto s = to_path(item, "load_schematics", "paths");
        Py_DECREF(item);
        if (!s) {
            return nullptr;
        }
        // Entries keep the order of the input sequence, which is what the docstring's cell order
        // rests on.
        entries.push_back(parse_named_path(*s));
    }
    auto json = load_schematics_json(entries);
    if (!json) {
        // The core error text is prefixed so the Python message names the operation that failed.
        return raise_value_error("Failed to load schematics: " + json.error().display());
    }
    return from_text(*json);
}

} // namespace orlim_py
