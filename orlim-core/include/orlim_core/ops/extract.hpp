// Extraction and the port table of a layout file.
#pragma once

#include <cstdint>
#include <filesystem>

#include "orlim_core/error.hpp"
#include "orlim_core/extract/extraction.hpp"
#include "orlim_core/gds/parser.hpp"

namespace orlim_core::ops {

// Loads the layout and extracts it with nothing flattened.
Result<extract::Extraction> extract(const std::filesystem::path& gds_path,
                                    std::int64_t tolerance_nm);

// Component name -> port names of every cell with port metadata.
Result<gds::parser::ComponentPorts> extract_ports(const std::filesystem::path& gds_path);

} // namespace orlim_core::ops
