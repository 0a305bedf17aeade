/*
 * Defines the convert subcommand, which runs the core's converter on a netlist file and renders
 * the result as YAML or JSON for write_output, and maps the text of a --output-format value to a
 * schema choice.
 */
#include "orlim_core/ops/convert.hpp"
#include "commands.hpp"

namespace orlim_cli {

CLI::App* define_convert(CLI::App& app, Convert& cmd) {
    CLI::App* sub =
        app.add_subcommand("convert", "Convert a px-netlist (.pic.yml) to orlim-netlist format");
    sub->add_option("INPUT", cmd.input, "Path to the input netlist (.pic.yml)")
        ->required()
        ->type_name("");
    add_format_option(*sub, cmd.format);
    add_output_option(*sub, cmd.output);
    return sub;
}

CommandResult run_command(const Convert& cmd) {
    auto netlist = orlim_core::ops::convert_file(cmd.input);
    if (!netlist) {
        // The converter's error text becomes the command's failure text unchanged.
        return std::unexpected(netlist.error());
    }
    return CommandText{cmd.format == OutputFormat::Json ? netlist->to_json() : netlist->to_yaml(),
                       "converted netlist",
                       {}};
}

} // namespace orlim_cli

namespace orlim_cli {

std::optional<NetlistSchemaFormat> parse_netlist_schema_format(std::string_view text) {
    if (text == "orlim") {
        return NetlistSchemaFormat::Orlim;
    }
    // "plarix" and "px" pick the same schema; any other text, including a variant in another
    // letter case such as "PX", gives nullopt.
    if (text == "plarix" || text == "px") {
        return NetlistSchemaFormat::Plarix;
    }
    if (text == "keep") {
        return NetlistSchemaFormat::Keep;
    }
    return std::nullopt;
}

} // namespace orlim_cli
