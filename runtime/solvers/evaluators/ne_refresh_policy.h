#pragma once
// Refresh policies: tell a step object that keeps history from earlier steps whether
// the discrete part of the network has jumped, so that history must be dropped.

#include <cstdint>

#include "runtime/foundation/core/ne_dae.h"
#include "runtime/foundation/core/pm_allocator.h"

struct NeRefreshPolicy {
    int32_t (*needs_refresh)(NeRefreshPolicy* self, const NeDaeArgs* args);  // 1 refresh, 0 not
    void (*request_refresh)(NeRefreshPolicy* self);
    void (*destroy)(NeRefreshPolicy* self);
    void* state;
};
static_assert(sizeof(NeRefreshPolicy) == 4 * 8);

// Each returns NULL when an allocation fails.
NeRefreshPolicy* ne_refresh_policy_always(PmAllocator* allocator);
NeRefreshPolicy* ne_refresh_policy_never(PmAllocator* allocator);
// Answers 1 once after creation and once after each request.
NeRefreshPolicy* ne_refresh_policy_on_request(PmAllocator* allocator);
// Answers 1 on the first call, after a request, and whenever the modes (vector 0) or the
// real discrete states (vector 6) differ bytewise from those it saw last.
NeRefreshPolicy* ne_refresh_policy_on_change(const NeDaeSizes* sizes, PmAllocator* allocator);
