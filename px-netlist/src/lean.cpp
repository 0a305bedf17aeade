// The netlist reading rules applied to the YAML event stream, into compact storage. Every rule
// mirrors the document reader (read.cpp); whatever it does not handle makes it give up, and
// the caller then reads the text with the document reader, which also gives the errors.
#include "px_netlist/lean.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "orlim_text/constants.hpp"
#include "orlim_text/strings.hpp"
#include "orlim_text/writer.hpp"
#include "orlim_text/yaml_events.hpp"
#include "px_netlist/netlist.hpp"
#include "write_array.hpp"

namespace px_netlist {

namespace {

using orlim_text::NodeKind;
using orlim_text::YamlEvents;
using Ev = YamlEvents::Type;
using Value = nlohmann::json;

// Nesting deeper than this is left to the document reader, which has its own limit.
constexpr int kMaxDepth = 100;
// Linear duplicate checks are kept for small maps; larger ones go to the document reader.
constexpr std::size_t kMaxLinear = 64;

// A text in the arena.
struct Str {
    // Offset and length in Data::arena; 32 bits each, so store refuses to grow the arena past the
    // 32-bit range.
    std::uint32_t off = 0, len = 0;
};

// Both texts are ranges of one stored "instance,port" scalar, trimmed in place.
struct Port {
    Str instance, port;
};

struct Field {
    Str key;
    Value value;
};

// settings and settings_count give a run in Data::settings; array counts only when has_array is
// set.
struct Inst {
    Str name, component;
    std::uint32_t settings = 0, settings_count = 0; // in the settings pool
    bool has_array = false, virtual_ = false;
    Array array;
};

struct Placement {
    Str name;
    std::uint32_t fields = 0, count = 0; // in the field pool
};

// Open addressing over item indices; the caller compares items.
class Index {
public:
    // Drops every slot, so the next find_or_add grows to 16 slots.
    void clear() {
        slots_.clear();
        size_ = 0;
    }
    // The index of an equal item already present, or `item` after adding it.
    template <class Eq> std::uint32_t find_or_add(std::size_t hash, std::uint32_t item, Eq eq) {
        // Grows before it would pass half full, so the probe loop always meets an empty slot. Slot
        // counts are 16 and then doublings, powers of two as the mask needs: with 8 items in 16
        // slots, adding one gives 18 > 16 and 32 slots.
        if ((size_ + 1) * 2 > slots_.size()) {
            grow();
        }
        const std::size_t mask = slots_.size() - 1;
        const auto h = static_cast<std::uint32_t>(hash);
        for (std::size_t i = h & mask;; i = (i + 1) & mask) {
            Slot& s = slots_[i];
            if (s.item == 0) {
                // Items are kept as index + 1 so that 0 can mark an empty slot.
                s = {h, item + 1};
                ++size_;
                return item;
            }
            if (s.hash == h && eq(s.item - 1)) {
                return s.item - 1;
            }
        }
    }

private:
    struct Slot {
        std::uint32_t hash = 0, item = 0; // item + 1; 0 is empty
    };
    // Reinserts from the stored hashes alone; entries are already distinct, so eq is not needed.
    void grow() {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(std::max<std::size_t>(16, old.size() * 2), Slot{});
        const std::size_t mask = slots_.size() - 1;
        for (const Slot& s : old) {
            if (s.item != 0) {
                std::size_t i = s.hash & mask;
                while (slots_[i].item != 0) {
                    i = (i + 1) & mask;
                }
                slots_[i] = s;
            }
        }
    }
    std::vector<Slot> slots_;
    std::size_t size_ = 0;
};

// One netlist: each vector keeps first-seen order, and the Index beside it finds a repeated name
// or port so its entry is replaced in place.
struct Cell {
    std::vector<Inst> instances;
    Index instance_index;
    std::vector<std::pair<Port, Port>> connections;
    Index connection_index;
    std::vector<std::pair<Port, Port>> nets;
    std::vector<std::pair<Str, Port>> ports;
    Index port_index;
    std::vector<Placement> placements;
    Index placement_index;
    std::vector<Field> extra;
};

} // namespace

// Everything one read produced: texts in the arena addressed by Str, and settings and placement
// fields in pools shared by all cells.
struct LeanCells::Data {
    std::size_t source_size = 0;
    std::string arena;
    std::vector<Field> settings; // instance settings of every cell, each instance's in a run
    std::vector<Field> fields;   // placement fields of every cell, each placement's in a run
    std::vector<std::pair<Str, Cell>> cells;

