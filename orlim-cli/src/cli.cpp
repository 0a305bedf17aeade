/*
 * Builds the orlim command line with CLI11, turns the arguments into a Cli record or a ParseStop,
 * and runs the selected command. main and run_from both go through guarded, which turns exhausted
 * memory into an error message and status 1. run_parsed rejects NUL bytes, parses and prints the
 * parser's texts. run_checked refuses an output path that names one of the inputs, hands lvs to
 * run_lvs_command and every other command to run_command, then prints warnings and writes the
 * text. The define_* calls bind options to the fields of a Targets record, which must outlive
 * app.parse.
 */
#include "orlim_cli/cli.hpp"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <new>
#include <sstream>
#include <stdexcept>

#include "commands.hpp"
#include "orlim_core/error.hpp"

namespace orlim_cli {

// The check accepts only an exact, case-sensitive match. shown becomes the validator's
// description, for example "{yaml,json}". listed goes into the error, so "xml" gives "invalid
// value 'xml' (possible values: yaml, json)".
CLI::Validator choice_validator(std::vector<std::string> values) {
    std::string shown = "{";
    std::string listed;
    for (const std::string& v : values) {
        // shown.size() > 1 means a value already follows the "{", so the first value gets no
        // comma.
        shown += (shown.size() > 1 ? "," : "") + v;
        listed += (listed.empty() ? "" : ", ") + v;
    }
    shown += "}";
    return CLI::Validator(
        [values, listed](std::string& value) -> std::string {
            for (const std::string& v : values) {
                if (value == v) {
                    return {};
                }
            }
            return "invalid value '" + value + "' (possible values: " + listed + ")";
        },
        shown);
}

// Any format other than Json maps to Yaml.
orlim_core::ops::TextFormat text_format(OutputFormat format) {
    return format == OutputFormat::Json ? orlim_core::ops::TextFormat::Json
                                        : orlim_core::ops::TextFormat::Yaml;
}

void add_format_option(CLI::App& sub, OutputFormat& target) {
    sub.add_option_function<std::string>(
           "-f,--format",
           [&target](const std::string& v) {
               // Any value other than "json" sets Yaml.
               target = v == "json" ? OutputFormat::Json : OutputFormat::Yaml;
           },
           "Output format")
        ->check(choice_validator({"yaml", "json"}))
        ->type_name("FORMAT")
        ->default_str("yaml");
}

void add_output_option(CLI::App& sub, std::optional<std::string>& target) {
    sub.add_option("-o,--output", target, "Output file (stdout if not specified)")
        ->type_name("OUTPUT");
}

namespace {

// The project version, from the build.
constexpr const char* VERSION = ORLIM_VERSION;

// "/usr/bin/orlim" gives "orlim". An empty args, an empty name or a path such as "pkg/__main__.py"
// all give "orlim".
std::string program_name(std::span<const std::string> args) {
    if (args.empty() || args[0].empty()) {
        return "orlim";
    }
    // `python -m orlim` passes the path of the package's __main__.py.
    std::string name = std::filesystem::path(args[0]).filename().string();
    return name.empty() || name.ends_with(".py") ? "orlim" : name;
}

// Help of one command itself (CLI11's help() delegates to a selected subcommand).
std::string help_of(const CLI::App& cmd, const std::string& path) {
    return cmd.get_formatter()->make_help(&cmd, path, CLI::AppFormatMode::Normal);
}

// Every subcommand's record, filled by the parser; the selected one becomes the Cli.
struct Targets {
    Extract extract;
    Convert convert;
    ExtractPorts extract_ports;
    Simplify simplify;
    Lvs lvs;
};

} // namespace

std::variant<Cli, ParseStop> parse(std::span<const std::string> args) {
    CLI::App app{"Orlim - A simple LVS tool for Plarix", program_name(args)};
    app.set_version_flag("-V,--version", std::string("orlim ") + VERSION, "Print version");
    app.set_help_flag("-h,--help", "Print help");
    // CLI11 takes 1 here as exactly one subcommand. That includes help, so a bare "orlim -V" or
    // "orlim -h" still ends through the version or help flag.
    app.require_subcommand(1);
    // A failure prints the error, then the help of the app or subcommand whose parsing failed.
    app.failure_message([](const CLI::App* failed, const CLI::Error& e) {
        return std::string("error: ") + e.what() + "\n\n" + failed->help();
    });

    // t stays alive across app.parse because the define_* calls bind options to its fields. The
    // returned Cli copies only the chosen record.
    Targets t;
    CLI::App* extract = define_extract(app, t.extract);
    CLI::App* convert = define_convert(app, t.convert);
    CLI::App* extract_ports = define_extract_ports(app, t.extract_ports);
    CLI::App* simplify = define_simplify(app, t.simplify);
    CLI::App* lvs = define_lvs(app, t.lvs);

    std::vector<std::string> topics;
    CLI::App* help =
        app.add_subcommand("help", "Print this message or the help of the given subcommand(s)");
    help->add_option("COMMAND", topics, "Subcommand whose help to print");

    // With no arguments, the whole help goes to standard error with status 2.
    if (args.size() <= 1) {
        return ParseStop{2, "", app.help()};
    }
    std::vector<std::string> rest(args.begin() + 1, args.end());
    // CLI11's parse of a vector consumes it from the back, so the arguments must be handed over in
    // reverse order.
    std::reverse(rest.begin(), rest.end());
    try {
        app.parse(rest);
    } catch (const CLI::ParseError& e) {
        std::ostringstream out, err;
        // app.exit writes help and version texts to out with code 0, and errors to err. Every
        // nonzero code becomes 2.
        const int code = app.exit(e, out, err);
        return ParseStop{code == 0 ? 0 : 2, out.str(), err.str()};
    }
    // The topics are walked as a path. For example, "orlim help lvs" descends to lvs and prints
    // its own help under "orlim lvs". With no topics, the top-level help is printed.
    if (help->parsed()) {
        CLI::App* target = &app;
        std::string path = app.get_name();
        for (const std::string& topic : topics) {
            CLI::App* sub = nullptr;
            // An empty filter lists every subcommand. There is no break, so if several share a
            // name, the last one wins.
            for (CLI::App* s : target->get_subcommands({})) {
                if (s->get_name() == topic) {
                    sub = s;
                }
            }
            // An unknown topic prints the top-level help with status 2, whatever depth the walk
            // had reached.
            if (sub == nullptr) {
                return ParseStop{2, "",
                                 "error: unrecognized subcommand '" + topic + "'\n\n" +
                                     help_of(app, app.get_name())};
            }
            target = sub;
            path += " " + topic;
        }
        return ParseStop{0, help_of(*target, path), ""};
    }
    // help is checked first. Only one subcommand can be parsed, so the order of these checks never
    // chooses between two of them.
    if (extract->parsed()) {
        return Cli{t.extract};
    }
    if (convert->parsed()) {
        return Cli{t.convert};
    }
    if (extract_ports->parsed()) {
        return Cli{t.extract_ports};
    }
    if (simplify->parsed()) {
        return Cli{t.simplify};
    }
    if (lvs->parsed()) {
        return Cli{t.lvs};
    }
    return ParseStop{2, "", app.help()};
}

namespace {

// A failure always sets terminate, so the process ends with status 1.
Outcome failed(Streams io, const std::string& message) {
    std::fprintf(io.err, "Error: %s\n", message.c_str());
    std::fflush(io.err);
    return {1, true};
}

// The files a command reads; a schematic may be given as "name:path".
std::vector<std::string> input_paths(const Cli& cli) {
    // For lvs, a schematic given as "top:a.yml" yields both "top:a.yml" and "a.yml", since either
    // text may be the file on disk. Only the first colon splits.
    return std::visit(
        [](const auto& cmd) -> std::vector<std::string> {
            using T = std::decay_t<decltype(cmd)>;
            if constexpr (std::is_same_v<T, Extract> || std::is_same_v<T, ExtractPorts>) {
                return {cmd.gds};
            } else if constexpr (std::is_same_v<T, Convert> || std::is_same_v<T, Simplify>) {
                return {cmd.input};
            } else {
                std::vector<std::string> paths{cmd.layout};
                for (const std::string& s : cmd.schematics) {
                    paths.push_back(s);
                    if (const auto colon = s.find(':'); colon != std::string::npos) {
                        paths.push_back(s.substr(colon + 1));
                    }
                }
                return paths;
            }
        },
        cli.command);
}

const std::optional<std::string>& output_path(const Cli& cli) {
    return std::visit(
        [](const auto& cmd) -> const std::optional<std::string>& { return cmd.output; },
        cli.command);
}

// The input that the output file would overwrite, if any.
std::optional<std::string> clobbered_input(const Cli& cli) {
    // With an error_code, filesystem::equivalent reports false when either path does not exist. So
    // an output file that is not yet on disk never clashes. "./a.gds" and "a.gds" do clash.
    const auto& output = output_path(cli);
    if (!output) {
        return std::nullopt;
    }
    for (const std::string& input : input_paths(cli)) {
        std::error_code ec;
        if (std::filesystem::equivalent(*output, input, ec) && !ec) {
            return input;
        }
    }
    return std::nullopt;
}

Outcome run_checked(const Cli& cli, Streams io) {
    if (auto input = clobbered_input(cli)) {
        return failed(io, "output file " + *output_path(cli) + " is the input file " + *input +
                              "; choose another output path");
    }
    // Lvs returns here, so the Lvs branch of the visit below only yields an empty pair that is
    // never used.
    if (const auto* lvs = std::get_if<Lvs>(&cli.command)) {
        return run_lvs_command(*lvs, io);
    }
    const auto& [result, output] = std::visit(
        [](const auto& cmd) {
            if constexpr (std::is_same_v<std::decay_t<decltype(cmd)>, Lvs>) {
                return std::pair<CommandResult, std::optional<std::string>>{};
            } else {
                return std::pair<CommandResult, std::optional<std::string>>{run_command(cmd),
                                                                            cmd.output};
            }
        },
        cli.command);
    if (!result) {
        return failed(io, result.error());
    }
    // Warnings reach standard error before the output is written, and they still appear if writing
    // then fails.
    for (const std::string& warning : result->warnings) {
        std::fprintf(io.err, "Warning: %s\n", warning.c_str());
    }
    // A write error, for example a missing directory, becomes an "Error:" line with status 1.
    if (std::error_code ec = write_output(output, result->text, result->label, io)) {
        return failed(io, orlim_core::describe_os_error(ec));
    }
    // Success leaves terminate false, so the caller may simply return.
    return {0, false};
}

Outcome run_parsed(std::span<const std::string> args, Streams io) {
    // Index 0, the program name, is not checked. The message counts arguments from 1.
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i].find('\0') != std::string::npos) {
            return failed(io, "argument " + std::to_string(i) + " contains a NUL byte");
        }
    }
    auto parsed = parse(args);
    if (auto* stop = std::get_if<ParseStop>(&parsed)) {
        std::fputs(stop->out.c_str(), io.out);
        std::fputs(stop->err.c_str(), io.err);
        std::fflush(io.err);
        // Standard output is checked even for help text, so a closed pipe or full disk turns a
        // help run into status 1. errno is read right after the failing flush.
        if (std::fflush(io.out) != 0 || std::ferror(io.out)) {
            return failed(io, "cannot write to standard output: " +
                                  orlim_core::describe_os_error({errno, std::system_category()}));
        }
        // Every parser stop ends the process, even with status 0.
        return {stop->status, true};
    }
    return run_checked(std::get<Cli>(parsed), io);
}

// Exhausted memory ends the run with a message instead of an abort.
template <class F> Outcome guarded(Streams io, F&& run) {
    try {
        return run();
    } catch (const std::bad_alloc&) {
        return failed(io, "out of memory: the input needs more memory than this process can have");
    } catch (const std::length_error& e) {
        return failed(io, std::string("out of memory: a size exceeds what can be held (") +
                              e.what() + ")");
    }
}

} // namespace

Outcome run_from(const Cli& cli, Streams io) {
    return guarded(io, [&] { return run_checked(cli, io); });
}

Outcome main(std::span<const std::string> args, Streams io) {
    return guarded(io, [&] { return run_parsed(args, io); });
}

} // namespace orlim_cli
