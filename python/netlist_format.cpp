/*
 * Maps format names to `TextFormat` and serialises extracted and simplified netlists into Python
 * return values. Every public function validates the format first and returns nullptr when
 * `text_format` has set ValueError. The two `format_extracted_netlist` overloads share one
 * template that relies on `to_json`/`to_yaml` members, while simplified netlists go through
 * `ops::to_text`.
 */
#include "netlist_format.hpp"

#include "args.hpp"

namespace orlim_py {

using orlim_core::ops::TextFormat;

std::optional<TextFormat> text_format(std::string_view format) {
    if (format == "yaml") {
        return TextFormat::Yaml;
    }
    if (format == "json") {
        return TextFormat::Json;
    }
    // The exception is set before returning, so callers only need to check the optional.
    raise_value_error("format must be 'yaml' or 'json'");
    return std::nullopt;
}

namespace {
// Works for any type with `to_json()` and `to_yaml()` members; only the chosen one of the two is
// called.
template <class N> PyObject* format_netlist(const N& netlist, std::string_view format) {
    const auto f = text_format(format);
    if (!f) {
        return nullptr;
    }
    return from_text(*f == TextFormat::Json ? netlist.to_json() : netlist.to_yaml());
}
} // namespace

PyObject* format_extracted_netlist(const orlim_netlist::ExtractedNetlist& netlist,
                                   std::string_view format) {
    return format_netlist(netlist, format);
}

PyObject* format_extracted_netlist(const orlim_core::extract::Extraction& extraction,
                                   std::string_view format) {
    return format_netlist(extraction, format);
}

PyObject* format_simplified(const orlim_core::ops::Simplified& netlist, std::string_view format) {
    const auto f = text_format(format);
    if (!f) {
        return nullptr;
    }
    // `Simplified` has no member serialisers here; `ops::to_text` takes the parsed format
    // directly.
    return from_text(orlim_core::ops::to_text(netlist, *f));
}

} // namespace orlim_py
