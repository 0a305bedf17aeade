/*
 * Checks how port entries are read out of layout property text: parse_ports_from_properties takes
 * one element's property values joined with a NUL after each, and returns RawPort records in text
 * order, taking each width from a cross-section entry of the same name wherever it stands in the
 * text. A grid trans placement is preferred, and an all-angle dcplx_trans in micrometres is scaled
 * by the database unit. Further tests cover parse_properties with apply_shared_widths, a large
 * input that has to stay fast, and agreement with orlim_test::reference_ports on random texts and
 * on the fuzz corpus.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "orlim_core/gds/metadata.hpp"
#include "orlim_core/gds/reader.hpp"
#include "reference_metadata.hpp"

using orlim_core::gds::metadata::parse_ports_from_properties;
using orlim_core::gds::metadata::RawPort;

namespace {

using namespace std::string_literals;

// One property value: a port entry header with its index, the fields in braces, and the NUL that
// ends each value in the joined text.
std::string port(std::string_view index, std::string_view fields) {
    return "zindel:ports:" + std::string(index) + "')={" + std::string(fields) + "}" + '\0';
}
// A cross-section entry whose width uses the #l number form and which also names a layer, ended by
// a NUL.
std::string xs(std::string_view name, std::string_view width) {
    return "zindel:cross_section:" + std::string(name) + "')={'width'=>#l" + std::string(width) +
           ",'layer'=>[layer:1/0]}" + '\0';
}

// A port with only name, position and rotation set; port_type, cross_section and width keep their
// defaults, which is what a name-only entry is expected to parse into.
RawPort make(std::string name, std::int64_t x = 0, std::int64_t y = 0, double rot = 0) {
    RawPort p;
    p.name = std::move(name);
    p.x = x;
    p.y = y;
    p.rotation = rot;
    return p;
}

} // namespace

TEST(Metadata, ReadsPortsAndTheirCrossSections) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<RawPort> expected;
    };
    // The full port: trans r180 -5000,250 gives rotation 180, x -5000 and y 250, and width 500
    // comes from the xs_1 entry.
    RawPort full = make("o1", -5000, 250, 180);
    full.port_type = "optical";
    full.cross_section = "xs_1";
    full.width = 500;
    RawPort no_width = full;
    no_width.width.reset();
    RawPort later_width = full;
    later_width.width = 700;
    const std::string full_fields =
        "'name'=>'o1','port_type'=>'optical','trans'=>[trans:r180 -5000,250],"
        "'cross_section'=>'xs_1'";
    // Among these cases a bad field keeps its default and the entry stays: a twenty-digit x leaves
    // x at 0 while y 7 is read, rotation 4294967296 leaves 0, a mirrored m90 placement and a
    // non-ASCII digit are not read, and an overflowing width drops only the cross-section's width.
    // Only a missing name drops an entry. In "two ports in one value" both ports get r270 3,4, so
    // a's fields are looked for up to the segment's NUL, past b's header. Invalid UTF-8 becomes
    // the UTF-8 replacement character.
    std::vector<Case> cases = {
        {"empty", "", {}},
        {"name only", port("0", "'name'=>'o1'"), {make("o1")}},
        {"all fields", xs("xs_1", "500") + port("0", full_fields), {full}},
        {"cross-section defined after the port",
         port("0", full_fields) + xs("xs_1", "500"),
         {full}},
        {"unknown cross-section", port("0", full_fields), {no_width}},
        {"later cross-section wins",
         xs("xs_1", "500") + port("0", full_fields) + xs("xs_1", "700"),
         {later_width}},
        {"width that overflows drops the entry",
         xs("xs_1", "99999999999999999999") + port("0", full_fields),
         {no_width}},
        {"rotation and negative x",
         port("0", "'name'=>'a','trans'=>[trans:r90 -1000,2000]"),
         {make("a", -1000, 2000, 90)}},
        {"x of twenty digits",
         port("0", "'name'=>'a','trans'=>[trans:r90 12345678901234567890,7]"),
         {make("a", 0, 7, 90)}},
        {"rotation beyond 32 bits",
         port("0", "'name'=>'a','trans'=>[trans:r4294967296 1,2]"),
         {make("a", 1, 2, 0)}},
        {"placement of another form",
         port("0", "'name'=>'a','trans'=>[trans:m90 1,2]"),
         {make("a")}},
        {"non-ASCII digits",
         port("0", "'name'=>'a','trans'=>[trans:r90 \u0661,2]"),
         {make("a", 0, 2, 90)}},
        {"entry without name is dropped",
         port("0", "'port_type'=>'optical'") + port("1", "'name'=>'b'"),
         {make("b")}},
        {"text order, not key order",
         port("1", "'name'=>'b'") + port("0", "'name'=>'a'") + port("2", "'name'=>'c'"),
         {make("b"), make("a"), make("c")}},
        {"duplicate names are kept",
         port("0", "'name'=>'a'") + port("0", "'name'=>'a'"),
         {make("a"), make("a")}},
        {"segment ends at the NUL",
         port("0", "'name'=>'a'") + "'trans'=>[trans:r90 1,2]"s + '\0',
         {make("a")}},
        {"two ports in one value",
         "zindel:ports:0')={'name'=>'a'} zindel:ports:1')={'name'=>'b','trans'=>[trans:r270 3,4]}"s,
         {make("a", 3, 4, 270), make("b", 3, 4, 270)}},
        {"invalid UTF-8 is replaced", port("0", "'name'=>'a\xff'"), {make("a\xEF\xBF\xBD")}},
    };
    // Every text here must give a result, including the empty one and the malformed ones.
    for (const Case& c : cases) {
        auto got = parse_ports_from_properties(c.text);
        ASSERT_TRUE(got.has_value()) << c.what;
        EXPECT_EQ(*got, c.expected) << c.what;
    }
}

TEST(Metadata, ReadsTheFormsLayoutFilesWrite) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<RawPort> expected;
    };
    RawPort plain_width = make("o1");
    plain_width.cross_section = "xs_1";
    plain_width.width = 500;
    // 68.0161830604 micrometres at the default unit is 68016.18 units, rounded to 68016;
    // 44.1702257397 gives 44170, and the r33 angle is kept as 33.0.
    RawPort tilted = make("o1", 68016, 44170);
    tilted.rotation = 33.0;
    // -0.0005 and 0.0025 micrometres are -0.5 and 2.5 units, which round away from zero to -1 and
    // 3; the angle 12.5 stays fractional.
    RawPort fractional = make("o1", -1, 3);
    fractional.rotation = 12.5;
    const std::string xs_port = port("0", "'name'=>'o1','cross_section'=>'xs_1'");
    std::vector<Case> cases = {
        {"width without the l marker",
         "zindel:cross_section:xs_1')={'width'=>#500}"s + '\0' + xs_port,
         {plain_width}},
        {"all-angle placement in micrometres",
         port("0", "'name'=>'o1','dcplx_trans'=>[dcplxtrans:r33 *1 68.0161830604,44.1702257397]"),
         {tilted}},
        {"fractional angle, halves rounded away from zero",
         port("0", "'name'=>'o1','dcplx_trans'=>[dcplxtrans:r12.5 *1 -0.0005,0.0025]"),
         {fractional}},
        {"the grid placement wins over the all-angle one",
         port("0", "'name'=>'o1','dcplx_trans'=>[dcplxtrans:r33 *1 1,1],"
                   "'trans'=>[trans:r90 5,6]"),
         {make("o1", 5, 6, 90)}},
        {"a mirrored all-angle placement is not read",
         port("0", "'name'=>'o1','dcplx_trans'=>[dcplxtrans:m33 *1 1,1]"),
         {make("o1")}},
    };
    for (const Case& c : cases) {
        auto got = parse_ports_from_properties(c.text);
        ASSERT_TRUE(got.has_value()) << c.what;
        EXPECT_EQ(*got, c.expected) << c.what;
    }
    // Micrometres become database units of the library's own size.
    auto fine = parse_ports_from_properties(
        port("0", "'name'=>'o1','dcplx_trans'=>[dcplxtrans:r90 *1 1.5,-2]"), 0.0001);
    ASSERT_TRUE(fine.has_value());
    EXPECT_EQ(*fine, std::vector<RawPort>{make("o1", 15000, -20000, 90)});
}

TEST(Metadata, SharedCrossSectionsFillOnlyMissingWidths) {
    // parse_properties returns both the ports and the cross-section table read from the same text.
    auto own = orlim_core::gds::metadata::parse_properties(
        xs("xs_1", "500") + port("0", "'name'=>'a','cross_section'=>'xs_1'") +
        port("1", "'name'=>'b','cross_section'=>'xs_2'") + port("2", "'name'=>'c'"));
    orlim_core::gds::metadata::CrossSectionTable shared{{"xs_1", 900}, {"xs_2", 700}};
    // Shared widths fill only ports whose width is still empty: b gets 700 from the shared xs_2,
    // and c, which names no cross-section, keeps no width.
    orlim_core::gds::metadata::apply_shared_widths(own.ports, shared);
    ASSERT_EQ(own.ports.size(), 3u);
    EXPECT_EQ(own.ports[0].width, 500); // its own text first
    EXPECT_EQ(own.ports[1].width, 700);
    EXPECT_EQ(own.ports[2].width, std::nullopt);
    // The element's own table stays as read; the shared 900 does not replace it.
    EXPECT_EQ(own.cross_sections.at("xs_1"), 500);
}

TEST(Metadata, LargeValuesOfRepeatedHeaders) {
    // 64 KB values of entries whose later fields are missing: a search per entry to the end of
    // the value would take minutes for these 6.5 MB.
    std::string value;
    std::size_t entries = 0;
    // Repeats a port entry followed by a cross-section entry with an empty body until the value
    // reaches 64 KB, counting the port entries.
    while (value.size() < 64 * 1024) {
        value += "zindel:ports:0')={'name'=>'p'}zindel:cross_section:x')={}";
        ++entries;
    }
    std::string text;
    // One hundred such values, each ended by a NUL, as property values are joined.
    for (int i = 0; i < 100; ++i) {
        text += value;
        text += '\0';
    }
    auto got = parse_ports_from_properties(text);
    ASSERT_TRUE(got.has_value());
    // Every port entry is read, 100 times the count per value, and each one is the plain name-only
    // port.
    EXPECT_EQ(got->size(), 100 * entries);
    EXPECT_EQ(got->front(), make("p"));
}

TEST(Metadata, OnePassReadingMatchesTheReference) {
    // Random texts built from pieces of entries, NULs and stray quotes.
    const std::vector<std::string> pieces = {"zindel:ports:0')={",
                                             "zindel:ports:12')={",
                                             "zindel:cross_section:xs_1')={",
                                             "zindel:cross_section:xs_2')={",
                                             "'name'=>'o1'",
                                             "'name'=>'o2'",
                                             "'name'=>'",
                                             "'trans'=>[trans:r90 -1000,2000]",
                                             "'trans'=>[trans:r0 5,5]",
                                             "'dcplx_trans'=>[dcplxtrans:r33 *1 68.01,44.17]",
                                             "'port_type'=>'optical'",
                                             "'port_type'=>'electrical'",
                                             "'cross_section'=>'xs_1'",
                                             "'cross_section'=>'xs_2'",
                                             "'width'=>#l500",
                                             "'width'=>#700",
                                             std::string(1, '\0'),
                                             "'",
                                             ",",
                                             "}",
                                             "zindel:",
                                             "\xff"};
    // A fixed nonzero seed for a xorshift generator, so every run builds the same 2000 texts; a
    // zero state would stay zero forever.
    std::uint64_t state = 0x9E3779B97F4A7C15u;
    const auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        // Up to 39 pieces per text, empty texts included, drawn from fragments that begin entries
        // and cut them off.
        const std::size_t n = next() % 40;
        for (std::size_t i = 0; i < n; ++i) {
            text += pieces[next() % pieces.size()];
        }
        auto got = parse_ports_from_properties(text);
        ASSERT_TRUE(got.has_value());
        // PrintToString shows the failing text quoted, with its NULs and other bytes escaped.
        ASSERT_EQ(*got, orlim_test::reference_ports(text)) << testing::PrintToString(text);
    }
}

TEST(Metadata, OnePassReadingMatchesTheReferenceOnTheFuzzCorpus) {
    namespace fs = std::filesystem;
    namespace stream = orlim_core::gds::stream;
    std::size_t texts = 0;
    for (const auto& entry :
         fs::directory_iterator(fs::path(ORLIM_SOURCE_DIR) / "fuzz/corpus/gds")) {
        // Corpus files that do not read as a library are skipped.
        auto lib = stream::read_library(entry.path());
        if (!lib) {
            continue;
        }
        for (const auto& s : lib->structures) {
            for (const auto& e : s.elements) {
                // The element's property values are joined with a NUL after each, the same form
                // that the helpers above build.
                std::string joined;
                for (const auto& p : lib->properties_of(e)) {
                    joined.append(p.value);
                    joined.push_back('\0');
                }
                // Elements with no property values are skipped and not counted.
                if (joined.empty()) {
                    continue;
                }
                ++texts;
                auto got = parse_ports_from_properties(joined);
                ASSERT_TRUE(got.has_value());
                ASSERT_EQ(*got, orlim_test::reference_ports(joined)) << entry.path();
            }
        }
    }
    // At least one text must have been compared, so an empty or unreadable corpus fails instead of
    // passing with nothing checked.
    EXPECT_GT(texts, 0u);
}
