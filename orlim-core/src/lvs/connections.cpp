/*
 * Checks the physical connections of an extraction and returns ConnectionError records. A Checker
 * holds the extraction, the instance renaming, the port spatial index and the position tolerance.
 * check_connections runs its three passes in order, so the output lists width and cross-section
 * mismatches of connected pairs, then near misses of open ports, then crowded spots where three or
 * more ports coincide. Each error names its ports by renamed instance and raw port name and is
 * located at its first port's spot.
 */
#include "orlim_core/lvs/connections.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

namespace orlim_core::lvs {

using extract::Extraction;
using extract::PortSpot;
using PortId = Extraction::PortId;

// Any value outside the listed kinds, like Crowded itself, leaves the switch and yields "crowded".
std::string_view connection_error_type(ConnectionErrorKind kind) {
    switch (kind) {
    case ConnectionErrorKind::WidthMismatch:
        return "width_mismatch";
    case ConnectionErrorKind::CrossSectionMismatch:
        return "cross_section_mismatch";
    case ConnectionErrorKind::NearMiss:
        return "near_miss";
    case ConnectionErrorKind::Crowded:
        break;
    }
    return "crowded";
}

namespace {

// Adds with the compiler builtin and clamps on overflow toward the sign of b, e.g. max - 1 plus 5
// gives max; check_open uses it to build search boxes near the int64 limits.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (__builtin_add_overflow(a, b, &r)) {
        return b > 0 ? std::numeric_limits<std::int64_t>::max()
                     : std::numeric_limits<std::int64_t>::min();
    }
    return r;
}

// Degrees by which two directions miss facing each other (0 when exactly opposite).
double facing_error(double a, double b) {
    // Example: 90 and 270 give |180 - 180| = 0, 10 and 200 give 10, and equal directions give 180.
    return std::fabs(std::fmod(std::fabs(a - b), 360.0) - 180.0);
}

// Keeps references to the extraction and mapping, so both must outlive it; the tolerance is
// copied.
class Checker {
public:
    Checker(const Extraction& x, const InstanceMapping& mapping)
        : x_(x), mapping_(mapping), index_(x.port_index()), tolerance_(x.tolerance_nm()) {}

    InstancePort port(PortId id) const {
        const PortSpot& s = x_.spot(id);
        return InstancePort{std::string(rename(mapping_, x_.instance_name(s.instance))),
                            x_.raw_port(id).name};
    }

    // ids must not be empty, since the location comes from the first port's spot.
    ConnectionError error(ConnectionErrorKind kind, std::initializer_list<PortId> ids) const {
        ConnectionError e;
        e.kind = kind;
        for (PortId id : ids) {
            e.ports.push_back(port(id));
        }
        const PortSpot& first = x_.spot(*ids.begin());
        e.x = first.x;
        e.y = first.y;
        return e;
    }

    // Widths are converted from database units to micrometres, and their difference to nanometres
    // for the slack test; the 1e-9 term keeps a difference equal to the slack from failing through
    // rounding. E.g. at 0.001 um per unit, widths 500 and 502 differ by 2 nm. One pair can yield
    // both a width and a cross-section error.
    void check_nets(std::vector<ConnectionError>& out) const {
        const double um_per_dbu = x_.gds().um_per_dbu;
        for (const extract::PortPair& net : x_.connections()) {
            const auto& a = x_.raw_port(net.a);
            const auto& b = x_.raw_port(net.b);
            if (a.width && b.width) {
                const double wa = um_per_dbu * static_cast<double>(*a.width);
                const double wb = um_per_dbu * static_cast<double>(*b.width);
                if (std::fabs(wa - wb) * 1000.0 > WIDTH_SLACK_NM + 1e-9) {
                    ConnectionError e = error(ConnectionErrorKind::WidthMismatch, {net.a, net.b});
                    e.width1 = wa;
                    e.width2 = wb;
                    out.push_back(std::move(e));
                }
            }
            if (a.cross_section && b.cross_section && *a.cross_section != *b.cross_section) {
                ConnectionError e =
                    error(ConnectionErrorKind::CrossSectionMismatch, {net.a, net.b});
                e.cross_section1 = *a.cross_section;
                e.cross_section2 = *b.cross_section;
                out.push_back(std::move(e));
            }
        }
    }

