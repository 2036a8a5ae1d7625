// Pointer stack operations.

#include "runtime/foundation/core/ne_ptr_stack.h"

#include <cstring>

namespace {

// Doubles the buffer when full. For example, a push onto a stack of capacity 5 that holds 5
// allocates 10 slots, copies the 5 pointers, frees the old buffer, then stores at index 5 and
// returns 5.
uint64_t stack_push(NePtrStack* self, void* item) {
    NePtrStackState* s = self->state;
    if (s->count == s->capacity) {
        const uint64_t grown = s->capacity * 2;
        auto* items =
            static_cast<void**>(s->allocator->allocate(s->allocator, sizeof(void*), grown));
        // Out of memory: leave the stack as it was and tell the caller nothing was stored.
        if (items == nullptr) return UINT64_MAX;
        // The copy comes before the release, so the old pointers are read while their buffer is
        // still allocated; count is unchanged, so the new item lands right after them.
        if (s->count != 0) std::memcpy(items, s->items, s->count * sizeof(void*));
        if (s->items != nullptr) s->allocator->release(s->allocator, s->items);
        s->items = items;
        s->capacity = grown;
    }
    s->items[s->count] = item;
    return s->count++;
}

void* stack_pop(NePtrStack* self) {
    NePtrStackState* s = self->state;
    if (s->count == 0) return nullptr;  // never wrap the count below zero
    return s->items[--s->count];
}

void* stack_top(NePtrStack* self) {
    NePtrStackState* s = self->state;
    return s->count == 0 ? nullptr : s->items[s->count - 1];
}

void* stack_at(NePtrStack* self, uint64_t i) { return self->state->items[i]; }

uint64_t stack_count(NePtrStack* self) { return self->state->count; }

// Frees in the reverse order of creation: the item buffer, then the state, then the stack record
// itself. The pointed-to items are left to their owners, and self must not be used afterwards.
void stack_destroy(NePtrStack* self) {
    NePtrStackState* s = self->state;
    PmAllocator* a = s->allocator;
    if (s->items != nullptr) a->release(a, s->items);
    a->release(a, s);
    a->release(a, self);
}

}  // namespace

NePtrStack* ne_ptr_stack_create(PmAllocator* allocator) {
    auto* self = static_cast<NePtrStack*>(allocator->allocate(allocator, sizeof(NePtrStack), 1));
    if (self == nullptr) return nullptr;
    auto* s =
        static_cast<NePtrStackState*>(allocator->allocate(allocator, sizeof(NePtrStackState), 1));
    auto* items = static_cast<void**>(
        allocator->allocate(allocator, sizeof(void*), NE_PTR_STACK_INITIAL_CAPACITY));
    // All three allocations are made before this check. If the state or the buffer failed,
    // whichever one succeeded is released along with the record, so a failed create leaks nothing.
    if (s == nullptr || items == nullptr) {
        if (items != nullptr) allocator->release(allocator, items);
        if (s != nullptr) allocator->release(allocator, s);
        allocator->release(allocator, self);
        return nullptr;
    }
    s->allocator = allocator;
    s->capacity = NE_PTR_STACK_INITIAL_CAPACITY;
    s->count = 0;
    s->items = items;
    self->state = s;
    self->push = stack_push;
    self->pop = stack_pop;
    self->top = stack_top;
    self->at = stack_at;
    self->count = stack_count;
    self->destroy = stack_destroy;
    return self;
}
