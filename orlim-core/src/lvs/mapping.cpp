/*
 * Pairs layout instance names with schematic instance names so that a layout with renamed
 * instances can still be compared, then rewrites netlists and positions through that pairing.
 * build_instance_mapping looks only at instances whose names appear on one side. It first runs a
 * positional pass for each component, which pairs each schematic placement with the nearest free
 * layout position within 1.0. An array pass then matches the leftover "base<index>" groups by
 * component and by their set of index texts. The result maps layout name to schematic name, and
 * the array pass reads what the positional pass wrote, so the two must run in that order.
 */
#include "orlim_core/lvs/mapping.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <unordered_set>

#include "orlim_core/lvs/flat_table.hpp"
#include "orlim_core/schematic/prepare.hpp"

namespace orlim_core::lvs {

namespace {

using orlim_netlist::ExtractedNetlist;
using NameSet = std::unordered_set<std::string_view>;

// One element of an instance array: the base name shared by its group and the index text that
// tells the elements apart.
struct ArrayName {
    std::string_view base;
    std::string_view index; // "column.row" as written
};

// "base<column.row>" split into its base and index text.
std::optional<ArrayName> array_name(std::string_view name) {
    const auto split = schematic::split_array_name(name);
    if (!split) {
        return std::nullopt;
    }
    return ArrayName{split->first, split->second};
}

// A named point for the positional pass; name views the netlist or layout view and must outlive
// the candidate.
struct Candidate {
    std::string_view name;
    double x;
    double y;
};

// Grid of unit cells: every candidate within 1.0 of a point lies in the point's cell or
// one of its eight neighbours.
using Cell = std::pair<std::int64_t, std::int64_t>;
// Multiplies the column by a fixed constant and folds in the row, so both cell coordinates affect
// the hash.
struct CellHash {
    std::size_t operator()(const Cell& c) const noexcept {
        const auto a = static_cast<std::uint64_t>(c.first) * 0x9e3779b97f4a7c15ULL;
        return static_cast<std::size_t>(a ^ (static_cast<std::uint64_t>(c.second) + (a >> 31)));
    }
};
// Floors to the unit cell index, e.g. 2.7 -> 2 and -0.3 -> -1; the clamp keeps the floored value
// inside the int64 range, so the conversion is defined.
std::int64_t cell_of(double v) {
    // Clamping keeps cells of nearby huge coordinates adjacent.
    return static_cast<std::int64_t>(std::clamp(std::floor(v), -9.0e18, 9.0e18));
}

double distance(double x1, double y1, double x2, double y2) {
    const double dx = x1 - x2;
    const double dy = y1 - y2;
    return std::sqrt(dx * dx + dy * dy);
}

// Greedy pairing within one component: schematic candidates are taken in order, and each claims
// the closest unused layout candidate at distance at most 1.0. An earlier schematic candidate
// therefore keeps a layout point even if a later one lies closer. Each pair is written as layout
// name -> schematic name.
void map_by_position(const std::vector<Candidate>& schematic, const std::vector<Candidate>& layout,
                     InstanceMapping& mapping) {
    // Buckets layout indices by unit cell; the candidate count is passed as the size hint.
    detail::FlatMap<Cell, std::vector<std::uint32_t>, CellHash> grid(layout.size());
    for (std::uint32_t i = 0; i < layout.size(); ++i) {
        const auto& c = layout[i];
        // A coordinate that is not finite is never within 1.0 of anything.
        if (std::isfinite(c.x) && std::isfinite(c.y)) {
            grid.try_emplace({cell_of(c.x), cell_of(c.y)}, {}).first->push_back(i);
        }
    }
    // Claimed layout candidates, so that each is paired at most once.
    std::vector<bool> used(layout.size(), false);
    for (const auto& s : schematic) {
        if (!std::isfinite(s.x) || !std::isfinite(s.y))
            continue;
        const std::int64_t cx = cell_of(s.x);
        const std::int64_t cy = cell_of(s.y);
        // UINT32_MAX marks that no candidate has been seen yet.
        std::uint32_t best = UINT32_MAX;
        double best_distance = 0.0;
        // A point within 1.0 differs by at most 1.0 on each axis, so its cell differs by at most
        // one, and the 3x3 neighbourhood covers it.
        for (std::int64_t dx = -1; dx <= 1; ++dx) {
            for (std::int64_t dy = -1; dy <= 1; ++dy) {
                const auto* cell = grid.find({cx + dx, cy + dy});
                if (cell == nullptr)
                    continue;
                for (const std::uint32_t i : *cell) {
                    if (used[i])
                        continue;
                    const double d = distance(s.x, s.y, layout[i].x, layout[i].y);
                    // The nearest; among equals the first in layout order.
                    if (best == UINT32_MAX || d < best_distance ||
                        (d == best_distance && i < best)) {
                        best = i;
                        best_distance = d;
                    }
                }
            }
        }
        // Example: a schematic point at (0.5,0.5) with layout points at (1.2,0.5) and (0.5,1.6)
        // has distances 0.7 and 1.1, so the first is paired; if only the second existed, nothing
        // would be paired.
        if (best != UINT32_MAX && best_distance <= 1.0) {
            used[best] = true;
            mapping.insert_or_assign(std::string(layout[best].name), std::string(s.name));
        }
    }
}

using Point = std::pair<double, double>;

// Schematic array group keyed by component and base; origin is the placement of the base name
// itself, when one exists.
struct SchematicArray {
    std::string_view component;
    std::optional<Point> origin;
    std::vector<ArrayName> elements;
    std::vector<std::string_view> names; // parallel to elements
};

// Layout array group; origin is the position of the element whose index text is "0.0", and indices
// is parallel to names.
struct LayoutArray {
    std::string_view component;
    std::optional<Point> origin;
    std::vector<std::string_view> indices;
    std::vector<std::string_view> names;
};

// Combines the hashes of component and base into one key hash.
struct GroupKeyHash {
    std::size_t operator()(const std::pair<std::string_view, std::string_view>& k) const noexcept {
        const std::size_t a = std::hash<std::string_view>{}(k.first);
        return a ^ (std::hash<std::string_view>{}(k.second) + 0x9e3779b97f4a7c15ULL + (a << 6));
    }
};
using GroupIndex =
    std::unordered_map<std::pair<std::string_view, std::string_view>, std::size_t, GroupKeyHash>;

// Component and sorted index texts: the arrays that can stand for each other.
std::string signature(std::string_view component, std::vector<std::string_view> indices) {
    // The texts are sorted in byte order and duplicates stay, so two groups match only with an
    // equal component and the same multiset of index texts; e.g. component C with indices 1.0 and
    // 0.0 gives "C\n0.0\n1.0".
    std::ranges::sort(indices);
    std::string s(component);
    for (const auto index : indices) {
        s += '\n';
        s += index;
    }
    return s;
}

// Pairs whole arrays left after the positional pass. Schematic elements that are absent from the
// layout and not yet mapped are grouped by component and base, and unmapped layout elements are
// grouped the same way. Each schematic group then takes the unclaimed layout group with the same
// signature whose origin lies nearest. Unlike the positional pass, this pass applies no distance
// limit.
void map_arrays(const ExtractedNetlist& schematic, const std::vector<bool>& in_layout,
                const Positions& placements, const MappingLayout& layout,
                InstanceMapping& mapping) {
    // Names the positional pass took, gathered when the first array element turns up.
    std::optional<NameSet> mapped_to;
    // Checks only mapping values, which are schematic names; mapping is not changed while this
    // lambda is in use, so the cached set stays current.
    auto taken = [&](std::string_view name) {
        if (!mapped_to) {
            mapped_to.emplace(mapping.size());
            for (const auto& [from, to] : mapping)
                mapped_to->insert(to);
        }
        return mapped_to->contains(name);
    };

    // Schematic groups, first seen first.
    std::vector<SchematicArray> wanted;
    GroupIndex wanted_index;
    std::size_t at = 0;
    for (const auto& [name, component] : schematic.instances) {
        // in_layout is parallel to schematic.instances, so the counter advances before any
        // continue.
        const bool named_in_layout = in_layout[at++];
        const auto element = array_name(name);
        if (!element || named_in_layout || taken(name))
            continue;
        // The first element of a group fixes the group's slot in wanted; later elements append,
        // which keeps names parallel to elements.
        const auto [it, added] =
            wanted_index.try_emplace({component, element->base}, wanted.size());
        if (added) {
            SchematicArray group{component, std::nullopt, {}, {}};
            if (const auto p = placements.find(element->base); p != placements.end()) {
                group.origin = p->second;
            }
            wanted.push_back(std::move(group));
        }
        wanted[it->second].elements.push_back(*element);
        wanted[it->second].names.push_back(name);
    }
    if (wanted.empty())
        return;

    // Layout groups, first seen first.
    std::vector<LayoutArray> groups;
    GroupIndex group_index;
    for (std::size_t i = 0; i < layout.names.size(); ++i) {
        const std::string_view name = layout.names[i];
        const std::string_view component = layout.components[i];
        const auto element = array_name(name);
        // Layout names that are already keys were paired by the positional pass.
        if (!element || mapping.contains(name))
            continue;
        const auto [it, added] = group_index.try_emplace({component, element->base}, groups.size());
        if (added)
            groups.push_back({component, std::nullopt, {}, {}});
        LayoutArray& group = groups[it->second];
        if (element->index == "0.0" && layout.positions[i])
            group.origin = *layout.positions[i];
        group.indices.push_back(element->index);
        group.names.push_back(name);
    }
    // Layout groups that share a signature, listed in first-seen order.
    std::unordered_map<std::string, std::vector<std::size_t>> by_signature;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        by_signature[signature(groups[i].component, groups[i].indices)].push_back(i);
    }

