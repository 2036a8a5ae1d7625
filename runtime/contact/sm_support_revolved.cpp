// Support mapping of a profile swept about the local z axis, whole or over a wedge.
#include "runtime/contact/sm_support.h"

#include <cmath>

namespace {
constexpr double kPi = 3.141592653589793;
// The longitude grid of the tessellated mapping, with the same spacing as the round shapes'
// longitude grid.
constexpr double kLongitudeStep = 6.283185307179586 * 1e-5;

// The profile point maximising a r + b z; a later point wins only when strictly better.
bool best_point(const double* profile, int32_t count, double a, double b, double* r, double* z) {
    // Starting at the lowest finite double lets any finite score win; an empty profile or only NaN
    // scores leave r and z untouched and return false.
    double best = -1.7976931348623157e308;
    bool found = false;
    for (int32_t i = 0; i < count; ++i) {
        const double s = a * profile[2 * i] + b * profile[2 * i + 1];
        if (s > best) {
            best = s;
            *r = profile[2 * i];
            *z = profile[2 * i + 1];
            found = true;
        }
    }
    return found;
}
}  // namespace

double sm_revolved_sweep_angle(const double* d) { return std::atan2(d[1], d[0]); }

void sm_revolved_profile_best(const SmRevolvedProfile* profile, const double* d, double* r,
                              double* z) {
    const double h = profile->sweep_angle / 2.0;
    const double psi = std::atan2(d[1], d[0]);
    // Inside the wedge, a turns d back to longitude 0, so rho is d's horizontal length (sweep pi,
    // d = (0, 1, 0): rho = 1); outside, rho is d projected on the edge at +h when d[1] > 0, else
    // at -h.
    double a = -psi;
    if (std::fabs(psi) > h) a = d[1] > 0.0 ? -h : h;
    const double rho = d[0] * std::cos(a) - d[1] * std::sin(a);
    *r = 0.0;
    *z = 0.0;
    best_point(profile->sweep_profile, profile->sweep_count, rho, d[2], r, z);
}

void sm_revolved_cap_best(const SmRevolvedProfile* profile, const double* d, double* point) {
    // The edge at +h when d[1] > 0, else at -h; qx is d projected on that edge's direction, and
    // the chosen end point is set on it, while an empty or all-NaN end profile gives the origin.
    const double a = d[1] > 0.0 ? profile->sweep_angle / 2.0 : -profile->sweep_angle / 2.0;
    const double qx = d[0] * std::cos(a) + d[1] * std::sin(a);
    double r = 0.0, z = 0.0;
    if (!best_point(profile->end_profile, profile->end_count, qx, d[2], &r, &z)) {
        point[0] = point[1] = point[2] = 0.0;
        return;
    }
    point[0] = r * std::cos(a);
    point[1] = r * std::sin(a);
    point[2] = z;
}

void sm_revolved_support_point(const SmRevolvedProfile* profile, const double* d,
                               SmRevolvedPoint* out) {
    out->clamped = 0;
    out->longitude = 0.0;
    out->r = out->z = 0.0;
    if (d[0] * d[0] + d[1] * d[1] == 0.0) {
        // Along the axis: an end of the sweep profile, at longitude 0.
        const int32_t n = profile->sweep_count;
        if (n > 0) {
            // A downward d takes the first profile point and any other (zero or NaN d[2]) the
            // last; an empty profile gives the origin.
            const double* p = profile->sweep_profile + 2 * (d[2] < 0.0 ? 0 : n - 1);
            out->r = p[0];
            out->z = p[1];
        }
        out->point[0] = out->r;
        out->point[1] = 0.0;
        out->point[2] = out->z;
        return;
    }
    const double sigma = profile->sweep_angle;
    double phi = sm_revolved_sweep_angle(d);
    // This happens only for a wedge under a half turn, with d more than a quarter turn past its
    // edge: sweep pi/2 puts the threshold at 3pi/4, so d = (-1, 0.1, 0), at about 3.04, goes to
    // the cap.
    if (sigma < kPi && d[0] < 0.0 && std::fabs(phi) > (kPi + sigma) / 2.0) {
        // Behind the wedge: the end profile answers.
        sm_revolved_cap_best(profile, d, out->point);
        out->r = std::hypot(out->point[0], out->point[1]);
        out->z = out->point[2];
        out->longitude = std::atan2(out->point[1], out->point[0]);
        out->clamped = 1;
        return;
    }
    // A partial sweep pins the reported longitude to the edge on phi's side.
    if (profile->full_sweep == 0 && std::fabs(phi) > sigma / 2.0) {
        phi = phi < 0.0 ? -(sigma / 2.0) : sigma / 2.0;
        out->clamped = 1;
    }
    sm_revolved_profile_best(profile, d, &out->r, &out->z);
    out->longitude = phi;
    out->point[0] = out->r * std::cos(phi);
    out->point[1] = out->r * std::sin(phi);
    out->point[2] = out->z;
}

void sm_revolved_support(const void* profile, const double* d, double* point) {
    SmRevolvedPoint p;
    sm_revolved_support_point(static_cast<const SmRevolvedProfile*>(profile), d, &p);
    for (int i = 0; i < 3; ++i) point[i] = p.point[i];
}

void sm_revolved_support_tessellated(const void* profile, const double* d, double* point) {
    SmRevolvedPoint p;
    sm_revolved_support_point(static_cast<const SmRevolvedProfile*>(profile), d, &p);
    // Clamped and cap points are kept exact; the others keep r and z and move to the nearest
    // multiple of kLongitudeStep, with an exact half going to the lower one.
    if (p.clamped) {
        for (int i = 0; i < 3; ++i) point[i] = p.point[i];
        return;
    }
    const double phi = std::ceil(p.longitude / kLongitudeStep - 0.5) * kLongitudeStep;
    point[0] = p.r * std::cos(phi);
    point[1] = p.r * std::sin(phi);
    point[2] = p.z;
}

double sm_revolved_scale(const SmRevolvedProfile* profile) { return profile->bound; }
