// A bare libyaml event parse of one file: reads it whole, pulls every event and releases it.
// The yardstick for the YAML reader. Prints {"seconds": S, "events": N}.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <yaml.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE.yml\n", argv[0]);
        return 2;
    }
    // The timing includes reading the file, not only the parse.
    const auto t0 = std::chrono::steady_clock::now();
    std::ifstream in(argv[1], std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A normal read to the end sets eof and passes. A file that cannot be opened leaves eof unset
    // and is reported with status 1.
    if (!in.good() && !in.eof()) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    yaml_parser_t parser;
    // Initialization fails only with status 1 and no message.
    if (yaml_parser_initialize(&parser) == 0) {
        return 1;
    }
    yaml_parser_set_encoding(&parser, YAML_UTF8_ENCODING);
    // The parser reads straight from text's buffer, which stays alive until the parser is deleted.
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size());
    std::size_t events = 0;
    bool done = false;
    while (!done) {
        yaml_event_t event;
        // On a parse error, the parser's problem text is printed, or "error" when there is none.
        // The parser is freed before returning.
        if (yaml_parser_parse(&parser, &event) == 0) {
            std::fprintf(stderr, "%s\n", parser.problem != nullptr ? parser.problem : "error");
            yaml_parser_delete(&parser);
            return 1;
        }
        // The stream-end event is counted too. Every event is deleted after its type is read.
        done = event.type == YAML_STREAM_END_EVENT;
        ++events;
        yaml_event_delete(&event);
    }
    yaml_parser_delete(&parser);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("{\"seconds\": %.6f, \"events\": %zu}\n", seconds, events);
    return 0;
}
