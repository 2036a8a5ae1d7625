#pragma once
// An evaluator of one solver output that may stand in a first-order correction
// of its last full evaluation for a full one: out = y(last) + J_x (x - x_last) +
// J_u (u - u_last), the Jacobians evaluated once at the last full evaluation's
// arguments. The host asks for the correction through simulation-data flags 4
// and 5 on minor steps where the states moved only a little.

#include <cstddef>
#include <cstdint>

#include "runtime/engine/ne_solver.h"
#include "runtime/foundation/sparse/pm_pattern.h"

struct NeJacobianCache {
    int32_t values_output;   // solver output of the values
    int32_t pattern_output;  // and of their pattern
    PmSparsityPattern* pattern;
    PmRealVector* values;
    size_t columns;       // the states or inputs the correction runs over
    size_t rows_reached;  // one past the pattern's largest row index
    uint8_t valid;
};

struct NeLinearizedOutput {
    NeSolver* solver;  // borrowed
    int32_t output;    // a
    uint8_t corrections;
    uint8_t evaluated;     // a full evaluation has been remembered
    uint8_t constant;      // both Jacobians empty: a correction adds nothing to the values
    NeDaeArgs* last_args;  // a copy of the last full evaluation's arguments (unused if constant)
    PmRealVector last_values;
    NeJacobianCache states;  // outputs b on c
    NeJacobianCache inputs;  // outputs d on e
    PmAllocator* allocator;
};

// Over solver output a with the state Jacobian (b values on pattern c) and the
// input Jacobian (d on e); corrections only when allowed and both Jacobians
// exist. NULL when memory runs out.
NeLinearizedOutput* ne_linearized_output_create(NeSolver* solver, int32_t a, int32_t b, int32_t c,
                                                int32_t d, int32_t e, int corrections_allowed,
                                                PmAllocator* allocator);
void ne_linearized_output_free(NeLinearizedOutput* self);
// Whether an evaluation with these flags is a correction: it then reads only the states and
// the inputs of its argument block.
bool ne_linearized_output_corrects(const NeLinearizedOutput* self, uint8_t flag_4, uint8_t flag_5);
// Flag 4 set and flag 5 clear: the correction of the last full evaluation (a full
// one when there is none yet); otherwise a full evaluation. NULL or the failure text.
const char* ne_linearized_output_evaluate(NeLinearizedOutput* self, const NeDaeArgs* args,
                                          PmRealVector* out, uint8_t flag_4, uint8_t flag_5,
                                          NeDiagTree* tree);
