/*
 * Compares a schematic netlist with an extracted layout netlist and collects instance, net, port
 * and open-port errors into an LvsResult. Names are interned into NameIds tables. LayoutIds::of
 * turns a layout into id-based instances, nets and ports. ConnectivityGraph turns those into a
 * per-instance list of connected ports, each with its net partner. Layout-only instances with
 * exactly two ports are marked traversable, so trace can follow a net through such routing to the
 * next real instance. compare_with_opens builds one graph, checks each schematic net against
 * traces in both directions, then traces layout nets back to find the ones the schematic lacks.
 */
#include "orlim_core/lvs/compare.hpp"

#include <algorithm>
#include <utility>

#include "orlim_core/release.hpp"

namespace orlim_core::lvs {

namespace {

using Key = ConnectivityGraph::Key;
using KeyPair = std::pair<Key, Key>;

// Canonical order of an undirected pair, for membership only.
KeyPair unordered(Key a, Key b) {
    return a <= b ? KeyPair{a, b} : KeyPair{b, a};
}

// Marks an absent id in every table below; empty slots hold it too, so a probe stops at the first
// slot holding it.
constexpr std::uint32_t NONE = NameIds::none;

} // namespace

// Orders by instance name first and by port name only on a tie, so ("a","z") sorts before
// ("b","a").
bool instance_port_less(const InstancePort& a, const InstancePort& b) {
    // std::char_traits<char> compares as unsigned char, so this is a byte-wise order.
    if (const int c = a.instance.compare(b.instance); c != 0)
        return c < 0;
    return a.port.compare(b.port) < 0;
}

// Returns the pair in ascending instance_port_less order; equal pairs keep their given order
// because the swap needs b to be strictly less.
std::pair<InstancePort, InstancePort> normalized(const InstancePort& a, const InstancePort& b) {
    if (instance_port_less(b, a))
        return {b, a};
    return {a, b};
}

// Rebuilds the slot array at a new capacity, which must be a power of two for mask_ to work, and
// reinserts only the first hashed_ names; names appended after them stay unhashed until index
// runs.
void NameIds::grow(std::size_t capacity) {
    slots_.assign(capacity, Slot{0, NONE});
    mask_ = capacity - 1;
    for (std::uint32_t id = 0; id < hashed_; ++id)
        insert(id);
}

// Places an id by linear probing without checking for duplicates, so it is only called for ids not
// yet in the slots. The slot keeps the upper 32 bits of the spread hash as a tag, so most
// mismatching probes skip the string compare.
void NameIds::insert(std::uint32_t id) {
    const std::uint64_t h = detail::spread(std::hash<std::string_view>{}(names_[id]));
    std::size_t at = h & mask_;
    // Ends because load is kept at most half, so a free slot always exists.
    while (slots_[at].id != NONE)
        at = (at + 1) & mask_;
    slots_[at] = {static_cast<std::uint32_t>(h >> 32), id};
}

// Hashes names added by append, growing first so there are at least twice as many slots as names;
// e.g. 20 names with 16 slots gives capacity 64. It is const so that find can call it, and it
// mutates through const_cast.
void NameIds::index() const {
    auto& self = const_cast<NameIds&>(*this);
    std::size_t capacity = slots_.empty() ? 16 : slots_.size();
    while (capacity < names_.size() * 2)
        capacity *= 2;
    if (capacity > slots_.size())
        self.grow(capacity);
    for (; hashed_ < names_.size(); ++hashed_)
        self.insert(static_cast<std::uint32_t>(hashed_));
}

// Sizes the slots for n names at half load before any interning, e.g. n = 100 gives 256 slots; it
// never shrinks an existing table.
void NameIds::reserve(std::size_t n) {
    std::size_t capacity = 16;
    while (capacity < n * 2)
        capacity *= 2;
    if (capacity > slots_.size())
        grow(capacity);
    names_.reserve(n);
}

// Adds a name without hashing or deduplication, so a repeated name gets a second id; the slots
// catch up lazily in index, which intern and find call when hashed_ lags behind.
std::uint32_t NameIds::append(std::string_view name) {
    names_.push_back(name);
    return static_cast<std::uint32_t>(names_.size() - 1);
}

// Returns the existing id of name or appends it. Pending appended names are hashed first, and the
// table doubles whenever one more name would push load past half, so the probe loop below always
// reaches a free slot.
std::uint32_t NameIds::intern(std::string_view name) {
    if (hashed_ < names_.size())
        index();
    if ((names_.size() + 1) * 2 > slots_.size())
        grow(slots_.empty() ? 16 : slots_.size() * 2);
    const std::uint64_t h = detail::spread(std::hash<std::string_view>{}(name));
    const auto tag = static_cast<std::uint32_t>(h >> 32);
    for (std::size_t at = h & mask_;; at = (at + 1) & mask_) {
        Slot& s = slots_[at];
        if (s.id == NONE) {
            s = {tag, static_cast<std::uint32_t>(names_.size())};
            names_.push_back(name);
            hashed_ = names_.size();
            return s.id;
        }
        if (s.tag == tag && names_[s.id] == name)
            return s.id;
    }
}

// Looks a name up without adding it and returns NONE when it is absent. A miss is final only when
// every name is hashed; otherwise the pending names are indexed and the probe is repeated.
std::uint32_t NameIds::find(std::string_view name) const {
    const std::uint64_t h = detail::spread(std::hash<std::string_view>{}(name));
    const auto tag = static_cast<std::uint32_t>(h >> 32);
    auto probe = [&] {
        // An empty table has no mask to probe with.
        if (slots_.empty())
            return NONE;
        for (std::size_t at = h & mask_;; at = (at + 1) & mask_) {
            const Slot& s = slots_[at];
            if (s.id == NONE)
                return NONE;
            if (s.tag == tag && names_[s.id] == name)
                return s.id;
        }
    };
    const std::uint32_t id = probe();
    if (id != NONE || hashed_ == names_.size())
        return id;
    index(); // an appended name, perhaps
    return probe();
}

// Interns a layout netlist into local id tables and re-expresses instances, net ends, top-level
// ports and open ports as ids, then copies the tables out as names, port_names and components
// indexed by id. Instance names are interned before net ends, so the lowest ids follow the
// instance list and names met only in nets or ports get later ids.
LayoutIds LayoutIds::of(const ExtractedNetlist& layout, std::span<const InstancePort> open_ports) {
    LayoutIds out;
    NameIds names;
    NameIds ports;
    NameIds components;
    names.reserve(layout.instances.size());
    out.instances.reserve(layout.instances.size());
    for (const auto& [name, component] : layout.instances)
        out.instances.emplace_back(names.intern(name), components.intern(component));
    auto end = [&](const InstancePort& p) {
        return End{names.intern(p.instance), ports.intern(p.port)};
    };
    out.nets.reserve(layout.nets.size());
    for (const auto& net : layout.nets) {
        // Resolving p1 in its own statement interns it before p2, because argument evaluation
        // order is unspecified and ids must follow net order.
        const End a = end(net.p1);
        out.nets.emplace_back(a, end(net.p2));
    }
    for (const auto& [name, p] : layout.ports)
        out.ports.emplace_back(name, end(p));
    for (const auto& p : open_ports)
        out.open_ports.push_back(end(p));
    out.names.reserve(names.size());
    for (std::uint32_t i = 0; i < names.size(); ++i)
        out.names.push_back(names.name(i));
    for (std::uint32_t i = 0; i < ports.size(); ++i)
        out.port_names.push_back(ports.name(i));
    for (std::uint32_t i = 0; i < components.size(); ++i)
        out.components.push_back(components.name(i));
    return out;
}

// Builds id tables from the layout with no open ports, then move-assigns the graph built by the
// id-based constructor.
ConnectivityGraph::ConnectivityGraph(const ExtractedNetlist& schematic,
                                     const ExtractedNetlist& layout,
                                     const ComponentPorts& component_ports) {
    LayoutIds ids = LayoutIds::of(layout, {});
    *this = ConnectivityGraph(schematic, ids, component_ports);
}

// Builds the graph from id-based layout data. The prebuilt name table may be moved out, and names,
// table_ids, instances and nets are handed to release as soon as they have been read.
ConnectivityGraph::ConnectivityGraph(const ExtractedNetlist& schematic, LayoutIds& layout,
                                     const ComponentPorts& component_ports) {
    schematic_ids_.reserve(schematic.instances.size());
    name_ids_.reserve(layout.names.size());
    // The prebuilt table is taken only when it has one entry per schematic instance and table_ids
    // covers every layout name. Schematic instance i then takes id i, and table_ids gives each
    // layout name's id, or NONE for a name still to append.
    if (layout.table && layout.table->size() == schematic.instances.size() &&
        layout.table_ids.size() == layout.names.size()) {
        // The schematic's names are interned already; layout-only names are appended.
        instances_ = std::move(*layout.table);
        layout.table.reset();
        // Room for the schematic names plus one per layout name to append, that is the NONE
        // entries of table_ids.
        instances_.reserve_names(
            schematic.instances.size() +
            static_cast<std::size_t>(std::ranges::count(layout.table_ids, NONE)));
        for (std::uint32_t id = 0; id < schematic.instances.size(); ++id)
            schematic_ids_.push_back(id);
        for (std::size_t i = 0; i < layout.names.size(); ++i) {
            const std::uint32_t id = layout.table_ids[i];
            name_ids_.push_back(id != NONE ? id : instances_.append(layout.names[i]));
        }
    } else {
        // Schematic names are interned first, so a layout instance with the same name shares its
        // id and is flagged SCHEMATIC below.
        instances_.reserve(schematic.instances.size() + layout.names.size());
        for (const auto& [name, component] : schematic.instances)
            schematic_ids_.push_back(instances_.intern(name));
        for (const std::string_view name : layout.names)
            name_ids_.push_back(instances_.intern(name));
    }
    release(layout.names);
    release(layout.table_ids);
    port_ids_.reserve(layout.port_names.size());
    for (const std::string_view port : layout.port_names)
        port_ids_.push_back(ports_.intern(port));

    // n counts distinct instance names across both sides; every per-instance array below is
    // indexed by these ids.
    const std::size_t n = instances_.size();
    flags_.assign(n, 0);
    for (const std::uint32_t id : schematic_ids_)
        flags_[id] |= SCHEMATIC;
    // Layout instances in their first places, with their last components.
    layout_index_.assign(n, NONE);
    layout_ids_.reserve(layout.instances.size());
    layout_components_.reserve(layout.instances.size());
    std::vector<std::uint32_t> component_ids;
    component_ids.reserve(layout.components.size());
    for (const std::string_view component : layout.components)
        component_ids.push_back(components_.intern(component));
    // Each entry holds indices into layout.names and layout.components; e.g. A:R then A:C leaves A
    // at its first place with component C.
    for (const auto& [name, component_index] : layout.instances) {
        const std::uint32_t id = name_ids_[name];
        const std::uint32_t component = component_ids[component_index];
        if (layout_index_[id] == NONE) {
            layout_index_[id] = static_cast<std::uint32_t>(layout_ids_.size());
            layout_ids_.push_back(id);
            layout_components_.push_back(component);
        } else {
            layout_components_[layout_index_[id]] = component;
        }
    }
    release(layout.instances);

    // Connected ports grouped by instance: room for every end, then each distinct port once,
    // in the order met (nets, then top-level ports).
    begin_.assign(n + 1, 0);
    // Each end is counted one slot past its instance, so the prefix sum below leaves begin_[i] as
    // the start of instance i's slice; e.g. counts [0,2,1] become starts 0,2,3.
    for (const auto& [a, b] : layout.nets) {
        ++begin_[name_ids_[a.instance] + 1];
        ++begin_[name_ids_[b.instance] + 1];
    }
    for (const auto& [name, p] : layout.ports)
        ++begin_[name_ids_[p.instance] + 1];
    for (std::size_t i = 0; i < n; ++i)
        begin_[i + 1] += begin_[i];
    // room is an upper bound: a port met twice takes one entry, so a slice may end short of the
    // next begin_, and count_ tracks the used part.
    const std::size_t room = begin_[n];
    count_.assign(n, 0);
    entry_instance_.resize(room);
    entry_port_.resize(room);
    // Returns the entry index of an end's (instance, port) pair, adding it after the used part of
    // the instance's slice on first sight.
    auto entry = [&](const LayoutIds::End& e) {
        const std::uint32_t inst = name_ids_[e.instance];
        const std::uint32_t port = port_ids_[e.port];
        const std::uint32_t first = begin_[inst];
        const std::uint32_t last = first + count_[inst];
        for (std::uint32_t i = first; i < last; ++i) {
            if (entry_port_[i] == port)
                return i;
        }
        entry_instance_[last] = inst;
        entry_port_[last] = port;
        ++count_[inst];
        return last;
    };
    nets_.reserve(layout.nets.size());
    // The first end is resolved in its own statement so its entry is added before the second's,
    // keeping entry order equal to the order in which ends are met.
    for (const auto& [a, b] : layout.nets) {
        const std::uint32_t i1 = entry(a);
        nets_.emplace_back(i1, entry(b));
    }
    // Top-level ports get entries too, so they count as connected ports of their instance even
    // without a net partner.
    for (const auto& [name, p] : layout.ports)
        entry(p);
    release(layout.nets);
    // A port in several nets keeps the partner of its last one.
    partner_.assign(room, NONE);
    for (const auto& [i1, i2] : nets_) {
        partner_[i1] = i2;
        partner_[i2] = i1;
    }

    // Port counts: the component's table entry, else the distinct ports seen in nets and
    // top-level ports; an instance seen nowhere has no count.
    std::vector<std::uint32_t> sizes(components_.size(), NONE);
    // sizes holds each component's port count from component_ports, or NONE when the table lacks
    // the component.
    for (std::uint32_t c = 0; c < components_.size(); ++c) {
        if (const auto it = component_ports.find(components_.name(c)); it != component_ports.end())
            sizes[c] = static_cast<std::uint32_t>(it->second.size());
    }
    // A layout instance is traversable when it is not in the schematic and has exactly two ports;
    // a listed component's count wins over the nets, e.g. a component listed with {o1, o2} counts
    // 2 even if only o1 is connected.
    for (std::size_t place = 0; place < layout_ids_.size(); ++place) {
        const std::uint32_t size = sizes[layout_components_[place]];
        const std::uint32_t id = layout_ids_[place];
        const std::uint32_t count = size != NONE ? size : count_[id];
        if (count == 2 && (flags_[id] & SCHEMATIC) == 0)
            flags_[id] |= TRAVERSABLE;
    }
    // Names that appear only in nets or top-level ports have no component, so their count is the
    // number of distinct ports seen.
    for (std::size_t id = 0; id < n; ++id) {
        if (layout_index_[id] == NONE && count_[id] == 2 && (flags_[id] & SCHEMATIC) == 0)
            flags_[id] |= TRAVERSABLE;
    }
    // Scratch marks for trace, sized once here so that each trace only resets what it touched.
    seen_port_.assign(room, false);
    seen_instance_.assign(n, false);
}

// Finds the entry of a key's (instance, port) by scanning that instance's slice; an instance id
// beyond the table, or a port never connected on it, gives NONE.
std::uint32_t ConnectivityGraph::entry_of(Key k) const {
    const std::uint32_t inst = instance_of(k);
    if (inst >= count_.size())
        return NONE;
    const std::uint32_t first = begin_[inst];
    const std::uint32_t last = first + count_[inst];
    for (std::uint32_t i = first; i < last; ++i) {
        if (entry_port_[i] == port_of(k))
            return i;
    }
    return NONE;
}

InstancePort ConnectivityGraph::to_instance_port(Key k) const {
    return {std::string(instances_.name(instance_of(k))), std::string(ports_.name(port_of(k)))};
}

bool ConnectivityGraph::is_traversable(std::string_view instance) const {
    return traversable(instances_.find(instance));
}

// Follows a net from entry start through traversable instances, returns the entry where it arrives
// and fills path with each traversable instance crossed, first visits only. It gives nullopt when
// start is NONE or has no partner, or when a traversable instance has no second connected port.
// Example: with A.o1–R.in and R.out–B.i, R traversable, it walks A.o1, R.in, R.out, B.i and
// returns B.i's entry with path [R].
std::optional<std::uint32_t> ConnectivityGraph::trace(std::uint32_t start,
                                                      std::vector<std::uint32_t>& path) const {
    path.clear();
    if (start == NONE || partner_[start] == NONE)
        return std::nullopt;
    // Forget the marks of the previous trace.
    for (const std::uint32_t p : seen_ports_)
        seen_port_[p] = false;
    for (const std::uint32_t i : seen_instances_)
        seen_instance_[i] = false;
    seen_ports_.clear();
    seen_instances_.clear();
    auto mark_port = [this](std::uint32_t p) {
        seen_port_[p] = true;
        seen_ports_.push_back(p);
    };
    // The start is marked so that a loop back to it ends the walk.
    mark_port(start);
    std::uint32_t current = partner_[start];
    if (!traversable(entry_instance_[current]))
        return current;
    for (;;) {
        if (seen_port_[current])
            return current; // a cycle
        mark_port(current);
        const std::uint32_t inst = entry_instance_[current];
        if (!seen_instance_[inst]) {
            seen_instance_[inst] = true;
            seen_instances_.push_back(inst);
            path.push_back(inst);
        }
        // Leave by the first other connected port of the instance.
        const std::uint32_t first = begin_[inst];
        std::uint32_t exit = NONE;
        // Only the first two entries of the slice are considered: the exit is the first one unless
        // the walk entered by it, then the second.
        if (entry_port_[first] != entry_port_[current])
            exit = first;
        else if (count_[inst] > 1)
            exit = first + 1;
        if (exit == NONE)
            return std::nullopt;
        if (partner_[exit] == NONE)
            return current; // ends at the port it entered by
        current = partner_[exit];
        if (!traversable(entry_instance_[current]))
            return current;
    }
}

// Resolves the names to ids, traces from that port's entry, and converts the end and the path back
// to names.
std::optional<TraceEnd> ConnectivityGraph::trace_path(std::string_view instance,
                                                      std::string_view port) const {
    std::vector<std::uint32_t> ids;
    const auto end = trace(entry_of(key(instances_.find(instance), ports_.find(port))), ids);
    if (!end)
        return std::nullopt;
    TraceEnd out{to_instance_port(key_at(*end)), {}};
    out.path.reserve(ids.size());
    for (const std::uint32_t id : ids)
        out.path.emplace_back(instances_.name(id));
    return out;
}

// Returns the ports of the first group of this component that contains port; without a component
// or a matching group the port stands alone.
std::vector<std::string> equivalent_group(std::optional<std::string_view> component,
                                          std::string_view port,
                                          std::span<const EquivalentPortGroup> groups) {
    if (component) {
        for (const auto& g : groups) {
            if (g.component == *component && std::ranges::find(g.ports, port) != g.ports.end()) {
                return g.ports;
            }
        }
    }
    return {std::string(port)};
}

// Interns the layout together with its open ports and runs the id-based comparison.
LvsResult compare_with_opens(const ExtractedNetlist& schematic, const ExtractedNetlist& layout,
                             std::span<const InstancePort> open_ports,
                             const ComponentPorts& component_ports) {
    return compare_with_opens(schematic, LayoutIds::of(layout, open_ports), component_ports);
}

// Instance errors list the schematic's problems, then layout-only instances; net errors list
// schematic nets missing in layout, then layout nets missing in schematic; port and open errors
// follow.
LvsResult compare_with_opens(const ExtractedNetlist& schematic, LayoutIds layout,
                             const ComponentPorts& component_ports) {
    const ConnectivityGraph graph(schematic, layout, component_ports);
    const NameIds& names = graph.instances();
    LvsResult result;

    // Instances, by the ids the graph gave them in netlist order.
    std::size_t at = 0;
    for (const auto& [name, component] : schematic.instances) {
        // schematic_ids() lists graph ids in schematic instance order, so at pairs each instance
        // with its id; a repeated layout name is compared by its last component.
        const std::uint32_t index = graph.layout_index(graph.schematic_ids()[at++]);
        if (index == NONE) {
            result.instance_errors.emplace_back(InstanceMissingInLayout{name, component});
        } else if (const std::string_view other = graph.layout_component(index);
                   other != component) {
            result.instance_errors.emplace_back(
                ComponentMismatch{name, component, std::string(other)});
        }
    }

    // Schematic nets that the layout does not realise, directly or through routing.
    std::vector<bool> traversed(names.size(), false);
    std::vector<std::uint32_t> path;
    // A net counts as realised when a trace from one end arrives exactly at the other end's entry;
    // only then are the crossed routing instances marked, so routing reached only by failed traces
    // is still reported.
    auto realised_from = [&](Key from, Key to) {
        const auto end = graph.trace(graph.entry_of(from), path);
        if (!end || graph.key_at(*end) != to)
            return false;
        for (const std::uint32_t id : path)
            traversed[id] = true;
        return true;
    };
    auto in_layout = [&](std::uint32_t instance) { return graph.layout_index(instance) != NONE; };
    std::vector<KeyPair> schematic_nets; // sorted below
    schematic_nets.reserve(schematic.nets.size());
    for (const auto& net : schematic.nets) {
        const Key k1 =
            ConnectivityGraph::key(names.find(net.p1.instance), graph.ports().find(net.p1.port));
        const Key k2 =
            ConnectivityGraph::key(names.find(net.p2.instance), graph.ports().find(net.p2.port));
        // Names the layout lacks cannot match a layout net.
        if (ConnectivityGraph::port_of(k1) != NONE && ConnectivityGraph::port_of(k2) != NONE &&
            ConnectivityGraph::instance_of(k1) != NONE &&
            ConnectivityGraph::instance_of(k2) != NONE) {
            // Collected whether or not the net turns out to be realised, since this set only
            // decides which layout nets the schematic already has.
            schematic_nets.push_back(unordered(k1, k2));
        }
        if (!in_layout(ConnectivityGraph::instance_of(k1)) ||
            !in_layout(ConnectivityGraph::instance_of(k2))) {
            continue; // reported as an instance error
        }
        // Both directions are tried because a trace depends on where it starts: each port follows
        // its last net's partner, and each routing instance is left by its first other port.
        if (realised_from(k1, k2) || realised_from(k2, k1))
            continue;
        result.net_errors.push_back({NetErrorKind::MissingInLayout, net.p1, net.p2});
    }

    // Layout-only instances, after the schematic's instances: routing that a schematic net
    // passes through is not an error.
    for (std::size_t place = 0; place < graph.layout_ids().size(); ++place) {
        const std::uint32_t id = graph.layout_ids()[place];
        if (!graph.in_schematic(id) && !traversed[id]) {
            result.instance_errors.emplace_back(InstanceMissingInSchematic{
                std::string(names.name(id)), std::string(graph.layout_component(place))});
        }
    }
    release(traversed);

    // Sorted so that each traced layout net can be looked up by binary search.
    std::ranges::sort(schematic_nets);

    // Layout nets as the schematic sees them that it lacks, each once, in the order first met:
    // (pair, order met).
    std::vector<std::pair<KeyPair, std::uint32_t>> met;
    std::uint32_t met_count = 0;
    // Each layout net touching the schematic is traced from its schematic end, the first end when
    // both are; the trace goes to that entry's partner, which is this net's other end only when
    // this net was the entry's last.
    for (const auto& [e1, e2] : graph.layout_nets()) {
        const Key q1 = graph.key_at(e1);
        const Key q2 = graph.key_at(e2);
        const bool a = graph.in_schematic(ConnectivityGraph::instance_of(q1));
        const bool b = graph.in_schematic(ConnectivityGraph::instance_of(q2));
        if (!a && !b)
            continue;
        const auto end = graph.trace(a ? e1 : e2, path);
        if (!end)
            continue;
        // Traces ending on a layout-only instance are dropped, since they have no schematic pair
        // to compare.
        const Key last = graph.key_at(*end);
        if (!graph.in_schematic(ConnectivityGraph::instance_of(last)))
            continue;
        const KeyPair pair = unordered(a ? q1 : q2, last);
        if (!std::ranges::binary_search(schematic_nets, pair))
            met.emplace_back(pair, met_count);
        // Every kept trace advances the order, matched or not, so order values are positions among
        // kept traces.
        ++met_count;
    }
    // Sorting by (pair, order) puts repeats together with the earliest first; keeping each run's
    // first and re-sorting by order restores first-met order. E.g. X@0, Y@1, X@2 becomes X@0, X@2,
    // Y@1, then X@0, Y@1.
    std::ranges::sort(met);
    std::vector<std::pair<std::uint32_t, KeyPair>> layout_nets; // first meetings
    for (std::size_t i = 0; i < met.size(); ++i) {
        if (i == 0 || met[i].first != met[i - 1].first)
            layout_nets.emplace_back(met[i].second, met[i].first);
    }
    release(met);
    std::ranges::sort(layout_nets);
    for (const auto& [order, pair] : layout_nets) {
        // Each reported pair is written with the byte-wise smaller port first.
        auto [p1, p2] =
            normalized(graph.to_instance_port(pair.first), graph.to_instance_port(pair.second));
        result.net_errors.push_back(
            {NetErrorKind::MissingInSchematic, std::move(p1), std::move(p2)});
    }

    // Top-level ports.
    auto instance_port = [&](const LayoutIds::End& e) {
        // Names a layout port end through the layout's instance and port name tables.
        return InstancePort{std::string(graph.layout_name(e.instance)),
                            std::string(layout.port_names[e.port])};
    };
    // Maps layout port names to their index in layout.ports for the schematic lookups below.
    detail::FlatMap<std::string_view, std::uint32_t, std::hash<std::string_view>> layout_ports(
        layout.ports.size());
    for (std::uint32_t i = 0; i < layout.ports.size(); ++i)
        layout_ports.try_emplace(layout.ports[i].first, i);
    for (const auto& [name, port] : schematic.ports) {
        const std::uint32_t* i = layout_ports.find(name);
        if (i == nullptr) {
            result.port_errors.emplace_back(PortMissingInLayout{name, port});
            continue;
        }
        const LayoutIds::End& e = layout.ports[*i].second;
        // A port matches only when both its instance name and its port name agree.
        if (graph.layout_name(e.instance) != port.instance ||
            layout.port_names[e.port] != port.port)
            result.port_errors.emplace_back(PortMismatch{name, port, instance_port(e)});
    }
    // Checked against the schematic's own map, so each layout port the schematic lacks is
    // reported, repeats included.
    for (const auto& [name, e] : layout.ports) {
        if (!schematic.ports.contains(name)) {
            result.port_errors.emplace_back(
                PortMissingInSchematic{std::string(name), instance_port(e)});
        }
    }

    // Each open port becomes its own OpenError.
    result.open_errors.reserve(layout.open_ports.size());
    for (const auto& p : layout.open_ports)
        result.open_errors.push_back(OpenError{{instance_port(p)}});
    result.recompute_ok();
    return result;
}

} // namespace orlim_core::lvs
