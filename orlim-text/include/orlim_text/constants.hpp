// Values that several libraries and both fronts share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orlim_text {

// Joins the instance names of a flattened hierarchy: "u1~u2~inst".
inline constexpr char HIERARCHY_SEPARATOR = '~';

// Port-matching tolerance in nanometres when none is given.
inline constexpr std::int64_t DEFAULT_TOLERANCE_NM = 1;

// Cell name of a schematic that names none itself.
inline constexpr std::string_view DEFAULT_CELL_NAME = "top";

// Limits on what an input can make us build; each is documented in the README. They keep the
// memory a small hostile file can claim within a machine of a few tens of gigabytes.

// Instances a layout places (arrays expanded), and those one extraction records after
// flattening: an extracted instance costs a few hundred bytes.
inline constexpr std::uint64_t MAX_INSTANCES = 20'000'000;
inline constexpr std::uint64_t MAX_EXTRACTED_INSTANCES = 20'000'000;

// Schematic arrays: columns x rows of one instance, and the instances of one cell after its
// arrays are expanded.
inline constexpr std::uint64_t MAX_ARRAY_INSTANCES = 1'000'000;
inline constexpr std::uint64_t MAX_CELL_INSTANCES = 10'000'000;

// Instances (leaves and cell instances) and nets that flattening a schematic hierarchy may
// produce, counted before any is produced.
inline constexpr std::uint64_t MAX_FLATTENED_ITEMS = 10'000'000;

// Ports within the matching tolerance of one spot: more are never a real design.
inline constexpr std::size_t MAX_PORTS_AT_SPOT = 64;

// Accepted GDS database units, in metres.
inline constexpr double MIN_DATABASE_UNIT_M = 1e-15;
inline constexpr double MAX_DATABASE_UNIT_M = 1e-3;

} // namespace orlim_text
