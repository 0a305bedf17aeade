/*
 * Finds shorts between chains from the extraction's placed polygons, which are collected per layer
 * on Clipper's integer grid. On each short layer, and on each connected layer pair, touching_pairs
 * proposes pieces of different chains whose boxes overlap. chain_overlap then computes the real
 * overlap of each chain pair from those pieces. The mean point of every candidate outline is
 * tested against placed ports in one pass, and outlines near a port are dropped. Same-layer pairs
 * are reported directly, while cross-layer pairs become edges that group_edges joins with
 * union-find, so chains shorted through other chains are reported together.
 */
#include "orlim_core/shorts/detect.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "clip.hpp"

namespace orlim_core::shorts {

namespace {

using clip::cInt;
using clip::Path;
using clip::Paths;
using lvs::ShortError;

// Bounding box in grid units, with both corners taken from the ring's own minimum and maximum
// coordinates.
struct Box {
    cInt x0, y0, x1, y1;
};

// One placed polygon on the grid: its box, chain and ring (points in the layer's list).
struct Piece {
    Box box;
    // Chain index as given by the polygon walk's chain lookup.
    std::uint32_t chain;
    // Set when the ring is an axis-parallel rectangle; two such pieces let chain_overlap skip
    // Clipper.
    bool rect;
    // Start and length of this piece's ring in LayerPieces::points; rings are stored back to back
    // without a closing point.
    std::size_t first;
    std::size_t count;
};

// The pieces of one layer. A piece's even-odd region, normalised for the non-zero rule, is
// made only when a union with other pieces of its chain needs it.
struct LayerPieces {
    std::vector<Piece> pieces;
    std::vector<clip::IntPoint> points;
    // Normalised regions keyed by piece index. The map is mutable so that region() can fill it
    // through a const reference.
    mutable std::unordered_map<std::uint32_t, Paths> normalized;

    // Copies the piece's stored points into a fresh Path, which Clipper takes as a closed ring.
    Path ring(std::uint32_t i) const {
        const Piece& p = pieces[i];
        return Path(points.begin() + static_cast<std::ptrdiff_t>(p.first),
                    points.begin() + static_cast<std::ptrdiff_t>(p.first + p.count));
    }
    // normalize runs at most once per piece. The returned reference stays valid as the map grows,
    // because unordered_map does not move its elements on rehash.
    const Paths& region(std::uint32_t i) const {
        auto it = normalized.find(i);
        if (it == normalized.end())
            it = normalized.emplace(i, clip::normalize(ring(i))).first;
        return it->second;
    }
    // Appends an outline (micrometres); one without area is dropped.
    void add(std::uint32_t chain, std::span<const Point> outline) {
        // Points are appended straight into the shared list and rolled back if the outline turns
        // out to have no area. For example, (0,0),(1,0),(1,1),(0,1),(0,0) becomes 4 grid points
        // with box 0..1e4 on both axes, and it is a rectangle.
        const std::size_t first = points.size();
        for (const auto& [x, y] : outline) {
            const clip::IntPoint q(clip::to_grid(x), clip::to_grid(y));
            if (points.size() == first || !(points.back() == q))
                points.push_back(q);
        }
        // Drops the copy of the first point that closes the ring, so a ring is stored open, as
        // Clipper expects.
        while (points.size() > first + 1 && points[first] == points.back())
            points.pop_back();
        const std::size_t count = points.size() - first;
        // Fewer than three distinct points cannot enclose any area.
        if (count < 3) {
            points.resize(first);
            return;
        }
        Box b{points[first].X, points[first].Y, points[first].X, points[first].Y};
        for (std::size_t k = first; k < points.size(); ++k) {
            b.x0 = std::min(b.x0, points[k].X);
            b.y0 = std::min(b.y0, points[k].Y);
            b.x1 = std::max(b.x1, points[k].X);
            b.y1 = std::max(b.y1, points[k].Y);
        }
        if (b.x0 == b.x1 || b.y0 == b.y1) { // no area at all
            points.resize(first);
            return;
        }
        // The rectangle test runs on the stored grid points, after consecutive repeats have been
        // removed.
        const bool rect =
            clip::is_rect(std::span<const clip::IntPoint>(points.data() + first, count));
        pieces.push_back({b, chain, rect, first, count});
    }
};

// The area shared by two boxes; 0 unless they overlap with positive area.
double overlap_area(const Box& a, const Box& b) {
    // The widths are converted to double before multiplying, because the product of two grid spans
    // near the clamp limit would overflow 64-bit integers. For example, boxes 0..10 × 0..10 and
    // 5..20 × 5..20 give w = h = 5 and an area of 25.
    const cInt w = std::min(a.x1, b.x1) - std::max(a.x0, b.x0);
    const cInt h = std::min(a.y1, b.y1) - std::max(a.y0, b.y0);
    // Boxes that only touch along an edge or at a corner give w or h equal to 0, so their shared
    // area is 0.
    return w > 0 && h > 0 ? static_cast<double>(w) * static_cast<double>(h) : 0.0;
}

// The overlap threshold, scaled from square micrometres to square grid units for comparison with
// overlap_area.
constexpr double MIN_GRID_AREA = MIN_OVERLAP_AREA * clip::GRID * clip::GRID;

// Pairs (i of a, j of b) of pieces of different chains whose boxes overlap with positive
// area: only those can share area. Boxes go into a uniform grid whose cell is the median
// box size; a pair is reported by the one cell that holds the lower-left corner of the
// boxes' overlap. Boxes spanning very many cells are compared with every box instead.
// With `same`, a and b are one list and each unordered pair comes once, i < j.
std::vector<std::pair<std::uint32_t, std::uint32_t>>
touching_pairs(const std::vector<Piece>& a, const std::vector<Piece>& b, bool same) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    if (a.empty() || b.empty())
        return out;
    // The top bit of an entry id marks a piece from list b, so a and b can share one entry list.
    // Indices must stay below 2^31.
    constexpr std::uint32_t SIDE = 1u << 31;

