/*
 * Tests the spatial lookup and the HTML report. GridIndex queries are compared against a scan of
 * every box. ShapeIndex flattens a small hierarchy, built as GDS bytes by GdsBuilder, and its
 * boxes are checked. to_html is run on extracted layouts with report databases to check picture
 * limits, markers, escaping, kind counts, clipping and pixel runs. The helpers parse the built
 * bytes, run extraction, count substrings and cut out one numbered entry section.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "gds_builder.hpp"
#include "orlim_core/extract/extraction.hpp"
#include "orlim_core/lvs/html.hpp"
#include "orlim_core/lvs/shape_index.hpp"

namespace {

using orlim_core::gds::parser::GdsData;
using orlim_core::lvs::Box;
using orlim_core::lvs::GridIndex;
using orlim_core::lvs::LayerKey;
using orlim_core::lvs::ShapeIndex;
using orlim_test::GdsBuilder;

// A parse failure is recorded with the parser's own message.
GdsData load(const GdsBuilder& b) {
    auto d = GdsData::from_bytes(b.file());
    EXPECT_TRUE(d.has_value()) << d.error().display();
    return std::move(*d);
}

// Adds a rectangle as a four-corner boundary with datatype 0, and returns the builder so that
// endstr can follow.
GdsBuilder& rect(GdsBuilder& b, int layer, long long x0, long long y0, long long x1, long long y1) {
    return b.boundary(layer, 0, {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
}

// Seed 7 fixes the 3000 boxes in [-500, 500] with sides up to 8. The long box covers many cells,
// so the left-end window at x -600 catches it only if it was indexed in every cell. The 700 window
// hits nothing, and the point window equals the point box.
TEST(GridIndex, QueriesMatchAScanOfAllBoxes) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> at(-500.0, 500.0), size(0.0, 8.0);
    std::vector<Box> boxes;
    for (int i = 0; i < 3000; ++i) {
        const double x = at(rng), y = at(rng);
        boxes.push_back({x, y, x + size(rng), y + size(rng)});
    }
    boxes.push_back({-600, 0, 600, 1}); // spans many grid cells
    boxes.push_back({3, 3, 3, 3});      // a point
    const GridIndex index(boxes);
    const std::vector<Box> windows = {{-10, -10, 10, 10},   {-1000, -1000, 1000, 1000},
                                      {499, 499, 520, 520}, {3, 3, 3, 3},
                                      {700, 700, 800, 800}, {-600, 0.5, -599, 0.6}};
    for (const Box& w : windows) {
        std::vector<std::uint32_t> expected;
        for (std::uint32_t id = 0; id < boxes.size(); ++id) {
            if (boxes[id].overlaps(w))
                expected.push_back(id);
        }
        // expected is built in ascending id order without repeats, so query must return sorted,
        // unique ids.
        EXPECT_EQ(index.query(w), expected) << w.x0 << "," << w.y0;
    }
    EXPECT_TRUE(GridIndex().query({0, 0, 1, 1}).empty());
}

// leaf: 1x0.5 um on 1/0. mid: 0.1 um square on 2/0 and the leaf turned by 90 degrees at
// (2, 0). top: a square on 3/0, mid at (10, 0), and the leaf twice in an array at (20, 0).
GdsBuilder hierarchy() {
    GdsBuilder b;
    b.start();
    b.bgnstr("leaf");
    rect(b, 1, 0, 0, 1000, 500).endstr();
    b.bgnstr("mid");
    rect(b, 2, 0, 0, 100, 100);
    // In mid, the leaf is turned 90 degrees: (0,0)-(1000,500) becomes x -500..0 and y 0..1000.
    // Adding (2000,0) and then mid's offset (10000,0) gives x 11500..12000, which is 11.5..12 um.
    GdsBuilder::Trans turn{.has_angle = true, .angle = 90.0};
    b.sref("leaf", 2000, 0, &turn).endstr();
    b.bgnstr("top");
    rect(b, 3, -1000, -1000, 0, 0);
    b.sref("mid", 10000, 0);
    // Two columns and one row. The column step is (26000-20000)/2 = 3000, so the leaves start at
    // 20000 and 23000, giving 20..21 and 23..24 um.
    b.aref_open("leaf", 2, 1, {20000, 0, 26000, 0, 20000, 1000}).endel();
    b.endstr().endlib();
    return b;
}

TEST(ShapeIndex, FlattensTheTopCellOnceWithArraysAndTransforms) {
    const GdsData gds = load(hierarchy());
    const ShapeIndex shapes = ShapeIndex::build(gds);
    EXPECT_EQ(std::vector<LayerKey>(shapes.layers().begin(), shapes.layers().end()),
              (std::vector<LayerKey>{{1, 0}, {2, 0}, {3, 0}}));

    using Row = std::tuple<LayerKey, double, double, double, double>;
    std::vector<Row> got;
    for (std::uint32_t id = 0; id < shapes.size(); ++id) {
        const Box& b = shapes.box(id);
        // Rounding to thousandths removes the small floating error left by the rotation.
        const auto r = [](double v) { return std::round(v * 1000.0) / 1000.0; };
        got.emplace_back(shapes.layers()[shapes.shape(id).layer], r(b.x0), r(b.y0), r(b.x1),
                         r(b.y1));
        EXPECT_EQ(shapes.outline(id).size(), 4u);
    }
    // The expected flattening order is top's own square, then the turned leaf, then mid's square,
    // then the two array copies.
    const std::vector<Row> expected = {
        {{3, 0}, -1, -1, 0, 0},   {{1, 0}, 11.5, 0, 12, 1}, {{2, 0}, 10, 0, 10.1, 0.1},
        {{1, 0}, 20, 0, 21, 0.5}, {{1, 0}, 23, 0, 24, 0.5},
    };
    EXPECT_EQ(got, expected);
    ASSERT_TRUE(shapes.bounds().has_value());
    EXPECT_DOUBLE_EQ(shapes.bounds()->x1, 24.0);
    // The first window lies inside the turned leaf (id 1). The second falls in the gap between
    // copies, from 21 to 23, so it finds nothing.
    EXPECT_EQ(shapes.query({11.6, 0.5, 11.7, 0.6}), (std::vector<std::uint32_t>{1}));
    EXPECT_EQ(shapes.query({21.5, 0, 22.5, 1}), (std::vector<std::uint32_t>{}));
}

// Only the extracted layout is filled in, and the other LvsOutput members stay empty.
orlim_core::lvs::LvsOutput output_of(GdsData gds) {
    auto x = orlim_core::extract::extract_layout(std::move(gds));
    EXPECT_TRUE(x.has_value());
    return orlim_core::lvs::LvsOutput{{}, std::move(*x), {}, {}, {}};
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    // Searching again from at + 1 counts overlapping matches too.
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The text of the entry with the given number.
std::string entry(const std::string& html, int n) {
    // Sections are found by id e1, e2 and so on. The returned text stops before the closing tag.
    const auto begin = html.find("<section class=\"entry\" id=\"e" + std::to_string(n) + "\"");
    EXPECT_NE(begin, std::string::npos);
    return html.substr(begin, html.find("</section>", begin) - begin);
}

// Four items: a box on the turned leaf, a point, an edge, and one with no geometry. With
// max_pictures 2, only the overview and entries 1 and 2 get an svg.
TEST(HtmlReport, EntriesBeyondTheBoundAndWithoutPlaceHaveNoPicture) {
    auto output = output_of(load(hierarchy()));
    orlim_rdb::ReportDatabase db("LVS Results");
    db.add_category(
        orlim_rdb::Category("LVS")
            .with_description("LVS Errors")
            .with_subcategory(orlim_rdb::Category("short").with_description("Geometric shorts")));
    db.add_item(orlim_rdb::Item("LVS.short", "top").with_box(11.5, 0, 12, 1));
    // Inserting at the front makes "a<b" the first value, which the page prints as the message and
    // must escape.
    db.items.back().values.insert(db.items.back().values.begin(), orlim_rdb::Value::text("a<b"));
    db.add_item(orlim_rdb::Item("LVS.connection.width", "top").with_point(20.5, 0.25));
    db.add_item(orlim_rdb::Item("LVS.short", "top").with_edge(20, 0, 24, 0.5));
    db.add_item(orlim_rdb::Item("LVS.short", "top"));
    orlim_core::lvs::HtmlOptions options;
    options.max_pictures = 2;
    const orlim_core::lvs::HtmlHeader header{"chip.gds", {"a.yml"}, "D", "V"};
    const std::string html = orlim_core::lvs::to_html(output, db, header, options);

    EXPECT_EQ(count(html, "<svg"), 3u); // the overview and two entries
    EXPECT_NE(entry(html, 1).find("<p class=\"msg\">a&lt;b</p>"), std::string::npos);
    // The width is 12 - 11.5 = 0.5, and the height is 1 - 0 = 1.
    EXPECT_NE(entry(html, 1).find("<rect class=\"mk\" x=\"11.5\" y=\"0\" width=\"0.5\" "
                                  "height=\"1\"/>"),
              std::string::npos);
    EXPECT_NE(entry(html, 2).find("<circle class=\"mkp\" cx=\"20.5\" cy=\"0.25\""),
              std::string::npos);
    EXPECT_NE(entry(html, 3).find("only the first 2 errors are pictured"), std::string::npos);
    EXPECT_EQ(entry(html, 3).find("<svg"), std::string::npos);
    EXPECT_NE(entry(html, 4).find("No place is known"), std::string::npos);
    // Three markers in the overview, each a link; kinds outside the tree are counted as well.
    EXPECT_EQ(count(html, "<a href=\"#e"), 3u);
    EXPECT_NE(html.find("<td>LVS.short</td><td class=\"n\">3</td>"), std::string::npos);
    EXPECT_NE(html.find("<td>LVS.connection.width</td><td class=\"n\">1</td>"), std::string::npos);
    EXPECT_NE(html.find("LVS FAILED: 4 error(s)"), std::string::npos);

    // A page that reached its size bound pictures nothing more: here after the first entry.
    options.max_pictures = 500;
    // The bound is the byte offset where entry 2 began in the first page, so the picture budget
    // runs out after entry 1. Entries 2 and 3 then report the limit.
    options.max_bytes = html.find("<section class=\"entry\" id=\"e2\"");
    const std::string bounded = orlim_core::lvs::to_html(output, db, header, options);
    EXPECT_EQ(count(bounded, "<svg"), 2u);
    EXPECT_EQ(count(bounded, "reached its size limit"), 2u);
}

// Every coordinate of the path with the class, as (x, y) pairs.
std::vector<std::pair<double, double>> path_points(const std::string& svg,
                                                   const std::string& css_class) {
    // The path regex collects every d attribute with the class. The pair regex keeps only M and L
    // coordinates, and Z is ignored.
    std::vector<std::pair<double, double>> out;
    const std::regex path("<path class=\"" + css_class + "\" d=\"([^\"]*)\"");
    // Numbers are matched without exponents, so coordinates written in exponent form would not be
    // collected.
    const std::regex pair("[ML](-?[0-9.]+) (-?[0-9.]+)");
    for (std::sregex_iterator p(svg.begin(), svg.end(), path), end; p != end; ++p) {
        const std::string d = (*p)[1];
        for (std::sregex_iterator q(d.begin(), d.end(), pair); q != end; ++q)
            out.emplace_back(std::stod((*q)[1]), std::stod((*q)[2]));
    }
    return out;
}

// A 1000 um by 2 um waveguide on layer 2 is drawn together with a 300 by 300 array of 0.1 um dots
// on layer 1. The step is 300000/300 = 1000 units, which is 1 um, in both directions, starting 5
// um up. The test reads the dots as class l0 and the waveguide as class l1.
TEST(HtmlReport, ShapesAreClippedToTheWindowAndTinyOnesBecomePixels) {
    GdsBuilder b;
    b.start();
    b.bgnstr("dot");
    rect(b, 1, 0, 0, 100, 100).endstr();
    b.bgnstr("top");
    rect(b, 2, -500000, -1000, 500000, 1000); // a 1 mm long waveguide
    b.aref_open("dot", 300, 300, {0, 5000, 300000, 5000, 0, 305000}).endel();
    b.endstr().endlib();
    auto output = output_of(load(b));
    orlim_rdb::ReportDatabase db("LVS Results");
    db.add_item(orlim_rdb::Item("LVS.short", "top").with_box(0, -0.5, 1, 0.5));
    orlim_core::lvs::HtmlOptions options;
    options.overview_width = 200;
    const std::string html = orlim_core::lvs::to_html(output, db, {}, options);

    // The entry's window is a few micrometres around the box: the waveguide is cut there.
    const auto points = path_points(entry(html, 1), "l1");
    ASSERT_FALSE(points.empty());
    for (const auto& [x, y] : points) {
        // Clipping bounds the waveguide to the window in x. In y it already ends at plus or minus
        // 1 um.
        EXPECT_LT(std::abs(x), 10.0);
        EXPECT_LE(std::abs(y), 1.0);
    }
    // 90,000 dots of 0.1 um in a 200 pixel wide overview: filled pixels, at most a run per
    // pixel row, not one outline per dot.
    const std::string overview = html.substr(0, html.find("<section"));
    // All 90,000 dots must come out as one path.
    EXPECT_EQ(count(overview, "<path class=\"l0\""), 1u);
    const auto dots = overview.find("<path class=\"l0\"");
    const std::string d = overview.substr(dots, overview.find("/>", dots) - dots);
    // Each Z closes one filled run. More than 10 runs shows the dots are drawn, and at most 200
    // (one per pixel row) shows they were merged.
    EXPECT_GT(count(d, "Z"), 10u);
    EXPECT_LE(count(d, "Z"), 200u);
    // A page this small shows the dots were not written out one outline each.
    EXPECT_LT(overview.size(), 40000u);
}

} // namespace
