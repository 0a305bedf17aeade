/*
 * Reads orlim settings from TOML text into an OrlimConfig, either from the top level of orlim.toml
 * or from the [tool.orlim] table of pyproject.toml; a key that is absent leaves its field unset.
 * to_lvs_config then merges those fields with options given explicitly, where the given option
 * wins, then the file, then a default. The same file also parses the text forms of a layer key
 * ("layer,datatype"), a layer pair ("a,b:c,d") and an equivalent port group ("name: p1, p2"). A
 * wrong piece count or too few ports gives Warn; bad numbers, a missing colon or a failing key
 * inside a pair give Drop.
 */
#include "orlim_core/config.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include <toml++/toml.h>

#include "orlim_core/io.hpp"

namespace orlim_core::config {

namespace {

// Gives nullopt on any parse error, whether this toml++ build reports errors by exception or
// through a result object.
std::optional<toml::table> parse_toml(std::string_view text) {
#if TOML_EXCEPTIONS
    try {
        return toml::parse(text);
    } catch (const toml::parse_error&) {
        return std::nullopt;
    }
#else
    toml::parse_result result = toml::parse(text);
    if (!result)
        return std::nullopt;
    return std::move(result).table();
#endif
}

// Only TOML integers within the int32 range pass; for example 3000000000 gives nullopt instead of
// a wrapped value.
std::optional<std::int32_t> int32_of(const toml::node& node) {
    const auto* v = node.as_integer();
    if (v == nullptr)
        return std::nullopt;
    const std::int64_t i = v->get();
    if (i < std::numeric_limits<std::int32_t>::min() ||
        i > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(i);
}

// A layer is a two-element array of int32 integers: [68, 20] gives LayerKey{68, 20}, while [68] or
// [68, "x"] give nullopt. Because the size is checked first, both get() calls are non-null.
std::optional<LayerKey> layer_of(const toml::node& node) {
    const auto* a = node.as_array();
    if (a == nullptr || a->size() != 2)
        return std::nullopt;
    const auto layer = int32_of(*a->get(0));
    const auto datatype = int32_of(*a->get(1));
    if (!layer || !datatype)
        return std::nullopt;
    return LayerKey{*layer, *datatype};
}

// A key that is present with the wrong type or shape fails the whole table.
std::optional<OrlimConfig> from_table(const toml::table& t) {
    // Every field starts unset, so a key missing from the table keeps its field empty and
    // to_lvs_config falls back to its default.
    OrlimConfig c;
    if (const toml::node* n = t.get("tolerance")) {
        // Only a TOML integer is accepted here; a float such as 1.0 fails the whole table.
        const auto* v = n->as_integer();
        if (v == nullptr)
            return std::nullopt;
        c.tolerance = v->get();
    }
    if (const toml::node* n = t.get("check-connections")) {
        const auto* v = n->as_boolean();
        if (v == nullptr)
            return std::nullopt;
        c.check_connections = v->get();
    }
    if (const toml::node* n = t.get("top-cell")) {
        const auto* v = n->as_string();
        if (v == nullptr)
            return std::nullopt;
        c.top_cell = v->get();
    }
    if (const toml::node* n = t.get("html-report")) {
        const auto* v = n->as_string();
        if (v == nullptr)
            return std::nullopt;
        c.html_report = v->get();
    }
    if (const toml::node* n = t.get("short-layers")) {
        const auto* a = n->as_array();
        if (a == nullptr)
            return std::nullopt;
        // emplace marks the key as present even when the array is empty. A single bad entry makes
        // the whole table nullopt, so load moves on to the next file.
        auto& layers = c.short_layers.emplace();
        for (const toml::node& item : *a) {
            const auto key = layer_of(item);
            if (!key)
                return std::nullopt;
            layers.push_back(*key);
        }
    }
    if (const toml::node* n = t.get("connected-layers")) {
        const auto* a = n->as_array();
        if (a == nullptr)
            return std::nullopt;
        auto& pairs = c.connected_layers.emplace();
        for (const toml::node& item : *a) {
            // Each entry is itself a pair of layers, for example [[68, 20], [69, 20]].
            const auto* pair = item.as_array();
            if (pair == nullptr || pair->size() != 2)
                return std::nullopt;
            const auto first = layer_of(*pair->get(0));
            const auto second = layer_of(*pair->get(1));
            if (!first || !second)
                return std::nullopt;
            pairs.emplace_back(*first, *second);
        }
    }
    if (const toml::node* n = t.get("equivalent-ports")) {
        const auto* table = n->as_table();
        if (table == nullptr)
            return std::nullopt;
        // The table is kept sorted by name; its entries are put back into file order.
        std::vector<std::pair<const toml::key*, const toml::node*>> entries;
        for (const auto& [key, value] : *table)
            entries.emplace_back(&key, &value);
        // Orders the entries by the line and then the column where each key appears in the source
        // text, which restores file order.
        std::ranges::stable_sort(entries, [](const auto& a, const auto& b) {
            const auto& x = a.first->source().begin;
            const auto& y = b.first->source().begin;
            return std::pair{x.line, x.column} < std::pair{y.line, y.column};
        });
        auto& groups = c.equivalent_ports.emplace();
        for (const auto& [key, value] : entries) {
            const auto* ports = value->as_array();
            if (ports == nullptr)
                return std::nullopt;
            // The key is the group's name and its value must be an array of strings, for example
            // VDD = ["VDD1", "VDD2"].
            EquivalentPortGroup group{std::string(key->str()), {}};
            for (const toml::node& port : *ports) {
                const auto* name = port.as_string();
                if (name == nullptr)
                    return std::nullopt;
                group.ports.push_back(name->get());
            }
            groups.push_back(std::move(group));
        }
    }
    return c;
}

// These are the characters that C's isspace treats as whitespace in the "C" locale.
constexpr std::string_view SPACE = " \t\n\v\f\r";

// Empty or all-whitespace input gives an empty view, which parse_int32 then rejects.
std::string_view trim(std::string_view s) {
    const std::size_t first = s.find_first_not_of(SPACE);
    if (first == std::string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(SPACE) - first + 1);
}

// Optional sign, then decimal digits only, within the signed 32-bit range.
std::optional<std::int32_t> parse_int32(std::string_view s) {
    // Rejects leading spaces, "0x10" and "+-5". "-2147483648" passes because a negative value may
    // reach 2^31, and it is negated in 64 bits before narrowing, so nothing overflows;
    // "2147483648" is rejected.
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || !std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint64_t magnitude = 0;
    // from_chars fails when an overlong digit string overflows uint64, and that also gives
    // nullopt.
    if (std::from_chars(s.data(), s.data() + s.size(), magnitude).ec != std::errc{}) {
        return std::nullopt;
    }
    const std::uint64_t limit = negative ? 2147483648ULL : 2147483647ULL;
    if (magnitude > limit)
        return std::nullopt;
    const auto value = static_cast<std::int64_t>(magnitude);
    return static_cast<std::int32_t>(negative ? -value : value);
}

// Keeps empty pieces and always yields one more piece than there are separators: "1,,2" gives
// {"1", "", "2"}, and "" gives {""}.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> pieces;
    for (;;) {
        const std::size_t at = s.find(sep);
        pieces.push_back(s.substr(0, at));
        if (at == std::string_view::npos)
            return pieces;
        s.remove_prefix(at + 1);
    }
}

} // namespace

// With in_pyproject set, valid TOML that has no [tool.orlim] table still gives nullopt.
std::optional<OrlimConfig> OrlimConfig::parse(std::string_view text, bool in_pyproject) {
    const auto table = parse_toml(text);
    if (!table)
        return std::nullopt;
    if (!in_pyproject)
        return from_table(*table);
    const toml::table* orlim = (*table)["tool"]["orlim"].as_table();
    if (orlim == nullptr)
        return std::nullopt;
    return from_table(*orlim);
}

// Tries orlim.toml first. If that file is missing or fails to parse, it falls through to
// pyproject.toml, and if neither yields a config it returns the default with every field unset.
OrlimConfig OrlimConfig::load(const std::filesystem::path& dir) {
    if (const auto text = read_file_text(dir / "orlim.toml")) {
        if (auto c = parse(*text))
            return *std::move(c);
    }
    if (const auto text = read_file_text(dir / "pyproject.toml")) {
        if (auto c = parse(*text, true))
            return *std::move(c);
    }
    return {};
}

// Each field takes the given value, then the file's value, then a default. check_connections is an
// OR, so a false given option cannot turn off a true from the file. tolerance uses the
// tolerance_given flag and defaults to 1.
LvsConfig OrlimConfig::to_lvs_config(const ExplicitOptions& given) const {
    LvsConfig out;
    out.short_layers = given.short_layers.value_or(short_layers.value_or(std::vector<LayerKey>{}));
    out.connected_layers =
        given.connected_layers.value_or(connected_layers.value_or(std::vector<LayerPair>{}));
    out.equivalent_ports = given.equivalent_ports.value_or(
        equivalent_ports.value_or(std::vector<EquivalentPortGroup>{}));
    out.top_cell = given.top_cell ? given.top_cell : top_cell;
    out.tolerance = given.tolerance_given ? given.tolerance : tolerance.value_or(1);
    out.check_connections = given.check_connections || check_connections.value_or(false);
    return out;
}

std::expected<LayerKey, TextIssue> parse_layer_key(std::string_view text) {
    // "68, 20" gives {68, 20} after trimming; "68" or "1,2,3" give Warn; "68,x" gives Drop.
    const auto pieces = split(text, ',');
    if (pieces.size() != 2)
        return std::unexpected(TextIssue::Warn);
    const auto layer = parse_int32(trim(pieces[0]));
    const auto datatype = parse_int32(trim(pieces[1]));
    if (!layer || !datatype)
        return std::unexpected(TextIssue::Drop);
    return LayerKey{*layer, *datatype};
}

std::expected<LayerPair, TextIssue> parse_layer_pair(std::string_view text) {
    // "68,20:69,20" gives two keys. Any failure in either key, even one that parse_layer_key
    // reports as Warn, becomes Drop here.
    const auto pieces = split(text, ':');
    if (pieces.size() != 2)
        return std::unexpected(TextIssue::Warn);
    const auto first = parse_layer_key(pieces[0]);
    const auto second = parse_layer_key(pieces[1]);
    if (!first || !second)
        return std::unexpected(TextIssue::Drop);
    return LayerPair{*first, *second};
}

std::expected<EquivalentPortGroup, TextIssue> parse_equivalent_ports(std::string_view text) {
    // "VDD: VDD1, VDD2" gives name "VDD" with ports {"VDD1", "VDD2"}. "VDD: VDD1" and "VDD:" give
    // Warn, the latter because it holds a single empty port. Text without a colon gives Drop.
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos)
        return std::unexpected(TextIssue::Drop);
    EquivalentPortGroup group{std::string(trim(text.substr(0, colon))), {}};
    for (const auto piece : split(text.substr(colon + 1), ',')) {
        group.ports.emplace_back(trim(piece));
    }
    if (group.ports.size() < 2)
        return std::unexpected(TextIssue::Warn);
    return group;
}

} // namespace orlim_core::config
