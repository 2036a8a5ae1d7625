/*
 * Tests the simulator group: building it from solver records, items and observer networks, finding
 * members by kind and index, reference counting, cloning, cleanup after bad input or any failed
 * allocation, the parameter observer, the simulator hook, and replacement on re-registration. Each
 * test runs in the SimGroup fixture. Its make builds a group over two networks tagged 10 and 11
 * and checks that creation succeeded. Its teardown checks that the allocation counter and the
 * g_sim instance, item and factory counts are back to zero. Records passed to creation are
 * destroyed with the group, and also when creation fails, as the destroyed-solver counts show.
 */
#include "runtime/simulator/ne_sim_group.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "runtime/engine/ne_diag_tree.h"
#include "runtime/engine/ne_simulator_hook.h"
#include "runtime/simulator/ne_thread_registry.h"
#include "tests/runtime/foundation/default_alloc_counter.h"
#include "tests/runtime/simulator/sim_fixture.h"

namespace {

using msp_test::DefaultAllocCounter;
using msp_test::fixture_private;
using msp_test::fixture_solver_create;
using msp_test::g_sim;

// Shared by every build; ItemsByKindAndIndex reads tolerance and fixed_step back from the group's
// private copy to show that they are carried through.
const NeSolverConfig kConfig = [] {
    NeSolverConfig c{};
    c.tolerance = 1e-9;
    c.linear_solver_choice = 1;
    return c;
}();
const NeSolverOptions kOptions = [] {
    NeSolverOptions o{};
    o.fixed_step = 0.001;
    o.event_flag_a = 1;
    return o;
}();

// Reads back the tag a fixture solver was created with, so a test can tell which network an
// instance was built over (10 or 11 for make's groups).
uint64_t tag_of(NeSimInstance* instance) {
    return reinterpret_cast<uint64_t>(fixture_private(instance)->solver->w70_private);
}

// Every test starts with the thread table made, the fixture builder installed and
// the counters clear, and must end with nothing of its own left.
class SimGroup : public ::testing::Test {
protected:
    // Creation fails without an instance builder, as the bad-input case shows, so the builder is
    // installed before every test.
    void SetUp() override {
        ne_registry_for_thread();
        ne_registry_release_thread();
        ne_sim_group_set_instance_builder(msp_test::fixture_instance_create);
        g_sim.reset();
        counter.emplace();
    }
    // Releasing the thread registry first frees any group a test registered, so the leak checks
    // below also cover registered groups.
    void TearDown() override {
        ne_registry_release_thread();
        EXPECT_EQ(counter->live(), 0);
        EXPECT_FALSE(counter->foreign_release());
        counter.reset();
        EXPECT_EQ(g_sim.instances, 0);
        EXPECT_EQ(g_sim.items, 0);
        EXPECT_EQ(g_sim.factories, 0);
    }
    // Two networks (tags 10, 11), three items, observers as given.
    NeSimGroup* make(std::vector<uint64_t> observers = {}, uint64_t params1 = 0) {
        // params1 goes to the second record only; the clone test passes 4, and the clone's
        // observer then reports it in word 6 of its sizes.
        NeSolver* solvers[2] = {fixture_solver_create(10), fixture_solver_create(11, params1)};
        // Each item names a network and an output block, {1, 1} being network 1's block 1; items
        // are reached as kind 1 by position, while kind 0 reaches the networks' own instances.
        const NeSimItem items[3] = {{0, 0}, {1, 0}, {1, 1}};
        NeSimGroup* g = nullptr;
        // A null return means success, and the group comes back through g.
        EXPECT_EQ(ne_sim_group_create(&g, 2, solvers, &kConfig, &kOptions, 3, items,
                                      observers.size(), observers.data()),
                  nullptr);
        return g;
    }
    std::optional<DefaultAllocCounter> counter;
};

TEST_F(SimGroup, ItemsByKindAndIndex) {
    NeSimGroup* g = make({1});
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->network_count, 2u);
    EXPECT_EQ(g->item_count, 3u);
    EXPECT_EQ(g->observer_count, 1u);
    EXPECT_EQ(g_sim.instances, 2);
    EXPECT_EQ(g_sim.items, 3);
    // Kind 0 indexes the networks in the order their records were passed, so index 1 gives the
    // instance tagged 11.
    EXPECT_EQ(tag_of(g->get_item(g, 0, 0)), 10u);
    EXPECT_EQ(tag_of(g->get_item(g, 0, 1)), 11u);
    NeSimInstance* item2 = g->get_item(g, 1, 2);
    ASSERT_NE(item2, nullptr);
    EXPECT_EQ(fixture_private(item2)->network, 1u);
    EXPECT_EQ(fixture_private(item2)->output_block, 1);
    EXPECT_EQ(g->priv->options.fixed_step, 0.001);
    EXPECT_EQ(g->priv->config.tolerance, 1e-9);
    // Out of range: index N, index item count, an unknown kind.
    EXPECT_EQ(g->get_item(g, 0, 2), nullptr);
    EXPECT_EQ(g->get_item(g, 1, 3), nullptr);
    EXPECT_EQ(g->get_item(g, 2, 0), nullptr);
    EXPECT_EQ(g->get_item(g, -1, 0), nullptr);
    // One observer was requested, so index 0 is the only valid one.
    EXPECT_NE(g->get_observer(g, 0), nullptr);
    EXPECT_EQ(g->get_observer(g, 1), nullptr);
    // Dropping the only reference destroys both records with the group.
    g->release(g);
    EXPECT_EQ(g_sim.solvers_destroyed, 2);
}

