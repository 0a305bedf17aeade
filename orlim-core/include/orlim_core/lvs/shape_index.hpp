// The layout's top cell flattened once into placed polygons in micrometres, with a uniform
// grid over their bounding boxes so that a window finds its shapes without a scan.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "orlim_core/gds/parser.hpp"
#include "orlim_core/lvs/result.hpp"

namespace orlim_core::lvs {

struct Box {
    double x0 = 0.0, y0 = 0.0, x1 = 0.0, y1 = 0.0;

    double width() const { return x1 - x0; }
    double height() const { return y1 - y0; }
    bool overlaps(const Box& o) const {
        return x0 <= o.x1 && o.x0 <= x1 && y0 <= o.y1 && o.y0 <= y1;
    }
    bool contains(const Box& o) const {
        return x0 <= o.x0 && o.x1 <= x1 && y0 <= o.y0 && o.y1 <= y1;
    }
    void extend(double x, double y) {
        if (x < x0)
            x0 = x;
        if (x > x1)
            x1 = x;
        if (y < y0)
            y0 = y;
        if (y > y1)
            y1 = y;
    }
    void extend(const Box& o) {
        extend(o.x0, o.y0);
        extend(o.x1, o.y1);
    }
    static Box at(double x, double y) { return {x, y, x, y}; }
};

// Ids of boxes by a uniform grid; a box covering many grid cells goes to a list that every
// query checks.
class GridIndex {
public:
    GridIndex() = default;
    explicit GridIndex(std::vector<Box> boxes);

    // Ids of the boxes that overlap the window, ascending.
    std::vector<std::uint32_t> query(const Box& window) const;
    const Box& box(std::uint32_t id) const { return boxes_[id]; }
    std::size_t size() const { return boxes_.size(); }

private:
    std::vector<Box> boxes_;
    Box bounds_;
    double cell_ = 1.0;
    std::size_t cols_ = 0, rows_ = 0;
    std::vector<std::uint32_t> starts_; // per grid cell, into ids_
    std::vector<std::uint32_t> ids_;
    std::vector<std::uint32_t> large_;
};

class ShapeIndex {
public:
    struct Shape {
        std::uint32_t begin = 0; // into points()
        std::uint32_t count = 0;
        std::uint32_t layer = 0; // into layers()
    };

    // The top cell's own boundaries and those of every instance placed in it (arrays
    // expanded), each instance's cell flattened once. Empty without a top cell.
    static ShapeIndex build(const gds::parser::GdsData& gds);

    // Every layer that holds a boundary anywhere in the library, ascending.
    std::span<const LayerKey> layers() const { return layers_; }
    std::size_t size() const { return shapes_.size(); }
    const Shape& shape(std::uint32_t id) const { return shapes_[id]; }
    const Box& box(std::uint32_t id) const { return grid_.box(id); }
    std::span<const Point> outline(std::uint32_t id) const {
        return std::span<const Point>(points_).subspan(shapes_[id].begin, shapes_[id].count);
    }
    // Bounding box of all shapes; nothing when there are none.
    const std::optional<Box>& bounds() const { return bounds_; }
    // Shapes whose bounding box overlaps the window, in build order.
    std::vector<std::uint32_t> query(const Box& window) const { return grid_.query(window); }

private:
    std::vector<LayerKey> layers_;
    std::vector<Shape> shapes_;
    std::vector<Point> points_;
    std::optional<Box> bounds_;
    GridIndex grid_;
};

} // namespace orlim_core::lvs
