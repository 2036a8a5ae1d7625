// The two run-time kinematic solves that the mechanism's methods call.
#include "runtime/multibody/sm_kinematic.h"

// The states are loaded into the workspace's solve vector, possibly solved in place together with
// the record's marks, and stored back. With checks == 0 the solve always runs. When both
// pre-checks decline, the states are left unwritten and NULL is returned.
const char* sm_kinematic_solve(uint8_t checks, SmKinematicRecord* r, SmWork* work,
                               const int32_t* modes, const double* inputs,
                               const double* inputs_tail, const double* extra, double* states,
                               NeDiagTree* tree) {
    void* ctx = r->context;
    double* v = r->workspace->solve_vector.data;
    int32_t* marks = r->marks.data;
    r->h.load_state(ctx, states, inputs, inputs_tail, extra, v);
    // Both pre-checks must decline before a solve is skipped; the second runs only then.
    if (checks && !r->h.needs_solve(ctx, work, marks, v, modes) &&
        !r->h.needs_solve_again(ctx, work, marks, v, modes))
        return nullptr;
    const char* result = r->h.solve(ctx, work, marks, modes, v, tree);
    r->h.store_state(ctx, v, states);
    return result;
}

const char* sm_kinematic_solve_mode_change(SmKinematicRecord* r, SmWork* work, const double* inputs,
                                           const double* inputs_tail, const double* extra,
                                           const int32_t* old_modes, const int32_t* new_modes,
                                           double* states, NeDiagTree* tree) {
    void* ctx = r->context;
    double* v = r->workspace->solve_vector.data;
    r->h.load_state(ctx, states, inputs, inputs_tail, extra, v);
    const char* result = nullptr;
    // The solve runs only when modes_changed reports a change, but finish_mode_change and
    // store_state run in every case, so the states are always rewritten from v.
    if (r->h.modes_changed(ctx, old_modes, new_modes))
        result =
            r->h.solve_mode_change(ctx, work, r->marks.data, old_modes, new_modes, inputs, v, tree);
    r->h.finish_mode_change(ctx, old_modes, new_modes, v);
    r->h.store_state(ctx, v, states);
    return result;
}
