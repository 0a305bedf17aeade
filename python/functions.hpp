// The module's functions, one source file each; registered in module.cpp.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace orlim_py {

// Each function is declared as a docstring constant plus a function with the (self, args, kwargs)
// signature that module.cpp wraps for METH_VARARGS | METH_KEYWORDS. Each docstring begins with
// "name(signature)\n--\n\n", which CPython reads as the text signature.
extern const char* const EXTRACT_NETLIST_DOC;
PyObject* extract_netlist(PyObject* self, PyObject* args, PyObject* kwargs);

extern const char* const EXTRACT_PORTS_DOC;
PyObject* extract_ports(PyObject* self, PyObject* args, PyObject* kwargs);

extern const char* const LVS_DOC;
PyObject* lvs(PyObject* self, PyObject* args, PyObject* kwargs);

extern const char* const LVS_OK_DOC;
PyObject* lvs_ok(PyObject* self, PyObject* args, PyObject* kwargs);

extern const char* const CONVERT_DOC;
PyObject* convert(PyObject* self, PyObject* args, PyObject* kwargs);

extern const char* const SIMPLIFY_DOC;
PyObject* simplify(PyObject* self, PyObject* args, PyObject* kwargs);

extern const char* const LOAD_SCHEMATICS_DOC;
PyObject* load_schematics(PyObject* self, PyObject* args, PyObject* kwargs);

extern const char* const CLI_DOC;
PyObject* cli(PyObject* self, PyObject* args, PyObject* kwargs);

} // namespace orlim_py
