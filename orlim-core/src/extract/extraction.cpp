/*
 * Builds an extraction from a parsed layout and answers queries on it. extract_layout walks the
 * top cell's instances into an Accumulator, recording each one or flattening it through
 * extract_cell_recursive. It then works out port identities, builds the grid index, refuses
 * over-crowded spots, matches facing ports into nets, marks connected identities and picks the
 * placed ports that the top cell's ports expose. Everything lives in a heap State that owns the
 * layout, so the views stay put when an Extraction is moved. Released indices are rebuilt on their
 * next use: port_index rebuilds the port index and InstanceTable::find rebuilds the name index.
 */
#include "orlim_core/extract/extraction.hpp"

#include <chrono>
#include <limits>
#include <optional>
#include <ranges>

#include <fmt/format.h>

#include "accumulator.hpp"
#include "orlim_text/constants.hpp"

namespace orlim_core::extract {

using gds::parser::GdsCellData;
using gds::parser::GdsData;
using gds::parser::GdsInstanceRef;

// An extraction in terms of placed ports; its texts view the layout it holds.
struct Extraction::State {
    // Owned here, so the names that the accumulator views stay valid for as long as the extraction
    // lives.
    GdsData gds;
    Accumulator acc;
    std::vector<PortPair> nets;
    // Top-cell port name -> placed port it exposes.
    std::vector<std::pair<std::string_view, std::uint32_t>> top_ports;
    // Per placed port: the first placed port with the same (instance, port name).
    // Empty when every placed port is its own.
    std::vector<std::uint32_t> identity;
    // With no identity table, each port is its own identity: port 7 maps to 7.
    std::uint32_t identity_of(std::uint32_t port) const {
        return identity.empty() ? port : identity[port];
    }
    // Per identity: an endpoint of a net.
    std::vector<bool> connected;
    // Built for matching; after a release, built again on first use.
    mutable std::optional<PortIndex> index;
    // Kept so that port_index can build the index again, with the same tolerance, after
    // release_port_index.
    std::int64_t tolerance_nm = 0;
};

namespace {

// Keys on (instance slot, port name): the name's hash is combined with the slot, so equal names on
// different instances hash apart.
struct SlotPortHash {
    std::size_t operator()(const std::pair<std::uint32_t, std::string_view>& k) const noexcept {
        return orlim_text::hash_combine(std::hash<std::string_view>{}(k.second), k.first);
    }
};

// Per placed port, the first placed port with the same (instance, port name); empty when every
// port is its own. An instance recorded once whose cell names each port once needs no lookup.
std::vector<std::uint32_t> port_identities(const Accumulator& acc) {
    const std::vector<PortSpot>& ports = acc.ports;
    const std::vector<std::uint32_t>& starts = acc.recordings;
    // Recording k covers ports [starts[k], starts[k+1]), and the last recording runs to the end.
    // With starts {0, 3, 5} and 8 ports, recording 2 covers ports 5 to 7.
    const auto end_of = [&](std::size_t k) {
        return k + 1 < starts.size() ? starts[k + 1] : static_cast<std::uint32_t>(ports.size());
    };
    // How many recordings each instance slot has; a name recorded twice puts both recordings'
    // ports under one slot.
    std::vector<std::uint32_t> times(acc.instances.size(), 0);
    for (const std::uint32_t first : starts) {
        ++times[ports[first].instance];
    }
    // Per cell, by the raw-port id of its first port: whether it names each port once.
    std::unordered_map<std::uint32_t, bool> distinct;
    std::vector<bool> own(starts.size());
    bool all_own = true;
    for (std::size_t k = 0; k < starts.size(); ++k) {
        const PortSpot& first = ports[starts[k]];
        // A recording is its own only if its instance is recorded once and its cell names no port
        // twice.
        bool o = times[first.instance] == 1;
        if (o) {
            auto [it, fresh] = distinct.try_emplace(first.raw, true);
            if (fresh) {
                std::unordered_set<std::string_view> seen;
                // The scan stops at the first repeated name and leaves the cell's flag false.
                for (std::uint32_t i = starts[k]; i < end_of(k) && it->second; ++i) {
                    it->second = seen.insert(acc.raw_of(ports[i]).name).second;
                }
            }
            o = it->second;
        }
        own[k] = o;
        all_own = all_own && o;
    }
    // An empty table spares one word per port; identity_of then returns the port itself.
    if (all_own) {
        return {};
    }
    std::vector<std::uint32_t> identity(ports.size());
    std::unordered_map<std::pair<std::uint32_t, std::string_view>, std::uint32_t, SlotPortHash>
        first;
    // Ports of own recordings map to themselves without touching the map. Any other port maps to
    // the earliest port with the same (instance, name), because try_emplace keeps the first index
    // it stored.
    for (std::size_t k = 0; k < starts.size(); ++k) {
        for (std::uint32_t i = starts[k]; i < end_of(k); ++i) {
            identity[i] = own[k]
                              ? i
                              : first.try_emplace({ports[i].instance, acc.raw_of(ports[i]).name}, i)
                                    .first->second;
        }
    }
    return identity;
}

// Seconds since `t`, and `t` moved to now.
double lap(std::chrono::steady_clock::time_point& t) {
    const auto now = std::chrono::steady_clock::now();
    const double s = std::chrono::duration<double>(now - t).count();
    t = now;
    return s;
}

} // namespace

// Fails when the layout has no top cell or its cell is missing, when a flattened child fails, when
// more than 2^32 - 1 ports are placed, or when too many ports crowd one spot.
Result<Extraction> extract_layout(GdsData gds, const ExtractOptions& options) {
    auto clock = std::chrono::steady_clock::now();
    auto x = std::make_unique<Extraction::State>();
    x->gds = std::move(gds);
    const GdsData& layout = x->gds;
    const std::int64_t tolerance_nm = options.tolerance_nm;
    const FlattenSet& flatten = options.flatten;
    const auto top_name = layout.top_cell_name();
    if (!top_name) {
        return Unexpected(OrlimError::cell_not_found("No cells found in GDS"));
    }
    const GdsCellData* top = layout.get_cell(*top_name);
    if (top == nullptr) {
        return Unexpected(OrlimError::cell_not_found(std::string(*top_name)));
    }
    Accumulator& acc = x->acc;
    // Points into the heap-held State, so the pointer stays valid after the Extraction is moved.
    acc.diagnostics = &x->gds.diagnostics;
    acc.instances.reserve(top->instances.size());
    acc.origins.reserve(top->instances.size());
    std::size_t port_count = 0;
    // Counts only the direct children's ports to size the reserve. Ports added by flattening are
    // not counted, which is why the total is checked again after the walk.
    for (const GdsInstanceRef& inst : top->instances) {
        if (const auto* raw = acc.cell(layout, inst.cell_name).ports) {
            port_count += raw->size();
        }
    }
    // Placed ports are numbered with 32 bits.
    constexpr std::size_t max_ports = std::numeric_limits<std::uint32_t>::max();
    const auto too_many = [] {
        return Unexpected(OrlimError::gds(fmt::format("the layout places more than {} ports",
                                                      std::numeric_limits<std::uint32_t>::max())));
    };
    if (port_count > max_ports) {
        return too_many();
    }
    acc.ports.reserve(port_count);
    acc.recordings.reserve(top->instances.size());
    const auto& refs = top->instances;
    for (std::size_t i = 0; i < refs.size(); ++i) {
        // Prefetches the name eight references ahead, so its hash-table lookup finds it in cache.
        if (i + 8 < refs.size()) {
            acc.instances.prefetch(refs[i + 8].name);
        }
        const GdsInstanceRef& inst = refs[i];
        const CellInfo info = acc.cell(layout, inst.cell_name);
        // A child whose component is in the flatten set is expanded with its instance name as the
        // prefix. The first error ends the whole extraction.
        if (!flatten.empty() && flatten.contains(info.component)) {
            if (auto r = extract_cell_recursive(layout, inst.cell_name, inst.name,
                                                placement_of(inst), flatten, acc);
                !r) {
                return Unexpected(r.error());
            }
            continue;
        }
        record_instance(acc, layout, inst.name, info, placement_of(inst));
    }
    if (acc.ports.size() > max_ports) {
        return too_many();
    }
    // What the walk alone reads goes before the index is built.
    acc.end_walk();
    // Copied into an owned string, so the name stays valid after the library and cells are reset
    // below.
    const std::string top_cell(*top_name);
    // Instance names that view the file bytes are copied into the arena first; only then can the
    // library and the cells be dropped.
    if (!options.keep_layout) {
        const FileBytes& bytes = x->gds.library.bytes;
        const auto* first = reinterpret_cast<const char*>(bytes.data.get());
        acc.instances.copy_names_within(first, first + bytes.size, acc.names);
        x->gds.library = gds::stream::Library{};
        x->gds.cells = decltype(x->gds.cells){};
    }
    ExtractStages stages;
    stages.record = lap(clock);
    // Identities read the recordings, which nothing needs afterwards, so they are freed at once.
    x->identity = port_identities(acc);
    release(acc.recordings);
    stages.finish = lap(clock);

    // Built once here and kept in the State, so port_index need not build it again.
    const PortIndex& index = x->index.emplace(acc.ports, tolerance_nm);
    x->tolerance_nm = tolerance_nm;
    stages.index = lap(clock);
    // Ports of one grid cell lie within the tolerance of each other. Bounding a cell's count
    // keeps the matching linear, and a crowd that large is never a real design.
    for (const PortIndex::Cell& c : index.cells()) {
        if (c.count > orlim_text::MAX_PORTS_AT_SPOT) {
            const PortSpot& p = acc.ports[index.members()[c.begin]];
            return Unexpected(OrlimError::gds(fmt::format(
                "{} ports lie within the tolerance ({} nm) of the spot ({}, {}) um; at most {} "
                "may share a spot",
                c.count, tolerance_nm, p.x, p.y, orlim_text::MAX_PORTS_AT_SPOT)));
        }
    }
    x->nets = match_ports(acc.ports, acc.raw_types, index, tolerance_nm);
    stages.matching = lap(clock);
    // Flags are indexed by identity, so duplicate ports of one (instance, name) share one flag: if
    // any copy is in a net, all count as connected.
    x->connected.assign(acc.ports.size(), false);
    for (const PortPair& p : x->nets) {
        x->connected[x->identity_of(p.a)] = true;
        x->connected[x->identity_of(p.b)] = true;
    }
    // The lambda skips ports whose identity is already in a net, so a top port exposes only a free
    // placed port.
    if (const auto* top_ports = layout.get_cell_ports(top_cell)) {
        const Extraction::State& s = *x;
        x->top_ports =
            expose_top_ports(*top_ports, acc.ports, index, tolerance_nm, layout.um_per_dbu,
                             [&s](std::uint32_t c) { return s.connected[s.identity_of(c)]; });
    }
    // Adds the time for identity-based flags and top-port exposure to the time already spent on
    // identities.
    stages.finish += lap(clock);
    if (options.stages != nullptr) {
        *options.stages = stages;
    }
    return Extraction(std::move(x));
}

Extraction::Extraction(std::unique_ptr<State> state) : state_(std::move(state)) {}
Extraction::Extraction(Extraction&&) noexcept = default;
Extraction& Extraction::operator=(Extraction&&) noexcept = default;
Extraction::~Extraction() = default;

const Diagnostics& Extraction::diagnostics() const {
    return state_->gds.diagnostics;
}

const GdsData& Extraction::gds() const {
    return state_->gds;
}

std::size_t Extraction::instance_count() const {
    return state_->acc.instances.size();
}

std::string_view Extraction::instance_name(InstanceId id) const {
    return state_->acc.instances.name(id);
}

std::string_view Extraction::component(InstanceId id) const {
    return state_->acc.component_of(id);
}

std::uint32_t Extraction::component_id(InstanceId id) const {
    return state_->acc.instances.component(id);
}

std::span<const std::string_view> Extraction::components() const {
    return state_->acc.components;
}

// Returns NaN for an id past the origins, as every id is once release_origins has emptied them.
// Otherwise it scales database units to micrometres: with 0.001 um per unit, (1500, -200) becomes
// (1.5, -0.2).
std::pair<double, double> Extraction::instance_origin(InstanceId id) const {
    if (id >= state_->acc.origins.size()) {
        constexpr double nan = std::numeric_limits<double>::quiet_NaN();
        return {nan, nan};
    }
    const auto [x, y] = state_->acc.origins[id];
    const double scale = state_->gds.um_per_dbu;
    return {scale * static_cast<double>(x), scale * static_cast<double>(y)};
}

// Rebuilds the name index first if release_instance_index freed it.
std::optional<Extraction::InstanceId> Extraction::find_instance(std::string_view name) const {
    const std::uint32_t slot = state_->acc.instances.find(name);
    return slot == InstanceTable::none ? std::nullopt : std::optional<InstanceId>(slot);
}

void Extraction::release_instance_index() {
    state_->acc.instances.release_index();
}

void Extraction::release_origins() {
    release(state_->acc.origins);
}

std::size_t Extraction::port_count() const {
    return state_->acc.ports.size();
}

// Positions are already in micrometres; only a width that is present is converted from database
// units.
Extraction::PlacedPort Extraction::placed_port(PortId id) const {
    const Accumulator& acc = state_->acc;
    const PortSpot& p = acc.ports[id];
    const gds::metadata::RawPort& raw = acc.raw_of(p);
    PlacedPort out{p.instance, raw.name, p.x, p.y, std::nullopt};
    if (raw.width) {
        out.width = state_->gds.um_per_dbu * static_cast<double>(*raw.width);
    }
    return out;
}

std::span<const PortPair> Extraction::connections() const {
    return state_->nets;
}

std::span<const std::pair<std::string_view, Extraction::PortId>> Extraction::top_ports() const {
    return state_->top_ports;
}

InstancePort Extraction::instance_port(PortId i) const {
    const Accumulator& acc = state_->acc;
    const PortSpot& p = acc.ports[i];
    return InstancePort{std::string(acc.instance_of(p)), acc.raw_of(p).name};
}

// Top-port names are unique, since expose_top_ports keeps one entry per name.
ExtractedNetlist Extraction::netlist() const {
    const State& x = *state_;
    ExtractedNetlist n;
    n.instances.reserve(x.acc.instances.size());
    for (InstanceId id = 0; id < x.acc.instances.size(); ++id) {
        n.instances.emplace(std::string(instance_name(id)), std::string(component(id)));
    }
    n.nets.reserve(x.nets.size());
    for (const PortPair& p : x.nets) {
        n.nets.push_back(Net{instance_port(p.a), instance_port(p.b)});
    }
    for (const auto& [name, c] : x.top_ports) {
        n.ports.emplace(std::string(name), instance_port(c));
    }
    return n;
}

const PortSpot& Extraction::spot(PortId id) const {
    return state_->acc.ports[id];
}

const gds::metadata::RawPort& Extraction::raw_port(PortId id) const {
    return state_->acc.raw_of(state_->acc.ports[id]);
}

void Extraction::release_port_index() {
    state_->index.reset();
}

std::uint32_t Extraction::port_type_id(PortId id) const {
    return state_->acc.raw_types[state_->acc.ports[id].raw];
}

// The index member is mutable, so this const accessor can rebuild it after a release, using the
// stored tolerance.
const PortIndex& Extraction::port_index() const {
    if (!state_->index) {
        state_->index.emplace(state_->acc.ports, state_->tolerance_nm);
    }
    return *state_->index;
}

std::int64_t Extraction::tolerance_nm() const {
    return state_->tolerance_nm;
}

// A port is open when its identity is neither in a net nor exposed by a top port; all copies of an
// identity share the answer.
std::vector<bool> Extraction::open_flags() const {
    const State& x = *state_;
    std::vector<bool> used = x.connected;
    for (const auto& [name, c] : x.top_ports) {
        used[x.identity_of(c)] = true;
    }
    std::vector<bool> open(x.acc.ports.size());
    for (std::size_t i = 0; i < open.size(); ++i) {
        open[i] = !used[x.identity_of(static_cast<std::uint32_t>(i))];
    }
    return open;
}

std::vector<InstancePort> Extraction::open_ports() const {
    const std::vector<bool> open = open_flags();
    std::vector<InstancePort> out;
    for (std::size_t i = 0; i < open.size(); ++i) {
        if (open[i]) {
            out.push_back(instance_port(static_cast<std::uint32_t>(i)));
        }
    }
    return out;
}

InstancePositions Extraction::instance_positions() const {
    InstancePositions out;
    out.reserve(instance_count());
    for (InstanceId id = 0; id < instance_count(); ++id) {
        out.emplace(std::string(instance_name(id)), instance_origin(id));
    }
    return out;
}

lvs::PortPositions Extraction::port_positions() const {
    lvs::PortPositions out;
    out.reserve(instance_count());
    for (PortId id = 0; id < port_count(); ++id) {
        const PlacedPort p = placed_port(id);
        out.set(instance_name(p.instance), p.port, lvs::PortPosition{p.width, p.x, p.y});
    }
    return out;
}

// Streams instances, nets and top ports through the writer without first building an
// ExtractedNetlist.
void Extraction::write(orlim_text::Writer& w) const {
    const Accumulator& acc = state_->acc;
    const auto ref = [&acc](std::uint32_t i) {
        const PortSpot& p = acc.ports[i];
        return px_netlist::PortRef{acc.instance_of(p), acc.raw_of(p).name};
    };
    const auto instances =
        std::views::iota(InstanceId{0}, static_cast<InstanceId>(acc.instances.size())) |
        std::views::transform([&acc](InstanceId id) {
            return std::pair{acc.instances.name(id), acc.component_of(id)};
        });
    orlim_netlist::write_extracted(
        w, instances, state_->nets,
        [&](const PortPair& p) {
            return std::pair{ref(p.a), ref(p.b)};
        },
        state_->top_ports,
        [&](const auto& e) {
            return std::pair{e.first, ref(e.second)};
        });
}

namespace {
// A guess at the text's size, a little over for common layouts: net ends are taken at the
// mean instance name length. Pages reserved and never written cost nothing.
std::size_t expected_text_size(const Extraction& x) {
    // With instance names of 4 and 6 characters and components of 5 each, size is 64 + 25 + 27 =
    // 116 and mean is 5. Three nets and one top port add 4 * 2 * 29 = 232, for 348.
    std::size_t size = 64, names = 0;
    for (Extraction::InstanceId id = 0; id < x.instance_count(); ++id) {
        size += x.instance_name(id).size() + x.component(id).size() + 16;
        names += x.instance_name(id).size();
    }
    // Guards against dividing by zero when there are no instances.
    const std::size_t mean = x.instance_count() == 0 ? 0 : names / x.instance_count();
    return size + (x.connections().size() + x.top_ports().size()) * 2 * (mean + 24);
}
} // namespace

std::string Extraction::to_yaml() const {
    return orlim_text::to_yaml([this](orlim_text::Writer& w) { write(w); },
                               expected_text_size(*this));
}

std::string Extraction::to_json() const {
    return orlim_text::to_json([this](orlim_text::Writer& w) { write(w); }, true,
                               expected_text_size(*this));
}

// Instances whose component is in the table take that component's port count. All others count the
// distinct ports they show in nets and top ports, so an instance seen nowhere gets no entry.
std::unordered_map<std::string, std::size_t, StringHash, StringEq>
count_instance_ports(const ExtractedNetlist& netlist, const gds::parser::ComponentPorts& table) {
    std::unordered_map<std::string, std::size_t, StringHash, StringEq> counts;
    for (const auto& [name, component] : netlist.instances) {
        if (auto it = table.find(component); it != table.end()) {
            counts.insert_or_assign(name, it->second.size());
        }
    }
    // Instances without a table entry: the distinct ports they show in nets and top ports.
    std::unordered_map<std::string_view, std::unordered_set<std::string_view>> seen;
    auto note = [&](const InstancePort& p) {
        if (!counts.contains(p.instance)) {
            seen[p.instance].insert(p.port);
        }
    };
    for (const Net& n : netlist.nets) {
        note(n.p1);
        note(n.p2);
    }
    for (const auto& [name, p] : netlist.ports) {
        note(p);
    }
    for (const auto& [instance, ports] : seen) {
        // Never overwrites an entry, since seen holds only instances without a table count.
        counts.emplace(std::string(instance), ports.size());
    }
    return counts;
}

} // namespace orlim_core::extract
