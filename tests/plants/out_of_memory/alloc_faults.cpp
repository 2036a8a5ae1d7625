// The heap entry points of the process, replaced in the test executable: a dynamically loaded
// module binds to these before the C library's. They forward to the C library's allocator; a
// build whose sanitizer brings its own allocator replaces nothing.
#include "tests/plants/out_of_memory/alloc_faults.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <dlfcn.h>
#include <execinfo.h>
#include <unistd.h>

#if !defined(MSP_SANITIZER_ALLOCATOR)

namespace {

struct State {
    bool in_window = false;
    long budget = -1;
    bool once = false;
    long allocations = 0;
    long failures = 0;
    long live = 0;
};
State g;

// With ALLOC_FAULTS_TRACE set, where each tracked block was allocated, to show what a life lost.
struct Site {
    void* p;
    long life;
    int depth;
    void* frames[24];
};
constexpr size_t kSites = 1 << 16;
Site g_sites[kSites];
size_t g_nsites = 0;
long g_life = 0;
bool g_tracing = false;
bool g_in_backtrace = false;

void remember(void* p) {
    if (!g_tracing || g_in_backtrace || g_nsites == kSites) return;
    Site& s = g_sites[g_nsites++];
    s.p = p;
    s.life = g_life;
    g_in_backtrace = true;
    s.depth = backtrace(s.frames, 24);
    g_in_backtrace = false;
}

void forget(void* p) {
    if (!g_tracing) return;
    for (size_t i = g_nsites; i-- > 0;)
        if (g_sites[i].p == p) {
            g_sites[i] = g_sites[--g_nsites];
            return;
        }
}

// Blocks allocated inside windows: open addressing, a freed slot marked as a tombstone.
constexpr int kSlotBits = 21;
constexpr size_t kSlots = size_t{1} << kSlotBits;
size_t g_used = 0;  // slots written since the table was last cleared
void* g_slots[kSlots];

void* const kTombstone = reinterpret_cast<void*>(uintptr_t{1});

size_t slot_of(const void* p) {
    return static_cast<size_t>((reinterpret_cast<uintptr_t>(p) >> 4) * 0x9E3779B97F4A7C15ull >>
                               (64 - kSlotBits));
}

bool g_full = false;  // too many blocks kept to tell them apart: the rest go uncounted

void insert(void* p) {
    for (size_t i = slot_of(p), n = 0; n < kSlots; i = (i + 1) & (kSlots - 1), ++n)
        if (g_slots[i] == nullptr || g_slots[i] == kTombstone) {
            if (g_slots[i] == nullptr) ++g_used;
            g_slots[i] = p;
            ++g.live;
            remember(p);
            return;
        }
    std::fputs("alloc_faults: too many live blocks\n", stderr);
    std::abort();
}

// Drops the tombstones: the live blocks are put in afresh.
void* g_kept[kSlots / 2 + 1];
void compact() {
    size_t n = 0;
    for (void*& slot : g_slots) {
        if (slot != nullptr && slot != kTombstone) g_kept[n++] = slot;
        slot = nullptr;
    }
    g_used = 0;
    g.live = 0;
    const bool tracing = g_tracing;
    g_tracing = false;
    for (size_t i = 0; i < n; ++i) insert(g_kept[i]);
    g_tracing = tracing;
}

// Once compacting no longer frees enough slots, tracking stops: compacting the whole table at
// every later allocation would slow a sweep through the leaks of many failed lives to a crawl.
void track(void* p) {
    if (g_full) return;
    if (g_used > kSlots / 2) {
        compact();
        if (g_used > kSlots / 4) {
            g_full = true;
            return;
        }
    }
    insert(p);
}

bool untrack(void* p) {
    if (g.live == 0) return false;
    for (size_t i = slot_of(p), n = 0; n < kSlots && g_slots[i] != nullptr;
         i = (i + 1) & (kSlots - 1), ++n)
        if (g_slots[i] == p) {
            forget(p);
            g_slots[i] = kTombstone;
            --g.live;
            return true;
        }
    return false;
}

// Whether the allocation now asked for may go ahead.
bool admit() {
    if (!g.in_window) return true;
    ++g.allocations;
    if (g.budget == 0) {
        ++g.failures;
        if (g.once) g.budget = -1;
        return false;
    }
    if (g.budget > 0) --g.budget;
    return true;
}

void* tracked(void* p) {
    if (p != nullptr && g.in_window) track(p);
    return p;
}

// The C library's allocator underneath.
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);
extern "C" void* __libc_memalign(size_t, size_t);
void* real_malloc(size_t n) { return __libc_malloc(n); }
void* real_calloc(size_t k, size_t n) { return __libc_calloc(k, n); }
void* real_realloc(void* p, size_t n) { return __libc_realloc(p, n); }
void real_free(void* p) { __libc_free(p); }
void* real_memalign(size_t a, size_t n) { return __libc_memalign(a, n); }