    // Bounds of all boxes, seeded from a[0]; the emptiness check above makes this index valid.
    cInt gx0 = a[0].box.x0, gy0 = a[0].box.y0, gx1 = a[0].box.x1, gy1 = a[0].box.y1;
    std::vector<cInt> sizes;
    sizes.reserve(a.size() + (same ? 0 : b.size()));
    auto scan = [&](const std::vector<Piece>& list) {
        for (const Piece& p : list) {
            gx0 = std::min(gx0, p.box.x0);
            gy0 = std::min(gy0, p.box.y0);
            gx1 = std::max(gx1, p.box.x1);
            gy1 = std::max(gy1, p.box.y1);
            // A box's size is its longer side, and the median of these sizes becomes the starting
            // cell size.
            sizes.push_back(std::max(p.box.x1 - p.box.x0, p.box.y1 - p.box.y0));
        }
    };
    scan(a);
    if (!same)
        scan(b);
    // nth_element finds the median in linear time without sorting every size.
    std::nth_element(sizes.begin(), sizes.begin() + static_cast<std::ptrdiff_t>(sizes.size() / 2),
                     sizes.end());
    constexpr cInt AXIS_CELLS = cInt{1} << 20;
    cInt cell = std::max<cInt>(sizes[sizes.size() / 2], 1);
    // At least extent / 2^20 + 1 per axis keeps every cell index below 2^20. This fits the 21 bits
    // that the sparse key gives to the y index.
    cell = std::max(cell, (gx1 - gx0) / AXIS_CELLS + 1);
    cell = std::max(cell, (gy1 - gy0) / AXIS_CELLS + 1);
    // Coarser cells while the boxes would fill too many of them (a mix of tiny and long
    // shapes), or too many boxes would be compared with everything.
    constexpr cInt MAX_CELLS = 4096;
    // The number of cells a box covers, with both ends inclusive. With cell 10 and gx0 0, a box
    // spanning x = 5..25 covers cells 0..2, which is 3 columns.
    auto cells_of = [&](const Box& bx) {
        return ((bx.x1 - gx0) / cell - (bx.x0 - gx0) / cell + 1) *
               ((bx.y1 - gy0) / cell - (bx.y0 - gy0) / cell + 1);
    };
    // The entry budget grows with the number of boxes, with a floor of 2^20 entries for small
    // inputs.
    const std::uint64_t budget = 8 * (a.size() + b.size()) + (1u << 20);
    for (;;) {
        std::uint64_t total = 0, big = 0;
        auto tally = [&](const std::vector<Piece>& list) {
            for (const Piece& p : list) {
                const cInt c = cells_of(p.box);
                if (c > MAX_CELLS) {
                    ++big;
                } else {
                    total += static_cast<std::uint64_t>(c);
                }
            }
        };
        tally(a);
        if (!same)
            tally(b);
        // Stops once the entries fit the budget and at most 64 boxes are big. Once cell exceeds
        // the sum of both extents, every box falls into cell 0, so the loop always ends.
        if ((total <= budget && big <= 64) || cell > (gx1 - gx0) + (gy1 - gy0))
            break;
        cell *= 2;
    }
    // Cell keys: dense row-major indices when the grid is small enough to count into,
    // otherwise packed coordinates that are sorted.
    const auto ny = static_cast<std::uint64_t>((gy1 - gy0) / cell + 1);
    const auto nx = static_cast<std::uint64_t>((gx1 - gx0) / cell + 1);
    // The dense form is used when the cell count is small next to the box count. For example, 1000
    // boxes allow up to 4 × 1000 + 65536 = 69536 cells for a counting sort.
    const bool dense = nx * ny <= 4 * (a.size() + b.size()) + 65536;
    // Dense keys are row-major indices below nx × ny. Sparse keys put cx above a 21-bit cy.
    auto key = [&](cInt cx, cInt cy) {
        return dense ? static_cast<std::uint64_t>(cx) * ny + static_cast<std::uint64_t>(cy)
                     : (static_cast<std::uint64_t>(cx) << 21) | static_cast<std::uint64_t>(cy);
    };
    // The lower-left corner of two boxes' overlap lies inside both boxes, so both are entered in
    // its cell. Reporting a pair only from that cell yields it once, with no set of seen pairs.
    auto corner_key = [&](const Box& p, const Box& q) {
        return key((std::max(p.x0, q.x0) - gx0) / cell, (std::max(p.y0, q.y0) - gy0) / cell);
    };
    // Only pieces of different chains with positive box overlap can form a short candidate.
    auto valid = [&](std::uint32_t i, std::uint32_t j) {
        const Piece& p = a[i];
        const Piece& q = b[j];
        return p.chain != q.chain && overlap_area(p.box, q.box) > 0.0;
    };

    struct Entry {
        std::uint64_t key;
        std::uint32_t id;
    };
    std::vector<Entry> entries;
    std::vector<std::uint32_t> big;
    entries.reserve(a.size() + b.size());
    // Each ordinary box is entered in every cell it covers. A box covering more than MAX_CELLS
    // cells is set aside in big and compared directly later.
    auto insert = [&](const std::vector<Piece>& list, std::uint32_t side) {
        for (std::uint32_t i = 0; i < list.size(); ++i) {
            const Box& bx = list[i].box;
            const cInt cx0 = (bx.x0 - gx0) / cell, cx1 = (bx.x1 - gx0) / cell;
            const cInt cy0 = (bx.y0 - gy0) / cell, cy1 = (bx.y1 - gy0) / cell;
            if ((cx1 - cx0 + 1) * (cy1 - cy0 + 1) > MAX_CELLS) {
                big.push_back(i | side);
                continue;
            }
            for (cInt cx = cx0; cx <= cx1; ++cx) {
                for (cInt cy = cy0; cy <= cy1; ++cy)
                    entries.push_back({key(cx, cy), i | side});
            }
        }
    };
    insert(a, 0);
    if (!same)
        insert(b, SIDE);
    // Counting sort by key: start[key + 1] counts the entries, the prefix sums turn the counts
    // into start offsets, and each entry is then placed at its offset.
    if (dense) {
        // Counting sort: stable, so each cell keeps its entries in ascending id order.
        std::vector<std::uint32_t> start(nx * ny + 1, 0);
        for (const Entry& e : entries)
            ++start[e.key + 1];
        for (std::size_t k = 1; k < start.size(); ++k)
            start[k] += start[k - 1];
        std::vector<Entry> sorted(entries.size());
        for (const Entry& e : entries)
            sorted[start[e.key]++] = e;
        entries.swap(sorted);
    } else {
        // Ties are broken by id, as in the dense branch, so within a cell the a ids (top bit
        // clear) come before the b ids (top bit set), each in ascending order.
        std::sort(entries.begin(), entries.end(), [](const Entry& x, const Entry& y) {
            return x.key != y.key ? x.key < y.key : x.id < y.id;
        });
    }

