// Smoothed friction coefficient, its normalised curve and the fit of its coefficients.
#include "runtime/contact/sm_contact_law.h"

#include <cmath>

namespace {
// Peak of B and where it lies.
constexpr double kBumpPeak = 0.9828784392127398;
constexpr double kBumpPeakAt = 1.0326690694873524;

// The library's exp is +0 below -746 and its tanh 1 from 22 on. Sliding speeds lie far past
// both, where the calls take their slow underflow and saturation paths for these same values.
double exp_or_underflow(double a) { return a < -746.0 ? 0.0 : std::exp(a); }
double tanh_or_saturated(double y) { return y >= 22.0 ? 1.0 : std::tanh(y); }

// The bump's two Gaussians, exp(-(x - 1)^2) and exp(-(x + 1)^2): B is their difference.
struct BumpTerms {
    double e1, e2;
};
BumpTerms bump_terms(double x) {
    return {exp_or_underflow(-((x - 1.0) * (x - 1.0))), exp_or_underflow(-((x + 1.0) * (x + 1.0)))};
}
}  // namespace

double sm_contact_friction_bump(double x) {
    const BumpTerms e = bump_terms(x);
    return e.e1 - e.e2;
}

double sm_contact_friction_bump_slope(double x) {
    const BumpTerms e = bump_terms(x);
    return 2.0 * (e.e1 + e.e2 - x * (e.e1 - e.e2));
}

double sm_contact_friction_coefficient(double speed, double mu_k, double mu_b, double vs) {
    return mu_k * tanh_or_saturated(2.0 * speed / vs) + mu_b * sm_contact_friction_bump(speed / vs);
}

double sm_contact_sliding_friction(double mu_k, double mu_b, double vs, const double* rel1,
                                   const double* rel2, double* mean_speed) {
    const double s = (std::hypot(rel1[0], rel1[1]) + std::hypot(rel2[0], rel2[1])) / 2.0;
    *mean_speed = s;
    return sm_contact_friction_coefficient(s, mu_k, mu_b, vs);
}

void sm_contact_friction_curve(double x, double ratio, double* value, double* slope,
                               double* curvature) {
    const double b = sm_contact_friction_bump(x);
    const double bs = sm_contact_friction_bump_slope(x);
    const double th = std::tanh(2.0 * x);
    const double ch = std::cosh(2.0 * x);
    const double ch2 = ch * ch;
    *value = th + ratio * b;
    *slope = ratio * bs + 2.0 / ch2;
    *curvature = 2.0 * ratio * ((1.0 - 2.0 * x * x) * b - 2.0 * x * bs) - 8.0 * th / ch2;
}

void sm_contact_friction_fit(double mu_s, double mu_k, double vc, double* mu_b, double* vs) {
    if (mu_k == 0.0) {
        // The bump alone peaks at mu_s at the speed vc.
        *mu_b = mu_s / kBumpPeak;
        *vs = vc / kBumpPeakAt;
        return;
    }
    if (mu_s > mu_k) {
        // Find the bump weight whose curve peaks at mu_s / mu_k; the peak's place gives vs.
        const double target = std::fmax(1.0001, mu_s / mu_k);
        double ratio = 1.0;
        double x = kBumpPeakAt;
        for (int outer = 0; outer < 20; ++outer) {
            x = kBumpPeakAt;
            double h, h1, h2;
            sm_contact_friction_curve(x, ratio, &h, &h1, &h2);
            for (int step = 0; step < 30 && std::fabs(h1) >= 1e-9; ++step) {
                x = x - h1 / h2;
                sm_contact_friction_curve(x, ratio, &h, &h1, &h2);
            }
            if (std::fabs(h - target) < 1e-9 * target + 1e-9) break;
            ratio = ratio - (h - target) / sm_contact_friction_bump(x);
        }
        *mu_b = ratio * mu_k;
        *vs = vc / x;
        return;
    }
    // No bump: the tanh term alone reaches mu_s at vc.
    double q = mu_s / mu_k;
    q = q < 0.01 ? 0.01 : (q > 0.99 ? 0.99 : q);
    double sigma = 0.0;
    for (int step = 0; step < 30; ++step) {
        const double r = std::tanh(sigma) - q;
        if (std::fabs(r) < 1e-12) break;
        const double ch = std::cosh(sigma);
        sigma = sigma - ch * ch * r;
    }
    *mu_b = 0.0;
    *vs = 2.0 * vc / sigma;
}

double sm_contact_smooth_step(double d, double depth) {
    if (d > depth) {
        const double h = depth / d;
        return h * h * (3.0 - 2.0 * h);
    }
    return 1.0;
}
