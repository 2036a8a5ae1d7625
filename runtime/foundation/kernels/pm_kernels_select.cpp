// Selection of the largest-magnitude entries, for diagnostics that list the worst rows.
#include "runtime/foundation/kernels/pm_kernels.h"

void pm_largest_entries_select(PmIntVector* out, const PmRealVector* x,
                               const PmRealVector* thresholds) {
    for (size_t i = 0; i < out->count; ++i) out->data[i] = -1;
    const size_t k = x->count < out->count ? x->count : out->count;
    double b = 0.0;     // magnitude chosen for the previous slot
    int64_t prev = -1;  // index chosen for the previous slot
    for (size_t slot = 0; slot < k; ++slot) {
        int64_t pick = -1;
        double pick_mag = 0.0;
        if (slot > 0) {
            // A tie with the previous magnitude, later in index order, comes first.
            for (size_t j = static_cast<size_t>(prev) + 1; j < x->count; ++j)
                if (pm_abs_finite(x->data[j]) == b) {
                    pick = static_cast<int64_t>(j);
                    pick_mag = b;
                    break;
                }
        }
        if (pick < 0) {
            for (size_t j = 0; j < x->count; ++j) {
                double a = pm_abs_finite(x->data[j]);
                if (slot > 0 && !(a < b)) continue;
                if (pick < 0 || a > pick_mag) {
                    pick = static_cast<int64_t>(j);
                    pick_mag = a;
                }
            }
        }
        if (pick < 0) return;  // nothing left below the previous magnitude
        if (pick_mag < thresholds->data[pick]) return;
        out->data[slot] = static_cast<int32_t>(pick);
        b = pick_mag;
        prev = pick;
    }
}
