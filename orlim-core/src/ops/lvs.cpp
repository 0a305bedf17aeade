/*
 * Runs LVS for the front ends and renders its output. The LVS configuration comes from the loaded
 * OrlimConfig combined with user overrides, and schematics come from files or JSON. lvs::run_lvs
 * compares them against a layout, and errors from lower layers become display strings through
 * Reported. The result can be written as YAML, JSON, lyrdb markers or an HTML file. lvs_files
 * reads the layout on its own thread while the schematics load, and write_lvs_html writes through
 * a temporary file that is then renamed into place.
 */
#include "orlim_core/ops/lvs.hpp"

#include <unistd.h>

#include <future>
#include <system_error>

#include <fmt/format.h>

#include "orlim_core/config.hpp"
#include "orlim_core/gds/parser.hpp"
#include "orlim_core/io.hpp"
#include "orlim_core/lvs/markers.hpp"
#include "orlim_core/lvs/report.hpp"
#include "orlim_core/schematic/load.hpp"
#include "orlim_text/constants.hpp"
#include "orlim_text/utf8.hpp"

namespace orlim_core::ops {

lvs::LvsConfig lvs_config(const LvsOverrides& overrides) {
    config::ExplicitOptions given;
    // tolerance always holds a value after the next line, so tolerance_given is what tells the
    // config an explicit tolerance from the filled-in default.
    given.tolerance_given = overrides.tolerance.has_value();
    given.tolerance = overrides.tolerance.value_or(orlim_text::DEFAULT_TOLERANCE_NM);
    given.short_layers = overrides.short_layers;
    given.connected_layers = overrides.connected_layers;
    given.equivalent_ports = overrides.equivalent_ports;
    given.top_cell = overrides.top_cell;
    given.check_connections = overrides.check_connections;
    return config::OrlimConfig::load().to_lvs_config(given);
}

std::optional<LvsFormat> parse_lvs_format(std::string_view text) {
    if (text == "lyrdb") {
        return LvsFormat::Lyrdb;
    }
    if (text == "yaml") {
        return LvsFormat::Yaml;
    }
    if (text == "json") {
        return LvsFormat::Json;
    }
    return std::nullopt;
}

Reported<px_netlist::RecursiveNetlist> load_schematic_files(std::span<const std::string> args) {
    std::vector<schematic::SchematicEntry> entries;
    entries.reserve(args.size());
    for (const std::string& arg : args) {
        // Each argument may be name:path; parse_named_path decides whether the part before the
        // colon is a cell name.
        entries.push_back(schematic::parse_named_path(arg));
    }
    auto cells = schematic::load_schematics(entries);
    if (!cells) {
        return std::unexpected(cells.error().display());
    }
    return std::move(*cells);
}

Reported<px_netlist::RecursiveNetlist> read_schematic_json(std::string_view text) {
    auto cells = schematic::read_schematic_json(text);
    if (!cells) {
        return std::unexpected(cells.error().message);
    }
    return std::move(*cells);
}

namespace {

Reported<lvs::LvsOutput> reported(Result<lvs::LvsOutput> output) {
    if (!output) {
        return std::unexpected(output.error().display());
    }
    return std::move(*output);
}

} // namespace

Reported<lvs::LvsOutput> lvs(px_netlist::RecursiveNetlist schematics,
                             const std::filesystem::path& layout, const lvs::LvsConfig& config) {
    return reported(lvs::run_lvs(std::move(schematics), layout, config));
}

Reported<lvs::LvsOutput> lvs_files(std::span<const std::string> schematic_args,
                                   const std::filesystem::path& layout,
                                   const lvs::LvsConfig& config) {
    // The lambda captures layout by reference, which holds because the future is consumed by
    // gds.get() or destroyed before this call returns.
    auto read_layout = [&layout] { return gds::parser::GdsData::load(layout); };
    std::future<Result<gds::parser::GdsData>> gds;
    try {
        gds = std::async(std::launch::async, read_layout);
    } catch (const std::system_error&) {
        // No thread to be had: read it after the schematics.
        gds = std::async(std::launch::deferred, read_layout);
    }
    // On every way out, the layout's thread is waited for (by the future).
    auto schematics = load_schematic_files(schematic_args);
    if (!schematics) {
        return std::unexpected(schematics.error());
    }
    // gds.get() waits for the threaded read, or runs the read now in the deferred case. The
    // layout's Result, error or not, is handed to run_lvs.
    return reported(lvs::run_lvs(std::move(*schematics), gds.get(), config));
}

namespace {

// The layout file's name without its last extension; "top" without a (UTF-8) file name.
std::string database_cell(const std::filesystem::path& layout) {
    std::string stem = layout.stem().string();
    if (stem.empty() || !orlim_text::is_valid_utf8(stem)) {
        return std::string(orlim_text::DEFAULT_CELL_NAME);
    }
    return stem;
}

} // namespace

orlim_rdb::ReportDatabase lvs_markers(const lvs::LvsOutput& output,
                                      const std::filesystem::path& layout) {
    const auto positions = output.port_positions();
    // An empty placements map is passed as a null pointer rather than as an empty map.
    return lvs::to_rdb_with_positions(output.result, database_cell(layout), positions,
                                      output.placements.empty() ? nullptr : &output.placements);
}

std::string lvs_text(const lvs::LvsOutput& output, LvsFormat format,
                     const std::filesystem::path& layout) {
    switch (format) {
    case LvsFormat::Yaml:
        return lvs::to_report(output.result).to_yaml();
    case LvsFormat::Json:
        return lvs::to_report(output.result).to_json();
    case LvsFormat::Lyrdb:
        // Lyrdb breaks out to the marker database below, and so does any value outside the listed
        // cases.
        break;
    }
    return lvs_markers(output, layout).to_lyrdb();
}

std::optional<std::string> lvs_html_file(const std::optional<std::string>& given) {
    // An explicitly given path wins over the configured html_report, which may itself be empty.
    if (given) {
        return given;
    }
    return config::OrlimConfig::load().html_report;
}

std::error_code write_lvs_html(const lvs::LvsOutput& output,
                               const orlim_rdb::ReportDatabase& markers,
                               const lvs::HtmlHeader& header, const std::filesystem::path& file) {
    const std::string html = lvs::to_html(output, markers, header);
    std::filesystem::path temp = file;
    // The temporary name is the target plus .tmp and the process id, so report.html in process
    // 4242 is first written as report.html.tmp4242. The rename then replaces the target in one
    // step, and two processes never share a temporary file.
    temp += fmt::format(".tmp{}", static_cast<long>(::getpid()));
    if (std::error_code ec = write_file_text(temp, html)) {
        return ec;
    }
    std::error_code ec;
    std::filesystem::rename(temp, file, ec);
    if (ec) {
        // A failed rename removes the temporary file. A failure of that removal is ignored, so the
        // rename's error is the one returned.
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
    }
    return ec;
}

} // namespace orlim_core::ops
