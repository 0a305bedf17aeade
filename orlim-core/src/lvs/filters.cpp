/*
 * Prunes and rewrites the errors of an LVS result that equivalent ports or schematic-level shorts
 * account for. filter_equivalent_ports merges open errors per instance and equivalent group, and
 * drops a merged open when some port of that group ends a layout net. It also drops nets missing
 * in the layout that an equivalent port already realises. filter_schematic_shorts drops missing
 * nets that a reported short covers, turns short port pairs the schematic keeps apart into nets
 * missing in the schematic, and drops shorts the schematic itself explains. Both hash string views
 * of instance and port names, so the netlists, groups and errors they view must not move during a
 * call. Every call that changes anything ends with recompute_ok.
 */
#include "orlim_core/lvs/filters.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "orlim_core/lvs/compare.hpp"
#include "orlim_core/lvs/flat_table.hpp"

namespace orlim_core::lvs {

namespace {

using orlim_netlist::ExtractedNetlist;

// Views of ports and port pairs; they borrow from records that stay put while in use.
using PortView = std::pair<std::string_view, std::string_view>;
using PairView = std::pair<PortView, PortView>;

// Folds b into hash a with the golden-ratio constant and shifts, so a swapped pair hashes
// differently; lookups are therefore order-sensitive, which insert_both covers by storing both
// orders.
std::size_t mix(std::size_t a, std::size_t b) {
    return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
}
struct PortViewHash {
    std::size_t operator()(const PortView& p) const noexcept {
        return mix(std::hash<std::string_view>{}(p.first), std::hash<std::string_view>{}(p.second));
    }
};
struct PairViewHash {
    std::size_t operator()(const PairView& p) const noexcept {
        return mix(PortViewHash{}(p.first), PortViewHash{}(p.second));
    }
};
using PortSet = detail::FlatSet<PortView, PortViewHash>;
using PairSet = detail::FlatSet<PairView, PairViewHash>;

PortView view(const InstancePort& p) {
    return {p.instance, p.port};
}
PairView view(const InstancePort& a, const InstancePort& b) {
    return {view(a), view(b)};
}

// Stores the pair in both orders, so a later lookup finds it whichever end comes first.
void insert_both(PairSet& set, const InstancePort& a, const InstancePort& b) {
    set.insert(view(a, b));
    set.insert(view(b, a));
}

// Group numbers per component, in configuration order.
using GroupsByComponent = std::unordered_map<std::string_view, std::vector<std::size_t>>;
// Indexes groups by component name; the map's views borrow from the group records, which must
// outlive it. For example, groups for components A, B, A give A → {0, 2} and B → {1}.
GroupsByComponent by_component(std::span<const EquivalentPortGroup> groups) {
    GroupsByComponent out;
    for (std::size_t i = 0; i < groups.size(); ++i)
        out[groups[i].component].push_back(i);
    return out;
}

// Exact string comparison against the group's port names.
bool lists(const EquivalentPortGroup& group, std::string_view port) {
    return std::ranges::find(group.ports, port) != group.ports.end();
}

// Keeps the net errors whose flag is set, in order.
void keep_net_errors(LvsResult& result, const std::vector<bool>& keep) {
    // `keep` must hold one flag per net error. The moved-from originals are discarded when the
    // vector is replaced.
    std::vector<NetError> kept;
    kept.reserve(result.net_errors.size());
    for (std::size_t i = 0; i < keep.size(); ++i) {
        if (keep[i])
            kept.push_back(std::move(result.net_errors[i]));
    }
    result.net_errors = std::move(kept);
}

} // namespace

void filter_equivalent_ports(LvsResult& result, std::span<const EquivalentPortGroup> groups,
                             const ExtractedNetlist& schematic, const ExtractedNetlist& layout) {
    // With no groups there is nothing to merge, so the result, including ok, is left as it was.
    if (groups.empty())
        return;
    const GroupsByComponent component_groups = by_component(groups);

    // Every port at an end of a layout net; built when first asked for.
    std::optional<PortSet> connected;
    // The set is built only when an open error first reaches a group, then reused; it holds both
    // ends of every layout net as (instance, port) views.
    auto is_connected = [&](PortView p) {
        if (!connected) {
            connected.emplace();
            connected->reserve(layout.nets.size() * 2);
            for (const auto& net : layout.nets) {
                connected->insert(view(net.p1));
                connected->insert(view(net.p2));
            }
        }
        return connected->contains(p);
    };

    // Open ports gathered per (instance, group), in the order the keys are first met.
    struct Gathered {
        // Whether any port of the group on this instance ends a layout net, decided once when the
        // key is first met.
        bool connected = false;
        std::vector<InstancePort> ports;
    };
    // Indexed by the value stored in keys, so entries keep the order in which their keys were
    // first met.
    std::vector<Gathered> gathered;
    using GroupKey = std::pair<std::string_view, std::size_t>; // (instance, group number)
    struct GroupKeyHash {
        std::size_t operator()(const GroupKey& k) const noexcept {
            return mix(std::hash<std::string_view>{}(k.first), k.second);
        }
    };
    detail::FlatMap<GroupKey, std::size_t, GroupKeyHash> keys;
    // Open errors are moved out and rebuilt: untouched errors first, in their old order, then the
    // merged ones.
    std::vector<OpenError> opens = std::move(result.open_errors);
    result.open_errors.clear();
    for (auto& error : opens) {
        // An error with any port in a group is not put back; only its grouped ports travel on,
        // through gathered.
        bool joined = false;
        for (const auto& port : error.ports) {
            // Ports of instances missing from the layout, or of components without groups, add
            // nothing to gathered.
            const auto inst = layout.instances.find(port.instance);
            if (inst == layout.instances.end())
                continue;
            const auto list = component_groups.find(inst->second);
            if (list == component_groups.end())
                continue;
            // Keyed by the layout map's own name string, so the key does not depend on the error
            // records.
            const std::string_view instance = inst->first;
            for (const std::size_t g : list->second) {
                if (!lists(groups[g], port.port))
                    continue;
                joined = true;
                // A port listed by two groups of its component joins both entries.
                const auto [at, added] = keys.try_emplace({instance, g}, gathered.size());
                if (added) {
                    // For example, for a group {S, D} on instance M1, an open on M1.S is dropped
                    // when M1.D ends any layout net.
                    const bool any = std::ranges::any_of(groups[g].ports, [&](const auto& p) {
                        return is_connected(PortView{instance, p});
                    });
                    gathered.push_back({any, {}});
                }
                gathered[*at].ports.push_back(port);
            }
        }
        if (!joined)
            result.open_errors.push_back(std::move(error));
    }
    // A group with no connected port comes back as one open error holding every reported port of
    // that instance and group.
    for (auto& g : gathered) {
        if (!g.connected)
            result.open_errors.push_back(OpenError{std::move(g.ports)});
    }

    // Schematic nets realised through an equivalent port.
    PairSet missing;
    // Stored only in the error's own order; the lookup below uses each schematic net's order.
    for (const auto& e : result.net_errors) {
        if (e.kind == NetErrorKind::MissingInLayout)
            missing.insert(view(e.p1, e.p2));
    }
    // Without missing nets nothing is to be removed, so the realised set is not needed.
    PairSet realised;
    if (!missing.empty()) {
        // Realised connections are schematic nets not reported missing, plus nets the layout has
        // beyond the schematic, each in both orders.
        for (const auto& net : schematic.nets) {
            if (!missing.contains(view(net.p1, net.p2)))
                insert_both(realised, net.p1, net.p2);
        }
        for (const auto& e : result.net_errors) {
            if (e.kind == NetErrorKind::MissingInSchematic)
                insert_both(realised, e.p1, e.p2);
        }
        if (!realised.empty()) {
            auto component_of =
                [&](const std::string& instance) -> std::optional<std::string_view> {
                const auto it = layout.instances.find(instance);
                if (it == layout.instances.end())
                    return std::nullopt;
                return std::string_view(it->second);
            };
            // One flag per net error; only MissingInLayout errors can be cleared here.
            std::vector<bool> keep(result.net_errors.size(), true);
            for (std::size_t i = 0; i < keep.size(); ++i) {
                const NetError& e = result.net_errors[i];
                if (e.kind != NetErrorKind::MissingInLayout)
                    continue;
                // component_of yields no component for instances the layout lacks, and
                // equivalent_group is given that empty optional as is.
                const auto ends1 = equivalent_group(component_of(e.p1.instance), e.p1.port, groups);
                const auto ends2 = equivalent_group(component_of(e.p2.instance), e.p2.port, groups);
                // The error goes when any pairing of the two ends' alternatives is realised
                // between the same two instances. For example, if equivalent_group yields S and D
                // for M1.S, a missing M1.S–R1.A goes when M1.D–R1.A is realised.
                for (const auto& a : ends1) {
                    for (const auto& b : ends2) {
                        if (realised.contains({{e.p1.instance, a}, {e.p2.instance, b}}))
                            keep[i] = false;
                    }
                }
            }
            keep_net_errors(result, keep);
        }
    }
    result.recompute_ok();
}

void filter_schematic_shorts(LvsResult& result, const ExtractedNetlist& schematic,
                             std::span<const EquivalentPortGroup> groups) {
    // Without shorts there is nothing to explain, so the result stays as it is.
    if (result.short_errors.empty())
        return;
    const GroupsByComponent component_groups = by_component(groups);

    // Every schematic connection, in both orders.
    PairSet schematic_pairs;
    schematic_pairs.reserve(schematic.nets.size() * 2);
    for (const auto& net : schematic.nets)
        insert_both(schematic_pairs, net.p1, net.p2);
    PairSet short_pairs;
    // Every chain1 × chain2 port pair of every short, in both orders.
    for (const auto& s : result.short_errors) {
        for (const auto& p : s.chain1_ports) {
            for (const auto& q : s.chain2_ports)
                insert_both(short_pairs, p, q);
        }
    }

    // Two ports of one schematic instance that a group of its component lists together.
    auto grouped = [&](const InstancePort& p, const InstancePort& q) {
        // Only ports of the same instance can be grouped, e.g. M1.S and M1.D of a component whose
        // group lists both.
        if (p.instance != q.instance)
            return false;
        const auto inst = schematic.instances.find(p.instance);
        if (inst == schematic.instances.end())
            return false;
        const auto list = component_groups.find(inst->second);
        if (list == component_groups.end())
            return false;
        return std::ranges::any_of(list->second, [&](std::size_t g) {
            return lists(groups[g], p.port) && lists(groups[g], q.port);
        });
    };

    // The overlap itself realises a missing net.
    std::vector<bool> keep(result.net_errors.size(), true);
    // Other net errors are recorded in their own order; the checks below try both orders.
    PairSet existing;
    for (std::size_t i = 0; i < keep.size(); ++i) {
        const NetError& e = result.net_errors[i];
        // A missing net is dropped when its two ends sit on opposite chains of some short.
        if (e.kind == NetErrorKind::MissingInLayout) {
            keep[i] = !short_pairs.contains(view(e.p1, e.p2));
        } else {
            existing.insert(view(e.p1, e.p2));
        }
    }

    // Shorts joining schematic ports that the schematic keeps apart.
    PairSet added;
    std::vector<NetError> created;
    for (const auto& s : result.short_errors) {
        for (const auto& p : s.chain1_ports) {
            // Ports of instances the schematic lacks never give rise to schematic errors.
            if (!schematic.instances.contains(p.instance))
                continue;
            for (const auto& q : s.chain2_ports) {
                if (!schematic.instances.contains(q.instance))
                    continue;
                // Pairs the schematic wires directly, or that equivalent ports join, need no new
                // error.
                if (grouped(p, q) || schematic_pairs.contains(view(p, q)))
                    continue;
                // Skips pairs already reported, in either order, and pairs already added in
                // reverse.
                if (existing.contains(view(p, q)) || existing.contains(view(q, p)) ||
                    added.contains(view(q, p))) {
                    continue;
                }
                // insert returns false for a pair already added in this order, so each new error
                // appears once.
                if (added.insert(view(p, q))) {
                    created.push_back({NetErrorKind::MissingInSchematic, p, q});
                }
            }
        }
    }
    // Pruning must come first: keep indexes the errors as they were, and the created errors go
    // after them.
    keep_net_errors(result, keep);
    for (auto& e : created)
        result.net_errors.push_back(std::move(e));

    // A short stays when any of its port pairs is neither a schematic net nor a grouped pair,
    // including pairs with ports outside the schematic. A short with an empty chain always stays.
    std::erase_if(result.short_errors, [&](const ShortError& s) {
        if (s.chain1_ports.empty() || s.chain2_ports.empty())
            return false;
        for (const auto& p : s.chain1_ports) {
            for (const auto& q : s.chain2_ports) {
                if (!schematic_pairs.contains(view(p, q)) && !grouped(p, q))
                    return false;
            }
        }
        return true;
    });
    result.recompute_ok();
}

} // namespace orlim_core::lvs