    // Reports, for each open port not covered by a connected equivalent port, the nearest port of
    // another instance within radius as a near miss.
    void check_open(const std::vector<EquivalentPortGroup>& groups,
                    std::vector<ConnectionError>& out) const {
        const std::vector<bool> open = x_.open_flags();
        const auto covered = group_covered(groups, open);
        // radius is tolerance_ times NEAR_MISS_TOLERANCES but never less than NEAR_MISS_MIN_NM;
        // both tests compare against divided limits so the multiplication is done only when it
        // neither undershoots the minimum nor overflows.
        const std::int64_t radius =
            tolerance_ > NEAR_MISS_MIN_NM / NEAR_MISS_TOLERANCES
                ? (tolerance_ > std::numeric_limits<std::int64_t>::max() / NEAR_MISS_TOLERANCES
                       ? std::numeric_limits<std::int64_t>::max()
                       : tolerance_ * NEAR_MISS_TOLERANCES)
                : NEAR_MISS_MIN_NM;
        std::unordered_set<std::uint64_t> reported;
        std::vector<std::uint32_t> near;
        for (PortId a = 0; a < open.size(); ++a) {
            if (!open[a] || covered[a]) {
                continue;
            }
            const auto [xa, ya] = index_.position(a);
            near.clear();
            // Saturating bounds keep the box valid for ports near the coordinate limits.
            index_.in_box(saturating_add(xa, -radius), saturating_add(ya, -radius),
                          saturating_add(xa, radius), saturating_add(ya, radius), near);
            const PortSpot& sa = x_.spot(a);
            double best = std::numeric_limits<double>::infinity();
            PortId nearest = a;
            // Candidates need not be open; the box is square, so the distance test below trims it
            // to a circle.
            for (const std::uint32_t b : near) {
                if (x_.spot(b).instance == sa.instance) {
                    continue;
                }
                const auto [xb, yb] = index_.position(b);
                const double dx = static_cast<double>(xb) - static_cast<double>(xa);
                const double dy = static_cast<double>(yb) - static_cast<double>(ya);
                const double d = std::hypot(dx, dy);
                // Ties go to the lower port id, so the result does not depend on the order in_box
                // returns.
                if (d <= static_cast<double>(radius) && (d < best || (d == best && b < nearest))) {
                    best = d;
                    nearest = b;
                }
            }
            if (nearest == a) {
                continue;
            }
            // Both ids are packed into one key, smaller id high, so a pair reached from either
            // side is reported once.
            const std::uint64_t pair =
                (std::uint64_t{std::min(a, nearest)} << 32) | std::uint64_t{std::max(a, nearest)};
            if (!reported.insert(pair).second) {
                continue;
            }
            out.push_back(near_miss(a, nearest, best));
        }
    }

    // Groups three or more ports lying within tolerance of a seed port on both axes and reports
    // each group once; a port already in a group is skipped both as a seed and as a member.
    void check_crowded(std::vector<ConnectionError>& out) const {
        std::vector<bool> taken(x_.port_count(), false);
        std::vector<std::uint32_t> around;
        std::vector<std::uint32_t> spot;
        for (PortId a = 0; a < x_.port_count(); ++a) {
            if (taken[a]) {
                continue;
            }
            around.clear();
            const auto [xa, ya] = index_.position(a);
            // Fewer than three nearby ports cannot form a group, so the exact tolerance test is
            // skipped.
            index_.candidates(xa, ya, around);
            if (around.size() < 3) {
                continue;
            }
            const PortSpot& sa = x_.spot(a);
            spot.clear();
            for (const std::uint32_t b : around) {
                const PortSpot& sb = x_.spot(b);
                if (!taken[b] && extract::within_tolerance(sa.x - sb.x, tolerance_) &&
                    extract::within_tolerance(sa.y - sb.y, tolerance_)) {
                    spot.push_back(b);
                }
            }
            if (spot.size() < 3) {
                continue;
            }
            // Sorted so that port order and the reported location, the lowest id's spot, are
            // stable.
            std::sort(spot.begin(), spot.end());
            ConnectionError e;
            e.kind = ConnectionErrorKind::Crowded;
            for (const std::uint32_t b : spot) {
                taken[b] = true;
                e.ports.push_back(port(b));
            }
            e.x = x_.spot(spot.front()).x;
            e.y = x_.spot(spot.front()).y;
            out.push_back(std::move(e));
        }
    }

private:
    // Adds the reasons the pair did not connect: an offset beyond tolerance on either axis,
    // directions at least one degree from facing, or differing port type ids; a zero type id on
    // either side skips the type test.
    ConnectionError near_miss(PortId a, PortId b, double distance_nm) const {
        const PortSpot& sa = x_.spot(a);
        const PortSpot& sb = x_.spot(b);
        ConnectionError e = error(ConnectionErrorKind::NearMiss, {a, b});
        e.distance_nm = distance_nm;
        e.angle_difference = facing_error(sa.orientation, sb.orientation);
        if (!extract::within_tolerance(sa.x - sb.x, tolerance_) ||
            !extract::within_tolerance(sa.y - sb.y, tolerance_)) {
            e.reasons.emplace_back("beyond_tolerance");
        }
        // Written as a negated less-than so that a NaN difference also counts as not facing.
        if (!(*e.angle_difference < 1.0)) {
            e.reasons.emplace_back("not_facing");
        }
        const std::uint32_t ta = x_.port_type_id(a);
        const std::uint32_t tb = x_.port_type_id(b);
        if (ta != 0 && tb != 0 && ta != tb) {
            e.reasons.emplace_back("incompatible_port_types");
            e.port_type1 = x_.raw_port(a).port_type;
            e.port_type2 = x_.raw_port(b).port_type;
        }
        return e;
    }

