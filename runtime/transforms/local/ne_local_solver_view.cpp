// The local solver's argument view, step messages and initial-solve numbers.
#include <algorithm>
#include <cmath>

#include "runtime/engine/ne_message_table.h"
#include "runtime/transforms/local/ne_local_solver.h"

// Builds dst as a copy of args, then re-points three of its vectors into the buffers that args
// already holds. The modes buffer is read as two blocks of q entries. The real_discrete buffer is
// read as n variables followed by two blocks of p discrete states. future picks the second block
// in each case. Example: n = 3, p = 2, future true gives vars = states[0..3) and real_discrete =
// states[5..7).
NeDaeArgs* ne_local_solver_view_args(NeDaeArgs* dst, const NeSolver* record, const NeDaeArgs* args,
                                     bool future) {
    const auto* d = static_cast<const NeLocalSolverData*>(record->w70_private);
    const size_t n = d->system->w1_variables;
    const size_t p = d->system->w6_discrete_states;
    const size_t q = d->system->w8_modes;
    *dst = *args;
    int32_t* modes = args->modes.data;
    double* states = args->real_discrete.data;
    // A zero count or a missing buffer yields a null data pointer rather than an offset from null.
    dst->modes = {q, q && modes ? modes + (future ? q : 0) : nullptr};
    dst->vars = {n, n ? states : nullptr};
    dst->real_discrete = {p, p && states ? states + n + (future ? p : 0) : nullptr};
    // With a scheduler, its current sample hits replace the ones copied from args; without one,
    // the copied hits stay.
    if (d->scheduler) dst->sample_hits = *d->scheduler->hits(d->scheduler);
    return dst;
}

// Only codes 2, 3 and 4 have their own messages; any other code, including 0 and negative codes,
// falls to message 29.
const char* ne_local_solver_step_message(int code) {
    switch (code) {
        case 3:
            return ne_message(30);
        case 4:
            return ne_message(31);
        case 2:
            return ne_message(28);
        default:
            return ne_message(29);
    }
}

// The three sizes are h scaled by s2·s0², s2·s0 and s2. Example: h = 1 gives 1e10, 1e6, 100 for
// steady state and 0.01, 0.1, 1 otherwise.
void ne_local_solver_initial_steps(double h, bool steady_state, double out[3]) {
    const double s0 = steady_state ? 10000.0 : 0.1;
    const double s2 = steady_state ? 100.0 : 1.0;
    out[0] = h * s2 * s0 * s0;
    out[1] = h * s2 * s0;
    out[2] = h * s2;
}

// Reports the first index from first onward where |d2| exceeds both its tolerance scale
// max(rtol·|start|, atol) and 1.1·|d1|. Only the length shared by all three vectors is checked, so
// first at or past it gives false.
bool ne_local_solver_deviates(const PmRealVector* d1, const PmRealVector* d2,
                              const PmRealVector* start, size_t first, double rtol, double atol) {
    const size_t n = std::min({d1->count, d2->count, start->count});
    for (size_t j = first; j < n; ++j) {
        const double v = std::fabs(d2->data[j]);
        if (v > std::max(std::fabs(start->data[j]) * rtol, atol) &&
            v > 1.1 * std::fabs(d1->data[j]))
            return true;
    }
    return false;
}
