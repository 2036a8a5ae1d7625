// Workspace-size queries of the smooth lookups.
#include "runtime/foundation/lookup/pm_lookup_smooth.h"

#include <algorithm>

namespace {

// Real and index work of the n-dimensional precompute.
void precompute_sizes(const size_t* sizes, size_t d, size_t* real, size_t* index) {
    const size_t N = pm_lookup_grid_size(sizes, d);
    // D = 2^d counts the mixed-derivative blocks; d must stay below the bit width of size_t for
    // this shift to hold.
    const size_t D = size_t{1} << d;
    size_t r = d * N;
    // For sizes {3,4}: N = 12, r = 24 + 8 + 6 = 38 and C = 63, so real = 38 + 63 + 4 + 8 = 113 and
    // index = 6 + 4 * 7 = 34. A zero size adds nothing and is never divided by.
    for (size_t i = 0; i < d; ++i) {
        r += sizes[i] == 0 ? 0 : 2 * (N / sizes[i]);
    }
    *real = r + pm_lookup_difference_size(sizes, d) + D + 4 * d;
    *index = 3 * d + D * (2 * d + 3);
}

}  // namespace

size_t pm_lookup_grid_size(const size_t* sizes, size_t d) {
    size_t n = 1;
    for (size_t i = 0; i < d; ++i) {
        n *= sizes[i];
    }
    return n;
}

size_t pm_lookup_difference_size(const size_t* sizes, size_t d) {
    size_t c = 1;
    for (size_t i = 0; i < d; ++i) {
        c *= 2 * sizes[i] + 1;
    }
    return c;
}

void pm_lookup_workspace_sizes(const size_t* sizes, size_t d, size_t* out) {
    precompute_sizes(sizes, d, &out[0], &out[1]);
    // The third entry is N * D, the size of the precomputed blocks: 48 for sizes {3,4}.
    out[2] = pm_lookup_grid_size(sizes, d) << d;
}

void pm_lookup_workspace_sizes_1d(size_t n, size_t* out) {
    out[0] = 2 * n + 3;
    out[1] = 2 * n;
}

void pm_lookup_eval_workspace_sizes(size_t d, size_t* out) {
    const size_t D = size_t{1} << d;
    out[0] = D + 4 * d;
    out[1] = d + D * (d + 1);
}

void pm_lookup_eval_workspace_sizes_p(const size_t* d, size_t* out) {
    pm_lookup_eval_workspace_sizes(*d, out);
}

void pm_lookup_combined_workspace_sizes(const size_t* sizes, size_t d, size_t* out) {
    size_t real = 0;
    size_t index = 0;
    precompute_sizes(sizes, d, &real, &index);
    size_t eval[2];
    pm_lookup_eval_workspace_sizes(d, eval);
    // Precompute and evaluation share their scratch, so only the larger need counts, plus the N *
    // D blocks: max(12, 113) + 48 = 161 for sizes {3,4}.
    out[0] = std::max(eval[0], real) + (pm_lookup_grid_size(sizes, d) << d);
    out[1] = std::max(index, eval[1]);
}

size_t pm_lookup_cached_weights_size(size_t d, size_t count) { return 4 * d * count; }

size_t pm_lookup_query_weights_size(size_t d) { return 4 * d; }

size_t pm_lookup_query_weights_size_ex(size_t d) { return 4 * d + 3; }
