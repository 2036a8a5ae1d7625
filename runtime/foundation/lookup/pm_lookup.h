// One-dimensional linear table lookup: breakpoint search, interpolation weights,
// interpolated value and slope. Generated network code calls these from its equation
// methods, so every scalar argument may come through a pointer and nothing allocates.
//
// A table is a breakpoint vector bp of n entries (n >= 2, non-decreasing) and a value
// vector v of n entries. Indices and counts are size_t.
#pragma once

#include <cstddef>

// --- Search and weights ---------------------------------------------------------------

// First i with bp[i] > x (strictly greater), n when there is none (also for a NaN x).
// bp must be non-decreasing: the search tries the interval an even spacing would give x,
// then bisects.
size_t pm_lookup_first_above(const double* bp, size_t n, double x);

// Interval k and weights of x: w = value weights, dw = derivative weights. Below bp[0]
// k = 0, above bp[n-1] k = n-2; inside, an x equal to an interior breakpoint bp[j] gives
// k = j, and x equal to bp[n-1] or NaN gives k = n-2. With extrapolate = 0 the ends are
// held (weights (1,0) or (0,1), derivative weights 0). A zero-width interval gives
// (0.5, 0.5) and (0, 0). Stores k and returns it. A table of fewer than two breakpoints
// has no interval: k = 0 and all four weights are NaN (bp is not read).
size_t pm_lookup_interval_weights(double* w, double* dw, size_t* k, const double* bp, double x,
                                  size_t n, int extrapolate);

// v[k] exactly when v[k] == v[k+1], else v[k]*w[0] + v[k+1]*w[1].
double pm_lookup_interp_core(const double* w, size_t k, const double* v);
// 0 when v[k] == v[k+1], else v[k]*dw[0] + v[k+1]*dw[1]; where both terms overflow with
// opposite signs (finite values, dw[0] = -dw[1]), (v[k+1] - v[k])*dw[1] instead of NaN.
double pm_lookup_slope_core(const double* dw, size_t k, const double* v);

// --- Prelookup: pointer forms as generated code passes them ---------------------------

// Linear extrapolation outside the breakpoints.
size_t pm_lookup_prelookup(double* w, double* dw, size_t* k, const double* bp, const double* x,
                           const size_t* n);
// Ends held outside the breakpoints.
size_t pm_lookup_prelookup_clip(double* w, double* dw, size_t* k, const double* bp, const double* x,
                                const size_t* n);

struct PmLookupPrelookupOut {
    double* w;   // 2 value weights
    double* dw;  // 2 derivative weights
    size_t* k;   // interval index
};
struct PmLookupPrelookupIn {
    const double* bp;
    const double* x;
    const size_t* n;
};
size_t pm_lookup_prelookup_args(const PmLookupPrelookupOut* out, const PmLookupPrelookupIn* in);
size_t pm_lookup_prelookup_clip_args(const PmLookupPrelookupOut* out,
                                     const PmLookupPrelookupIn* in);

// --- Interpolation after a prelookup ---------------------------------------------------

// *out = interpolated value; dw is not read. pm_lookup_interp_1d_value is its twin.
void pm_lookup_interp_1d(double* out, const double* w, const double* dw, const size_t* k,
                         const double* v);
void pm_lookup_interp_1d_value(double* out, const double* w, const double* dw, const size_t* k,
                               const double* v);
// *out = interpolated derivative dv/dx; w is not read. pm_lookup_interp_1d_slope is its twin.
void pm_lookup_interp_1d_derivative(double* out, const double* w, const double* dw, const size_t* k,
                                    const double* v);
void pm_lookup_interp_1d_slope(double* out, const double* w, const double* dw, const size_t* k,
                               const double* v);

struct PmLookupInterpOut {
    double* out;
};
struct PmLookupInterpIn {
    const double* w;
    const double* dw;
    const size_t* k;
    const double* v;
};
void pm_lookup_interp_1d_args(const PmLookupInterpOut* out, const PmLookupInterpIn* in);
void pm_lookup_interp_1d_value_args(const PmLookupInterpOut* out, const PmLookupInterpIn* in);
void pm_lookup_interp_1d_derivative_args(const PmLookupInterpOut* out, const PmLookupInterpIn* in);
void pm_lookup_interp_1d_slope_args(const PmLookupInterpOut* out, const PmLookupInterpIn* in);
