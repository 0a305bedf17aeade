/*
 * Groups the instances of a netlist, or of a layout extraction, into chains. NameIndex numbers
 * instances and PortNames numbers port names. Tables turns net ends and top-port bindings into
 * adjacency and used-port lists for each instance. assign makes a Single chain for each component
 * whose port count is not two, and follows runs of two-port instances out from each component port
 * into Route chains. Leftover two-ports get Single chains and uncounted instances get Bare chains.
 * MappedInstances merges layout slots under mapped names, and assignment exports chain names,
 * ports and each instance's chain.
 */
#include "orlim_core/shorts/chains.hpp"

#include <bit>
#include <functional>
#include <span>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

namespace orlim_core::shorts {

namespace {

using px_netlist::Net;

// NONE marks an absent instance, port, chain end or count.
constexpr std::uint32_t NONE = UINT32_MAX;

// Ports are numbered by name (see PortNames).
struct Link {
    // A Link leads from an instance's own_port to port other_port of instance other; each net adds
    // one Link in each direction.
    std::uint32_t own_port;
    std::uint32_t other;
    std::uint32_t other_port;
};

// One end of a connection, or the binding of a top-level port: instance and port number.
struct End {
    std::uint32_t instance;
    std::uint32_t port;
};

// Port names numbered in first-seen order. A name is first looked up by where its text is
// stored: the ports of one cell's placements all view the same texts.
class PortNames {
public:
    // The lookup goes by address and length first. On a miss the name goes into text_, which
    // numbers by content, so one text stored at two addresses still gets one id.
    std::uint32_t id(std::string_view name) {
        const auto key = reinterpret_cast<std::uintptr_t>(name.data());
        std::size_t at = slot(key);
        // A hit needs both address and length, since two views can start at one address with
        // different lengths.
        if (slots_[at].key == key && slots_[at].size == name.size())
            return slots_[at].id;
        const std::uint32_t id = text_.insert(name, 0);
        // An occupied slot here means this address with another length. A null data pointer cannot
        // be a key, because key 0 marks an empty slot.
        if (slots_[at].key != 0 || key == 0)
            return id; // the same address with another length, or none: not kept
        // Growing keeps the slots at most half full, and the key's slot is found again in the
        // bigger table.
        if (++used_ * 2 > slots_.size()) {
            grow();
            at = slot(key);
        }
        slots_[at] = {key, name.size(), id};
        return id;
    }
    std::vector<std::string_view> names() const {
        std::vector<std::string_view> out;
        out.reserve(text_.size());
        for (std::uint32_t i = 0; i < text_.size(); ++i)
            out.push_back(text_.name(i));
        return out;
    }

private:
    struct Slot {
        std::uintptr_t key = 0;
        std::size_t size = 0;
        std::uint32_t id = 0;
    };
    std::size_t slot(std::uintptr_t key) const {
        const std::size_t mask = slots_.size() - 1;
        // Linear probing stops at this key or at an empty slot. The mask works because slots_
        // starts at 64 and only ever doubles.
        std::size_t at = static_cast<std::size_t>((key >> 3) * 0x9E3779B97F4A7C15ULL >> 32) & mask;
        while (slots_[at].key != 0 && slots_[at].key != key)
            at = (at + 1) & mask;
        return at;
    }
    void grow() {
        // Doubling keeps the size a power of two for the mask in slot.
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        for (const Slot& s : old) {
            if (s.key != 0)
                slots_[slot(s.key)] = s;
        }
    }

    NameIndex text_;
    std::vector<Slot> slots_ = std::vector<Slot>(64);
    std::size_t used_ = 0;
};

} // namespace

NameIndex::NameIndex(std::size_t expected) {
    names_.reserve(expected);
    values_.reserve(expected);
    // The slot count is a power of two, at least twice expected and at least 16: an expected 100
    // gives 256.
    slots_.assign(std::bit_ceil(std::max<std::size_t>(16, expected * 2)), 0);
}

std::uint64_t NameIndex::hash(std::string_view name) {
    return std::hash<std::string_view>{}(name);
}

// A slot holds the upper half of the name's hash and its number + 1, so that probing past
// other names rarely reads their bytes.
std::size_t NameIndex::slot(std::string_view name, std::uint64_t h) const {
    const std::uint64_t tag = h & 0xFFFFFFFF00000000ULL;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = h & mask;; at = (at + 1) & mask) {
        const std::uint64_t s = slots_[at];
        // An empty slot (0) ends the probe; a name is compared only when its hash tag matches.
        if (s == 0 || ((s & 0xFFFFFFFF00000000ULL) == tag && names_[(s & 0xFFFFFFFF) - 1] == name))
            return at;
    }
}

