// The four refresh policies.

#include "runtime/solvers/evaluators/ne_refresh_policy.h"

#include <algorithm>
#include <cstring>

#include "runtime/foundation/core/pm_vector.h"

namespace {

// The always and never policies keep only their allocator.
int32_t always(NeRefreshPolicy*, const NeDaeArgs*) { return 1; }
// Answers 0 on every call; with ignore_request, a request changes nothing for these two policies.
int32_t never(NeRefreshPolicy*, const NeDaeArgs*) { return 0; }
void ignore_request(NeRefreshPolicy*) {}
// For the plain policies the state field is the allocator itself rather than a record.
void destroy_plain(NeRefreshPolicy* self) {
    auto* a = static_cast<PmAllocator*>(self->state);
    a->release(a, self);
}

// Returns NULL when the allocation fails.
NeRefreshPolicy* plain(PmAllocator* a, int32_t (*needs)(NeRefreshPolicy*, const NeDaeArgs*)) {
    auto* self = pm_alloc<NeRefreshPolicy>(a, 1);
    if (self != nullptr) *self = {needs, ignore_request, destroy_plain, a};
    return self;
}

// On request.
struct RequestState {
    // Nonzero means the next query answers 1.
    uint8_t requested;
    PmAllocator* allocator;
};
// Consumes the request, so after one request only one query answers 1.
int32_t on_request(NeRefreshPolicy* self, const NeDaeArgs*) {
    auto* s = static_cast<RequestState*>(self->state);
    if (s->requested == 0) return 0;
    s->requested = 0;
    return 1;
}
void request(NeRefreshPolicy* self) { static_cast<RequestState*>(self->state)->requested = 1; }
void destroy_request(NeRefreshPolicy* self) {
    auto* s = static_cast<RequestState*>(self->state);
    PmAllocator* a = s->allocator;
    a->release(a, s);
    a->release(a, self);
}

// On change.
struct ChangeState {
    // Modes from the last refreshing call, sized at creation from sizes->count[0]; discrete is
    // sized from count[6].
    PmIntVector modes;
    PmRealVector discrete;
    // Nonzero forces the next query to answer 1 and store the block, whatever its contents.
    uint8_t first;
    PmAllocator* allocator;
};

// Bytewise, so -0.0 differs from 0.0 and a NaN equals its own bits. A block of another
// length than the store counts as changed.
template <class V>
bool same(const V& stored, const V& seen) {
    // For example, a store of 3 modes and a block with 4 count as changed.
    if (stored.count != seen.count) return false;
    // A count of 0 on both sides is equal without calling memcmp.
    return stored.count == 0 ||
           std::memcmp(stored.data, seen.data, stored.count * sizeof(*stored.data)) == 0;
}
template <class V>
void store(V& stored, const V& seen) {
    // Copies only the shorter length and keeps the store's own count, so a block of another length
    // keeps comparing as changed and answers 1 on every call.
    const size_t n = std::min(stored.count, seen.count);
    if (n != 0) std::memcpy(stored.data, seen.data, n * sizeof(*stored.data));
}

int32_t on_change(NeRefreshPolicy* self, const NeDaeArgs* args) {
    auto* s = static_cast<ChangeState*>(self->state);
    // While first is set the comparisons are skipped.
    if (s->first == 0 && same(s->modes, args->modes) && same(s->discrete, args->real_discrete))
        return 0;
    // Storing the block makes the next call with identical vectors answer 0.
    s->first = 0;
    store(s->modes, args->modes);
    store(s->discrete, args->real_discrete);
    return 1;
}
// Setting first makes the next query answer 1 and store the block it sees.
void request_change(NeRefreshPolicy* self) { static_cast<ChangeState*>(self->state)->first = 1; }
void destroy_change(NeRefreshPolicy* self) {
    auto* s = static_cast<ChangeState*>(self->state);
    PmAllocator* a = s->allocator;
    pm_int_vector_release(&s->modes, a);
    pm_real_vector_release(&s->discrete, a);
    a->release(a, s);
    a->release(a, self);
}

}  // namespace

NeRefreshPolicy* ne_refresh_policy_always(PmAllocator* allocator) {
    return plain(allocator, always);
}

NeRefreshPolicy* ne_refresh_policy_never(PmAllocator* allocator) { return plain(allocator, never); }

NeRefreshPolicy* ne_refresh_policy_on_request(PmAllocator* allocator) {
    PmAllocator* a = allocator;
    auto* self = pm_alloc<NeRefreshPolicy>(a, 1);
    auto* s = pm_alloc<RequestState>(a, 1);
    if (self == nullptr || s == nullptr) {
        pm_release(a, s);
        pm_release(a, self);
        return nullptr;
    }
    *s = {1, a};
    *self = {on_request, request, destroy_request, s};
    return self;
}

NeRefreshPolicy* ne_refresh_policy_on_change(const NeDaeSizes* sizes, PmAllocator* allocator) {
    PmAllocator* a = allocator;
    auto* self = pm_alloc<NeRefreshPolicy>(a, 1);
    auto* s = pm_alloc<ChangeState>(a, 1);
    // The modes and discrete stores are sized from entries 0 and 6 of sizes; any allocation
    // failure releases what was built and returns NULL.
    if (self == nullptr || s == nullptr || pm_int_vector_init(&s->modes, sizes->count[0], a) != 0 ||
        pm_real_vector_init(&s->discrete, sizes->count[6], a) != 0) {
        if (s != nullptr) {
            pm_int_vector_release(&s->modes, a);
            pm_real_vector_release(&s->discrete, a);
        }
        pm_release(a, s);
        pm_release(a, self);
        return nullptr;
    }
    // The first query answers 1 and stores the block as the baseline.
    s->first = 1;
    s->allocator = a;
    *self = {on_change, request_change, destroy_change, s};
    return self;
}
