// Reading rules of the netlist document, written once against the document tree.
#include <algorithm>

#include "orlim_text/constants.hpp"
#include "px_netlist/netlist.hpp"

namespace px_netlist {

using orlim_text::Document;
using orlim_text::NodeId;
using orlim_text::NodeKind;

namespace read_rules {

// Accepts a map node or an empty scalar, so a key written with no value reads as an empty map.
// Callers walk the returned span as alternating key and value nodes. Any other kind yields a type
// error that names `expected`.
ReadResult<std::span<const NodeId>> mapping(const Document& doc, NodeId node,
                                            std::string_view expected) {
    if (doc.kind(node) == NodeKind::Map) {
        return doc.children(node);
    }
    if (doc.is_empty_scalar(node)) {
        return std::span<const NodeId>{};
    }
    return std::unexpected(doc.type_error(node, expected));
}

// Same contract as mapping but for sequences: an empty scalar gives an empty span, and any other
// non-sequence gives a type error naming `expected`.
ReadResult<std::span<const NodeId>> sequence(const Document& doc, NodeId node,
                                             std::string_view expected) {
    if (doc.kind(node) == NodeKind::Seq) {
        return doc.children(node);
    }
    if (doc.is_empty_scalar(node)) {
        return std::span<const NodeId>{};
    }
    return std::unexpected(doc.type_error(node, expected));
}

// scalar_text fills `s` only when the node is a scalar. When it reports failure, the error says a
// string was expected at that node.
ReadResult<std::string_view> text(const Document& doc, NodeId node) {
    std::string_view s;
    if (doc.scalar_text(node, s)) {
        return s;
    }
    return std::unexpected(doc.type_error(node, "a string"));
}

// Reading happens in two stages: the node must be text first, then InstancePort::parse checks its
// syntax. A parse failure is rewrapped with doc.error so that the message carries the node's
// position.
ReadResult<InstancePort> instance_port(const Document& doc, NodeId node) {
    auto s = text(doc, node);
    if (!s) {
        return std::unexpected(s.error());
    }
    auto p = InstancePort::parse(*s);
    if (!p) {
        return std::unexpected(doc.error(node, p.error()));
    }
    return std::move(*p);
}

// Both the names and the ports are checked in document order, and the first bad key or value ends
// the read. If a name repeats, insert_or_assign lets the later port replace the earlier one.
ReadResult<OrderedMap<InstancePort>> port_names(const Document& doc, NodeId node) {
    auto entries = mapping(doc, node, "a map");
    if (!entries) {
        return std::unexpected(entries.error());
    }
    OrderedMap<InstancePort> out;
    // The span holds a key and a value per entry, so half its size is the entry count.
    out.reserve(entries->size() / 2);
    // The `k + 1 < size` bound means a trailing child without a partner is never read.
    for (std::size_t k = 0; k + 1 < entries->size(); k += 2) {
        auto name = text(doc, (*entries)[k]);
        if (!name) {
            return std::unexpected(name.error());
        }
        auto port = instance_port(doc, (*entries)[k + 1]);
        if (!port) {
            return std::unexpected(port.error());
        }
        out.insert_or_assign(std::string(*name), std::move(*port));
    }
    return out;
}

namespace {

// Unlike port_names, both sides of each entry are parsed as instance ports. A repeated source port
// keeps the last target given for it.
ReadResult<PortMap> port_map(const Document& doc, NodeId node) {
    auto entries = mapping(doc, node, "a map");
    if (!entries) {
        return std::unexpected(entries.error());
    }
    PortMap out;
    out.reserve(entries->size() / 2);
    for (std::size_t k = 0; k + 1 < entries->size(); k += 2) {
        auto from = instance_port(doc, (*entries)[k]);
        if (!from) {
            return std::unexpected(from.error());
        }
        auto to = instance_port(doc, (*entries)[k + 1]);
        if (!to) {
            return std::unexpected(to.error());
        }
        out.insert_or_assign(std::move(*from), std::move(*to));
    }
    return out;
}

// A mapping of text keys to generic values, in document order.
ReadResult<OrderedMap<Value>> value_map(const Document& doc, NodeId node, bool keep) {
    // When `keep` is false, every key is still required to be text and every value is still
    // validated, but nothing is stored, so the result is an empty map.
    auto entries = mapping(doc, node, "a map");
    if (!entries) {
        return std::unexpected(entries.error());
    }
    OrderedMap<Value> out;
    out.reserve(entries->size() / 2);
    for (std::size_t k = 0; k + 1 < entries->size(); k += 2) {
        auto key = text(doc, (*entries)[k]);
        if (!key) {
            return std::unexpected(key.error());
        }
        if (!keep) {
            if (auto check = doc.check_value((*entries)[k + 1]); !check) {
                return std::unexpected(check.error());
            }
            continue;
        }
        auto v = doc.to_value((*entries)[k + 1]);
        if (!v) {
            return std::unexpected(v.error());
        }
        out.insert_or_assign(std::string(*key), std::move(*v));
    }
    return out;
}

// The error is anchored at the key node, so its position points at the repeated key and not at its
// value.
ReadError duplicate(const Document& doc, NodeId key, std::string_view field) {
    return doc.error(key, "duplicate field `" + std::string(field) + "`");
}

// A Net can be written in two forms. JSON input may give it as a positional array of p1 then p2,
// and both JSON and YAML may give it as a map. In either form, a field that is absent keeps its
// default-constructed InstancePort.
ReadResult<Net> net(const Document& doc, NodeId node) {
    Net out;
    // The array form is taken only for JSON. A YAML sequence falls through to mapping and fails
    // there with "struct Net".
    if (doc.kind(node) == NodeKind::Seq && doc.is_json()) {
        auto items = doc.children(node);
        // Arrays shorter than two are accepted. For example, `["a,o1"]` sets only p1, while a
        // three-item array fails with "invalid length 3".
        if (items.size() > 2) {
            return std::unexpected(doc.error(node, "invalid length " +
                                                       std::to_string(items.size()) +
                                                       ", expected struct Net with 2 elements"));
        }
        InstancePort* fields[] = {&out.p1, &out.p2};
        for (std::size_t i = 0; i < items.size(); ++i) {
            auto p = instance_port(doc, items[i]);
            if (!p) {
                return std::unexpected(p.error());
            }
            *fields[i] = std::move(*p);
        }
        return out;
    }
    auto entries = mapping(doc, node, "struct Net");
    if (!entries) {
        return std::unexpected(entries.error());
    }
    bool seen1 = false, seen2 = false;
    // Keys other than p1 and p2 are skipped without their values being checked. A second p1 or p2
    // is an error here, not an overwrite.
    for (std::size_t k = 0; k + 1 < entries->size(); k += 2) {
        auto key = text(doc, (*entries)[k]);
        if (!key) {
            return std::unexpected(key.error());
        }
        InstancePort* target = nullptr;
        if (*key == "p1") {
            if (seen1) {
                return std::unexpected(duplicate(doc, (*entries)[k], "p1"));
            }
            seen1 = true;
            target = &out.p1;
        } else if (*key == "p2") {
            if (seen2) {
                return std::unexpected(duplicate(doc, (*entries)[k], "p2"));
            }
            seen2 = true;
            target = &out.p2;
        } else {
            continue;
        }
        auto p = instance_port(doc, (*entries)[k + 1]);
        if (!p) {
            return std::unexpected(p.error());
        }
        *target = std::move(*p);
    }
    return out;
}

// The three setters write into `out` through the lambda captures. The array form and the map form
// share them, so each field is parsed the same way whichever layout the input uses.
ReadResult<Bundle> bundle(const Document& doc, NodeId node, bool keep) {
    Bundle out;
    auto set_links = [&](NodeId v) -> ReadResult<void> {
        auto links = port_map(doc, v);
        if (!links) {
            return std::unexpected(links.error());
        }
        out.links = std::move(*links);
        return {};
    };
    auto set_strategy = [&](NodeId v) -> ReadResult<void> {
        auto s = text(doc, v);
        if (!s) {
            return std::unexpected(s.error());
        }
        out.routing_strategy = std::string(*s);
        return {};
    };
    auto set_settings = [&](NodeId v) -> ReadResult<void> {
        auto s = value_map(doc, v, keep);
        if (!s) {
            return std::unexpected(s.error());
        }
        out.settings = std::move(*s);
        return {};
    };
    // In the positional JSON form, index 0 is links, index 1 is routing_strategy and index 2 is
    // settings. Shorter arrays leave the later fields at their defaults.
    if (doc.kind(node) == NodeKind::Seq && doc.is_json()) {
        auto items = doc.children(node);
        if (items.size() > 3) {
            return std::unexpected(doc.error(node, "invalid length " +
                                                       std::to_string(items.size()) +
                                                       ", expected struct Bundle with 3 elements"));
        }
        for (std::size_t i = 0; i < items.size(); ++i) {
            auto r = i == 0   ? set_links(items[i])
                     : i == 1 ? set_strategy(items[i])
                              : set_settings(items[i]);
            if (!r) {
                return std::unexpected(r.error());
            }
        }
        return out;
    }
    auto entries = mapping(doc, node, "struct Bundle");
    if (!entries) {
        return std::unexpected(entries.error());
    }
    // seen is indexed by the field number computed below, with 0 for links, 1 for routing_strategy
    // and 2 for settings. It turns a repeated known key into a duplicate-field error.
    bool seen[3] = {false, false, false};
    for (std::size_t k = 0; k + 1 < entries->size(); k += 2) {
        auto key = text(doc, (*entries)[k]);
        if (!key) {
            return std::unexpected(key.error());
        }
        int field = *key == "links"              ? 0
                    : *key == "routing_strategy" ? 1
                    : *key == "settings"         ? 2
                                                 : -1;
        // Unknown keys are ignored, and their values are not validated.
        if (field < 0) {
            continue;
        }
        if (seen[field]) {
            return std::unexpected(duplicate(doc, (*entries)[k], *key));
        }
        seen[field] = true;
        const NodeId v = (*entries)[k + 1];
        auto r = field == 0 ? set_links(v) : field == 1 ? set_strategy(v) : set_settings(v);
        if (!r) {
            return std::unexpected(r.error());
        }
    }
    return out;
}

// Only an unsigned-integer node counts. A signed or float node is rejected, so -1 or 2.0 cannot
// serve as a column or row count.
bool is_count(const Document& doc, NodeId v, std::uint64_t& out) {
    if (doc.kind(v) != NodeKind::UInt) {
        return false;
    }
    out = doc.as_uint(v);
    return true;
}

// Any numeric kind is accepted. The value goes through double and is then narrowed to float, so
// very precise pitches lose digits.
bool is_pitch(const Document& doc, NodeId v, float& out) {
    const NodeKind k = doc.kind(v);
    if (k != NodeKind::Int && k != NodeKind::UInt && k != NodeKind::Float) {
        return false;
    }
    out = static_cast<float>(doc.as_double(v));
    return true;
}

// An instance's "array" value; nothing when it does not convert.
std::optional<Array> array(const Document& doc, NodeId node) {
    // Fields that are not given keep the defaults of Array.
    Array a;
    if (doc.kind(node) == NodeKind::Seq) {
        auto items = doc.children(node);
        // The sequence form is positional: columns, rows, column_pitch, row_pitch. For example,
        // `[3, 2, 10.5]` sets three counts and pitches but leaves row_pitch at its default, while
        // five items make the whole array not convert.
        if (items.size() > 4) {
            return std::nullopt;
        }
        for (std::size_t i = 0; i < items.size(); ++i) {
            const bool ok = i == 0   ? is_count(doc, items[i], a.columns)
                            : i == 1 ? is_count(doc, items[i], a.rows)
                            : i == 2 ? is_pitch(doc, items[i], a.column_pitch)
                                     : is_pitch(doc, items[i], a.row_pitch);
            if (!ok) {
                return std::nullopt;
            }
        }
        return a;
    }
    if (doc.kind(node) != NodeKind::Map) {
        return std::nullopt;
    }
    // Unknown keys are ignored. A repeated known key overwrites the earlier value, and any single
    // bad value discards the whole array.
    auto kids = doc.children(node);
    for (std::size_t k = 0; k + 1 < kids.size(); k += 2) {
        std::string_view key;
        doc.scalar_text(kids[k], key);
        const NodeId v = kids[k + 1];
        bool ok = true;
        if (key == "columns") {
            ok = is_count(doc, v, a.columns);
        } else if (key == "rows") {
            ok = is_count(doc, v, a.rows);
        } else if (key == "column_pitch") {
            ok = is_pitch(doc, v, a.column_pitch);
        } else if (key == "row_pitch") {
            ok = is_pitch(doc, v, a.row_pitch);
        }
        if (!ok) {
            return std::nullopt;
        }
    }
    return a;
}

// The instance value is read as a generic value first: a string is the component, a mapping
// holds the fields, with a repeated key taking its last value and settings in key order.
ReadResult<Instance> instance(const Document& doc, NodeId node, bool keep) {
    Instance out;
    const NodeKind kind = doc.kind(node);
    if (kind == NodeKind::String) {
        out.component = std::string(doc.string(node));
        return out;
    }
    if (kind != NodeKind::Map) {
        return std::unexpected(doc.error(node, "Invalid data format for Instance"));
    }
    auto kids = doc.children(node);
    // Each slot holds the node of the latest value seen for its key. The values are only
    // interpreted after the whole map has been scanned.
    std::optional<NodeId> component, settings, arr, virt;
    for (std::size_t k = 0; k + 1 < kids.size(); k += 2) {
        std::string_view key;
        if (!doc.scalar_text(kids[k], key)) {
            return std::unexpected(doc.type_error(kids[k], "a string"));
        }
        const NodeId v = kids[k + 1];
        std::optional<NodeId>* slot = key == "component"  ? &component
                                      : key == "settings" ? &settings
                                      : key == "array"    ? &arr
                                      : key == "virtual"  ? &virt
                                                          : nullptr;
        // The first occurrence of a known key is stored without being checked. It is validated
        // later, either when it is displaced by a repeat or in the checks after the loop.
        if (slot != nullptr && !slot->has_value()) {
            *slot = v;
            continue;
        }
        // Values that are not used still have to be valid generic values.
        const NodeId unused = slot != nullptr ? **slot : v;
        if (slot != nullptr) {
            *slot = v;
        }
        if (auto check = doc.check_value(unused); !check) {
            return std::unexpected(check.error());
        }
    }
    std::vector<std::pair<std::string_view, NodeId>> setting_entries;
    // A settings value that is not a map is skipped here and reported after the component check.
    // The component error therefore takes precedence.
    if (settings && doc.kind(*settings) == NodeKind::Map) {
        auto s = doc.children(*settings);
        // Setting entries are collected only when `keep` is true. Otherwise each value is just
        // validated, and out.settings stays empty.
        setting_entries.reserve(keep ? s.size() / 2 : 0);
        for (std::size_t k = 0; k + 1 < s.size(); k += 2) {
            std::string_view key;
            if (!doc.scalar_text(s[k], key)) {
                return std::unexpected(doc.type_error(s[k], "a string"));
            }
            if (keep) {
                setting_entries.emplace_back(key, s[k + 1]);
            } else if (auto check = doc.check_value(s[k + 1]); !check) {
                return std::unexpected(check.error());
            }
        }
    }
    // The array and virtual values are validated as generic values even though the conversions
    // below may ignore their content.
    for (const std::optional<NodeId>& used : {arr, virt}) {
        if (used) {
            if (auto check = doc.check_value(*used); !check) {
                return std::unexpected(check.error());
            }
        }
    }
    // A component key whose value is not a string is reported as missing, just like an absent key.
    // Errors in unused values found above are reported before this one.
    if (!component || doc.kind(*component) != NodeKind::String) {
        return std::unexpected(doc.error(node, "missing field `component`"));
    }
    out.component = std::string(doc.string(*component));
    if (settings) {
        if (doc.kind(*settings) != NodeKind::Map) {
            return std::unexpected(doc.error(*settings, "Invalid data format for settings"));
        }
        // Ascending key order; a repeated key keeps its last value.
        std::stable_sort(setting_entries.begin(), setting_entries.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        out.settings.reserve(setting_entries.size());
        for (std::size_t i = 0; i < setting_entries.size(); ++i) {
            // An entry is skipped whenever the next entry has the same key, so only the final one
            // of each run is converted.
            if (i + 1 < setting_entries.size() &&
                setting_entries[i + 1].first == setting_entries[i].first) {
                continue;
            }
            auto v = doc.to_value(setting_entries[i].second);
            if (!v) {
                return std::unexpected(v.error());
            }
            out.settings.emplace(std::string(setting_entries[i].first), std::move(*v));
        }
    }
    if (arr) {
        // When the array does not convert, out.array is left empty and the instance counts as a
        // single cell, with no error.
        out.array = array(doc, *arr);
        // The per-instance limit is checked here, and the error message reports the columns and
        // rows that were given.
        if (out.array && array_instances(*out.array) > orlim_text::MAX_ARRAY_INSTANCES) {
            return std::unexpected(doc.error(
                *arr, "array of " + std::to_string(out.array->columns) + " x " +
                          std::to_string(out.array->rows) + " instances exceeds the limit of " +
                          std::to_string(orlim_text::MAX_ARRAY_INSTANCES) + " per instance"));
        }
    }
    // Only a boolean true makes the instance virtual. Any other kind or value leaves it false,
    // without an error.
    out.virtual_ = virt && doc.kind(*virt) == NodeKind::Bool && doc.as_bool(*virt);
    return out;
}

} // namespace

// Each element must read as a Net. An empty scalar yields an empty list, and the first failing
// element ends the read.
ReadResult<std::vector<Net>> nets(const Document& doc, NodeId node) {
    auto items = sequence(doc, node, "a sequence");
    if (!items) {
        return std::unexpected(items.error());
    }
    std::vector<Net> out;
    out.reserve(items->size());
    for (NodeId item : *items) {
        auto n = net(doc, item);
        if (!n) {
            return std::unexpected(n.error());
        }
        out.push_back(std::move(*n));
    }
    return out;
}

} // namespace read_rules

using namespace read_rules;

namespace {

// expanded sums the expanded size of every instance in document order. This is one per plain
// instance and array_instances for an arrayed one. It is checked after each entry, so the error
// points at the first name that pushes the total past MAX_CELL_INSTANCES.
ReadResult<OrderedMap<Instance>> read_instances(const Document& doc, NodeId node, bool keep) {
    auto entries = mapping(doc, node, "a map");
    if (!entries) {
        return std::unexpected(entries.error());
    }
    OrderedMap<Instance> out;
    out.reserve(entries->size() / 2);
    std::uint64_t expanded = 0; // instances with arrays expanded
    for (std::size_t k = 0; k + 1 < entries->size(); k += 2) {
        auto name = text(doc, (*entries)[k]);
        if (!name) {
            return std::unexpected(name.error());
        }
        auto inst = read_rules::instance(doc, (*entries)[k + 1], keep);
        if (!inst) {
            return std::unexpected(inst.error());
        }
        // The count is added before insert_or_assign, so a repeated name is counted again even
        // though it replaces the earlier entry.
        expanded += inst->array ? array_instances(*inst->array) : 1;
        if (expanded > orlim_text::MAX_CELL_INSTANCES) {
            return std::unexpected(
                doc.error((*entries)[k], "instances expand to more than " +
                                             std::to_string(orlim_text::MAX_CELL_INSTANCES) +
                                             " (arrays included) in one cell"));
        }
        out.insert_or_assign(std::string(*name), std::move(*inst));
    }
    return out;
}

// Each value is read as a Bundle under its route name, and a repeated name keeps the last bundle.
ReadResult<OrderedMap<Bundle>> read_routes(const Document& doc, NodeId node, bool keep) {
    auto entries = mapping(doc, node, "a map");
    if (!entries) {
        return std::unexpected(entries.error());
    }
    OrderedMap<Bundle> out;
    for (std::size_t k = 0; k + 1 < entries->size(); k += 2) {
        auto name = text(doc, (*entries)[k]);
        if (!name) {
            return std::unexpected(name.error());
        }
        auto b = read_rules::bundle(doc, (*entries)[k + 1], keep);
        if (!b) {
            return std::unexpected(b.error());
        }
        out.insert_or_assign(std::string(*name), std::move(*b));
    }
    return out;
}

// Each placement value must be a map with text keys. When `keep` is false the values are only
// validated, and no placement is stored, so the result is empty.
ReadResult<OrderedMap<OrderedMap<Value>>> read_placements(const Document& doc, NodeId node,
                                                          bool keep) {
    auto entries = mapping(doc, node, "a map");
    if (!entries) {
        return std::unexpected(entries.error());
    }
    OrderedMap<OrderedMap<Value>> out;
    out.reserve(entries->size() / 2);
    for (std::size_t k = 0; k + 1 < entries->size(); k += 2) {
        auto name = text(doc, (*entries)[k]);
        if (!name) {
            return std::unexpected(name.error());
        }
        auto fields = read_rules::value_map(doc, (*entries)[k + 1], keep);
        if (!fields) {
            return std::unexpected(fields.error());
        }
        if (keep) {
            out.insert_or_assign(std::string(*name), std::move(*fields));
        }
    }
    return out;
}

// Runs `read` and moves its value into `field` only when it succeeds. On failure the field keeps
// whatever it held before.
template <class T, class F> ReadResult<void> assign(T& field, F&& read) {
    auto v = read();
    if (!v) {
        return std::unexpected(v.error());
    }
    field = std::move(*v);
    return {};
}

// These are the top-level keys handled by Netlist::read. is_netlist_document matches against them,
// and "_extra" is not among them.
constexpr std::string_view kFields[] = {"instances", "connections", "routes",
                                        "nets",      "ports",       "placements"};

} // namespace

// Top-level keys are dispatched in document order, and the first error ends the read. A repeated
// known key is read again and replaces the earlier field.
ReadResult<Netlist> Netlist::read(const Document& doc, NodeId node, ReadOptions options) {
    const bool keep = options.keep_values;
    auto entries = mapping(doc, node, "Could not deserialize netlist");
    if (!entries) {
        return std::unexpected(entries.error());
    }
    Netlist out;
    for (std::size_t k = 0; k + 1 < entries->size(); k += 2) {
        auto key = text(doc, (*entries)[k]);
        if (!key) {
            return std::unexpected(key.error());
        }
        const NodeId v = (*entries)[k + 1];
        // The extra-key branch below reaches the final check without setting r, so the default
        // state of r must read as success.
        ReadResult<void> r;
        if (*key == "instances") {
            r = assign(out.instances, [&] { return read_instances(doc, v, keep); });
        } else if (*key == "connections") {
            r = assign(out.connections, [&] { return port_map(doc, v); });
        } else if (*key == "routes") {
            r = assign(out.routes, [&] { return read_routes(doc, v, keep); });
        } else if (*key == "nets") {
            r = assign(out.nets, [&] { return read_rules::nets(doc, v); });
        } else if (*key == "ports") {
            r = assign(out.ports, [&] { return port_names(doc, v); });
        } else if (*key == "placements") {
            r = assign(out.placements, [&] { return read_placements(doc, v, keep); });
        } else if (*key == "_extra") {
            continue;
        } else {
            // Unknown keys are kept in `extra` only when `keep` is true. Otherwise their values
            // are validated and dropped.
            if (!keep) {
                if (auto check = doc.check_value(v); !check) {
                    return std::unexpected(check.error());
                }
                continue;
            }
            auto value = doc.to_value(v);
            if (!value) {
                return std::unexpected(value.error());
            }
            out.extra.insert_or_assign(std::string(*key), std::move(*value));
        }
        if (!r) {
            return std::unexpected(r.error());
        }
    }
    return out;
}

// The text is parsed into a document tree first. A parse error is returned as is, and the root is
// then read with the default options.
ReadResult<Netlist> Netlist::from_yaml(std::string_view text) {
    auto doc = Document::from_yaml(text);
    if (!doc) {
        return std::unexpected(doc.error());
    }
    return read(*doc, doc->root());
}

// This is the JSON counterpart of from_yaml. Only JSON documents can take the positional array
// forms of Net and Bundle.
ReadResult<Netlist> Netlist::from_json(std::string_view text) {
    auto doc = Document::from_json(text);
    if (!doc) {
        return std::unexpected(doc.error());
    }
    return read(*doc, doc->root());
}

// The node must map cell names to netlists. Every cell is read with the same options, any failing
// cell ends the whole read, and a repeated cell name keeps the last netlist.
ReadResult<RecursiveNetlist> read_recursive(const Document& doc, NodeId node, ReadOptions options) {
    auto entries = mapping(doc, node, "a map");
    if (!entries) {
        return std::unexpected(entries.error());
    }
    RecursiveNetlist out;
    for (std::size_t k = 0; k + 1 < entries->size(); k += 2) {
        auto name = text(doc, (*entries)[k]);
        if (!name) {
            return std::unexpected(name.error());
        }
        auto netlist = Netlist::read(doc, (*entries)[k + 1], options);
        if (!netlist) {
            return std::unexpected(netlist.error());
        }
        out.insert_or_assign(std::string(*name), std::move(*netlist));
    }
    return out;
}

// Parses YAML text and reads the root as a recursive netlist with the default options.
ReadResult<RecursiveNetlist> recursive_from_yaml(std::string_view text) {
    auto doc = Document::from_yaml(text);
    if (!doc) {
        return std::unexpected(doc.error());
    }
    return read_recursive(*doc, doc->root());
}

// Parses JSON text and reads the root as a recursive netlist with the default options.
ReadResult<RecursiveNetlist> recursive_from_json(std::string_view text) {
    auto doc = Document::from_json(text);
    if (!doc) {
        return std::unexpected(doc.error());
    }
    return read_recursive(*doc, doc->root());
}

// Only the keys are inspected. A map counts as a netlist if any text key is one of kFields, and a
// map with none of those keys, or an empty map, gives false.
bool is_netlist_document(const Document& doc, NodeId node) {
    if (doc.kind(node) != NodeKind::Map) {
        return false;
    }
    const auto entries = doc.children(node);
    for (std::size_t i = 0; i < entries.size(); i += 2) {
        std::string_view key;
        if (doc.scalar_text(entries[i], key) &&
            std::find(std::begin(kFields), std::end(kFields), key) != std::end(kFields)) {
            return true;
        }
    }
    return false;
}

} // namespace px_netlist
