// Sub-solver record and solver-output matrix function.

#include "runtime/engine/ne_subsolver.h"

#include "runtime/engine/ne_diag_tree.h"
#include "runtime/engine/ne_solver_output_adaptor.h"

namespace {

// Serves as both the parameters-changed operation and operation 3, which have nothing to do.
void subsolver_nothing(NeSubSolver*) {}

// These adapt the public functions to the record's clone and destroy slots.
NeSubSolver* subsolver_clone(NeSubSolver* self) { return ne_subsolver_clone(self); }
void subsolver_destroy(NeSubSolver* self) { ne_subsolver_destroy(self); }

// State of the solver-output matrix function.
struct OutputFnState {
    // Borrowed; never freed here.
    NeSolver* solver;
    // The real-valued output evaluated on each call.
    int32_t v;
    // The all-zero block the pattern was evaluated at, returned by the args accessor.
    NeDaeArgs* args;
    PmSparsityPattern* pattern;
    // The function's own diagnostics tree, passed to every evaluation.
    NeDiagTree* tree;
    PmAllocator* allocator;
    NeSolverFreeFn free_pattern;  // kept: the record may be gone when the function is
};

// Non-null text from the output means it reported a failure, giving status 1; otherwise the status
// is 0.
int output_fn_evaluate(const NeDaeArgs* args, PmRealVector* out, void* state) {
    auto* s = static_cast<OutputFnState*>(state);
    return s->solver->output[s->v](s->solver, args, out, s->tree) != nullptr ? 1 : 0;
}

const NeDaeArgs* output_fn_args(const PmMatrixExpr* self) {
    return static_cast<OutputFnState*>(self->state)->args;
}

// The function owns the tree, the arguments and the pattern. The pattern is freed through the
// releaser saved at creation, and the solver is left alone.
void output_fn_free_state(OutputFnState* s) {
    PmAllocator* a = s->allocator;
    if (s->tree != nullptr) s->tree->destroy(s->tree);
    if (s->args != nullptr) ne_dae_args_free(s->args, a);
    if (s->pattern != nullptr) s->free_pattern(s->pattern, a);
    a->release(a, s);
}

// The allocator is read out before the state that holds it is released.
void output_fn_destroy(PmMatrixExpr* self) {
    auto* s = static_cast<OutputFnState*>(self->state);
    PmAllocator* a = s->allocator;
    output_fn_free_state(s);
    a->release(a, self);
}

// True when k indexes the solver's output table.
bool is_output(int32_t k) { return k >= 0 && k < NE_SOLVER_OUTPUT_COUNT; }

}  // namespace

// The new object starts with one reference. It points at the solver's record table and count
// directly.
NeSubSolver* ne_subsolver_create(NeSolver* solver, NeSolverSolveFn solve) {
    if (solver == nullptr || solve == nullptr) return nullptr;
    PmAllocator* a = pm_default_allocator();
    auto* self = pm_alloc<NeSubSolver>(a, 1);
    auto* priv = pm_alloc<NeSubSolverPrivate>(a, 1);
    if (self == nullptr || priv == nullptr) {
        pm_release(a, priv);
        pm_release(a, self);
        return nullptr;
    }
    *priv = {solver, solve};
    self->solve = ne_subsolver_solve;
    self->op1_parameters_changed = subsolver_nothing;
    self->op2 = nullptr;
    self->op3 = subsolver_nothing;
    self->records = solver->w53_records;
    self->record_count = solver->w33_records;
    self->clone = subsolver_clone;
    self->destroy = subsolver_destroy;
    self->ref_count = 1;
    self->priv = priv;
    return self;
}

// The second argument is not used; the result is the stored function's, over the stored solver.
const char* ne_subsolver_solve(NeSubSolver* self, void*, NeDaeArgs* args, NeDiagTree* tree) {
    return self->priv->solve(self->priv->solver, args, tree);
}

// The copy is a separate object with its own count of 1; it does not share the original's count.
NeSubSolver* ne_subsolver_clone(NeSubSolver* self) {
    return ne_subsolver_create(self->priv->solver, self->priv->solve);
}

// The reference count is ignored here; holders are expected to go through release.
void ne_subsolver_destroy(NeSubSolver* self) {
    PmAllocator* a = pm_default_allocator();
    a->release(a, self->priv);
    a->release(a, self);
}

// Only the drop that reaches zero calls the object's own destroy slot.
void ne_subsolver_release(NeSubSolver* self) {
    if (self != nullptr && --self->ref_count == 0) self->destroy(self);
}

PmMatrixExpr* ne_solver_output_evaluator_create(NeSolver* solver, int32_t p, int32_t v,
                                                PmAllocator* allocator) {
    // The checks run in order: both numbers must be in range, then their kinds must match, then
    // both slots must be filled in the record.
    if (solver == nullptr || !is_output(p) || !is_output(v)) return nullptr;
    if (ne_solver_output_shapes[p].kind != NeSolverResultKind::Pattern ||
        ne_solver_output_shapes[v].kind != NeSolverResultKind::Real)
        return nullptr;
    if (solver->output[p] == nullptr || solver->output[v] == nullptr) return nullptr;

    auto* self = pm_alloc<PmMatrixExpr>(allocator, 1);
    auto* s = pm_alloc<OutputFnState>(allocator, 1);
    if (self == nullptr || s == nullptr) {
        pm_release(allocator, s);
        pm_release(allocator, self);
        return nullptr;
    }
    s->solver = solver;
    s->v = v;
    s->allocator = allocator;
    // The releaser is captured now, so the pattern can be freed without reading the record later.
    s->free_pattern = solver->free[p];
    NeDaeSizes sizes;
    s->args = ne_dae_args_create(ne_solver_args_sizes(&sizes, solver), allocator);
    s->pattern = static_cast<PmSparsityPattern*>(solver->allocate[p](solver, allocator));
    s->tree = ne_diag_tree_create(allocator);
    if (s->args == nullptr || s->pattern == nullptr || s->tree == nullptr) {
        output_fn_free_state(s);
        allocator->release(allocator, self);
        return nullptr;
    }
    // The pattern is fixed here, once, whatever blocks later evaluations get.
    solver->output[p](solver, s->args, s->pattern, s->tree);
    // The exposed pattern is the same object the state owns, so it lives until destroy.
    self->state = s;
    self->pattern = s->pattern;
    self->evaluate = output_fn_evaluate;
    self->args = output_fn_args;
    self->destroy = output_fn_destroy;
    return self;
}
