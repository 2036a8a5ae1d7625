#pragma once
// The convergence report: tells an optional host reporter, per component block
// of a network, whether the block's equations have converged. The reporter is a
// host object of operations numbered by slot; only the slots used here are named.

#include <cstddef>
#include <cstdint>

#include "runtime/engine/ne_system.h"

struct NeConvergenceReporter {
    void (*op0_publish)(NeConvergenceReporter* self, int32_t flag);
    uint64_t (*op1_count)(NeConvergenceReporter* self, int32_t which);
    void* slot2_4[3];
    double* (*op5_first_buffer)(NeConvergenceReporter* self);
    double* (*op6_second_buffer)(NeConvergenceReporter* self);
    void* slot7_8[2];
    void (*op9_block)(NeConvergenceReporter* self, const char* name, int32_t converged);
    void* slot10_14[5];
    void (*op15_reset)(NeConvergenceReporter* self, int32_t flag);
    void* slot16_29[14];
    void (*op30_refresh)(NeConvergenceReporter* self);
    void* slot31_32[2];
    void (*op33_values_ready)(NeConvergenceReporter* self);
};
static_assert(offsetof(NeConvergenceReporter, op9_block) == 9 * 8 &&
              offsetof(NeConvergenceReporter, op15_reset) == 15 * 8 &&
              offsetof(NeConvergenceReporter, op30_refresh) == 30 * 8 &&
              offsetof(NeConvergenceReporter, op33_values_ready) == 33 * 8);

void ne_convergence_report_reset(NeConvergenceReporter* reporter);
// Evaluates system methods 87 and 86 at args, hands both to the reporter and
// reports each flagged block of the record table as converged when all its
// entries agree within the tolerance. 0 on success, 1 when memory ran out.
int32_t ne_convergence_report_fill(const NeDaeArgs* args, NeSystem* system, double tolerance,
                                   NeConvergenceReporter* reporter);