    std::vector<bool> claimed(groups.size(), false);
    std::vector<std::pair<double, std::size_t>> candidates;
    for (const auto& w : wanted) {
        std::vector<std::string_view> indices;
        indices.reserve(w.elements.size());
        for (const auto& e : w.elements)
            indices.push_back(e.index);
        const auto it = by_signature.find(signature(w.component, indices));
        if (it == by_signature.end())
            continue;
        candidates.clear();
        for (const std::size_t g : it->second) {
            if (claimed[g])
                continue;
            const auto& origin = groups[g].origin;
            // A missing origin on either side gives distance 0. Example: a schematic origin at
            // (0,0) against one group at (3,4) and one with no origin yields 5 and 0, so the group
            // without an origin wins.
            const double d = w.origin && origin ? distance(w.origin->first, w.origin->second,
                                                           origin->first, origin->second)
                                                : 0.0;
            // A NaN would break the sort's ordering; it ranks last.
            candidates.emplace_back(std::isnan(d) ? HUGE_VAL : d, g);
        }
        if (candidates.empty())
            continue;
        // The stable sort keeps first-seen layout order among equal distances.
        std::ranges::stable_sort(candidates, {}, &std::pair<double, std::size_t>::first);
        const std::size_t g = candidates.front().second;
        claimed[g] = true;
        const LayoutArray& group = groups[g];
        std::unordered_map<std::string_view, std::string_view> by_index; // first of each text
        for (std::size_t i = 0; i < group.indices.size(); ++i) {
            by_index.try_emplace(group.indices[i], group.names[i]);
        }
        // Equal signatures guarantee that every schematic index text is present in by_index, so
        // at() finds each one.
        for (std::size_t i = 0; i < w.elements.size(); ++i) {
            mapping.insert_or_assign(std::string(by_index.at(w.elements[i].index)),
                                     std::string(w.names[i]));
        }
    }
}

} // namespace

