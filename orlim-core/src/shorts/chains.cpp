#include "orlim_core/shorts/chains.hpp"

#include <bit>
#include <functional>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

namespace orlim_core::shorts {

namespace {

using px_netlist::Net;

constexpr std::uint32_t NONE = UINT32_MAX;

struct Link {
    std::string_view own_port;
    std::uint32_t other;
    std::string_view other_port;
};

} // namespace

NameIndex::NameIndex(std::size_t expected) {
    names_.reserve(expected);
    values_.reserve(expected);
    slots_.assign(std::bit_ceil(std::max<std::size_t>(16, expected * 2)), 0);
}

// A slot holds the upper half of the name's hash and its number + 1, so that probing past
// other names rarely reads their bytes.
std::size_t NameIndex::slot(std::string_view name) const {
    const std::uint64_t h = std::hash<std::string_view>{}(name);
    const std::uint64_t tag = h & 0xFFFFFFFF00000000ULL;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = h & mask;; at = (at + 1) & mask) {
        const std::uint64_t s = slots_[at];
        if (s == 0 || ((s & 0xFFFFFFFF00000000ULL) == tag && names_[(s & 0xFFFFFFFF) - 1] == name))
            return at;
    }
}

void NameIndex::grow() {
    slots_.assign(std::max<std::size_t>(16, slots_.size() * 2), 0);
    for (std::uint32_t i = 0; i < names_.size(); ++i) {
        const std::uint64_t h = std::hash<std::string_view>{}(names_[i]);
        const std::size_t mask = slots_.size() - 1;
        std::size_t at = h & mask;
        while (slots_[at] != 0)
            at = (at + 1) & mask;
        slots_[at] = (h & 0xFFFFFFFF00000000ULL) | (i + 1);
    }
}

std::uint32_t NameIndex::insert(std::string_view name, std::uint32_t value) {
    if ((names_.size() + 1) * 2 > slots_.size())
        grow();
    const std::size_t at = slot(name);
    if (slots_[at] == 0) {
        names_.push_back(name);
        values_.push_back(value);
        slots_[at] = (std::hash<std::string_view>{}(name)&0xFFFFFFFF00000000ULL) | names_.size();
    }
    return static_cast<std::uint32_t>(slots_[at] & 0xFFFFFFFF) - 1;
}

const std::uint32_t* NameIndex::find(std::string_view name) const {
    if (slots_.empty())
        return nullptr;
    const std::uint64_t s = slots_[slot(name)];
    return s == 0 ? nullptr : &values_[(s & 0xFFFFFFFF) - 1];
}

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

// What the chains are built from: instance ids, adjacency in net order and used ports in
// first-seen order, each stored contiguously per instance.
struct ChainTable::Tables {
    NameIndex names;
    std::vector<std::uint32_t> link_begin;
    std::vector<Link> links;
    std::vector<std::uint32_t> used_begin;
    std::vector<std::uint32_t> used_count;
    std::vector<std::string_view> used;

