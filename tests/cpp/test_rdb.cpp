/*
 * Tests the report-database writer: the exact text of an empty database, XML escaping, coordinate
 * formatting, the value lines of points, boxes, edges, polygons and texts, nested categories, and
 * the order of header, cell and item lines. Two helpers split the written text into lines and cut
 * out the lines between one opening and one closing tag, so each test compares a single section
 * instead of the whole file. The last test writes a full database and hands it to the layout
 * viewer's library through load_in_viewer, then checks that descriptions, categories, cells, texts
 * and geometry read back exactly as they were built.
 */
#include "orlim_rdb/rdb.hpp"

#include "rdb_viewer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using orlim_rdb::Category;
using orlim_rdb::Item;
using orlim_rdb::ReportDatabase;
using orlim_rdb::Value;

// NaN and infinity appear in coordinates to check that any value holding a non-finite number is
// left out of the written text.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Splits at each '\n' and drops the newline; a last piece with no newline after it gets "<no
// newline>" appended so a comparison shows the missing terminator. Example: "a\nb" gives {"a",
// "b<no newline>"}, "a\n" gives {"a"} and "" gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start) + "<no newline>");
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The lines strictly between the first `open` line and the next `close` line.
std::vector<std::string> section(const std::string& text, const std::string& open,
                                 const std::string& close) {
    const auto lines = lines_of(text);
    std::vector<std::string> out;
    // Stays false until a line equals `open` exactly, so indentation is part of the match; once
    // inside, a later `open` line is collected like any other.
    bool inside = false;
    for (const auto& line : lines) {
        if (!inside) {
            inside = line == open;
        } else if (line == close) {
            return out;
        } else {
            out.push_back(line);
        }
    }
    // Reached when `open` never appears or no `close` follows it; the test is marked failed, and
    // the lines gathered so far are still returned so the caller's comparison prints them.
    ADD_FAILURE() << "no section " << open << " in\n" << text;
    return out;
}

TEST(Rdb, EmptyDatabaseIsFifteenLines) {
    const std::string text = ReportDatabase("checks").to_lyrdb();
    EXPECT_EQ(text, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                    "<report-database>\n"
                    " <description>checks</description>\n"
                    " <original-file></original-file>\n"
                    " <generator>orlim</generator>\n"
                    " <top-cell></top-cell>\n"
                    " <tags>\n"
                    " </tags>\n"
                    " <categories>\n"
                    " </categories>\n"
                    " <cells>\n"
                    " </cells>\n"
                    " <items>\n"
                    " </items>\n"
                    "</report-database>\n");
}

TEST(Rdb, EscapeXml) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"plain text", "plain text"},
        {"a<b & \"c\"", "a&lt;b &amp; &quot;c&quot;"},
        {"it's > 1", "it&apos;s &gt; 1"},
        {"&lt;", "&amp;lt;"}, // an entity already present is escaped again
        {"\xc3\xa9\xe2\x82\xac", "\xc3\xa9\xe2\x82\xac"},
    };
    // The five XML special characters become entities, and multi-byte UTF-8 passes through byte
    // for byte.
    for (const auto& [in, want] : cases) {
        EXPECT_EQ(orlim_rdb::escape_xml(in), want) << in;
    }
}

// format_coordinate must give the shortest digits that read back to the same double and never use
// exponent form: 1e-7 becomes "0.0000001", 1e21 becomes 22 digits, and 0.1 + 0.2 needs 17
// significant digits because "0.3" would read back as a different double; -0.0 keeps its sign.
TEST(Rdb, CoordinatesAreShortestWithoutExponent) {
    const std::vector<std::pair<double, std::string>> cases = {
        {2.0, "2"},
        {0.5, "0.5"},
        {100000.0, "100000"},
        {-0.0, "-0"},
        {0.0, "0"},
        {0.1, "0.1"},
        {-1.25, "-1.25"},
        {1e-7, "0.0000001"},
        {1e21, "1000000000000000000000"},
        {123.456, "123.456"},
        {0.1 + 0.2, "0.30000000000000004"},
    };
    for (const auto& [v, want] : cases) {
        EXPECT_EQ(orlim_rdb::format_coordinate(v), want) << v;
    }
    // The extremes fit and read back.
    for (const double v : {std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                           std::numeric_limits<double>::denorm_min()}) {
        const std::string s = orlim_rdb::format_coordinate(v);
        EXPECT_EQ(s.find('e'), std::string::npos) << s;
        EXPECT_EQ(std::strtod(s.c_str(), nullptr), v) << s;
    }
}

