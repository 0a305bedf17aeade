#include "orlim_core/lvs/run.hpp"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <variant>

#include "orlim_core/gds/parser.hpp"
#include "orlim_core/lvs/compare.hpp"
#include "orlim_core/lvs/connections.hpp"
#include "orlim_core/lvs/filters.hpp"
#include "orlim_core/lvs/flat_table.hpp"
#include "orlim_core/release.hpp"
#include "orlim_core/shorts/detect.hpp"

namespace orlim_core::lvs {

namespace {

// What the instance mapping reads of the layout: the instances it can map, in layout order
// (without schematic names, of a component that has a schematic candidate or named as array
// elements), and per schematic instance whether the layout has its name. The mapping over
// these gives what it gives over the whole layout.
struct MappingInput {
    MappingLayout layout;
    std::vector<bool> in_layout;
    // The mappable instances' ids, parallel to `layout`.
    std::vector<extract::Extraction::InstanceId> mappable;
    // The schematic's instance names in netlist order, and per layout instance its id there.
    NameIds names;
    std::vector<std::uint32_t> schematic_id;
};

MappingInput mapping_input(const extract::Extraction& x,
                           const orlim_netlist::ExtractedNetlist& schematic,
                           const schematic::Placements& placements) {
    MappingInput in;
    NameIds& names = in.names;
    names.reserve(schematic.instances.size());
    for (const auto& [name, component] : schematic.instances) {
        names.intern(name);
    }
    const std::size_t n = x.instance_count();
    std::vector<std::uint32_t>& schematic_id = in.schematic_id;
    schematic_id.assign(n, NameIds::none);
    std::vector<bool>& in_layout = in.in_layout;
    in_layout.assign(names.size(), false);
    // Names are distinct on both sides: looking up the schematic's few in the layout pairs
    // them as looking up every layout name would.
    std::uint32_t at = 0;
    for (const auto& [name, component] : schematic.instances) {
        if (const auto id = x.find_instance(name)) {
            schematic_id[*id] = at;
            in_layout[at] = true;
        }
        ++at;
    }
    // Components with a schematic candidate: not in the layout by name, placed. Marked per
    // layout component id (texts may repeat there).
    detail::FlatMap<std::string_view, bool, std::hash<std::string_view>> components;
    std::uint32_t s = 0;
    for (const auto& [name, component] : schematic.instances) {
        if (!in_layout[s++] && placements.contains(name)) {
            components.try_emplace(component, true);
        }
    }
    const bool positional = !components.empty();
    std::vector<bool> candidate(x.components().size(), false);
    for (std::size_t c = 0; c < candidate.size(); ++c) {
        candidate[c] = components.contains(x.components()[c]);
    }
    for (extract::Extraction::InstanceId id = 0; id < n; ++id) {
        if (schematic_id[id] != NameIds::none) {
            continue;
        }
        const std::string_view name = x.instance_name(id);
        if (candidate[x.component_id(id)] || schematic::split_array_name(name)) {
            in.mappable.push_back(id);
            in.layout.names.push_back(name);
            in.layout.components.push_back(x.component(id));
            // The mapping stops before it looks at layout positions without a candidate.
            in.layout.positions.push_back(positional ? std::optional(x.instance_origin(id))
                                                     : std::nullopt);
        }
    }
    return in;
}

// Each layout instance's name under the mapping, and its id among the schematic's names
// (none: a layout-only name).
void map_names(const extract::Extraction& x, const InstanceMapping& mapping, MappingInput& in,
               LayoutIds& ids) {
    ids.names.resize(x.instance_count());
    for (extract::Extraction::InstanceId id = 0; id < x.instance_count(); ++id) {
        ids.names[id] = x.instance_name(id);
    }
    std::vector<std::uint32_t> table_ids = std::move(in.schematic_id);
    bool known = true;
    if (!mapping.empty()) {
        for (const auto id : in.mappable) {
            if (const auto it = mapping.find(ids.names[id]); it != mapping.end()) {
                ids.names[id] = it->second;
                table_ids[id] = in.names.find(it->second);
                // A new name that is no schematic name could meet another: look all up.
                known = known && table_ids[id] != NameIds::none;
            }
        }
    }
    if (known) {
        ids.table = std::move(in.names);
        ids.table_ids = std::move(table_ids);
    }
}

OrderedMap<std::string> layout_instances(const extract::Extraction& x) {
    OrderedMap<std::string> instances;
    instances.reserve(x.instance_count());
    for (extract::Extraction::InstanceId id = 0; id < x.instance_count(); ++id) {
        instances.emplace(std::string(x.instance_name(id)), std::string(x.component(id)));
    }
    return instances;
}

// Hands the free pages of the heap back to the system: after a large structure of small
// allocations is freed, they would otherwise stay resident beside what comes next.
void return_free_memory() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

// The layout as the comparison reads it, `ids` holding the names: placed ports as ends,
// port names by the raw ports they come from.
void layout_ids(const extract::Extraction& x, LayoutIds& ids) {
    const std::size_t n = x.instance_count();
    ids.instances.reserve(n);
    for (extract::Extraction::InstanceId id = 0; id < n; ++id) {
        ids.instances.emplace_back(id, x.component_id(id));
    }
    ids.components.assign(x.components().begin(), x.components().end());
    detail::FlatMap<const void*, std::uint32_t, std::hash<const void*>> port_ids;
    auto end = [&](extract::Extraction::PortId p) {
        const gds::metadata::RawPort& raw = x.raw_port(p);
        const auto [port, added] =
            port_ids.try_emplace(&raw, static_cast<std::uint32_t>(ids.port_names.size()));
        if (added) {
            ids.port_names.push_back(raw.name);
        }
        return LayoutIds::End{x.spot(p).instance, *port};
    };
    ids.nets.reserve(x.connections().size());
    for (const extract::PortPair& c : x.connections()) {
        const LayoutIds::End a = end(c.a);
        ids.nets.emplace_back(a, end(c.b));
    }
    for (const auto& [name, c] : x.top_ports()) {
        ids.ports.emplace_back(name, end(c));
    }
    const std::vector<bool> open = x.open_flags();
    for (std::size_t i = 0; i < open.size(); ++i) {
        if (open[i]) {
            ids.open_ports.push_back(end(static_cast<extract::Extraction::PortId>(i)));
        }
    }
}

// The layout's netlist under the mapped names, as the filters and short detection read it.
orlim_netlist::ExtractedNetlist layout_netlist(const extract::Extraction& x,
                                               const InstanceMapping& mapping) {
    orlim_netlist::ExtractedNetlist layout;
    layout.instances = layout_instances(x);
    std::vector<std::string_view> names(x.instance_count());
    for (extract::Extraction::InstanceId id = 0; id < x.instance_count(); ++id) {
        names[id] = mapping.empty() ? x.instance_name(id) : rename(mapping, x.instance_name(id));
    }
    auto port = [&](extract::Extraction::PortId id) {
        const auto p = x.placed_port(id);
        return InstancePort{std::string(names[p.instance]), std::string(p.port)};
    };
    layout.nets.reserve(x.connections().size());
    for (const extract::PortPair& c : x.connections()) {
        layout.nets.push_back({port(c.a), port(c.b)});
    }
    for (const auto& [name, c] : x.top_ports()) {
        layout.ports.emplace(std::string(name), port(c));
    }
    if (mapping.empty()) {
        return layout;
    }
    // A name met again keeps its first position and takes the later component.
    OrderedMap<std::string> instances;
    instances.reserve(layout.instances.size());
    for (auto& [name, component] : layout.instances) {
        instances.insert_or_assign(std::string(rename(mapping, name)), std::move(component));
    }
    layout.instances = std::move(instances);
    return layout;
}

} // namespace

PortPositions LvsOutput::port_positions() const {
    std::unordered_set<std::string_view> named;
    auto add = [&](const InstancePort& p) { named.insert(p.instance); };
    for (const InstanceError& e : result.instance_errors) {
        std::visit([&](const auto& v) { named.insert(v.name); }, e);
    }
    for (const NetError& e : result.net_errors) {
        add(e.p1);
        add(e.p2);
    }
    for (const PortError& e : result.port_errors) {
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, PortMismatch>) {
                    add(v.schematic);
                    add(v.layout);
                } else {
                    add(v.port);
                }
            },
            e);
    }
    for (const OpenError& e : result.open_errors) {
        std::ranges::for_each(e.ports, add);
    }
    for (const ShortError& e : result.short_errors) {
        std::ranges::for_each(e.chain1_ports, add);
        std::ranges::for_each(e.chain2_ports, add);
    }
    for (const ConnectionError& e : result.connection_errors) {
        std::ranges::for_each(e.ports, add);
    }
    PortPositions table;
    if (named.empty()) {
        return table;
    }
    std::vector<std::string_view> names(extraction.instance_count());
    for (extract::Extraction::InstanceId id = 0; id < extraction.instance_count(); ++id) {
        const std::string_view name = rename(mapping, extraction.instance_name(id));
        names[id] = named.contains(name) ? name : std::string_view();
    }
    for (extract::Extraction::PortId id = 0; id < extraction.port_count(); ++id) {
        const auto p = extraction.placed_port(id);
        if (const std::string_view name = names[p.instance]; name.data() != nullptr) {
            table.set(name, p.port, PortPosition{p.width, p.x, p.y});
        }
    }
    return table;
}

