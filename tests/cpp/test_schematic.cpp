// Schematic loading and preparation: argument and file-name rules, flat-file detection,
// loading several files, placements and array names.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "orlim_core/schematic/load.hpp"
#include "orlim_core/schematic/prepare.hpp"

using namespace orlim_core::schematic;

namespace {

// The text is split at its first colon only when the name before it is non-empty, the path after
// it is non-empty and the path is not absolute; later colons stay in the path. A drive-letter
// path, an absolute path, an empty name or an empty path all keep the whole text as the path.
TEST(ParseNamedPath, NameOnlyBeforeARelativePath) {
    struct Case {
        const char* text;
        std::optional<std::string> name;
        const char* path;
    };
    const Case cases[] = {
        {"top:x.pic.yml", "top", "x.pic.yml"},
        {"top:a:b.yml", "top", "a:b.yml"},
        {"C:\\x.pic.yml", std::nullopt, "C:\\x.pic.yml"},
        {"top:/abs/x.pic.yml", std::nullopt, "top:/abs/x.pic.yml"},
        {":x.pic.yml", std::nullopt, ":x.pic.yml"},
        {"top:", std::nullopt, "top:"},
        {"x.pic.yml", std::nullopt, "x.pic.yml"},
    };
    for (const Case& c : cases) {
        const SchematicEntry e = parse_named_path(c.text);
        EXPECT_EQ(e.name, c.name) << c.text;
        EXPECT_EQ(e.path, c.path) << c.text;
    }
}

// The stem is the last path component with ".pic.yml" or ".pic.yaml" removed, and it may be empty;
// any other suffix, or the suffix on a directory, gives nullopt.
TEST(PicYmlStem, Suffixes) {
    EXPECT_EQ(pic_yml_stem("dir/chip.pic.yml"), "chip");
    EXPECT_EQ(pic_yml_stem("chip.pic.yaml"), "chip");
    EXPECT_EQ(pic_yml_stem("dir/.pic.yml"), "");
    EXPECT_EQ(pic_yml_stem("chip.yml"), std::nullopt);
    EXPECT_EQ(pic_yml_stem("chip.pic.yml/x"), std::nullopt);
}

// Blank lines, lines with only spaces or "\r", and comment lines are skipped; the first other line
// decides, and it is flat when it starts with a netlist key such as instances, nets or placements.
// A "---" marker, JSON text, a file with only comments and empty text all count as not flat here.
TEST(IsFlatNetlist, FirstMeaningfulLineDecides) {
    EXPECT_TRUE(is_flat_netlist("# comment\n\n  \r\ninstances:\n  a: b\n"));
    EXPECT_TRUE(is_flat_netlist("nets: []"));
    EXPECT_TRUE(is_flat_netlist("  placements:\r\n"));
    EXPECT_FALSE(is_flat_netlist("top:\n  instances:\n"));
    EXPECT_FALSE(is_flat_netlist("---\ninstances:\n"));
    EXPECT_FALSE(is_flat_netlist("{\"instances\": {}}"));
    EXPECT_FALSE(is_flat_netlist("# only a comment\n"));
    EXPECT_FALSE(is_flat_netlist(""));
}

// The last "<row.col>" suffix is split off, and everything before it, including earlier angle
// brackets, stays as the base. Both numbers must be digits, with an optional leading '+' on the
// first; a missing dot, a sign on its own before the dot, trailing text, a second dot, or a number
// too large to hold gives nullopt.
TEST(ParseArrayBase, ElementNames) {
    EXPECT_EQ(parse_array_base("mmi<2.3>"), (std::pair<std::string, std::string>{"mmi", "2.3"}));
    EXPECT_EQ(parse_array_base("a<b>c<0.1>"),
              (std::pair<std::string, std::string>{"a<b>c", "0.1"}));
    EXPECT_EQ(parse_array_base("m<+1.02>"), (std::pair<std::string, std::string>{"m", "+1.02"}));
    for (const char* bad : {"mmi<2>", "mmi<2.>", "mmi<-1.0>", "mmi<1.2.3>", "mmi", "mmi<1.2>x",
                            "m<99999999999999999999.0>", "m<+.1>"}) {
        EXPECT_EQ(parse_array_base(bad), std::nullopt) << bad;
    }
}

class LoadSchematics : public ::testing::Test {
protected:
    std::filesystem::path dir_;
    void SetUp() override {
        // The directory name joins the random seed and the test name, so each test gets its own
        // directory; TearDown removes it with everything inside.
        dir_ = std::filesystem::temp_directory_path() /
               ("orlim_schematic_" +
                std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string file(const std::string& name, const std::string& text) {
        // The temporary stream is flushed and closed at the end of this statement, before any load
        // reads the file.
        std::ofstream(dir_ / name) << text;
        return (dir_ / name).string();
    }
    // Absolute paths: a name is given as a separate entry field ("name:/abs" is a path).
    std::string load(std::vector<SchematicEntry> entries) {
        auto r = load_schematics(entries);
        // Success and failure both become strings, compact JSON or the error's display text, so
        // each case is checked with one string comparison.
        return r ? px_netlist::recursive_to_json(*r, false) : r.error().display();
    }
    static SchematicEntry plain(const std::string& path) { return {std::nullopt, path}; }
    static SchematicEntry named(const std::string& name, const std::string& path) {
        return {name, path};
    }
};

TEST_F(LoadSchematics, CellNamesAndOrder) {
    const std::string chip = file("chip.pic.yml", "instances:\n  a: x\n");
    const std::string other = file("other.yml", "# flat\nports: {p: 'a,o1'}\n");
    const std::string raw = file("raw", "instances: {}\n");
    // Cell names come from the file names with suffixes removed ("chip", "other", "raw") and keep
    // the order of the entries; a shorthand instance expands to a component with empty settings,
    // and a missing ports map becomes empty.
    EXPECT_EQ(
        load({plain(chip), plain(other), plain(raw)}),
        R"({"chip":{"instances":{"a":{"component":"x","settings":{}}},"ports":{}},)"
        R"("other":{"instances":{},"ports":{"p":"a,o1"}},"raw":{"instances":{},"ports":{}}})");
    // The same name twice: the later file replaces the cell at its first position.
    const std::string y = file("y.pic.yml", "instances:\n  b: y\n");
    EXPECT_EQ(load({named("a", chip), plain(other), named("a", y)}),
              R"({"a":{"instances":{"b":{"component":"y","settings":{}}},"ports":{}},)"
              R"("other":{"instances":{},"ports":{"p":"a,o1"}}})");
}

TEST_F(LoadSchematics, FilesOfCells) {
    const std::string cells = file(
        "cells.pic.yml", "top:\n  instances:\n    u: sub\nsub:\n  instances:\nname:\n  x: {}\n");
    // A given name is not used for a file of cells; its own names are kept.
    EXPECT_EQ(load({named("given", cells)}),
              R"({"top":{"instances":{"u":{"component":"sub","settings":{}}},"ports":{}},)"
              R"("sub":{"instances":{},"ports":{}},"name":{"instances":{},"ports":{},"x":{}}})");
    // A flat netlist is also recognised after a document marker and in JSON.
    const std::string marked = file("marked.pic.yml", "---\nnets:\n- {p1: 'a,1', p2: 'b,1'}\n");
    const std::string json = file("j.json", R"({"nets": [{"p1": "a,1", "p2": "b,1"}]})");
    EXPECT_EQ(load({plain(marked), plain(json)}),
              R"({"marked":{"instances":{},"nets":[{"p1":"a,1","p2":"b,1"}],"ports":{}},)"
              R"("j":{"instances":{},"nets":[{"p1":"a,1","p2":"b,1"}],"ports":{}}})");
    // A file with nothing but a comment adds no cell at all.
    EXPECT_EQ(load({plain(file("empty.pic.yml", "# nothing\n"))}), "{}");
    // Files written by layout tools start with other keys; the other keys are kept as extra.
    const std::string tool =
        file("tool.pic.yml", "name: chip\npdk: generic\ninfo: {a: 1}\ninstances:\n  u: mmi\n");
    EXPECT_EQ(load({plain(tool)}),
              R"({"tool":{"instances":{"u":{"component":"mmi","settings":{}}},"ports":{},)"
              R"("name":"chip","pdk":"generic","info":{"a":1}}})");
}

// One flat netlist or a map of cells, on the text and on the parsed document alike.
TEST(IsFlatSchematic, AnyTopLevelNetlistField) {
    struct Case {
        const char* yaml;
        bool flat;
    };
    // Unlike is_flat_netlist, any netlist field among the top-level keys makes the document flat,
    // whatever comes first. A map of cells, a map whose keys include no netlist field, a sequence
    // and an empty document are not flat.
    const Case cases[] = {
        {"instances:\n  a: b\n", true},
        {"name: chip\nversion: 2\nports: {}\n", true},
        {"schema: x\n# later\nplacements:\n", true},
        {"---\nnets: []\n", true},
        {"{\"info\": {}, \"routes\": {}}", true},
        {"top:\n  instances: {}\nsub:\n  nets: []\n", false},
        {"name: chip\npdk: generic\n", false},
        {"- instances\n", false},
        {"", false},
    };
    for (const Case& c : cases) {
        auto doc = orlim_text::Document::from_yaml(c.yaml);
        ASSERT_TRUE(doc) << c.yaml;
        EXPECT_EQ(is_flat_schematic(c.yaml, *doc), c.flat) << c.yaml;
    }
}

TEST(ReadSchematicJson, FlatOrCells) {
    const auto json = [](std::string_view text) {
        auto r = read_schematic_json(text);
        return r ? px_netlist::recursive_to_json(*r, false) : "error: " + r.error().message;
    };
    // A map of cells keeps its cell names, while a flat object becomes one cell named "top" that
    // keeps non-netlist keys such as name as extras; wrong value types and broken JSON both give
    // an error message.
    EXPECT_EQ(json(R"({"a": {"instances": {"u": "x"}}, "b": {}})"),
              R"({"a":{"instances":{"u":{"component":"x","settings":{}}},"ports":{}},)"
              R"("b":{"instances":{},"ports":{}}})");
    EXPECT_EQ(json(R"({"name": "chip", "nets": [{"p1": "a,1", "p2": "b,1"}]})"),
              R"({"top":{"instances":{},"nets":[{"p1":"a,1","p2":"b,1"}],"ports":{},)"
              R"("name":"chip"}})");
    EXPECT_EQ(json("{}"), "{}");
    EXPECT_TRUE(json(R"({"a": []})").starts_with("error: invalid type: sequence"));
    EXPECT_TRUE(json("{").starts_with("error: "));
}

TEST_F(LoadSchematics, Failures) {
    // A missing file reports the operating system's error text, and a port with no comma reports a
    // parse error with the line and column of the value.
    EXPECT_EQ(load({plain((dir_ / "missing.pic.yml").string())}),
              "IO error: No such file or directory (os error 2)");
    EXPECT_TRUE(
        load({plain(file("bad.pic.yml", "instances:\n  a: [x\n"))}).starts_with("Parse error: "));
    EXPECT_EQ(load({plain(file("badport.pic.yml", "ports:\n  p: nocomma\n"))}),
              "Parse error: Invalid InstancePort format: 'nocomma' (expected 'instance,port') at "
              "line 2 column 6");
    EXPECT_TRUE(load({plain(file("cells.yml", "top:\n  nets: 5\n"))})
                    .starts_with("Parse error: invalid type"));
}

// Only numeric x and y are taken; a missing or non-numeric coordinate becomes 0 and rotation is
// ignored, but each instance still gets an entry, as "c" shows.
TEST(ExtractPlacements, NumbersOnly) {
    px_netlist::OrderedMap<px_netlist::OrderedMap<px_netlist::Value>> p;
    p["a"]["x"] = 1.5;
    p["b"]["x"] = 2;
    p["b"]["y"] = -3;
    p["c"]["x"] = "4";
    p["c"]["rotation"] = 90;
    const Placements out = extract_placements(p);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out.at("a"), (std::pair{1.5, 0.0}));
    EXPECT_EQ(out.at("b"), (std::pair{2.0, -3.0}));
    EXPECT_EQ(out.at("c"), (std::pair{0.0, 0.0}));
}

// The placement of u and the instance of sub under it turn into "u~m", so the chosen top cell is
// flattened through its subcells while only its own placements are kept. With an unknown name the
// result is the same as with none; after "sub" is removed, u stays unflattened and cells is empty.
TEST(ProcessSchematic, TopCellChoice) {
    auto cells = px_netlist::recursive_from_yaml(
        "top:\n  instances: {u: sub, g: gc}\n  placements: {u: {x: 5, y: 6}}\n"
        "sub:\n  instances: {m: mmi}\n  placements: {m: {x: 1}}\n");
    ASSERT_TRUE(cells.has_value());
    PreparedSchematic p = process_schematic(*cells, std::nullopt);
    EXPECT_EQ(p.netlist.to_json(false), R"({"instances":{"u~m":"mmi","g":"gc"}})");
    EXPECT_EQ(p.placements.size(), 1u);
    EXPECT_EQ(p.placements.at("u"), (std::pair{5.0, 6.0}));
    EXPECT_EQ(p.cells.size(), 2u);
    p = process_schematic(*cells, "sub");
    EXPECT_EQ(p.netlist.to_json(false), R"({"instances":{"m":"mmi"}})");
    EXPECT_EQ(p.placements.at("m"), (std::pair{1.0, 0.0}));
    p = process_schematic(*cells, "nosuch");
    EXPECT_EQ(p.netlist.instances.size(), 2u);

    cells->erase("sub");
    p = process_schematic(*cells, "nosuch");
    EXPECT_EQ(p.netlist.to_json(false), R"({"instances":{"u":"sub","g":"gc"}})");
    EXPECT_TRUE(p.cells.empty());
    EXPECT_TRUE(process_schematic({}, std::nullopt).netlist.instances.empty());
}

} // namespace
