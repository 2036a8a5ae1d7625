/*
 * Builds the consistent-initialisation problem for a system and the Newton step that solves it.
 * Priorities for variables, real discrete states and target expressions are read (or overridden),
 * then mapped to classes through a twelve-entry table. Start values, evaluators, discrete start
 * states and equation flags are gathered into NeInitInputs on a zeroed argument block. The
 * least-squares form is chosen when any class is 2, else the plain form. The step wraps that
 * problem in a bounded continuation Newton factory, and ne_system_update_and_solve runs operations
 * 401 to 403 before each solve.
 */
#include "runtime/solvers/init/ne_initial_conditions.h"

#include "runtime/engine/ne_flag_set.h"
#include "runtime/foundation/linsolve/pm_leading_block.h"
#include "runtime/foundation/linsolve/pm_linear_solver.h"
#include "runtime/solvers/init/ne_init_system.h"
#include "runtime/solvers/nonlinear/ne_bounded_solver.h"
#include "runtime/solvers/nonlinear/ne_implicit_problem.h"
#include "runtime/solvers/nonlinear/ne_solver_factories.h"

namespace {

// The three priority vectors (variables, discrete states, target expressions).
struct Priorities {
    PmIntVector* vars = nullptr;
    PmIntVector* discrete = nullptr;
    PmIntVector* targets = nullptr;
    // Set by priorities_of before any vector is allocated, so the destructor frees all three
    // vectors with the allocator that made them, on every return path of the callers.
    PmAllocator* allocator = nullptr;
    ~Priorities() {
        pm_int_vector_free(vars, allocator);
        pm_int_vector_free(discrete, allocator);
        pm_int_vector_free(targets, allocator);
    }
};

// Fails only when one of the three vectors cannot be allocated; anything already allocated is left
// to the Priorities destructor. With class_override, the first w3_differential variables get
// priority 3 and the rest 1: with w3 = 2 and five variables that gives 3, 3, 1, 1, 1, and every
// target gets 1. Discrete states keep their recorded priorities.
bool priorities_of(NeSystem* s, const NeDaeArgs* args, const NeSolverConfig* config, Priorities* p,
                   PmAllocator* a) {
    p->allocator = a;
    p->vars = ne_record_class_vector(s->w64_variables, s->w1_variables, a);
    p->discrete = ne_record_class_vector(s->w65_discrete_states, s->w6_discrete_states, a);
    p->targets = pm_int_vector_new(s->w22_targets, a);
    if (!p->vars || !p->discrete || !p->targets) return false;
    if (s->w22_targets > 0 && s->method[NE_M54_TARGET_CLASSES] != nullptr)
        s->method[NE_M54_TARGET_CLASSES](s, args, p->targets);
    if (config->class_override) {
        for (size_t i = 0; i < p->vars->count; ++i)
            p->vars->data[i] = i < s->w3_differential ? 3 : 1;
        for (size_t k = 0; k < p->targets->count; ++k) p->targets->data[k] = 1;
    }
    return true;
}

// Linear scan; an empty vector gives false.
bool any_equal(const PmIntVector* v, int32_t x) {
    for (size_t i = 0; i < v->count; ++i)
        if (v->data[i] == x) return true;
    return false;
}

// base picks a group of four in the table. A discrete state (base 4) with priority 2 reads
// table[6]; priority -1 or 4 gives class 0 without reading the table.
int32_t class_at(const int32_t* table, int32_t base, int32_t priority) {
    return (priority >= 0 && priority <= 3) ? table[base + priority] : 0;
}

// A boolean method on a fresh block into a new vector.
PmBoolVector* flags_of(NeSystem* s, int k, size_t count, PmAllocator* a) {
    PmBoolVector* v = pm_bool_vector_new(count, a);
    NeDaeArgs* block = v ? ne_system_zero_args(s, a) : nullptr;
    if (block == nullptr) {
        pm_bool_vector_free(v, a);
        return nullptr;
    }
    if (count > 0 && s->method[k] != nullptr) s->method[k](s, block, v);
    ne_dae_args_free(block, a);
    return v;
}

}  // namespace

// Both outputs are cleared first, so an allocation failure leaves them false. Discrete states
// count only towards class2.
void ne_variable_class_flags(NeSystem* system, const NeDaeArgs* args, bool* class3, bool* class2,
                             const NeSolverConfig* config) {
    *class3 = false;
    *class2 = false;
    Priorities p;
    if (!priorities_of(system, args, config, &p, pm_default_allocator())) return;
    *class2 = any_equal(p.vars, 2) || any_equal(p.targets, 2) || any_equal(p.discrete, 2);
    *class3 = any_equal(p.vars, 3) || any_equal(p.targets, 3);
}