TEST_F(SimGroup, TwoAddRefsSurviveTwoReleases) {
    NeSimGroup* g = make();
    // Each add_ref needs its own release: after two of the three releases the instances still
    // stand and no record is destroyed.
    g->add_ref(g);
    g->add_ref(g);
    g->release(g);
    g->release(g);
    EXPECT_EQ(g_sim.instances, 2);
    EXPECT_EQ(g_sim.solvers_destroyed, 0);
    g->release(g);
    EXPECT_EQ(g_sim.instances, 0);
    EXPECT_EQ(g_sim.solvers_destroyed, 2);
}

TEST_F(SimGroup, CloneRebuildsOverSolverClonesAndObserversFromTheParameterWords) {
    // Network 1 has runtime parameters, network 0 none.
    NeSimGroup* with = make({0, 1}, 4);
    // Cloning rebuilds observers from each network's parameter words rather than copying them, so
    // the observer for network 0, which has no parameters, is not rebuilt.
    NeSimGroup* copy = with->clone(with);
    ASSERT_NE(copy, nullptr);
    // One solver clone per network.
    EXPECT_EQ(g_sim.solver_clones, 2);
    EXPECT_EQ(copy->observer_count, 1u);  // only network 1
    uint64_t words[8];
    // sizes fills eight words; word 6 is the parameter value 4 given to network 1.
    copy->get_observer(copy, 0)->sizes(words, copy->get_observer(copy, 0));
    EXPECT_EQ(words[6], 4u);
    EXPECT_EQ(copy->item_count, 3u);
    // The clone's instances and solvers are new objects, yet they keep the source's tags and
    // output blocks.
    EXPECT_NE(copy->get_item(copy, 0, 0), with->get_item(with, 0, 0));
    EXPECT_NE(fixture_private(copy->get_item(copy, 0, 0))->solver,
              fixture_private(with->get_item(with, 0, 0))->solver);
    EXPECT_EQ(tag_of(copy->get_item(copy, 0, 1)), 11u);
    EXPECT_EQ(fixture_private(copy->get_item(copy, 1, 2))->output_block, 1);
    EXPECT_EQ(copy->priv->ref_count, 1);
    with->release(with);
    // Releasing the source leaves the clone's two network instances alive.
    EXPECT_EQ(g_sim.instances, 2);  // the clone shares nothing
    copy->release(copy);

    // Without observers a clone has none, whatever the parameter words say.
    NeSimGroup* without = make({}, 4);
    NeSimGroup* copy2 = without->clone(without);
    ASSERT_NE(copy2, nullptr);
    EXPECT_EQ(copy2->observer_count, 0u);
    copy2->release(copy2);
    without->release(without);
}