    for (std::size_t g = 0; g < entries.size();) {
        std::size_t end = g + 1;
        while (end < entries.size() && entries[end].key == entries[g].key)
            ++end;
        const std::uint64_t here = entries[g].key;
        // Ids ascend within a cell, so p < q gives i < j, which is the order promised for the same
        // case.
        if (same) {
            for (std::size_t p = g; p < end; ++p) {
                for (std::size_t q = p + 1; q < end; ++q) {
                    const std::uint32_t i = entries[p].id, j = entries[q].id;
                    if (valid(i, j) && corner_key(a[i].box, a[j].box) == here)
                        out.emplace_back(i, j);
                }
            }
        } else {
            // The a entries sort before the b entries, so split is the first b entry of the cell.
            std::size_t split = g;
            while (split < end && !(entries[split].id & SIDE))
                ++split;
            for (std::size_t p = g; p < split; ++p) {
                for (std::size_t q = split; q < end; ++q) {
                    const std::uint32_t i = entries[p].id, j = entries[q].id & ~SIDE;
                    if (valid(i, j) && corner_key(a[i].box, b[j].box) == here)
                        out.emplace_back(i, j);
                }
            }
        }
        g = end;
    }

    // Big boxes against everything; a pair of two big boxes once.
    std::vector<bool> big_a(a.size(), false);
    for (std::uint32_t id : big) {
        if (!(id & SIDE))
            big_a[id] = true;
    }
    // The grid pass only pairs pieces that are both ordinary, so every pair involving a big piece
    // is found here. In the same case, a pair of two big pieces is taken when the outer index is
    // the smaller one. A big b piece meets only ordinary a pieces, because big a pieces already
    // scanned all of b.
    for (std::uint32_t id : big) {
        const std::uint32_t i = id & ~SIDE;
        if (same) {
            for (std::uint32_t j = 0; j < a.size(); ++j) {
                if (j == i || (big_a[j] && j < i))
                    continue;
                if (valid(i, j))
                    out.emplace_back(std::min(i, j), std::max(i, j));
            }
        } else if (!(id & SIDE)) {
            for (std::uint32_t j = 0; j < b.size(); ++j) {
                if (valid(i, j))
                    out.emplace_back(i, j);
            }
        } else {
            for (std::uint32_t k = 0; k < a.size(); ++k) {
                if (!big_a[k] && valid(k, i))
                    out.emplace_back(k, i);
            }
        }
    }
    return out;
}

// Outlines of the overlap of two chains, each given by its pieces near the other chain; the
// pieces of one chain unite inside the intersection call (non-zero rule over normalised
// regions), so the result is that of the chains' full unions.
std::vector<lvs::Polygon> chain_overlap(const LayerPieces& la, std::vector<std::uint32_t>& ia,
                                        const LayerPieces& lb, std::vector<std::uint32_t>& ib,
                                        double bound) {
    // bound is the sum of the box overlaps of the pairs found. It caps the area the chains' pieces
    // can share, because pieces of the two chains whose boxes don't overlap share no area. Below
    // the threshold, no outline could pass.
    if (bound < MIN_GRID_AREA)
        return {};
    // A piece appears in one pair for each partner it has, so the lists are deduplicated. This
    // avoids adding the same region twice and lets the single-piece tests below see the true
    // count.
    std::sort(ia.begin(), ia.end());
    ia.erase(std::unique(ia.begin(), ia.end()), ia.end());
    std::sort(ib.begin(), ib.end());
    ib.erase(std::unique(ib.begin(), ib.end()), ib.end());
    const auto& pa = la.pieces;
    const auto& pb = lb.pieces;
    // Two single rectangles overlap exactly in their box intersection, so no Clipper run is
    // needed.
    if (ia.size() == 1 && ib.size() == 1 && pa[ia[0]].rect && pb[ib[0]].rect) {
        const Box& x = pa[ia[0]].box;
        const Box& y = pb[ib[0]].box;
        const Box r{std::max(x.x0, y.x0), std::max(x.y0, y.y0), std::min(x.x1, y.x1),
                    std::min(x.y1, y.y1)};
        // This is the same area threshold that clip::outlines applies to Clipper results.
        if (overlap_area(x, y) < MIN_GRID_AREA)
            return {};
        return {clip::to_polygon(Path{{r.x0, r.y0}, {r.x1, r.y0}, {r.x1, r.y1}, {r.x0, r.y1}})};
    }
    ClipperLib::PolyTree tree;
    try {
        ClipperLib::Clipper c;
        auto add = [&](const LayerPieces& l, const std::vector<std::uint32_t>& ids,
                       ClipperLib::PolyType type) {
            // A lone piece is added as its raw ring with the even-odd rule. Several pieces use
            // their normalised regions with the non-zero rule, because under even-odd two pieces
            // of the same chain would cancel out where they overlap.
            if (ids.size() == 1) {
                c.AddPath(l.ring(ids[0]), type, true);
                return ClipperLib::pftEvenOdd;
            }
            for (std::uint32_t i : ids)
                c.AddPaths(l.region(i), type, true);
            return ClipperLib::pftNonZero;
        };
        const auto fa = add(la, ia, ClipperLib::ptSubject);
        const auto fb = add(lb, ib, ClipperLib::ptClip);
        // Subject and clip can use different fill rules, since each side picks its rule from its
        // own piece count.
        c.Execute(ClipperLib::ctIntersection, tree, fa, fb);
    } catch (...) {
        return {};
    }
    return clip::outlines(tree, MIN_OVERLAP_AREA);
}

// Callers pass a < b, so each unordered chain pair maps to one key.
std::uint64_t pair_key(std::uint32_t a, std::uint32_t b) {
    return (static_cast<std::uint64_t>(a) << 32) | b;
}

// Disjoint sets over chain indices, with union by rank and path halving. This keeps trees shallow,
// so find stays close to constant time.
class UnionFind {
public:
    explicit UnionFind(std::size_t n) : parent_(n), rank_(n, 0) {
        for (std::size_t i = 0; i < n; ++i)
            parent_[i] = static_cast<std::uint32_t>(i);
    }
    std::uint32_t find(std::uint32_t x) {
        while (parent_[x] != x) {
            // Each step links a node to its grandparent, which shortens the path for later calls.
            parent_[x] = parent_[parent_[x]]; // path halving
            x = parent_[x];
        }
        return x;
    }
    // On equal ranks b's root goes under a's.
    void unite(std::uint32_t a, std::uint32_t b) {
        const std::uint32_t ra = find(a), rb = find(b);
        if (ra == rb)
            return;
        // The lower-rank root goes under the higher one, and a rank grows only when two equal
        // ranks merge.
        if (rank_[ra] < rank_[rb]) {
            parent_[ra] = rb;
        } else if (rank_[ra] > rank_[rb]) {
            parent_[rb] = ra;
        } else {
            parent_[rb] = ra;
            ++rank_[ra];
        }
    }

private:
    std::vector<std::uint32_t> parent_;
    std::vector<std::uint32_t> rank_;
};

} // namespace