void NameIndex::grow() {
    // Slots keep only the hash's upper half, while positions come from its low bits, so every name
    // in names_ is hashed again.
    slots_.assign(std::max<std::size_t>(16, slots_.size() * 2), 0);
    for (std::uint32_t i = 0; i < names_.size(); ++i) {
        const std::uint64_t h = hash(names_[i]);
        const std::size_t mask = slots_.size() - 1;
        std::size_t at = h & mask;
        while (slots_[at] != 0)
            at = (at + 1) & mask;
        slots_[at] = (h & 0xFFFFFFFF00000000ULL) | (i + 1);
    }
}

std::uint32_t NameIndex::insert(std::string_view name, std::uint32_t value) {
    // This keeps the table at most half full after the insert, so the probe in slot always meets
    // an empty slot and ends.
    if ((names_.size() + 1) * 2 > slots_.size())
        grow();
    const std::uint64_t h = hash(name);
    const std::size_t at = slot(name, h);
    // A name already present keeps its first value and number; the given value is dropped.
    if (slots_[at] == 0) {
        names_.push_back(name);
        values_.push_back(value);
        slots_[at] = (h & 0xFFFFFFFF00000000ULL) | names_.size();
    }
    return static_cast<std::uint32_t>(slots_[at] & 0xFFFFFFFF) - 1;
}

std::uint32_t NameIndex::find_id(std::string_view name, std::uint64_t h) const {
    if (slots_.empty())
        return NONE;
    // A miss lands on an empty slot, and 0 - 1 wraps to NONE.
    return static_cast<std::uint32_t>(slots_[slot(name, h)] & 0xFFFFFFFF) - 1;
}

const std::uint32_t* NameIndex::find(std::string_view name) const {
    const std::uint32_t id = find_id(name, hash(name));
    return id == NONE ? nullptr : &values_[id];
}

// Two indexes are equal when they hold the same names with the same values, in any insertion
// order.
bool NameIndex::operator==(const NameIndex& other) const {
    if (size() != other.size())
        return false;
    for (std::uint32_t i = 0; i < names_.size(); ++i) {
        const std::uint32_t* v = other.find(names_[i]);
        if (v == nullptr || *v != values_[i])
            return false;
    }
    return true;
}

// What the chains are built from: adjacency in net order and used ports in first-seen
// order, each stored contiguously per instance.
struct ChainTable::Tables {
    std::vector<std::uint32_t> link_begin;
    std::vector<Link> links;
    std::vector<std::uint32_t> used_begin;
    std::vector<std::uint32_t> used_count;
    std::vector<std::uint32_t> used;

