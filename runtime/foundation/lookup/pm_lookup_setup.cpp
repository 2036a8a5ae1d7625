// Table set-up: copies, orientation of descending axes, grid checks.
#include "runtime/foundation/lookup/pm_lookup_setup.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

// --- One-dimensional set-up -----------------------------------------------------------

void pm_lookup_setup_1d(double* bp_out, double* v_out, const double* bp_in, const double* v_in,
                        size_t n) {
    // With n = 0 nothing is copied, so memmove never sees a zero-length range, and
    // pm_lookup_orient_1d below returns at once.
    if (n > 0) {
        // memmove: the caller may set up a table in place.
        std::memmove(bp_out, bp_in, n * sizeof(double));
        std::memmove(v_out, v_in, n * sizeof(double));
    }
    // Orienting afterwards leaves bp_in and v_in untouched unless they are the output buffers
    // themselves.
    pm_lookup_orient_1d(bp_out, v_out, n);
}

void pm_lookup_setup_1d_p(double* bp_out, double* v_out, const double* bp_in, const double* v_in,
                          const size_t* n) {
    pm_lookup_setup_1d(bp_out, v_out, bp_in, v_in, *n);
}

void pm_lookup_setup_1d_args(const PmLookupSetupOut* out, const PmLookupSetupIn* in) {
    pm_lookup_setup_1d(out->bp, out->v, in->bp, in->v, in->n);
}

void pm_lookup_setup_1d_p_args(const PmLookupSetupOut* out, const PmLookupSetupInP* in) {
    pm_lookup_setup_1d(out->bp, out->v, in->bp, in->v, *in->n);
}

void pm_lookup_orient_1d(double* bp, double* v, size_t n) {
    // Only the two ends are compared. A single point or a NaN at either end leaves the table as it
    // is, and a table whose first breakpoint exceeds its last is reversed whatever lies between.
    if (n < 2 || !(bp[0] > bp[n - 1])) {
        return;
    }
    // Reversing both arrays together keeps each value with its breakpoint: {3,2,1} with {a,b,c}
    // becomes {1,2,3} with {c,b,a}.
    std::reverse(bp, bp + n);
    std::reverse(v, v + n);
}

// --- N-dimensional orientation ----------------------------------------------------------

void pm_lookup_flip_axis(double* a, size_t len, size_t axis_stride, size_t other_count,
                         const size_t* other_counts, const size_t* other_strides) {
    if (len < 2) {
        return;
    }
    // An empty other axis means the table holds no values; without this return the loop below
    // would still flip one line at base 0.
    for (size_t i = 0; i < other_count; ++i) {
        if (other_counts[i] == 0) {
            return;
        }
    }
    // Odometer over the other axes; base is the offset of the current combination.
    // Tables have a handful of axes; only an unusually deep one touches the heap.
    size_t idx[8] = {};
    std::vector<size_t> deep(other_count > 8 ? other_count : 0, 0);
    size_t* counter = other_count <= 8 ? idx : deep.data();
    size_t base = 0;
    for (;;) {
        // Swapping from both ends inward reverses one line: for len 4 the pairs are (0,3) and
        // (1,2), and an odd middle element stays put.
        for (size_t lo = 0, hi = len - 1; lo < hi; ++lo, --hi) {
            std::swap(a[base + lo * axis_stride], a[base + hi * axis_stride]);
        }
        // Advance the odometer from axis 0. An axis that wraps steps base back by (count - 1) *
        // stride to its index 0 and carries into the next axis.
        size_t ax = 0;
        for (; ax < other_count; ++ax) {
            if (++counter[ax] < other_counts[ax]) {
                base += other_strides[ax];
                break;
            }
            base -= (other_counts[ax] - 1) * other_strides[ax];
            counter[ax] = 0;
        }
        // Every axis wrapped, so all combinations are done; with no other axes this ends after one
        // line.
        if (ax == other_count) {
            break;
        }
    }
}

void pm_lookup_orient_nd(double* const* bp, double* v, const size_t* sizes, size_t d) {
    for (size_t a = 0; a < d; ++a) {
        const size_t n = sizes[a];
        if (n < 2 || !(bp[a][0] > bp[a][n - 1])) {
            continue;
        }
        std::reverse(bp[a], bp[a] + n);
        // Column-major strides; the other axes in increasing order.
        size_t counts[8];
        size_t strides[8];
        std::vector<size_t> deep(d - 1 > 8 ? 2 * (d - 1) : 0);
        size_t* oc = d - 1 <= 8 ? counts : deep.data();
        size_t* os = d - 1 <= 8 ? strides : deep.data() + (d - 1);
        size_t stride = 1;
        size_t axis_stride = 1;
        size_t m = 0;
        // The column-major stride of axis b is the product of the sizes before it. For sizes
        // {3,4,5} and a = 1 this gives axis_stride 3, counts {3,5} and strides {1,12}.
        for (size_t b = 0; b < d; ++b) {
            if (b == a) {
                axis_stride = stride;
            } else {
                oc[m] = sizes[b];
                os[m] = stride;
                ++m;
            }
            stride *= sizes[b];
        }
        pm_lookup_flip_axis(v, n, axis_stride, m, oc, os);
    }
}

void pm_lookup_orient_2d(double* const* bp, double* v, const size_t* sizes) {
    pm_lookup_orient_nd(bp, v, sizes, 2);
}

void pm_lookup_orient_3d(double* const* bp, double* v, const size_t* sizes) {
    pm_lookup_orient_nd(bp, v, sizes, 3);
}

void pm_lookup_orient_4d(double* const* bp, double* v, const size_t* sizes) {
    pm_lookup_orient_nd(bp, v, sizes, 4);
}

// --- Identities and checks ------------------------------------------------------------

double pm_lookup_identity(double x) { return x; }

const double* pm_lookup_identity_table(const double* table) { return table; }

int pm_lookup_grid_valid(const double* bp, size_t n) {
    if (n < 2) {
        return 0;
    }
    // A non-finite breakpoint fails, and so does one not strictly above its predecessor, so
    // {0,1,1} gives 0. A strictly descending axis passes only once pm_lookup_orient_nd has
    // reversed it.
    for (size_t i = 0; i < n; ++i) {
        if (!std::isfinite(bp[i])) {
            return 0;
        }
        if (i > 0 && !(bp[i] > bp[i - 1])) {
            return 0;
        }
    }
    return 1;
}

int pm_lookup_grid_valid_nd(const double* const* bp, const size_t* sizes, size_t d) {
    for (size_t a = 0; a < d; ++a) {
        if (!pm_lookup_grid_valid(bp[a], sizes[a])) {
            return 0;
        }
    }
    return 1;
}
