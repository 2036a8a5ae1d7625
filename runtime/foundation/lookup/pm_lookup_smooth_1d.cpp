// One-dimensional smooth lookup: slopes, interval search, Hermite weights, evaluation.
#include "runtime/foundation/lookup/pm_lookup_akima.h"
#include "runtime/foundation/lookup/pm_lookup_smooth.h"

#include <limits>

using namespace pm_lookup_detail;

// --- Slopes ---------------------------------------------------------------------------

void pm_lookup_smooth_slopes_1d(const double* bp, const double* v, size_t n, double* work,
                                double* out) {
    // The first n outputs are the values themselves, and the slopes follow from out[n]. A single
    // point gets slope 0; an empty table writes nothing.
    for (size_t i = 0; i < n; ++i) {
        out[i] = v[i];
    }
    if (n < 2) {
        if (n == 1) {
            out[1] = 0.0;
        }
        return;
    }
    // The secants and weights fill work exactly: 2n + 3 doubles, the slope work given by
    // pm_lookup_workspace_sizes_1d.
    double* d = work;          // n + 1 secants
    double* W = work + n + 1;  // n + 2 weights
    akima_secants(bp, n, v, 1, d, 1);
    akima_weights(d, 1, n, W, 1);
    // The slope at breakpoint i weighs the secant below it, d[i], by W[i + 2] and the secant above
    // it, d[i + 1], by W[i]. With two points every secant is equal, so both slopes are that
    // secant.
    for (size_t i = 0; i < n; ++i) {
        out[n + i] = akima_combine(W[i], W[i + 2], d[i], d[i + 1]);
    }
}

void pm_lookup_slopes_1d(size_t n, const double* bp, const double* v, double* work, double* out) {
    pm_lookup_smooth_slopes_1d(bp, v, n, work, out);
}

// --- Interval search ------------------------------------------------------------------

size_t pm_lookup_interval_left(const double* bp, size_t n, double x) {
    if (n < 2) {
        return 0;
    }
    // From bp[n-2] upward, past the table included, the last interval is used. With two points
    // this returns 0 for every x at or above bp[0].
    if (x >= bp[n - 2]) {
        return n - 2;
    }
    if (x <= bp[1]) {
        return 0;
    }
    // First i in [2, n-2] with x <= bp[i]; none (NaN x) leaves i at n-1 or, with two points,
    // past it: the last interval.
    size_t lo = 2;
    size_t hi = n - 1;
    // For bp {0,1,2,3,4} and x = 2.5 the search ends at lo = 3, so k = 2; for x = 2 it ends at lo
    // = 2, so k = 1.
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (x <= bp[mid]) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return lo >= n - 1 ? n - 2 : lo - 1;
}

void pm_lookup_interval_left_batch(size_t count, const double* xs, const double* bp, size_t n,
                                   size_t* k) {
    for (size_t q = 0; q < count; ++q) {
        k[q] = pm_lookup_interval_left(bp, n, xs[q]);
    }
}

// --- Hermite weights ------------------------------------------------------------------

void pm_lookup_hermite_basis(double* w, int derivative, const double* bp, size_t n, size_t k,
                             double x, int mode) {
    const double delta = bp[k + 1] - bp[k];
    const double t = (x - bp[k]) / delta;
    // With at most two points and mode -1 or 1, the line through the two values is used both
    // inside and outside the table. For bp {0,2} and x = 0.5 the weights are {0.75, 0, 0.25, 0}.
    if (n <= 2 && mode != 0) {
        // The linear interpolant; a derivative request gets its slope.
        if (derivative) {
            w[0] = -1.0 / delta;
            w[1] = 0.0;
            w[2] = 1.0 / delta;
            w[3] = 0.0;
        } else {
            w[0] = 1.0 - t;
            w[1] = 0.0;
            w[2] = t;
            w[3] = 0.0;
        }
        return;
    }
    const double m = mode;
    // With k from pm_lookup_interval_left, k is 0 below the table, so the value weight falls on
    // v_0. Mode 1 adds (x - bp[0]) times s_0: bp[0] = 1 and x = -2 give {1, -3, 0, 0}, and the
    // derivative is then s_0.
    if (mode != -1 && x < bp[0]) {
        // Clipping has a zero slope weight even at an infinite x (0 * inf would be NaN), signed
        // as (x - bp[0]) * 0 is for a finite x below the table; above it, +0.
        const double slope_w = mode == 0 ? -0.0 : (x - bp[0]) * m;
        w[0] = derivative ? 0.0 : 1.0;
        w[1] = derivative ? m : slope_w;
        w[2] = 0.0;
        w[3] = 0.0;
        return;
    }
    // Above the table k is n - 2, so w[2] and w[3] weight v_{n-1} and s_{n-1}.
    if (mode != -1 && x > bp[n - 1]) {
        const double slope_w = mode == 0 ? 0.0 : (x - bp[n - 1]) * m;
        w[0] = 0.0;
        w[1] = 0.0;
        w[2] = derivative ? 0.0 : 1.0;
        w[3] = derivative ? m : slope_w;
        return;
    }
    const double t2 = t * t;
    const double t3 = t2 * t;
    // This is the cubic Hermite basis in t. The slope weights carry a factor delta, and the
    // derivative divides the value weights by delta. At t = 0.5 the values are {0.5, delta/8, 0.5,
    // -delta/8}. With mode -1, t may leave [0, 1], so the end cubic continues.
    if (derivative) {
        w[0] = 6.0 * (t2 - t) / delta;
        w[1] = 3.0 * t2 - 4.0 * t + 1.0;
        w[2] = -6.0 * (t2 - t) / delta;
        w[3] = 3.0 * t2 - 2.0 * t;
    } else {
        w[0] = 2.0 * t3 - 3.0 * t2 + 1.0;
        w[1] = (t3 - 2.0 * t2 + t) * delta;
        w[2] = 3.0 * t2 - 2.0 * t3;
        w[3] = (t3 - t2) * delta;
    }
}

