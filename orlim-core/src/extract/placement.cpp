/*
 * Turns placements into positions: it rotates and mirrors a cell's port into the parent frame, and
 * composes a parent placement with a child reference while flattening. Mirroring flips y before
 * the rotation. Offsets are rounded to whole database units before they are scaled to micrometres.
 */
#include <cmath>
#include <numbers>

#include "orlim_core/extract/ports.hpp"

namespace orlim_core::extract {

using gds::parser::GdsInstanceRef;

std::pair<double, double> cos_sin_degrees(double degrees) {
    // Most placements are unrotated; cos 0 and sin 0 are exactly 1 and 0 anyway.
    if (degrees == 0.0) {
        return {1.0, 0.0};
    }
    const double theta = degrees * std::numbers::pi / 180.0;
    return {std::cos(theta), std::sin(theta)};
}

void place_spot(const gds::metadata::RawPort& r, const Placement& placement, double c, double s,
                double um_per_dbu, PortSpot& spot) {
    const double px = static_cast<double>(r.x);
    const double py = placement.mirror ? -static_cast<double>(r.y) : static_cast<double>(r.y);
    // The offset is rounded first: a port at (10, 0) turned 90 degrees gives c near 6e-17, so dx
    // rounds to 0 and dy is 10.
    const std::int64_t dx = round_to_i64(c * px - s * py);
    const std::int64_t dy = round_to_i64(s * px + c * py);
    spot.x = um_per_dbu * static_cast<double>(placement.x + dx);
    spot.y = um_per_dbu * static_cast<double>(placement.y + dy);
    // Under a mirror the port's angle is reflected: placement 90 and port 30 give 420, which fmod
    // brings to 60.
    const double angle = placement.mirror ? placement.rotation + 360.0 - r.rotation
                                          : placement.rotation + r.rotation;
    // The remainder of an angle already within (-360, 360) is the angle itself.
    spot.orientation = angle > -360.0 && angle < 360.0 ? angle : std::fmod(angle, 360.0);
}

Placement placement_of(const GdsInstanceRef& ref) {
    return {ref.x, ref.y, ref.rotation, ref.mirror};
}

// Mirroring composes as exclusive or, and under a parent mirror the child's rotation is
// subtracted: parent 90 mirrored with child 30 gives rotation 60.
Placement compose(const Placement& parent, const GdsInstanceRef& child) {
    const auto [c, s] = cos_sin_degrees(parent.rotation);
    const double cx = static_cast<double>(child.x);
    const double cy = parent.mirror ? -static_cast<double>(child.y) : static_cast<double>(child.y);
    Placement p;
    p.rotation = parent.mirror ? std::fmod(parent.rotation - child.rotation + 360.0, 360.0)
                               : std::fmod(parent.rotation + child.rotation, 360.0);
    p.x = parent.x + round_to_i64(c * cx - s * cy);
    p.y = parent.y + round_to_i64(s * cx + c * cy);
    p.mirror = parent.mirror != child.mirror;
    return p;
}

} // namespace orlim_core::extract