    // Per placed port: it belongs to an equivalent group of its component of which some port
    // of the same instance is not open.
    std::vector<bool> group_covered(const std::vector<EquivalentPortGroup>& groups,
                                    const std::vector<bool>& open) const {
        // Two passes: first every connected port records its (instance, group) pairs, then an open
        // port is covered when any of its groups has such a pair on its own instance. E.g. with
        // group {a, b}, an open I.a next to a connected I.b is covered.
        std::vector<bool> covered(open.size(), false);
        if (groups.empty()) {
            return covered;
        }
        // (component, port) -> the groups it is in.
        std::unordered_map<std::string_view,
                           std::unordered_map<std::string_view, std::vector<std::size_t>>>
            member;
        for (std::size_t g = 0; g < groups.size(); ++g) {
            for (const std::string& p : groups[g].ports) {
                member[groups[g].component][p].push_back(g);
            }
        }
        const auto groups_of = [&](PortId id) -> const std::vector<std::size_t>* {
            const auto c = member.find(x_.component(x_.spot(id).instance));
            if (c == member.end()) {
                return nullptr;
            }
            const auto p = c->second.find(x_.raw_port(id).name);
            return p == c->second.end() ? nullptr : &p->second;
        };
        // (instance, group) pairs with a connected member.
        std::unordered_set<std::uint64_t> connected;
        // Instance in the high 32 bits and group index in the low 32 bits form one key.
        const auto key = [](std::uint32_t instance, std::size_t g) {
            return (std::uint64_t{instance} << 32) | static_cast<std::uint32_t>(g);
        };
        for (PortId id = 0; id < open.size(); ++id) {
            if (open[id]) {
                continue;
            }
            if (const auto* gs = groups_of(id)) {
                for (const std::size_t g : *gs) {
                    connected.insert(key(x_.spot(id).instance, g));
                }
            }
        }
        for (PortId id = 0; id < open.size(); ++id) {
            if (!open[id]) {
                continue;
            }
            if (const auto* gs = groups_of(id)) {
                for (const std::size_t g : *gs) {
                    if (connected.contains(key(x_.spot(id).instance, g))) {
                        covered[id] = true;
                    }
                }
            }
        }
        return covered;
    }

    const Extraction& x_;
    const InstanceMapping& mapping_;
    const extract::PortIndex& index_;
    std::int64_t tolerance_;
};

} // namespace

// The pass order fixes the order of errors in the result.
std::vector<ConnectionError> check_connections(const Extraction& x, const InstanceMapping& mapping,
                                               const std::vector<EquivalentPortGroup>& groups) {
    std::vector<ConnectionError> out;
    const Checker checker(x, mapping);
    checker.check_nets(out);
    checker.check_open(groups, out);
    checker.check_crowded(out);
    return out;
}

} // namespace orlim_core::lvs
