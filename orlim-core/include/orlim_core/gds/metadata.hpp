// Port metadata: the ports that the layout library records as text in the properties of the
// context-information cell's references.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "orlim_core/error.hpp"
#include "orlim_text/strings.hpp"

namespace orlim_core::gds::metadata {

struct RawPort {
    std::optional<std::int64_t> width; // database units, from the port's cross-section
    std::string name;
    std::optional<std::string> port_type;
    std::optional<std::string> cross_section;
    std::int64_t x = 0; // database units, cell coordinates
    std::int64_t y = 0;
    double rotation = 0.0; // degrees, counter-clockwise from +x; whole unless written otherwise

    bool operator==(const RawPort&) const = default;
};

// Cross-section name -> width in database units.
using CrossSectionTable =
    std::unordered_map<std::string, std::int64_t, orlim_text::StringHash, orlim_text::StringEq>;

// The entries of one context element's joined property values.
struct PropertyEntries {
    std::vector<RawPort> ports; // widths from the cross-sections of the same text
    CrossSectionTable cross_sections;
};

// Reads every port and cross-section entry of the joined property values (each value followed
// by a NUL). Each field of an entry is the first match of its pattern between the entry's
// header and the end of its property value. Placements written in micrometres (any angle) are
// converted with `um_per_dbu`. Never fails: missing fields take defaults and entries without a
// name are dropped.
PropertyEntries parse_properties(std::string_view bytes, double um_per_dbu = 0.001);

// The ports of parse_properties.
Result<std::vector<RawPort>> parse_ports_from_properties(std::string_view bytes,
                                                         double um_per_dbu = 0.001);

// Gives the ports that have no width yet the width of their cross-section in `shared` (the
// entries of the whole context cell).
void apply_shared_widths(std::vector<RawPort>& ports, const CrossSectionTable& shared);

} // namespace orlim_core::gds::metadata
