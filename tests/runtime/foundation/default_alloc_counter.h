// Counts the blocks of the process-wide default allocator while it lives, so that
// objects which allocate only through that allocator can be checked for leaks.
// Thread-safe: several threads may allocate at once.
#pragma once
#include <cstdlib>
#include <mutex>
#include <set>

#include "runtime/foundation/core/pm_allocator.h"

namespace msp_test {

class DefaultAllocCounter {
public:
    // fail_from >= 0: the allocation with that index (0-based) and every later one fail.
    explicit DefaultAllocCounter(long fail_from = -1) : fail_from_(fail_from) {
        saved_ = *pm_default_allocator();
        active_ = this;
        pm_default_allocator()->allocate = &allocate;
        pm_default_allocator()->release = &release;
    }
    ~DefaultAllocCounter() {
        *pm_default_allocator() = saved_;
        active_ = nullptr;
    }
    DefaultAllocCounter(const DefaultAllocCounter&) = delete;
    DefaultAllocCounter& operator=(const DefaultAllocCounter&) = delete;

    long live() {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<long>(blocks_.size());
    }
    long allocations() {
        std::lock_guard<std::mutex> lock(mutex_);
        return allocs_;
    }
    // From now on, the allocation k places ahead and every later one fail.
    void fail_after(long k) {
        std::lock_guard<std::mutex> lock(mutex_);
        fail_from_ = allocs_ + k;
    }
    // Allocations refused so far.
    long failures() {
        std::lock_guard<std::mutex> lock(mutex_);
        return failures_;
    }
    // A block released that was not allocated while counting.
    bool foreign_release() {
        std::lock_guard<std::mutex> lock(mutex_);
        return foreign_;
    }

private:
    static void* allocate(PmAllocator*, size_t size, size_t count) {
        std::lock_guard<std::mutex> lock(active_->mutex_);
        if (active_->fail_from_ >= 0 && active_->allocs_ >= active_->fail_from_) {
            ++active_->failures_;
            return nullptr;
        }
        void* p = std::calloc(count, size);
        if (p != nullptr) {
            active_->blocks_.insert(p);
            ++active_->allocs_;
        }
        return p;
    }
    static void release(PmAllocator*, void* p) {
        if (p == nullptr) return;
        {
            std::lock_guard<std::mutex> lock(active_->mutex_);
            if (active_->blocks_.erase(p) == 0) active_->foreign_ = true;
        }
        std::free(p);
    }

    static inline DefaultAllocCounter* active_ = nullptr;
    PmAllocator saved_{};
    std::mutex mutex_;
    std::set<void*> blocks_;
    long fail_from_ = -1;
    long allocs_ = 0;
    long failures_ = 0;
    bool foreign_ = false;
};

}  // namespace msp_test