    std::string_view view(Str s) const { return std::string_view(arena).substr(s.off, s.len); }
};

namespace {

std::size_t hash_text(std::string_view s) {
    return std::hash<std::string_view>{}(s);
}

class Reader {
public:
    // ev_ parses `text`, so the text must outlive the Reader; results go into `d`.
    Reader(std::string_view text, LeanCells::Data& d) : ev_(text), d_(d) {}

    // Reads the stream in one pass, each function below consuming exactly one value and leaving
    // the events at whatever follows it.
    bool read(bool flat, std::string_view flat_name) {
        if (ev_.next() != Ev::StreamStart || ev_.next() != Ev::DocumentStart) {
            return false;
        }
        // Moves to the first event of the document's value.
        next();
        if (flat) {
            d_.cells.emplace_back(store(flat_name), Cell{});
            if (!netlist(d_.cells.back().second)) {
                return false;
            }
        } else if (!cells()) {
            return false;
        }
        // One document only, and no syntax error after it.
        return ev_.type() == Ev::DocumentEnd && ev_.next() == Ev::StreamEnd;
    }
    // Whether a netlist field was among the keys of a netlist read.
    bool saw_field() const { return saw_field_; }

private:
    // The netlist fields; one of them among the top-level keys marks a flat netlist.
    static constexpr std::string_view kFields[] = {"instances", "connections", "routes",
                                                   "nets",      "ports",       "placements"};

    Ev next() { return ev_.next(); }
    Ev type() const { return ev_.type(); }
    bool at_scalar() const { return ev_.type() == Ev::Scalar; }
    bool at_empty() const { return at_scalar() && ev_.empty_scalar(); }

    // On overflow it sets too_large_ and returns an empty Str without appending; mapping() reports
    // the failure when it ends.
    Str store(std::string_view s) {
        if (d_.arena.size() + s.size() > std::numeric_limits<std::uint32_t>::max()) {
            too_large_ = true;
            return {};
        }
        const Str out{static_cast<std::uint32_t>(d_.arena.size()),
                      static_cast<std::uint32_t>(s.size())};
        d_.arena.append(s);
        return out;
    }
    // piece must lie inside whole_text; its distance from whole_text's start is added to whole's
    // offset. Example: whole at 100 holding "u1, a", piece "a" gives {104, 1}.
    Str sub(Str whole, std::string_view whole_text, std::string_view piece) const {
        return {whole.off + static_cast<std::uint32_t>(piece.data() - whole_text.data()),
                static_cast<std::uint32_t>(piece.size())};
    }
    std::string_view view(Str s) const { return d_.view(s); }

    // Consumes one value. With `generic`, every mapping key inside must be a scalar (the value
    // must convert to a generic value).
    bool skip(bool generic) {
        switch (type()) {
        case Ev::Scalar:
            next();
            return true;
        case Ev::MapStart:
        case Ev::SeqStart: {
            const Ev end = type() == Ev::MapStart ? Ev::MapEnd : Ev::SeqEnd;
            const bool map = end == Ev::MapEnd;
            if (++depth_ > kMaxDepth) {
                return false;
            }
            next();
            while (type() != end) {
                if (map && generic && !at_scalar()) {
                    return false;
                }
                if (!skip(generic) || (map && !skip(generic))) {
                    return false;
                }
            }
            --depth_;
            next();
            return true;
        }
        default:
            return false;
        }
    }

