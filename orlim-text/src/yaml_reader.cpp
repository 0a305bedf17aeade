// YAML text into a Document, through libyaml's event parser.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include <yaml.h>

#include "document_builder.hpp"
#include "orlim_text/yaml_events.hpp"

namespace orlim_text {

namespace {

// Alias expansion budget: a small file must not stand for a huge value. Every scalar and
// collection counts as a node, every scalar byte as a byte, and an alias counts everything its
// anchor holds once more.
constexpr std::size_t kAliasNodesBase = 2'000'000;
// 64 MiB. from_yaml adds twice the text length to each base, so a 1,000,000-byte text may expand
// to 67,108,864 + 2,000,000 bytes and 4,000,000 nodes before aliases are refused.
constexpr std::size_t kAliasBytesBase = std::size_t{64} << 20;

// Owns one libyaml parser: ok records whether yaml_parser_initialize succeeded, and the destructor
// deletes the parser only then. Copies are deleted because two of them would both delete the same
// parser state.
struct Parser {
    yaml_parser_t p;
    bool ok;
    Parser() : ok(yaml_parser_initialize(&p) != 0) {}
    ~Parser() {
        if (ok) {
            yaml_parser_delete(&p);
        }
    }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;
};

// Releases its event when it leaves scope, so every return from the read loop frees the current
// event. After a failed parse the caller sets the type to YAML_NO_EVENT so this release has
// nothing to free.
struct Event {
    yaml_event_t e;
    ~Event() { yaml_event_delete(&e); }
};

// True for a UTF-8 continuation byte, 0x80 to 0xBF: in "é", bytes C3 A9, only A9 is one. Counting
// the other bytes counts characters.
bool continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The parser's marks count characters; the document keeps byte offsets. Marks arrive nearly in
// order, so a cursor that walks from the previous mark costs a single pass over the text.
class ByteOffsets {
public:
    // Character 0 maps to byte `start`, the first byte the parser was given, since its marks count
    // from there.
    ByteOffsets(std::string_view text, std::size_t start)
        : text_(text), start_(start), bytes_(start) {}
    // Moves from the last position one character at a time, a forward step passing a lead byte and
    // its continuation bytes. Example with bytes a C3 A9 ' ': at(2) from 0 goes to byte 1, then to
    // byte 3. It never passes the text end.
    std::size_t at(std::size_t index) {
        while (chars_ < index && bytes_ < text_.size()) {
            ++chars_;
            ++bytes_;
            while (bytes_ < text_.size() && continuation(text_[bytes_])) {
                ++bytes_;
            }
        }
        // Needed when an earlier mark is asked for after a later one, as parser_error asks for the
        // context mark after the problem mark; it never goes below `start`.
        while (chars_ > index && bytes_ > start_) {
            --chars_;
            --bytes_;
            while (bytes_ > start_ && continuation(text_[bytes_])) {
                --bytes_;
            }
        }
        return bytes_;
    }

private:
    std::string_view text_;
    std::size_t start_, chars_ = 0, bytes_;
};

// " at line L column C" for a byte offset (1-based, columns in characters), as Document::where.
std::string position(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else if (!continuation(text[i])) {
            ++column;
        }
    }
    return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// The parser's error; it read the text from byte `start` on.
std::string parser_error(const yaml_parser_t& p, std::string_view text, std::size_t start,
                         ByteOffsets& offsets) {
    const std::string problem = p.problem != nullptr ? p.problem : "invalid YAML";
    // Reader errors give problem_offset in bytes of the input the parser was given, so only
    // `start` is added; other errors give marks in characters, converted through `offsets`.
    switch (p.error) {
    case YAML_MEMORY_ERROR:
        return "out of memory while reading YAML";
    case YAML_READER_ERROR: {
        std::string what = problem;
        std::size_t offset = start + p.problem_offset;
        if (problem.find("UTF-8") != std::string::npos ||
            problem.find("Unicode") != std::string::npos) {
            what = "invalid UTF-8";
            // A bad trailing byte is reported where it stands; point at its sequence instead.
            if (problem.find("trailing") != std::string::npos) {
                // Walks back at most 3 bytes, never before `start`, to the first byte of 0xC0 or
                // more, the lead byte of the sequence. Example: lead byte at 9 and bad trailing
                // byte reported at 10 gives offset 9.
                for (std::size_t back = 1; back <= 3 && start + back <= offset; ++back) {
                    if (static_cast<unsigned char>(text[offset - back]) >= 0xC0) {
                        offset -= back;
                        break;
                    }
                }
            }
        } else if (problem.find("control characters") != std::string::npos) {
            // Formatted for any value; a NUL then takes its own wording instead. %04X pads to four
            // hex digits.
            char buf[64];
            std::snprintf(buf, sizeof buf, "control character U+%04X is not allowed",
                          static_cast<unsigned>(p.problem_value));
            what = p.problem_value == 0 ? "NUL character is not allowed" : buf;
        }
        return what + position(text, offset);
    }
    default: {
        // `offsets` is the read loop's cursor, so this conversion walks from wherever the last
        // event left it.
        std::string message = problem + position(text, offsets.at(p.problem_mark.index));
        if (p.context != nullptr) {
            message += std::string(" (") + p.context +
                       position(text, offsets.at(p.context_mark.index)) + ")";
        }
        return message;
    }
    }
}

std::string_view as_view(const yaml_char_t* s) {
    return s != nullptr ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view{};
}

// A completed anchor: the node it names and what one alias of it adds to the budgets.
struct Anchor {
    NodeId id;
    std::size_t nodes, bytes; // what one reference expands to
};

// is_transparent lets anchors.find take a string_view without building a std::string; it pairs
// with std::equal_to<> in the map's type.
struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

} // namespace

// Feeds libyaml events one by one into the Builder, keeping anchors and the alias budgets beside
// it; the first error ends the read with a message and its position.
ReadResult<Document> Document::from_yaml(std::string_view text) {
    Parser parser;
    if (!parser.ok) {
        return std::unexpected(ReadError{"cannot create the YAML reader"});
    }
    yaml_parser_set_encoding(&parser.p, YAML_UTF8_ENCODING);
    // A byte order mark is skipped here: told the encoding, the parser would take it for text.
    const std::size_t start = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    // An empty view may have no data at all, which the parser refuses with an abort.
    const char* input = text.data() != nullptr ? text.data() + start : "";
    yaml_parser_set_input_string(&parser.p, reinterpret_cast<const unsigned char*>(input),
                                 text.size() - start);

    Builder b(text, false);
    // Counts from `start` like the parser's marks, since the parser never sees the byte order
    // mark.
    ByteOffsets offsets(text, start);
    std::unordered_map<std::string, Anchor, NameHash, std::equal_to<>> anchors;
    // An anchored collection whose end has not come yet: depth is the builder's depth right after
    // begin, and the counters at open are subtracted at its end to give what it holds.
    struct OpenAnchor {
        std::string name;
        NodeId id;
        std::size_t depth, nodes_at_open, bytes_at_open;
    };
    std::vector<OpenAnchor> open_anchors;
    // Example: a 10,000-byte text gets 2,020,000 nodes and 67,128,864 bytes.
    const std::size_t node_budget = kAliasNodesBase + 2 * text.size();
    const std::size_t byte_budget = kAliasBytesBase + 2 * text.size();
    std::size_t nodes = 0, bytes = 0; // with aliases expanded
    int documents = 0;

    for (;;) {
        Event ev;
        if (yaml_parser_parse(&parser.p, &ev.e) == 0) {
            ev.e.type = YAML_NO_EVENT; // nothing to release
            return std::unexpected(ReadError{parser_error(parser.p, text, start, offsets)});
        }
        // Every error from here on is reported at the byte where this event starts.
        const std::size_t offset = offsets.at(ev.e.start_mark.index);
        auto fail = [&](std::string message) {
            return std::unexpected(ReadError{message + position(text, offset)});
        };
        switch (ev.e.type) {
        case YAML_STREAM_END_EVENT:
            if (documents == 0) {
                // An empty stream reads as one empty value.
                b.text_scalar(NodeKind::Null, kText | kEmpty, {}, 0);
            }
            return b.finish();
        case YAML_DOCUMENT_START_EVENT:
            if (++documents > 1) {
                return fail(
                    "deserializing from YAML containing more than one document is not supported");
            }
            break;
        case YAML_MAPPING_START_EVENT:
        case YAML_SEQUENCE_START_EVENT: {
            const bool map = ev.e.type == YAML_MAPPING_START_EVENT;
            if (!b.begin(map ? NodeKind::Map : NodeKind::Seq, offset)) {
                // begin fails either at the builder's depth limit or for size; the depth tells
                // which.
                return fail(b.depth() >= Builder::kMaxDepth ? "recursion limit exceeded"
                                                            : "document too large");
            }
            const yaml_char_t* anchor =
                map ? ev.e.data.mapping_start.anchor : ev.e.data.sequence_start.anchor;
            if (anchor != nullptr) {
                // node_count() - 1 is taken as the id of the collection begin just added.
                open_anchors.push_back({std::string(as_view(anchor)),
                                        static_cast<NodeId>(b.node_count() - 1), b.depth(), nodes,
                                        bytes});
            }
            // Counted after the snapshot above, so an anchored collection's node count includes
            // the collection itself.
            ++nodes;
            break;
        }
        case YAML_MAPPING_END_EVENT:
        case YAML_SEQUENCE_END_EVENT: {
            // Read before end(), which lowers the depth, so it equals the depth recorded when an
            // anchored collection at this level opened: a map anchored at depth 2 closes while
            // depth() is still 2.
            const std::size_t depth = b.depth();
            NodeId closed = 0;
            if (!b.end(closed)) {
                return fail("document too large");
            }
            // Collections close in reverse order of opening, so only the top of the stack can
            // close here.
            if (!open_anchors.empty() && open_anchors.back().depth == depth) {
                OpenAnchor& a = open_anchors.back();
                // A repeated anchor name replaces the earlier one, so later aliases mean the
                // latest definition. Example: an anchored map of 3 scalars of 5 bytes each counts
                // 4 nodes and 15 bytes.
                anchors.insert_or_assign(std::move(a.name), Anchor{a.id, nodes - a.nodes_at_open,
                                                                   bytes - a.bytes_at_open});
                open_anchors.pop_back();
            }
            break;
        }
        case YAML_SCALAR_EVENT: {
            const auto& s = ev.e.data.scalar;
            const std::string_view value(reinterpret_cast<const char*>(s.value), s.length);
            std::uint8_t flags = kText;
            NodeKind kind = NodeKind::String;
            // Only plain scalars get a resolved kind; any other style, block styles included,
            // stays a String marked kQuoted.
            if (s.style == YAML_PLAIN_SCALAR_STYLE) {
                kind = yaml_core_kind(value);
                if (value.empty()) {
                    flags |= kEmpty;
                }
            } else {
                flags |= kQuoted;
            }
            // Most scalars stand unchanged in the text (past the opening quote if quoted): those
            // are kept as spans of it rather than copied.
            const std::size_t at = offset + (s.style == YAML_SINGLE_QUOTED_SCALAR_STYLE ||
                                                     s.style == YAML_DOUBLE_QUOTED_SCALAR_STYLE
                                                 ? 1
                                                 : 0);
            // Styles up to double-quoted in libyaml's order leave out literal and folded block
            // scalars, which are always copied. Others stay in place only when the decoded value
            // matches the text there byte for byte: 'it''s' decodes to it's, which differs, so it
            // is copied.
            const bool in_source = s.style <= YAML_DOUBLE_QUOTED_SCALAR_STYLE &&
                                   at + value.size() <= text.size() &&
                                   text.compare(at, value.size(), value) == 0;
            if (!(in_source ? b.source_scalar(kind, flags, at, value.size(), offset)
                            : b.text_scalar(kind, flags, value, offset))) {
                return fail("document too large");
            }
            ++nodes;
            bytes += value.size();
            // A scalar anchor is complete at once: one node and its value's bytes.
            if (s.anchor != nullptr) {
                anchors.insert_or_assign(
                    std::string(as_view(s.anchor)),
                    Anchor{static_cast<NodeId>(b.node_count() - 1), 1, value.size()});
            }
            break;
        }
        case YAML_ALIAS_EVENT: {
            const std::string_view name = as_view(ev.e.data.alias.anchor);
            auto it = anchors.find(name);
            if (it == anchors.end()) {
                // A name not yet complete but on the open stack is used inside its own anchored
                // collection.
                bool open = false;
                for (const OpenAnchor& a : open_anchors) {
                    open = open || a.name == name;
                }
                return fail((open ? "recursive alias *" : "unknown anchor *") + std::string(name));
            }
            // Nested aliases multiply: a scalar anchor counts 1, a sequence of 10 aliases of it
            // counts 11, a sequence of 10 aliases of that counts 111, so each level multiplies by
            // about ten and the budgets stop such text early.
            nodes += it->second.nodes;
            bytes += it->second.bytes;
            if (nodes > node_budget) {
                return fail("repetition limit exceeded: aliases expand to more than " +
                            std::to_string(node_budget) + " nodes");
            }
            if (bytes > byte_budget) {
                return fail("repetition limit exceeded: aliases expand to more than " +
                            std::to_string(byte_budget) + " bytes");
            }
            // The builder gets only the anchored node's id, after both budgets have been checked.
            b.alias(it->second.id);
            break;
        }
        default:
            break;
        }
    }
}

} // namespace orlim_text