// Intersects two multi-polygons, each read even-odd over its outer rings and holes together, and
// returns the outlines with at least MIN_OVERLAP_AREA net area.
std::vector<Polygon> overlap_outlines(const MultiPolygon& a, const MultiPolygon& b) {
    // Outer rings and holes are all added as plain rings, and the even-odd rule below turns the
    // holes into gaps.
    auto paths = [](const MultiPolygon& mp) {
        Paths out;
        for (const PolygonWithHoles& p : mp) {
            out.push_back(clip::to_path(p.outer));
            for (const Polygon& h : p.holes)
                out.push_back(clip::to_path(h));
        }
        return out;
    };
    ClipperLib::PolyTree tree;
    try {
        ClipperLib::Clipper c;
        c.AddPaths(paths(a), ClipperLib::ptSubject, true);
        c.AddPaths(paths(b), ClipperLib::ptClip, true);
        c.Execute(ClipperLib::ctIntersection, tree, ClipperLib::pftEvenOdd, ClipperLib::pftEvenOdd);
    } catch (...) {
        return {};
    }
    return clip::outlines(tree, MIN_OVERLAP_AREA);
}

// The cell size is the proximity, with a floor of 1e-6 so that a proximity of zero still gives
// finite cell indices. The ports are sorted by cell so that near_port can search one column at a
// time.
PortFilter::PortFilter(std::span<const Point> ports, double proximity)
    : proximity_(proximity), cell_(proximity > 1e-6 ? proximity : 1e-6) {
    if (!(proximity >= 0.0))
        return; // negative or NaN: nothing is near
    for (const auto& [x, y] : ports) {
        const auto [cx, cy] = cell_of(x, y);
        ports_.push_back({cx, cy, x, y});
    }
    std::sort(ports_.begin(), ports_.end(), [](const Spot& a, const Spot& b) {
        return std::tie(a.cx, a.cy) < std::tie(b.cx, b.cy);
    });
}

// The cell index is floor(v / cell_) per axis, clamped to ±1e15 so that the cast to int64 is
// defined. For example, with cell 0.5, x = 1.2 gives cell 2 and x = -0.1 gives cell -1. NaN gives
// cell 0.
std::pair<std::int64_t, std::int64_t> PortFilter::cell_of(double x, double y) const {
    auto axis = [&](double v) -> std::int64_t {
        const double c = std::floor(v / cell_);
        if (!(c == c))
            return 0;
        return static_cast<std::int64_t>(std::clamp(c, -1e15, 1e15));
    };
    return {axis(x), axis(y)};
}

// Returns the plain average of the vertices, which is not the area centroid. The closing repeat is
// left out so the first vertex is not counted twice. For example, (0,0),(2,0),(2,2),(0,2),(0,0)
// gives n = 4 and the point (1,1). An empty outline gives NaN.
Point mean_point(const Polygon& outline) {
    std::size_t n = outline.size();
    if (n > 1 && outline.front() == outline.back())
        --n;
    if (n == 0)
        return {std::nan(""), std::nan("")};
    double sx = 0.0, sy = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        sx += outline[i].first;
        sy += outline[i].second;
    }
    return {sx / static_cast<double>(n), sy / static_cast<double>(n)};
}

namespace {

// Orders spots by column and then by row, matching the sort in PortFilter's constructor, which
// lower_bound relies on.
bool by_cell(const PortFilter::Spot& a, const PortFilter::Spot& b) {
    return std::tie(a.cx, a.cy) < std::tie(b.cx, b.cy);
}

} // namespace

// The cell size is at least the proximity, so any port within proximity of the mean point on both
// axes lies in the 3 × 3 cells around it. Each of the three columns is searched from row cy - 1 up
// to row cy + 1. The distance test is per axis, a square rather than a circle.
bool PortFilter::near_port(const Polygon& outline) const {
    if (ports_.empty() || outline.empty())
        return false;
    const auto [mx, my] = mean_point(outline);
    const auto [cx, cy] = cell_of(mx, my);
    for (std::int64_t dx = -1; dx <= 1; ++dx) {
        auto it = std::lower_bound(ports_.begin(), ports_.end(), Spot{cx + dx, cy - 1, 0.0, 0.0},
                                   by_cell);
        for (; it != ports_.end() && it->cx == cx + dx && it->cy <= cy + 1; ++it) {
            if (std::abs(mx - it->x) <= proximity_ && std::abs(my - it->y) <= proximity_)
                return true;
        }
    }
    return false;
}