    // One value as a generic value: mapping keys by their text, objects in key order, a
    // repeated key keeping its last value.
    bool generic(Value& out) {
        switch (type()) {
        case Ev::Scalar:
            out = orlim_text::yaml_scalar_value(ev_.scalar_kind(), ev_.scalar());
            next();
            return true;
        case Ev::SeqStart: {
            if (++depth_ > kMaxDepth) {
                return false;
            }
            out = Value::array();
            next();
            while (type() != Ev::SeqEnd) {
                Value item;
                if (!generic(item)) {
                    return false;
                }
                out.push_back(std::move(item));
            }
            --depth_;
            next();
            return true;
        }
        case Ev::MapStart: {
            if (++depth_ > kMaxDepth) {
                return false;
            }
            out = Value::object();
            auto& obj = out.get_ref<Value::object_t&>();
            next();
            while (type() != Ev::MapEnd) {
                if (!at_scalar()) {
                    return false;
                }
                std::string key(ev_.scalar());
                next();
                Value v;
                if (!generic(v)) {
                    return false;
                }
                obj.insert_or_assign(std::move(key), std::move(v));
            }
            --depth_;
            next();
            return true;
        }
        default:
            return false;
        }
    }

    // A mapping, or a plain scalar with no text (an empty mapping); `entry` reads one key and
    // its value, starting at the key.
    template <class Entry> bool mapping(Entry entry) {
        if (at_empty()) {
            next();
            return true;
        }
        if (type() != Ev::MapStart) {
            return false;
        }
        next();
        while (type() != Ev::MapEnd) {
            // entry must consume one key and its value; a key that is not a scalar gives up.
            if (!at_scalar() || !entry()) {
                return false;
            }
        }
        next();
        // Checked here so an arena overflow in any entry fails the mapping that holds it.
        return !too_large_;
    }

    // An "instance,port" scalar.
    bool port(Port& out) {
        if (!at_scalar()) {
            return false;
        }
        std::string_view instance, port_name;
        // Checked before storing, so a text without a comma stores nothing.
        if (!split_instance_port(ev_.scalar(), instance, port_name)) {
            return false;
        }
        // The scalar is stored once and both pieces become ranges of that copy; their offsets in
        // the event's text carry over to the stored one.
        const std::string_view whole_text = ev_.scalar();
        const std::size_t base = d_.arena.size();
        const Str whole = store(whole_text);
        // Built from base after the append, since append may move the arena's buffer.
        const std::string_view stored(d_.arena.data() + base, whole_text.size());
        out.instance =
            sub(whole, stored, stored.substr(instance.data() - whole_text.data(), instance.size()));
        out.port = sub(whole, stored,
                       stored.substr(port_name.data() - whole_text.data(), port_name.size()));
        next();
        return true;
    }

    // Hashes the texts themselves, so equal ports hash equally wherever they sit in the arena.
    std::size_t hash_port(const Port& p) const {
        return orlim_text::hash_pair(view(p.instance), view(p.port));
    }
    bool same_port(const Port& a, const Port& b) const {
        return view(a.instance) == view(b.instance) && view(a.port) == view(b.port);
    }

    // A repeated source port keeps its first position and takes the last target.
    bool port_map(std::vector<std::pair<Port, Port>>& out, Index& index) {
        out.clear();
        index.clear();
        return mapping([&] {
            Port from, to;
            if (!port(from) || !port(to)) {
                return false;
            }
            const auto n = static_cast<std::uint32_t>(out.size());
            // n is the index the new pair would take; getting n back means the port was not yet
            // present.
            const std::uint32_t at = index.find_or_add(
                hash_port(from), n, [&](std::uint32_t i) { return same_port(out[i].first, from); });
            if (at == n) {
                out.emplace_back(from, to);
            } else {
                out[at].second = to;
            }
            return true;
        });
    }

    // Each item is a mapping; keys other than p1 and p2 are skipped, and a repeated p1 or p2 gives
    // up.
    bool nets(std::vector<std::pair<Port, Port>>& out) {
        out.clear();
        if (at_empty()) {
            next();
            return true;
        }
        if (type() != Ev::SeqStart) {
            return false;
        }
        // Nets are appended in order; repeated nets are all kept, unlike the keyed maps.
        next();
        while (type() != Ev::SeqEnd) {
            std::pair<Port, Port> net;
            bool seen1 = false, seen2 = false;
            const bool ok = mapping([&] {
                const std::string_view key = ev_.scalar();
                const int which = key == "p1" ? 1 : key == "p2" ? 2 : 0;
                next();
                if (which == 0) {
                    return skip(false);
                }
                bool& seen = which == 1 ? seen1 : seen2;
                if (seen) {
                    return false;
                }
                seen = true;
                return port(which == 1 ? net.first : net.second);
            });
            if (!ok) {
                return false;
            }
            out.push_back(net);
        }
        next();
        return true;
    }