// Builds the inputs of the other overload. in_layout flags, for each schematic instance in order,
// whether the layout has the same name. The view holds only layout instances whose names are
// absent from the schematic, each with its position when known.
InstanceMapping build_instance_mapping(const ExtractedNetlist& schematic,
                                       const ExtractedNetlist& layout,
                                       const Positions& schematic_placements,
                                       const Positions& layout_positions) {
    std::vector<bool> in_layout;
    in_layout.reserve(schematic.instances.size());
    for (const auto& [name, component] : schematic.instances)
        in_layout.push_back(layout.instances.contains(name));
    MappingLayout view;
    for (const auto& [name, component] : layout.instances) {
        if (schematic.instances.contains(name))
            continue;
        view.names.push_back(name);
        view.components.push_back(component);
        const auto p = layout_positions.find(name);
        view.positions.push_back(p == layout_positions.end()
                                     ? std::nullopt
                                     : std::optional<std::pair<double, double>>(p->second));
    }
    return build_instance_mapping(schematic, in_layout, schematic_placements, view);
}

InstanceMapping build_instance_mapping(const ExtractedNetlist& schematic,
                                       const std::vector<bool>& in_layout,
                                       const Positions& schematic_placements,
                                       const MappingLayout& layout) {
    InstanceMapping mapping;
    // Components are independent; the map's order never reaches the result.
    std::unordered_map<std::string_view, std::pair<std::vector<Candidate>, std::vector<Candidate>>>
        by_component;
    std::size_t at = 0;
    for (const auto& [name, component] : schematic.instances) {
        // Only schematic instances that have no same-named layout instance and do have a placement
        // take part in the positional pass.
        if (in_layout[at++])
            continue;
        const auto p = schematic_placements.find(name);
        if (p == schematic_placements.end())
            continue;
        by_component[component].first.push_back({name, p->second.first, p->second.second});
    }
    // With no placed schematic candidate, the empty mapping is returned here, before the array
    // pass runs.
    if (by_component.empty())
        return mapping;
    for (std::size_t i = 0; i < layout.names.size(); ++i) {
        const auto& p = layout.positions[i];
        if (!p)
            continue;
        // Layout points of components that no schematic candidate shares are dropped, since they
        // could never pair.
        const auto it = by_component.find(layout.components[i]);
        if (it != by_component.end()) {
            it->second.second.push_back({layout.names[i], p->first, p->second});
        }
    }
    for (const auto& [component, sides] : by_component) {
        if (!sides.second.empty())
            map_by_position(sides.first, sides.second, mapping);
    }
    // Must follow the positional pass, because map_arrays skips names that pass already mapped.
    map_arrays(schematic, in_layout, schematic_placements, layout, mapping);
    return mapping;
}

