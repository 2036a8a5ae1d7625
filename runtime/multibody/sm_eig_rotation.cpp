// Complex plane rotation with a real cosine, scaled so that the squares neither overflow nor
// underflow.
#include "runtime/multibody/sm_complex.h"
#include "runtime/multibody/sm_eig.h"

#include <algorithm>
#include <cmath>

namespace {
using namespace sm_cx;

// kSafeMin2 * kSafeMax2 is exactly 1, so the scaling steps counted below are undone exactly on r.
constexpr double kSafeMin2 = 0x1p-458;
constexpr double kSafeMax2 = 0x1p458;
constexpr double kNegligible = 0x1p-969;
// Finite arguments need at most three steps; the bound keeps an infinite or NaN argument
// from looping for ever.
constexpr int kMaxSteps = 20;

// Finds real c and complex s with c f + s g = r and -conj(s) f + c g = 0; count records how often
// f and g were scaled down (positive) or up (negative).
void rotation(SmComplex f, SmComplex g, double* c, SmComplex* s, SmComplex* r) {
    double scale = std::max(std::max(std::fabs(f.re), std::fabs(f.im)),
                            std::max(std::fabs(g.re), std::fabs(g.im)));
    SmComplex fs = f, gs = g;
    int count = 0;
    if (scale >= kSafeMax2) {
        do {
            ++count;
            fs = sm_cx::scale(kSafeMin2, fs);
            gs = sm_cx::scale(kSafeMin2, gs);
            scale *= kSafeMin2;
        } while (scale >= kSafeMax2 && count < kMaxSteps);
    } else if (scale <= kSafeMin2) {
        // g exactly zero gives the identity rotation with r = f.
        if (is_zero(g)) {
            *c = 1.0;
            *s = {0.0, 0.0};
            if (r) *r = f;
            return;
        }
        do {
            --count;
            fs = sm_cx::scale(kSafeMax2, fs);
            gs = sm_cx::scale(kSafeMax2, gs);
            scale *= kSafeMax2;
        } while (scale <= kSafeMin2 && count > -kMaxSteps);
    }
    const double f2 = fs.re * fs.re + fs.im * fs.im;
    const double g2 = gs.re * gs.re + gs.im * gs.im;
    // In this branch r is built from the unscaled f and g, so count is never undone here.
    if (f2 <= kNegligible * std::max(g2, 1.0)) {
        // f is negligible next to g.
        if (is_zero(f)) {
            *c = 0.0;
            if (r) *r = {sm_hypot(g.re, g.im), 0.0};
            const double d = sm_hypot(gs.re, gs.im);
            *s = {gs.re / d, -gs.im / d};
            return;
        }
        const double f2s = sm_hypot(fs.re, fs.im);
        const double g2s = std::sqrt(g2);
        *c = f2s / g2s;
        SmComplex ff;
        // The unit direction of f is taken directly when a part exceeds 1, otherwise after
        // multiplying by kSafeMax2 so that hypot does not work on underflowing parts.
        if (std::max(std::fabs(f.re), std::fabs(f.im)) > 1.0) {
            const double d = sm_hypot(f.re, f.im);
            ff = {f.re / d, f.im / d};
        } else {
            const double dr = kSafeMax2 * f.re, di = kSafeMax2 * f.im;
            const double d = sm_hypot(dr, di);
            ff = {dr / d, di / d};
        }
        *s = mul(ff, SmComplex{gs.re / g2s, -gs.im / g2s});
        if (r) *r = add(sm_cx::scale(*c, f), mul(*s, g));
        return;
    }
    // Example: f = 3, g = 4: f2s = sqrt(1 + 16/9) = 5/3, c = 0.6, rr = 5, s = 5/25 * 4 = 0.8, and
    // 0.6 * 3 + 0.8 * 4 = 5.
    const double f2s = std::sqrt(1.0 + g2 / f2);
    SmComplex rr = {f2s * fs.re, f2s * fs.im};
    *c = 1.0 / f2s;
    const double d = f2 + g2;
    *s = mul(SmComplex{rr.re / d, rr.im / d}, conj(gs));
    if (!r) return;
    for (; count > 0; --count) rr = sm_cx::scale(kSafeMax2, rr);
    for (; count < 0; ++count) rr = sm_cx::scale(kSafeMin2, rr);
    *r = rr;
}
}  // namespace

void sm_eig_rotation(SmComplex f, SmComplex g, double* c, SmComplex* s, SmComplex* r) {
    rotation(f, g, c, s, r);
}

// Passes no r, so the unscaling of r is skipped.
void sm_eig_rotation_cs(SmComplex f, SmComplex g, double* c, SmComplex* s) {
    rotation(f, g, c, s, nullptr);
}