    // A repeated port name keeps its first position and takes the last port.
    bool ports(Cell& c) {
        c.ports.clear();
        c.port_index.clear();
        return mapping([&] {
            const Str name = store(ev_.scalar());
            next();
            Port p;
            if (!port(p)) {
                return false;
            }
            const auto n = static_cast<std::uint32_t>(c.ports.size());
            const std::uint32_t at =
                c.port_index.find_or_add(hash_text(view(name)), n, [&](std::uint32_t i) {
                    return view(c.ports[i].first) == view(name);
                });
            if (at == n) {
                c.ports.emplace_back(name, p);
            } else {
                c.ports[at].second = p;
            }
            return true;
        });
    }

    // Appends a mapping of text keys to generic values to `pool` in document order, a repeated
    // key keeping its first position and taking its last value.
    bool value_map(std::vector<Field>& pool, std::uint32_t& begin, std::uint32_t& count) {
        // The run starts at the pool's end; nothing else appends to this pool until the mapping
        // ends, so the run stays contiguous.
        begin = static_cast<std::uint32_t>(pool.size());
        count = 0;
        return mapping([&] {
            const Str key = store(ev_.scalar());
            next();
            Value v;
            if (!generic(v)) {
                return false;
            }
            // The duplicate search is linear over this run, which is why at most kMaxLinear
            // distinct keys are allowed: a 65th gives up.
            for (std::uint32_t i = begin; i < pool.size(); ++i) {
                if (view(pool[i].key) == view(key)) {
                    pool[i].value = std::move(v);
                    return true;
                }
            }
            if (count == kMaxLinear) {
                return false;
            }
            pool.push_back({key, std::move(v)});
            ++count;
            return true;
        });
    }

    bool placements(Cell& c) {
        c.placements.clear();
        c.placement_index.clear();
        return mapping([&] {
            const Str name = store(ev_.scalar());
            next();
            Placement p{name, 0, 0};
            if (!value_map(d_.fields, p.fields, p.count)) {
                return false;
            }
            const auto n = static_cast<std::uint32_t>(c.placements.size());
            const std::uint32_t at =
                c.placement_index.find_or_add(hash_text(view(name)), n, [&](std::uint32_t i) {
                    return view(c.placements[i].name) == view(name);
                });
            if (at == n) {
                c.placements.push_back(p);
            } else {
                // A repeated placement name points at the new run; the earlier run stays in the
                // pool, no longer referred to.
                c.placements[at].fields = p.fields;
                c.placements[at].count = p.count;
            }
            return true;
        });
    }

    // An instance's "array" value: `out` empty when it does not convert. False only when the
    // value is not a valid generic value.
    bool array(std::optional<Array>& out) {
        // The sequence form is [columns, rows, column_pitch, row_pitch]; the mapping form names
        // the same fields. Missing ones keep 1, 1, 0, 0: [2, 3] gives 2 by 3 with zero pitches,
        // while [2, -1] gives no array, -1 not being UInt.
        Array a;
        bool ok = true;
        // count and pitch only look at the current scalar; the skip(true) after each item advances
        // past it and checks that it is a valid generic value.
        auto count = [&](std::uint64_t& field) {
            if (!at_scalar() || ev_.scalar_kind() != NodeKind::UInt) {
                return false;
            }
            field =
                orlim_text::yaml_scalar_value(NodeKind::UInt, ev_.scalar()).get<std::uint64_t>();
            return true;
        };
        auto pitch = [&](float& field) {
            if (!at_scalar()) {
                return false;
            }
            const NodeKind k = ev_.scalar_kind();
            if (k != NodeKind::Int && k != NodeKind::UInt && k != NodeKind::Float) {
                return false;
            }
            field =
                static_cast<float>(orlim_text::yaml_scalar_value(k, ev_.scalar()).get<double>());
            return true;
        };
        if (type() == Ev::SeqStart) {
            if (++depth_ > kMaxDepth) {
                return false;
            }
            next();
            std::size_t i = 0;
            while (type() != Ev::SeqEnd) {
                if (ok) {
                    // After the first item that fails, or at a fifth item, ok stays false but the
                    // rest is still consumed.
                    ok = i == 0   ? count(a.columns)
                         : i == 1 ? count(a.rows)
                         : i == 2 ? pitch(a.column_pitch)
                         : i == 3 ? pitch(a.row_pitch)
                                  : false;
                }
                ++i;
                if (!skip(true)) {
                    return false;
                }
            }
            --depth_;
            next();
        } else if (type() == Ev::MapStart) {
            if (++depth_ > kMaxDepth) {
                return false;
            }
            next();
            while (type() != Ev::MapEnd) {
                if (!at_scalar()) {
                    return false;
                }
                const std::string_view key = ev_.scalar();
                const int field = key == "columns"        ? 0
                                  : key == "rows"         ? 1
                                  : key == "column_pitch" ? 2
                                  : key == "row_pitch"    ? 3
                                                          : -1;
                next();
                // Keys other than the four are only skipped; a repeated field key overwrites the
                // value read before.
                if (ok && field >= 0) {
                    ok = field == 0   ? count(a.columns)
                         : field == 1 ? count(a.rows)
                         : field == 2 ? pitch(a.column_pitch)
                                      : pitch(a.row_pitch);
                }
                if (!skip(true)) {
                    return false;
                }
            }
            --depth_;
            next();
        } else {
            // A scalar array value gives no array but is not an error.
            ok = false;
            if (!skip(true)) {
                return false;
            }
        }
        // true here means the events were consumed; whether the value converted is in `out`.
        out = ok ? std::optional<Array>(a) : std::nullopt;
        return true;
    }

