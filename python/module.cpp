// The _orlim extension module: multi-phase initialisation and the function table.
#include <new>
#include <stdexcept>

#include "functions.hpp"
#include "orlim_text/constants.hpp"

namespace {

using Function = PyObject* (*)(PyObject*, PyObject*, PyObject*);

// Memory exhaustion, or a size beyond what a container can hold, becomes MemoryError
// instead of ending the interpreter.
template <Function F> PyObject* guarded(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    // Only these two C++ exceptions are turned into MemoryError. Any other exception leaving F
    // reaches the noexcept boundary and calls std::terminate.
    try {
        return F(self, args, kwargs);
    } catch (const std::bad_alloc&) {
        PyErr_SetString(PyExc_MemoryError, "out of memory: the input needs more memory than "
                                           "this process can have");
    } catch (const std::length_error& e) {
        PyErr_Format(PyExc_MemoryError, "out of memory: a size exceeds what can be held (%s)",
                     e.what());
    }
    // Reached only after a catch block has set MemoryError.
    return nullptr;
}

// The cast goes through `void (*)()` so the three-argument function can be stored as a
// `PyCFunction` without a function-cast warning. METH_KEYWORDS makes CPython call it with kwargs.
#define ORLIM_FN(name, fn, doc)                                                                    \
    PyMethodDef {                                                                                  \
        name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(guarded<fn>)),            \
            METH_VARARGS | METH_KEYWORDS, doc                                                      \
    }

// In the module's documented order.
PyMethodDef methods[] = {
    ORLIM_FN("extract_netlist", orlim_py::extract_netlist, orlim_py::EXTRACT_NETLIST_DOC),
    ORLIM_FN("extract_ports", orlim_py::extract_ports, orlim_py::EXTRACT_PORTS_DOC),
    ORLIM_FN("lvs", orlim_py::lvs, orlim_py::LVS_DOC),
    ORLIM_FN("lvs_ok", orlim_py::lvs_ok, orlim_py::LVS_OK_DOC),
    ORLIM_FN("convert", orlim_py::convert, orlim_py::CONVERT_DOC),
    ORLIM_FN("simplify", orlim_py::simplify, orlim_py::SIMPLIFY_DOC),
    ORLIM_FN("load_schematics", orlim_py::load_schematics, orlim_py::LOAD_SCHEMATICS_DOC),
    ORLIM_FN("cli", orlim_py::cli, orlim_py::CLI_DOC),
    {nullptr, nullptr, 0, nullptr},
};

// Runs in the Py_mod_exec phase. It adds the method table, then the DEFAULT_TOLERANCE_NM int
// constant, and returns 0 on success or -1 with an exception set.
int exec_module(PyObject* module) {
    if (PyModule_AddFunctions(module, methods) != 0) {
        return -1;
    }
    return PyModule_AddIntConstant(module, "DEFAULT_TOLERANCE_NM",
                                   orlim_text::DEFAULT_TOLERANCE_NM);
}

// The single exec slot is terminated by the {0, nullptr} entry.
PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {0, nullptr},
};

// An m_size of 0 means the module keeps no per-module state, so the free functions need no module
// object.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_orlim",
    "Layout-versus-schematic checking for port-connected photonic layouts.",
    0,
    nullptr,
    slots,
    nullptr,
    nullptr,
    nullptr,
};

} // namespace

// `PyModuleDef_Init` returns the definition itself, and CPython then creates the module through
// the slots in two phases.
PyMODINIT_FUNC PyInit__orlim() {
    return PyModuleDef_Init(&module_def);
}
