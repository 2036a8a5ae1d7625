// Angle wrapping into [-pi, pi).
#include "runtime/multibody/sm_geometry.h"

#include "runtime/foundation/core/pm_math.h"

#include <cmath>

double sm_wrap_angle(double x) {
    const double p = pm_pi();
    if (x >= 0.0) {
        const double c = std::fmod(x + p, 2.0 * p);
        return c - p;
    }
    // x < 0 or NaN: a NaN or -Inf ends at -pi.
    const double c = std::fmod(p - x, 2.0 * p);
    if (p > p - c) return p - c;
    return -p;
}

double sm_wrap_angle_near(double a, double b) { return sm_wrap_angle(b - a) + a; }