NeImplicitProblem* ne_initial_solver_create(NeSystem* s, const NeDaeArgs* args,
                                            const int32_t* table, const NeSolverConfig* config,
                                            double tolerance) {
    PmAllocator* a = pm_default_allocator();
    Priorities p;
    // Value-initialised, so every pointer starts null and ne_init_inputs_release at the failure
    // exit frees only what was set.
    NeInitInputs in{};
    in.tolerance_value = tolerance;
    in.n_differential = s->w3_differential;
    in.mass_constant = s->f2_mass_constant;
    // The inputs hold the negation of the system's dynamic-index-reduction flag.
    in.no_index_reduction = s->f6_dynamic_index_reduction ? 0 : 1;
    if (!priorities_of(s, args, config, &p, a)) return nullptr;
    // 1. Classes through the table.
    in.var_class = pm_int_vector_new(p.vars->count, a);
    in.w_class = pm_int_vector_new(p.discrete->count, a);
    in.target_class = pm_int_vector_new(p.targets->count, a);
    // From here on each step runs only while ok holds, so the first failure skips everything up to
    // the single release at the end.
    bool ok = in.var_class && in.w_class && in.target_class;
    if (ok) {
        for (size_t i = 0; i < p.vars->count; ++i)
            in.var_class->data[i] = class_at(table, 0, p.vars->data[i]);
        for (size_t j = 0; j < p.discrete->count; ++j)
            in.w_class->data[j] = class_at(table, 4, p.discrete->data[j]);
        for (size_t k = 0; k < p.targets->count; ++k) {
            // Without target records, every target expression uses the variables' group (base 0).
            const bool own = s->w63_targets != nullptr && (s->w63_targets[k].flags & 1u) != 0;
            in.target_class->data[k] = class_at(table, own ? 8 : 0, p.targets->data[k]);
        }
    }
    // 2. Targets, evaluators and the discrete states' start values on a block of the system.
    NeDaeArgs* block = ok ? ne_system_zero_args(s, a) : nullptr;
    ok = block != nullptr;
    if (ok) {
        in.var_targets = pm_real_vector_new(s->w1_variables, a);
        ok = in.var_targets != nullptr;
        // The start values of method 47 become the variable targets.
        if (ok && s->method[NE_M47_START_VALUES] != nullptr && s->w1_variables > 0)
            s->method[NE_M47_START_VALUES](s, block, in.var_targets);
    }
    if (ok) {
        in.int_args = ne_pattern_evaluator_create_checked(s, NE_M64_INT_ARGS, a);
        in.rhs = ne_pattern_evaluator_create(s, NE_M12_RESIDUAL, a);
        in.g = ne_pattern_evaluator_create(s, NE_M42_G_RESIDUAL, a);
        in.target_residual = ne_pattern_evaluator_create(s, NE_M48_TARGET_RESIDUALS, a);
        in.tolerance = ne_pattern_evaluator_create(s, NE_M90_EQUATION_TOLERANCES, a);
        in.lower = ne_pattern_evaluator_create(s, NE_M91_LOWER_BOUNDS, a);
        in.upper = ne_pattern_evaluator_create(s, NE_M92_UPPER_BOUNDS, a);
        in.dfdx = ne_method_evaluator_create(s, NE_M18_DFDX_VALUES, NE_M17_DFDX_PATTERN, a);
        in.dfdw = ne_method_evaluator_create(s, NE_M30_DFDD_VALUES, NE_M29_DFDD_PATTERN, a);
        in.mass = ne_method_evaluator_create(s, NE_M1_MASS_VALUES, NE_M0_MASS_PATTERN, a);
        in.dmass_dx = ne_method_evaluator_create(s, NE_M3_MASS_DX_VALUES, NE_M2_MASS_DX_PATTERN, a);
        in.dmass_dw = ne_method_evaluator_create(s, NE_M5_MASS_DD_VALUES, NE_M4_MASS_DD_PATTERN, a);
        in.dgdx = ne_method_evaluator_create(s, NE_M44_DGDX_VALUES, NE_M43_DGDX_PATTERN, a);
        in.dgdw = ne_method_evaluator_create(s, NE_M46_DGDD_VALUES, NE_M45_DGDD_PATTERN, a);
        in.dcdx =
            ne_method_evaluator_create(s, NE_M50_TARGET_DX_VALUES, NE_M49_TARGET_DX_PATTERN, a);
        in.dcdw =
            ne_method_evaluator_create(s, NE_M52_TARGET_DD_VALUES, NE_M51_TARGET_DD_PATTERN, a);
        in.dcdxdot = ne_method_evaluator_create(s, NE_M58_TARGET_DXDOT_VALUES,
                                                NE_M57_TARGET_DXDOT_PATTERN, a);
        in.dcdxdot_dx = ne_method_evaluator_create(s, NE_M60_TARGET_DXDOT_DX_VALUES,
                                                   NE_M59_TARGET_DXDOT_DX_PATTERN, a);
        in.dcdxdot_dw = ne_method_evaluator_create(s, NE_M62_TARGET_DXDOT_DD_VALUES,
                                                   NE_M61_TARGET_DXDOT_DD_PATTERN, a);
        // A method the system has must have its evaluator (else an allocation failed).
        auto have = [&](const void* e, int k) { return e != nullptr || s->method[k] == nullptr; };
        auto have2 = [&](const void* e, int k, int j) {
            return e != nullptr || s->method[k] == nullptr || s->method[j] == nullptr;
        };
        ok = in.rhs != nullptr && have(in.int_args, 64) && have(in.g, 42) &&
             have(in.target_residual, 48) && have(in.tolerance, 90) && have(in.lower, 91) &&
             have(in.upper, 92) && have2(in.dfdx, 18, 17) && have2(in.dfdw, 30, 29) &&
             have2(in.mass, 1, 0) && have2(in.dmass_dx, 3, 2) && have2(in.dmass_dw, 5, 4) &&
             have2(in.dgdx, 44, 43) && have2(in.dgdw, 46, 45) && have2(in.dcdx, 50, 49) &&
             have2(in.dcdw, 52, 51) && have2(in.dcdxdot, 58, 57) && have2(in.dcdxdot_dx, 60, 59) &&
             have2(in.dcdxdot_dw, 62, 61);
        // The discrete update runs on the block first, so w_start holds the discrete states after
        // that update.
        if (ok && s->op402_discrete_update != nullptr) s->op402_discrete_update(s, block);
        in.w_start = ok ? pm_real_vector_dup(&block->real_discrete, a) : nullptr;
        ok = ok && in.w_start != nullptr;
    }
    ne_dae_args_free(block, a);
    // 3. Flags: target expressions free of xdot; equations flagged by neither 66 nor 13.
    if (ok) {
        in.free_of_xdot = flags_of(s, NE_M56_TARGET_FLAGS_NO_XDOT, s->w22_targets, a);
        PmBoolVector* f66 = flags_of(s, NE_M66_NONCONST_DFDX, s->w2_equations, a);
        PmBoolVector* f13 = flags_of(s, NE_M13_EQUATION_FLAGS_A, s->w2_equations, a);
        in.eq_flags = pm_bool_vector_new(s->w2_equations, a);
        ok = in.free_of_xdot && f66 && f13 && in.eq_flags;
        if (ok)
            for (size_t r = 0; r < in.eq_flags->count; ++r)
                in.eq_flags->data[r] = !(f66->data[r] || f13->data[r]);
        pm_bool_vector_free(f66, a);
        pm_bool_vector_free(f13, a);
    }
    if (!ok) {
        ne_init_inputs_release(&in, a);
        return nullptr;
    }
    // 4. The form.
    const bool weighted =
        any_equal(in.var_class, 2) || any_equal(in.target_class, 2) || any_equal(in.w_class, 2);
    return weighted ? ne_init_solver_create_with_targets(&in, a) : ne_init_solver_create(&in, a);
}

