// The dynamic-state projector and the variable masks of the second constraint set.

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "runtime/engine/ne_flag_set.h"
#include "runtime/engine/ne_message_table.h"
#include "runtime/foundation/expr/pm_expr.h"
#include "runtime/foundation/linsolve/pm_qr.h"
#include "runtime/solvers/evaluators/ne_refresh_policy.h"
#include "runtime/solvers/init/ne_projection.h"

namespace {

// Message indices for an inconsistent state and for a failed evaluation or solve.
constexpr size_t kNotConsistent = 6, kFailed = 7;

// n is the column count of L; d is the number of leading columns the solver corrects.
struct Projector {
    size_t n;
    size_t d;
    double tolerance;
    // Nonzero makes solve project even when the residual is already within tolerance.
    uint8_t always;
    PmRealVector* work;  // the d differential states being corrected
    NePatternEvaluator* constraint;
    PmRealVector* residual;
    NeRefreshPolicy* policy;
    NeProjectionSolver* solver;
    PmAllocator* allocator;
};

Projector* projector(NeDynamicStateProjector* s) {
    return static_cast<Projector*>(s->private_record);
}

void refresh(Projector* p, const NeDaeArgs* args) {
    // With the full-rank flag clear the update cannot fail.
    if (p->policy->needs_refresh(p->policy, args) != 0) p->solver->update(p->solver, args);
}

// The norm of c(x); NaN when the evaluation fails, so that no test against the tolerance
// passes.
double residual_norm(Projector* p, const NeDaeArgs* args) {
    // The constraint's evaluate writes c(x) into residual, which solve then reuses as the
    // right-hand side.
    if (p->constraint->evaluate(args, p->residual, p->constraint->state) != 0) return NAN;
    return pm_scaled_norm2(p->residual->count, p->residual->data);
}

const char* check(NeDynamicStateProjector* self, const NeDaeArgs* args) {
    Projector* p = projector(self);
    refresh(p, args);
    // A NaN norm fails the comparison, so a failed evaluation also reports not consistent.
    return residual_norm(p, args) <= p->tolerance ? nullptr : ne_message(kNotConsistent);
}

const char* solve(NeDynamicStateProjector* self, const NeDaeArgs* args) {
    Projector* p = projector(self);
    refresh(p, args);
    const double norm = residual_norm(p, args);
    // The NaN test comes after this check, but a NaN norm fails the comparison, so it still
    // reaches the failure return.
    if (norm <= p->tolerance && !p->always) return nullptr;
    // A residual that cannot be evaluated or is not finite gives no correction.
    if (std::isnan(norm)) return ne_message(kFailed);
    std::memset(p->work->data, 0, p->work->count * sizeof(double));
    // d is clamped to the variable count; with d = 5 and 3 variables, 3 are copied and work
    // entries 3 and 4 stay 0.
    const size_t d = p->d < args->vars.count ? p->d : args->vars.count;
    std::memcpy(p->work->data, args->vars.data, d * sizeof(double));
    // Negating c(x) gives the right-hand side -c(x) for the solver's correction.
    for (size_t i = 0; i < p->residual->count; ++i) p->residual->data[i] = -p->residual->data[i];
    if (p->solver->solve(p->solver, p->work, p->residual) != nullptr) return ne_message(kFailed);
    // Only the first d variables are overwritten, through the data pointer of the const block.
    std::memcpy(args->vars.data, p->work->data, d * sizeof(double));
    return nullptr;
}

// Every member is tested because create also calls this on a partly built projector.
void destroy(NeDynamicStateProjector* self) {
    Projector* p = projector(self);
    PmAllocator* a = p->allocator;
    if (p->residual) pm_real_vector_free(p->residual, a);
    if (p->constraint) p->constraint->destroy(p->constraint);
    if (p->work) pm_real_vector_free(p->work, a);
    if (p->policy) p->policy->destroy(p->policy);
    if (p->solver) p->solver->destroy(p->solver);
    a->release(a, p);
    a->release(a, self);
}

}  // namespace