    // A scalar must be a String and gives a bare component; a mapping needs a String component
    // and, if present, settings that are a mapping. virtual is true only for a Bool that reads
    // true; unknown keys are skipped.
    bool instance(Inst& out) {
        if (at_scalar()) {
            if (ev_.scalar_kind() != NodeKind::String) {
                return false;
            }
            out.component = store(ev_.scalar());
            next();
            return true;
        }
        if (type() != Ev::MapStart) {
            return false;
        }
        next();
        bool component = false, has_settings = false, settings_ok = false;
        // Reused across instances so its capacity is kept.
        std::vector<Field>& settings = settings_scratch_;
        settings.clear();
        std::optional<Array> arr;
        // has_array records that the key appeared; arr stays empty when its value did not convert.
        bool has_array = false;
        while (type() != Ev::MapEnd) {
            if (!at_scalar()) {
                return false;
            }
            const std::string_view key = ev_.scalar();
            const int slot = key == "component"  ? 0
                             : key == "settings" ? 1
                             : key == "array"    ? 2
                             : key == "virtual"  ? 3
                                                 : -1;
            next();
            switch (slot) {
            case 0:
                // A later component key overrides an earlier one, and one that is not a String
                // clears the flag.
                component = at_scalar() && ev_.scalar_kind() == NodeKind::String;
                if (component) {
                    out.component = store(ev_.scalar());
                }
                if (!skip(true)) {
                    return false;
                }
                break;
            case 1:
                has_settings = true;
                // A repeated settings key drops the entries of the earlier one.
                settings.clear();
                // Only a real mapping is accepted; an empty plain value counts as not one here,
                // unlike in mapping().
                settings_ok = type() == Ev::MapStart;
                if (!settings_ok) {
                    if (!skip(true)) {
                        return false;
                    }
                    break;
                }
                next();
                while (type() != Ev::MapEnd) {
                    if (!at_scalar()) {
                        return false;
                    }
                    const Str k = store(ev_.scalar());
                    next();
                    Value v;
                    if (!generic(v)) {
                        return false;
                    }
                    settings.push_back({k, std::move(v)});
                }
                next();
                break;
            case 2:
                has_array = true;
                if (!array(arr)) {
                    return false;
                }
                break;
            case 3:
                out.virtual_ =
                    at_scalar() && ev_.scalar_kind() == NodeKind::Bool &&
                    orlim_text::yaml_scalar_value(NodeKind::Bool, ev_.scalar()).get<bool>();
                if (!skip(true)) {
                    return false;
                }
                break;
            default:
                if (!skip(true)) {
                    return false;
                }
                break;
            }
        }
        next();
        // Gives up when component is missing or not a String, when settings is not a mapping, or
        // when the arena overflowed.
        if (!component || (has_settings && !settings_ok) || too_large_) {
            return false;
        }
        // Ascending key order; a repeated key keeps its last value.
        std::stable_sort(settings.begin(), settings.end(),
                         [&](const Field& a, const Field& b) { return view(a.key) < view(b.key); });
        out.settings = static_cast<std::uint32_t>(d_.settings.size());
        for (std::size_t i = 0; i < settings.size(); ++i) {
            if (i + 1 < settings.size() && view(settings[i + 1].key) == view(settings[i].key)) {
                continue;
            }
            d_.settings.push_back(std::move(settings[i]));
        }
        out.settings_count = static_cast<std::uint32_t>(d_.settings.size() - out.settings);
        // An array value that did not convert is dropped, the instance still kept.
        if (has_array && arr) {
            if (array_instances(*arr) > orlim_text::MAX_ARRAY_INSTANCES) {
                return false;
            }
            out.has_array = true;
            out.array = *arr;
        }
        return true;
    }

