/*
 * Exercises GdsData loading: GdsBuilder writes records in the order its calls are chained, file()
 * yields the bytes, and GdsData::from_bytes parses them into cells, instances, units, port tables
 * and diagnostics. The tests cover how instances are named and expanded from arrays, which cell is
 * the top, how the scale is derived, how port lists are read from the context cell and grouped by
 * simplified name, and which inputs are refused. The last test covers read_file_bytes on a device
 * that never ends and on a path holding a NUL byte.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "gds_builder.hpp"
#include "orlim_core/gds/parser.hpp"
#include "orlim_core/gds/reader.hpp"
#include "orlim_core/io.hpp"

using namespace orlim_core::gds::parser;
using orlim_test::GdsBuilder;

namespace {

// Parses the builder's bytes. On failure it records a non-fatal expectation carrying the error
// text and returns an empty GdsData, so the test goes on and its later checks fail instead of
// dereferencing an error.
GdsData load_ok(const GdsBuilder& b) {
    auto data = GdsData::from_bytes(b.file());
    EXPECT_TRUE(data.has_value()) << (data ? "" : data.error().display());
    return data ? std::move(*data) : GdsData{};
}

// Keeps the cell's stored instance order, so a comparison checks both the names and the order of
// placement and array expansion.
std::vector<std::string> names_of(const GdsCellData& cell) {
    std::vector<std::string> out;
    for (const auto& i : cell.instances) {
        out.emplace_back(i.name);
    }
    return out;
}

// Builds the property text the context-cell reader takes as a port list, one entry per name,
// indexed from 0 in the given order: {"a1", "a2"} gives entries 0 and 1.
std::string ports_prop(std::initializer_list<const char*> names) {
    std::string s;
    int i = 0;
    for (const char* n : names) {
        s += "zindel:ports:" + std::to_string(i++) + "')={'name'=>'" + n + "'}";
    }
    return s;
}

} // namespace

// Property 0 names an instance; without it the name is cell_x_y, then r<angle> if an angle is set
// and _m if reflected. 45.7 gives r45, -90 gives r-90, and a magnification adds nothing. Property
// 1 is not a name, so the second placement falls back to the placement name.
TEST(GdsData, NamesInstancesByPropertyOrPlacement) {
    using T = GdsBuilder::Trans;
    const T r90m{.reflect = true, .has_angle = true, .angle = 90.0};
    const T r457{.has_angle = true, .angle = 45.7};
    const T rm90{.has_angle = true, .angle = -90.0};
    const T mirror_only{.reflect = true};
    const T mag_only{.has_mag = true, .mag = 3.0};
    GdsBuilder b;
    b.start()
        .bgnstr("top")
        .sref_open("mmi", 100, -200, &r90m)
        .property(0, "u1")
        .endel()
        .sref_open("mmi", 100, -200, &r90m)
        .property(1, "not a name")
        .endel()
        .sref("mmi", 1, 2, &r457)
        .sref("mmi", 0, 0, &rm90)
        .sref("mmi", 5, 5, &mirror_only)
        .sref("mmi", 5, 5, &mag_only)
        .endstr()
        .bgnstr("mmi")
        .endstr()
        .endlib();
    GdsData data = load_ok(b);
    const GdsCellData* top = data.get_cell("top");
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(names_of(*top), (std::vector<std::string>{"u1", "mmi_100_-200_r90_m", "mmi_1_2_r45",
                                                        "mmi_0_0_r-90", "mmi_5_5_m", "mmi_5_5"}));
    const GdsInstanceRef& u1 = top->instances[0];
    EXPECT_EQ(u1.cell_name, "mmi");
    EXPECT_EQ(u1.x, 100);
    EXPECT_EQ(u1.y, -200);
    EXPECT_EQ(u1.rotation, 90.0);
    EXPECT_TRUE(u1.mirror);
    // Magnification alone leaves rotation 0 and no mirror.
    EXPECT_EQ(top->instances[5].rotation, 0.0);
    EXPECT_FALSE(top->instances[5].mirror);
}

// Expansion walks each column through all its rows, naming <column.row> after property 0 or,
// without one, after the origin as cell_x_y. For the 2x3 array, P1 = (20, 0) gives a column step
// of 20 / 2 = 10 and P2 = (0, 30) gives a row step of 30 / 3 = 10. The array with 0 columns yields
// no instances.
TEST(GdsData, ExpandsArraysColumnsFirst) {
    GdsBuilder b;
    b.start()
        .bgnstr("top")
        .aref_open("c", 2, 3, {0, 0, 20, 0, 0, 30})
        .property(0, "arr")
        .endel()
        .aref_open("c", 3, 1, {0, 0, 10, 0, 0, 5})
        .endel()
        .aref_open("c", 0, 4, {0, 0, 10, 0, 0, 5})
        .endel()
        .aref_open("c", 1, 1, {7, 8, 9, 8, 7, 9})
        .endel()
        .endstr()
        .bgnstr("c")
        .endstr()
        .endlib();
    GdsData data = load_ok(b);
    const GdsCellData* top = data.get_cell("top");
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(names_of(*top),
              (std::vector<std::string>{"arr<0.0>", "arr<0.1>", "arr<0.2>", "arr<1.0>", "arr<1.1>",
                                        "arr<1.2>", "c_0_0<0.0>", "c_0_0<1.0>", "c_0_0<2.0>",
                                        "c_7_8<0.0>"}));
    // Steps are (P1 - P0) / columns and (P2 - P0) / rows, truncated: 10 / 3 gives 3.
    std::vector<std::pair<std::int64_t, std::int64_t>> pos;
    for (const auto& i : top->instances) {
        pos.emplace_back(i.x, i.y);
    }
    EXPECT_EQ(pos, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 0},
                                                                       {0, 10},
                                                                       {0, 20},
                                                                       {10, 0},
                                                                       {10, 10},
                                                                       {10, 20},
                                                                       {0, 0},
                                                                       {3, 0},
                                                                       {6, 0},
                                                                       {7, 8}}));
}

// The context cell is kept out of cells and out of the top candidates, and its references do not
// count. In the chain, C is placed by B, and B by A, while A is placed only by the context cell,
// so A is the top.
TEST(GdsData, TopCellAndContextCell) {
    GdsBuilder only_context;
    only_context.start().bgnstr("$$$CONTEXT_INFO$$$").sref("x", 0, 0).endstr().endlib();
    GdsData none = load_ok(only_context);
    EXPECT_FALSE(none.top_cell_name().has_value());
    EXPECT_TRUE(none.cells.empty());

    GdsBuilder chain;
    chain.start()
        .bgnstr("C")
        .endstr()
        .bgnstr("B")
        .sref("C", 0, 0)
        .endstr()
        .bgnstr("A")
        .sref("B", 0, 0)
        .endstr()
        .bgnstr("$$$CONTEXT_INFO$$$")
        .sref("A", 0, 0)
        .endstr()
        .endlib();
    EXPECT_EQ(load_ok(chain).top_cell_name(), "A");

    GdsBuilder two;
    two.start().bgnstr("second").endstr().bgnstr("first").endstr().endlib();
    EXPECT_EQ(load_ok(two).top_cell_name(), "second"); // the first candidate in file order
}

// The meters-per-unit value sets the scale: 1e-9 m is 0.001 um, and 1e-6 m is 1 um.
TEST(GdsData, ScaleFromUnits) {
    GdsBuilder nm;
    nm.start(0.001, 1e-9).endlib();
    EXPECT_DOUBLE_EQ(load_ok(nm).um_per_dbu, 0.001);
    GdsBuilder um;
    um.start(1, 1e-6).endlib();
    EXPECT_DOUBLE_EQ(load_ok(um).um_per_dbu, 1.0);
}

// Port lists come from property 0 of each reference in the context cell, keyed by the referenced
// cell. A reference with no port text gives its cell no entry. A second list for the same cell
// replaces the first.
TEST(GdsData, PortTableFromContextCell) {
    GdsBuilder b;
    b.start()
        .bgnstr("$$$CONTEXT_INFO$$$")
        .sref_open("wg_A", 0, 0)
        .property(0, ports_prop({"a1", "a2"}))
        .endel()
        .sref_open("wg_B", 0, 0)
        .property(0, ports_prop({"b1"}))
        .endel()
        .sref_open("mmi", 0, 0)
        .property(0, "no ports here")
        .endel()
        .sref_open("ring", 0, 0)
        .property(0, ports_prop({"r1"}))
        .endel()
        .sref_open("ring", 0, 0)
        .property(0, ports_prop({"r2", "r3"}))
        .endel()
        .sref_open("split", 0, 0)
        .property(0, "zindel:ports:0')={'name'=>'s1'")
        .property(1, "'trans'=>[trans:r90 1,2]}")
        .endel()
        .endstr()
        .bgnstr("wg_A")
        .endstr()
        .bgnstr("wg_B")
        .endstr()
        .endlib();
    GdsData data = load_ok(b);
    EXPECT_EQ(data.get_cell("$$$CONTEXT_INFO$$$"), nullptr);
    EXPECT_EQ(data.get_cell_ports("mmi"), nullptr);
    ASSERT_NE(data.get_cell_ports("ring"), nullptr);
    EXPECT_EQ(data.get_cell_ports("ring")->size(), 2u); // the later list replaces the first
    const auto* split = data.get_cell_ports("split");
    ASSERT_NE(split, nullptr);
    // Rotation stays 0 although the second value holds r90, so only property 0 is read for the
    // list.
    EXPECT_EQ((*split)[0].rotation, 0); // the placement sits in the next property value

    // The table is keyed by simplified name in order of first appearance. wg_A and wg_B both
    // become "wg", and the first list, a1 and a2, is kept.
    ComponentPorts table = data.component_ports();
    std::vector<std::pair<std::string, std::vector<std::string>>> rows(table.begin(), table.end());
    EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::vector<std::string>>>{
                        {"wg", {"a1", "a2"}}, {"ring", {"r2", "r3"}}, {"split", {"s1"}}}));
    // JSON is indented by two spaces and has no final newline. YAML lists the items without indent
    // and ends with a newline. An empty table prints as "{}" in both.
    EXPECT_EQ(component_ports_json(table),
              "{\n  \"wg\": [\n    \"a1\",\n    \"a2\"\n  ],\n  \"ring\": [\n    \"r2\",\n    "
              "\"r3\"\n  ],\n  \"split\": [\n    \"s1\"\n  ]\n}");
    EXPECT_EQ(component_ports_yaml(table), "wg:\n- a1\n- a2\nring:\n- r2\n- r3\nsplit:\n- s1\n");
    EXPECT_EQ(component_ports_yaml({}), "{}\n");
    EXPECT_EQ(component_ports_json({}), "{}");
}

// A cycle is reported as the path from the first cell back to itself. The second file holds 100
// arrays of 32767 x 32767, about 1.07e9 each, and it is refused with an error rather than
// expanded.
TEST(GdsData, RefusesCyclesAndRunawayArrays) {
    GdsBuilder cyclic;
    cyclic.start()
        .bgnstr("a")
        .sref("b", 0, 0)
        .endstr()
        .bgnstr("b")
        .sref("a", 0, 0)
        .endstr()
        .endlib();
    auto c = GdsData::from_bytes(cyclic.file());
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().display(), "GDS file error: recursive cell hierarchy: a -> b -> a");

    GdsBuilder huge;
    huge.start().bgnstr("top");
    for (int i = 0; i < 100; ++i) {
        huge.aref_open("c", 32767, 32767, {0, 0, 1, 0, 0, 1}).endel();
    }
    huge.endstr().endlib();
    auto h = GdsData::from_bytes(huge.file());
    ASSERT_FALSE(h);
    EXPECT_NE(h.error().display().find("too many instances"), std::string::npos);
}

// A name is cut at the first "_" followed by an uppercase letter or at "_plarix", whichever comes
// first. A cut at the start leaves "", a lowercase part like "_euler" or "_w1" is kept, and so is
// a trailing "_".
TEST(SimplifyCellName, Rules) {
    const std::pair<const char*, const char*> cases[] = {
        {"straight_L10_N2_CSxs_sc", "straight"},
        {"mmi1x2_plarix_1a2b", "mmi1x2"},
        {"bend_euler", "bend_euler"},
        {"bend_euler_R10", "bend_euler"},
        {"taper_w1", "taper_w1"},
        {"_Xanything", ""},
        {"_plarix_abc", ""},
        {"Top", "Top"},
        {"a_plarix_B_plarix", "a"},
        {"ends_with_", "ends_with_"},
    };
    for (auto [in, out] : cases) {
        EXPECT_EQ(simplify_cell_name(in), out) << in;
    }
}

// load_component_ports reads only the port table from a file. Its YAML must equal the full load's,
// including the merge of wg_B into wg and the order taken from the context cell.
TEST(GdsData, PortTableWithoutCellsMatchesTheFullLoad) {
    GdsBuilder b;
    b.start()
        .bgnstr("top")
        .sref("wg_A", 0, 0)
        .aref_open("mmi", 2, 2, {0, 0, 2, 0, 0, 2})
        .endel()
        .endstr()
        .bgnstr("$$$CONTEXT_INFO$$$")
        .sref_open("wg_A", 0, 0)
        .property(0, ports_prop({"a1", "a2"}))
        .endel()
        .sref_open("mmi", 0, 0)
        .property(0, ports_prop({"m1", "m2", "m3"}))
        .endel()
        .sref_open("wg_B", 0, 0)
        .property(0, ports_prop({"b1"}))
        .endel()
        .endstr()
        .bgnstr("wg_A")
        .endstr()
        .bgnstr("mmi")
        .endstr()
        .endlib();
    // The process id keeps concurrent test runs from sharing one file.
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("orlim_ports_" + std::to_string(getpid()) + ".gds");
    {
        // Scoped so the stream is flushed and closed before the file is read.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(b.data().data()),
                  static_cast<std::streamsize>(b.size()));
    }
    auto lean = load_component_ports(path);
    auto full = GdsData::load(path);
    // Removed before the assertions so a failing check leaves no file behind.
    std::filesystem::remove(path);
    ASSERT_TRUE(lean && full);
    EXPECT_EQ(component_ports_yaml(*lean), component_ports_yaml(full->component_ports()));
    EXPECT_EQ(component_ports_yaml(*lean), "wg:\n- a1\n- a2\nmmi:\n- m1\n- m2\n- m3\n");
}

namespace {

// The 0-column array is dropped with one warning. Missing cells warn once per cell and name, so
// ghost0, placed twice, counts once: 5 in all. lines() prints three missing-cell lines, then "2
// more references" for the other two, then the dropped array.
TEST(GdsData, WarnsAboutMissingCellsAndDroppedArrays) {
    GdsBuilder b;
    b.start().bgnstr("unit").endstr().bgnstr("top");
    b.aref_open("unit", 0, 2, {0, 0, 0, 0, 0, 2}).endel();
    for (int i = 0; i < 5; ++i) {
        b.sref("ghost" + std::to_string(i), 0, 0);
    }
    b.sref("ghost0", 10, 0).sref("unit", 0, 0).endstr().endlib();
    const GdsData data = load_ok(b);
    using orlim_core::WarningKind;
    EXPECT_EQ(data.diagnostics.count(WarningKind::DroppedArray), 1u);
    EXPECT_EQ(data.diagnostics.count(WarningKind::MissingCell), 5u); // once per cell and name
    EXPECT_EQ(data.diagnostics.count(WarningKind::MergedInstances), 0u);
    const auto lines = data.diagnostics.lines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_NE(lines[0].find("'ghost0'"), std::string::npos);
    EXPECT_EQ(lines[3], "2 more references to missing cells");
    EXPECT_NE(lines[4].find("has 0 columns and 2 rows"), std::string::npos);
}

// With text_continues the reader stops after the first chunk, at most 1 MiB here, that fails the
// check. The GDS reader fails on the first record at offset 0.
TEST(ReadFileBytes, EndlessDevicesStopAtTheFirstInvalidChunk) {
    // A run of zero bytes is neither text nor GDS records: one chunk is read, not the device.
    auto text = orlim_core::read_file_bytes("/dev/zero", orlim_core::text_continues);
    ASSERT_TRUE(text);
    EXPECT_LE(text->size, std::size_t{1} << 20);
    auto lib = orlim_core::gds::stream::read_library("/dev/zero");
    ASSERT_FALSE(lib);
    EXPECT_NE(lib.error().display().find("at byte offset 0"), std::string::npos);

    // The explicit length keeps the NUL, and such a path is refused with invalid_argument.
    auto nul = orlim_core::read_file_bytes(std::string("a\0b", 3));
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error(), std::make_error_code(std::errc::invalid_argument));
}

} // namespace
