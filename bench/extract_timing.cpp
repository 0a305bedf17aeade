// Times the stages of netlist extraction on one layout through the extraction itself: full
// load, recording the instances, building the port index, matching, the rest, the whole
// extraction and its YAML text. Prints one JSON object.
#include <chrono>
#include <cstdio>

#include "orlim_core/extract/extraction.hpp"

using namespace orlim_core;
using Clock = std::chrono::steady_clock;

namespace {
double since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}
} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s LAYOUT.gds\n", argv[0]);
        return 2;
    }
    auto t0 = Clock::now();
    auto gds = gds::parser::GdsData::load(argv[1]);
    const double load = since(t0);
    if (!gds) {
        std::fprintf(stderr, "%s\n", gds.error().display().c_str());
        return 1;
    }
    extract::ExtractStages stages;
    extract::ExtractOptions options;
    options.stages = &stages;
    t0 = Clock::now();
    auto whole = extract::extract_layout(std::move(*gds), options);
    const double extract = since(t0);
    if (!whole) {
        std::fprintf(stderr, "%s\n", whole.error().display().c_str());
        return 1;
    }
    t0 = Clock::now();
    const std::string text = whole->to_yaml();
    const double yaml = since(t0);
    std::printf("{\"load\": %.6f, \"record\": %.6f, \"index\": %.6f, \"matching\": %.6f, "
                "\"finish\": %.6f, \"extract\": %.6f, \"yaml\": %.6f, \"bytes\": %zu, "
                "\"ports\": %zu, \"nets\": %zu, \"instances\": %zu}\n",
                load, stages.record, stages.index, stages.matching, stages.finish, extract, yaml,
                text.size(), whole->port_count(), whole->connections().size(),
                whole->instance_count());
    return 0;
}
