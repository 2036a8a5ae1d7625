// Allocator fixtures for ownership tests: a counting allocator that tracks live blocks
// and an allocator that fails after a given number of successful allocations.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <set>

#include "runtime/foundation/core/pm_allocator.h"

namespace msp_test {

// Counts allocations and releases; live() is the number of blocks not yet released.
// Also fails the allocation with index fail_at (0-based) and every later one, when set; with
// only_one, that allocation alone (memory comes back after it).
struct CountingAllocator {
    PmAllocator base;  // first member: self points here
    long allocs = 0;
    long releases = 0;
    long fail_at = -1;  // -1: never fail
    long failures = 0;  // allocations refused
    bool only_one = false;
    std::set<void*> blocks;
    bool bad_release = false;  // a pointer released that this allocator did not hand out
    size_t largest = 0;        // bytes of the largest block asked for

    CountingAllocator() : base{&allocate, &release} {}
    explicit CountingAllocator(long fail_after) : CountingAllocator() { fail_at = fail_after; }
    CountingAllocator(const CountingAllocator&) = delete;
    CountingAllocator& operator=(const CountingAllocator&) = delete;
    ~CountingAllocator() {
        for (void* p : blocks) std::free(p);
    }

    PmAllocator* get() { return &base; }
    long live() const { return static_cast<long>(blocks.size()); }

    static void* allocate(PmAllocator* self, size_t size, size_t count) {
        auto* c = reinterpret_cast<CountingAllocator*>(self);
        if (c->fail_at >= 0 && c->allocs >= c->fail_at && !(c->only_one && c->failures > 0)) {
            ++c->failures;
            return nullptr;
        }
        ++c->allocs;
        c->largest = std::max(c->largest, size * count);
        void* p = std::calloc(count ? count : 1, size ? size : 1);
        if (p) c->blocks.insert(p);
        return p;
    }
    static void release(PmAllocator* self, void* p) {
        auto* c = reinterpret_cast<CountingAllocator*>(self);
        if (!p) return;
        ++c->releases;
        if (c->blocks.erase(p) == 0) {
            c->bad_release = true;
            return;
        }
        std::free(p);
    }
};

// Runs make(allocator) with an allocator that fails at each allocation index in turn,
// until one run succeeds; every failing run must return NULL and leave nothing live.
// Returns false (with the failing index in *where) on a leak or a non-NULL result.
template <class Make, class Destroy>
bool fails_cleanly(Make make, Destroy destroy, long* where = nullptr, long limit = 1000) {
    for (long k = 0; k < limit; ++k) {
        CountingAllocator c(k);
        auto* r = make(c.get());
        if (c.failures == 0) {
            // No allocation failed: the object was built; it must free cleanly.
            if (where) *where = k;
            if (r == nullptr) return false;
            destroy(r, c.get());
            return c.live() == 0 && !c.bad_release;
        }
        if (r != nullptr || c.live() != 0 || c.bad_release) {
            if (r != nullptr) destroy(r, c.get());
            if (where) *where = k;
            return false;
        }
    }
    if (where) *where = limit;
    return false;
}

}  // namespace msp_test