namespace orlim_text {

// One parser and its current event: has_event tells whether the event still needs releasing, and
// failed, once set, stays set.
struct YamlEvents::Impl {
    Parser parser;
    yaml_event_t event{};
    bool has_event = false;
    bool failed = false;
    ~Impl() { release(); }
    void release() {
        if (has_event) {
            yaml_event_delete(&event);
            has_event = false;
        }
    }
};

// The same byte order mark and empty-text handling as Document::from_yaml; a parser that could not
// be created leaves failed set, so the first next() gives Error.
YamlEvents::YamlEvents(std::string_view text) : impl_(std::make_unique<Impl>()) {
    if (!impl_->parser.ok) {
        impl_->failed = true;
        return;
    }
    yaml_parser_set_encoding(&impl_->parser.p, YAML_UTF8_ENCODING);
    const std::size_t start = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    const char* input = text.data() != nullptr ? text.data() + start : "";
    yaml_parser_set_input_string(&impl_->parser.p, reinterpret_cast<const unsigned char*>(input),
                                 text.size() - start);
}

YamlEvents::~YamlEvents() = default;

// Releases the previous event first; scalar_ views that event's buffer, so a scalar text from an
// earlier call is no longer valid after this one.
YamlEvents::Type YamlEvents::next() {
    Impl& m = *impl_;
    m.release();
    scalar_ = {};
    plain_ = false;
    // Once failed, every later call gives Error without parsing again.
    if (m.failed || yaml_parser_parse(&m.parser.p, &m.event) == 0) {
        m.failed = true;
        return type_ = Type::Error;
    }
    m.has_event = true;
    switch (m.event.type) {
    case YAML_STREAM_START_EVENT:
        return type_ = Type::StreamStart;
    case YAML_STREAM_END_EVENT:
        return type_ = Type::StreamEnd;
    case YAML_DOCUMENT_START_EVENT:
        return type_ = Type::DocumentStart;
    case YAML_DOCUMENT_END_EVENT:
        return type_ = Type::DocumentEnd;
    case YAML_MAPPING_START_EVENT:
        return type_ = Type::MapStart;
    case YAML_MAPPING_END_EVENT:
        return type_ = Type::MapEnd;
    case YAML_SEQUENCE_START_EVENT:
        return type_ = Type::SeqStart;
    case YAML_SEQUENCE_END_EVENT:
        return type_ = Type::SeqEnd;
    case YAML_SCALAR_EVENT: {
        const auto& s = m.event.data.scalar;
        scalar_ = std::string_view(reinterpret_cast<const char*>(s.value), s.length);
        plain_ = s.style == YAML_PLAIN_SCALAR_STYLE;
        return type_ = Type::Scalar;
    }
    case YAML_ALIAS_EVENT:
        return type_ = Type::Alias;
    case YAML_NO_EVENT:
        break;
    }
    m.failed = true;
    return type_ = Type::Error;
}

} // namespace orlim_text