    // Over n instances, from the nets' ends (two per net, in net order) and the top-level
    // ports' bindings.
    Tables(std::size_t n, std::span<const End> nets, std::span<const End> tops) {
        // This is a counting sort: counts for instance i go at i + 1, then prefix sums turn them
        // into each instance's start.
        link_begin.assign(n + 1, 0);
        used_begin.assign(n + 1, 0);
        for (const End& e : nets)
            ++link_begin[e.instance + 1];
        for (const End& e : tops)
            ++used_begin[e.instance + 1];
        for (std::size_t i = 0; i < n; ++i) {
            // used holds every net end plus the top bindings, so each range is sized from both
            // counts. used_begin is summed first because it still reads link_begin[i + 1] as a
            // count. For example, instance 0 with 2 net ends and 1 top binding gets used_begin[1]
            // = 3 and link_begin[1] = 2.
            used_begin[i + 1] += used_begin[i] + link_begin[i + 1];
            link_begin[i + 1] += link_begin[i];
        }
        links.resize(link_begin[n]);
        used.resize(used_begin[n]);
        std::vector<std::uint32_t> lf(link_begin.begin(), link_begin.end() - 1);
        std::vector<std::uint32_t> uf(used_begin.begin(), used_begin.end() - 1);
        // k + 1 < size skips a trailing unpaired end; each pair adds a link in both directions and
        // both ports to used.
        for (std::size_t k = 0; k + 1 < nets.size(); k += 2) {
            const End a = nets[k], b = nets[k + 1];
            links[lf[a.instance]++] = {a.port, b.instance, b.port};
            links[lf[b.instance]++] = {b.port, a.instance, a.port};
            used[uf[a.instance]++] = a.port;
            used[uf[b.instance]++] = b.port;
        }
        for (const End& e : tops)
            used[uf[e.instance]++] = e.port;

        // Each instance's used ports once, first seen first.
        used_count.assign(n, 0);
        std::unordered_set<std::uint32_t> seen;
        for (std::size_t i = 0; i < n; ++i) {
            std::uint32_t* first = used.data() + used_begin[i];
            const std::uint32_t size = used_begin[i + 1] - used_begin[i];
            std::uint32_t kept = 0;
            // Above 32 ports, duplicates are found with the hash set; otherwise by scanning the
            // ports kept so far. Both ways compact the range in place.
            if (size > 32)
                seen.clear();
            for (std::uint32_t j = 0; j < size; ++j) {
                bool dup = false;
                if (size > 32) {
                    dup = !seen.insert(first[j]).second;
                } else {
                    for (std::uint32_t q = 0; q < kept && !dup; ++q)
                        dup = first[q] == first[j];
                }
                if (!dup)
                    first[kept++] = first[j];
            }
            used_count[i] = kept;
        }
    }
};

namespace {

// Instances of a netlist numbered in first-seen order: instances, net ends, top-level ports.
NameIndex netlist_names(const ExtractedNetlist& netlist) {
    NameIndex names(netlist.instances.size() + netlist.ports.size());
    // Repeated inserts keep the first number. Values start at NONE, and from_netlist later sets
    // each one to the instance's chain.
    for (const auto& [name, component] : netlist.instances)
        names.insert(name, NONE);
    for (const Net& n : netlist.nets) {
        names.insert(n.p1.instance, NONE);
        names.insert(n.p2.instance, NONE);
    }
    for (const auto& [name, p] : netlist.ports)
        names.insert(p.instance, NONE);
    return names;
}

// The nets' ends and the top-level ports' bindings of a netlist.
std::pair<std::vector<End>, std::vector<End>>
netlist_ends(const ExtractedNetlist& netlist, const NameIndex& names, PortNames& ports) {
    std::vector<End> nets, tops;
    nets.reserve(2 * netlist.nets.size());
    for (const Net& n : netlist.nets) {
        nets.push_back({names.id(n.p1.instance), ports.id(n.p1.port)});
        nets.push_back({names.id(n.p2.instance), ports.id(n.p2.port)});
    }
    for (const auto& [name, p] : netlist.ports)
        tops.push_back({names.id(p.instance), ports.id(p.port)});
    return {std::move(nets), std::move(tops)};
}

} // namespace

MappedInstances::MappedInstances(const extract::Extraction& x, const InstanceMapping& mapping) {
    const std::size_t slots = x.instance_count();
    of_slot_.resize(slots);
    names_.reserve(slots);
    components_.reserve(slots);
    // Without a mapping, each slot is its own instance under its layout name.
    if (mapping.empty()) {
        for (std::uint32_t s = 0; s < slots; ++s) {
            of_slot_[s] = s;
            names_.push_back(x.instance_name(s));
            components_.push_back(x.component(s));
        }
        return;
    }
    // Mapped names, each with the instance that first took it; a layout name that is also a
    // mapped name joins that instance.
    NameIndex targets(mapping.size());
    NameIndex keys(mapping.size());
    for (const auto& [from, to] : mapping)
        keys.insert(from, targets.insert(to, NONE));
    for (std::uint32_t s = 0; s < slots; ++s) {
        const std::string_view name = x.instance_name(s);
        const std::uint64_t h = NameIndex::hash(name);
        std::uint32_t target = keys.find_id(name, h);
        // A name that is a mapping key goes to its target. Otherwise a name equal to some target
        // joins that target, and otherwise target stays NONE.
        target = target != NONE ? keys.value(target) : targets.find_id(name, h);
        std::uint32_t instance = target == NONE ? NONE : targets.value(target);
        if (instance == NONE) {
            instance = static_cast<std::uint32_t>(names_.size());
            names_.push_back(target == NONE ? name : targets.name(target));
            components_.push_back(x.component(s));
            if (target != NONE)
                targets.set_value(target, instance);
        } else {
            components_[instance] = x.component(s);
        }
        of_slot_[s] = instance;
    }
}

