// The template's do-nothing and constant handlers and the slots they occupy.
#include "runtime/multibody/sm_kinematic_template.h"

#include "runtime/multibody/sm_svd.h"

namespace {

// The zero-returning handlers below report no residual entries, no Jacobian rows and no singular
// block, so any loop over constraint blocks finds nothing to do.
void prepare_nothing(void*, SmWork*, SmStateDescriptor*, NeDiagTree*, void*) {}
void finish_nothing(void*, SmWork*, const int32_t*, double*, double*) {}
int32_t result_none(void*, SmWork*, double*) { return 0; }
void transform_nothing(void*, uint64_t, uint64_t, const double*, int32_t, double*) {}
void reapply_nothing(void*, uint64_t, uint64_t, const double*, int32_t, double*) {}
uint64_t residual_none(void*, SmWork*, uint64_t, const int32_t*, const double*, double*) {
    return 0;
}
uint64_t block_rows_none(void*, SmWork*, uint64_t, uint8_t, const double*, const int32_t*,
                         const double*, double*) {
    return 0;
}
uint64_t full_rows_none(void*, SmWork*, const double*, const int32_t*, const double*, double*) {
    return 0;
}
int32_t never_singular(void*, SmWork*, uint64_t, const int32_t*, const double*) { return 0; }

void extra_nothing(void*, uint64_t, double, uint8_t, double*) {}
// Used for both pre-checks: when checks is nonzero, sm_kinematic_solve returns NULL without
// solving; when checks is 0, solve_nothing runs, returns NULL, and store_state still writes v
// back.
uint8_t no_solve_needed(void*, SmWork*, int32_t*, const double*, const int32_t*) { return 0; }
const char* solve_nothing(void*, SmWork*, int32_t*, const int32_t*, double*, NeDiagTree*) {
    return nullptr;
}
void evaluate_nothing(void*, SmWork*, const double*, const int32_t*, double*) {}
void load_modes_nothing(void*, int32_t*) {}
// Returning 0 makes sm_kinematic_solve_mode_change skip solve_mode_change and return NULL, while
// finish_mode_change and store_state still run.
uint8_t modes_unchanged(void*, const int32_t*, const int32_t*) { return 0; }
const char* mode_change_nothing(void*, SmWork*, int32_t*, const int32_t*, const int32_t*,
                                const double*, double*, NeDiagTree*) {
    return nullptr;
}
void finish_mode_change_nothing(void*, const int32_t*, const int32_t*, double*) {}

}  // namespace

// h{} sets every slot to NULL, and only 15 slots are filled here. set_extra and the ten run-time
// slots from load_state to finish_mode_change stay NULL. Because the runtime never tests handlers
// for NULL, this set must be driven only by the assembly protocol.
SmKinematicHandlers sm_template_assembly_handlers(SmInitPointFn init_point,
                                                  SmAddIncrementFn add_increment,
                                                  SmSetCoordinateFn set_coordinate,
                                                  SmComputeKinematicsFn compute,
                                                  SmAssemblyStoreFn assembly_store) {
    SmKinematicHandlers h{};
    h.assembly_prepare = prepare_nothing;
    h.init_point = init_point;
    h.assembly_finish = finish_nothing;
    h.assembly_result = result_none;
    h.add_increment = add_increment;
    h.set_coordinate = set_coordinate;
    h.target_transform = transform_nothing;
    h.target_transform_velocity = transform_nothing;
    h.reapply_target = reapply_nothing;
    h.compute_kinematics = compute;
    h.block_residual = residual_none;
    h.block_jacobian = block_rows_none;
    h.full_jacobian = full_rows_none;
    h.block_singular = never_singular;
    h.assembly_store = assembly_store;
    return h;
}

// Of the 26 slots, 13 are filled here. The assembly slots (prepare, finish, result, add_increment,
// the target and block handlers, compute_kinematics, assembly_store) stay NULL, so this set suits
// only the run-time solves.
SmKinematicHandlers sm_template_runtime_handlers(SmInitPointFn init_point,
                                                 SmSetCoordinateFn set_coordinate,
                                                 SmLoadStateFn load_state,
                                                 SmStoreStateFn store_state) {
    SmKinematicHandlers h{};
    h.init_point = init_point;
    h.set_coordinate = set_coordinate;
    h.set_extra = extra_nothing;
    h.load_state = load_state;
    h.store_state = store_state;
    h.needs_solve = no_solve_needed;
    h.needs_solve_again = no_solve_needed;
    h.solve = solve_nothing;
    h.evaluate = evaluate_nothing;
    h.load_modes = load_modes_nothing;
    h.modes_changed = modes_unchanged;
    h.solve_mode_change = mode_change_nothing;
    h.finish_mode_change = finish_mode_change_nothing;
    return h;
}

// Returns 49 lengths in visitor order. Example: m = 4, v = 3 gives k = 3, so jacobian_rows and
// jacobian_t hold 12 entries, target_columns 24 and candidates 9. rotation_fixups and modes get
// length 0.
SmWorkspaceSizes sm_template_workspace_sizes(uint64_t p, uint64_t v, uint64_t n, uint64_t b,
                                             uint64_t m, uint64_t q_length) {
    const uint64_t k = m < v ? m : v;
    // factor_work takes this size, but never fewer than 9 entries.
    const uint64_t svd =
        sm_svd_solve_candidates_work_size(static_cast<uint32_t>(m), static_cast<uint32_t>(v));
    // Flag sets over coordinates and blocks, then lists, targets, fix-ups, points and scratch.
    return SmWorkspaceSizes{{p,     p,
                             p,     p,
                             p,     p,
                             v,     v,
                             v,     v,
                             v,     v,  // 1-12
                             b,     b,
                             v,     v,
                             b,     v,
                             b,  // 13-19
                             b,     v,
                             v,  // 20-22
                             p,     v,
                             p,     v,
                             v,  // 23-27
                             0,     v,
                             v,  // 28-30
                             n,     n,
                             n,     n,
                             0,  // 31-35
                             m * v, m * v,
                             m * 6, m,
                             m,     m,  // 36-41
                             k * v, svd > 9 ? svd : 9,
                             v,     n,
                             m,     v,           // 42-47
                             m,     q_length}};  // 48-49
}