TEST_F(SimGroup, FailedCloneLeavesNothingBehind) {
    NeSimGroup* g = make();
    // First failure: cloning a solver record fails.
    g_sim.fail_clone = true;
    EXPECT_EQ(g->clone(g), nullptr);
    g_sim.fail_clone = false;
    // Second failure: building an instance fails partway through the clone, so what the clone had
    // already built must be undone.
    g_sim.fail_instance_at = g_sim.instance_serial + 1;  // the clone's second instance
    EXPECT_EQ(g->clone(g), nullptr);
    g->release(g);
    EXPECT_EQ(g_sim.solvers_destroyed, 4);  // two records and the two clones
}

// Each case makes creation fail and checks that g is reset to null and that every non-null record
// passed in is destroyed.
TEST_F(SimGroup, BadInputBuildsNothingAndReleasesTheRecords) {
    struct Case {
        const char* what;
        uint64_t item_network;
        uint64_t observer_network;
        bool builder;
        bool null_solver;
    };
    const Case cases[] = {{"item network out of range", 2, 0, true, false},
                          {"observer network out of range", 0, 2, true, false},
                          {"no instance builder", 0, 0, false, false},
                          {"missing solver record", 0, 0, true, true}};
    for (const Case& c : cases) {
        ne_sim_group_set_instance_builder(c.builder ? msp_test::fixture_instance_create : nullptr);
        const long destroyed = g_sim.solvers_destroyed;
        NeSolver* solvers[2] = {fixture_solver_create(1),
                                c.null_solver ? nullptr : fixture_solver_create(2)};
        const NeSimItem items[1] = {{c.item_network, 0}};
        const uint64_t observers[1] = {c.observer_network};
        // A non-null starting value shows that creation writes null on failure instead of leaving
        // g untouched.
        NeSimGroup* g = reinterpret_cast<NeSimGroup*>(1);
        EXPECT_EQ(ne_sim_group_create(&g, 2, solvers, &kConfig, &kOptions, 1, items, 1, observers),
                  nullptr);
        EXPECT_EQ(g, nullptr) << c.what;
        // With a null record there is only one solver to destroy.
        EXPECT_EQ(g_sim.solvers_destroyed - destroyed, c.null_solver ? 1 : 2) << c.what;
    }
    ne_sim_group_set_instance_builder(msp_test::fixture_instance_create);
}

TEST_F(SimGroup, EveryAllocationFailureBuildsNothingAndLeaksNothing) {
    // The fixture's counter is dropped so that the failing counter below does all the counting.
    counter.reset();
    // Allocation k of a group build fails (the two records take allocations 0 and 1).
    long k = 0;
    for (; k < 200; ++k) {
        const NeSimItem items[2] = {{0, 0}, {1, 0}};
        const uint64_t observers[1] = {1};
        const long destroyed = g_sim.solvers_destroyed;
        NeSimGroup* g = nullptr;
        long failures = 0, live = 0;
        {
            // Each pass fails one allocation further into the build, until a pass needs no
            // injected failure.
            DefaultAllocCounter failing(k + 2);
            NeSolver* solvers[2] = {fixture_solver_create(1), fixture_solver_create(2, 3)};
            ASSERT_NE(solvers[1], nullptr);
            ne_sim_group_create(&g, 2, solvers, &kConfig, &kOptions, 2, items, 1, observers);
            failures = failing.failures();
            // The group is released inside the scope, so live counts only what this build left
            // behind.
            if (g != nullptr) g->release(g);
            live = failing.live();
            EXPECT_FALSE(failing.foreign_release()) << k;
        }
        // Whether or not creation failed, both records end up destroyed.
        EXPECT_EQ(g_sim.solvers_destroyed - destroyed, 2) << k;
        EXPECT_EQ(live, 0) << k;
        // The first k with no injected failure is past the build's last allocation, so that build
        // must succeed and the loop ends.
        if (failures == 0) {
            EXPECT_NE(g, nullptr);
            break;
        }
        EXPECT_EQ(g, nullptr) << k;
    }
    EXPECT_GT(k, 10);  // a build takes many allocations, each tried failing
    EXPECT_LT(k, 200);
    counter.emplace();
}

