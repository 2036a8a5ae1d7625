#pragma once
#include <new>
// Heap failures for the test executable and every module it loads: malloc, calloc, realloc, the
// aligned allocators and operator new (replaced here) all pass through one counter. Inside a
// Window, the allocations past the budget fail (NULL, or std::bad_alloc from operator new) as
// when memory runs out, and the blocks allocated there and not freed yet are counted. One thread
// only: the modules run on the thread that calls them.
namespace alloc_faults {

// False in a build whose sanitizer owns the heap: nothing is replaced there.
bool available();
// Whether a module loaded now allocates through the replacements: the process-wide lookup of
// malloc, calloc, realloc and free finds them.
bool interposed();
// The next `budget` allocations inside windows succeed and every later one fails (a negative
// budget never fails); with `once`, only the one after them fails, as when memory is short for a
// moment. The counts start again.
void reset(long budget, bool once = false);
long allocations();  // allocations asked for inside windows since reset(), failed ones included
long failures();     // of those, the ones refused
long live();         // blocks allocated inside windows and not freed since
bool counting();     // false once too many blocks are kept to tell them apart
// With ALLOC_FAULTS_TRACE set in the environment, prints to stderr where each block allocated
// since the last reset() and still live was allocated.
void print_sites();

class Window {
public:
    Window();
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

private:
    [[maybe_unused]] bool outer_;  // unread where a sanitizer owns the heap
};

// One call in a window with the allocations from the k-th on failing (`once`: the k-th alone):
// whether it let std::bad_alloc out, and how many allocations were refused.
struct FailingRun {
    bool threw;
    long failed;
};
template <class Call>
FailingRun run_failing(long k, Call&& call, bool once = false) {
    FailingRun r{false, 0};
    reset(k, once);
    {
        Window heap;
        try {
            call();
        } catch (const std::bad_alloc&) {
            r.threw = true;
        }
    }
    r.failed = failures();
    reset(-1);
    return r;
}

}  // namespace alloc_faults

// First in a test that runs calls under a failing heap: skips where a sanitizer owns the heap,
// fails where the replacements would not see the allocations of loaded libraries (then no
// module's or library's own allocation could fail, and every run would pass).
#define ALLOC_FAULTS_NEED_HEAP()                                                       \
    do {                                                                               \
        if (!alloc_faults::available()) GTEST_SKIP() << "the sanitizer owns the heap"; \
        ASSERT_TRUE(alloc_faults::interposed())                                        \
            << "loaded libraries would allocate past the replaced heap";               \
    } while (false)
