// Allocator record through which every runtime object gets and returns memory.
#pragma once
#include <cstddef>
#include <cstdint>

struct PmAllocator;

// allocate(self, element size, count): size*count zero-filled bytes, or NULL.
typedef void* (*PmAllocateFn)(PmAllocator* self, size_t size, size_t count);
// release(self, pointer): frees a block that allocate returned; NULL is allowed.
typedef void (*PmReleaseFn)(PmAllocator* self, void* p);

struct PmAllocator {
    PmAllocateFn allocate;
    PmReleaseFn release;
};
static_assert(offsetof(PmAllocator, allocate) == 0);
static_assert(offsetof(PmAllocator, release) == 8);
static_assert(sizeof(PmAllocator) == 16);

// The process-wide heap allocator; a static record that is never freed.
PmAllocator* pm_default_allocator(void);
void* pm_default_allocate(PmAllocator* self, size_t size, size_t count);
void pm_default_release(PmAllocator* self, void* p);

// Typed convenience over a record: n zeroed elements of T, or NULL.
template <class T>
inline T* pm_alloc(PmAllocator* a, size_t n) {
    // T may itself be a pointer type: arrays of pointers are meant.
    return static_cast<T*>(a->allocate(a, sizeof(T), n));  // NOLINT(bugprone-sizeof-expression)
}
inline void pm_release(PmAllocator* a, void* p) {
    if (p) a->release(a, p);
}