// The value lines one item with `values` writes.
std::vector<std::string> value_lines(std::vector<Value> values) {
    // Wraps the values in one item of a one-item database; the three-space indent of the tags
    // selects that item's values block.
    ReportDatabase db("d");
    Item item("c", "top");
    item.values = std::move(values);
    db.add_item(std::move(item));
    return section(db.to_lyrdb(), "   <values>", "   </values>");
}

TEST(Rdb, ValueLines) {
    struct Case {
        const char* what;
        Item item;
        std::vector<std::string> want;
    };
    // The cases show that a point is written as a box whose two corners are equal, that box
    // corners keep the given order, that polygon points are joined by ';' and an empty polygon
    // gives "()", and that values stay in insertion order. A value with any NaN or infinite
    // coordinate is dropped whole, even a polygon with only one bad vertex, while the finite
    // values after it are still written.
    const std::vector<Case> cases = {
        {"box", Item("c", "t").with_box(0, 0, 1.5, 2), {"    <value>box: (0,0;1.5,2)</value>"}},
        {"box order kept",
         Item("c", "t").with_box(3, -1, -2, 4),
         {"    <value>box: (3,-1;-2,4)</value>"}},
        {"edge",
         Item("c", "t").with_edge(0, 0.25, -3, 1e5),
         {"    <value>edge: (0,0.25;-3,100000)</value>"}},
        {"point as zero box",
         Item("c", "t").with_point(1, -2),
         {"    <value>box: (1,-2;1,-2)</value>"}},
        {"polygon",
         Item("c", "t").with_polygon({{0, 0}, {1, 0}, {1, 1}}),
         {"    <value>polygon: (0,0;1,0;1,1)</value>"}},
        {"empty polygon", Item("c", "t").with_polygon({}), {"    <value>polygon: ()</value>"}},
        {"values in order",
         Item("c", "t").with_point(0, 0).with_edge(1, 1, 2, 2).with_box(0, 0, 1, 1),
         {"    <value>box: (0,0;0,0)</value>", "    <value>edge: (1,1;2,2)</value>",
          "    <value>box: (0,0;1,1)</value>"}},
        {"non-finite values left out",
         Item("c", "t")
             .with_point(kNaN, 0)
             .with_box(0, 0, kInf, 1)
             .with_edge(-kInf, 0, 1, 1)
             .with_polygon({{0, 0}, {1, kNaN}, {1, 1}})
             .with_point(5, 6),
         {"    <value>box: (5,6;5,6)</value>"}},
    };
    for (const Case& c : cases) {
        // c.item is const, so its values are copied into value_lines' by-value parameter.
        EXPECT_EQ(value_lines(c.item.values), c.want) << c.what;
    }
}

TEST(Rdb, TextValuesAreQuotedAndEscaped) {
    // A text value is wrapped in single quotes. Inside them, a quote or backslash gets a backslash
    // before it, newline, return and tab become \n, \r and \t, and other control bytes, 0x7f and
    // NUL become three octal digits. After that the whole value is XML-escaped, so each quote ends
    // up as &apos;.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Open port: a,o1 is not connected", "text: &apos;Open port: a,o1 is not connected&apos;"},
        {"", "text: &apos;&apos;"},
        {"it's a\\b", "text: &apos;it\\&apos;s a\\\\b&apos;"},
        {"l1\nl2\r\tx", "text: &apos;l1\\nl2\\r\\tx&apos;"},
        {std::string("\x01\x1f\x7f\0z", 5), "text: &apos;\\001\\037\\177\\000z&apos;"},
        {"<a & \"b\">", "text: &apos;&lt;a &amp; &quot;b&quot;&gt;&apos;"},
        {"\xc3\xa9t\xc3\xa9", "text: &apos;\xc3\xa9t\xc3\xa9&apos;"},
    };
    for (const auto& [text, want] : cases) {
        EXPECT_EQ(value_lines({Value::text(text)}),
                  std::vector<std::string>{"    <value>" + want + "</value>"})
            << text;
    }
}

