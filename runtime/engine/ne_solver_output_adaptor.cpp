// The solver-output adaptor.

#include "runtime/engine/ne_solver_output_adaptor.h"

namespace {

// The output function is looked up in the borrowed solver on every call, not cached at creation,
// so slot k is read as it stands when evaluation happens; the returned text is the output's own
// status.
const char* adaptor_evaluate(NeSolverOutputAdaptor* self, const NeDaeArgs* args, void* out,
                             NeDiagTree* extra) {
    NeSolver* s = self->state->solver;
    NeSolverOutputFn output = s->output[self->state->k];
    // An output the builder left empty evaluates to nothing rather than a crash.
    return output != nullptr ? output(s, args, out, extra) : nullptr;
}

// Sizes are read from the solver each time rather than stored in the adaptor.
NeDaeSizes* adaptor_sizes(NeDaeSizes* out, const NeSolverOutputAdaptor* self) {
    return ne_solver_args_sizes(out, self->state->solver);
}

// The allocator pointer is taken from the state before either block is released; both blocks came
// from it in create.
void adaptor_destroy(NeSolverOutputAdaptor* self) {
    PmAllocator* a = self->state->allocator;
    a->release(a, self->state);
    a->release(a, self);
}

}  // namespace

NeSolverOutputAdaptor* ne_solver_output_adaptor_create(NeSolver* solver, int32_t k,
                                                       PmAllocator* allocator) {
    // k indexes the solver's output table, so it must lie in 0 to NE_SOLVER_OUTPUT_COUNT - 1
    // before evaluate can use it.
    if (solver == nullptr || k < 0 || k >= NE_SOLVER_OUTPUT_COUNT) return nullptr;
    auto* self = pm_alloc<NeSolverOutputAdaptor>(allocator, 1);
    auto* state = pm_alloc<NeSolverOutputAdaptorState>(allocator, 1);
    // Either allocation may have failed, so both pointers go back to the allocator.
    if (self == nullptr || state == nullptr) {
        pm_release(allocator, state);
        pm_release(allocator, self);
        return nullptr;
    }
    *state = {solver, k, allocator};
    self->evaluate = adaptor_evaluate;
    self->sizes = adaptor_sizes;
    self->destroy = adaptor_destroy;
    self->state = state;
    return self;
}
