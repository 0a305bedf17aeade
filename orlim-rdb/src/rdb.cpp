/*
 * Builds report databases through chaining builders and turns one into a single lyrdb XML string.
 * to_lyrdb reserves an estimated length from expected_size, then appends the header fields, an
 * empty tag list, the category tree through write_category, the cells and the items with their
 * values. Every written text goes through XML escaping, and item texts also through
 * append_quoted_text. Coordinates are written by append_number in fixed notation, and any value
 * with a non-finite coordinate is dropped by the finite check.
 */
#include "orlim_rdb/rdb.hpp"

#include <charconv>
#include <cmath>
#include <initializer_list>
#include <type_traits>

namespace orlim_rdb {

// On an rvalue the category is changed in place and moved out, so a chain on a temporary copies
// nothing; the object it was called on is left moved-from.
Category Category::with_description(std::string text) && {
    description = std::move(text);
    return std::move(*this);
}
// Lvalue form: copies the category first and delegates to the rvalue overload, leaving the
// original unchanged.
Category Category::with_description(std::string text) const& {
    return Category(*this).with_description(std::move(text));
}
Category Category::with_subcategory(Category category) && {
    subcategories.push_back(std::move(category));
    return std::move(*this);
}
Category Category::with_subcategory(Category category) const& {
    return Category(*this).with_subcategory(std::move(category));
}

// Each builder appends one value after the earlier ones, so values are written in the order of the
// calls.
Item Item::with_point(double x, double y) && {
    values.emplace_back(PointValue{x, y});
    return std::move(*this);
}
Item Item::with_box(double a, double b, double c, double d) && {
    values.emplace_back(BoxValue{a, b, c, d});
    return std::move(*this);
}
Item Item::with_edge(double a, double b, double c, double d) && {
    values.emplace_back(EdgeValue{a, b, c, d});
    return std::move(*this);
}
Item Item::with_polygon(std::vector<Point> points) && {
    values.emplace_back(PolygonValue{std::move(points)});
    return std::move(*this);
}

ReportDatabase ReportDatabase::with_top_cell(std::string name) && {
    top_cell = std::move(name);
    return std::move(*this);
}

namespace {

// Appends the character, XML-escaped.
void append_xml_char(std::string& out, char c) {
    // Only these five characters are replaced; every other byte, control characters and bytes of
    // multi-byte UTF-8 sequences included, passes through unchanged.
    switch (c) {
    case '&':
        out += "&amp;";
        break;
    case '<':
        out += "&lt;";
        break;
    case '>':
        out += "&gt;";
        break;
    case '"':
        out += "&quot;";
        break;
    case '\'':
        out += "&apos;";
        break;
    default:
        out.push_back(c);
    }
}

void append_escaped(std::string& out, std::string_view text) {
    for (const char c : text) {
        append_xml_char(out, c);
    }
}

// The text single-quoted with backslash escapes, then XML-escaped, in one pass.
void append_quoted_text(std::string& out, std::string_view text) {
    out += "&apos;";
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        // Backslash escaping comes before XML escaping, so a quote inside the text becomes a
        // backslash followed by "&apos;", which an XML reader turns back into \' inside the
        // single-quoted text.
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\'':
            out += "\\&apos;";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            // Other control bytes become a backslash and three octal digits, taken two, three and
            // three bits at a time: 0x01 gives \001, and 0x7F (127 = 1*64 + 7*8 + 7) gives \177.
            // Bytes of 0x80 and above go to the XML branch and come out unchanged.
            if (b < 0x20 || b == 0x7F) {
                out.push_back('\\');
                out.push_back(static_cast<char>('0' + (b >> 6)));
                out.push_back(static_cast<char>('0' + ((b >> 3) & 7)));
                out.push_back(static_cast<char>('0' + (b & 7)));
            } else {
                append_xml_char(out, c);
            }
        }
    }
    out += "&apos;";
}

