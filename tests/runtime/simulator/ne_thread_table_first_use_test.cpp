// Its own executable: the process-wide table must not exist before the test runs.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "runtime/simulator/ne_thread_registry.h"
#include "tests/runtime/simulator/sim_fixture.h"

namespace {

TEST(ThreadTable, ConcurrentFirstUseMakesOneTable) {
    ne_sim_group_set_instance_builder(msp_test::fixture_instance_create);
    msp_test::g_sim.reset();  // counted from here, also when the test is repeated
    constexpr int kThreads = 16;
    std::atomic<int> ready{0}, held{0};
    std::vector<NeSimRegistry*> registries(kThreads, nullptr);
    std::vector<int> ok(kThreads, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            ++ready;
            while (ready.load() < kThreads) std::this_thread::yield();
            registries[i] = ne_registry_for_thread();
            NeSolver* s = msp_test::fixture_solver_create(i);
            const NeSolverConfig config{};
            const NeSolverOptions options{};
            ne_simulator_register("m/Solver", 1, &s, &config, &options, 0, nullptr, 0, nullptr);
            NeSimRegistry* again = ne_registry_for_thread();
            ok[i] = again == registries[i] && again->lease(again, "m/Solver", 0, 0) != nullptr;
            // Kept alive until every thread has its registry, so that none can reuse it.
            ++held;
            while (held.load() < kThreads) std::this_thread::yield();
            ne_registry_release_thread();
        });
    }
    for (std::thread& t : threads) t.join();
    std::set<NeSimRegistry*> distinct(registries.begin(), registries.end());
    EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads));
    EXPECT_EQ(distinct.count(nullptr), 0u);
    for (int i = 0; i < kThreads; ++i) EXPECT_EQ(ok[i], 1) << i;
    EXPECT_EQ(msp_test::g_sim.instances, 0);
    EXPECT_EQ(msp_test::g_sim.solvers_destroyed, kThreads);
}

}  // namespace
