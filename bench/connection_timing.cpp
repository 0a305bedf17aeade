// Times an LVS run on a layout and schematic files, then the connection checks on that run's
// extraction. Prints one JSON object: {"lvs": s, "checks": s, "findings": n}.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "orlim_core/lvs/connections.hpp"
#include "orlim_core/lvs/run.hpp"
#include "orlim_core/ops/lvs.hpp"

using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s LAYOUT SCHEMATIC...\n", argv[0]);
        return 2;
    }
    const std::vector<std::string> files(argv + 2, argv + argc);
    auto schematics = orlim_core::ops::load_schematic_files(files);
    if (!schematics) {
        std::fprintf(stderr, "%s\n", schematics.error().c_str());
        return 1;
    }
    const orlim_core::lvs::LvsConfig config;
    auto t0 = Clock::now();
    auto out = orlim_core::lvs::run_lvs(std::move(*schematics), argv[1], config);
    const double lvs = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!out) {
        std::fprintf(stderr, "%s\n", out.error().display().c_str());
        return 1;
    }
    t0 = Clock::now();
    const auto found =
        orlim_core::lvs::check_connections(out->extraction, out->mapping, config.equivalent_ports);
    const double checks = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("{\"lvs\": %.6f, \"checks\": %.6f, \"findings\": %zu}\n", lvs, checks,
                found.size());
    return 0;
}
