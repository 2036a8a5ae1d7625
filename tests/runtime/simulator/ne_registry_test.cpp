/*
 * Tests the per-thread simulator registry, whose named entries hold simulator groups. Leasing an
 * item or an observer a second time clones the group, and replacing, removing or releasing an
 * entry destroys every group it owns. Groups come from the fixture's solver and instance builders,
 * whose counters in g_sim record instances, clones and destroyed solvers. A default-allocation
 * counter checks that each test frees what it allocated. Later tests reach the same registry
 * through the thread table and the simulator call layer, leasing on one thread and releasing on
 * another.
 */
#include "runtime/simulator/ne_registry.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/simulator/ne_simulator_calls.h"
#include "runtime/simulator/ne_thread_registry.h"
#include "tests/runtime/foundation/default_alloc_counter.h"
#include "tests/runtime/simulator/sim_fixture.h"

namespace {

using msp_test::DefaultAllocCounter;
using msp_test::fixture_private;
using msp_test::fixture_solver_create;
using msp_test::g_sim;

// A group of one network (tag) with one item and one observer.
NeSimGroup* make_group(uint64_t tag) {
    // The tag is kept in the solver, so tag_of can later tell which group an instance came from.
    NeSolver* s = fixture_solver_create(tag);
    const NeSimItem item{0, 0};
    const uint64_t observer = 0;
    const NeSolverConfig config{};
    const NeSolverOptions options{};
    // g starts null, so if the create call never stores a group the caller gets nullptr.
    NeSimGroup* g = nullptr;
    ne_sim_group_create(&g, 1, &s, &config, &options, 1, &item, 1, &observer);
    return g;
}

uint64_t tag_of(NeSimInstance* instance) {
    // Reads back the tag given to fixture_solver_create; the clone tests rely on a clone carrying
    // its source's tag.
    return reinterpret_cast<uint64_t>(fixture_private(instance)->solver->w70_private);
}

std::vector<std::string> names(NeSimRegistry* r) {
    std::vector<std::string> out;
    // Walks the entry list from its head, so the names come out in list order;
    // AddOverAnExistingNameKeepsItsPlace compares that order.
    for (NeSimRegistryNode* n = r->cell->head; n != nullptr; n = n->next) out.push_back(n->name);
    return out;
}

class Registry : public ::testing::Test {
protected:
    void SetUp() override {
        ne_registry_for_thread();  // the process-wide table exists before counting
        ne_registry_release_thread();
        // Groups built during the test get fixture instances, which g_sim counts.
        ne_sim_group_set_instance_builder(msp_test::fixture_instance_create);
        g_sim.reset();
        // The counter starts only after the thread-table set-up above, so it sees only the test's
        // own allocations.
        counter.emplace();
        r = ne_registry_create();
        ASSERT_NE(r, nullptr);
    }
    void TearDown() override {
        // The registry is destroyed and the thread table released before the counter is read,
        // because both still own memory until then.
        if (r != nullptr) r->destroy(r);
        ne_registry_release_thread();
        // Nothing allocated during the test may stay live, and nothing allocated elsewhere may be
        // freed through the counter.
        EXPECT_EQ(counter->live(), 0);
        EXPECT_FALSE(counter->foreign_release());
        counter.reset();
        EXPECT_EQ(g_sim.instances, 0);
    }
    std::optional<DefaultAllocCounter> counter;
    NeSimRegistry* r = nullptr;
};

TEST_F(Registry, SecondLeaseOfAnItemClonesTheGroup) {
    NeSimGroup* g = make_group(3);
    ASSERT_EQ(r->add(r, "m/Solver", g), 0);
    NeSimInstance* first = r->lease(r, "m/Solver", 0, 0);
    // The first lease of an item hands out the registered group's own instance without cloning.
    EXPECT_EQ(first, g->get_item(g, 0, 0));
    EXPECT_EQ(r->is_cloned(r, "m/Solver"), 0);
    NeSimInstance* second = r->lease(r, "m/Solver", 0, 0);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(tag_of(second), 3u);
    // The second lease of the same item makes a new instance over a cloned solver that keeps tag
    // 3.
    EXPECT_EQ(g_sim.solver_clones, 1);
    EXPECT_EQ(r->is_cloned(r, "m/Solver"), 1);
    EXPECT_EQ(r->get(r, "m/Solver"), g);  // still the registered group
    EXPECT_EQ(g_sim.instances, 2);        // the older lease stays valid
    // A third lease clones the clone.
    r->lease(r, "m/Solver", 0, 0);
    EXPECT_EQ(g_sim.solver_clones, 2);
    r->remove(r, "m/Solver");
    // Removing the entry destroys the original solver and both clones: 1 + 2 = 3.
    EXPECT_EQ(g_sim.solvers_destroyed, 3);
}

TEST_F(Registry, KindsAndObserversHaveTheirOwnFlags) {
    r->add(r, "m/Solver", make_group(1));
    // Kind 0, kind 1 and observer 0 each keep their own taken flag, so these three leases clone
    // nothing.
    EXPECT_NE(r->lease(r, "m/Solver", 0, 0), nullptr);
    EXPECT_NE(r->lease(r, "m/Solver", 1, 0), nullptr);
    EXPECT_NE(r->lease_observer(r, "m/Solver", 0), nullptr);
    EXPECT_EQ(g_sim.solver_clones, 0);  // no flag was taken twice

    // After a clone every flag is clear: the kind-1 item leased before the clone
    // leases from the clone without cloning again.
    r->lease(r, "m/Solver", 0, 0);
    EXPECT_EQ(g_sim.solver_clones, 1);
    NeSimInstance* item = r->lease(r, "m/Solver", 1, 0);
    EXPECT_EQ(g_sim.solver_clones, 1);
    // The clone is the tail of the entry's history.
    NeSimRegistryNode* node = r->cell->head;
    // The entry's history runs from the registered group to the newest clone, which is the tail.
    NeSimGroup* newest = node->entry->priv->tail->group;
    EXPECT_EQ(item, newest->get_item(newest, 1, 0));
    EXPECT_EQ(r->lease_observer(r, "m/Solver", 0), newest->get_observer(newest, 0));
    EXPECT_EQ(g_sim.solver_clones, 1);
}

TEST_F(Registry, OutOfRangeAndUnknownNamesChangeNothing) {
    r->add(r, "m/Solver", make_group(1));
    // The group holds one item at index 0, so index 1 is out of range for both kinds, and kind 2
    // does not exist.
    EXPECT_EQ(r->lease(r, "m/Solver", 0, 1), nullptr);
    EXPECT_EQ(r->lease(r, "m/Solver", 1, 1), nullptr);
    EXPECT_EQ(r->lease(r, "m/Solver", 2, 0), nullptr);
    EXPECT_EQ(r->lease_observer(r, "m/Solver", 1), nullptr);
    EXPECT_EQ(r->lease(r, "m/Other", 0, 0), nullptr);
    EXPECT_EQ(r->lease_observer(r, "m/Other", 0), nullptr);
    EXPECT_EQ(r->get(r, "m/Other"), nullptr);
    EXPECT_EQ(r->is_cloned(r, "m/Other"), 0);
    // A null name finds no entry rather than failing.
    EXPECT_EQ(r->lease(r, nullptr, 0, 0), nullptr);
    r->remove(r, "m/Other");
    EXPECT_EQ(g_sim.solver_clones, 0);
    EXPECT_EQ(names(r), std::vector<std::string>{"m/Solver"});
    // Names compare exactly: a prefix of a name is another name.
    EXPECT_EQ(r->get(r, "m/Solve"), nullptr);
}

TEST_F(Registry, FailedCloneLeavesTheLeasesAsTheyWere) {
    r->add(r, "m/Solver", make_group(1));
    r->lease(r, "m/Solver", 0, 0);
    g_sim.fail_clone = true;
    // The clone fails, so the lease returns nullptr and the entry still counts as not cloned.
    EXPECT_EQ(r->lease(r, "m/Solver", 0, 0), nullptr);
    EXPECT_EQ(r->is_cloned(r, "m/Solver"), 0);
    g_sim.fail_clone = false;
    // The flag stayed set: the next lease clones.
    EXPECT_NE(r->lease(r, "m/Solver", 0, 0), nullptr);
    EXPECT_EQ(r->is_cloned(r, "m/Solver"), 1);
}

TEST_F(Registry, AddOverAnExistingNameKeepsItsPlace) {
    r->add(r, "a", make_group(1));
    r->add(r, "b", make_group(2));
    r->add(r, "c", make_group(3));
    r->lease(r, "b", 0, 0);
    // The second lease of b clones, so b's history holds two groups.
    r->lease(r, "b", 0, 0);  // a clone in b's history
    r->add(r, "b", make_group(4));
    // Adding over b destroys both groups in its history: the registered one and its clone.
    EXPECT_EQ(g_sim.solvers_destroyed, 2);  // b's group and its clone
    // The new group takes b's old place between a and c instead of moving to the end.
    EXPECT_EQ(names(r), (std::vector<std::string>{"a", "b", "c"}));
    NeSimGroup* b = r->get(r, "b");
    EXPECT_EQ(tag_of(b->get_item(b, 0, 0)), 4u);
    // The replacement starts with no clone history.
    EXPECT_EQ(r->is_cloned(r, "b"), 0);
    // A null group is refused with 1 and adds no entry.
    EXPECT_EQ(r->add(r, "d", nullptr), 1);
}

TEST_F(Registry, RemoveByPrefix) {
    for (const char* name : {"Obrelle/Solver Configuration_1", "Norvanth/Solver Configuration",
                             "Obrelle/Solver Configuration_2"})
        r->add(r, name, make_group(1));
    // Removal matches the start of the name, so both Obrelle entries go and Norvanth stays.
    r->remove_prefix(r, "Obrelle/");
    EXPECT_EQ(names(r), std::vector<std::string>{"Norvanth/Solver Configuration"});
    r->add(r, "x", make_group(2));
    // Every name starts with the empty prefix, so this empties the registry.
    r->remove_prefix(r, "");
    EXPECT_TRUE(names(r).empty());
    r->add(r, "y", make_group(3));
    r->clear(r);
    EXPECT_TRUE(names(r).empty());
    EXPECT_EQ(g_sim.instances, 0);
}

TEST_F(Registry, AllocationFailuresWhileAddingLeakNothing) {
    // The fixture's registry and counter are dropped because each round uses its own counter.
    r->destroy(r);
    r = nullptr;
    counter.reset();
    long k = 0;
    for (; k < 100; ++k) {
        long failures = 0, live = 0;
        int32_t added = 1;
        {
            DefaultAllocCounter failing;
            NeSimGroup* g = make_group(1);
            NeSimRegistry* fresh = ne_registry_create();
            // Allocation k and later fail. For example, if add needs five allocations, rounds k =
            // 0 to 4 fail inside add and round 5 succeeds.
            failing.fail_after(k);  // failures start once the group and registry exist
            added = fresh->add(fresh, "m/Solver", g);
            // Failures are read before destroy, so they count only what add attempted.
            failures = failing.failures();
            fresh->destroy(fresh);
            live = failing.live();
            EXPECT_FALSE(failing.foreign_release()) << k;
        }
        EXPECT_EQ(live, 0) << k;
        // Whether add succeeded or failed, the group is gone once the registry is destroyed. A
        // failed add must therefore release the group it was given.
        EXPECT_EQ(g_sim.instances, 0) << k;
        // The first round with no failure is the first k large enough for add to finish; it must
        // succeed, and the loop stops there.
        if (failures == 0) {
            EXPECT_EQ(added, 0);
            break;
        }
        EXPECT_EQ(added, 1) << k;
    }
    // Rounds 0 to 3 must all fail, so add allocates at least four times.
    EXPECT_GT(k, 3);
    // TearDown reads the counter, so it is recreated here.
    counter.emplace();
}

TEST(RepeatedChar, EmptyOrAllTheSameCharacter) {
    struct Case {
        const char* text;
        size_t length;
        char c;
        int32_t expected;
    };
    // The check covers only the first length characters: "aab" with length 2 is all a. Empty text,
    // including a null pointer with length 0, counts as repeated.
    const Case cases[] = {{"", 0, 'x', 1},    {"aaa", 3, 'a', 1}, {"aab", 3, 'a', 0},
                          {"aab", 2, 'a', 1}, {"baa", 3, 'a', 0}, {nullptr, 0, 'a', 1}};
    for (const Case& c : cases)
        EXPECT_EQ(ne_string_is_repeated_char(c.text, c.length, c.c), c.expected)
            << (c.text ? c.text : "NULL") << " " << c.length;
}

// Thread table ----------------------------------------------------------------

TEST_F(Registry, EachThreadHasItsOwnRegistry) {
    NeSimRegistry* mine = ne_registry_for_thread();
    ASSERT_NE(mine, nullptr);
    // A thread's registry is made once and returned on every later call.
    EXPECT_EQ(ne_registry_for_thread(), mine);
    mine->add(mine, "m/Solver", make_group(1));

    NeSimRegistry* theirs = nullptr;
    bool leased_there = true;
    std::thread t([&] {
        // A thread that never registered: releasing changes nothing.
        ne_registry_release_thread();
        theirs = ne_registry_for_thread();
        // The other thread's registry starts empty and cannot see this thread's m/Solver, so the
        // lease fails.
        leased_there = theirs->lease(theirs, "m/Solver", 0, 0) != nullptr;
        ne_registry_release_thread();
    });
    t.join();
    EXPECT_NE(theirs, nullptr);
    EXPECT_NE(theirs, mine);
    EXPECT_FALSE(leased_there);
    EXPECT_EQ(ne_registry_for_thread(), mine);  // untouched by the other thread
    EXPECT_NE(mine->get(mine, "m/Solver"), nullptr);
    ne_registry_release_thread();  // terminate drops this thread's registry with its groups
    // Releasing the thread's registry destroys the groups it held, leaving no instances.
    EXPECT_EQ(g_sim.instances, 0);
}

// A host may start a block on one thread and terminate it on another: its leases go back to
// the registry they came from, and the groups go with the last of them.
TEST_F(Registry, LeasesGoBackToTheirRegistryFromAnyThread) {
    const char* path = "m/Solver";
    NeSolver* s = fixture_solver_create(7);
    const NeSimItem item{0, 0};
    const NeSolverConfig config{};
    const NeSolverOptions options{};
    // Zero observers are passed here; the path is registered in this thread's registry.
    ne_simulator_register(path, 1, &s, &config, &options, 1, &item, 0, nullptr);
    // Two blocks on this thread: the second lease clones the group.
    NeSimInstance* first = ne_simulator_lease(path, 0, 0);
    NeSimInstance* second = ne_simulator_lease(path, 0, 0);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(first, second);
    NeSimRegistry* mine = ne_registry_of_thread();
    ASSERT_NE(mine, nullptr);
    auto terminate_elsewhere = [&](NeSimInstance* leased) {
        std::thread t([&] {
            // The lease goes back to the registry it came from, even though this thread has none.
            ne_simulator_release_lease(path, leased);
            ne_simulator_registry_drop();
            // ne_registry_of_thread only looks up a registry and makes none, unlike
            // ne_registry_for_thread.
            EXPECT_EQ(ne_registry_of_thread(), nullptr);  // nothing made on this thread
        });
        t.join();
    };
    terminate_elsewhere(first);
    // The other block still runs on its simulators.
    EXPECT_EQ(ne_simulator_is_leased(path), 1);
    EXPECT_NE(mine->get(mine, path), nullptr);
    EXPECT_EQ(tag_of(second), 7u);
    terminate_elsewhere(second);
    // The last lease took the groups and this thread's emptied registry with it.
    EXPECT_EQ(ne_simulator_is_leased(path), 0);
    EXPECT_EQ(g_sim.instances, 0);
    // The last release removed the entry, and this thread's registry with it, because nothing else
    // was left in it.
    EXPECT_EQ(ne_registry_of_thread(), nullptr);

    // A registry that still holds a group (registered, not yet leased) stays.
    NeSolver* again = fixture_solver_create(8);
    ne_simulator_register(path, 1, &again, &config, &options, 1, &item, 0, nullptr);
    NeSimInstance* third = ne_simulator_lease(path, 0, 0);
    NeSolver* other = fixture_solver_create(9);
    ne_simulator_register("m/Other", 1, &other, &config, &options, 1, &item, 0, nullptr);
    // This time m/Other remains in the registry, so only the entry for path is removed.
    terminate_elsewhere(third);
    ASSERT_NE(ne_registry_of_thread(), nullptr);
    EXPECT_EQ(ne_registry_of_thread()->get(ne_registry_of_thread(), path), nullptr);
    EXPECT_NE(ne_registry_of_thread()->get(ne_registry_of_thread(), "m/Other"), nullptr);
    ne_simulator_registry_drop();
    EXPECT_EQ(ne_registry_of_thread(), nullptr);
}

// A block whose start failed before it leased: its terminate, with no simulator or one never
// leased, releases the path's registration itself.
TEST_F(Registry, ReleasingAPathNeverLeasedDropsItsRegistration) {
    const char* path = "m/Solver";
    const NeSimItem item{0, 0};
    const NeSolverConfig config{};
    const NeSolverOptions options{};
    // An instance the registry never handed out; releasing it must still drop the registration.
    NeSimInstance stranger{};
    for (const NeSimInstance* simulator : {static_cast<const NeSimInstance*>(nullptr),
                                           static_cast<const NeSimInstance*>(&stranger)}) {
        NeSolver* s = fixture_solver_create(5);
        ne_simulator_register(path, 1, &s, &config, &options, 1, &item, 0, nullptr);
        NeSimRegistry* mine = ne_registry_of_thread();
        ASSERT_NE(mine, nullptr);
        ASSERT_NE(mine->get(mine, path), nullptr);
        ASSERT_GT(g_sim.instances, 0);
        // With a null instance or an unknown one, the release removes path's entry and destroys
        // its group.
        ne_simulator_release_lease(path, simulator);
        EXPECT_EQ(mine->get(mine, path), nullptr);
        EXPECT_EQ(g_sim.instances, 0);
        // Clears the thread's registry so the next round registers from scratch.
        ne_simulator_registry_drop();
    }
}

TEST_F(Registry, ThreadsLeasingOneBlockPathGetIndependentGroups) {
    constexpr int kThreads = 8;
    std::vector<NeSimInstance*> leased(kThreads * 2, nullptr);
    std::vector<int> cloned(kThreads, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            for (int round = 0; round < 20; ++round) {
                NeSolver* s = fixture_solver_create(100 + i);
                const NeSimItem item{0, 0};
                const NeSolverConfig config{};
                const NeSolverOptions options{};
                // Each thread registers the same path in its own registry; the paths never collide
                // across threads.
                ne_simulator_register("Obrelle/Solver Configuration_1", 1, &s, &config, &options, 1,
                                      &item, 0, nullptr);
                NeSimRegistry* reg = ne_registry_for_thread();
                leased[2 * i] = reg->lease(reg, "Obrelle/Solver Configuration_1", 0, 0);
                // The second lease in a round clones that thread's group, so is_cloned reports 1.
                leased[2 * i + 1] = reg->lease(reg, "Obrelle/Solver Configuration_1", 0, 0);
                cloned[i] = reg->is_cloned(reg, "Obrelle/Solver Configuration_1");
                // A tag other than 100 + i would mean the lease reached another thread's group.
                if (tag_of(leased[2 * i]) != static_cast<uint64_t>(100 + i) ||
                    tag_of(leased[2 * i + 1]) != static_cast<uint64_t>(100 + i))
                    cloned[i] = -1;  // another thread's group
                // Each round destroys its registered solver and its one clone.
                reg->remove(reg, "Obrelle/Solver Configuration_1");
                ne_registry_release_thread();
            }
        });
    }
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) EXPECT_EQ(cloned[i], 1) << i;
    // One clone per round: 8 threads × 20 rounds = 160.
    EXPECT_EQ(g_sim.solver_clones, kThreads * 20);
    // Two solvers are destroyed per round, giving 320.
    EXPECT_EQ(g_sim.solvers_destroyed, kThreads * 20 * 2);
}

}  // namespace
