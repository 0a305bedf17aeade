// Serialisation shared by the netlist functions: "yaml" or "json" (pretty), else ValueError.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <optional>
#include <string_view>

#include "orlim_core/extract/extraction.hpp"
#include "orlim_core/ops/simplify.hpp"
#include "orlim_netlist/extracted.hpp"

namespace orlim_py {

// The format named exactly "yaml" or "json"; for any other text, nothing with ValueError set.
std::optional<orlim_core::ops::TextFormat> text_format(std::string_view format);

PyObject* format_extracted_netlist(const orlim_netlist::ExtractedNetlist& netlist,
                                   std::string_view format);
PyObject* format_extracted_netlist(const orlim_core::extract::Extraction& extraction,
                                   std::string_view format);
PyObject* format_simplified(const orlim_core::ops::Simplified& netlist, std::string_view format);

} // namespace orlim_py
