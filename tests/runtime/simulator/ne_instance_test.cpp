// The simulation instance and the output objects over the two-state fixture
// network: which solver operations a call runs, what comes back in the
// simulation data, and that a step's evaluations allocate nothing; the input
// columns of second-order signals over a hand-made explicit-linear record.
#include <gtest/gtest.h>

#include "tests/runtime/simulator/ne_instance_fixture.h"

namespace {

using namespace instance_test;

TEST(InstanceInitMode, SelectorsAndStartTime) {
    const struct {
        uint8_t s1, s2;
        double time;
        int mode;
    } cases[] = {{0, 0, 0.0, 2}, {0, 0, 3.0, 2}, {1, 0, 3.0, 1},
                 {0, 1, 0.0, 2}, {0, 1, 3.0, 0}, {1, 1, 3.0, 0}};
    for (const auto& c : cases) {
        NeSolverOptions o{};
        o.selector_1 = c.s1;
        o.selector_2 = c.s2;
        EXPECT_EQ(ne_instance_init_mode(&o, c.time), c.mode) << int(c.s1) << int(c.s2) << c.time;
    }
}

// The first outputs call runs the chosen initial solve once; the packed state
// carries what the solve set.
TEST(Instance, FirstOutputsRunsTheInitialSolveOnce) {
    const struct {
        uint8_t s1, s2;
        double start;
        int slot;
    } cases[] = {{0, 0, 0.0, 111}, {1, 0, 0.0, 112}, {0, 1, 0.5, 113}};
    for (const auto& c : cases) {
        NeSolverOptions o = Net::start_options();
        o.selector_1 = c.s1;
        o.selector_2 = c.s2;
        o.start_time = c.start;
        Net n(o);
        EXPECT_EQ(n.calls(126), 1);
        ASSERT_EQ(n.outputs(0.0), 0);
        ASSERT_EQ(n.outputs(0.0), 0);
        for (int slot : {111, 112, 113}) EXPECT_EQ(n.calls(slot), slot == c.slot ? 1 : 0) << slot;
        EXPECT_EQ(n.calls(121), 1);
        EXPECT_EQ(n.calls(211), 2);
        if (c.slot == 111) {
            EXPECT_EQ(n.packed[0], 1.0);
            EXPECT_EQ(n.packed[1], 0.0);
        }
    }
}

// Settings the solver refuses fail the initialisation with the solver's text.
TEST(Instance, InitialiseFailsWhenTheSolverRefusesTheSettings) {
    script().reset();
    NeOutputObjectFactory* factory = nullptr;
    NeSimInstance* inst =
        ne_instance_create(&factory, twostate::solver_create(), pm_default_allocator());
    NeDiagTree* tree = ne_diag_tree_create_default();
    const NeSolverOptions o = Net::start_options();
    script().fail_slot = 126;
    EXPECT_EQ(ne_simulator_initialize(inst, &o, tree), -1);
    EXPECT_STREQ(tree->priv->root_view.text, "Scripted failure of operation 126.");
    script().fail_slot = -1;
    EXPECT_EQ(ne_simulator_initialize(inst, &o, tree), 0);
    ne_diag_tree_destroy(tree);
    inst->op24_destroy(inst);
    factory->destroy(factory);
}

TEST(Instance, FailedFirstSolveIsNotRetried) {
    Net n;
    script().fail_slot = 111;
    EXPECT_EQ(n.outputs(0.0), -1);
    script().fail_slot = -1;
    EXPECT_EQ(n.outputs(0.0), 0);
    EXPECT_EQ(n.calls(111), 1);
    EXPECT_EQ(n.calls(121), 0);
}

// With flag byte 2 no solve runs: the saved states and cached outputs come back.
TEST(Instance, CachedOutputsRunNoSolve) {
    Net n;
    ASSERT_EQ(n.outputs(0.0), 0);
    ASSERT_EQ(n.block_outputs(0.0), 0);
    n.x[0] = 5.0;
    n.packed[0] = n.y[0] = -1.0;
    script().calls = {};
    n.flag(2, 1);
    n.flag(1, 1);
    n.flag(3, 1);
    EXPECT_EQ(n.outputs(3.0), 0);
    EXPECT_EQ(n.block_outputs(3.0), 0);
    EXPECT_EQ(n.x[0], 1.0);
    EXPECT_EQ(n.packed[0], 1.0);
    EXPECT_EQ(n.y[0], 1.0);
    int total = 0;
    for (int c : script().calls) total += c;
    EXPECT_EQ(total, 1);
    EXPECT_EQ(n.calls(211), 1);
}

// A quiet call (initialised, flags clear) packs the current states, over a kept record too; a view
// shorter than the pack takes its first values, and a cached call still brings back every state.
TEST(Instance, QuietCallsPackIntoTheViewAndTheCache) {
    for (const bool kept : {false, true}) {
        Net n;
        ASSERT_EQ(n.outputs(0.0), 0);
        if (kept) ne_sim_data_keep_installed(n.data);
        n.x[0] = 2.0;
        n.x[1] = 3.0;
        n.packed[1] = 7.0;
        *n.data->outputs(n.data) = {1, n.packed};
        ASSERT_EQ(ne_simulator_call(n.inst, 2, n.data, n.tree), 0);
        EXPECT_EQ(n.packed[0], 2.0) << kept;
        EXPECT_EQ(n.packed[1], 7.0) << kept;
        n.x[0] = n.x[1] = 9.0;
        n.flag(2, 1);
        EXPECT_EQ(n.outputs(0.0), 0);
        EXPECT_EQ(n.x[0], 2.0) << kept;
        EXPECT_EQ(n.x[1], 3.0) << kept;
        EXPECT_EQ(n.packed[1], 3.0) << kept;
    }
}

TEST(Instance, DerivativesOfTheNetwork) {
    Net n;
    ASSERT_EQ(n.outputs(3.0), 0);
    n.x[0] = 0.25;
    n.x[1] = -0.5;
    n.fill(3.0);
    ASSERT_EQ(ne_simulator_call(n.inst, 6, n.data, n.tree), 0);
    EXPECT_EQ(n.dx[0], -0.25 + 3.0);
    EXPECT_EQ(n.dx[1], 0.25 + 1.0);
    *n.data->derivatives(n.data) = {1, n.dx};
    EXPECT_EQ(ne_simulator_call(n.inst, 6, n.data, n.tree), -1);  // a short buffer is refused
}

// The mass values, before and after they are known to be constant, and the explicit derivatives
// refuse a short or missing buffer by name and write nothing.
TEST(Instance, ShortMassAndDerivativeBuffersAreRefused) {
    const struct {
        int k;
        const char* what;
        bool mass;
    } cases[] = {{5, "mass-matrix", true}, {7, "derivative", false}};
    for (const auto& c : cases) {
        Net n;
        n.fill(0.0);
        double buffer[2] = {-7.0, -7.0};
        NeSimView* view = c.mass ? n.data->mass_values(n.data) : n.data->derivatives(n.data);
        const std::string text = std::string("The ") + c.what +
                                 " buffer handed to the simulator is missing or too short.";
        for (int round = 0; round < 2; ++round) {
            for (const NeSimView bad : {NeSimView{1, buffer}, NeSimView{2, nullptr}}) {
                *view = bad;
                n.tree->reset(n.tree);
                EXPECT_EQ(ne_simulator_call(n.inst, c.k, n.data, n.tree), -1) << c.k << round;
                EXPECT_EQ(buffer[0], -7.0) << c.k << round;
                EXPECT_EQ(n.tree->priv->root_view.text, text) << c.k << round;
            }
            *view = {2, buffer};
            ASSERT_EQ(ne_simulator_call(n.inst, c.k, n.data, n.tree), 0) << c.k;
            buffer[0] = -7.0;
        }
    }
}

// Without a states or time view the solver works in the instance's stand-ins: the states the
// initial solve writes there do not become the time, which stays 0.
TEST(Instance, StatesWrittenWithoutAViewDoNotBecomeTheTime) {
    Net n;
    n.fill(0.0);
    *n.data->time(n.data) = {0, nullptr};
    *n.data->states(n.data) = {0, nullptr};
    ASSERT_EQ(ne_simulator_call(n.inst, 2, n.data, n.tree), 0);
    EXPECT_EQ(n.packed[0], 1.0);  // the initial solve's x1, packed from the stand-in
    script().fail_above = -1.0;   // the next evaluation fails and names its time
    ne_diag_tree_reset(n.tree);
    ASSERT_EQ(ne_simulator_call(n.inst, 6, n.data, n.tree), -1);
    EXPECT_NE(std::string(n.tree->priv->root_view.text).find(" at time 0."), std::string::npos)
        << n.tree->priv->root_view.text;
}

TEST(Instance, RestoreRequestsARestartOnlyOfAnInitialisedInstance) {
    Net fresh;
    NeSnapshot* snap = fresh.inst->op25_simstate_get(fresh.inst);
    EXPECT_EQ(fresh.inst->op26_simstate_set(snap, fresh.inst, fresh.tree), 0);
    EXPECT_EQ(fresh.outputs(0.0), 0);
    EXPECT_EQ(fresh.calls(111), 1);
    EXPECT_EQ(fresh.calls(113), 0);
    ne_snapshot_free(snap);
    // A state saved after the first solve restores into the initialised instance as
    // a restart at the next outputs call.
    snap = fresh.inst->op25_simstate_get(fresh.inst);
    ASSERT_EQ(snap->int_count, 3u);
    EXPECT_EQ(snap->ints[0], 1);
    EXPECT_EQ(fresh.inst->op26_simstate_set(snap, fresh.inst, fresh.tree), 0);
    EXPECT_EQ(fresh.outputs(0.0), 0);
    EXPECT_EQ(fresh.calls(111), 1);
    EXPECT_EQ(fresh.calls(113), 1);
    ne_snapshot_free(snap);
    // A snapshot without the instance's words is refused with the record's own mismatch text.
    NeSnapshot* empty = ne_snapshot_create_empty();
    EXPECT_EQ(fresh.inst->op26_simstate_set(empty, fresh.inst, fresh.tree), -1);
    EXPECT_STREQ(fresh.tree->priv->root_view.text,
                 "Unable to restore SimState due to model changes.");
    ne_snapshot_free(empty);
}

TEST(Instance, SizesStartVectorsAndStiffnessCheck) {
    Net n;
    NeInstanceSizes z;
    n.inst->op17_sizes(&z, n.inst);
    EXPECT_EQ(z.states, 2u);
    EXPECT_EQ(z.output_width, 2u);
    EXPECT_EQ(z.sample_rates_plus_1, 1u);
    EXPECT_EQ(z.mass_nnz, 2u);
    ASSERT_EQ(z.input_ports->count, 1u);
    EXPECT_EQ(z.input_ports->data[0], 4);
    double a[2] = {7, 7}, b[2] = {7, 7};
    n.fill(0.0);
    *n.data->start_vector_a(n.data) = {2, a};
    *n.data->start_vector_b(n.data) = {2, b};
    EXPECT_EQ(ne_simulator_call(n.inst, 15, n.data, n.tree), 0);
    EXPECT_EQ(a[1], 0.0);
    EXPECT_TRUE(std::isinf(b[1]));
    // The stiffness check runs the diagnostic once per instance.
    EXPECT_EQ(n.calls(127), 0);
    EXPECT_EQ(ne_simulator_call(n.inst, 22, n.data, n.tree), 0);
    EXPECT_EQ(n.calls(127), 1);
    EXPECT_EQ(ne_simulator_call(n.inst, 22, n.data, n.tree), 0);
    EXPECT_EQ(n.calls(127), 1);
}

// One step's evaluations (outputs of both simulators, derivatives, update) allocate nothing.
TEST(Instance, StepEvaluationDoesNotAllocate) {
    Net n;
    ASSERT_EQ(n.outputs(1.0), 0);
    n.flag(1, 1);
    n.flag(3, 1);
    msp_test::DefaultAllocCounter counter;
    for (int step = 0; step < 3; ++step) {
        n.t = 0.1 * step;
        ASSERT_EQ(n.outputs(1.0 + step), 0);
        ASSERT_EQ(n.block_outputs(1.0 + step), 0);
        n.fill(1.0 + step);
        ASSERT_EQ(ne_simulator_call(n.inst, 6, n.data, n.tree), 0);
        ASSERT_EQ(ne_simulator_call(n.inst, 3, n.data, n.tree), 0);
        n.tree->reset(n.tree);
    }
    EXPECT_EQ(counter.allocations(), 0);
}

// Operation numbers: k + 1 of the handle; a missing handle or operation fails.
TEST(SimulatorCall, ReachesOperationKPlusOne) {
    Net n;
    n.fill(0.0);
    EXPECT_EQ(ne_simulator_call(n.inst, 2, n.data, n.tree), 0);
    EXPECT_EQ(n.calls(111), 1);
    EXPECT_EQ(ne_simulator_call(n.inst, 16, n.data, n.tree), -1);
    EXPECT_EQ(ne_simulator_call(nullptr, 2, n.data, n.tree), -1);
    EXPECT_EQ(ne_simulator_is_missing(nullptr), 1);
    EXPECT_EQ(ne_simulator_is_missing(n.inst), 0);
    double words[4];
    EXPECT_EQ(ne_element_pointer(words, 3), static_cast<void*>(&words[3]));
}

// The update checks the runtime assertions: a triggered one fails the call with its report.
TEST(Instance, UpdateFailsOnATriggeredRuntimeAssertion) {
    for (const int32_t status : {1, 0}) {
        script().reset();
        script().runtime_assertion = status;
        Built b;
        b.instance_ports();
        EXPECT_EQ(ne_simulator_call(b.inst, 3, b.d, b.tree), status == 1 ? 0 : -1) << status;
        EXPECT_EQ(script().calls[21], 1) << status;
        EXPECT_EQ(std::string(b.tree->priv->root_view.text).find("assertions are triggered") !=
                      std::string::npos,
                  status == 0)
            << b.tree->priv->root_view.text;
    }
}

// A record that declares its mass matrix constant (flag 0) has it evaluated once: later
// calls copy the first values; a view too short for them still fails.
TEST(Instance, ConstantMassMatrixIsEvaluatedOnce) {
    script().reset();
    NeSolver* s = twostate::solver_create();
    s->f0_mass_constant = 1;
    static NeSolverOutputFn fixture_mass;
    static int evaluations;
    fixture_mass = s->output[NE_SOLVER_OUT1_MASS_VALUES];
    evaluations = 0;
    s->output[NE_SOLVER_OUT1_MASS_VALUES] = [](NeSolver* r, const NeDaeArgs* a, void* out,
                                               NeDiagTree* t) {
        ++evaluations;
        return fixture_mass(r, a, out, t);
    };
    Built b(0, s);
    b.instance_ports();
    script().mass[1] = 2.5;
    double m[2] = {0.0, 0.0};
    *b.d->mass_values(b.d) = {2, m};
    ASSERT_EQ(ne_simulator_call(b.inst, 5, b.d, b.tree), 0);
    EXPECT_EQ(m[1], 2.5);
    script().mass[1] = 7.0;  // a constant mass matrix cannot change: not looked at again
    m[0] = m[1] = 0.0;
    b.x[0] = 3.0;
    ASSERT_EQ(ne_simulator_call(b.inst, 5, b.d, b.tree), 0);
    EXPECT_EQ(m[0], 1.0);
    EXPECT_EQ(m[1], 2.5);
    EXPECT_EQ(evaluations, 1);
    *b.d->mass_values(b.d) = {1, m};
    EXPECT_NE(ne_simulator_call(b.inst, 5, b.d, b.tree), 0);
}

// A network without states, inputs or outputs: nothing to pack or unpack, and
// the mass-pattern and start-vector operations leave the data alone.
TEST(Instance, NetworkWithoutStatesOrInputs) {
    auto* s = pm_alloc<NeSolver>(pm_default_allocator(), 1);
    ne_solver_record_init_defaults(s);
    s->w38_ref_count = 1;
    s->op71_destroy = [](NeSolver* r) { pm_release(pm_default_allocator(), r); };
    s->op111_initial_solve = [](NeSolver*, NeDaeArgs*, NeDiagTree*) -> const char* {
        return nullptr;
    };
    msp_test::DefaultAllocCounter counter;
    {
        Built b(0, s);
        *b.d->states(b.d) = {0, nullptr};
        *b.d->inputs(b.d) = {0, nullptr};
        *b.d->input_offsets(b.d) = {1, b.starts};
        NeSimPatternView untouched{7, 7, nullptr, nullptr};
        *b.d->mass_pattern(b.d) = untouched;
        EXPECT_EQ(ne_simulator_call(b.inst, 1, b.d, b.tree), 0);
        EXPECT_EQ(b.d->mass_pattern(b.d)->columns, 7u);
        EXPECT_EQ(ne_simulator_call(b.inst, 15, b.d, b.tree), 0);
        EXPECT_EQ(ne_simulator_call(b.inst, 2, b.d, b.tree), 0);
        EXPECT_EQ(ne_simulator_call(b.inst, 3, b.d, b.tree), 0);
        NeInstanceSizes z;
        b.out->op17_sizes(&z, b.out);
        EXPECT_EQ(z.input_ports->count, 0u);  // no signals and no packed-state port
        EXPECT_EQ(z.output_width, 0u);
    }
    EXPECT_EQ(counter.live(), 0);
}

// A delay history the record cannot give fails the update, where it would otherwise go on
// with the values of the update before.
const char* refuse_delay_history(NeSolver*, const NeDaeArgs*, void*, NeDiagTree* tree) {
    return ne_diag_add(tree, 0, "Delay history refused.");
}

TEST(Instance, UpdateFailsWhenTheDelayHistoryIsRefused) {
    script().reset();
    NeSolver* s = twostate::solver_create();
    s->output[NE_SOLVER_OUT28_DELAY_UPDATE] = refuse_delay_history;
    Built b(0, s);
    b.instance_ports();
    EXPECT_EQ(ne_simulator_call(b.inst, 3, b.d, b.tree), -1);
    EXPECT_STREQ(b.tree->priv->root_view.text, "Delay history refused.");
}

}  // namespace
