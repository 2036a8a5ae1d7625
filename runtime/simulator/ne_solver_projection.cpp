// The projection object of the standard record: nothing to do for systems without input
// derivatives, the dynamic-state projector for index-reduced ones.

#include "runtime/foundation/sparse/pm_pattern.h"
#include "runtime/simulator/ne_solver_init.h"
#include "runtime/solvers/init/ne_projection.h"
#include "runtime/solvers/init/ne_projection_held_rates.h"

namespace {

struct Projection {
    NeSolverGuard guard;  // first: the record is handed out as its guard
    NeDynamicStateProjector* projector;
    PmAllocator* allocator;
};

// A system without input derivatives has no hidden constraints to keep.
int32_t never_refuse(NeSolverGuard*, const NeDaeArgs*, const PmBoolVector*, const PmBoolVector*) {
    return 0;
}
NeSolverGuard g_no_projection{never_refuse, nullptr};

int32_t project(NeSolverGuard* g, const NeDaeArgs* args, const PmBoolVector*, const PmBoolVector*) {
    NeDynamicStateProjector* p = reinterpret_cast<Projection*>(g)->projector;
    return p->solve(p, args) != nullptr ? 1 : 0;
}

// The second constraint set without a constant mass matrix: no entries, variables x
// differential variables.
PmMatrixExpr* empty_constraints(NeSystem* s, const NeDaeArgs* args, PmAllocator* a) {
    PmSparsityPattern* p = pm_pattern_new_empty(s->w1_variables, s->w3_differential, a);
    PmRealVector* v = p ? pm_real_vector_new(0, a) : nullptr;
    if (v == nullptr) {
        if (p) pm_pattern_free(p, a);
        return nullptr;
    }
    return pm_matfun_constant_owned(p, v, args, a);
}

}  // namespace

NeSolverGuard* ne_solver_projection_create(NeSystem* s, const NeSolverConfig* config,
                                           PmAllocator* a) {
    if (s->f5_input_derivatives == 0) return &g_no_projection;
    auto* self = pm_alloc<Projection>(a, 1);
    if (self == nullptr) return nullptr;
    NePatternEvaluator* constraint = ne_pattern_evaluator_create_checked(s, NE_M42_G_RESIDUAL, a);
    PmMatrixExpr* L = ne_method_evaluator_create(s, NE_M44_DGDX_VALUES, NE_M43_DGDX_PATTERN, a);
    // With a constant mass matrix the correction also keeps the rates of the masked equations.
    PmMatrixExpr* B = !L                      ? nullptr
                      : s->f3_mass_constant_b ? ne_projection_held_rates_create(s, a)
                                              : empty_constraints(s, pm_expr_args(L), a);
    self->projector = constraint && L && B ? ne_dynamic_state_projector_create(
                                                 constraint, L, B, config->fixed_iteration != 0,
                                                 s->f6_dynamic_index_reduction != 0,
                                                 config->tolerance, s->w3_differential, a)
                                           : nullptr;
    if (self->projector == nullptr) {
        if (!(constraint && L && B)) {
            if (constraint) constraint->destroy(constraint);
            pm_expr_destroy(B);
            pm_expr_destroy(L);
        }
        a->release(a, self);
        return nullptr;
    }
    self->guard = {project, self};
    self->allocator = a;
    return &self->guard;
}

const char* ne_solver_projection_run(NeSolverGuard* g, const NeDaeArgs* args) {
    if (g == nullptr || g == &g_no_projection) return nullptr;
    NeDynamicStateProjector* p = reinterpret_cast<Projection*>(g)->projector;
    return p->solve(p, args);
}

void ne_solver_projection_destroy(NeSolverGuard* g) {
    if (g == nullptr || g == &g_no_projection) return;
    auto* self = reinterpret_cast<Projection*>(g);
    self->projector->destroy(self->projector);
    self->allocator->release(self->allocator, self);
}
