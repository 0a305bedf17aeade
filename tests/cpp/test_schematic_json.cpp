// The event-stream reader of one-cell YAML schematics (LeanCells) against the document reader:
// whatever it accepts it must write exactly as the model would, and whatever the document
// reader refuses it must leave alone, so that the error comes from the document reader.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "orlim_core/schematic/load.hpp"
#include "px_netlist/lean.hpp"

namespace {

using orlim_core::schematic::is_flat_netlist;
using orlim_core::schematic::read_schematic;
using px_netlist::LeanCells;

// The document reader's compact JSON of the text read as load_schematics reads it, or its
// error message prefixed with "error: ".
std::string reference(const std::string& text) {
    auto doc = orlim_text::Document::from_yaml(text);
    if (!doc) {
        return "error: " + doc.error().message;
    }
    auto cells = read_schematic(text, *doc, "cell");
    if (!cells) {
        return "error: " + cells.error().message;
    }
    return px_netlist::recursive_to_json(*cells, false);
}

// What the loader takes from the event reader: one cell (more need the model's checks).
std::optional<std::string> lean(const std::string& text) {
    auto cells = LeanCells::from_yaml(text, is_flat_netlist(text), "cell");
    if (!cells || cells->size() != 1) {
        return std::nullopt;
    }
    return cells->to_json();
}

// Documents the event reader must take, each exercising rules whose output is easy to get
// subtly wrong: typing of scalars, key order of settings and nested values, repeated keys,
// instance port trimming, empty values, extra keys.
const std::vector<std::string> kAccepted = {
    "instances:\n  a: straight\n  b:\n    component: bend\n    settings: {w: 1, a: 2.50, m: "
    "0x1F, n: 0o17, o: -0, p: 1e3, q: .5, r: -.inf, s: .nan, t: 'true', u: True, v: ~, x: "
    "18446744073709551616, y: -9223372036854775809, z: \"\\u00e9\"}\n"
    "ports:\n  o1: ' a , o1 '\n",
    // Settings in ascending key order, a repeated key keeps its last value; nested objects too.
    "instances:\n  a:\n    component: c\n    settings:\n      z: 1\n      b: {y: 1, x: [1, {b: "
    "2, a: 1}]}\n      z: 3\n      10: x\n",
    // Repeated instance keeps its first position with the last value; repeated fields of an
    // instance: the last one counts.
    "instances:\n  a: x\n  b: y\n  a:\n    component: z\n    component: w\n    virtual: true\n"
    "    info: {k: 1}\nports: {}\n",
    // Arrays: map, sequence, partial, repeated field, non-converting ones dropped silently.
    "instances:\n  a: {component: c, array: {columns: 2, rows: 3, column_pitch: 10, row_pitch: "
    "0.1}}\n  b: {component: c, array: [2, 2, 1.5]}\n  c: {component: c, array: {columns: "
    "-1}}\n  d: {component: c, array: {columns: 2, columns: 4}}\n  e: {component: c, array: "
    "x}\n  f: {component: c, array: [1, 2, 3, 4, 5]}\n  g: {component: c, array: {rows: 2.5}}\n"
    "  h: {component: c, array: [], virtual: 'true'}\n",
    // Connections keyed by trimmed ports; nets with empty items, unknown keys, missing ends;
    // ports repeated.
    "connections:\n  a,o1: b,o1\n  ' a , o1': c,o2\n  b,o2: 'c , o3,x'\nnets:\n  -\n  - {p1: "
    "'a,o1'}\n  - {p2: 'b,o1', other: {[1]: 2}}\n  - p1: a,o2\n    p2: b,o2\nports:\n  o1: a,o1\n "
    " o2: b,o1\n  o1: c,o1\n",
    // Placements: document order, repeated fields and entries, empty entries.
    "placements:\n  a: {y: 2, x: 1, x: 3}\n  b:\n  a: {rotation: 90}\ninstances: {}\n",
    // Extra keys in document order (repeated ones replaced), "_extra" dropped unread; empty
    // top-level values; a repeated section replaces the earlier one.
    "nets:\nname: chip\nports:\ninstances:\n  a: x\n_extra: {[1]: 2}\npdk: {b: 1, a: 2}\nname: "
    "x2\ninstances:\n  b: y\nplacements:\n",
    // Not flat by its first line, but a netlist field among the top-level keys makes it one
    // netlist (as does a byte order mark hiding the first line).
    "name: chip\nnets: []\npdk:\n  a: 1\n",
    "pdk:\ninstances:\n  a: b\n",
    "\xEF\xBB\xBFinstances:\n  a: b\n",
    // A map of cells (one cell) and a document marker with a comment first.
    "# comment\n---\ntop:\n  instances:\n    a: b\n  nets: []\n",
    "top:\n",
    "name: {instances: {}}\n",
    // Block scalars, quoted keys and non-ASCII text.
    "instances:\n  \"é\":\n    component: |\n      multi\n      line\n    settings:\n      'k': "
    ">\n        folded\n",
};

// Documents the document reader refuses or that the event reader leaves to it.
const std::vector<std::string> kLeft = {
    "instances:\n  a: 1\n",                              // component not a string
    "instances:\n  a:\n",                                // instance with no value
    "instances:\n  a: {settings: {}}\n",                 // no component
    "instances:\n  a: {component: c, settings:}\n",      // settings with no value
    "instances:\n  a: {component: c, settings: [1]}\n",  // settings not a map
    "instances:\n  a: {component: c, info: {[1]: 2}}\n", // non-scalar key in a value
    "instances:\n  a: {component: c, array: {columns: 2000000, rows: 2000}}\n", // too large
    "nets:\n  - {p1: 'a,o1', p1: 'b,o1'}\n",                  // repeated net field
    "nets:\n  - x\n",                                         // net not a map
    "nets: ~\n",                                              // explicit null
    "ports:\n  o1: noport\n",                                 // no comma
    "connections:\n  a,o1: [b]\n",                            // not a text
    "routes:\n  r: {links: {'a,o1': 'b,o1'}}\n",              // routes go to the model
    "instances:\n  a: &x b\n  c: *x\n",                       // aliases
    "instances:\n  a: b\n---\nx: 1\n",                        // two documents
    "instances:\n  a: b\n  : : :\n",                          // syntax error
    "instances: [\n",                                         // syntax error at the end
    "name: chip\nnets: [x]\n",                                // flat, and fails as such
    "top:\n  instances: {a: b}\nsub:\n  instances: {c: d}\n", // two cells
    "",                                                       // empty document
    "- a\n",
    // not a map
};

TEST(SchematicJson, AcceptedDocumentsWriteExactlyWhatTheModelWrites) {
    for (const std::string& text : kAccepted) {
        SCOPED_TRACE(text);
        const std::string expected = reference(text);
        ASSERT_FALSE(expected.starts_with("error: ")) << expected;
        auto got = lean(text);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, expected);
    }
}

