/*
 * Defines the simplify subcommand, which turns its filter text, schema choice and flatten flag
 * into options for the core's simplifier and renders the simplified netlist in the chosen text
 * format. The filter is either every component or a set of names taken from a comma-separated
 * list. The --output-format text goes through parse_netlist_schema_format twice: once in the
 * validator, once when it is stored.
 */
#include "orlim_core/ops/simplify.hpp"
#include "commands.hpp"

namespace orlim_cli {

namespace {

bool is_all(std::string_view s) {
    // OR with 0x20 sets ASCII's lower-case bit, and only 'A' and 'a' give 'a' (likewise for 'l'),
    // so "ALL" and "aLl" match, while " all" fails the length check.
    return s.size() == 3 && (s[0] | 0x20) == 'a' && (s[1] | 0x20) == 'l' && (s[2] | 0x20) == 'l';
}

// "all" (the whole value, any letter case) or the set of the trimmed comma-separated pieces,
// empty pieces included.
orlim_netlist::ComponentFilter parse_filter(std::string_view value) {
    if (is_all(value)) {
        return orlim_netlist::ComponentFilter::all_components();
    }
    // These are the six ASCII whitespace characters, matched directly rather than through the
    // locale.
    auto is_space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    orlim_netlist::ComponentFilter filter;
    std::size_t start = 0;
    while (true) {
        // Example: "a, b,,c" gives the pieces "a", "b", "" and "c"; a value without a comma is one
        // piece, and an empty value adds the single name "".
        const std::size_t comma = value.find(',', start);
        std::string_view piece =
            value.substr(start, comma == std::string_view::npos ? value.npos : comma - start);
        while (!piece.empty() && is_space(piece.front())) {
            piece.remove_prefix(1);
        }
        while (!piece.empty() && is_space(piece.back())) {
            piece.remove_suffix(1);
        }
        filter.names.emplace(piece);
        if (comma == std::string_view::npos) {
            return filter;
        }
        // Scanning resumes after the comma, so a trailing comma yields one more piece, which is
        // empty.
        start = comma + 1;
    }
}

} // namespace

CLI::App* define_simplify(CLI::App& app, Simplify& cmd) {
    CLI::App* sub =
        app.add_subcommand("simplify", "Simplify a netlist by removing 2-port routing instances");
    sub->add_option("INPUT", cmd.input, "Path to the input netlist (.pic.yml)")
        ->required()
        ->type_name("");
    sub->add_option("--remove-twoports", cmd.remove_twoports,
                    "Remove 2-port instances: \"all\" or comma-separated component names")
        ->required()
        ->type_name("FILTER");
    // The validator accepts exactly the texts that parse_netlist_schema_format recognizes, so the
    // callback's dereference always has a value.
    sub->add_option_function<std::string>(
           "--output-format",
           [&cmd](const std::string& v) { cmd.output_format = *parse_netlist_schema_format(v); },
           "Output netlist schema: orlim, plarix (alias: px), or keep (default: auto-detect)")
        ->check(CLI::Validator(
            [](std::string& v) -> std::string {
                if (parse_netlist_schema_format(v)) {
                    return {};
                }
                return "invalid value '" + v + "' (possible values: orlim, plarix, keep)";
            },
            "{orlim,plarix,keep}"))
        ->type_name("OUTPUT_FORMAT")
        ->default_str("keep");
    add_format_option(*sub, cmd.format);
    // The shared --format option keeps its yaml/json choice and only its description changes,
    // since --output-format here picks the schema, not the serialization.
    sub->get_option("--format")->description("Serialization format");
    add_output_option(*sub, cmd.output);
    sub->add_flag("--flatten", cmd.flatten, "Flatten hierarchical netlist before simplification")
        ->disable_flag_override();
    return sub;
}

CommandResult run_command(const Simplify& cmd) {
    using namespace orlim_core::ops;
    SimplifyOptions options;
    options.filter = parse_filter(cmd.remove_twoports);
    // Maps the command's schema enum onto the core's: Orlim and Plarix map by name, and any other
    // value gives Schema::Keep.
    options.schema = cmd.output_format == NetlistSchemaFormat::Orlim    ? Schema::Orlim
                     : cmd.output_format == NetlistSchemaFormat::Plarix ? Schema::Plarix
                                                                        : Schema::Keep;
    options.flatten = cmd.flatten;
    auto result = orlim_core::ops::simplify(SchematicFile{cmd.input}, options);
    if (!result) {
        return std::unexpected(result.error());
    }
    // text_format turns the option into the core's text format; this command returns no warnings.
    return CommandText{to_text(*result, text_format(cmd.format)), "simplified netlist", {}};
}

} // namespace orlim_cli
