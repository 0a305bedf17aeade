/*
 * Implements the read side of the document tree: typing plain YAML scalars by the core schema,
 * turning stored nodes into numbers, strings and nlohmann::json values, and building error
 * messages with source positions. A YAML scalar flagged kText keeps its source text instead of a
 * decoded value. as_int, as_uint, as_double and as_bool parse that text again on each call, using
 * parse_core_int and parse_core_double, the same helpers yaml_core_kind uses to choose the kind.
 * to_value and check_value walk the same children spans recursively. where turns a node's byte
 * offset into a line and column by scanning the source from its start.
 */
#include "orlim_text/document.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "orlim_text/writer.hpp"
#include "orlim_text/yaml_events.hpp"

namespace orlim_text {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Empty text gives false, so "0x" with no digits is not hex and a lone "-" is not an integer.
bool all_of(std::string_view s, bool (*pred)(char)) {
    if (s.empty()) {
        return false;
    }
    for (char c : s) {
        if (!pred(c)) {
            return false;
        }
    }
    return true;
}

bool is_hex(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_octal(char c) {
    return c >= '0' && c <= '7';
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool is_core_float(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        ++i;
    }
    std::size_t int_digits = 0, frac_digits = 0;
    while (i < s.size() && is_digit(s[i])) {
        ++i;
        ++int_digits;
    }
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) {
            ++i;
            ++frac_digits;
        }
        // Rejects "." and "-." with no digits on either side; "1." and ".5" both pass.
        if (int_digits == 0 && frac_digits == 0) {
            return false;
        }
    } else if (int_digits == 0) {
        return false;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
            ++i;
        }
        std::size_t exp_digits = 0;
        while (i < s.size() && is_digit(s[i])) {
            ++i;
            ++exp_digits;
        }
        // An exponent marker needs digits: "1e" and "1e+" are rejected.
        if (exp_digits == 0) {
            return false;
        }
    }
    return i == s.size();
}

bool is_special_float(std::string_view s) {
    std::string_view body = s;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        body.remove_prefix(1);
    }
    if (body == ".inf" || body == ".Inf" || body == ".INF") {
        return true;
    }
    // Only infinity may carry a sign: "-.nan" is checked as written and is not a special float, so
    // yaml_core_kind calls it a String.
    return s == ".nan" || s == ".NaN" || s == ".NAN";
}

// Decimal, 0x or 0o integers of the core schema as (negative, magnitude); false on overflow.
bool parse_core_int(std::string_view s, bool& negative, std::uint64_t& magnitude) {
    // The 0x and 0o forms take no sign; "-0x1" goes to the sign branch, and base-10 parsing then
    // stops at 'x' and fails.
    negative = false;
    int base = 10;
    if (s.starts_with("0x")) {
        base = 16;
        s.remove_prefix(2);
    } else if (s.starts_with("0o")) {
        base = 8;
        s.remove_prefix(2);
    } else if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    auto r = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
    // Fails on overflow and on any unconsumed character, e.g. "12a".
    return r.ec == std::errc{} && r.ptr == s.data() + s.size();
}

double parse_core_double(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    double v = 0.0;
    if (s == ".inf" || s == ".Inf" || s == ".INF") {
        v = std::numeric_limits<double>::infinity();
    } else if (s == ".nan" || s == ".NaN" || s == ".NAN") {
        v = std::numeric_limits<double>::quiet_NaN();
    } else if (s.starts_with("0x") || s.starts_with("0o")) {
        // An integer too large for 64 bits.
        const int base = s[1] == 'x' ? 16 : 8;
        for (char c : s.substr(2)) {
            const int d = is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
            v = v * base + d;
        }
    } else {
        auto r = std::from_chars(s.data(), s.data() + s.size(), v);
        // On out_of_range the result is set here from the exponent sign: "1e400" gives infinity
        // and "1e-400" gives 0.0. The stripped sign is applied afterwards, so "-1e400" gives
        // -infinity.
        if (r.ec == std::errc::result_out_of_range) {
            // Overflow gives infinity, underflow zero, as a YAML reader's float conversion does.
            bool tiny = false;
            const auto e = s.find_first_of("eE");
            tiny = e != std::string_view::npos && e + 1 < s.size() && s[e + 1] == '-';
            v = tiny ? 0.0 : std::numeric_limits<double>::infinity();
        }
    }
    return negative ? -v : v;
}

std::int64_t text_as_int(std::string_view s) {
    bool neg;
    std::uint64_t m = 0;
    parse_core_int(s, neg, m);
    // The subtraction is done in unsigned arithmetic, so a magnitude of 2^63 gives the lowest
    // int64 value; yaml_core_kind types a negative integer as Int only up to that magnitude.
    return neg ? static_cast<std::int64_t>(0 - m) : static_cast<std::int64_t>(m);
}