namespace {

// Calls hit(port, k) for every port within `proximity` of points[k] on both axes; ports(f)
// calls f(port, x, y) for each port. One pass over the ports, however many points.
template <class Ports, class Hit>
void near_pairs(double proximity, std::span<const Point> points, Ports&& ports, Hit&& hit) {
    // The result is the same hits as testing every port against every point, but the cost follows
    // the number of ports plus the number of near pairs.
    if (points.empty() || !(proximity >= 0.0))
        return;
    // The points on a grid of proximity-sized cells, each port then looks at the 3 x 3 cells
    // around it.
    const PortFilter grid({}, proximity);
    std::vector<PortFilter::Spot> spots;
    spots.reserve(points.size());
    for (std::size_t k = 0; k < points.size(); ++k) {
        const auto [cx, cy] = grid.cell_of(points[k].first, points[k].second);
        spots.push_back({cx, cy, points[k].first, points[k].second, k});
    }
    std::sort(spots.begin(), spots.end(), by_cell);
    // The points' bounding box. The points list is not empty here, so spots[0] exists.
    double x0 = spots[0].x, y0 = spots[0].y, x1 = x0, y1 = y0;
    for (const PortFilter::Spot& p : spots) {
        x0 = std::min(x0, p.x);
        y0 = std::min(y0, p.y);
        x1 = std::max(x1, p.x);
        y1 = std::max(y1, p.y);
    }
    ports([&](std::uint32_t port, double px, double py) {
        // A port outside the points' box, widened by proximity, cannot be near any point, so it is
        // skipped before any search.
        if (px < x0 - proximity || px > x1 + proximity || py < y0 - proximity ||
            py > y1 + proximity)
            return;
        const auto [cx, cy] = grid.cell_of(px, py);
        for (std::int64_t dx = -1; dx <= 1; ++dx) {
            auto it = std::lower_bound(spots.begin(), spots.end(),
                                       PortFilter::Spot{cx + dx, cy - 1, 0.0, 0.0}, by_cell);
            for (; it != spots.end() && it->cx == cx + dx && it->cy <= cy + 1; ++it) {
                if (std::abs(it->x - px) <= proximity && std::abs(it->y - py) <= proximity)
                    hit(port, it->index);
            }
        }
    });
}

// For each point, whether a port of the extraction lies within `proximity` of it. A port
// counts unless a later placed port has the same (instance, port name), instances as
// `instances` numbers them: the later position replaces it.
std::vector<bool> near_placed_ports(const extract::Extraction& x, const MappedInstances& instances,
                                    double proximity, std::span<const Point> points) {
    std::vector<bool> near(points.size(), false);
    std::vector<std::pair<std::uint32_t, std::size_t>> hits; // (port, point)
    const auto count = static_cast<std::uint32_t>(x.port_count());
    if (points.empty() || count == 0 || !(proximity >= 0.0))
        return near;
    // Few points: each asks the extraction's port index for the box around it (whole
    // nanometres, widened by one for rounding). Otherwise one pass over all ports.
    const extract::PortIndex& index = x.port_index();
    // Estimates how many port-index cells one query box spans per axis: twice the proximity in
    // index units over the cell size, plus a margin of 3.
    const double rows = 2.0 * proximity * 1000.0 / static_cast<double>(index.cell_size()) + 3.0;
    // Per-point queries are used when the points times the estimated rows times 32 stay below the
    // port count. For example, 10 points with rows = 5 need more than 1600 ports.
    if (static_cast<double>(points.size()) * rows * 32.0 < static_cast<double>(count)) {
        std::vector<std::uint32_t> candidates;
        for (std::size_t k = 0; k < points.size(); ++k) {
            const auto [mx, my] = points[k];
            // A NaN mean point, as from an empty outline, cannot be placed in a query box, so it
            // matches no port.
            if (!std::isfinite(mx) || !std::isfinite(my))
                continue;
            candidates.clear();
            // The query box is the proximity square around the point, scaled by 1000 and rounded
            // outward with one extra unit per side. The exact per-axis test below then decides.
            index.in_box(static_cast<std::int64_t>(std::floor((mx - proximity) * 1000.0)) - 1,
                         static_cast<std::int64_t>(std::floor((my - proximity) * 1000.0)) - 1,
                         static_cast<std::int64_t>(std::ceil((mx + proximity) * 1000.0)) + 1,
                         static_cast<std::int64_t>(std::ceil((my + proximity) * 1000.0)) + 1,
                         candidates);
            for (std::uint32_t p : candidates) {
                const extract::PortSpot& s = x.spot(p);
                if (std::abs(mx - s.x) <= proximity && std::abs(my - s.y) <= proximity)
                    hits.emplace_back(p, k);
            }
        }
    } else {
        near_pairs(
            proximity, points,
            [&](auto&& f) {
                for (std::uint32_t p = 0; p < count; ++p) {
                    const extract::PortSpot& s = x.spot(p);
                    f(p, s.x, s.y);
                }
            },
            [&](std::uint32_t port, std::size_t k) { hits.emplace_back(port, k); });
    }
    if (hits.empty())
        return near;
    // The last placed port of each (instance, port name) that was hit, found in one pass over
    // the ports of the instances hit.
    struct KeyHash {
        std::size_t operator()(const std::pair<std::uint32_t, std::string_view>& k) const {
            return orlim_text::hash_combine(std::hash<std::string_view>{}(k.second), k.first);
        }
    };
    // Ports are keyed by mapped instance and port name, so that ports of extraction slots mapped
    // to the same instance compete for the same key.
    auto key = [&](std::uint32_t port) {
        return std::pair<std::uint32_t, std::string_view>{instances.of_slot(x.spot(port).instance),
                                                          x.raw_port(port).name};
    };
    std::unordered_map<std::pair<std::uint32_t, std::string_view>, std::uint32_t, KeyHash> last;
    std::vector<bool> hit_instance(instances.size(), false);
    for (const auto& [port, k] : hits) {
        const auto kp = key(port);
        hit_instance[kp.first] = true;
        // emplace keeps the first port seen for a key. This only records which keys were hit; the
        // pass below overwrites the value.
        last.emplace(kp, port);
    }
    // Scanning the ports in ascending order and overwriting leaves, for each hit key, the
    // highest-numbered port with that key. Ports of instances with no hit are skipped without a
    // lookup.
    for (std::uint32_t q = 0; q < count; ++q) {
        if (!hit_instance[instances.of_slot(x.spot(q).instance)])
            continue;
        if (const auto it = last.find(key(q)); it != last.end())
            it->second = q;
    }
    // A hit counts only if its port is the last one for its key. For example, if ports 3 and 7
    // share a key and a point is near port 3 only, last holds 7, so the point is not near.
    for (const auto& [port, k] : hits) {
        if (last.at(key(port)) == port)
            near[k] = true;
    }
    return near;
}

} // namespace