TEST(Rdb, CategoriesNestWithIndentation) {
    ReportDatabase db("d");
    // A subcategory is written inside its parent's own <categories> block, with each level
    // indented one space more than the level above.
    db.add_category(Category("top").with_subcategory(Category("sub")));
    EXPECT_EQ(section(db.to_lyrdb(), " <categories>", " </categories>"),
              (std::vector<std::string>{"  <category>", "   <name>top</name>", "   <categories>",
                                        "    <category>", "     <name>sub</name>",
                                        "    </category>", "   </categories>", "  </category>"}));

    // Descriptions, three levels, siblings in order; a later description replaces the earlier;
    // building from a kept category leaves it unchanged.
    const Category base = Category("a<b").with_description("first");
    // with_description and with_subcategory return new categories; the check on the next line
    // shows that base still has its first description and no subcategories.
    const Category grown = base.with_description("A & B").with_subcategory(
        Category("x").with_subcategory(Category("deep").with_description("D")));
    EXPECT_FALSE(base.description != "first" || !base.subcategories.empty());
    ReportDatabase db2("d");
    // y is added after x, so siblings keep their order, and the top-level "second" follows the
    // first category.
    db2.add_category(grown.with_subcategory(Category("y")));
    db2.add_category(Category("second"));
    EXPECT_EQ(section(db2.to_lyrdb(), " <categories>", " </categories>"),
              (std::vector<std::string>{"  <category>",
                                        "   <name>a&lt;b</name>",
                                        "   <description>A &amp; B</description>",
                                        "   <categories>",
                                        "    <category>",
                                        "     <name>x</name>",
                                        "     <categories>",
                                        "      <category>",
                                        "       <name>deep</name>",
                                        "       <description>D</description>",
                                        "      </category>",
                                        "     </categories>",
                                        "    </category>",
                                        "    <category>",
                                        "     <name>y</name>",
                                        "    </category>",
                                        "   </categories>",
                                        "  </category>",
                                        "  <category>",
                                        "   <name>second</name>",
                                        "  </category>"}));
}

TEST(Rdb, HeaderCellsAndItemsInOrder) {
    // Both the description and the top cell go through XML escaping in the header.
    ReportDatabase db = ReportDatabase("LVS \"<Results>\"").with_top_cell("r&d");
    db.add_cell("r&d");
    db.add_cell("other");
    db.add_cell("r&d"); // no check for duplicates
    // A cell with a variant writes it on the same line, after its name.
    db.cells[1].variant = "v1";
    db.add_item(Item("LVS.open", "r&d"));
    Item full("LVS.x's", "other");
    full.tags = "t<1>";
    full.visited = true;
    // The largest 32-bit unsigned value must be written in full.
    full.multiplicity = 4294967295u;
    full.values.push_back(Value::text("m"));
    db.add_item(std::move(full));

    const std::string text = db.to_lyrdb();
    const auto lines = lines_of(text);
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[2], " <description>LVS &quot;&lt;Results&gt;&quot;</description>");
    EXPECT_EQ(lines[5], " <top-cell>r&amp;d</top-cell>");
    EXPECT_EQ(section(text, " <cells>", " </cells>"),
              (std::vector<std::string>{"  <cell><name>r&amp;d</name></cell>",
                                        "  <cell><name>other</name><variant>v1</variant></cell>",
                                        "  <cell><name>r&amp;d</name></cell>"}));
    // An item with default fields writes only its category, cell and an empty values block; a set
    // tags line comes before the category, and visited and multiplicity come after the cell.
    EXPECT_EQ(
        section(text, " <items>", " </items>"),
        (std::vector<std::string>{
            "  <item>", "   <category>LVS.open</category>", "   <cell>r&amp;d</cell>",
            "   <values>", "   </values>", "  </item>", "  <item>", "   <tags>t&lt;1&gt;</tags>",
            "   <category>LVS.x&apos;s</category>", "   <cell>other</cell>",
            "   <visited>true</visited>", "   <multiplicity>4294967295</multiplicity>",
            "   <values>", "    <value>text: &apos;m&apos;</value>", "   </values>", "  </item>"}));
    // 19 is the length of "</report-database>\n", so the text must end with the closing root tag
    // and one newline.
    EXPECT_EQ(text.substr(text.size() - 19), "</report-database>\n");
}

