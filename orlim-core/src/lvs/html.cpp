/*
 * Renders an LVS result and its marker database as one self-contained HTML page with inline SVG
 * pictures of the layout. to_html builds a shape index and a label index once. It then writes a
 * header with per-category error counts, an overview picture of every shape and marker, and one
 * section per marker item, each with an optional close-up. Picture writes one SVG into the shared
 * output string: open starts a y-flipped group in layout coordinates, and shapes, markers and
 * overview markers draw inside it. Then labels or end_layout closes that group so scale_bar and
 * texts use screen orientation, and close ends the svg. Coordinates get only as many decimals as
 * the pixel size needs, except marker coordinates, which keep their database form.
 */
#include "orlim_core/lvs/html.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <variant>

#include <fmt/format.h>

#include "orlim_core/lvs/mapping.hpp"
#include "orlim_core/lvs/shape_index.hpp"

namespace orlim_core::lvs {

namespace {

using orlim_rdb::escape_xml;
using orlim_rdb::format_coordinate;

// A picture with more ports in view than MAX_PORT_LABELS shows no port dots or names at all;
// instance names are cut off after the first MAX_INSTANCE_LABELS.
constexpr std::size_t MAX_INSTANCE_LABELS = 150;
constexpr std::size_t MAX_PORT_LABELS = 150;

// Fill colours of layers, in layer order, repeating.
constexpr std::string_view PALETTE[] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#9467bd", "#8c564b",
                                        "#e377c2", "#7f7f7f", "#bcbd22", "#17becf", "#393b79",
                                        "#637939", "#8c6d31", "#843c39", "#7b4173"};

// Marker and scale-bar strokes use non-scaling-stroke, so their width stays in screen pixels
// whatever the viewBox scale; the per-layer fill classes .l0, .l1, … are appended by to_html.
constexpr std::string_view STYLE =
    R"(body{font-family:sans-serif;margin:1.5em;color:#222;max-width:1100px}
h1{margin-bottom:.2em}
.pass{color:#1a7f37}.fail{color:#c62828}
table{border-collapse:collapse}td,th{border:1px solid #ccc;padding:2px 8px;text-align:left}
td.n{text-align:right}
svg{background:#fbfbfb;border:1px solid #ccc;display:block;margin:.4em 0}
.legend span{display:inline-block;margin-right:1em}
.legend i{display:inline-block;width:1em;height:1em;margin-right:.3em;vertical-align:middle}
.entry{border-top:1px solid #ddd;padding-top:.4em;margin-top:1em}
.msg{font-family:monospace;white-space:pre-wrap}
.nopic{color:#666;font-style:italic}
.mk{fill:none;stroke:#d00;stroke-width:2;vector-effect:non-scaling-stroke}
path.mk{fill:#d00;fill-opacity:.35}
.mkp{fill:#d00}
.ovm{fill:#d00;fill-opacity:.3;stroke:#d00;stroke-width:1.5;vector-effect:non-scaling-stroke}
.pt{fill:#000}
.il{fill:#000;font-weight:bold}.pl{fill:#333}
.sb{stroke:#000;stroke-width:2;vector-effect:non-scaling-stroke}
)";

void number(std::string& out, double v, int decimals) {
    const std::size_t at = out.size();
    fmt::format_to(std::back_inserter(out), "{:.{}f}", v, decimals);
    if (decimals > 0) {
        while (out.back() == '0')
            out.pop_back();
        if (out.back() == '.')
            out.pop_back();
    }
    // A value that rounds to zero can print as -0, or -0.000 stripped to -0; the sign is removed
    // so it reads 0.
    if (std::string_view(out).substr(at) == "-0")
        out.erase(at, 1);
}

// Enough decimals to place a coordinate within a tenth of a pixel.
int decimals_for(double pixel) {
    // Zero, negative or NaN pixel sizes fall back to 3 decimals.
    if (!(pixel > 0.0))
        return 3;
    // For example, a pixel of 0.013 gives -log10(0.0013) ≈ 2.89, so 3 decimals; a pixel of 50
    // gives 0. The result is limited to 0–6.
    return std::clamp(static_cast<int>(std::ceil(-std::log10(pixel / 10.0))), 0, 6);
}

// Widened about its centre so that its height is between `low` and `high` times its width,
// keeping pictures of a fixed width at a sensible height.
Box fit_aspect(Box b, double low, double high) {
    // Only one dimension grows, e.g. a 10 × 2 box with low 0.4 gains 1 above and below to become
    // 10 × 4. A box of zero width and zero height is returned unchanged.
    const double w = b.width(), h = b.height();
    if (h < w * low) {
        const double grow = (w * low - h) / 2.0;
        b.y0 -= grow;
        b.y1 += grow;
    } else if (h > w * high) {
        // Width grows to h / high, so a 2 × 10 box with high 0.6 gains about 7.33 on each side.
        const double grow = (h / high - w) / 2.0;
        b.x0 -= grow;
        b.x1 += grow;
    }
    return b;
}

// The polygon clipped to the box (each half-plane in turn).
std::vector<Point> clip(std::span<const Point> polygon, const Box& box) {
    // Each pass keeps the vertices inside one edge of the box and adds a crossing point wherever
    // an edge of the ring enters or leaves it; a ring emptied by one pass skips the remaining
    // passes.
    std::vector<Point> in(polygon.begin(), polygon.end());
    std::vector<Point> out;
    const auto pass = [&](auto inside, auto cross) {
        out.clear();
        for (std::size_t i = 0; i < in.size(); ++i) {
            const Point& a = in[i];
            const Point& b = in[(i + 1) % in.size()];
            const bool ia = inside(a), ib = inside(b);
            if (ia)
                out.push_back(a);
            if (ia != ib)
                out.push_back(cross(a, b));
        }
        in.swap(out);
    };
    const auto at_x = [](const Point& a, const Point& b, double x) {
        // Only called for an edge with one end inside and one outside, so the ends differ in x and
        // the division is defined.
        const double t = (x - a.first) / (b.first - a.first);
        return Point{x, a.second + t * (b.second - a.second)};
    };
    const auto at_y = [](const Point& a, const Point& b, double y) {
        // Likewise, the two ends differ in y whenever this is called.
        const double t = (y - a.second) / (b.second - a.second);
        return Point{a.first + t * (b.first - a.first), y};
    };
    pass([&](const Point& p) { return p.first >= box.x0; },
         [&](const Point& a, const Point& b) { return at_x(a, b, box.x0); });
    if (!in.empty())
        pass([&](const Point& p) { return p.first <= box.x1; },
             [&](const Point& a, const Point& b) { return at_x(a, b, box.x1); });
    if (!in.empty())
        pass([&](const Point& p) { return p.second >= box.y0; },
             [&](const Point& a, const Point& b) { return at_y(a, b, box.y0); });
    if (!in.empty())
        pass([&](const Point& p) { return p.second <= box.y1; },
             [&](const Point& a, const Point& b) { return at_y(a, b, box.y1); });
    return in;
}

// Shoelace formula: positive for counter-clockwise rings in y-up coordinates, and zero for rings
// of fewer than three points.
double signed_area(std::span<const Point> ring) {
    double a = 0.0;
    for (std::size_t i = 0; i < ring.size(); ++i) {
        const Point& p = ring[i];
        const Point& q = ring[(i + 1) % ring.size()];
        a += p.first * q.second - q.first * p.second;
    }
    return a / 2.0;
}

// Where the texts of a picture go: instance names at the middle of their ports, port names
// at the ports.
struct Labels {
    const LvsOutput& output; // instance names, by extraction id, under the mapped names
    // One point box per extraction instance, in instance id order.
    GridIndex instances;
    std::vector<std::string_view> port_names; // view the layout held by the extraction
    // One point box per port, in port id order like port_names; query results are used directly as
    // these ids.
    GridIndex ports;
};

Labels make_labels(const LvsOutput& output) {
    Labels labels{output, {}, {}, {}};
    const extract::Extraction& x = output.extraction;
    std::vector<std::optional<Box>> extent(x.instance_count());
    std::vector<Box> port_boxes;
    port_boxes.reserve(x.port_count());
    labels.port_names.reserve(x.port_count());
    // Grows each instance's extent over its ports; an instance without ports keeps no extent and
    // is labelled at its origin.
    for (extract::Extraction::PortId id = 0; id < x.port_count(); ++id) {
        const auto p = x.placed_port(id);
        auto& e = extent[p.instance];
        if (e)
            e->extend(p.x, p.y);
        else
            e = Box::at(p.x, p.y);
        port_boxes.push_back(Box::at(p.x, p.y));
        labels.port_names.push_back(p.port);
    }
    std::vector<Box> instance_boxes;
    instance_boxes.reserve(extent.size());
    for (extract::Extraction::InstanceId id = 0; id < extent.size(); ++id) {
        if (extent[id]) {
            const Box& b = *extent[id];
            // Instance names sit at the centre of the bounding box of their ports.
            instance_boxes.push_back(Box::at((b.x0 + b.x1) / 2.0, (b.y0 + b.y1) / 2.0));
        } else {
            const auto [ox, oy] = x.instance_origin(id);
            instance_boxes.push_back(Box::at(ox, oy));
        }
    }
    labels.instances = GridIndex(std::move(instance_boxes));
    labels.ports = GridIndex(std::move(port_boxes));
    return labels;
}

// Bounding box of every finite coordinate in the item's geometry values. Texts add nothing, and an
// item without finite geometry gets no extent, which to_html reports as having no known place.
std::optional<Box> marker_extent(const orlim_rdb::Item& item) {
    std::optional<Box> extent;
    const auto add = [&](double x, double y) {
        if (!std::isfinite(x) || !std::isfinite(y))
            return;
        if (extent)
            extent->extend(x, y);
        else
            extent = Box::at(x, y);
    };
    for (const orlim_rdb::Value& v : item.values) {
        std::visit(
            [&](const auto& d) {
                using T = std::decay_t<decltype(d)>;
                if constexpr (std::is_same_v<T, orlim_rdb::BoxValue> ||
                              std::is_same_v<T, orlim_rdb::EdgeValue>) {
                    add(d.a, d.b);
                    add(d.c, d.d);
                } else if constexpr (std::is_same_v<T, orlim_rdb::PointValue>) {
                    add(d.x, d.y);
                } else if constexpr (std::is_same_v<T, orlim_rdb::PolygonValue>) {
                    for (const auto& [px, py] : d.points)
                        add(px, py);
                }
            },
            v.data);
    }
    return extent;
}

// First text value of the item, or an empty view; the view borrows from item.
std::string_view message_of(const orlim_rdb::Item& item) {
    for (const orlim_rdb::Value& v : item.values) {
        if (const auto* t = std::get_if<orlim_rdb::TextValue>(&v.data))
            return t->text;
    }
    return {};
}

class Picture {
public:
    // pixel_ is window units per screen pixel, and height_px_ follows from it at the window's
    // aspect, at least 1; e.g. a window 20 × 12 at 400 px gives a pixel of 0.05 and 240 px height.
    // The initialisers read pixel_, so it must stay declared before height_px_ and decimals_.
    Picture(std::string& out, const Box& window, int width_px)
        : out_(out), window_(window), width_px_(width_px),
          pixel_(window.width() / static_cast<double>(width_px)),
          height_px_(std::max(1, static_cast<int>(std::lround(window.height() / pixel_)))),
          decimals_(decimals_for(pixel_)) {}

    double pixel() const { return pixel_; }

    // The viewBox starts at -y1 because the inner group mirrors y, so the window's top edge y1
    // lands at screen y -y1.
    void open(std::string_view css_class) {
        out_ += "<svg class=\"";
        out_ += css_class;
        out_ += "\" viewBox=\"";
        num(window_.x0);
        out_ += ' ';
        num(-window_.y1);
        out_ += ' ';
        num(window_.width());
        out_ += ' ';
        num(window_.height());
        fmt::format_to(std::back_inserter(out_), "\" width=\"{}\" height=\"{}\">", width_px_,
                       height_px_);
        // Layout coordinates inside: y upwards.
        out_ += "<g transform=\"scale(1 -1)\">";
    }
    // Ends the flipped group; texts follow in screen orientation (y = -layout y).
    void end_layout() { out_ += "</g>"; }
    void close() { out_ += "</svg>\n"; }

    // Shapes overlapping the window, clipped to it, one path per layer. Shapes thinner than
    // a pixel (and, beyond `max_paths` outlines, the thinnest) fill their pixels instead.
    void shapes(const ShapeIndex& index, std::size_t max_paths) {
        // Ids of shapes whose boxes overlap the window; thickness is the smaller side of each
        // bounding box.
        const std::vector<std::uint32_t> ids = index.query(window_);
        double threshold = pixel_;
        std::vector<double> thickness;
        thickness.reserve(ids.size());
        for (std::uint32_t id : ids) {
            const Box& b = index.box(id);
            thickness.push_back(std::min(b.width(), b.height()));
        }
        const auto drawn = std::count_if(thickness.begin(), thickness.end(),
                                         [&](double t) { return t >= threshold; });
        // With too many outlines, the threshold rises just above the value at nth. For example,
        // thicknesses 1–5 with max_paths 2 put 4 at nth, so only the shape of thickness 5 stays an
        // outline.
        if (static_cast<std::size_t>(drawn) > max_paths) {
            std::vector<double> sorted = thickness;
            const auto nth = sorted.end() - static_cast<std::ptrdiff_t>(max_paths);
            std::nth_element(sorted.begin(), nth, sorted.end());
            threshold = std::nextafter(*nth, INFINITY);
            // Ties at the threshold stay pixels: nth and everything thinner.
        }
        const std::size_t layers = index.layers().size();
        std::vector<std::string> paths(layers);
        std::vector<std::vector<std::uint8_t>> bitmaps(layers);
        // Outlines are clipped 2 pixels outside the window, so no clip edge shows; shapes already
        // inside the margin are used as they are.
        const Box margin{window_.x0 - 2 * pixel_, window_.y0 - 2 * pixel_, window_.x1 + 2 * pixel_,
                         window_.y1 + 2 * pixel_};
        for (std::size_t k = 0; k < ids.size(); ++k) {
            const std::uint32_t id = ids[k];
            const std::uint32_t layer = index.shape(id).layer;
            const Box& b = index.box(id);
            if (thickness[k] < threshold) {
                fill_pixels(bitmaps[layer], b);
                continue;
            }
            std::span<const Point> outline = index.outline(id);
            // clipped must outlive outline, which may view it.
            std::vector<Point> clipped;
            if (!margin.contains(b)) {
                clipped = clip(outline, margin);
                // Clipping can leave a degenerate remainder, which is skipped.
                if (clipped.size() < 3)
                    continue;
                outline = clipped;
            }
            ring(paths[layer], outline);
        }
        // Pixel runs are appended to the layer's outlines, so each layer stays one path whose
        // class l<layer> matches the colours to_html defines.
        for (std::size_t layer = 0; layer < layers; ++layer) {
            runs(paths[layer], bitmaps[layer]);
            if (paths[layer].empty())
                continue;
            fmt::format_to(std::back_inserter(out_), "<path class=\"l{}\" d=\"", layer);
            out_ += paths[layer];
            out_ += "\"/>";
        }
    }

    void markers(const orlim_rdb::Item& item) {
        for (const orlim_rdb::Value& v : item.values) {
            std::visit([&](const auto& d) { marker(d); }, v.data);
        }
    }

    // Must be called while the layout group is open: it draws port dots inside it, then closes it
    // itself before writing texts, so scale_bar and close follow directly.
    void labels(const Labels& labels) {
        const auto instances = labels.instances.query(window_);
        const auto ports = labels.ports.query(window_);
        const bool show_ports = ports.size() <= MAX_PORT_LABELS;
        // Port dots in layout orientation, then all texts.
        if (show_ports) {
            for (std::uint32_t id : ports) {
                const Box& p = labels.ports.box(id);
                out_ += "<circle class=\"pt\" cx=\"";
                num(p.x0);
                out_ += "\" cy=\"";
                num(p.y0);
                out_ += "\" r=\"";
                num(1.5 * pixel_);
                out_ += "\"/>";
            }
        }
        end_layout();
        if (show_ports) {
            fmt::format_to(std::back_inserter(out_), "<g class=\"pl\" font-size=\"");
            num(10.0 * pixel_);
            out_ += "\">";
            for (std::uint32_t id : ports) {
                const Box& p = labels.ports.box(id);
                // Each name sits 3 pixels right of and below its dot; text negates y itself.
                text(p.x0 + 3.0 * pixel_, p.y0 - 3.0 * pixel_, labels.port_names[id]);
            }
            out_ += "</g>";
        }
        out_ += "<g class=\"il\" font-size=\"";
        num(12.0 * pixel_);
        out_ += "\" text-anchor=\"middle\">";
        // Only the first MAX_INSTANCE_LABELS instances returned by the query get a name.
        for (std::size_t k = 0; k < instances.size() && k < MAX_INSTANCE_LABELS; ++k) {
            const Box& p = labels.instances.box(instances[k]);
            // Above the middle, clear of the port names.
            text(p.x0, p.y0 + 14.0 * pixel_,
                 rename(labels.output.mapping,
                        labels.output.extraction.instance_name(instances[k])));
        }
        out_ += "</g>";
    }

    // A bar of a round length near a fifth of the width, bottom left.
    void scale_bar() {
        // Picks the largest of 1, 2 and 5 times the power of ten that does not exceed the target,
        // e.g. a window 37 wide gives target 7.4, decade 1 and length 5.
        const double target = window_.width() / 5.0;
        const double decade = std::pow(10.0, std::floor(std::log10(target)));
        double length = decade;
        for (double f : {2.0, 5.0}) {
            if (f * decade <= target)
                length = f * decade;
        }
        // Drawn after end_layout, so y is negated: 10 pixels in from the left edge and 12 above
        // the bottom.
        const double x = window_.x0 + 10.0 * pixel_;
        const double y = -(window_.y0 + 12.0 * pixel_);
        out_ += "<line class=\"sb\" x1=\"";
        num(x);
        out_ += "\" y1=\"";
        num(y);
        out_ += "\" x2=\"";
        num(x + length);
        out_ += "\" y2=\"";
        num(y);
        out_ += "\"/><text class=\"sbt\" font-size=\"";
        num(11.0 * pixel_);
        out_ += "\" x=\"";
        num(x);
        out_ += "\" y=\"";
        num(y - 4.0 * pixel_);
        out_ += "\">";
        out_ += format_coordinate(length);
        out_ += " \xC2\xB5m</text>";
    }

    void overview_marker(const Box& extent, std::size_t entry) {
        // At least a few pixels, so that every marker can be clicked.
        const double min = 6.0 * pixel_;
        Box b = extent;
        if (b.width() < min) {
            const double c = (b.x0 + b.x1) / 2.0;
            b.x0 = c - min / 2.0;
            b.x1 = c + min / 2.0;
        }
        if (b.height() < min) {
            const double c = (b.y0 + b.y1) / 2.0;
            b.y0 = c - min / 2.0;
            b.y1 = c + min / 2.0;
        }
        // The link target e<entry> matches the section id that to_html gives each error.
        fmt::format_to(std::back_inserter(out_), "<a href=\"#e{}\"><rect class=\"ovm\" x=\"",
                       entry);
        num(b.x0);
        out_ += "\" y=\"";
        num(b.y0);
        out_ += "\" width=\"";
        num(b.width());
        out_ += "\" height=\"";
        num(b.height());
        out_ += "\"/></a>";
    }

private:
    // Rounded to the picture's decimals, unlike exact.
    void num(double v) { number(out_, v, decimals_); }
    // Marker coordinates exactly as in the marker database.
    void exact(double v) { out_ += format_coordinate(v); }

    // Screen coordinates: y is negated for use outside the flipped group, and the text is escaped.
    void text(double x, double y, std::string_view s) {
        out_ += "<text x=\"";
        num(x);
        out_ += "\" y=\"";
        num(-y);
        out_ += "\">";
        out_ += escape_xml(s);
        out_ += "</text>";
    }

    // A counter-clockwise ring, so that overlapping shapes of one path add up.
    void ring(std::string& d, std::span<const Point> outline) {
        // Orientation is judged by signed_area; a negative area walks the points backwards.
        const bool reverse = signed_area(outline) < 0.0;
        for (std::size_t i = 0; i < outline.size(); ++i) {
            const Point& p = outline[reverse ? outline.size() - 1 - i : i];
            d += i == 0 ? 'M' : 'L';
            number(d, p.first, decimals_);
            d += ' ';
            number(d, p.second, decimals_);
        }
        d += 'Z';
    }

    // The bitmap holds width_px × height_px bytes with row 0 at the top and is allocated on first
    // use for each layer.
    void fill_pixels(std::vector<std::uint8_t>& bitmap, const Box& b) {
        if (bitmap.empty())
            bitmap.assign(static_cast<std::size_t>(width_px_) * height_px_, 0);
        // Coordinates are clamped, so a shape reaching outside the window fills the edge pixels;
        // e.g. with x0 = 0 and a pixel of 0.5, x = 1.2 falls in column 2.
        const auto col = [&](double x) {
            return std::clamp(static_cast<int>(std::floor((x - window_.x0) / pixel_)), 0,
                              width_px_ - 1);
        };
        const auto row = [&](double y) {
            return std::clamp(static_cast<int>(std::floor((window_.y1 - y) / pixel_)), 0,
                              height_px_ - 1);
        };
        // Rows count downwards, so the top row comes from the box's upper edge y1 and the bottom
        // row from y0.
        const int c0 = col(b.x0), c1 = col(b.x1), r0 = row(b.y1), r1 = row(b.y0);
        for (int r = r0; r <= r1; ++r) {
            std::fill_n(bitmap.begin() + static_cast<std::ptrdiff_t>(r) * width_px_ + c0,
                        c1 - c0 + 1, std::uint8_t{1});
        }
    }

    // Filled pixels as one rectangle per run of a row.
    void runs(std::string& d, const std::vector<std::uint8_t>& bitmap) {
        // Layers without any sub-pixel shape have no bitmap.
        if (bitmap.empty())
            return;
        for (int r = 0; r < height_px_; ++r) {
            const std::uint8_t* row = bitmap.data() + static_cast<std::ptrdiff_t>(r) * width_px_;
            for (int c = 0; c < width_px_;) {
                if (row[c] == 0) {
                    ++c;
                    continue;
                }
                const int start = c;
                while (c < width_px_ && row[c] != 0)
                    ++c;
                const double w = (c - start) * pixel_;
                d += 'M';
                number(d, window_.x0 + start * pixel_, decimals_);
                d += ' ';
                // Row r spans layout y from y1 - (r+1) pixels up to y1 - r pixels, so each
                // rectangle starts at its lower-left corner and v climbs one pixel.
                number(d, window_.y1 - (r + 1) * pixel_, decimals_);
                d += 'h';
                number(d, w, decimals_);
                d += 'v';
                number(d, pixel_, decimals_);
                d += 'h';
                number(d, -w, decimals_);
                d += 'Z';
            }
        }
    }

    // Texts have no geometry to draw.
    void marker(const orlim_rdb::TextValue&) {}
    // Corners may come in either order; min and abs turn them into a rectangle with positive size.
    void marker(const orlim_rdb::BoxValue& b) {
        out_ += "<rect class=\"mk\" x=\"";
        exact(std::min(b.a, b.c));
        out_ += "\" y=\"";
        exact(std::min(b.b, b.d));
        out_ += "\" width=\"";
        exact(std::abs(b.c - b.a));
        out_ += "\" height=\"";
        exact(std::abs(b.d - b.b));
        out_ += "\"/>";
    }
    void marker(const orlim_rdb::EdgeValue& e) {
        out_ += "<line class=\"mk\" x1=\"";
        exact(e.a);
        out_ += "\" y1=\"";
        exact(e.b);
        out_ += "\" x2=\"";
        exact(e.c);
        out_ += "\" y2=\"";
        exact(e.d);
        out_ += "\"/>";
    }
    void marker(const orlim_rdb::PointValue& p) {
        out_ += "<circle class=\"mkp\" cx=\"";
        exact(p.x);
        out_ += "\" cy=\"";
        exact(p.y);
        out_ += "\" r=\"";
        // The radius is a fixed 4 screen pixels, so it uses num, not exact.
        num(4.0 * pixel_);
        out_ += "\"/>";
    }
    void marker(const orlim_rdb::PolygonValue& p) {
        // An empty polygon draws nothing.
        if (p.points.empty())
            return;
        out_ += "<path class=\"mk\" d=\"";
        for (std::size_t i = 0; i < p.points.size(); ++i) {
            out_ += i == 0 ? 'M' : 'L';
            exact(p.points[i].first);
            out_ += ' ';
            exact(p.points[i].second);
        }
        out_ += "Z\"/>";
    }

    std::string& out_;
    Box window_;
    int width_px_;
    double pixel_;
    int height_px_;
    int decimals_;
};

// The window of an entry: its markers plus a quarter of their size (at least 5 µm) around.
Box entry_window(const Box& extent) {
    // For example, a 2 × 1 extent gets the 5 margin, making 12 × 11, which fit_aspect widens to
    // about 18.33 so that height is 0.6 of width.
    const double margin = std::max(5.0, 0.25 * std::max(extent.width(), extent.height()));
    return fit_aspect(
        {extent.x0 - margin, extent.y0 - margin, extent.x1 + margin, extent.y1 + margin}, 0.4, 0.6);
}

struct CategoryInfo {
    // The dotted path of category names that items refer to, as built by leaves.
    std::string ref;
    // The text shown for this category in the count table and in entry headings.
    std::string description;
};

// Leaf categories in tree order, each described by the descriptions below the root joined.
void leaves(const orlim_rdb::Category& c, const std::string& ref, const std::string& path,
            int depth, std::vector<CategoryInfo>& out) {
    // The root adds nothing to the path; e.g. root R → sub N described DN → leaf O described DO
    // yields ref R.N.O described DN: DO. A root without subcategories is itself a leaf described
    // by its own description.
    const std::string description = c.description.value_or(c.name);
    const std::string own = depth == 0     ? std::string()
                            : path.empty() ? description
                                           : path + ": " + description;
    if (c.subcategories.empty()) {
        out.push_back({ref, own.empty() ? description : own});
        return;
    }
    for (const orlim_rdb::Category& sub : c.subcategories)
        leaves(sub, ref + "." + sub.name, own, depth + 1, out);
}

} // namespace

std::string to_html(const LvsOutput& output, const orlim_rdb::ReportDatabase& db,
                    const HtmlHeader& header, const HtmlOptions& options) {
    const gds::parser::GdsData& gds = output.extraction.gds();
    // Built once and shared by the overview and every entry picture; labels views into output,
    // which outlives it here.
    const ShapeIndex shapes = ShapeIndex::build(gds);
    const Labels labels = make_labels(output);

    std::vector<CategoryInfo> kinds;
    for (const orlim_rdb::Category& c : db.categories)
        leaves(c, c.name, "", 0, kinds);
    // emplace keeps the first index for a repeated ref.
    std::unordered_map<std::string, std::size_t> kind_of;
    for (std::size_t i = 0; i < kinds.size(); ++i)
        kind_of.emplace(kinds[i].ref, i);
    std::vector<std::size_t> counts(kinds.size(), 0);
    for (const orlim_rdb::Item& item : db.items) {
        auto it = kind_of.find(item.category);
        // Items naming an unknown category get a kind of their own, with the ref as its
        // description, so every later lookup of an item's category succeeds.
        if (it == kind_of.end()) {
            kinds.push_back({item.category, item.category});
            counts.push_back(0);
            it = kind_of.emplace(kinds.back().ref, kinds.size() - 1).first;
        }
        ++counts[it->second];
    }

    // One extent per item, aligned by index with db.items.
    std::vector<std::optional<Box>> extents;
    extents.reserve(db.items.size());
    for (const orlim_rdb::Item& item : db.items)
        extents.push_back(marker_extent(item));

    std::string out;
    out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>";
    out += "LVS report: ";
    out += escape_xml(header.layout);
    out += "</title>\n<style>\n";
    out += STYLE;
    // One fill class per layer index, with colours cycling through the 14 palette entries, so
    // layer 14 reuses the first colour.
    for (std::size_t i = 0; i < shapes.layers().size(); ++i) {
        fmt::format_to(std::back_inserter(out), ".l{}{{fill:{};fill-opacity:.55}}\n", i,
                       PALETTE[i % std::size(PALETTE)]);
    }
    out += "</style>\n</head>\n<body>\n<h1>LVS report</h1>\n";
    // The report passes only when the result is ok and the database holds no item; a failure
    // states the item count.
    if (output.result.ok && db.items.empty()) {
        out += "<p class=\"verdict pass\"><b>LVS PASSED</b></p>\n";
    } else {
        fmt::format_to(std::back_inserter(out),
                       "<p class=\"verdict fail\"><b>LVS FAILED: {} error(s)</b></p>\n",
                       db.items.size());
    }
    out += "<table class=\"counts\">\n<tr><th>kind</th><th>category</th><th>errors</th></tr>\n";
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        fmt::format_to(std::back_inserter(out),
                       "<tr><td>{}</td><td>{}</td><td class=\"n\">{}</td></tr>\n",
                       escape_xml(kinds[i].description), escape_xml(kinds[i].ref), counts[i]);
    }
    out += "</table>\n<p class=\"files\">Layout: <code>";
    out += escape_xml(header.layout);
    out += "</code><br>Schematic:";
    for (const std::string& s : header.schematics) {
        out += " <code>";
        out += escape_xml(s);
        out += "</code>";
    }
    out += "<br>Date: ";
    out += escape_xml(header.date);
    out += "<br>orlim ";
    out += escape_xml(header.version);
    out += "</p>\n";

    // Overview: every shape and every marker.
    out += "<h2>Overview</h2>\n";
    // The overview covers every shape and every marker extent, so markers outside the layout still
    // show.
    std::optional<Box> all = shapes.bounds();
    for (const auto& e : extents) {
        if (!e)
            continue;
        if (all)
            all->extend(*e);
        else
            all = *e;
    }
    if (!all) {
        out += "<p class=\"nopic\">Nothing to draw: the layout has no shapes and no error has a "
               "place.</p>\n";
    } else {
        // The margin is 2% of the larger side, at least 1, and the aspect is kept between 0.25 and
        // 1.
        const double margin = std::max(1.0, 0.02 * std::max(all->width(), all->height()));
        const Box window = fit_aspect(
            {all->x0 - margin, all->y0 - margin, all->x1 + margin, all->y1 + margin}, 0.25, 1.0);
        Picture pic(out, window, options.overview_width);
        pic.open("overview");
        // The overview allows four times the path budget of an entry picture.
        pic.shapes(shapes, options.max_paths * 4);
        // Entry numbers start at 1 to match the section ids written below, so each marker links to
        // its entry.
        for (std::size_t i = 0; i < extents.size(); ++i) {
            if (extents[i])
                pic.overview_marker(*extents[i], i + 1);
        }
        // The layout group must be closed before scale_bar, which writes in screen orientation.
        pic.end_layout();
        pic.scale_bar();
        pic.close();
    }
    out += "<p class=\"legend\">";
    for (std::size_t i = 0; i < shapes.layers().size(); ++i) {
        const LayerKey& k = shapes.layers()[i];
        // Legend swatches use the same palette index as the layer's fill class, labelled with both
        // parts of its layer key.
        fmt::format_to(std::back_inserter(out),
                       "<span><i class=\"sw\" style=\"background:{}\"></i>{}/{}</span>",
                       PALETTE[i % std::size(PALETTE)], k.first, k.second);
    }
    out += "</p>\n";

    if (!db.items.empty())
        out += "<h2>Errors</h2>\n";
    for (std::size_t i = 0; i < db.items.size(); ++i) {
        const orlim_rdb::Item& item = db.items[i];
        const std::size_t n = i + 1;
        // The lookup always succeeds, since every item's category was added to kind_of above.
        const auto kind = kind_of.find(item.category);
        fmt::format_to(std::back_inserter(out),
                       "<section class=\"entry\" id=\"e{}\">\n<h3>{}. {}</h3>\n<p class=\"msg\">",
                       n, n, escape_xml(kinds[kind->second].description));
        out += escape_xml(message_of(item));
        out += "</p>\n";
        // Only items with a place get a picture, at most max_pictures of them, while the page is
        // below max_bytes.
        if (!extents[i]) {
            out += "<p class=\"nopic\">No place is known for this error.</p>\n";
        } else if (i >= options.max_pictures) {
            fmt::format_to(std::back_inserter(out),
                           "<p class=\"nopic\">No picture: only the first {} errors are "
                           "pictured.</p>\n",
                           options.max_pictures);
        } else if (out.size() >= options.max_bytes) {
            out += "<p class=\"nopic\">No picture: the report reached its size limit.</p>\n";
        } else {
            Picture pic(out, entry_window(*extents[i]), options.entry_width);
            pic.open("entry");
            // labels follows markers because it closes the layout group that markers draw into.
            pic.shapes(shapes, options.max_paths);
            pic.markers(item);
            pic.labels(labels);
            pic.scale_bar();
            pic.close();
        }
        out += "</section>\n";
    }
    out += "</body>\n</html>\n";
    return out;
}

} // namespace orlim_core::lvs