Result<LvsOutput> run_lvs(px_netlist::RecursiveNetlist schematics,
                          const std::filesystem::path& layout, const LvsConfig& config) {
    return run_lvs(std::move(schematics), gds::parser::GdsData::load(layout), config);
}

Result<LvsOutput> run_lvs(px_netlist::RecursiveNetlist schematics, Result<gds::parser::GdsData> gds,
                          const LvsConfig& config) {
    if (!gds) {
        return Unexpected(gds.error());
    }
    std::optional<std::string> layout_top;
    if (const auto top = gds->top_cell_name()) {
        layout_top = gds::parser::simplify_cell_name(*top);
    }
    std::optional<std::string_view> top;
    if (config.top_cell) {
        top = *config.top_cell;
    } else if (layout_top) {
        top = *layout_top;
    }
    auto prepared = schematic::process_schematic(schematics, top);
    // Prepared, the collection is no longer needed.
    release(schematics);
    return_free_memory();

    extract::ExtractOptions options;
    options.tolerance_nm = config.tolerance;
    options.flatten = std::move(prepared.cells);
    // Short detection walks the hierarchy for the shapes of routes.
    options.keep_layout =
        config.keep_layout || !config.short_layers.empty() || !config.connected_layers.empty();
    auto extraction = extract::extract_layout(std::move(*gds), options);
    if (!extraction) {
        return Unexpected(extraction.error());
    }
    LvsOutput out{.result = {},
                  .extraction = std::move(*extraction),
                  .mapping = {},
                  .schematic = std::move(prepared.netlist),
                  .placements = std::move(prepared.placements)};
    // Only short detection and the connection checks look ports up by position.
    if (config.short_layers.empty() && config.connected_layers.empty() &&
        !config.check_connections) {
        out.extraction.release_port_index();
    }
    const extract::Extraction& x = out.extraction;
    const auto component_ports = x.gds().component_ports();
    {
        MappingInput in = mapping_input(x, out.schematic, out.placements);
        out.extraction.release_instance_index();
        if (!config.keep_layout) {
            out.extraction.release_origins();
        }
        out.mapping =
            build_instance_mapping(out.schematic, in.in_layout, out.placements, in.layout);
        LayoutIds ids;
        map_names(x, out.mapping, in, ids);
        in = {};
        return_free_memory();
        layout_ids(x, ids);
        out.result = compare_with_opens(out.schematic, std::move(ids), component_ports);
    }
    if (!config.equivalent_ports.empty()) {
        filter_equivalent_ports(out.result, config.equivalent_ports, out.schematic,
                                layout_netlist(x, out.mapping));
    }
    if (!config.short_layers.empty() || !config.connected_layers.empty()) {
        out.result.short_errors =
            shorts::detect_shorts(x, config.short_layers, config.connected_layers, options.flatten,
                                  0.1, component_ports, out.mapping);
        out.result.recompute_ok();
        filter_schematic_shorts(out.result, out.schematic, config.equivalent_ports);
    }
    if (config.check_connections) {
        out.result.connection_errors = check_connections(x, out.mapping, config.equivalent_ports);
        out.result.connections_checked = true;
        out.result.recompute_ok();
    }
    return out;
}

} // namespace orlim_core::lvs