// The model built from the event reader equals the document reader's, with free-form values
// kept or left out; maps of several cells included.
TEST(SchematicJson, ModelFromEventsMatchesTheDocumentReader) {
    std::vector<std::string> texts = kAccepted;
    texts.push_back("top:\n  instances: {a: b}\nsub:\n  instances: {c: {component: d, settings: "
                    "{x: 1}}}\n  placements: {c: {x: 1}}\ntop:\n  nets: [{p1: 'a,o1'}]\n");
    for (const std::string& text : texts) {
        for (const bool keep : {true, false}) {
            SCOPED_TRACE(text + (keep ? " (values kept)" : " (values left out)"));
            auto doc = orlim_text::Document::from_yaml(text);
            ASSERT_TRUE(doc.has_value());
            auto expected = read_schematic(text, *doc, "cell", {.keep_values = keep});
            ASSERT_TRUE(expected.has_value());
            auto cells = LeanCells::from_yaml(text, is_flat_netlist(text), "cell");
            ASSERT_TRUE(cells.has_value());
            const auto model = std::move(*cells).to_model({.keep_values = keep});
            EXPECT_EQ(px_netlist::recursive_to_json(model, false),
                      px_netlist::recursive_to_json(*expected, false));
        }
    }
}

TEST(SchematicJson, DocumentsTheEventReaderCannotTakeAreLeftToTheDocumentReader) {
    for (const std::string& text : kLeft) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(lean(text).has_value()) << reference(text);
    }
}

class TempDir {
public:
    TempDir() : path_(std::filesystem::temp_directory_path() / "orlim_schematic_json") {
        std::filesystem::create_directories(path_);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    std::string write(const std::string& name, const std::string& text) const {
        const auto p = path_ / name;
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }

private:
    std::filesystem::path path_;
};

// Loading as JSON gives the same text or error as loading the model and writing it, for the
// direct path, for its fall-backs and for several files.
TEST(SchematicJson, LoadingAsJsonMatchesTheModel) {
    using namespace orlim_core::schematic;
    TempDir dir;
    const std::string flat = dir.write("chip.pic.yml", kAccepted[0]);
    const std::string other = dir.write("other.yml", "instances:\n  z: y\n");
    const std::string named = dir.write("named.yml", "name: chip\ninstances:\n  z: y\n");
    const std::string two =
        dir.write("two.pic.yml", "top:\n  instances: {a: b}\nsub:\n  instances: {c: d}\n");
    const std::string bad = dir.write("bad.pic.yml", "instances:\n  a: 1\n");
    const std::string routes =
        dir.write("routes.pic.yml", "routes:\n  r: {links: {'a,o1': 'b,o1'}}\n");
    const std::vector<std::vector<SchematicEntry>> cases = {
        {{std::nullopt, flat}},   {{"named", flat}},
        {{std::nullopt, named}},  {{std::nullopt, two}},
        {{std::nullopt, routes}}, {{std::nullopt, flat}, {std::nullopt, other}},
        {{std::nullopt, bad}},    {{std::nullopt, dir.write("missing/x.pic.yml", "")}},
    };
    for (const auto& entries : cases) {
        SCOPED_TRACE(entries.front().path);
        auto expected = load_schematics(entries);
        auto got = load_schematics_json(entries);
        ASSERT_EQ(got.has_value(), expected.has_value());
        if (expected) {
            EXPECT_EQ(*got, px_netlist::recursive_to_json(*expected, false));
        } else {
            EXPECT_EQ(got.error().display(), expected.error().display());
        }
    }
}

} // namespace