PortCounts count_ports(const ExtractedNetlist& netlist,
                       const gds::parser::ComponentPorts& component_ports) {
    PortCounts counts;
    counts.reserve(netlist.instances.size());
    // Instances of a component with known ports take that component's port count.
    for (const auto& [name, component] : netlist.instances) {
        if (const auto it = component_ports.find(component); it != component_ports.end()) {
            counts.insert_or_assign(name, it->second.size());
        }
    }
    std::unordered_map<std::string_view, std::unordered_set<std::string_view>> seen;
    // Instances without a known component count their distinct ports in nets and top ports, so an
    // instance that appears only there still gets a count.
    auto note = [&](const InstancePort& p) {
        if (!counts.contains(p.instance))
            seen[p.instance].insert(p.port);
    };
    for (const Net& n : netlist.nets) {
        note(n.p1);
        note(n.p2);
    }
    for (const auto& [name, p] : netlist.ports)
        note(p);
    for (const auto& [instance, ports] : seen)
        counts.emplace(std::string(instance), ports.size());
    return counts;
}

void ChainTable::assign(Tables& t, const std::vector<std::uint32_t>& count) {
    const std::size_t n = count.size();
    // count[i] is 2 for a two-port, 0 for any other known count, and NONE when unknown.
    auto two_port = [&](std::uint32_t i) { return count[i] == 2; };
    auto has_count = [&](std::uint32_t i) { return count[i] != NONE; };

    std::vector<std::uint32_t> chain_of(n, NONE);
    auto new_chain = [&](const Chain& c) {
        chains_.push_back(c);
        return static_cast<std::uint32_t>(chains_.size() - 1);
    };

    // Components.
    for (std::uint32_t i = 0; i < n; ++i) {
        // Each counted instance that is not a two-port becomes its own Single chain, and routes
        // start from these.
        if (has_count(i) && !two_port(i))
            chain_of[i] = new_chain({Kind::Single, i, NONE, NONE, NONE});
    }
    // Routes from each component port.
    std::vector<bool> visited(n, false);
    std::vector<std::uint32_t> members;
    for (std::uint32_t i = 0; i < n; ++i) {
        if (!has_count(i) || two_port(i))
            continue;
        for (std::uint32_t e = t.link_begin[i]; e < t.link_begin[i + 1]; ++e) {
            const Link start = t.links[e];
            // Only unvisited two-port neighbours start a route, so a run reachable from both of
            // its ends is walked once, from the end found first.
            if (!two_port(start.other) || visited[start.other])
                continue;
            members.clear();
            std::uint32_t cur = start.other;
            std::uint32_t cur_port = start.other_port;
            // Each two-port is left by its first link on a port other than the one entered. The
            // walk stops at an instance that is not a two-port, at a visited one, or at a dead
            // end.
            while (two_port(cur) && !visited[cur]) {
                visited[cur] = true;
                members.push_back(cur);
                const Link* next = nullptr;
                for (std::uint32_t k = t.link_begin[cur]; k < t.link_begin[cur + 1]; ++k) {
                    if (t.links[k].own_port != cur_port) {
                        next = &t.links[k];
                        break;
                    }
                }
                if (next == nullptr)
                    break;
                cur = next->other;
                cur_port = next->other_port;
            }
            if (members.empty())
                continue;
            // A walk that stopped on a two-port (visited or a dead end) gives an open route with
            // no far end. Otherwise cur and cur_port are the far component and its port. For
            // example, A,o1 -> w1 -> w2 -> B,i1 makes one route from A,o1 to B,i1 with members w1
            // and w2.
            const bool open_end = two_port(cur);
            const std::uint32_t c = new_chain({Kind::Route, i, open_end ? NONE : cur,
                                               start.own_port, open_end ? NONE : cur_port});
            for (std::uint32_t m : members)
                chain_of[m] = c;
        }
    }
    // Two-ports that no route reached.
    for (std::uint32_t i = 0; i < n; ++i) {
        // Two-ports that no component's walk reached, such as those on a closed loop of two-ports,
        // get a chain each.
        if (two_port(i) && chain_of[i] == NONE)
            chain_of[i] = new_chain({Kind::Single, i, NONE, NONE, NONE});
    }
    // Instances without port information.
    for (std::uint32_t i = 0; i < n; ++i) {
        // Only uncounted instances are left at this point.
        if (chain_of[i] == NONE)
            chain_of[i] = new_chain({Kind::Bare, i, NONE, NONE, NONE});
    }
    // The used-port tables are moved out of t, which must not be used after this.
    chain_of_ = std::move(chain_of);
    used_begin_ = std::move(t.used_begin);
    used_count_ = std::move(t.used_count);
    used_ = std::move(t.used);
}