    bool instances(Cell& c) {
        c.instances.clear();
        c.instance_index.clear();
        // Counts the expanded instances of every entry, repeated names included, against
        // MAX_CELL_INSTANCES.
        std::uint64_t expanded = 0;
        return mapping([&] {
            Inst inst;
            inst.name = store(ev_.scalar());
            next();
            if (!instance(inst)) {
                return false;
            }
            // Without an array an instance counts as one; instance() already limited each array to
            // MAX_ARRAY_INSTANCES, so the sum stays bounded.
            expanded += inst.has_array ? array_instances(inst.array) : 1;
            if (expanded > orlim_text::MAX_CELL_INSTANCES) {
                return false;
            }
            const auto n = static_cast<std::uint32_t>(c.instances.size());
            const std::uint32_t at =
                c.instance_index.find_or_add(hash_text(view(inst.name)), n, [&](std::uint32_t i) {
                    return view(c.instances[i].name) == view(inst.name);
                });
            if (at == n) {
                c.instances.push_back(inst);
            } else {
                // The replacement keeps the name Str stored first.
                inst.name = c.instances[at].name;
                c.instances[at] = inst;
            }
            return true;
        });
    }

    bool netlist(Cell& c) {
        return mapping([&] {
            // Copied because next() releases the event its text points into.
            const std::string key(ev_.scalar());
            next();
            // saw_field_ is set even for routes, which then gives up.
            if (std::find(std::begin(kFields), std::end(kFields), key) != std::end(kFields)) {
                saw_field_ = true;
            }
            if (key == "instances") {
                return instances(c);
            }
            if (key == "connections") {
                return port_map(c.connections, c.connection_index);
            }
            if (key == "routes") {
                return false;
            }
            if (key == "nets") {
                return nets(c.nets);
            }
            if (key == "ports") {
                return ports(c);
            }
            if (key == "placements") {
                return placements(c);
            }
            // _extra is consumed and dropped.
            if (key == "_extra") {
                return skip(false);
            }
            Value v;
            if (!generic(v)) {
                return false;
            }
            // Other keys are kept as generic values, a repeated key taking the last value, at most
            // kMaxLinear distinct ones.
            for (Field& f : c.extra) {
                if (view(f.key) == key) {
                    f.value = std::move(v);
                    return true;
                }
            }
            if (c.extra.size() == kMaxLinear) {
                return false;
            }
            // The key is stored only when it is new.
            c.extra.push_back({store(key), std::move(v)});
            return true;
        });
    }

    bool cells() {
        if (type() != Ev::MapStart) {
            return false;
        }
        return mapping([&] {
            const std::string name(ev_.scalar());
            // A netlist field among the top-level keys means the text is one netlist; giving up
            // lets from_yaml try it as flat.
            if (std::find(std::begin(kFields), std::end(kFields), name) != std::end(kFields)) {
                return false; // a flat netlist after all
            }
            next();
            Cell c;
            if (!netlist(c)) {
                return false;
            }
            // A repeated cell name replaces that cell's netlist in place, keeping its position.
            for (auto& [existing, cell] : d_.cells) {
                if (view(existing) == name) {
                    cell = std::move(c);
                    return true;
                }
            }
            if (d_.cells.size() == kMaxLinear) {
                return false;
            }
            // The 65th distinct cell name gives up, as the other linear checks do.
            d_.cells.emplace_back(store(name), std::move(c));
            return true;
        });
    }

