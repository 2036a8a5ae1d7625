#pragma once
// Solving with bounded variables: the inner method works in unbounded variables y, each
// mapped to its x by a smooth one-to-one function onto the open interval of its bounds.

#include <cstddef>

#include "runtime/foundation/core/pm_allocator.h"
#include "runtime/foundation/core/pm_vector.h"
#include "runtime/foundation/factory/pm_method_factory.h"

// The three operations of one bound case, each (lower a, upper b, in, out).
typedef void (*NeBoundOp)(double a, double b, const double* in, double* out);
struct NeBoundMap {
    NeBoundOp map;      // x from y
    NeBoundOp scale;    // multiplies *out (a Jacobian entry) by dx/dy at *in = y
    NeBoundOp inverse;  // y from x, written only for a finite x strictly inside the bounds
};
static_assert(sizeof(NeBoundMap) == 3 * 8);

// No lower bound exactly when a = -inf, no upper bound exactly when b = +inf (a NaN bound
// counts as finite).
const NeBoundMap* ne_bounded_map_select(double a, double b);

// Wraps a plain factory (taken over). The bound vectors are borrowed: they must outlive the
// factory and may change between runs; an unknown past their ends is unbounded.
PmMethodFactory* ne_bounded_solver_factory_create(PmMethodFactory* inner, const PmRealVector* lower,
                                                  const PmRealVector* upper,
                                                  PmAllocator* allocator);
