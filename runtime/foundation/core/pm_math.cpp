#include "runtime/foundation/core/pm_math.h"

#include <cmath>

double pm_clamped_asin(double x) {
    if (x <= -1.0) return std::asin(-1.0);
    if (x >= 1.0) return std::asin(1.0);
    return std::asin(x);
}

double pm_clamped_acos(double x) {
    if (x <= -1.0) return std::acos(-1.0);
    if (x >= 1.0) return std::acos(1.0);
    return std::acos(x);
}

// Arguments at or below the floor take the floor's value; a NaN is not clamped and
// comes back as NaN rather than as a finite logarithm.
static constexpr double kLogFloor = 2.5e-308;

double pm_clamped_log(double x) { return std::log(x <= kLogFloor ? kLogFloor : x); }

double pm_clamped_log10(double x) { return std::log10(x <= kLogFloor ? kLogFloor : x); }

double pm_signed_power(double a, double b) {
    double r = (a < 0.0 && b != std::floor(b)) ? -std::pow(-a, b) : std::pow(a, b);
    if (r >= 1.7e308) return 1.7e308;
    if (r <= -1.7e308) return -1.7e308;
    return r;
}

double pm_signed_sqrt(double x) { return x < 0.0 ? -std::sqrt(-x) : std::sqrt(x); }