    YamlEvents ev_;
    LeanCells::Data& d_;
    std::vector<Field> settings_scratch_;
    int depth_ = 0;
    bool too_large_ = false;
    bool saw_field_ = false;
};

// Writes the cells as compact JSON in a fixed key order: instances, connections when any, nets
// when any, ports, placements when any, then other keys in document order. instances, ports and
// each instance's settings are written even when empty.
class JsonOut {
public:
    JsonOut(const LeanCells::Data& d, std::string&& buffer) : d_(d), w_(false, std::move(buffer)) {}

    // One JSON object keyed by cell name, in the order cells were first read.
    std::string write() {
        w_.begin_map();
        for (const auto& [name, cell] : d_.cells) {
            w_.key(d_.view(name));
            netlist(cell);
        }
        w_.end_map();
        return w_.take();
    }

private:
    // buf_ is reused for every joined "instance,port" text.
    void port(const Port& p) {
        buf_.assign(d_.view(p.instance));
        buf_.push_back(',');
        buf_.append(d_.view(p.port));
        w_.string(buf_);
    }
    void port_key(const Port& p) {
        buf_.assign(d_.view(p.instance));
        buf_.push_back(',');
        buf_.append(d_.view(p.port));
        w_.key(buf_);
    }
    void fields(const std::vector<Field>& pool, std::uint32_t begin, std::uint32_t count) {
        w_.begin_map();
        for (std::uint32_t i = begin; i < begin + count; ++i) {
            w_.key(d_.view(pool[i].key));
            w_.value(pool[i].value);
        }
        w_.end_map();
    }
    void instance(const Inst& inst) {
        w_.begin_map();
        // component and settings are always written; array and virtual only when set.
        w_.key("component");
        w_.string(d_.view(inst.component));
        w_.key("settings");
        fields(d_.settings, inst.settings, inst.settings_count);
        if (inst.has_array) {
            w_.key("array");
            write_array(w_, inst.array);
        }
        if (inst.virtual_) {
            w_.key("virtual");
            w_.boolean(true);
        }
        w_.end_map();
    }
    void netlist(const Cell& c) {
        w_.begin_map();
        w_.key("instances");
        w_.begin_map();
        for (const Inst& inst : c.instances) {
            w_.key(d_.view(inst.name));
            instance(inst);
        }
        w_.end_map();
        if (!c.connections.empty()) {
            w_.key("connections");
            w_.begin_map();
            for (const auto& [from, to] : c.connections) {
                port_key(from);
                port(to);
            }
            w_.end_map();
        }
        if (!c.nets.empty()) {
            w_.key("nets");
            w_.begin_seq();
            for (const auto& [p1, p2] : c.nets) {
                w_.begin_map();
                w_.key("p1");
                port(p1);
                w_.key("p2");
                port(p2);
                w_.end_map();
            }
            w_.end_seq();
        }
        w_.key("ports");
        w_.begin_map();
        for (const auto& [name, p] : c.ports) {
            w_.key(d_.view(name));
            port(p);
        }
        w_.end_map();
        if (!c.placements.empty()) {
            w_.key("placements");
            w_.begin_map();
            for (const Placement& p : c.placements) {
                w_.key(d_.view(p.name));
                fields(d_.fields, p.fields, p.count);
            }
            w_.end_map();
        }
        for (const Field& f : c.extra) {
            w_.key(d_.view(f.key));
            w_.value(f.value);
        }
        w_.end_map();
    }

