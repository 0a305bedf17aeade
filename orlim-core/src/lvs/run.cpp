#include "orlim_core/lvs/run.hpp"

#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

#include "orlim_core/gds/parser.hpp"
#include "orlim_core/lvs/compare.hpp"
#include "orlim_core/lvs/connections.hpp"
#include "orlim_core/lvs/filters.hpp"
#include "orlim_core/shorts/detect.hpp"

namespace orlim_core::lvs {

namespace {

// The layout positions that the mapping can use: instances whose names the schematic lacks,
// of a component that has a schematic candidate, or named as array elements.
Positions mapping_positions(const extract::Extraction& x,
                            const orlim_netlist::ExtractedNetlist& schematic,
                            const orlim_netlist::ExtractedNetlist& layout,
                            const schematic::Placements& placements) {
    Positions out;
    std::unordered_set<std::string_view> components;
    for (const auto& [name, component] : schematic.instances) {
        if (!layout.instances.contains(name) && placements.contains(name)) {
            components.insert(component);
        }
    }
    if (components.empty()) {
        return out; // the mapping stops before it looks at layout positions
    }
    for (extract::Extraction::InstanceId id = 0; id < x.instance_count(); ++id) {
        const std::string_view name = x.instance_name(id);
        if (schematic.instances.contains(name)) {
            continue;
        }
        if (components.contains(x.component(id)) || schematic::split_array_name(name)) {
            out.insert_or_assign(std::string(name), x.instance_origin(id));
        }
    }
    return out;
}

OrderedMap<std::string> layout_instances(const extract::Extraction& x) {
    OrderedMap<std::string> instances;
    instances.reserve(x.instance_count());
    for (extract::Extraction::InstanceId id = 0; id < x.instance_count(); ++id) {
        instances.emplace(std::string(x.instance_name(id)), std::string(x.component(id)));
    }
    return instances;
}

// Renames the layout's instances under the mapping (as remap_netlist does) and adds its nets
// and top-level ports under the new names, looking each instance's name up once.
void add_connections(const extract::Extraction& x, const InstanceMapping& mapping,
                     orlim_netlist::ExtractedNetlist& layout,
                     std::vector<InstancePort>& open_ports) {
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
        return;
    }
    // A name met again keeps its first position and takes the later component.
    OrderedMap<std::string> instances;
    instances.reserve(layout.instances.size());
    for (auto& [name, component] : layout.instances) {
        instances.insert_or_assign(std::string(rename(mapping, name)), std::move(component));
    }
    layout.instances = std::move(instances);
    for (auto& p : open_ports) {
        if (const auto it = mapping.find(p.instance); it != mapping.end()) {
            p.instance = it->second;
        }
    }
}

} // namespace

PortPositions LvsOutput::port_positions() const {
    PortPositions table;
    table.reserve(extraction.instance_count());
    for (extract::Extraction::PortId id = 0; id < extraction.port_count(); ++id) {
        const auto p = extraction.placed_port(id);
        table.set(rename(mapping, extraction.instance_name(p.instance)), p.port,
                  PortPosition{p.width, p.x, p.y});
    }
    return table;
}

Result<LvsOutput> run_lvs(const px_netlist::RecursiveNetlist& schematics,
                          const std::filesystem::path& layout, const LvsConfig& config) {
    auto gds = gds::parser::GdsData::load(layout);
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

    extract::ExtractOptions options;
    options.tolerance_nm = config.tolerance;
    options.flatten = std::move(prepared.cells);
    auto extraction = extract::extract_layout(std::move(*gds), options);
    if (!extraction) {
        return Unexpected(extraction.error());
    }
    LvsOutput out{.result = {},
                  .extraction = std::move(*extraction),
                  .mapping = {},
                  .layout = {},
                  .open_ports = {},
                  .schematic = std::move(prepared.netlist),
                  .placements = std::move(prepared.placements)};
    const extract::Extraction& x = out.extraction;
    // The mapping needs only the layout's instances; the nets are then built once, under
    // the mapped names.
    out.layout.instances = layout_instances(x);
    out.mapping =
        build_instance_mapping(out.schematic, out.layout, out.placements,
                               mapping_positions(x, out.schematic, out.layout, out.placements));
    out.open_ports = x.open_ports();
    add_connections(x, out.mapping, out.layout, out.open_ports);

    const auto component_ports = x.gds().component_ports();
    out.result = compare_with_opens(out.schematic, out.layout, out.open_ports, component_ports);
    if (!config.equivalent_ports.empty()) {
        filter_equivalent_ports(out.result, config.equivalent_ports, out.schematic, out.layout);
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