// Like near_placed_ports, but every given port counts and ports are identified only by position.
std::vector<bool> near_ports(std::span<const Point> ports, double proximity,
                             std::span<const Point> points) {
    std::vector<bool> near(points.size(), false);
    near_pairs(
        proximity, points,
        [&](auto&& f) {
            for (std::size_t p = 0; p < ports.size(); ++p)
                f(static_cast<std::uint32_t>(p), ports[p].first, ports[p].second);
        },
        [&](std::uint32_t, std::size_t k) { near[k] = true; });
    return near;
}

namespace {

// The grouping of the edges; `chains` answers size(), name(k), ports(k) and has_ports(k).
template <class Chains>
std::vector<ShortError> group_edges(const std::vector<CrossLayerEdge>& edges,
                                    const Chains& chains) {
    std::vector<ShortError> out;
    if (edges.empty())
        return out;
    // Edges may name chains beyond the table, so the union-find is sized to cover them as well.
    // Such chains get an empty name and no ports.
    std::size_t n = chains.size();
    for (const CrossLayerEdge& e : edges)
        n = std::max<std::size_t>(n, std::max(e.chain_a, e.chain_b) + 1);
    auto name = [&](std::uint32_t c) { return c < chains.size() ? chains.name(c) : std::string(); };
    auto ports = [&](std::uint32_t c) {
        return c < chains.size() ? chains.ports(c) : std::vector<InstancePort>{};
    };

    UnionFind uf(n);
    for (const CrossLayerEdge& e : edges)
        uf.unite(e.chain_a, e.chain_b);

    struct Group {
        std::vector<std::size_t> edges;
        std::vector<std::uint32_t> members;
    };
    std::vector<Group> groups;
    std::unordered_map<std::uint32_t, std::size_t> group_of;
    // A group is created at its first edge, so groups start out in edge order. Members are
    // collected with repeats, which the next loop removes.
    for (std::size_t k = 0; k < edges.size(); ++k) {
        const std::uint32_t root = uf.find(edges[k].chain_a);
        const auto [it, fresh] = group_of.try_emplace(root, groups.size());
        if (fresh)
            groups.emplace_back();
        Group& g = groups[it->second];
        g.edges.push_back(k);
        g.members.push_back(edges[k].chain_a);
        g.members.push_back(edges[k].chain_b);
    }
    for (Group& g : groups) {
        std::sort(g.members.begin(), g.members.end());
        g.members.erase(std::unique(g.members.begin(), g.members.end()), g.members.end());
    }
    // Groups are ordered by their smallest member chain, which makes the output order independent
    // of the order of the edges.
    std::sort(groups.begin(), groups.end(),
              [](const Group& x, const Group& y) { return x.members[0] < y.members[0]; });

    for (const Group& g : groups) {
        // Chains carrying ports are the endpoints of a reported short. Chains without ports are
        // named only as the chains the short passes through.
        std::vector<std::uint32_t> bearing;
        std::vector<std::string> through;
        for (std::uint32_t m : g.members) {
            if (m < chains.size() && chains.has_ports(m)) {
                bearing.push_back(m);
            } else {
                through.push_back(name(m));
            }
        }
        // With fewer than two port-carrying chains, the group cannot join two port-carrying
        // chains, so each edge is reported as its own pair with its own overlaps.
        if (bearing.size() < 2) {
            for (std::size_t k : g.edges) {
                const CrossLayerEdge& e = edges[k];
                out.push_back({name(e.chain_a),
                               name(e.chain_b),
                               e.overlaps,
                               ports(e.chain_a),
                               ports(e.chain_b),
                               {}});
            }
            continue;
        }
        // Every pair of port-carrying chains in the group gets one error, with all of the group's
        // overlaps and the names of the through chains. For example, edges A–B and B–C, where only
        // A and C carry ports, give one error A–C through B.
        std::vector<Polygon> all;
        for (std::size_t k : g.edges)
            all.insert(all.end(), edges[k].overlaps.begin(), edges[k].overlaps.end());
        for (std::size_t i = 0; i < bearing.size(); ++i) {
            for (std::size_t j = i + 1; j < bearing.size(); ++j) {
                out.push_back({name(bearing[i]), name(bearing[j]), all, ports(bearing[i]),
                               ports(bearing[j]), through});
            }
        }
    }
    return out;
}

// A ChainAssignment answering as a ChainTable does.
struct AssignmentView {
    const ChainAssignment& a;
    std::size_t size() const { return a.chain_names.size(); }
    std::string name(std::uint32_t c) const { return a.chain_names[c]; }
    std::vector<InstancePort> ports(std::uint32_t c) const {
        return c < a.chain_ports.size() ? a.chain_ports[c] : std::vector<InstancePort>{};
    }
    bool has_ports(std::uint32_t c) const {
        return c < a.chain_ports.size() && !a.chain_ports[c].empty();
    }
};

} // namespace