    const LeanCells::Data& d_;
    orlim_text::JsonWriter w_;
    std::string buf_;
};

} // namespace

LeanCells::LeanCells(std::unique_ptr<Data> data) : data_(std::move(data)) {}
LeanCells::LeanCells(LeanCells&&) noexcept = default;
LeanCells& LeanCells::operator=(LeanCells&&) noexcept = default;
LeanCells::~LeanCells() = default;

std::optional<LeanCells> LeanCells::from_yaml(std::string_view text, bool flat,
                                              std::string_view flat_name) {
    // Texts at or above half the 32-bit range are refused at once, Str offsets being 32-bit.
    if (text.size() >= std::numeric_limits<std::uint32_t>::max() / 2) {
        return std::nullopt;
    }
    // Each attempt starts from fresh Data, so a failed one leaves nothing behind.
    auto attempt = [&](bool as_flat, bool need_field) -> std::optional<LeanCells> {
        auto data = std::make_unique<Data>();
        // Kept for to_json's buffer estimate.
        data->source_size = text.size();
        // Pages reserved and never written cost nothing.
        data->arena.reserve(text.size() + flat_name.size() + 16);
        Reader reader(text, *data);
        // No cells, such as an empty top-level mapping, also gives up.
        if (!reader.read(as_flat, flat_name) || data->cells.empty() ||
            (need_field && !reader.saw_field())) {
            return std::nullopt;
        }
        return LeanCells(std::move(data));
    };
    // need_field false: the first try takes the caller's choice as it stands.
    if (auto cells = attempt(flat, false)) {
        return cells;
    }
    // A document whose first line does not look flat is still one netlist when a netlist
    // field is among its top-level keys (files that start with "name:" or "pdk:"); reading it
    // as cells stops at the latest at that key.
    return flat ? std::nullopt : attempt(true, true);
}

// Moves values out of the pools and resets data_, so afterwards the object holds no data and only
// assignment or destruction is meaningful.
RecursiveNetlist LeanCells::to_model(ReadOptions options) && {
    Data& d = *data_;
    const bool keep = options.keep_values;
    // Each text is copied out of the arena into its own std::string.
    auto text = [&](Str s) { return std::string(d.view(s)); };
    auto port = [&](const Port& p) { return InstancePort{text(p.instance), text(p.port)}; };
    // Moves each value out of its pool, so each run can be read only once.
    auto values = [&](std::vector<Field>& pool, std::uint32_t begin, std::uint32_t count) {
        OrderedMap<Value> out;
        out.reserve(count);
        for (std::uint32_t i = begin; i < begin + count; ++i) {
            out.emplace(text(pool[i].key), std::move(pool[i].value));
        }
        return out;
    };
    RecursiveNetlist out;
    out.reserve(d.cells.size());
    for (auto& [name, c] : d.cells) {
        Netlist n;
        n.instances.reserve(c.instances.size());
        for (const Inst& inst : c.instances) {
            Instance i;
            i.component = text(inst.component);
            if (keep) {
                // With keep_values false, settings, placements and extra keys are not built.
                i.settings = values(d.settings, inst.settings, inst.settings_count);
            }
            if (inst.has_array) {
                i.array = inst.array;
            }
            i.virtual_ = inst.virtual_;
            // Instance names were made distinct while reading, so each emplace adds a new entry.
            n.instances.emplace(text(inst.name), std::move(i));
        }
        n.connections.reserve(c.connections.size());
        for (const auto& [from, to] : c.connections) {
            n.connections.emplace(port(from), port(to));
        }
        n.nets.reserve(c.nets.size());
        for (const auto& [p1, p2] : c.nets) {
            n.nets.push_back({port(p1), port(p2)});
        }
        n.ports.reserve(c.ports.size());
        for (const auto& [port_name, p] : c.ports) {
            n.ports.emplace(text(port_name), port(p));
        }
        if (keep) {
            n.placements.reserve(c.placements.size());
            for (const Placement& p : c.placements) {
                n.placements.emplace(text(p.name), values(d.fields, p.fields, p.count));
            }
            for (Field& f : c.extra) {
                n.extra.emplace(text(f.key), std::move(f.value));
            }
        }
        // Cell names are already distinct, so insert_or_assign only adds.
        out.insert_or_assign(text(name), std::move(n));
    }
    data_.reset();
    return out;
}

// Needs data_, which to_model resets.
std::size_t LeanCells::size() const {
    return data_->cells.size();
}

std::string LeanCells::to_json(std::string buffer) const {
    // The JSON text is about as long as the YAML it came from; room reserved and not used
    // costs nothing.
    if (buffer.capacity() < data_->source_size) {
        // Reserves 1.5 times the source plus 4096: a 102,400-byte source gives 157,696 bytes. A
        // buffer already as large as the source is used as it is.
        buffer.reserve(data_->source_size + data_->source_size / 2 + 4096);
    }
    return JsonOut(*data_, std::move(buffer)).write();
}

} // namespace px_netlist
