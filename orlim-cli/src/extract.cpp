/*
 * Adds the shared tolerance option and the extract subcommand, which runs the core's netlist
 * extraction on a GDS file with that tolerance and returns the netlist text, with the extraction's
 * diagnostic lines as warnings.
 */
#include <charconv>

#include "commands.hpp"
#include "orlim_core/ops/extract.hpp"

namespace orlim_cli {

void add_tolerance_option(CLI::App& sub, std::int64_t& target, const char* help) {
    // The validator below checks the text before the callback stores it, so the callback's
    // from_chars needs no result check; "-5" passes the check, while "+5" fails because from_chars
    // takes no plus sign.
    sub.add_option_function<std::string>(
           "-t,--tolerance",
           [&target](const std::string& v) {
               std::from_chars(v.data(), v.data() + v.size(), target);
           },
           help)
        ->check(CLI::Validator(
            [](std::string& v) -> std::string {
                std::int64_t parsed = 0;
                auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), parsed);
                // Requiring the parse to end at the last character rejects trailing text such as
                // "12nm"; ec catches empty text and values beyond the 64-bit range.
                if (ec != std::errc{} || end != v.data() + v.size()) {
                    return "invalid value '" + v + "': expected a signed 64-bit integer";
                }
                return {};
            },
            "INT"))
        ->type_name("TOLERANCE")
        ->default_str(std::to_string(orlim_text::DEFAULT_TOLERANCE_NM));
}

CLI::App* define_extract(CLI::App& app, Extract& cmd) {
    CLI::App* sub = app.add_subcommand("extract", "Extract netlist from a GDS file");
    sub->add_option("GDS", cmd.gds, "Path to the GDS file")->required()->type_name("");
    add_format_option(*sub, cmd.format);
    add_output_option(*sub, cmd.output);
    add_tolerance_option(*sub, cmd.tolerance, "Port matching tolerance in nanometers");
    return sub;
}

CommandResult run_command(const Extract& cmd) {
    auto extraction = orlim_core::ops::extract(cmd.gds, cmd.tolerance);
    if (!extraction) {
        return std::unexpected(extraction.error().display());
    }
    // The format picks the netlist's text, and the diagnostics' lines go back as warnings for the
    // caller to print.
    return CommandText{cmd.format == OutputFormat::Json ? extraction->to_json()
                                                        : extraction->to_yaml(),
                       "netlist", extraction->diagnostics().lines()};
}

} // namespace orlim_cli