std::uint64_t text_as_uint(std::string_view s) {
    bool neg;
    std::uint64_t m = 0;
    parse_core_int(s, neg, m);
    return m;
}

bool text_as_bool(std::string_view s) {
    return s == "true" || s == "True" || s == "TRUE";
}

} // namespace

// Mirrors to_value for scalars read from the event stream; collections have no scalar value and
// come back null.
nlohmann::json yaml_scalar_value(NodeKind kind, std::string_view text) {
    using nlohmann::json;
    switch (kind) {
    case NodeKind::Null:
        return json(nullptr);
    case NodeKind::Bool:
        return json(text_as_bool(text));
    case NodeKind::Int:
        return json(text_as_int(text));
    case NodeKind::UInt:
        return json(text_as_uint(text));
    case NodeKind::Float:
        return json(parse_core_double(text));
    case NodeKind::String:
        return json(std::string(text));
    case NodeKind::Seq:
    case NodeKind::Map:
        break;
    }
    return json(nullptr);
}

NodeKind yaml_core_kind(std::string_view s) {
    // The empty plain scalar (a bare "key:") counts as null.
    if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") {
        return NodeKind::Null;
    }
    if (s == "true" || s == "True" || s == "TRUE" || s == "false" || s == "False" || s == "FALSE") {
        return NodeKind::Bool;
    }
    // s is non-empty here. The first character settles most strings cheaply; "-5", "+.5" and
    // ".inf" go on to the numeric checks.
    const char c0 = s[0];
    if (!is_digit(c0) && c0 != '-' && c0 != '+' && c0 != '.') {
        return NodeKind::String;
    }
    // Hex digits after "0x" give UInt when they fit in 64 bits, otherwise Float. "0xg" falls
    // through, fails is_core_float and ends as String.
    if (s.starts_with("0x") && all_of(s.substr(2), is_hex)) {
        bool neg;
        std::uint64_t m;
        return parse_core_int(s, neg, m) ? NodeKind::UInt : NodeKind::Float;
    }
    if (s.starts_with("0o") && all_of(s.substr(2), is_octal)) {
        bool neg;
        std::uint64_t m;
        return parse_core_int(s, neg, m) ? NodeKind::UInt : NodeKind::Float;
    }
    std::string_view digits = s;
    if (c0 == '-' || c0 == '+') {
        digits.remove_prefix(1);
    }
    // Digits only after at most one sign. "18446744073709551616" overflows and becomes Float.
    if (all_of(digits, is_digit)) {
        bool neg;
        std::uint64_t m;
        if (!parse_core_int(s, neg, m)) {
            return NodeKind::Float;
        }
        // Any non-negative value is UInt, and so is "-0" since its magnitude is zero.
        if (!neg || m == 0) {
            return NodeKind::UInt;
        }
        // "-9223372036854775808" (magnitude 2^63) is Int; "-9223372036854775809" is Float.
        return m <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1
                   ? NodeKind::Int
                   : NodeKind::Float;
    }
    if (is_core_float(s) || is_special_float(s)) {
        return NodeKind::Float;
    }
    return NodeKind::String;
}

bool Document::scalar_text(NodeId id, std::string_view& out) const {
    const Node& n = nodes_[id];
    // Text lives either in the caller's source (kInSource) or in the document's own string arena;
    // the flag picks which.
    if (n.kind == NodeKind::String || (n.flags & kText) != 0) {
        out = ((n.flags & kInSource) != 0 ? source_ : std::string_view(strings_))
                  .substr(n.text.start, n.text.length);
        return true;
    }
    return false;
}

std::string_view Document::string(NodeId id) const {
    const Node& n = nodes_[id];
    return ((n.flags & kInSource) != 0 ? source_ : std::string_view(strings_))
        .substr(n.text.start, n.text.length);
}

// Without kText the value is decoded in the union; a UInt is read through a signed cast.
std::int64_t Document::as_int(NodeId id) const {
    const Node& n = nodes_[id];
    if ((n.flags & kText) == 0) {
        return n.kind == NodeKind::UInt ? static_cast<std::int64_t>(n.u) : n.i;
    }
    return text_as_int(string(id));
}

std::uint64_t Document::as_uint(NodeId id) const {
    const Node& n = nodes_[id];
    if ((n.flags & kText) == 0) {
        return n.kind == NodeKind::Int ? static_cast<std::uint64_t>(n.i) : n.u;
    }
    return text_as_uint(string(id));
}

// Null, Bool, String and collections give 0.0.
double Document::as_double(NodeId id) const {
    const Node& n = nodes_[id];
    switch (n.kind) {
    case NodeKind::Int:
        return static_cast<double>(as_int(id));
    case NodeKind::UInt:
        return static_cast<double>(as_uint(id));
    case NodeKind::Float:
        return (n.flags & kText) != 0 ? parse_core_double(string(id)) : n.f;
    default:
        return 0.0;
    }
}

