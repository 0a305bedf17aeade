// The whole operations both fronts call: conversion and simplification of schematics given as
// JSON text or as a file, with the differences between the two sources.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "orlim_core/ops/convert.hpp"
#include "orlim_core/ops/simplify.hpp"

using namespace orlim_core::ops;

namespace {

// Two cells: top holds a grating, a straight and a cell instance `s` of sub; sub is a straight
// between its two ports. Every instance but the straights has settings.
constexpr const char* kCellsJson = R"({
  "top": {"instances": {"g": {"component": "gc", "settings": {"w": 1}},
                        "w": "straight", "s": "sub"},
          "nets": [{"p1": "g,o1", "p2": "w,o1"}, {"p1": "w,o2", "p2": "s,in"}],
          "ports": {"out": "s,out"}},
  "sub": {"instances": {"t": "straight"}, "ports": {"in": "t,o1", "out": "t,o2"}}
})";

constexpr const char* kCellsYaml = R"(top:
  instances:
    g: {component: gc, settings: {w: 1}}
    w: straight
    s: sub
  nets:
  - {p1: 'g,o1', p2: 'w,o1'}
  - {p1: 'w,o2', p2: 's,in'}
  ports: {out: 's,out'}
sub:
  instances: {t: straight}
  ports: {in: 't,o1', out: 't,o2'}
)";

class Ops : public ::testing::Test {
protected:
    std::filesystem::path dir_;
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("orlim_ops_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string file(const std::string& name, const std::string& text) {
        std::ofstream(dir_ / name) << text;
        return (dir_ / name).string();
    }
};

// "orlim:", "netlist:" or "cells:" and the compact JSON of the result, or "error:" and the text.
std::string outcome(const Reported<Simplified>& r) {
    if (!r) {
        return "error: " + r.error();
    }
    static const char* const kinds[] = {"orlim: ", "netlist: ", "cells: "};
    return kinds[r->index()] +
           std::visit(
               [](const auto& n) {
                   using N = std::decay_t<decltype(n)>;
                   if constexpr (std::is_same_v<N, px_netlist::RecursiveNetlist>) {
                       return px_netlist::recursive_to_json(n, false);
                   } else {
                       return n.to_json(false);
                   }
               },
               *r);
}

SimplifyOptions straights(Schema schema, bool flatten = false) {
    SimplifyOptions o;
    o.filter.names = {"straight"};
    o.schema = schema;
    o.flatten = flatten;
    return o;
}

} // namespace

