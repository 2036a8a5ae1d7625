/*
 * Shared pieces for the solver-init tests: a mode method that adds one to each mode while
 * g_mode_changes is positive, counting it down by one per call, plus two named variables, two
 * named equations and an options check that always accepts.
 */
#include "tests/runtime/simulator/ne_solver_init_fixture.h"

namespace solver_init_test {

int g_mode_changes = 0;
int32_t new_modes(NeSystem*, const NeDaeArgs* a, void* r) {
    auto* m = static_cast<PmIntVector*>(r);
    // For example, with input mode 3 and g_mode_changes at 2, the first two calls return 4 and the
    // third returns 3.
    for (size_t i = 0; i < m->count; ++i) m->data[i] = a->modes.data[i] + (g_mode_changes > 0);
    if (g_mode_changes > 0) --g_mode_changes;
    return 0;
}

const NeVariableRecord kVariables[2] = {named_record<NeVariableRecord>("x0"),
                                        named_record<NeVariableRecord>("x1")};
const NeEquationRecord kEquations[2] = {named_record<NeEquationRecord>("e0"),
                                        named_record<NeEquationRecord>("e1")};
int32_t accept_options(NeSystem*, const NeSolverOptions*) { return 0; }

}  // namespace solver_init_test
