/*
 * Default allocator backed by calloc and free, so its blocks come zero-filled; the record is one
 * static.
 */
#include "runtime/foundation/core/pm_allocator.h"

#include <cstdlib>

void* pm_default_allocate(PmAllocator*, size_t size, size_t count) {
    return std::calloc(count, size);
}

void pm_default_release(PmAllocator*, void* p) { std::free(p); }

PmAllocator* pm_default_allocator(void) {
    static PmAllocator heap = {pm_default_allocate, pm_default_release};
    return &heap;
}