TEST_F(Ops, SimplifyRoutesFromJsonAndFromFile) {
    const std::string cells = file("cells.pic.yml", kCellsYaml);
    const SimplifySource json = JsonText{kCellsJson};
    const SimplifySource yaml = SchematicFile{cells};
    // Flattened into top, the straights removed: the grating meets sub's exposed port.
    const std::string flat_orlim = R"(orlim: {"instances":{"g":"gc"},"ports":{"out":"g,o1"}})";
    const std::string flat_px = R"(netlist: {"instances":{"g":{"component":"gc","settings":{}}},)"
                                R"("ports":{"out":"g,o1"}})";
    struct Case {
        const char* what;
        Schema schema;
        bool flatten;
        std::string want;
    };
    const Case cases[] = {
        // Keep: cells whose names are not orlim fields read as an empty orlim netlist.
        {"keep", Schema::Keep, false, flat_orlim},
        {"orlim ignores flatten", Schema::Orlim, false, flat_orlim},
        {"plarix flattened", Schema::Plarix, true, flat_px},
        {"plarix cell by cell", Schema::Plarix, false,
         R"(cells: {"top":{"instances":{"g":{"component":"gc","settings":{"w":1}},)"
         R"("s":{"component":"sub","settings":{}}},"nets":[{"p1":"g,o1","p2":"s,in"}],)"
         R"("ports":{"out":"s,out"}},"sub":{"instances":{},"ports":{}}})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(outcome(simplify(json, straights(c.schema, c.flatten))), c.want) << c.what;
        EXPECT_EQ(outcome(simplify(yaml, straights(c.schema, c.flatten))), c.want) << c.what;
    }
}

TEST_F(Ops, SimplifySourcesDifferOnOneCell) {
    // One cell of a map: JSON takes it as one netlist whatever flatten says; a file that is
    // not flat is flattened when asked, which keeps only the connectivity.
    const char* one_json =
        R"({"c": {"instances": {"g": {"component": "gc", "settings": {"w": 1}}}}})";
    const std::string one_yaml = file("one.pic.yml", "c:\n  instances:\n    g: {component: gc, "
                                                     "settings: {w: 1}}\n");
    EXPECT_EQ(outcome(simplify(JsonText{one_json}, straights(Schema::Plarix, true))),
              R"(netlist: {"instances":{"g":{"component":"gc","settings":{"w":1}}},"ports":{}})");
    EXPECT_EQ(outcome(simplify(SchematicFile{one_yaml}, straights(Schema::Plarix, true))),
              R"(netlist: {"instances":{"g":{"component":"gc","settings":{}}},"ports":{}})");
    EXPECT_EQ(
        outcome(simplify(SchematicFile{one_yaml}, straights(Schema::Plarix, false))),
        R"(cells: {"c":{"instances":{"g":{"component":"gc","settings":{"w":1}}},"ports":{}}})");
    // A flat file whose first keys are not netlist fields keeps them; "keep" picks the Plarix
    // schema for instances written as mappings and the orlim schema for component names.
    const std::string tool =
        file("tool.pic.yml", "name: chip\npdk: generic\ninstances:\n  g: {component: gc}\n"
                             "  w: {component: straight}\nports: {out: 'w,o2'}\n"
                             "nets:\n- {p1: 'g,o1', p2: 'w,o1'}\n");
    EXPECT_EQ(
        outcome(simplify(SchematicFile{tool}, straights(Schema::Keep))),
        R"(netlist: {"instances":{"g":{"component":"gc","settings":{}}},"ports":{"out":"g,o1"},)"
        R"("name":"chip","pdk":"generic"})");
    const std::string orlim = file("orlim.yml", "name: chip\ninstances: {g: gc, w: straight}\n"
                                                "nets:\n- {p1: 'g,o1', p2: 'w,o1'}\n"
                                                "ports: {out: 'w,o2'}\n");
    EXPECT_EQ(outcome(simplify(SchematicFile{orlim}, straights(Schema::Keep))),
              R"(orlim: {"instances":{"g":"gc"},"ports":{"out":"g,o1"}})");
    EXPECT_EQ(outcome(simplify(JsonText{"{}"}, straights(Schema::Plarix))),
              R"(netlist: {"instances":{},"ports":{}})");
}

TEST_F(Ops, SimplifyFailures) {
    const std::string broken = file("broken.pic.yml", "top:\n  nets: 3\n");
    struct Case {
        SimplifySource source;
        Schema schema;
        const char* starts;
    };
    const Case cases[] = {
        {JsonText{"{"}, Schema::Keep, "error: parse error at line 1, column 2"},
        {JsonText{R"({"top": {"nets": 3}})"}, Schema::Orlim, "error: invalid type: integer `3`"},
        {SchematicFile{(dir_ / "none.yml").string()}, Schema::Keep,
         "error: No such file or directory (os error 2)"},
        // The orlim route of a file reports the loading error; the Plarix route the reader's.
        {SchematicFile{broken}, Schema::Orlim, "error: Parse error: invalid type: integer `3`"},
        {SchematicFile{broken}, Schema::Plarix, "error: invalid type: integer `3`"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(outcome(simplify(c.source, straights(c.schema))).starts_with(c.starts))
            << outcome(simplify(c.source, straights(c.schema)));
    }
}

TEST_F(Ops, ToTextBothFormats) {
    const auto r = simplify(JsonText{kCellsJson}, straights(Schema::Plarix));
    ASSERT_TRUE(r);
    const auto& cells = std::get<px_netlist::RecursiveNetlist>(*r);
    EXPECT_EQ(to_text(*r, TextFormat::Yaml), px_netlist::recursive_to_yaml(cells));
    EXPECT_EQ(to_text(*r, TextFormat::Json), px_netlist::recursive_to_json(cells));
    EXPECT_TRUE(to_text(*r, TextFormat::Json).starts_with("{\n  \"top\": {"));
}

TEST_F(Ops, ConvertJsonAndFile) {
    const std::string want = R"({"instances":{"g":"gc","w":"straight","s~t":"straight"},)"
                             R"("nets":[{"p1":"g,o1","p2":"w,o1"},{"p1":"w,o2","p2":"s~t,o1"}],)"
                             R"("ports":{"out":"s~t,o2"}})";
    const auto json = convert_json(kCellsJson);
    ASSERT_TRUE(json);
    EXPECT_EQ(json->to_json(false), want);
    const auto from_file = convert_file(file("cells.pic.yml", kCellsYaml));
    ASSERT_TRUE(from_file);
    EXPECT_EQ(from_file->to_json(false), want);
    // A flat netlist with other keys first; an empty map of cells.
    const auto flat = convert_json(R"({"version": 2, "instances": {"a": "x"}})");
    ASSERT_TRUE(flat);
    EXPECT_EQ(flat->to_json(false), R"({"instances":{"a":"x"}})");
    EXPECT_EQ(convert_json("{}")->to_json(false), "{}");
    EXPECT_EQ(convert_file((dir_ / "none.yml").string()).error(),
              "IO error: No such file or directory (os error 2)");
    EXPECT_TRUE(convert_json(R"({"a": 1})").error().starts_with("invalid type: integer `1`"));
}