std::vector<ShortError>
detect_transitive_cross_layer_shorts(const std::vector<CrossLayerEdge>& edges,
                                     const ChainAssignment& chains) {
    return group_edges(edges, AssignmentView{chains});
}

namespace {

// The extraction slot of each instance the polygon walk meets: the walk meets them in
// extraction order, so each name is checked against the next new slot, and only a name met
// before (or out of step) is looked up by name.
class SlotCursor {
public:
    explicit SlotCursor(const extract::Extraction& x) : x_(x) {}

    // Fast path: when the walk reaches the next slot in extraction order, the call is one name
    // comparison.
    std::uint32_t slot(std::string_view name) {
        if (next_ < x_.instance_count() && x_.instance_name(next_) == name)
            return next_++;
        // The name index is built only on the first name that is out of step with the walk.
        if (by_name_.size() == 0) {
            by_name_ = NameIndex(x_.instance_count());
            for (std::uint32_t s = 0; s < x_.instance_count(); ++s)
                by_name_.insert(x_.instance_name(s), s);
        }
        const std::uint32_t* s = by_name_.find(name);
        // UINT32_MAX marks an instance name that the extraction does not know.
        if (s == nullptr)
            return UINT32_MAX;
        // After a jump, next_ moves past the found slot, so an in-order walk continues on the fast
        // path.
        next_ = std::max(next_, *s + 1);
        return *s;
    }

private:
    const extract::Extraction& x_;
    std::uint32_t next_ = 0;
    NameIndex by_name_;
};

} // namespace