namespace {

// 2 for a two-port count, 0 for another count, NONE for none.
std::uint32_t kind_of(std::size_t ports) {
    return ports == 2 ? 2 : 0;
}

} // namespace

void ChainTable::from_netlist(const ExtractedNetlist& netlist, const CountFill& fill) {
    // The order matters: instance and port numbers must exist before Tables, counts before assign,
    // and chain_of_ before names_ takes each instance's chain as its value.
    names_ = netlist_names(netlist);
    PortNames ports;
    const auto [nets, tops] = netlist_ends(netlist, names_, ports);
    port_names_ = ports.names();
    Tables t(names_.size(), nets, tops);
    std::vector<std::uint32_t> count(names_.size(), NONE);
    // fill is given used_count so that it can fall back on the ports seen in the netlist.
    fill(count, t.used_count);
    assign(t, count);
    for (std::uint32_t i = 0; i < names_.size(); ++i) {
        instances_.push_back(names_.name(i));
        names_.set_value(i, chain_of_[i]);
    }
}

ChainTable::ChainTable(const ExtractedNetlist& netlist, const PortCounts& counts) {
    from_netlist(netlist, [&](std::vector<std::uint32_t>& count, const auto&) {
        // Instances absent from counts stay NONE and end up as Bare chains.
        for (std::uint32_t i = 0; i < count.size(); ++i) {
            if (const auto it = counts.find(names_.name(i)); it != counts.end())
                count[i] = kind_of(it->second);
        }
    });
}

ChainTable::ChainTable(const ExtractedNetlist& netlist,
                       const gds::parser::ComponentPorts& component_ports) {
    from_netlist(netlist, [&](std::vector<std::uint32_t>& count,
                              const std::vector<std::uint32_t>& used_count) {
        // Instances of a known component take its port count (the last entry of a repeated
        // name decides); the others count the distinct ports they show in nets and top ports.
        const std::string* last_component = nullptr;
        std::uint32_t last_count = NONE;
        for (const auto& [name, component] : netlist.instances) {
            std::uint32_t c = NONE;
            // Consecutive instances of the same component reuse the previous lookup.
            if (last_component != nullptr && *last_component == component) {
                c = last_count;
            } else {
                const auto it = component_ports.find(component);
                c = it == component_ports.end() ? NONE : kind_of(it->second.size());
                last_component = &component;
                last_count = c;
            }
            if (c != NONE)
                count[names_.id(name)] = c;
        }
        for (std::uint32_t i = 0; i < count.size(); ++i) {
            if (count[i] == NONE && used_count[i] > 0)
                count[i] = kind_of(used_count[i]);
        }
    });
}