// Observer: operation 120 counts; output 22 writes the statuses held here.
int g_set_parameters_calls = 0;
int g_assertion_output_calls = 0;
// One status per parameter assertion, read by output 22; a 0 marks a triggered assertion.
int32_t g_statuses[2] = {1, 1};
int32_t count_set_parameters(NeSolver*, const NeParameterVectors*) {
    ++g_set_parameters_calls;
    return 0;
}
// Fills the result vector from g_statuses and checks that it is given exactly one time value.
const char* assertion_states(NeSolver*, const NeDaeArgs* args, void* r, NeDiagTree*) {
    ++g_assertion_output_calls;
    EXPECT_NE(args, nullptr);
    EXPECT_EQ(args->time.count, 1u);
    auto* v = static_cast<PmIntVector*>(r);
    for (size_t i = 0; i < v->count; ++i) v->data[i] = g_statuses[i];
    return nullptr;
}

TEST_F(SimGroup, ObserverSetsParametersThenReportsParameterAssertions) {
    NeDiagTree* tree = ne_diag_tree_create(pm_default_allocator());
    NeSolver* s = fixture_solver_create(5);
    s->op120_set_parameters = count_set_parameters;
    s->output[NE_SOLVER_OUT22_PARAMETER_ASSERTIONS] = assertion_states;
    g_set_parameters_calls = g_assertion_output_calls = 0;

    NeSimObserver* o = ne_sim_observer_create(s);
    ASSERT_NE(o, nullptr);
    // Without parameter assertions: 1 and no report.
    EXPECT_EQ(o->evaluate(o, 0.0, nullptr, tree), 1);
    EXPECT_EQ(g_set_parameters_calls, 1);
    EXPECT_EQ(g_assertion_output_calls, 0);

    NeAssertionRecord records[2] = {};
    records[0].block_path = "m/A";
    records[0].message_id = "m:a";
    records[1].block_path = "m/B";
    records[1].message_id = "m:b";
    // Two assertion records make evaluate ask output 22 for their statuses.
    s->w15_parameter_assertions = 2;
    s->w46_parameter_assertions = records;
    g_statuses[0] = 1, g_statuses[1] = 1;
    EXPECT_EQ(o->evaluate(o, 0.0, nullptr, tree), 1);
    EXPECT_EQ(g_assertion_output_calls, 1);
    g_statuses[1] = 0;  // assertion 1 triggered, an error
    // One status at 0 makes evaluate return 0 and add a node whose only child is keyed by the
    // triggered assertion's message id.
    EXPECT_EQ(o->evaluate(o, 0.0, nullptr, tree), 0);
    const NeDiagNode* top = &tree->priv->root_view;
    EXPECT_EQ(std::string(top->text).rfind("At parameter initialization", 0), 0u);
    ASSERT_EQ(ne_diag_node_child_count(top), 1u);
    EXPECT_STREQ(ne_diag_node_child(top, 0)->key, "m:b");

    // sizes reports this length in word 0.
    s->w54_param_a_length = 3;
    uint64_t words[8];
    o->sizes(words, o);
    EXPECT_EQ(words[0], 3u);
    o->destroy(o);
    EXPECT_EQ(g_sim.solvers_destroyed, 0);  // the observer's reference only
    // Destroying the observer drops only its own reference, so the record still has to be released
    // here.
    ne_solver_release(s);
    tree->destroy(tree);
}

