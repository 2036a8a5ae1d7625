#pragma once
// The last K + 1 points of a path (t, v(t)) and their Lagrange interpolation, used to predict
// the next point of a continuation or of a variable-step integration.

#include <cstddef>
#include <cstdint>

#include "runtime/foundation/core/pm_allocator.h"
#include "runtime/foundation/core/pm_vector.h"

struct NeLagrangeHistory {
    uint64_t order_max;  // K
    uint64_t capacity;   // K + 1
    uint64_t stored;     // 0 .. K + 1, in the last positions, the newest last
    double* times;
    PmRealVector* points;
    void (*clear)(NeLagrangeHistory* self);
    // Ignores a t equal to a stored time; otherwise drops the oldest point when full.
    void (*add)(NeLagrangeHistory* self, double t, const PmRealVector* v);
    // min(K, stored - 1); 0 when empty.
    uint64_t (*order)(const NeLagrangeHistory* self);
    // The polynomial through the newest min(stored, p + 1) points at t, into out (n entries).
    void (*evaluate)(const NeLagrangeHistory* self, uint64_t p, double t, PmRealVector* out);
    void (*destroy)(NeLagrangeHistory* self);
    PmAllocator* allocator;
};
static_assert(offsetof(NeLagrangeHistory, clear) == 5 * 8);
static_assert(offsetof(NeLagrangeHistory, destroy) == 9 * 8);

// Points of n entries, order K. NULL when an allocation fails.
NeLagrangeHistory* ne_lagrange_history_create(size_t n, uint64_t K, PmAllocator* allocator);
