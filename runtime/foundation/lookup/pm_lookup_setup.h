// Table set-up and checks: copying and orienting tables so that every axis ascends,
// and validity checks of breakpoint grids.
//
// An n-dimensional table stores its values in column-major order: axis 0 varies fastest,
// the value at (i_0, ..., i_{d-1}) is at i_0 + s_0*(i_1 + s_1*(i_2 + ...)).
#pragma once

#include <cstddef>

// Copies bp_in and v_in (n entries each) into bp_out and v_out, then orients the copy.
// The output may be the input itself.
void pm_lookup_setup_1d(double* bp_out, double* v_out, const double* bp_in, const double* v_in,
                        size_t n);
void pm_lookup_setup_1d_p(double* bp_out, double* v_out, const double* bp_in, const double* v_in,
                          const size_t* n);

struct PmLookupSetupOut {
    double* bp;
    double* v;
};
struct PmLookupSetupIn {
    const double* bp;
    const double* v;
    size_t n;
};
struct PmLookupSetupInP {
    const double* bp;
    const double* v;
    const size_t* n;
};
void pm_lookup_setup_1d_args(const PmLookupSetupOut* out, const PmLookupSetupIn* in);
void pm_lookup_setup_1d_p_args(const PmLookupSetupOut* out, const PmLookupSetupInP* in);

// If bp[0] > bp[n-1], reverses bp and v in place.
void pm_lookup_orient_1d(double* bp, double* v, size_t n);

// Reverses a along one axis of length len (stride axis_stride) for every combination of
// the other axes (other_count of them, with their counts and strides).
void pm_lookup_flip_axis(double* a, size_t len, size_t axis_stride, size_t other_count,
                         const size_t* other_counts, const size_t* other_strides);

// For each axis whose first breakpoint is greater than its last, reverses that breakpoint
// vector and the values along the axis. bp[a] has sizes[a] entries.
void pm_lookup_orient_nd(double* const* bp, double* v, const size_t* sizes, size_t d);
void pm_lookup_orient_2d(double* const* bp, double* v, const size_t* sizes);
void pm_lookup_orient_3d(double* const* bp, double* v, const size_t* sizes);
void pm_lookup_orient_4d(double* const* bp, double* v, const size_t* sizes);

// Set-up steps of tables that need none.
double pm_lookup_identity(double x);
const double* pm_lookup_identity_table(const double* table);

// 1 when n >= 2 and bp is strictly increasing and finite, else 0.
int pm_lookup_grid_valid(const double* bp, size_t n);
// 1 when every axis is valid (also for d = 0); stops at the first invalid axis.
int pm_lookup_grid_valid_nd(const double* const* bp, const size_t* sizes, size_t d);