ChainTable::ChainTable(const extract::Extraction& x, const MappedInstances& instances,
                       const gds::parser::ComponentPorts& component_ports) {
    const std::size_t n = instances.size();
    PortNames names;
    // Each port id maps through its layout slot to its merged instance, and through its name to a
    // port number.
    auto end = [&](extract::Extraction::PortId p) {
        return End{instances.of_slot(x.spot(p).instance), names.id(x.raw_port(p).name)};
    };
    std::vector<End> nets, tops;
    nets.reserve(2 * x.connections().size());
    for (const extract::PortPair& c : x.connections()) {
        nets.push_back(end(c.a));
        nets.push_back(end(c.b));
    }
    for (const auto& [name, p] : x.top_ports())
        tops.push_back(end(p));
    port_names_ = names.names();
    Tables t(n, nets, tops);
    // Port counts as for a netlist; a component's text is looked up once per place it is
    // stored at.
    std::vector<std::uint32_t> count(n, NONE);
    std::unordered_map<const char*, std::uint32_t> known;
    const char* last = nullptr;
    std::uint32_t last_count = NONE;
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::string_view component = instances.component(i);
        // Component texts are cached by address: a run at one address reuses last_count, and known
        // covers addresses seen earlier.
        if (component.data() != last || last == nullptr) {
            last = component.data();
            const auto [it, fresh] = known.try_emplace(last, NONE);
            if (fresh) {
                const auto c = component_ports.find(component);
                it->second = c == component_ports.end() ? NONE : kind_of(c->second.size());
            }
            last_count = it->second;
        }
        count[i] = last_count != NONE    ? last_count
                   : t.used_count[i] > 0 ? kind_of(t.used_count[i])
                                         : NONE;
    }
    assign(t, count);
    instances_.reserve(n);
    // On this path names_ gets no values; assignment reads only instances_ and chain_of_.
    for (std::uint32_t i = 0; i < n; ++i)
        instances_.push_back(instances.name(i));
}

// A Single or Bare chain is named by its instance; a route reads A,o1 -> B,i1, or A,o1 -> ... when
// it is open.
std::string ChainTable::name(std::uint32_t chain) const {
    const Chain& c = chains_[chain];
    const std::string_view inst = instances_[c.instance];
    if (c.kind != Kind::Route)
        return std::string(inst);
    if (c.end == NONE)
        return fmt::format("{},{} -> ...", inst, port_names_[c.port]);
    return fmt::format("{},{} -> {},{}", inst, port_names_[c.port], instances_[c.end],
                       port_names_[c.end_port]);
}

std::vector<InstancePort> ChainTable::ports(std::uint32_t chain) const {
    const Chain& c = chains_[chain];
    const std::string inst(instances_[c.instance]);
    std::vector<InstancePort> out;
    switch (c.kind) {
    case Kind::Route:
        out.push_back({inst, std::string(port_names_[c.port])});
        if (c.end != NONE)
            out.push_back({std::string(instances_[c.end]), std::string(port_names_[c.end_port])});
        break;
    // A Single chain lists each distinct used port of its instance once, in first-seen order.
    case Kind::Single:
        out.reserve(used_count_[c.instance]);
        for (std::uint32_t k = 0; k < used_count_[c.instance]; ++k)
            out.push_back({inst, std::string(port_names_[used_[used_begin_[c.instance] + k]])});
        break;
    case Kind::Bare:
        break;
    }
    return out;
}

bool ChainTable::has_ports(std::uint32_t chain) const {
    const Chain& c = chains_[chain];
    // True for every route, and for a Single chain whose instance has at least one used port.
    return c.kind == Kind::Route || (c.kind == Kind::Single && used_count_[c.instance] > 0);
}

ChainAssignment ChainTable::assignment() const {
    ChainAssignment out;
    out.chain_names.reserve(size());
    out.chain_ports.reserve(size());
    for (std::uint32_t k = 0; k < size(); ++k) {
        out.chain_names.push_back(name(k));
        out.chain_ports.push_back(ports(k));
    }
    // instance_chain maps each instance name to its chain number; a repeated name keeps its first
    // chain.
    out.instance_chain = NameIndex(instances_.size());
    for (std::uint32_t i = 0; i < instances_.size(); ++i)
        out.instance_chain.insert(instances_[i], chain_of_[i]);
    return out;
}

ChainAssignment build_chain_assignment(const ExtractedNetlist& netlist, const PortCounts& counts) {
    // Each call builds a full ChainTable and keeps only the assignment.
    return ChainTable(netlist, counts).assignment();
}

ChainAssignment build_chain_assignment(const ExtractedNetlist& netlist,
                                       const gds::parser::ComponentPorts& component_ports) {
    return ChainTable(netlist, component_ports).assignment();
}

} // namespace orlim_core::shorts
