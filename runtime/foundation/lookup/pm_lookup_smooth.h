// Smooth table lookup: modified-Akima slopes and cubic Hermite interpolation in one and
// n dimensions, with derivatives. Stateless; all storage belongs to the caller.
//
// Extrapolation modes m: -1 none (the end cubic continues), 0 clip (end values held),
// 1 linear (the end slope continues). Functions that take "mode_plus_1" expect m + 1.
// Tables need at least two breakpoints per axis; n-dimensional values are column-major.
#pragma once

#include <cstddef>

// --- One dimension --------------------------------------------------------------------

// out[0..n) = v, out[n..2n) = modified-Akima slopes at the breakpoints.
// work holds n + 1 + n + 2 doubles. A two-point table gets the secant as both slopes.
void pm_lookup_smooth_slopes_1d(const double* bp, const double* v, size_t n, double* work,
                                double* out);

// Interval k of the smooth lookups: n-2 when x >= bp[n-2], 0 when x <= bp[1], else the
// interval that ends at the first breakpoint >= x (an interior breakpoint bp[j] gives
// k = j-1). A NaN x gives n-2.
size_t pm_lookup_interval_left(const double* bp, size_t n, double x);
void pm_lookup_interval_left_batch(size_t count, const double* xs, const double* bp, size_t n,
                                   size_t* k);

// The four weights of (v_k, s_k, v_{k+1}, s_{k+1}) on interval k at x: values
// (derivative = 0) or first derivatives (derivative != 0), extrapolation mode m.
void pm_lookup_hermite_basis(double* w, int derivative, const double* bp, size_t n, size_t k,
                             double x, int mode);

// The four weights of derivative order 0..3 at x; returns the interval index.
size_t pm_lookup_hermite_weights(double* w, int order, const double* bp, size_t n, double x,
                                 int mode);
size_t pm_lookup_hermite_weights_extrap(double* w, int order, const double* bp, size_t n, double x);
size_t pm_lookup_hermite_weights_clip(double* w, int order, const double* bp, size_t n, double x);

struct PmLookupHermiteOut {
    double* w;  // 4 weights
};
struct PmLookupHermiteIn {
    int order;
    const double* bp;
    size_t n;
    double x;
};
size_t pm_lookup_hermite_weights_extrap_args(const PmLookupHermiteOut* out,
                                             const PmLookupHermiteIn* in);
size_t pm_lookup_hermite_weights_clip_args(const PmLookupHermiteOut* out,
                                           const PmLookupHermiteIn* in);

// Per query the value (value_flag set) or first derivative on the table [v ; s] of
// pm_lookup_smooth_slopes_1d. k, when not NULL, gives each query's interval.
void pm_lookup_smooth_eval_1d(const double* bp, size_t n, int mode_plus_1, const double* table,
                              int value_flag, size_t count, const double* xs, const size_t* k,
                              double* out);

// The same two with the count first.
void pm_lookup_slopes_1d(size_t n, const double* bp, const double* v, double* work, double* out);
void pm_lookup_eval_1d(size_t count, const double* bp, size_t n, int mode_plus_1,
                       const double* table, int value_flag, const double* xs, const size_t* k,
                       double* out);

// --- N dimensions ---------------------------------------------------------------------
//
// The precomputed array holds D = 2^d blocks of N = prod sizes entries: block j is the
// mixed first partial derivative over the axes whose bits are set in j (block 0 the values).

// Fills out (N*D). work_real and work_index are sized by pm_lookup_workspace_sizes.
void pm_lookup_smooth_precompute_nd(const double* const* bp, const double* v, const size_t* sizes,
                                    size_t d, double* work_real, size_t* work_index, double* out);

// One result per query: queries[a][q] is query q's coordinate on axis a. k (per axis,
// per query) may give the intervals; weights (per axis, four per query: value lower,
// slope lower, value upper, slope upper) may give the weights too, together with k.
// With value_flag clear the result is the mixed derivative over all d axes.
// work_real and work_index are sized by pm_lookup_eval_workspace_sizes.
void pm_lookup_smooth_eval_nd(const double* const* bp, const size_t* sizes, size_t d,
                              int mode_plus_1, double* work_real, size_t* work_index,
                              const double* blocks, int value_flag, size_t count,
                              const double* const* queries, const size_t* const* k,
                              const double* const* weights, double* out);

// Forwards with the dimension or the count first.
void pm_lookup_nd_precompute(size_t d, const size_t* sizes, const double* const* bp,
                             const double* v, double* work_real, size_t* work_index, double* out);
// Precompute into one combined real workspace (pm_lookup_combined_workspace_sizes): the
// blocks occupy its first N*D entries, the rest is scratch.
void pm_lookup_nd_precompute_combined(size_t d, const size_t* sizes, const double* const* bp,
                                      const double* v, double* work_real, size_t* work_index);
void pm_lookup_nd_eval(size_t count, size_t d, const size_t* sizes, const double* const* bp,
                       int mode_plus_1, const double* blocks, int value_flag,
                       const double* const* queries, const size_t* const* k, double* work_real,
                       size_t* work_index, double* out);
// From given intervals k and basis weights (both required: without them every output is NaN).
void pm_lookup_nd_eval_weights(size_t count, size_t d, const size_t* sizes, const double* blocks,
                               const size_t* const* k, const double* const* weights,
                               double* work_real, size_t* work_index, double* out);

// --- Workspace sizes (doubles or size_t words) ---------------------------------------
// N = prod s_i, C = prod (2 s_i + 1), D = 2^d.

// Precompute: out = (real work d*N + sum_i 2N/s_i + C + D + 4d, index work 3d + D(2d+3),
// precomputed blocks N*D).
void pm_lookup_workspace_sizes(const size_t* sizes, size_t d, size_t* out);
// One dimension: out = (slope work 2n + 3, table 2n).
void pm_lookup_workspace_sizes_1d(size_t n, size_t* out);
// Evaluation: out = (real work D + 4d, index work d + D(d+1)).
void pm_lookup_eval_workspace_sizes(size_t d, size_t* out);
void pm_lookup_eval_workspace_sizes_p(const size_t* d, size_t* out);
// Combined precompute and evaluation: out = (max(D + 4d, precompute real) + N*D,
// max(precompute index, d + D(d+1))).
void pm_lookup_combined_workspace_sizes(const size_t* sizes, size_t d, size_t* out);
size_t pm_lookup_cached_weights_size(size_t d, size_t count);     // 4 d count
size_t pm_lookup_query_weights_size(size_t d);                    // 4 d
size_t pm_lookup_query_weights_size_ex(size_t d);                 // 4 d + 3
size_t pm_lookup_difference_size(const size_t* sizes, size_t d);  // C
size_t pm_lookup_grid_size(const size_t* sizes, size_t d);        // N
