// Times the LVS check stages on a generated chain of N components joined through layout-only
// straights, with every layout name needing a positional match: instance mapping, renaming,
// comparison and the equivalent-port filter. Prints one JSON object.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "orlim_core/lvs/compare.hpp"
#include "orlim_core/lvs/filters.hpp"
#include "orlim_core/lvs/mapping.hpp"

using namespace orlim_core::lvs;
using Clock = std::chrono::steady_clock;

namespace {
// Elapsed steady-clock time since t0, in seconds.
double since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}
// name('u', 12) gives "u12". The char is prepended to the decimal text of the index.
std::string name(char prefix, long i) {
    return prefix + std::to_string(i);
}
} // namespace

int main(int argc, char** argv) {
    // atol gives 0 for non-numeric text, which the n < 2 check then rejects. Without an argument,
    // one million instances are built.
    const long n = argc > 1 ? std::atol(argv[1]) : 1000000;
    if (n < 2) {
        std::fprintf(stderr, "usage: %s [INSTANCES>=2]\n", argv[0]);
        return 2;
    }
    ExtractedNetlist schematic;
    ExtractedNetlist layout;
    Positions placements;
    Positions positions;
    std::vector<InstancePort> opens;
    schematic.instances.reserve(n);
    // The layout holds n components plus n - 1 straights, so 2n covers it.
    layout.instances.reserve(2 * n);
    for (long i = 0; i < n; ++i) {
        // Components alternate: even indexes are pads, odd ones are mmis.
        const char* component = i % 2 ? "mmi" : "pad";
        schematic.instances.insert_or_assign(name('u', i), component);
        // Schematic instance u_i sits at x = i*10 + 0.3 and layout instance r_i at i*10, on the
        // same y, which cycles 0, 5, ..., 30 by i % 7. The names never match, so every instance
        // must be paired by position, each one 0.3 off its counterpart.
        placements.emplace(name('u', i), std::pair{i * 10.0 + 0.3, (i % 7) * 5.0});
        layout.instances.insert_or_assign(name('r', i), component);
        positions.emplace(name('r', i), std::pair{i * 10.0, (i % 7) * 5.0});
        if (i + 1 < n) {
            layout.instances.insert_or_assign(name('s', i), "straight");
            // Each neighbouring pair is one net in the schematic but two in the layout, through
            // straight s_i. The layout therefore has 2(n - 1) nets against n - 1.
            schematic.nets.push_back({{name('u', i), "o2"}, {name('u', i + 1), "o1"}});
            layout.nets.push_back({{name('r', i), "o2"}, {name('s', i), "o1"}});
            layout.nets.push_back({{name('s', i), "o2"}, {name('r', i + 1), "o1"}});
        }
        // Every component's e3 port in the layout is listed as open.
        opens.push_back({name('r', i), "e3"});
    }
    ComponentPorts table;
    table.insert_or_assign("straight", std::vector<std::string>{"o1", "o2"});
    table.insert_or_assign("mmi", std::vector<std::string>{"o1", "o2", "e3"});
    table.insert_or_assign("pad", std::vector<std::string>{"o1", "o2", "e3"});
    // On pads, o2 and e3 form an equivalent-port group.
    const std::vector<EquivalentPortGroup> groups = {{"pad", {"o2", "e3"}}};

    auto t0 = Clock::now();
    const InstanceMapping mapping =
        build_instance_mapping(schematic, layout, placements, positions);
    const double map = since(t0);
    t0 = Clock::now();
    // Remapping is timed apart from comparison. The same layout and opens are then handed to
    // compare_with_opens, so the order of these stages matters.
    remap_netlist(layout, opens, mapping);
    const double remap = since(t0);
    t0 = Clock::now();
    LvsResult result = compare_with_opens(schematic, layout, opens, table);
    const double compare = since(t0);
    t0 = Clock::now();
    // The filter is given result as a non-const object and works on it after comparison.
    filter_equivalent_ports(result, groups, schematic, layout);
    const double filter = since(t0);
    // Times are in seconds to three decimals. mapped and errors show how much the stages matched
    // and found.
    std::printf("{\"instances\": %ld, \"mapped\": %zu, \"errors\": %zu, \"mapping_s\": %.3f, "
                "\"remap_s\": %.3f, \"compare_s\": %.3f, \"filter_s\": %.3f}\n",
                n, mapping.size(), result.error_count(), map, remap, compare, filter);
    return 0;
}
