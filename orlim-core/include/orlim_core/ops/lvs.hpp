// The LVS operation as both fronts run it: settings, the check, and its output text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orlim_core/lvs/html.hpp"
#include "orlim_core/lvs/result.hpp"
#include "orlim_core/lvs/run.hpp"
#include "orlim_core/ops/operation.hpp"
#include "px_netlist/netlist.hpp"

namespace orlim_core::ops {

// Settings a caller gave explicitly; absent ones come from the configuration file.
struct LvsOverrides {
    std::optional<std::int64_t> tolerance;
    std::optional<std::vector<lvs::LayerKey>> short_layers;
    std::optional<std::vector<std::pair<lvs::LayerKey, lvs::LayerKey>>> connected_layers;
    std::optional<std::vector<lvs::EquivalentPortGroup>> equivalent_ports;
    std::optional<std::string> top_cell;
    bool check_connections = false; // on when given; otherwise as configured
};

// The configuration file of the working directory merged with the overrides.
lvs::LvsConfig lvs_config(const LvsOverrides& overrides);

enum class LvsFormat { Lyrdb, Yaml, Json };
// "lyrdb", "yaml" or "json", exactly.
std::optional<LvsFormat> parse_lvs_format(std::string_view text);

// Schematic files ("path" or "name:path") loaded into one map of cells.
Reported<px_netlist::RecursiveNetlist> load_schematic_files(std::span<const std::string> args);
// A map of cells (or one flat netlist) from JSON text; the reader's message on failure.
Reported<px_netlist::RecursiveNetlist> read_schematic_json(std::string_view text);

Reported<lvs::LvsOutput> lvs(px_netlist::RecursiveNetlist schematics,
                             const std::filesystem::path& layout, const lvs::LvsConfig& config);
// The check of schematic files (as load_schematic_files takes them): the layout is read on a
// second thread while they load. Schematics that do not load are the error, whatever the
// layout.
Reported<lvs::LvsOutput> lvs_files(std::span<const std::string> schematic_args,
                                   const std::filesystem::path& layout,
                                   const lvs::LvsConfig& config);

// The report as YAML or JSON, or the marker database filed under the layout file's stem
// ("top" when the path has no UTF-8 file name).
std::string lvs_text(const lvs::LvsOutput& output, LvsFormat format,
                     const std::filesystem::path& layout);

// The marker database that lvs_text writes for the lyrdb format.
orlim_rdb::ReportDatabase lvs_markers(const lvs::LvsOutput& output,
                                      const std::filesystem::path& layout);

// The HTML report file: `given`, else the configuration file's "html-report", else none.
std::optional<std::string> lvs_html_file(const std::optional<std::string>& given);

// The visual report of the run with the entries of its marker database (lvs_markers),
// written to a temporary file beside `file` and renamed over it.
std::error_code write_lvs_html(const lvs::LvsOutput& output,
                               const orlim_rdb::ReportDatabase& markers,
                               const lvs::HtmlHeader& header, const std::filesystem::path& file);

} // namespace orlim_core::ops