    explicit Tables(const ExtractedNetlist& netlist)
        : names(netlist.instances.size() + netlist.ports.size()) {
        for (const auto& [name, component] : netlist.instances)
            names.insert(name, NONE);
        for (const Net& n : netlist.nets) {
            names.insert(n.p1.instance, NONE);
            names.insert(n.p2.instance, NONE);
        }
        for (const auto& [name, p] : netlist.ports)
            names.insert(p.instance, NONE);
        const std::size_t n = names.size();

        link_begin.assign(n + 1, 0);
        used_begin.assign(n + 1, 0);
        std::vector<std::uint32_t> ends;
        ends.reserve(2 * netlist.nets.size());
        for (const Net& net : netlist.nets) {
            ends.push_back(names.id(net.p1.instance));
            ends.push_back(names.id(net.p2.instance));
            ++link_begin[ends[ends.size() - 2] + 1];
            ++link_begin[ends.back() + 1];
        }
        std::vector<std::uint32_t> top;
        for (const auto& [name, p] : netlist.ports) {
            top.push_back(names.id(p.instance));
            ++used_begin[top.back() + 1];
        }
        for (std::size_t i = 0; i < n; ++i) {
            used_begin[i + 1] += used_begin[i] + link_begin[i + 1];
            link_begin[i + 1] += link_begin[i];
        }
        links.resize(link_begin[n]);
        used.resize(used_begin[n]);
        std::vector<std::uint32_t> lf(link_begin.begin(), link_begin.end() - 1);
        std::vector<std::uint32_t> uf(used_begin.begin(), used_begin.end() - 1);
        for (std::size_t k = 0; k < netlist.nets.size(); ++k) {
            const Net& net = netlist.nets[k];
            const std::uint32_t a = ends[2 * k], b = ends[2 * k + 1];
            links[lf[a]++] = {net.p1.port, b, net.p2.port};
            links[lf[b]++] = {net.p2.port, a, net.p1.port};
            used[uf[a]++] = net.p1.port;
            used[uf[b]++] = net.p2.port;
        }
        std::size_t k = 0;
        for (const auto& [name, p] : netlist.ports)
            used[uf[top[k++]]++] = p.port;

        // Each instance's used ports once, first seen first.
        used_count.assign(n, 0);
        std::unordered_set<std::string_view> seen;
        for (std::size_t i = 0; i < n; ++i) {
            std::string_view* first = used.data() + used_begin[i];
            const std::uint32_t size = used_begin[i + 1] - used_begin[i];
            std::uint32_t kept = 0;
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

PortCounts count_ports(const ExtractedNetlist& netlist,
                       const gds::parser::ComponentPorts& component_ports) {
    PortCounts counts;
    counts.reserve(netlist.instances.size());
    for (const auto& [name, component] : netlist.instances) {
        if (const auto it = component_ports.find(component); it != component_ports.end()) {
            counts.insert_or_assign(name, it->second.size());
        }
    }
    std::unordered_map<std::string_view, std::unordered_set<std::string_view>> seen;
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
    const std::size_t n = t.names.size();
    auto two_port = [&](std::uint32_t i) { return count[i] == 2; };
    auto has_count = [&](std::uint32_t i) { return count[i] != NONE; };

    std::vector<std::uint32_t> chain_of(n, NONE);
    auto new_chain = [&](const Chain& c) {
        chains_.push_back(c);
        return static_cast<std::uint32_t>(chains_.size() - 1);
    };

    // Components.
    for (std::uint32_t i = 0; i < n; ++i) {
        if (has_count(i) && !two_port(i))
            chain_of[i] = new_chain({Kind::Single, i, NONE, {}, {}});
    }
    // Routes from each component port.
    std::vector<bool> visited(n, false);
    std::vector<std::uint32_t> members;
    for (std::uint32_t i = 0; i < n; ++i) {
        if (!has_count(i) || two_port(i))
            continue;
        for (std::uint32_t e = t.link_begin[i]; e < t.link_begin[i + 1]; ++e) {
            const Link start = t.links[e];
            if (!two_port(start.other) || visited[start.other])
                continue;
            members.clear();
            std::uint32_t cur = start.other;
            std::string_view cur_port = start.other_port;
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
            const bool open_end = two_port(cur);
            const std::uint32_t c = new_chain(
                {Kind::Route, i, open_end ? NONE : cur, start.own_port, open_end ? "" : cur_port});
            for (std::uint32_t m : members)
                chain_of[m] = c;
        }
    }
    // Two-ports that no route reached.
    for (std::uint32_t i = 0; i < n; ++i) {
        if (two_port(i) && chain_of[i] == NONE)
            chain_of[i] = new_chain({Kind::Single, i, NONE, {}, {}});
    }
    // Instances without port information.
    for (std::uint32_t i = 0; i < n; ++i) {
        if (chain_of[i] == NONE)
            chain_of[i] = new_chain({Kind::Bare, i, NONE, {}, {}});
    }
    names_ = std::move(t.names);
    for (std::uint32_t i = 0; i < n; ++i)
        names_.set_value(i, chain_of[i]);
    used_begin_ = std::move(t.used_begin);
    used_count_ = std::move(t.used_count);
    used_ = std::move(t.used);
}

ChainTable::ChainTable(const ExtractedNetlist& netlist, const PortCounts& counts) {
    Tables t(netlist);
    std::vector<std::uint32_t> count(t.names.size(), NONE);
    for (std::uint32_t i = 0; i < count.size(); ++i) {
        if (const auto it = counts.find(t.names.name(i)); it != counts.end())
            count[i] = it->second == 2 ? 2 : 0;
    }
    assign(t, count);
}

ChainTable::ChainTable(const ExtractedNetlist& netlist,
                       const gds::parser::ComponentPorts& component_ports) {
    Tables t(netlist);
    std::vector<std::uint32_t> count(t.names.size(), NONE);
    // Instances of a known component take its port count (the last entry of a repeated name
    // decides); the others count the distinct ports they show in nets and top ports.
    const std::string* last_component = nullptr;
    std::uint32_t last_count = NONE;
    for (const auto& [name, component] : netlist.instances) {
        std::uint32_t c = NONE;
        if (last_component != nullptr && *last_component == component) {
            c = last_count;
        } else {
            const auto it = component_ports.find(component);
            c = it == component_ports.end() ? NONE : (it->second.size() == 2 ? 2 : 0);
            last_component = &component;
            last_count = c;
        }
        if (c != NONE)
            count[t.names.id(name)] = c;
    }
    for (std::uint32_t i = 0; i < count.size(); ++i) {
        if (count[i] == NONE && t.used_count[i] > 0)
            count[i] = t.used_count[i] == 2 ? 2 : 0;
    }
    assign(t, count);
}

std::string ChainTable::name(std::uint32_t chain) const {
    const Chain& c = chains_[chain];
    const std::string_view inst = names_.name(c.instance);
    if (c.kind != Kind::Route)
        return std::string(inst);
    if (c.end == NONE)
        return fmt::format("{},{} -> ...", inst, c.port);
    return fmt::format("{},{} -> {},{}", inst, c.port, names_.name(c.end), c.end_port);
}

std::vector<InstancePort> ChainTable::ports(std::uint32_t chain) const {
    const Chain& c = chains_[chain];
    const std::string inst(names_.name(c.instance));
    std::vector<InstancePort> out;
    switch (c.kind) {
    case Kind::Route:
        out.push_back({inst, std::string(c.port)});
        if (c.end != NONE)
            out.push_back({std::string(names_.name(c.end)), std::string(c.end_port)});
        break;
    case Kind::Single:
        out.reserve(used_count_[c.instance]);
        for (std::uint32_t k = 0; k < used_count_[c.instance]; ++k)
            out.push_back({inst, std::string(used_[used_begin_[c.instance] + k])});
        break;
    case Kind::Bare:
        break;
    }
    return out;
}

bool ChainTable::has_ports(std::uint32_t chain) const {
    const Chain& c = chains_[chain];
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
    out.instance_chain = names_;
    return out;
}

ChainAssignment build_chain_assignment(const ExtractedNetlist& netlist, const PortCounts& counts) {
    return ChainTable(netlist, counts).assignment();
}

ChainAssignment build_chain_assignment(const ExtractedNetlist& netlist,
                                       const gds::parser::ComponentPorts& component_ports) {
    return ChainTable(netlist, component_ports).assignment();
}

} // namespace orlim_core::shorts