// A hook that wraps the first instance in a handle of its own.
NeSimInstance g_wrapper{};
// Receives the solver's handle and the built instance and returns the wrapper; the wrapper's
// destroy forwards to the inner instance, so releasing the group still frees it.
void* wrap_first(void* handle, void* simulator, const NeSimulatorHook*) {
    g_wrapper.priv = simulator;
    g_wrapper.op24_destroy = [](NeSimInstance* w) {
        auto* inner = static_cast<NeSimInstance*>(w->priv);
        inner->op24_destroy(inner);
    };
    EXPECT_EQ(handle, reinterpret_cast<void*>(0x51));
    return &g_wrapper;
}

TEST_F(SimGroup, FirstInstanceGoesPastTheSimulatorHookWhenItHasAHandle) {
    const NeSimulatorHook hook{wrap_first};
    EXPECT_EQ(ne_simulator_hook_install(&hook), 1);
    NeSimGroup* plain = make();
    EXPECT_NE(plain->get_item(plain, 0, 0), &g_wrapper);  // handle 0: unchanged
    plain->release(plain);

    NeSolver* s = fixture_solver_create(7);
    s->w69_instrument = reinterpret_cast<void*>(0x51);
    NeSimGroup* g = nullptr;
    // One network, no items and no observers is enough to build a group.
    ne_sim_group_create(&g, 1, &s, &kConfig, &kOptions, 0, nullptr, 0, nullptr);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->hook_handle, reinterpret_cast<void*>(0x51));
    // Once the solver carries a handle, kind 0 index 0 yields the wrapper instead of the built
    // instance.
    EXPECT_EQ(g->get_item(g, 0, 0), &g_wrapper);
    g->release(g);
    // Uninstalled so that later builds are not wrapped.
    ne_simulator_hook_install(nullptr);
}

TEST_F(SimGroup, RegisteringTwiceUnderOnePathReplacesTheFirstGroup) {
    NeSolver* first = fixture_solver_create(1);
    const NeSimItem item{0, 0};
    // Registration builds a group and stores it in the thread registry under the path; a null
    // return means success.
    EXPECT_EQ(ne_simulator_register("Obrelle/Solver Configuration_1", 1, &first, &kConfig,
                                    &kOptions, 1, &item, 0, nullptr),
              nullptr);
    NeSimRegistry* r = ne_registry_for_thread();
    NeSimGroup* registered = r->get(r, "Obrelle/Solver Configuration_1");
    ASSERT_NE(registered, nullptr);
    EXPECT_EQ(tag_of(registered->get_item(registered, 0, 0)), 1u);
    // A lease clones on the second take; replacing releases the clone too.
    r->lease(r, "Obrelle/Solver Configuration_1", 0, 0);
    r->lease(r, "Obrelle/Solver Configuration_1", 0, 0);
    // After the second lease the registry holds the group and a clone: two instances.
    EXPECT_EQ(g_sim.instances, 2);

    NeSolver* second = fixture_solver_create(2);
    // Registering again under the same path destroys the first group and its clone and clears the
    // clone flag.
    ne_simulator_register("Obrelle/Solver Configuration_1", 1, &second, &kConfig, &kOptions, 1,
                          &item, 0, nullptr);
    EXPECT_EQ(g_sim.solvers_destroyed, 2);  // the first record and its clone
    EXPECT_EQ(g_sim.instances, 1);
    registered = r->get(r, "Obrelle/Solver Configuration_1");
    EXPECT_EQ(tag_of(registered->get_item(registered, 0, 0)), 2u);
    EXPECT_EQ(r->is_cloned(r, "Obrelle/Solver Configuration_1"), 0);

    // A registration that cannot build its group registers nothing.
    NeSolver* third = fixture_solver_create(3);
    // Network 4 does not exist in a one-network group, so the build fails; the third record is
    // still destroyed.
    const NeSimItem bad{4, 0};
    ne_simulator_register("Obrelle/Solver Configuration_2", 1, &third, &kConfig, &kOptions, 1, &bad,
                          0, nullptr);
    EXPECT_EQ(r->get(r, "Obrelle/Solver Configuration_2"), nullptr);
    EXPECT_EQ(g_sim.solvers_destroyed, 3);
}

}  // namespace