void* aligned(size_t alignment, size_t n) {
    if (!admit()) return nullptr;
    return tracked(real_memalign(alignment, n));
}

}  // namespace

// Exported whatever the build's default visibility: a module loaded later binds to these only if
// they are in the executable's dynamic symbols, and clang hides a definition of malloc under
// -fvisibility=hidden.
#pragma GCC visibility push(default)

extern "C" {

void* malloc(size_t n) {
    if (!admit()) return nullptr;
    return tracked(real_malloc(n));
}

void* calloc(size_t k, size_t n) {
    if (!admit()) return nullptr;
    return tracked(real_calloc(k, n));
}

void* realloc(void* p, size_t n) {
    if (p == nullptr) return malloc(n);
    if (!admit()) return nullptr;  // the block stays as it was
    const bool was = untrack(p);
    void* q = real_realloc(p, n);
    if (q == nullptr) {
        if (was) track(p);
        return nullptr;
    }
    if (was || g.in_window) track(q);
    return q;
}

void free(void* p) {
    if (p == nullptr) return;
    untrack(p);
    real_free(p);
}

void* aligned_alloc(size_t alignment, size_t n) { return aligned(alignment, n); }
void* memalign(size_t alignment, size_t n) { return aligned(alignment, n); }

int posix_memalign(void** out, size_t alignment, size_t n) {
    void* p = aligned(alignment, n);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}

}  // extern "C"

// operator new takes its blocks from malloc above, so that it fails with it.
void* operator new(size_t n) {
    if (void* p = std::malloc(n != 0 ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n) { return ::operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return std::malloc(n != 0 ? n : 1); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
    return std::malloc(n != 0 ? n : 1);
}
void* operator new(size_t n, std::align_val_t a) {
    if (void* p = aligned(static_cast<size_t>(a), n != 0 ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n, std::align_val_t a) { return ::operator new(n, a); }
void* operator new(size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return aligned(static_cast<size_t>(a), n != 0 ? n : 1);
}
void* operator new[](size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return aligned(static_cast<size_t>(a), n != 0 ? n : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

#pragma GCC visibility pop

namespace alloc_faults {

bool available() { return true; }
bool interposed() {
    const auto found = [](const char* name, void* own) { return dlsym(RTLD_DEFAULT, name) == own; };
    return found("malloc", reinterpret_cast<void*>(&malloc)) &&
           found("calloc", reinterpret_cast<void*>(&calloc)) &&
           found("realloc", reinterpret_cast<void*>(&realloc)) &&
           found("free", reinterpret_cast<void*>(&free));
}
void reset(long budget, bool once) {
    if (!g_tracing && std::getenv("ALLOC_FAULTS_TRACE") != nullptr) {
        void* warm[2];
        backtrace(warm, 2);  // loads the unwinder outside any window
        g_tracing = true;
    }
    ++g_life;
    g.budget = budget;
    g.once = once;
    g.allocations = 0;
    g.failures = 0;
    // With nothing live, the tombstones go too.
    if (g.live == 0 && g_used != 0) {
        std::memset(g_slots, 0, sizeof g_slots);
        g_used = 0;
        g_full = false;
    }
}
long allocations() { return g.allocations; }
long failures() { return g.failures; }
long live() { return g.live; }
bool counting() { return !g_full; }
void print_sites() {
    for (size_t i = 0; i < g_nsites; ++i)
        if (g_sites[i].life == g_life) {
            std::fprintf(stderr, "alloc_faults: block %p left by this life, allocated at\n",
                         g_sites[i].p);
            backtrace_symbols_fd(g_sites[i].frames, g_sites[i].depth, STDERR_FILENO);
        }
}

Window::Window() : outer_(!g.in_window) { g.in_window = true; }
Window::~Window() {
    if (outer_) g.in_window = false;
}

}  // namespace alloc_faults

#else

namespace alloc_faults {
bool available() { return false; }
bool interposed() { return false; }
void reset(long, bool) {}
long allocations() { return 0; }
long failures() { return 0; }
long live() { return 0; }
bool counting() { return true; }
void print_sites() {}
Window::Window() : outer_(false) {}
Window::~Window() {}
}  // namespace alloc_faults

#endif
