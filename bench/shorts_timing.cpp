// Times short detection on one layout: loads and extracts it (not timed), then runs
// detect_shorts on the layers given. Prints one JSON object.
//
// Run: shorts_timing LAYOUT.gds [--short-layer L,D]... [--connected-layers L,D:L,D]...
//                    [--repeat N]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "orlim_core/extract/extraction.hpp"
#include "orlim_core/gds/parser.hpp"
#include "orlim_core/shorts/detect.hpp"

using namespace orlim_core;
using Clock = std::chrono::steady_clock;

namespace {

// Elapsed steady-clock time since t0, in seconds.
double since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Splits "L,D" at its first comma and converts each side with atoi. "66,abc" gives {66, 0}. Text
// without a comma returns false and leaves out untouched.
bool parse_layer(std::string_view s, lvs::LayerKey& out) {
    const auto comma = s.find(',');
    if (comma == std::string_view::npos)
        return false;
    out.first = std::atoi(std::string(s.substr(0, comma)).c_str());
    out.second = std::atoi(std::string(s.substr(comma + 1)).c_str());
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: %s LAYOUT.gds [--short-layer L,D]... "
                     "[--connected-layers L,D:L,D]... [--repeat N]\n",
                     argv[0]);
        return 2;
    }
    std::vector<lvs::LayerKey> short_layers;
    std::vector<std::pair<lvs::LayerKey, lvs::LayerKey>> connected;
    int repeat = 1;
    // Options are read as pairs from argv[2]. A last option with no value after it is dropped
    // without an error, because the loop needs i + 1 < argc.
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string_view opt = argv[i];
        const std::string_view val = argv[i + 1];
        lvs::LayerKey a, b;
        if (opt == "--short-layer" && parse_layer(val, a)) {
            short_layers.push_back(a);
        } else if (opt == "--connected-layers" && val.find(':') != std::string_view::npos &&
                   parse_layer(val.substr(0, val.find(':')), a) &&
                   parse_layer(val.substr(val.find(':') + 1), b)) {
            connected.emplace_back(a, b);
        } else if (opt == "--repeat") {
            // Non-numeric or non-positive text gives 0 or less, so at least one run is made.
            repeat = std::max(1, std::atoi(argv[i + 1]));
        } else {
            // An unknown option, or a value that fails to parse, ends the run with status 2.
            std::fprintf(stderr, "bad option %s %s\n", argv[i], argv[i + 1]);
            return 2;
        }
    }

    auto t0 = Clock::now();
    auto gds = gds::parser::GdsData::load(argv[1]);
    if (!gds) {
        std::fprintf(stderr, "%s\n", gds.error().display().c_str());
        return 1;
    }
    auto x = extract::extract_layout(std::move(*gds));
    if (!x) {
        std::fprintf(stderr, "%s\n", x.error().display().c_str());
        return 1;
    }
    // The extract time covers loading the file as well as extraction.
    const double extract = since(t0);
    // layout is a reference into x, so x must stay alive while it is used.
    const auto& layout = x->gds();
    const auto table = layout.component_ports();
    // Empty sets: nothing is flattened and no instance is renamed, both in the breakdown and in
    // detect_shorts.
    const shorts::FlattenSet no_flatten;
    const shorts::InstanceMapping no_mapping;

    // Stage by stage, for a breakdown; the figure that counts is detect_shorts as a whole.
    std::vector<lvs::LayerKey> layers = short_layers;
    // The collected layers are the short layers plus both sides of every connected pair.
    // Duplicates are kept.
    for (const auto& [a, b] : connected) {
        layers.push_back(a);
        layers.push_back(b);
    }
    t0 = Clock::now();
    const shorts::MappedInstances instances(*x, no_mapping);
    const shorts::ChainTable chains(*x, instances, table);
    const double t_chains = since(t0);
    t0 = Clock::now();
    shorts::CellPolygonCache cache;
    std::size_t polygons = 0;
    shorts::collect_chain_polygons(
        layout, layers, no_flatten,
        [&, next = std::uint32_t{0}](std::string_view) mutable {
            return chains.chain_of(instances.of_slot(next++));
        },
        cache,
        [&](std::uint32_t, const lvs::LayerKey&, std::span<const lvs::Point>) { ++polygons; });
    const double t_collect = since(t0);
    // The breakdown goes to standard error, so standard output stays a single JSON object.
    std::fprintf(stderr, "chains %.3fs collect %.3fs (%zu polygons)\n", t_chains, t_collect,
                 polygons);

    // The fastest of the repeated runs is reported. The count of shorts comes from the last run.
    double best = 1e300;
    std::size_t count = 0;
    for (int r = 0; r < repeat; ++r) {
        t0 = Clock::now();
        const auto shorts =
            shorts::detect_shorts(*x, short_layers, connected, no_flatten, 0.1, table, no_mapping);
        best = std::min(best, since(t0));
        count = shorts.size();
    }
    std::printf("{\"extract\": %.6f, \"detect\": %.6f, \"shorts\": %zu, \"instances\": %zu, "
                "\"nets\": %zu}\n",
                extract, best, count, x->instance_count(), x->connections().size());
    return 0;
}
