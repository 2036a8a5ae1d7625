// The engine's step path allocates nothing: after set-up and the initial solve, the calls
// a simulation instance makes at every integrator step (state derivative, the projection
// re-solve, the post-update and the outputs) over Robertson's generated network never
// reach malloc. Every allocation of this executable is counted (operator new included):
// through malloc replaced here, or through the sanitizer's allocation hook in a build whose
// sanitizer brings its own allocator.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>

#include "runtime/engine/ne_diag_tree.h"
#include "runtime/simulator/ne_solver_record.h"
#include "runtime/simulator/ne_solver_record_create.h"
#include "tests/fixtures/robertson/robertson_network.h"

namespace {
std::atomic<long> g_mallocs{0};
}

#if defined(MSP_SANITIZER_ALLOCATOR)
// The sanitizer owns malloc: its allocation hook counts instead (operator new included).
// The sanitizer runtime's own entry (the compiler ships no header for it).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                             size_t),
                                                         void (*free_hook)(const volatile void*));

namespace {
void count_allocation(const volatile void*, size_t) {
    g_mallocs.fetch_add(1, std::memory_order_relaxed);
}
void ignore_release(const volatile void*) {}
[[maybe_unused]] const int g_hooked =
    __sanitizer_install_malloc_and_free_hooks(count_allocation, ignore_release);
}  // namespace
#else
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);

// Exported whatever the build's default visibility (clang hides a definition of malloc under
// -fvisibility=hidden): operator new in the C++ library finds these only so.
#pragma GCC visibility push(default)
extern "C" void* malloc(size_t n) {
    g_mallocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
extern "C" void* calloc(size_t k, size_t n) {
    g_mallocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(k, n);
}
extern "C" void* realloc(void* p, size_t n) {
    g_mallocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
#pragma GCC visibility pop
#endif

namespace {

TEST(EngineStepPath, RobertsonStepsAllocateNothing) {
    {
        // The counter sees what operator new takes. Called directly: a compiler may drop the
        // allocation of a new-expression whose result does not escape.
        const long c = g_mallocs.load();
        void* volatile probe = ::operator new(12);
        ::operator delete(probe);
        ASSERT_GE(g_mallocs.load() - c, 1);
    }
    PmAllocator* a = pm_default_allocator();
    NeSolverConfig config = ne_solver_config_template();
    NeSolverOptions options{};
    options.host_solver_class = 1;  // every variable a host state, as the module runs it
    NeSolver* r = nullptr;
    ASSERT_EQ(ne_solver_setup(&r, robertson_network_create(a), nullptr, 0, &config, &options,
                              pm_lu_solver_factory(), nullptr, nullptr, nullptr, a),
              nullptr);
    ASSERT_NE(r, nullptr);
    NeDiagTree* tree = ne_diag_tree_create(a);
    double y[3] = {1.0, 0.0, 0.0}, t[1] = {0.0}, rate[3], out[3];
    NeDaeArgs args{};
    args.vars = {3, y};
    args.time = {1, t};
    PmRealVector rates{3, rate}, outputs{3, out};
    ASSERT_EQ(r->op111_initial_solve(r, &args, tree), nullptr);

    // Points along the solution; the projection pulls y3 back onto the conservation law.
    auto step = [&](double time, double y1, double y2) {
        t[0] = time, y[0] = y1, y[1] = y2, y[2] = 1.0 - y1 - y2 + 1e-9;
        EXPECT_EQ(r->output[NE_SOLVER_OUT19_STATE_DERIVATIVES](r, &args, &rates, tree), nullptr);
        EXPECT_EQ(r->op115_resolve_modes_fixed(r, &args, tree), nullptr);
        EXPECT_EQ(r->op117_post_update(r, &args), 0);
        EXPECT_EQ(r->output[NE_SOLVER_OUT13_OUTPUTS](r, &args, &outputs, tree), nullptr);
    };
    step(1e-3, 0.99996, 3e-5);  // the first call may settle caches
    const long before = g_mallocs.load();
    for (int k = 1; k <= 50; ++k) step(k * 0.1, std::exp(-0.04 * k * 0.1), 3.6e-5);
    EXPECT_EQ(g_mallocs.load() - before, 0);
    // The projection held y3 on the conservation law, and the rates conserve the total.
    EXPECT_NEAR(y[0] + y[1] + y[2], 1.0, 1e-12);
    EXPECT_NEAR(rate[0] + rate[1] + rate[2], 0.0, 1e-9);
    tree->destroy(tree);
    ne_solver_release(r);
}

}  // namespace
