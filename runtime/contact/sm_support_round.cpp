// Support mappings of spheres, ellipsoids and cylinders, exact and snapped to the tessellation
// grid that the rendered shapes use.
#include "runtime/contact/sm_support.h"

#include <cmath>

namespace {
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
// Elevation spacing of the grid; it also sizes each ring's longitude cells in grid_point.
constexpr double kElevationStep = kPi * 1e-5;
constexpr double kLongitudeStep = kTwoPi * 1e-5;

// Nearest integer multiple of step; an exact half goes to the lower multiple.
double snap(double angle, double step) { return std::ceil(angle / step - 0.5) * step; }

double snap_longitude(double phi, double step) {
    const double s = snap(phi, step);
    // A snap landing within 1e-15 of a full turn folds to 0, so both ends of [0, 2pi) name the
    // same grid column.
    return std::fabs(s - kTwoPi) < 1e-15 ? 0.0 : s;
}

// Elevation of a unit-sphere height, clamped to the poles.
double elevation(double z) {
    // The clamps keep asin in its domain when z is a rounded value just past a pole.
    if (z > 1.0) return kPi / 2.0;
    if (z < -1.0) return -kPi / 2.0;
    return std::asin(z);
}

// Unit-sphere point of the grid nearest to elevation theta and longitude phi, per axis scale.
void grid_point(double theta, double phi, double z_sign, const double* radii, double* point) {
    const double ts = snap(theta, kElevationStep);
    // n is the ring's cell count, its circumference over the elevation step, rounded: 2pi /
    // kElevationStep = 200000 at the equator. Under 3 cells, the pole on z_sign's side is taken (+
    // for zero or NaN).
    const double n = std::nearbyint(kTwoPi * std::cos(ts) / kElevationStep);
    if (n < 3.0) {
        point[0] = 0.0;
        point[1] = 0.0;
        point[2] = z_sign < 0.0 ? -radii[2] : radii[2];
        return;
    }
    // phi is shifted into [0, 2pi) before snapping to the ring's spacing 2pi / n.
    if (phi < 0.0) phi += kTwoPi;
    const double ps = snap_longitude(phi, kTwoPi / n);
    point[0] = radii[0] * std::cos(ts) * std::cos(ps);
    point[1] = radii[1] * std::cos(ts) * std::sin(ps);
    point[2] = radii[2] * std::sin(ts);
}
}  // namespace

void sm_sphere_support(const void* radius, const double* d, double* point) {
    const double r = *static_cast<const double*>(radius);
    // The unit direction is rebuilt from its angles; the all-+0 direction gives (r, 0, 0).
    const double theta = std::atan2(d[2], std::hypot(d[0], d[1]));
    const double phi = std::atan2(d[1], d[0]);
    point[0] = r * std::cos(theta) * std::cos(phi);
    point[1] = r * std::cos(theta) * std::sin(phi);
    point[2] = r * std::sin(theta);
}

void sm_sphere_support_tessellated(const void* radius, const double* d, double* point) {
    const double r = *static_cast<const double*>(radius);
    const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // A zero direction is read as the equator.
    const double z = len > 0.0 ? d[2] / len : 0.0;
    const double radii[3] = {r, r, r};
    grid_point(elevation(z), std::atan2(d[1], d[0]), d[2], radii, point);
}

double sm_sphere_scale(const double* radius) { return *radius; }

void sm_ellipsoid_support(const void* radii, const double* d, double* point) {
    const double* rr = static_cast<const double*>(radii);
    double dd[3];
    // Components under 1e-14 count as zero; a direction with none left gives (rr[0], 0, 0).
    for (int i = 0; i < 3; ++i) dd[i] = std::fabs(d[i]) < 1e-14 ? 0.0 : d[i];
    if (dd[0] == 0.0 && dd[1] == 0.0 && dd[2] == 0.0) {
        point[0] = rr[0];
        point[1] = point[2] = 0.0;
        return;
    }
    double sum = 0.0;
    // Each coordinate is R_i^2 d_i / sqrt(sum of R_j^2 d_j^2): radii (2, 1, 1) and d = (1, 0, 0)
    // give s = 2 and the point (2, 0, 0).
    for (int i = 0; i < 3; ++i) sum += rr[i] * rr[i] * dd[i] * dd[i];
    const double s = std::sqrt(sum);
    for (int i = 0; i < 3; ++i) {
        const double m = rr[i] * rr[i] * std::fabs(dd[i]) / s;
        point[i] = d[i] < 0.0 ? -m : m;
    }
}

void sm_ellipsoid_support_tessellated(const void* radii, const double* d, double* point) {
    const double* rr = static_cast<const double*>(radii);
    double p[3];
    sm_ellipsoid_support(radii, d, p);
    // Dividing by the radii gives the point's unit-sphere elevation and longitude to snap; a zero
    // radius contributes 0.
    const double theta = rr[2] != 0.0 ? elevation(p[2] / rr[2]) : 0.0;
    const double phi =
        std::atan2(rr[1] != 0.0 ? p[1] / rr[1] : 0.0, rr[0] != 0.0 ? p[0] / rr[0] : 0.0);
    grid_point(theta, phi, d[2], rr, point);
}

// Length of the radii vector: (3, 4, 0) gives 5.
double sm_ellipsoid_scale(const double* radii) {
    return std::sqrt(radii[0] * radii[0] + radii[1] * radii[1] + radii[2] * radii[2]);
}

void sm_cylinder_support(const void* cylinder, const double* d, double* point) {
    const double* c = static_cast<const double*>(cylinder);
    const double phi = std::atan2(d[1], d[0]);  // 0 for a vertical direction
    point[0] = c[0] * std::cos(phi);
    point[1] = c[0] * std::sin(phi);
    // A zero or NaN d[2] takes the top cap.
    point[2] = d[2] < 0.0 ? -(c[1] / 2.0) : c[1] / 2.0;
}

void sm_cylinder_support_tessellated(const void* cylinder, const double* d, double* point) {
    const double* c = static_cast<const double*>(cylinder);
    double phi;
    if (d[0] == 0.0 && d[1] != 0.0)
        phi = d[1] > 0.0 ? kPi / 2.0 : -kPi / 2.0;  // the quarter turn itself, not its snap
    else
        phi = snap(std::atan2(d[1], d[0]), kLongitudeStep);
    point[0] = c[0] * std::cos(phi);
    point[1] = c[0] * std::sin(phi);
    point[2] = d[2] < 0.0 ? -(c[1] / 2.0) : c[1] / 2.0;
}

double sm_cylinder_scale(const double* cylinder) {
    // Radius and full length combine as a hypotenuse: {3, 4} gives 5.
    return std::sqrt(cylinder[0] * cylinder[0] + cylinder[1] * cylinder[1]);
}
