#pragma once
// Growable stack of untyped pointers (child and open-node lists of the
// diagnostic tree, among others). The stack never owns its items.

#include <cstddef>
#include <cstdint>

#include "runtime/foundation/core/pm_allocator.h"

struct NePtrStackState {
    PmAllocator* allocator;
    uint64_t capacity;  // 5 at creation, doubled whenever a push finds it full
    uint64_t count;
    void** items;
};

struct NePtrStack {
    NePtrStackState* state;
    // The item's index, or UINT64_MAX (nothing stored) when the stack cannot grow.
    uint64_t (*push)(NePtrStack* self, void* item);
    void* (*pop)(NePtrStack* self);             // NULL (and no change) when empty
    void* (*top)(NePtrStack* self);             // NULL when empty
    void* (*at)(NePtrStack* self, uint64_t i);  // caller keeps i < count
    uint64_t (*count)(NePtrStack* self);
    void (*destroy)(NePtrStack* self);
};

static_assert(offsetof(NePtrStack, push) == 8 && offsetof(NePtrStack, destroy) == 48,
              "NePtrStack is seven words: state then six operations");
static_assert(sizeof(NePtrStackState) == 32);

inline constexpr uint64_t NE_PTR_STACK_INITIAL_CAPACITY = 5;

// New empty stack, or NULL when an allocation fails.
NePtrStack* ne_ptr_stack_create(PmAllocator* allocator);