std::vector<ShortError>
detect_shorts(const extract::Extraction& extraction, std::span<const LayerKey> short_layers,
              std::span<const std::pair<LayerKey, LayerKey>> connected_layers,
              const FlattenSet& flatten, double port_proximity,
              const gds::parser::ComponentPorts& component_ports, const InstanceMapping& mapping) {
    std::vector<ShortError> out;
    if (short_layers.empty() && connected_layers.empty())
        return out;

    // The layers to collect are the short layers plus both sides of each connected pair, in order
    // of first appearance and without repeats.
    std::vector<LayerKey> layers;
    auto add_layer = [&](const LayerKey& k) {
        if (std::find(layers.begin(), layers.end(), k) == layers.end())
            layers.push_back(k);
    };
    for (const LayerKey& k : short_layers)
        add_layer(k);
    for (const auto& [l1, l2] : connected_layers) {
        add_layer(l1);
        add_layer(l2);
    }
    auto index_of = [&](const LayerKey& k) {
        return static_cast<std::size_t>(std::find(layers.begin(), layers.end(), k) -
                                        layers.begin());
    };

    const MappedInstances instances(extraction, mapping);
    const ChainTable chains(extraction, instances, component_ports);
    std::vector<LayerPieces> pieces(layers.size());
    {
        CellPolygonCache cache;
        SlotCursor cursor(extraction);
        // UINT32_MAX passes through unchanged for unknown instances. Otherwise the slot is mapped
        // to its instance and then to that instance's chain.
        const ChainLookup chain_of = [&](std::string_view name) {
            const std::uint32_t slot = cursor.slot(name);
            return slot == UINT32_MAX ? slot : chains.chain_of(instances.of_slot(slot));
        };
        // The cache and cursor live only in this block, and every outline is stored as a piece of
        // its layer.
        collect_chain_polygons(
            extraction.gds(), layers, flatten, chain_of, cache,
            [&](std::uint32_t chain, const LayerKey& layer, std::span<const Point> outline) {
                pieces[index_of(layer)].add(chain, outline);
            });
    }
    // With no pieces on any layer there is nothing to overlap.
    bool any = false;
    for (const LayerPieces& l : pieces)
        any = any || !l.pieces.empty();
    if (!any)
        return out;
    // Candidate outlines first, for every chain pair of every layer; then the port filter
    // over all of them in one pass over the port table; then the decisions in order, where a
    // pair reported on an earlier layer (or joined on an earlier layer pair) is skipped.
    struct Candidate {
        std::uint32_t a, b;
        std::vector<Polygon> outlines;
    };
    struct Rec {
        std::uint32_t x, y; // chains, x < y
        // dir is used only across layers, to tell which of the two chains owns the piece on the
        // first layer.
        std::uint32_t dir;  // 0: piece i is chain x's; 1: chain y's
        std::uint32_t i, j;
    };
    auto by_chains = [](const Rec& p, const Rec& q) {
        return std::tie(p.x, p.y, p.dir, p.i, p.j) < std::tie(q.x, q.y, q.dir, q.i, q.j);
    };
    std::vector<std::uint32_t> ia, ib;

    std::vector<std::vector<Candidate>> same(short_layers.size());
    for (std::size_t li = 0; li < short_layers.size(); ++li) {
        const LayerPieces& lp = pieces[index_of(short_layers[li])];
        const std::vector<Piece>& ps = lp.pieces;
        std::vector<Rec> recs;
        // Each pair is oriented so that piece i belongs to the lower chain x. Grouping by (x, y)
        // then puts x's pieces in ia and y's pieces in ib.
        for (const auto& [i, j] : touching_pairs(ps, ps, true)) {
            const bool fwd = ps[i].chain < ps[j].chain;
            recs.push_back({std::min(ps[i].chain, ps[j].chain), std::max(ps[i].chain, ps[j].chain),
                            0, fwd ? i : j, fwd ? j : i});
        }
        std::sort(recs.begin(), recs.end(), by_chains);
        // recs are sorted by chain pair, so each run of equal (x, y) values holds all touching
        // pieces of one chain pair on this layer.
        for (std::size_t g = 0; g < recs.size();) {
            std::size_t end = g;
            double bound = 0.0;
            ia.clear();
            ib.clear();
            for (; end < recs.size() && recs[end].x == recs[g].x && recs[end].y == recs[g].y;
                 ++end) {
                ia.push_back(recs[end].i);
                ib.push_back(recs[end].j);
                bound += overlap_area(ps[recs[end].i].box, ps[recs[end].j].box);
            }
            std::vector<Polygon> outlines = chain_overlap(lp, ia, lp, ib, bound);
            if (!outlines.empty())
                same[li].push_back({recs[g].x, recs[g].y, std::move(outlines)});
            g = end;
        }
    }

    // Across connected layers: pairs in the order in which a sweep over (chain on the first
    // layer, chain on the second) in ascending indices meets them.
    std::vector<std::vector<Candidate>> cross(connected_layers.size());
    for (std::size_t pi = 0; pi < connected_layers.size(); ++pi) {
        const LayerPieces& lp1 = pieces[index_of(connected_layers[pi].first)];
        const LayerPieces& lp2 = pieces[index_of(connected_layers[pi].second)];
        const std::vector<Piece>& p1 = lp1.pieces;
        const std::vector<Piece>& p2 = lp2.pieces;
        if (p1.empty() || p2.empty())
            continue;
        // on1 and on2 record which chains have pieces on the first and on the second layer of the
        // pair.
        std::vector<bool> on1(chains.size(), false), on2(on1);
        for (const Piece& p : p1)
            on1[p.chain] = true;
        for (const Piece& p : p2)
            on2[p.chain] = true;
        std::vector<Rec> recs;
        for (const auto& [i, j] : touching_pairs(p1, p2, false)) {
            const std::uint32_t ci = p1[i].chain, cj = p2[j].chain;
            // dir is 0 when the first-layer piece belongs to the lower chain x, and 1 when it
            // belongs to y.
            recs.push_back({std::min(ci, cj), std::max(ci, cj), ci < cj ? 0u : 1u, i, j});
        }
        std::sort(recs.begin(), recs.end(), by_chains);
        struct Group {
            std::uint32_t a, b;
            std::size_t begin, end;
        };
        std::vector<Group> groups;
        for (std::size_t g = 0; g < recs.size();) {
            std::size_t end = g;
            while (end < recs.size() && recs[end].x == recs[g].x && recs[end].y == recs[g].y)
                ++end;
            const std::uint32_t x = recs[g].x, y = recs[g].y;
            // A group is named as (chain on the first layer, chain on the second layer) when x is
            // on the first layer and y on the second; otherwise it is named the other way round.
            // Sorting by that name gives the sweep order described above.
            const bool forward = on1[x] && on2[y];
            groups.push_back({forward ? x : y, forward ? y : x, g, end});
            g = end;
        }
        std::sort(groups.begin(), groups.end(), [](const Group& p, const Group& q) {
            return std::tie(p.a, p.b) < std::tie(q.a, q.b);
        });
        for (const Group& gr : groups) {
            std::vector<Polygon> outlines;
            // Both chains can have pieces on both layers. Direction 0 overlaps x's first-layer
            // pieces with y's second-layer pieces, and direction 1 does the reverse, because each
            // chain_overlap side must come from a single layer.
            for (std::uint32_t dir = 0; dir < 2; ++dir) {
                ia.clear();
                ib.clear();
                double bound = 0.0;
                for (std::size_t k = gr.begin; k < gr.end; ++k) {
                    if (recs[k].dir != dir)
                        continue;
                    ia.push_back(recs[k].i);
                    ib.push_back(recs[k].j);
                    bound += overlap_area(p1[recs[k].i].box, p2[recs[k].j].box);
                }
                if (ia.empty())
                    continue;
                for (Polygon& o : chain_overlap(lp1, ia, lp2, ib, bound))
                    outlines.push_back(std::move(o));
            }
            if (!outlines.empty()) {
                // Stored with the lower chain first, so pair_key treats it like a same-layer
                // candidate.
                cross[pi].push_back(
                    {std::min(gr.a, gr.b), std::max(gr.a, gr.b), std::move(outlines)});
            }
        }
    }

    // The port filter, over every candidate outline at once.
    std::vector<Point> means;
    for (const auto* list : {&same, &cross}) {
        for (const auto& cands : *list) {
            for (const Candidate& c : cands) {
                for (const Polygon& o : c.outlines)
                    means.push_back(mean_point(o));
            }
        }
    }
    const std::vector<bool> near = near_placed_ports(extraction, instances, port_proximity, means);
    std::size_t at = 0;
    for (auto* list : {&same, &cross}) {
        for (auto& cands : *list) {
            for (Candidate& c : cands)
                std::erase_if(c.outlines, [&](const Polygon&) { return near[at++]; });
        }
    }

    // A chain pair is reported once, from the first short layer on which any of its outlines
    // survived the port filter.
    std::unordered_set<std::uint64_t> reported;
    for (std::vector<Candidate>& cands : same) {
        for (Candidate& c : cands) {
            // A pair that already has an error keeps it; later layers add nothing to it.
            if (c.outlines.empty() || !reported.insert(pair_key(c.a, c.b)).second)
                continue;
            out.push_back({chains.name(c.a),
                           chains.name(c.b),
                           std::move(c.outlines),
                           chains.ports(c.a),
                           chains.ports(c.b),
                           {}});
        }
    }
    // Each chain pair gives one edge, from the first connected layer pair with a surviving
    // outline. group_edges then merges the edges into groups.
    std::vector<CrossLayerEdge> edges;
    std::unordered_set<std::uint64_t> joined;
    for (std::vector<Candidate>& cands : cross) {
        for (Candidate& c : cands) {
            if (c.outlines.empty() || !joined.insert(pair_key(c.a, c.b)).second)
                continue;
            edges.push_back({std::move(c.outlines), c.a, c.b});
        }
    }

    // Cross-layer errors follow all same-layer errors in the output.
    for (ShortError& s : group_edges(edges, chains)) {
        out.push_back(std::move(s));
    }
    return out;
}

} // namespace orlim_core::shorts