// What the layout viewer's library reads back equals what was put in.
TEST(ViewerLoad, EveryTextAndValueReadsBack) {
    // Each text holds characters that the writer escapes (quotes, backslash, control bytes, an
    // embedded NUL kept by the explicit length 11, multi-byte UTF-8); the viewer must undo every
    // escape and give back the same bytes.
    const std::vector<std::string> texts = {
        "Open port: a,o1 is not connected",
        "",
        "Instance 'mmi<1>' (mmi1x2) in layout but not in schematic",
        "back\\slash and \"double\" & <tags>",
        "lines\nand\rtabs\t",
        std::string("ctrl\x01\x1b\x7f\0end", 11),
        "\xc3\xa9l\xc3\xa9ment \xe2\x86\x92 \xe5\x99\xa8 \xf0\x9f\x94\xa5",
        "'",
        "\\",
    };
    // A cell name with non-ASCII bytes and all five XML special characters checks that the
    // escaping of names, the top cell and the cell list round-trips.
    const std::string cell = "t\xc3\xb6p<&>\"'";
    ReportDatabase db = ReportDatabase("LVS <\xc3\x9c> & 'x'").with_top_cell(cell);
    db.add_category(Category("LVS")
                        .with_description("d\xc3\xa9sc & <x>")
                        .with_subcategory(Category("open").with_description("'open'")));
    db.add_cell(cell);
    for (const std::string& t : texts) {
        Item item("LVS.open", cell);
        item.values.push_back(Value::text(t));
        db.add_item(std::move(item));
    }
    // The NaN point and the infinite box are dropped on writing, so the viewer sees two boxes (the
    // point becomes a zero-size box), one edge and two polygons, one of them empty.
    db.add_item(Item("LVS", cell)
                    .with_point(0.1, -2.5)
                    .with_box(-0.25, -0.5, 0.25, 0.5)
                    .with_edge(1e-7, 123456.789, -0.0, 3)
                    .with_point(kNaN, 1)
                    .with_box(0, 0, kInf, 1)
                    .with_polygon({})
                    .with_polygon({{0, 0}, {10, 0}, {10, 2.5}, {0, 2.5}}));

    const nlohmann::json got = orlim_test::load_in_viewer(db.to_lyrdb(), "rdb_values");
    ASSERT_TRUE(got.is_object()) << got;
    EXPECT_EQ(got["description"], db.description);
    EXPECT_EQ(got["generator"], "orlim");
    EXPECT_EQ(got["top_cell"], cell);
    // The viewer reports nested categories under dotted path names, each mapped to its
    // description.
    EXPECT_EQ(got["categories"],
              (nlohmann::json{{"LVS", "d\xc3\xa9sc & <x>"}, {"LVS.open", "'open'"}}));
    EXPECT_EQ(got["cells"], nlohmann::json::array({cell}));
    // One item per text, plus the geometry item at the end.
    ASSERT_EQ(got["items"].size(), texts.size() + 1);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const auto& item = got["items"][i];
        EXPECT_EQ(item["category"], "LVS.open");
        EXPECT_EQ(item["cell"], cell);
        EXPECT_EQ(item["texts"], nlohmann::json::array({texts[i]})) << i;
    }
    const auto& geo = got["items"][texts.size()];
    EXPECT_EQ(geo["category"], "LVS");
    EXPECT_EQ(geo["texts"], nlohmann::json::array());
    EXPECT_EQ(geo["boxes"], (nlohmann::json{{0.1, -2.5, 0.1, -2.5}, {-0.25, -0.5, 0.25, 0.5}}));
    EXPECT_EQ(geo["edges"], (nlohmann::json{{1e-7, 123456.789, 0.0, 3.0}}));
    ASSERT_EQ(geo["polygons"].size(), 2u);
    EXPECT_EQ(geo["polygons"][0], nlohmann::json::array());
    // The viewer keeps its own point order; the same four corners must be there.
    auto corners = geo["polygons"][1].get<std::vector<std::pair<double, double>>>();
    // Sorting both sides makes the check independent of the viewer's point order.
    std::sort(corners.begin(), corners.end());
    EXPECT_EQ(corners,
              (std::vector<std::pair<double, double>>{{0, 0}, {0, 2.5}, {10, 0}, {10, 2.5}}));
}

} // namespace