// Rewrites instance names in the instance table, in both ends of every net, in the named ports and
// in the given open ports. Instance names pass through rename, and a port changes its instance
// only when mapping has an entry for it.
void remap_netlist(orlim_netlist::ExtractedNetlist& netlist,
                   std::vector<px_netlist::InstancePort>& open_ports,
                   const InstanceMapping& mapping) {
    // With an empty mapping nothing changes, and the rebuild of the instance table is skipped.
    if (mapping.empty())
        return;
    auto rename_port = [&](px_netlist::InstancePort& p) {
        if (const auto it = mapping.find(p.instance); it != mapping.end())
            p.instance = it->second;
    };
    OrderedMap<std::string> instances;
    instances.reserve(netlist.instances.size());
    for (auto& [name, component] : netlist.instances) {
        // A name met again keeps its first position and takes the later component.
        instances.insert_or_assign(std::string(rename(mapping, name)), std::move(component));
    }
    netlist.instances = std::move(instances);
    for (auto& net : netlist.nets) {
        rename_port(net.p1);
        rename_port(net.p2);
    }
    for (auto& p : open_ports)
        rename_port(p);
    for (auto it = netlist.ports.begin(); it != netlist.ports.end(); ++it) {
        rename_port(it.value());
    }
}

// Rewrites position keys through mapping. When several names map to the same new name, the
// position of the greatest original name in byte order is kept, whatever the input order. With "a"
// and "b" both renamed to "X", X gets the position of b.
Positions remap_positions(const Positions& positions, const InstanceMapping& mapping) {
    Positions out;
    out.reserve(positions.size());
    // Views into the keys of positions; they are valid while positions lives.
    std::unordered_map<std::string_view, std::string_view> source; // new name -> original
    for (const auto& [name, xy] : positions) {
        const std::string_view to = rename(mapping, name);
        const auto [it, added] = source.try_emplace(to, name);
        if (!added) {
            if (it->second > std::string_view(name))
                continue;
            it->second = name;
        }
        out.insert_or_assign(std::string(to), xy);
    }
    return out;
}

} // namespace orlim_core::lvs