bool Document::as_bool(NodeId id) const {
    const Node& n = nodes_[id];
    if ((n.flags & kText) == 0) {
        return n.b;
    }
    return text_as_bool(string(id));
}

ReadResult<nlohmann::json> Document::to_value(NodeId id) const {
    using nlohmann::json;
    const Node& n = nodes_[id];
    switch (n.kind) {
    case NodeKind::Null:
        return json(nullptr);
    case NodeKind::Bool:
        return json(as_bool(id));
    case NodeKind::Int:
        return json(as_int(id));
    case NodeKind::UInt:
        return json(as_uint(id));
    case NodeKind::Float:
        return json(as_double(id));
    case NodeKind::String:
        return json(std::string(string(id)));
    case NodeKind::Seq: {
        json out = json::array();
        auto items = children(id);
        // Reserving up front keeps one allocation per sequence however long it is.
        out.get_ref<json::array_t&>().reserve(items.size());
        for (NodeId item : items) {
            auto v = to_value(item);
            if (!v) {
                return v;
            }
            out.push_back(std::move(*v));
        }
        return out;
    }
    case NodeKind::Map: {
        json out = json::object();
        auto& obj = out.get_ref<json::object_t&>();
        auto kids = children(id);
        // Children alternate key and value; the k + 1 bound means an odd trailing child is never
        // read.
        for (std::size_t k = 0; k + 1 < kids.size(); k += 2) {
            std::string_view key;
            // Only keys with text can be used: JSON strings and YAML scalars with kept text.
            // Others, such as a collection used as a key, give the type error.
            if (!scalar_text(kids[k], key)) {
                return std::unexpected(type_error(kids[k], "a string"));
            }
            auto v = to_value(kids[k + 1]);
            if (!v) {
                return v;
            }
            // object_t is ordered by key, and insert_or_assign lets a repeated key's later value
            // replace the earlier one.
            obj.insert_or_assign(std::string(key), std::move(*v));
        }
        return out;
    }
    }
    return json(nullptr);
}

ReadResult<void> Document::check_value(NodeId id) const {
    if (json_) {
        // Skipping the walk is valid because JSON gives no non-string key for the checks below to
        // catch.
        return {}; // JSON keys are always strings
    }
    const Node& n = nodes_[id];
    if (n.kind == NodeKind::Seq) {
        for (NodeId item : children(id)) {
            if (auto r = check_value(item); !r) {
                return r;
            }
        }
    } else if (n.kind == NodeKind::Map) {
        auto kids = children(id);
        for (std::size_t k = 0; k + 1 < kids.size(); k += 2) {
            if (!is_scalar(kids[k])) {
                return std::unexpected(type_error(kids[k], "a string"));
            }
            if (auto r = check_value(kids[k + 1]); !r) {
                return r;
            }
        }
    }
    return {};
}

std::string Document::where(NodeId id) const {
    // The offset is clamped so a node recorded at the end of the text cannot read past the source.
    const std::size_t offset = std::min<std::size_t>(nodes_[id].offset, source_.size());
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < offset; ++i) {
        const char c = source_[i];
        if (c == '\n') {
            ++line;
            column = 1;
        } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++column;
        }
    }
    return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

ReadError Document::error(NodeId id, std::string_view message) const {
    return {std::string(message) + where(id)};
}

std::string Document::describe(NodeId id) const {
    const Node& n = nodes_[id];
    std::string_view text;
    // YAML numbers are shown as written, e.g. integer `0x1F` rather than 31; JSON numbers are
    // formatted from their value.
    const bool has_text = (n.flags & kText) != 0 && scalar_text(id, text);
    switch (n.kind) {
    case NodeKind::Null:
        return "null";
    case NodeKind::Bool:
        return std::string("boolean `") + (as_bool(id) ? "true" : "false") + "`";
    case NodeKind::Int:
        return "integer `" + (has_text ? std::string(text) : std::to_string(as_int(id))) + "`";
    case NodeKind::UInt:
        return "integer `" + (has_text ? std::string(text) : std::to_string(as_uint(id))) + "`";
    case NodeKind::Float:
        return "floating point `" + (has_text ? std::string(text) : format_double(as_double(id))) +
               "`";
    case NodeKind::String: {
        std::string s = std::string(string(id));
        // Long strings are cut to their first 64 bytes so that messages stay short.
        if (s.size() > 64) {
            s = s.substr(0, 64) + "...";
        }
        return "string \"" + s + "\"";
    }
    case NodeKind::Seq:
        return "sequence";
    case NodeKind::Map:
        return "map";
    }
    return "value";
}

ReadError Document::type_error(NodeId id, std::string_view expected) const {
    return error(id, "invalid type: " + describe(id) + ", expected " + std::string(expected));
}

} // namespace orlim_text
