// The YAML reader: the document tree it builds (order, duplicate keys, scalar style, positions)
// and the documents it refuses.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orlim_text/document.hpp"

using orlim_text::Document;
using orlim_text::NodeId;
using orlim_text::NodeKind;
using namespace std::string_literals;

namespace {

// Parses the text and records a test failure carrying the reader's own error message when parsing
// fails. On failure it returns a default-constructed Document, so the test body keeps running and
// its later checks fail on their own.
Document read(std::string_view text) {
    auto doc = Document::from_yaml(text);
    EXPECT_TRUE(doc.has_value()) << doc.error().message;
    return doc ? std::move(*doc) : Document{};
}

// The value under a key of a mapping (the last one when the key repeats).
NodeId value_of(const Document& doc, NodeId map, std::string_view key) {
    auto kids = doc.children(map);
    // The mapping's own id marks "not found", and the EXPECT_NE below reports a key that never
    // matched.
    NodeId found = map;
    // Children alternate key, value, key, value, so the loop steps by two, and k + 1 keeps the
    // value index in range. Each match overwrites found, so for "b: 1, a: 2, b: 3" the node for 3
    // wins. Keys that are not scalars are skipped because scalar_text returns false for them.
    for (std::size_t k = 0; k + 1 < kids.size(); k += 2) {
        std::string_view text;
        if (doc.scalar_text(kids[k], text) && text == key) {
            found = kids[k + 1];
        }
    }
    EXPECT_NE(found, map) << "no key " << key;
    return found;
}

std::vector<std::string> keys(const Document& doc, NodeId map) {
    std::vector<std::string> out;
    auto kids = doc.children(map);
    // Every even index is a key, so the result has one entry per key/value pair in document order,
    // duplicates included.
    for (std::size_t k = 0; k < kids.size(); k += 2) {
        std::string_view text;
        EXPECT_TRUE(doc.scalar_text(kids[k], text));
        out.emplace_back(text);
    }
    return out;
}

TEST(YamlReader, SequenceWithAnEmptyEntry) {
    const Document doc = read("nets:\n- p1: 'a,o1'\n  p2: 'b,o1'\n-\n- p1: 'c,o1'\n  p2: 'd,o1'\n");
    const NodeId nets = value_of(doc, doc.root(), "nets");
    ASSERT_EQ(doc.kind(nets), NodeKind::Seq);
    auto items = doc.children(nets);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(doc.kind(items[0]), NodeKind::Map);
    EXPECT_TRUE(doc.is_empty_scalar(items[1]));
    EXPECT_EQ(doc.where(items[1]), " at line 4 column 2");
    EXPECT_EQ(doc.string(value_of(doc, items[2], "p1")), "c,o1");
}

TEST(YamlReader, EmptyInputWithoutDataIsAnEmptyDocument) {
    // Covers a default string_view with no data and a zero-length view over a literal; each must
    // give a root that is an empty scalar.
    for (const std::string_view text : {std::string_view(), std::string_view("", 0)}) {
        auto doc = Document::from_yaml(text);
        ASSERT_TRUE(doc) << doc.error().message;
        EXPECT_TRUE(doc->is_empty_scalar(doc->root()));
    }
}

TEST(YamlReader, DuplicateKeysKeptInDocumentOrder) {
    // Repeated keys are not an error, neither at top level nor inside a flow mapping, and value_of
    // picks the later one.
    const Document doc = read("b: 1\na: 2\nb: 3\nc: {x: 1, x: 2}\n");
    EXPECT_EQ(keys(doc, doc.root()), (std::vector<std::string>{"b", "a", "b", "c"}));
    EXPECT_EQ(doc.as_int(value_of(doc, doc.root(), "b")), 3);
    EXPECT_EQ(keys(doc, value_of(doc, doc.root(), "c")), (std::vector<std::string>{"x", "x"}));
}

TEST(YamlReader, PlainScalarsTypedQuotedOnesAreText) {
    struct Case {
        const char* value;
        NodeKind kind;
        bool quoted;
        const char* text;
    };
    // Plain scalars get a typed kind, while quoted, literal and folded ones stay String with
    // kQuoted set. "-0x1F" stays String, unlike "0x1F", and "yes" is not a Bool. The largest
    // 64-bit value still reads as UInt. The last column is the decoded text: 'a''''b' collapses
    // each doubled quote into a''b. The literal block keeps its final newline, and ">-" joins
    // lines with a space and strips the newline. In the multi-line single-quoted case, one line
    // break becomes a space and an empty line becomes a newline.
    const Case cases[] = {
        {"12", NodeKind::UInt, false, "12"},
        {"-12", NodeKind::Int, false, "-12"},
        {"0x1F", NodeKind::UInt, false, "0x1F"},
        {"-0x1F", NodeKind::String, false, "-0x1F"},
        {"0o17", NodeKind::UInt, false, "0o17"},
        {"18446744073709551615", NodeKind::UInt, false, "18446744073709551615"},
        {"1.5e3", NodeKind::Float, false, "1.5e3"},
        {".inf", NodeKind::Float, false, ".inf"},
        {"true", NodeKind::Bool, false, "true"},
        {"yes", NodeKind::String, false, "yes"},
        {"~", NodeKind::Null, false, "~"},
        {"null", NodeKind::Null, false, "null"},
        {"'12'", NodeKind::String, true, "12"},
        {"\"true\"", NodeKind::String, true, "true"},
        {"''", NodeKind::String, true, ""},
        {"'a''''b'", NodeKind::String, true, "a''b"},
        {"\"t\\tx\\u00e9\"", NodeKind::String, true, "t\tx\xc3\xa9"},
        {"|\n  12\n", NodeKind::String, true, "12\n"},
        {">-\n  a\n  b\n", NodeKind::String, true, "a b"},
        {"'one\n  two\n\n  three'", NodeKind::String, true, "one two\nthree"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // The trailing newline lets block scalars end at the end of input.
        const std::string source = std::string("k: ") + c.value + "\n";
        const Document doc = read(source);
        const NodeId v = value_of(doc, doc.root(), "k");
        EXPECT_EQ(doc.kind(v), c.kind);
        EXPECT_EQ((doc.node(v).flags & Document::kQuoted) != 0, c.quoted);
        EXPECT_FALSE(doc.is_empty_scalar(v));
        std::string_view text;
        ASSERT_TRUE(doc.scalar_text(v, text));
        EXPECT_EQ(text, c.text);
    }
    // "k:" with nothing after it is both empty and Null, whereas "~" and "null" are Null but not
    // empty.
    const Document empty = read("k:\n");
    EXPECT_TRUE(empty.is_empty_scalar(value_of(empty, empty.root(), "k")));
    EXPECT_EQ(empty.kind(value_of(empty, empty.root(), "k")), NodeKind::Null);
}

// Positions count lines and characters (not bytes) from 1, also after multi-byte characters, a
// byte order mark and CRLF line ends.
TEST(YamlReader, NodePositions) {
    struct Case {
        const char* text;
        const char* key;
        const char* where;
    };
    // Each multi-byte sequence counts as one column, and a byte order mark or CR does not shift
    // positions. In the flow case: "{" 1, one character 2, ":" 3, space 4, two characters 5–6, ","
    // 7, space 8, "k" 9, ":" 10, space 11, so x is at 12.
    const Case cases[] = {
        {"a: 1\nk: [1, x]\n", "k", " at line 2 column 4"},
        {"\xc3\xa9\xc3\xa9: \xe2\x82\xac\nk: x\n", "k", " at line 2 column 4"},
        {"{\xc3\xa9: \xe2\x82\xac\xe2\x82\xac, k: x}\n", "k", " at line 1 column 12"},
        {"\xef\xbb\xbf"
         "a: 1\r\nk: x\r\n",
         "k", " at line 2 column 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto doc = Document::from_yaml(c.text);
        ASSERT_TRUE(doc.has_value()) << doc.error().message;
        EXPECT_EQ(doc->where(value_of(*doc, doc->root(), c.key)), c.where);
    }
}

TEST(YamlReader, ErrorsCarryLineAndColumn) {
    struct Case {
        std::string text;
        const char* message;
    };
    // The "s" suffix keeps the embedded NUL inside the std::string. Columns point at the first bad
    // byte; in the third case that is 1 for the first character, 2 for ":", 3 for the space, 4 for
    // the next character and 5 for the bad byte. The 200 nested brackets exceed the nesting limit.
    const Case cases[] = {
        {"instances:\n  a: x\n  b: y\n\0\nnets:\n- p1: 'a,o1'\n"s,
         "NUL character is not allowed at line 4 column 1"},
        {"a: x\x01y\n", "control character U+0001 is not allowed at line 1 column 5"},
        {"\xc3\xa9: \xc3\xa9\xff\n", "invalid UTF-8 at line 1 column 5"},
        {"a: b\n\xc3\xa9: \xe2\x82x\n", "invalid UTF-8 at line 2 column 4"},
        {"a: [b\n", "did not find expected ',' or ']' at line 2 column 1 (while parsing a flow "
                    "sequence at line 1 column 4)"},
        {"a:\n  b: 1\n c: 2\n", "did not find expected key at line 3 column 2"},
        {"a: 1\n---\nb: 2\n", "more than one document is not supported at line 2 column 1"},
        {"a: *x\n", "unknown anchor *x at line 1 column 4"},
        {"a: &x [1, *x]\n", "recursive alias *x at line 1 column 11"},
        {std::string(200, '[') + std::string(200, ']'), "recursion limit exceeded at line 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto doc = Document::from_yaml(c.text);
        ASSERT_FALSE(doc.has_value());
        // find() matches a substring, so messages may carry text beyond the expected part.
        EXPECT_NE(doc.error().message.find(c.message), std::string::npos) << doc.error().message;
    }
}

TEST(YamlReader, AliasesSharedWithinBudget) {
    // A 1 MB scalar referenced ten times is a sane document.
    std::string text = "big: &big " + std::string(1 << 20, 'x') + "\nuses: [";
    // Every alias resolves to the anchor's own node id, so the ten 1 MB uses stay within the byte
    // budget.
    for (int i = 0; i < 10; ++i) {
        text += "*big, ";
    }
    text += "]\n";
    const Document doc = read(text);
    const NodeId big = value_of(doc, doc.root(), "big");
    for (NodeId use : doc.children(value_of(doc, doc.root(), "uses"))) {
        EXPECT_EQ(use, big);
    }
}

TEST(YamlReader, AliasBombsRefused) {
    // By nodes: ten references per level, seven levels.
    std::string nodes = "a: &a [1,1,1,1,1,1,1,1,1,1]\n";
    for (char level = 'b'; level <= 'g'; ++level) {
        nodes += std::string(1, level) + ": &" + level + " [";
        for (int i = 0; i < 10; ++i) {
            nodes += std::string("*") + static_cast<char>(level - 1) + ",";
        }
        nodes += "]\n";
    }
    // By bytes: few nodes, each a 1 MB scalar.
    std::string bytes = "big: &big " + std::string(1 << 20, 'x') + "\nuses: [";
    for (int i = 0; i < 20'000; ++i) {
        bytes += "*big,";
    }
    bytes += "]\n";
    const std::pair<std::string, const char*> cases[] = {
        {nodes, " nodes at line 7 column "},
        {bytes, " bytes at line 2 column "},
    };
    // Both cases share the message prefix and differ only in which budget was hit and its line;
    // the column is left open.
    for (const auto& [text, what] : cases) {
        auto doc = Document::from_yaml(text);
        ASSERT_FALSE(doc.has_value());
        EXPECT_NE(
            doc.error().message.find("repetition limit exceeded: aliases expand to more than"),
            std::string::npos)
            << doc.error().message;
        EXPECT_NE(doc.error().message.find(what), std::string::npos) << doc.error().message;
    }
}

} // namespace
