// One-dimensional linear lookup: search, weights, value and slope.
#include "runtime/foundation/lookup/pm_lookup.h"

#include <cmath>
#include <limits>

// The interval [bp[i-1], bp[i]) that holds x when the breakpoints are near evenly spaced, tried
// before bisecting: i is then the first breakpoint above x whatever the spacing, as bp is
// non-decreasing. 0 when the guess misses (or x is NaN or outside the breakpoints).
static size_t guess_first_above(const double* bp, size_t n, double x) {
    if (n < 2 || !(x >= bp[0] && x < bp[n - 1])) return 0;
    const double g = (x - bp[0]) / (bp[n - 1] - bp[0]) * static_cast<double>(n - 1);
    size_t i = g < static_cast<double>(n - 1) ? static_cast<size_t>(g) + 1 : n - 1;
    if (x < bp[i - 1] && i > 1)
        --i;
    else if (x >= bp[i] && i + 1 < n)
        ++i;
    return bp[i - 1] <= x && x < bp[i] ? i : 0;
}

size_t pm_lookup_first_above(const double* bp, size_t n, double x) {
    if (const size_t i = guess_first_above(bp, n, x)) return i;
    // Upper bound by bisection; a NaN x compares false everywhere and ends at n.
    size_t lo = 0;
    size_t hi = n;
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (bp[mid] > x) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return lo;
}

size_t pm_lookup_interval_weights(double* w, double* dw, size_t* k, const double* bp, double x,
                                  size_t n, int extrapolate) {
    if (n < 2) {
        // No interval to interpolate over: n - 2 would wrap around.
        const double nan = std::numeric_limits<double>::quiet_NaN();
        w[0] = w[1] = dw[0] = dw[1] = nan;
        *k = 0;
        return 0;
    }
    size_t kk;
    int side = 0;  // -1 below the range, +1 above it
    if (x < bp[0]) {
        kk = 0;
        side = -1;
    } else if (x > bp[n - 1]) {
        kk = n - 2;
        side = 1;
    } else {
        const size_t i = pm_lookup_first_above(bp, n, x);
        if (i == 0) {
            kk = 0;
        } else if (i < n) {
            kk = i - 1;
        } else {
            kk = n - 2;
        }
    }
    const double lo = bp[kk];
    const double hi = bp[kk + 1];
    const double delta = hi - lo;
    if (delta == 0.0) {
        w[0] = 0.5;
        w[1] = 0.5;
        dw[0] = 0.0;
        dw[1] = 0.0;
    } else if (side == 0 || extrapolate) {
        w[0] = (hi - x) / delta;
        w[1] = (x - lo) / delta;
        dw[0] = -1.0 / delta;
        dw[1] = 1.0 / delta;
        if ((std::isinf(delta) || std::isinf(hi - x) || std::isinf(x - lo)) && std::isfinite(x) &&
            std::isfinite(lo) && std::isfinite(hi)) {
            // Finite ends or a finite query more than DBL_MAX apart: the halves are exact
            // and their differences do not overflow.
            const double half = 0.5 * hi - 0.5 * lo;
            w[0] = (0.5 * hi - 0.5 * x) / half;
            w[1] = (0.5 * x - 0.5 * lo) / half;
            dw[0] = -0.5 / half;
            dw[1] = 0.5 / half;
        }
    } else if (side < 0) {
        w[0] = 1.0;
        w[1] = 0.0;
        dw[0] = 0.0;
        dw[1] = 0.0;
    } else {
        w[0] = 0.0;
        w[1] = 1.0;
        dw[0] = 0.0;
        dw[1] = 0.0;
    }
    *k = kk;
    return kk;
}

double pm_lookup_interp_core(const double* w, size_t k, const double* v) {
    if (v[k] == v[k + 1]) {
        return v[k];
    }
    return v[k] * w[0] + v[k + 1] * w[1];
}

double pm_lookup_slope_core(const double* dw, size_t k, const double* v) {
    if (v[k] == v[k + 1]) {
        return 0.0;
    }
    const double slope = v[k] * dw[0] + v[k + 1] * dw[1];
    if (std::isnan(slope) && dw[0] == -dw[1] && std::isfinite(dw[1]) && std::isfinite(v[k]) &&
        std::isfinite(v[k + 1])) {
        // Both terms overflowed with opposite signs (large values over a fine interval),
        // though their difference over the width may well be in range.
        return (v[k + 1] - v[k]) * dw[1];
    }
    return slope;
}

// --- Prelookup forms ----------------------------------------------------------------

size_t pm_lookup_prelookup(double* w, double* dw, size_t* k, const double* bp, const double* x,
                           const size_t* n) {
    return pm_lookup_interval_weights(w, dw, k, bp, *x, *n, 1);
}

size_t pm_lookup_prelookup_clip(double* w, double* dw, size_t* k, const double* bp, const double* x,
                                const size_t* n) {
    return pm_lookup_interval_weights(w, dw, k, bp, *x, *n, 0);
}

size_t pm_lookup_prelookup_args(const PmLookupPrelookupOut* out, const PmLookupPrelookupIn* in) {
    return pm_lookup_prelookup(out->w, out->dw, out->k, in->bp, in->x, in->n);
}

size_t pm_lookup_prelookup_clip_args(const PmLookupPrelookupOut* out,
                                     const PmLookupPrelookupIn* in) {
    return pm_lookup_prelookup_clip(out->w, out->dw, out->k, in->bp, in->x, in->n);
}

// --- Interpolation forms ------------------------------------------------------------

void pm_lookup_interp_1d(double* out, const double* w, const double*, const size_t* k,
                         const double* v) {
    *out = pm_lookup_interp_core(w, *k, v);
}

void pm_lookup_interp_1d_value(double* out, const double* w, const double* dw, const size_t* k,
                               const double* v) {
    pm_lookup_interp_1d(out, w, dw, k, v);
}

void pm_lookup_interp_1d_derivative(double* out, const double*, const double* dw, const size_t* k,
                                    const double* v) {
    *out = pm_lookup_slope_core(dw, *k, v);
}

void pm_lookup_interp_1d_slope(double* out, const double* w, const double* dw, const size_t* k,
                               const double* v) {
    pm_lookup_interp_1d_derivative(out, w, dw, k, v);
}

void pm_lookup_interp_1d_args(const PmLookupInterpOut* out, const PmLookupInterpIn* in) {
    pm_lookup_interp_1d(out->out, in->w, in->dw, in->k, in->v);
}

void pm_lookup_interp_1d_value_args(const PmLookupInterpOut* out, const PmLookupInterpIn* in) {
    pm_lookup_interp_1d_value(out->out, in->w, in->dw, in->k, in->v);
}

void pm_lookup_interp_1d_derivative_args(const PmLookupInterpOut* out, const PmLookupInterpIn* in) {
    pm_lookup_interp_1d_derivative(out->out, in->w, in->dw, in->k, in->v);
}

void pm_lookup_interp_1d_slope_args(const PmLookupInterpOut* out, const PmLookupInterpIn* in) {
    pm_lookup_interp_1d_slope(out->out, in->w, in->dw, in->k, in->v);
}
