// Values that several libraries and both fronts share.
#pragma once

#include <cstdint>
#include <string_view>

namespace orlim_text {

// Joins the instance names of a flattened hierarchy: "u1~u2~inst".
inline constexpr char HIERARCHY_SEPARATOR = '~';

// Port-matching tolerance in nanometres when none is given.
inline constexpr std::int64_t DEFAULT_TOLERANCE_NM = 1;

// Cell name of a schematic that names none itself.
inline constexpr std::string_view DEFAULT_CELL_NAME = "top";

// Upper bound on the instances a layout places (arrays expanded) and on those one
// extraction records after flattening.
inline constexpr std::uint64_t MAX_INSTANCES = 100'000'000;
inline constexpr std::uint64_t MAX_EXTRACTED_INSTANCES = 100'000'000;

} // namespace orlim_text