NeNewtonStep* ne_initial_newton_step_create(NeSystem* s, const NeSolverConfig* config,
                                            NeImplicitProblem* problem) {
    PmAllocator* a = pm_default_allocator();
    const uint64_t n = s->w1_variables, p = s->w6_discrete_states;
    // A zero or negative configured budget becomes 0.
    const uint64_t budget =
        config->continuation_budget > 0 ? static_cast<uint64_t>(config->continuation_budget) : 0;
    // The plain form's 2n + p unknowns lead with its n rate and algebraic columns, which the
    // block LU orders first; the least-squares form's norm tail leaves out its 2n + p
    // stationarity rows, the last ones.
    PmMethodFactory* method =
        problem->problem->pattern->n == 2 * n + p
            ? ne_continuation_newton_factory_solve_skip(pm_block_lu_solver_kind(), budget, n + p, a)
            : ne_continuation_newton_factory_norm_skip(pm_lu_solver_kind(), budget, 2 * n + p, a);
    PmMethodFactory* bounded =
        method ? ne_bounded_solver_factory_create(method, ne_init_problem_lower(problem),
                                                  ne_init_problem_upper(problem), a)
               : nullptr;
    // The adapter takes the bounded factory over, and destroys it when it cannot be built.
    PmMethodFactory* f = bounded ? pm_adapter_factory_new(bounded, a) : nullptr;
    if (f == nullptr) return nullptr;
    // f is destroyed right after, whether or not the step was built, so it never outlives this
    // call; a NULL step is returned as is.
    NeNewtonStep* step = ne_newton_step_create_extended(f, problem, config->tolerance, a);
    f->destroy(f);
    return step;
}

// Each operation runs only when the system has it, always in the order 401, 402, 403, before the
// solve.
int ne_system_update_and_solve(NeSystem* s, NeNewtonStep* step, NeDaeArgs* args) {
    if (s->op401_initialise) s->op401_initialise(s, args);
    if (s->op402_discrete_update) s->op402_discrete_update(s, args);
    if (s->op403_post_update) s->op403_post_update(s, args);
    return step->solve(step, args);
}
