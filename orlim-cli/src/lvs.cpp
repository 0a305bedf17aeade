/*
 * Defines the lvs subcommand and runs it: the repeatable text options are parsed into overrides,
 * the core merges them into a configuration, and the schematics are compared against the layout.
 * The run prints the extraction warnings, writes the report to standard output or a file,
 * optionally writes an HTML report that shares one marker database with a lyrdb report, and ends
 * with a verdict line on standard error. Unlike the other subcommands it writes its own output and
 * returns an Outcome with status 1 on any error or failed check and 0 on a pass.
 */
#include <chrono>
#include <string_view>

#include "commands.hpp"
#include "orlim_core/config.hpp"
#include "orlim_core/error.hpp"
#include "orlim_core/ops/lvs.hpp"

namespace orlim_cli {

namespace {

void warn(std::FILE* err, const std::string& text) {
    std::fprintf(err, "Warning: %s\n", text.c_str());
    std::fflush(err);
}

// The values that parse, in order; a malformed one is dropped with the warning `message`
// gives for it, others that do not parse are dropped silently.
template <class Parse, class Message>
auto parse_values(const std::vector<std::string>& values, Parse parse, Message message,
                  std::FILE* err) {
    // The element type is the value type of the parser's std::expected result, such as LayerKey
    // for parse_layer_key.
    std::vector<typename std::invoke_result_t<Parse, std::string_view>::value_type> out;
    for (const std::string& value : values) {
        auto parsed = parse(value);
        if (parsed) {
            out.push_back(std::move(*parsed));
        } else if (parsed.error() == orlim_core::config::TextIssue::Warn) {
            warn(err, message(value));
        }
    }
    return out;
}

// Today in UTC, "YYYY-MM-DD".
std::string utc_date() {
    // Flooring the system clock's time point to whole days gives the current UTC calendar day.
    const auto day = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
    const std::chrono::year_month_day ymd{day};
    // "YYYY-MM-DD" needs ten characters and a terminator; the rest is spare room.
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    return text;
}

Outcome fail(std::FILE* err, const std::string& message) {
    std::fprintf(err, "Error: %s\n", message.c_str());
    std::fflush(err);
    // Every error path of the run ends with this same Outcome, the one a failed check also
    // returns.
    return {1, true};
}

} // namespace

CLI::App* define_lvs(CLI::App& app, Lvs& cmd) {
    CLI::App* sub = app.add_subcommand("lvs", "Run LVS comparison between schematic and layout");
    sub->add_option("LAYOUT", cmd.layout, "Path to layout GDS file")->required()->type_name("");
    // expected(1, -1) takes one or more values with no upper limit, so every positional value
    // after LAYOUT lands here.
    sub->add_option("SCHEMATICS", cmd.schematics,
                    "Schematic netlist(s) as \"path\" or \"name:path\" (.pic.yml)")
        ->required()
        ->expected(1, -1)
        ->type_name("");
    // The choice validator runs before the callback, so only "lyrdb", "yaml" or "json" reach the
    // dereference of parse_lvs_format's result.
    sub->add_option_function<std::string>(
           "-f,--format",
           [&cmd](const std::string& v) { cmd.format = *orlim_core::ops::parse_lvs_format(v); },
           "Output format")
        ->check(choice_validator({"lyrdb", "yaml", "json"}))
        ->type_name("FORMAT")
        ->default_str("lyrdb");
    add_output_option(*sub, cmd.output);
    add_tolerance_option(*sub, cmd.tolerance, "Port matching tolerance in nanometers");
    // Repeatable texts; the list counts as given once the option appeared.
    const auto texts = [sub](const char* name, std::optional<std::vector<std::string>>& target,
                             const char* help, const char* value_name) {
        // With expected(1) and TakeAll, each occurrence adds one value and the callback stores the
        // whole list, so "--short-layer 1,0 --short-layer 2,0" gives both; without the option,
        // target stays an empty optional.
        sub->add_option_function<std::vector<std::string>>(
               name, [&target](const std::vector<std::string>& v) { target = v; }, help)
            ->type_name(value_name)
            ->expected(1)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    };
    texts("--short-layer", cmd.short_layers,
          "Layers to check for geometric shorts (format: \"layer,datatype\" e.g., \"1,0\") Can "
          "be specified multiple times for multiple layers",
          "LAYER,DTYPE");
    texts("--connected-layers", cmd.connected_layers,
          "Connected layer pairs for cross-layer short detection (format: "
          "\"layer1,dtype1:layer2,dtype2\" e.g., \"1,0:2,0\") Can be specified multiple times",
          "L1,D1:L2,D2");
    texts("--equivalent-ports", cmd.equivalent_ports,
          "Equivalent port groups (format: \"component:port1,port2,...\" e.g., "
          "\"pad:e1,e2,e3,e4\") If any port in the group is connected, the others won't be "
          "flagged as open. Can be specified multiple times",
          "COMPONENT:PORT1,PORT2,...");
    sub->add_option("--top-cell", cmd.top_cell,
                    "Override top cell name for hierarchical schematics")
        ->type_name("TOP_CELL");
    sub->add_flag("--check-connections", cmd.check_connections,
                  "Also check connections: width and cross-section mismatches, near misses "
                  "of open ports, crowded points");
    sub->add_option("--html", cmd.html,
                    "Also write a self-contained HTML report with a picture of every error")
        ->type_name("FILE");
    return sub;
}

Outcome run_lvs_command(const Lvs& cmd, Streams io) {
    orlim_core::ops::LvsOverrides overrides;
    namespace settings = orlim_core::config;
    // An option that never appeared leaves its override unset; one that appeared sets it even when
    // every value was dropped, which gives an empty list.
    if (cmd.equivalent_ports) {
        overrides.equivalent_ports = parse_values(
            *cmd.equivalent_ports, settings::parse_equivalent_ports,
            [](const std::string& v) {
                return "Equivalent port group '" + v + "' needs at least 2 ports";
            },
            io.err);
    }
    if (cmd.short_layers) {
        overrides.short_layers = parse_values(
            *cmd.short_layers, settings::parse_layer_key,
            [](const std::string& v) {
                return "Invalid layer format '" + v + "', expected 'layer,datatype'";
            },
            io.err);
    }
    if (cmd.connected_layers) {
        overrides.connected_layers = parse_values(
            *cmd.connected_layers, settings::parse_layer_pair,
            [](const std::string& v) {
                return "Invalid connected-layers format '" + v + "', expected 'l1,d1:l2,d2'";
            },
            io.err);
    }
    // The default tolerance cannot override the configuration file.
    if (cmd.tolerance != 1) {
        // An explicit "-t 1" looks the same as no option here, so it also leaves the configured
        // tolerance in force.
        overrides.tolerance = cmd.tolerance;
    }
    overrides.top_cell = cmd.top_cell;
    overrides.check_connections = cmd.check_connections;
    // keep_layout is set only when an HTML report will be written; otherwise the core may free the
    // layout after extraction.
    auto config = orlim_core::ops::lvs_config(overrides);
    const auto html = orlim_core::ops::lvs_html_file(cmd.html);
    config.keep_layout = html.has_value();

    // When the comparison fails, its error text goes to standard error with status 1 and nothing
    // else is written.
    auto output = orlim_core::ops::lvs_files(cmd.schematics, cmd.layout, config);
    if (!output) {
        return fail(io.err, output.error());
    }
    // Extraction warnings come before the report: at most three texts per kind, plus a count line
    // for the rest.
    for (const std::string& warning : output->extraction.diagnostics().lines()) {
        std::fprintf(io.err, "Warning: %s\n", warning.c_str());
    }
    // The marker database is built once when both the output and the report need it.
    std::optional<orlim_rdb::ReportDatabase> markers;
    if (html) {
        markers = orlim_core::ops::lvs_markers(*output, cmd.layout);
    }
    // With markers built and the lyrdb format, the existing database is serialized; for yaml or
    // json, or without an HTML report, lvs_text renders the report.
    const std::string text = markers && cmd.format == orlim_core::ops::LvsFormat::Lyrdb
                                 ? markers->to_lyrdb()
                                 : orlim_core::ops::lvs_text(*output, cmd.format, cmd.layout);
    // A failed report write stops the run before the HTML report and before any verdict.
    if (std::error_code ec = write_output(cmd.output, text, "LVS report", io)) {
        return fail(io.err, orlim_core::describe_os_error(ec));
    }
    if (html) {
        // The HTML header carries the inputs, today's UTC date and the build's version string.
        orlim_core::lvs::HtmlHeader header{cmd.layout, cmd.schematics, utc_date(), ORLIM_VERSION};
        if (std::error_code ec =
                orlim_core::ops::write_lvs_html(*output, *markers, header, *html)) {
            return fail(io.err, orlim_core::describe_os_error(ec));
        }
        // This confirmation is printed only after the HTML write succeeded.
        std::fprintf(io.err, "Wrote HTML report to %s\n", html->c_str());
        std::fflush(io.err);
    }
    const auto& r = output->result;
    // The verdict goes to standard error, so standard output holds only the report text when no
    // output file is given.
    if (r.ok) {
        std::fputs("LVS PASSED\n", io.err);
        std::fflush(io.err);
        return {0, false};
    }
    // Each kind's count follows the total from error_count(); the connection count is added only
    // when connections were checked, so the closing parenthesis is written separately.
    std::fprintf(io.err,
                 "LVS FAILED: %zu error(s) (%zu instance, %zu net, %zu port, %zu open, %zu short",
                 r.error_count(), r.instance_errors.size(), r.net_errors.size(),
                 r.port_errors.size(), r.open_errors.size(), r.short_errors.size());
    if (r.connections_checked) {
        std::fprintf(io.err, ", %zu connection", r.connection_errors.size());
    }
    std::fputs(")\n", io.err);
    std::fflush(io.err);
    // A failed check ends with status 1, like an error.
    return {1, true};
}

} // namespace orlim_cli
