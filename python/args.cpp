/*
 * Converts Python call arguments into C++ values for the module's functions and builds Python
 * results and errors. bind turns a list of parameter names into a PyArg_ParseTupleAndKeywords
 * format and fills one slot per name; the to_* converters then read those slots, report failure by
 * setting a Python exception and returning nullopt, and name the function and parameter in their
 * messages. to_str and to_i64 turn a null slot into their fallback when one is given.
 */
#include "args.hpp"

#include <vector>

namespace orlim_py {

bool bind(PyObject* args, PyObject* kwargs, const char* fname,
          std::initializer_list<const char*> names, int required, PyObject** slots) {
    // One 'O' per required parameter, then '|' and one 'O' per optional one, then ':' and the
    // function name used in error messages; e.g. names {"netlist_json", "format"} with required 1
    // give "O|O:convert".
    std::string format(static_cast<std::size_t>(required), 'O');
    if (names.size() > static_cast<std::size_t>(required)) {
        format += '|';
        format.append(names.size() - static_cast<std::size_t>(required), 'O');
    }
    format += ':';
    format += fname;
    // The keyword list must end in nullptr; the const_cast only matches the API's char* parameter
    // type.
    std::vector<char*> keywords;
    for (const char* n : names) {
        keywords.push_back(const_cast<char*>(n));
    }
    keywords.push_back(nullptr);
    // Python leaves the slots of omitted optional arguments untouched, so they are cleared first
    // and converters read nullptr as omitted; slots must hold at least names.size() entries.
    for (std::size_t i = 0; i < names.size(); ++i) {
        slots[i] = nullptr;
    }
    // PyArg_ParseTupleAndKeywords takes a C varargs list of PyObject** slots.
    switch (names.size()) {
    case 1:
        return PyArg_ParseTupleAndKeywords(args, kwargs, format.c_str(), keywords.data(),
                                           &slots[0]) != 0;
    case 2:
        return PyArg_ParseTupleAndKeywords(args, kwargs, format.c_str(), keywords.data(), &slots[0],
                                           &slots[1]) != 0;
    case 3:
        return PyArg_ParseTupleAndKeywords(args, kwargs, format.c_str(), keywords.data(), &slots[0],
                                           &slots[1], &slots[2]) != 0;
    case 4:
        return PyArg_ParseTupleAndKeywords(args, kwargs, format.c_str(), keywords.data(), &slots[0],
                                           &slots[1], &slots[2], &slots[3]) != 0;
    case 5:
        return PyArg_ParseTupleAndKeywords(args, kwargs, format.c_str(), keywords.data(), &slots[0],
                                           &slots[1], &slots[2], &slots[3], &slots[4]) != 0;
    case 8:
        return PyArg_ParseTupleAndKeywords(args, kwargs, format.c_str(), keywords.data(), &slots[0],
                                           &slots[1], &slots[2], &slots[3], &slots[4], &slots[5],
                                           &slots[6], &slots[7]) != 0;
    // Only 1 to 5 and 8 parameters are handled; any other count fails with SystemError before any
    // parsing.
    default:
        PyErr_SetString(PyExc_SystemError, "unsupported parameter count");
        return false;
    }
}

namespace {
void type_error(PyObject* o, const char* fname, const char* param, const char* expected) {
    PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be %s, not %.200s", fname, param,
                 expected, Py_TYPE(o)->tp_name);
}
} // namespace

std::optional<std::string> to_str(PyObject* o, const char* fname, const char* param,
                                  std::optional<std::string_view> fallback) {
    // A null slot with a fallback returns the fallback without any type check.
    if (o == nullptr && fallback) {
        return std::string(*fallback);
    }
    if (!PyUnicode_Check(o)) {
        type_error(o, fname, param, "str");
        return std::nullopt;
    }
    // Undecodable bytes that Python carries as surrogates (sys.argv, os.listdir) come back
    // as the original bytes.
    PyObject* bytes = PyUnicode_EncodeFSDefault(o);
    if (bytes == nullptr) {
        return std::nullopt;
    }
    // The bytes are copied out before the bytes object is released, so the result does not refer
    // to it.
    std::string s(PyBytes_AS_STRING(bytes), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes)));
    Py_DECREF(bytes);
    return s;
}

std::optional<std::string> to_path(PyObject* o, const char* fname, const char* param) {
    auto s = to_str(o, fname, param);
    // A failed to_str passes through with its exception set; only a converted string is checked
    // for NUL.
    if (s && s->find('\0') != std::string::npos) {
        PyErr_Format(PyExc_ValueError, "%s() argument '%s': embedded null byte", fname, param);
        return std::nullopt;
    }
    return s;
}

std::optional<std::string_view> to_text_view(PyObject* o, const char* fname, const char* param,
                                             std::string& storage) {
    Py_ssize_t size = 0;
    // The fast path views the str's own UTF-8 buffer, valid while o lives; it fails for a non-str
    // or a str that cannot be encoded as UTF-8, such as one with lone surrogates, and then the
    // error is cleared and to_str either raises the TypeError or encodes the text into storage.
    const char* utf8 = PyUnicode_Check(o) ? PyUnicode_AsUTF8AndSize(o, &size) : nullptr;
    if (utf8 != nullptr) {
        return std::string_view(utf8, static_cast<std::size_t>(size));
    }
    PyErr_Clear();
    auto s = to_str(o, fname, param);
    if (!s) {
        return std::nullopt;
    }
    // The view points into storage, so storage must outlive the returned view.
    storage = std::move(*s);
    return std::string_view(storage);
}

std::optional<std::int64_t> to_i64(PyObject* o, const char* fname, const char* param,
                                   std::optional<std::int64_t> fallback) {
    if (o == nullptr && fallback) {
        return fallback;
    }
    // PyIndex_Check accepts int, its subclass bool, and any object with __index__; float and str
    // are rejected.
    if (!PyIndex_Check(o)) {
        type_error(o, fname, param, "int");
        return std::nullopt;
    }
    PyObject* index = PyNumber_Index(o);
    if (index == nullptr) {
        return std::nullopt;
    }
    int overflow = 0;
    // An out-of-range value sets overflow to 1 or -1 without raising, e.g. 2**63 gives 1, so the
    // OverflowError naming the parameter is raised here; a -1 result with an error set marks any
    // other failure.
    const long long v = PyLong_AsLongLongAndOverflow(index, &overflow);
    Py_DECREF(index);
    if (overflow != 0) {
        PyErr_Format(PyExc_OverflowError,
                     "%s() argument '%s' is out of range for a signed "
                     "64-bit integer",
                     fname, param);
        return std::nullopt;
    }
    if (v == -1 && PyErr_Occurred()) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(v);
}

std::optional<bool> to_bool(PyObject* o, const char* fname, const char* param) {
    // Only True and False pass; 1 and None are rejected.
    if (!PyBool_Check(o)) {
        type_error(o, fname, param, "bool");
        return std::nullopt;
    }
    return o == Py_True;
}

PyObject* from_text(std::string_view text) {
    // Invalid UTF-8 sequences become U+FFFD instead of raising.
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

PyObject* raise_value_error(std::string_view message) {
    // Always returns nullptr so callers can return it directly; if building the message fails,
    // that failure's exception stays set instead of the ValueError.
    PyObject* m = from_text(message);
    if (m != nullptr) {
        PyErr_SetObject(PyExc_ValueError, m);
        Py_DECREF(m);
    }
    return nullptr;
}

} // namespace orlim_py