size_t pm_lookup_hermite_weights(double* w, int order, const double* bp, size_t n, double x,
                                 int mode) {
    if (n < 2) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        w[0] = w[1] = w[2] = w[3] = nan;
        return 0;
    }
    const size_t k = pm_lookup_interval_left(bp, n, x);
    if (order == 0 || order == 1) {
        pm_lookup_hermite_basis(w, order, bp, n, k, x, mode);
        return k;
    }
    const bool outside = x < bp[0] || x > bp[n - 1];
    // The second and third derivatives are zero for an order outside 0..3 and for the two-point
    // line. They are also zero outside the table under mode 0 or 1, whose constant or linear ends
    // have none.
    if (order < 0 || order > 3 || (n <= 2 && mode != 0) || (mode != -1 && outside)) {
        w[0] = w[1] = w[2] = w[3] = 0.0;
        return k;
    }
    const double delta = bp[k + 1] - bp[k];
    // Second derivative of the basis: at t = 0 the weights are {-6/d², -4/d, 6/d², -2/d}, with d =
    // delta.
    if (order == 2) {
        const double t = (x - bp[k]) / delta;
        const double d2 = delta * delta;
        w[0] = (12.0 * t - 6.0) / d2;
        w[1] = (6.0 * t - 4.0) / delta;
        w[2] = -(12.0 * t - 6.0) / d2;
        w[3] = (6.0 * t - 2.0) / delta;
    } else {
        const double d2 = delta * delta;
        const double d3 = d2 * delta;
        w[0] = 12.0 / d3;
        w[1] = 6.0 / d2;
        w[2] = -12.0 / d3;
        w[3] = 6.0 / d2;
    }
    return k;
}

size_t pm_lookup_hermite_weights_extrap(double* w, int order, const double* bp, size_t n,
                                        double x) {
    // Mode 1 continues the end slope; the clip form below passes mode 0.
    return pm_lookup_hermite_weights(w, order, bp, n, x, 1);
}

size_t pm_lookup_hermite_weights_clip(double* w, int order, const double* bp, size_t n, double x) {
    return pm_lookup_hermite_weights(w, order, bp, n, x, 0);
}

size_t pm_lookup_hermite_weights_extrap_args(const PmLookupHermiteOut* out,
                                             const PmLookupHermiteIn* in) {
    return pm_lookup_hermite_weights_extrap(out->w, in->order, in->bp, in->n, in->x);
}

size_t pm_lookup_hermite_weights_clip_args(const PmLookupHermiteOut* out,
                                           const PmLookupHermiteIn* in) {
    return pm_lookup_hermite_weights_clip(out->w, in->order, in->bp, in->n, in->x);
}

// --- Evaluation -----------------------------------------------------------------------

void pm_lookup_smooth_eval_1d(const double* bp, size_t n, int mode_plus_1, const double* table,
                              int value_flag, size_t count, const double* xs, const size_t* k,
                              double* out) {
    const double* v = table;
    // The table is laid out as pm_lookup_smooth_slopes_1d writes it: n values, then n slopes.
    const double* s = table + n;
    for (size_t q = 0; q < count; ++q) {
        if (n < 2) {
            out[q] = std::numeric_limits<double>::quiet_NaN();
            continue;
        }
        const double x = xs[q];
        // A given k is used as it stands, with no search. mode_plus_1 - 1 turns the caller's 0..2
        // back into the modes -1..1.
        const size_t kk = k ? k[q] : pm_lookup_interval_left(bp, n, x);
        double w[4];
        pm_lookup_hermite_basis(w, value_flag ? 0 : 1, bp, n, kk, x, mode_plus_1 - 1);
        out[q] = v[kk] * w[0] + s[kk] * w[1] + v[kk + 1] * w[2] + s[kk + 1] * w[3];
    }
}

void pm_lookup_eval_1d(size_t count, const double* bp, size_t n, int mode_plus_1,
                       const double* table, int value_flag, const double* xs, const size_t* k,
                       double* out) {
    pm_lookup_smooth_eval_1d(bp, n, mode_plus_1, table, value_flag, count, xs, k, out);
}