void append_number(std::string& out, double v) {
    // Fixed notation: up to 309 integer digits, or "0." and up to 324 fraction digits.
    char buf[400];
    // With no precision given, fixed to_chars yields the shortest text that reads back to the same
    // double: 0.5 gives "0.5", 2.0 gives "2", 1e5 gives "100000". The 400-byte buffer holds the
    // longest such text plus a sign.
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    out.append(buf, res.ptr);
}

void append_pair(std::string& out, double x, double y) {
    append_number(out, x);
    out.push_back(',');
    append_number(out, y);
}

// "kind: (x1,y1;x2,y2)"
void append_two_points(std::string& out, std::string_view kind, double x1, double y1, double x2,
                       double y2) {
    out += kind;
    out += ": (";
    append_pair(out, x1, y1);
    out.push_back(';');
    append_pair(out, x2, y2);
    out.push_back(')');
}

// Text values have no coordinates and always pass, and an empty polygon passes because no point is
// checked. A single infinite or NaN coordinate fails the whole value.
bool finite(const Value& value) {
    const auto ok = [](std::initializer_list<double> vs) {
        for (const double v : vs) {
            if (!std::isfinite(v))
                return false;
        }
        return true;
    };
    return std::visit(
        [&](const auto& v) -> bool {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, TextValue>) {
                return true;
            } else if constexpr (std::is_same_v<T, PolygonValue>) {
                for (const Point& p : v.points) {
                    if (!ok({p.first, p.second}))
                        return false;
                }
                return true;
            } else if constexpr (std::is_same_v<T, PointValue>) {
                return ok({v.x, v.y});
            } else {
                return ok({v.a, v.b, v.c, v.d});
            }
        },
        value.data);
}

void append_value(std::string& out, const Value& value) {
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, TextValue>) {
                out += "text: ";
                append_quoted_text(out, v.text);
            } else if constexpr (std::is_same_v<T, BoxValue>) {
                append_two_points(out, "box", v.a, v.b, v.c, v.d);
            } else if constexpr (std::is_same_v<T, EdgeValue>) {
                append_two_points(out, "edge", v.a, v.b, v.c, v.d);
            } else if constexpr (std::is_same_v<T, PointValue>) {
                // The viewer has no point values; a box of zero size marks the spot.
                append_two_points(out, "box", v.x, v.y, v.x, v.y);
            } else {
                // Points are joined by ';' with no trailing separator. The points (0,0) and (1,2)
                // give "polygon: (0,0;1,2)", and no points give "polygon: ()".
                out += "polygon: (";
                bool first = true;
                for (const Point& p : v.points) {
                    if (!first)
                        out.push_back(';');
                    first = false;
                    append_pair(out, p.first, p.second);
                }
                out.push_back(')');
            }
        },
        value.data);
}

// Only the text is escaped; the tag is written as given, so only literal tag names are passed
// here.
void append_element(std::string& out, std::size_t indent, std::string_view tag,
                    std::string_view text) {
    out.append(indent, ' ');
    out.push_back('<');
    out += tag;
    out.push_back('>');
    append_escaped(out, text);
    out += "</";
    out += tag;
    out += ">\n";
}

// Recurses once per nesting level. Each level indents its category two spaces more than its
// parent, with the name, the description and the subcategories list one space inside it.
void write_category(std::string& out, const Category& category, std::size_t indent) {
    out.append(indent, ' ');
    out += "<category>\n";
    append_element(out, indent + 1, "name", category.name);
    if (category.description) {
        append_element(out, indent + 1, "description", *category.description);
    }
    if (!category.subcategories.empty()) {
        out.append(indent + 1, ' ');
        out += "<categories>\n";
        for (const Category& sub : category.subcategories) {
            write_category(out, sub, indent + 2);
        }
        out.append(indent + 1, ' ');
        out += "</categories>\n";
    }
    out.append(indent, ' ');
    out += "</category>\n";
}

