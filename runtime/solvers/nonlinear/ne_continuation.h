#pragma once
// Continuation: when a solve from the start point x0 fails, follow the homotopy
// F(x) + (s - 1)·F(x0) from s = 0 (solved by x0) to s = 1 in adaptive steps, each inner solve
// starting from a prediction extrapolated through the last solutions.

#include <cstddef>
#include <cstdint>

#include "runtime/foundation/core/pm_allocator.h"
#include "runtime/foundation/factory/pm_method_factory.h"
#include "runtime/solvers/nonlinear/ne_lagrange_history.h"

struct NeContinuationSettings {
    PmAllocator* allocator;
    PmMethodFactory* shift;  // makes the homotopy
    PmMethodFactory* inner;  // solves each point of the path
    uint64_t step_limit;     // the most continuation steps of one run
    uint64_t order;          // predictor order K
};
static_assert(offsetof(NeContinuationSettings, step_limit) == 24);

struct NeContinuationInstance {
    PmAllocator* allocator;
    PmHomotopy* homotopy;
    PmMethodInstance* inner;
    NeLagrangeHistory* history;
    uint64_t step_limit;
    PmMethodStatistics rows;
    PmRealVector* x0;
};
static_assert(offsetof(NeContinuationInstance, rows) == 40);

// Takes over both factories (also when it fails: NULL when an allocation fails).
PmMethodFactory* ne_continuation_solver_factory_create(PmAllocator* allocator,
                                                       PmMethodFactory* shift,
                                                       PmMethodFactory* inner, uint64_t step_limit,
                                                       uint64_t order);

// Steps in s: below the smallest, with no accepted step since the last failure, a run ends;
// up to the order-0 limit only the last solution is tried as prediction.
inline constexpr double NE_CONTINUATION_MIN_STEP = 1.5e-8;
inline constexpr double NE_CONTINUATION_ORDER0_STEP = 6.082201995573409e-6;
