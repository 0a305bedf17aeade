// Marker database: categories of findings, the cells they belong to, and items carrying
// texts and geometry; written as lyrdb XML for a layout viewer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace orlim_rdb {

using Point = std::pair<double, double>;

struct TextValue {
    std::string text;
    bool operator==(const TextValue&) const = default;
};
struct BoxValue {
    double a, b, c, d; // (a,b) to (c,d)
    bool operator==(const BoxValue&) const = default;
};
struct PolygonValue {
    std::vector<Point> points;
    bool operator==(const PolygonValue&) const = default;
};
struct EdgeValue {
    double a, b, c, d; // (a,b) to (c,d)
    bool operator==(const EdgeValue&) const = default;
};
struct PointValue {
    double x, y;
    bool operator==(const PointValue&) const = default;
};

// One value of an item.
struct Value {
    using Data = std::variant<TextValue, BoxValue, PolygonValue, EdgeValue, PointValue>;
    Data data;

    template <class T>
        requires std::is_constructible_v<Data, T&&>
    explicit Value(T&& v) : data(std::forward<T>(v)) {}

    static Value text(std::string s) { return Value(TextValue{std::move(s)}); }
    bool operator==(const Value&) const = default;
};

struct Category {
    std::string name;
    std::vector<Category> subcategories;
    std::optional<std::string> description;

    explicit Category(std::string category_name) : name(std::move(category_name)) {}

    Category with_description(std::string text) &&;
    Category with_description(std::string text) const&;
    Category with_subcategory(Category category) &&;
    Category with_subcategory(Category category) const&;
};

struct Cell {
    std::string name;
    std::optional<std::string> variant;
};

struct Item {
    std::string category; // the producer's reference to a category (a dotted path)
    std::string cell;
    std::vector<Value> values;
    std::optional<std::string> tags;
    std::optional<std::uint32_t> multiplicity;
    bool visited = false;

    Item(std::string category_ref, std::string cell_name)
        : category(std::move(category_ref)), cell(std::move(cell_name)) {}

    Item with_point(double x, double y) &&;
    Item with_box(double a, double b, double c, double d) &&;
    Item with_edge(double a, double b, double c, double d) &&;
    Item with_polygon(std::vector<Point> points) &&;
};

struct TagDefinition {
    std::string name;
    std::string description;
};

struct ReportDatabase {
    std::string description;
    std::string original_file;
    std::string generator = "orlim";
    std::string top_cell;
    std::vector<TagDefinition> tags;
    std::vector<Category> categories;
    std::vector<Cell> cells;
    std::vector<Item> items;

    explicit ReportDatabase(std::string text) : description(std::move(text)) {}

    ReportDatabase with_top_cell(std::string name) &&;

    void add_category(Category category) { categories.push_back(std::move(category)); }
    // No check for duplicates.
    void add_cell(std::string name) { cells.push_back(Cell{std::move(name), std::nullopt}); }
    void add_item(Item item) { items.push_back(std::move(item)); }

    // The whole lyrdb document. Texts are written single-quoted with backslash escapes so
    // that the viewer reads them whole; a point is written as a box of zero size; a value
    // with a non-finite coordinate is left out.
    std::string to_lyrdb() const;
};

// "&", "<", ">", '"' and "'" replaced by their entities.
std::string escape_xml(std::string_view text);

// Shortest decimal text that reads back to the same double, never with an exponent and
// without ".0" for whole numbers (2, 0.5, 100000, -0).
std::string format_coordinate(double v);

} // namespace orlim_rdb