std::size_t category_size(const Category& category) {
    // The 64 bytes per category cover the fixed markup, and a missing description counts as zero.
    std::size_t n = 64 + category.name.size() + category.description.value_or("").size();
    for (const Category& sub : category.subcategories)
        n += category_size(sub);
    return n;
}

// A close guess of the document's length, so that the buffer grows once.
std::size_t expected_size(const ReportDatabase& db) {
    std::size_t n = 256 + db.description.size() + db.original_file.size() + db.generator.size() +
                    db.top_cell.size();
    for (const Category& c : db.categories)
        n += category_size(c);
    for (const Cell& c : db.cells)
        n += 48 + c.name.size() + c.variant.value_or("").size();
    for (const Item& item : db.items) {
        // Each item is estimated at 128 bytes of markup plus its strings. Each value adds 32
        // bytes, plus either its text with a quarter extra for escapes (a 40-character text counts
        // 32 + 40 + 10 = 82), 24 per polygon point, or 48 for the four-number forms. An
        // underestimate only means the string grows again.
        n += 128 + item.category.size() + item.cell.size() + item.tags.value_or("").size();
        for (const Value& v : item.values) {
            n += 32;
            if (const auto* t = std::get_if<TextValue>(&v.data)) {
                n += t->text.size() + t->text.size() / 4;
            } else if (const auto* p = std::get_if<PolygonValue>(&v.data)) {
                n += 24 * p->points.size();
            } else {
                n += 48;
            }
        }
    }
    return n;
}

} // namespace

std::string escape_xml(std::string_view text) {
    std::string out;
    // One eighth of spare room is left for entities; a longer result reallocates as it grows.
    out.reserve(text.size() + text.size() / 8);
    append_escaped(out, text);
    return out;
}

std::string format_coordinate(double v) {
    std::string out;
    append_number(out, v);
    return out;
}

std::string ReportDatabase::to_lyrdb() const {
    std::string out;
    out.reserve(expected_size(*this));
    out += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<report-database>\n";
    append_element(out, 1, "description", description);
    append_element(out, 1, "original-file", original_file);
    append_element(out, 1, "generator", generator);
    append_element(out, 1, "top-cell", top_cell);
    // No operation defines tags, so the list is written empty.
    out += " <tags>\n </tags>\n <categories>\n";
    for (const Category& category : categories) {
        write_category(out, category, 2);
    }
    out += " </categories>\n <cells>\n";
    for (const Cell& cell : cells) {
        // Each cell goes on a single line, and the variant element appears only when it is set.
        out += "  <cell><name>";
        append_escaped(out, cell.name);
        out += "</name>";
        if (cell.variant) {
            out += "<variant>";
            append_escaped(out, *cell.variant);
            out += "</variant>";
        }
        out += "</cell>\n";
    }
    out += " </cells>\n <items>\n";
    for (const Item& item : items) {
        out += "  <item>\n";
        // Optional elements appear only when present: tags before the category, visited only when
        // true, and multiplicity as a decimal integer.
        if (item.tags) {
            append_element(out, 3, "tags", *item.tags);
        }
        append_element(out, 3, "category", item.category);
        append_element(out, 3, "cell", item.cell);
        if (item.visited) {
            out += "   <visited>true</visited>\n";
        }
        if (item.multiplicity) {
            out += "   <multiplicity>";
            out += std::to_string(*item.multiplicity);
            out += "</multiplicity>\n";
        }
        out += "   <values>\n";
        for (const Value& value : item.values) {
            // The item itself is still written, so an item whose values are all non-finite ends
            // with an empty values list.
            if (!finite(value)) {
                continue; // the viewer cannot read such a coordinate
            }
            out += "    <value>";
            append_value(out, value);
            out += "</value>\n";
        }
        out += "   </values>\n  </item>\n";
    }
    out += " </items>\n</report-database>\n";
    return out;
}

} // namespace orlim_rdb