NeDynamicStateProjector* ne_dynamic_state_projector_create(NePatternEvaluator* constraint,
                                                           PmMatrixExpr* L, PmMatrixExpr* B,
                                                           bool always, bool dynamic,
                                                           double tolerance, size_t d,
                                                           PmAllocator* a) {
    auto* self = pm_alloc<NeDynamicStateProjector>(a, 1);
    Projector* p = self != nullptr ? pm_alloc<Projector>(a, 1) : nullptr;
    // Ownership of constraint, L and B passes in even on failure, and they are destroyed here; d
    // may not exceed the column count of L or of B.
    if (p == nullptr || constraint == nullptr || L == nullptr || B == nullptr ||
        d > L->pattern->n || d > B->pattern->n) {
        pm_release(a, p);
        pm_release(a, self);
        if (constraint) constraint->destroy(constraint);
        pm_expr_destroy(L);
        pm_expr_destroy(B);
        return nullptr;
    }
    self->private_record = p;
    self->destroy = destroy;
    p->allocator = a;
    p->constraint = constraint;
    p->n = L->pattern->n;
    p->d = d;
    p->tolerance = tolerance;
    p->always = always;
    const size_t rows = L->pattern->m;
    p->work = pm_real_vector_new(d, a);
    p->residual = pm_real_vector_new(rows, a);
    NeDaeSizes sizes;
    ne_dae_sizes_of_args(&sizes, pm_expr_args(L));
    // Not dynamic gives the on-request policy, which refreshes once; dynamic with always refreshes
    // on every call; otherwise the solver is refreshed when modes or real discrete states change,
    // sized from L's argument block.
    p->policy = !dynamic ? ne_refresh_policy_on_request(a)
                : always ? ne_refresh_policy_always(a)
                         : ne_refresh_policy_on_change(&sizes, a);
    p->solver =
        ne_projection_create(pm_expr_block(L, 0, rows, 0, d, a),
                             pm_expr_block(B, 0, B->pattern->m, 0, d, a), tolerance, dynamic, a);
    // All members are set by this point, so destroy can release whatever succeeded.
    if (p->work == nullptr || p->residual == nullptr || p->policy == nullptr ||
        p->solver == nullptr) {
        destroy(self);
        return nullptr;
    }
    self->check = check;
    self->solve = solve;
    return self;
}

// Evaluates the flag results of methods 15, 66 and 13 on a zero block. first is set where flag 15
// is 1 or neither flag 66 nor flag 13 is 1, and second is then set exactly where flag 15 is 1.
// Flags (0, 0, 0) give first set and second clear.
NeIrVariableMasks ne_ir_variable_masks_get(NeSystem* system, PmAllocator* a) {
    NeIrVariableMasks out{nullptr, nullptr};
    const size_t n = system->w1_variables;
    NeDaeArgs* zero = ne_system_zero_args(system, a);
    auto eval = [&](int k) {
        return zero != nullptr
                   ? static_cast<PmBoolVector*>(system->w400_eval_into_new(system, zero, a, k))
                   : nullptr;
    };
    PmBoolVector* m15 = eval(15);
    PmBoolVector* m66 = eval(66);
    PmBoolVector* m13 = eval(13);
    out.first = pm_bool_vector_new(n, a);
    out.second = pm_bool_vector_new(n, a);
    // Any missing input or output leaves both masks NULL; the three temporary flag vectors and the
    // zero block are freed in every case.
    if (m15 && m66 && m13 && out.first && out.second) {
        for (size_t i = 0; i < n && i < m15->count; ++i) {
            const bool f15 = m15->data[i] == 1;
            out.first->data[i] = f15 || (m66->data[i] != 1 && m13->data[i] != 1);
            out.second->data[i] = out.first->data[i] && f15;
        }
    } else {
        if (out.first) pm_bool_vector_free(out.first, a);
        if (out.second) pm_bool_vector_free(out.second, a);
        out = {nullptr, nullptr};
    }
    for (PmBoolVector* v : {m15, m66, m13})
        if (v) pm_bool_vector_free(v, a);
    if (zero) ne_dae_args_free(zero, a);
    return out;
}
