// The simulation instance and the output objects over the two-state fixture
// network: which solver operations a call runs, what comes back in the
// simulation data, and that a step's evaluations allocate nothing; the input
// columns of second-order signals over a hand-made explicit-linear record.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "runtime/engine/ne_diag_tree.h"
#include "runtime/engine/ne_snapshot.h"
#include "runtime/simulator/ne_instance.h"
#include "runtime/simulator/ne_linear_model.h"
#include "runtime/simulator/ne_output_object.h"
#include "runtime/simulator/ne_simulator_calls.h"
#include "tests/fixtures/netmodule/constant_jacobian.h"
#include "tests/fixtures/netmodule/twostate_solver.h"
#include "tests/runtime/foundation/alloc_fixture.h"
#include "tests/runtime/foundation/default_alloc_counter.h"

namespace {

using twostate::script;

// One instance and one output object with their simulation data, as the target
// code would hold them.
struct Net {
    NeOutputObjectFactory* factory = nullptr;
    NeSimInstance* inst = nullptr;
    NeOutputObject* out = nullptr;
    NeSimData* data = ne_sim_data_create();
    NeSimData* odata = ne_sim_data_create();
    NeDiagTree* tree = ne_diag_tree_create_default();
    double t = 0.0, x[2] = {0.0, 0.0}, signal[4] = {0.0, 0.0, 0.0, 0.0};
    double packed[2] = {0.0, 0.0}, y[2] = {0.0, 0.0}, dx[2] = {0.0, 0.0};
    double oin[6] = {};
    int32_t starts[2] = {0, 4}, ostarts[3] = {0, 4, 6};

    explicit Net(NeSolverOptions o = start_options()) {
        script().reset();
        inst = ne_instance_create(&factory, twostate::solver_create(), pm_default_allocator());
        out = factory->create(factory, NeSimItem{0, 0});
        EXPECT_EQ(ne_simulator_initialize(inst, &o, tree), 0);
    }
    ~Net() {
        out->op24_destroy(out);
        inst->op24_destroy(inst);
        factory->destroy(factory);
        ne_sim_data_destroy(data);
        ne_sim_data_destroy(odata);
        ne_diag_tree_destroy(tree);
    }
    static NeSolverOptions start_options() {
        NeSolverOptions o{};
        o.event_flag_a = 1;
        return o;
    }
    void fill(double u, double marker = 0.0) {
        signal[0] = u;
        signal[3] = marker;
        *data->time(data) = {1, &t};
        *data->states(data) = {2, x};
        *data->inputs(data) = {4, signal};
        *data->input_offsets(data) = {2, starts};
        *data->outputs(data) = {2, packed};
        *data->derivatives(data) = {2, dx};
    }
    int outputs(double u, double marker = 0.0) {
        fill(u, marker);
        return ne_simulator_call(inst, 2, data, tree);
    }
    int block_outputs(double u) {
        oin[0] = u;
        oin[4] = packed[0];
        oin[5] = packed[1];
        *odata->time(odata) = {1, &t};
        *odata->inputs(odata) = {6, oin};
        *odata->input_offsets(odata) = {3, ostarts};
        *odata->outputs(odata) = {2, y};
        return ne_simulator_call(out, 2, odata, tree);
    }
    void flag(int k, uint8_t v) {
        *data->flag[k](data) = v;
        *odata->flag[k](odata) = v;
    }
    int calls(int slot) const { return script().calls[slot]; }
};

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

// At a major step (flag 1) a nonzero or NaN event marker re-initialises; a zero
// marker with event flag A set and B clear does not.
TEST(Instance, EventMarkersDecideTheReinitialisation) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double marker;
        int reinit;
    } cases[] = {{0.0, 0}, {1.0, 1}, {nan, 1}, {-0.0, 0}};
    for (const auto& c : cases) {
        Net n;
        ASSERT_EQ(n.outputs(0.0), 0);
        n.flag(1, 1);
        EXPECT_EQ(n.outputs(0.0, c.marker), 0);
        EXPECT_EQ(n.calls(114), c.reinit) << c.marker;
        EXPECT_EQ(n.calls(118), 0);
        EXPECT_EQ(*n.data->result_flag(n.data), 0);  // the fixture's re-init moves nothing
    }
    // A signal placed before the inputs (a negative offset) is not held: it reads as zeros
    // and has no marker, whatever values the inputs hold.
    for (int32_t offset : {-1, -2, -3, INT32_MIN}) {
        Net n;
        ASSERT_EQ(n.outputs(0.0), 0);
        n.flag(1, 1);
        n.fill(0.0);
        n.signal[0] = n.signal[1] = n.signal[2] = 1.0;
        n.starts[0] = offset;
        EXPECT_EQ(ne_simulator_call(n.inst, 2, n.data, n.tree), 0);
        EXPECT_EQ(n.calls(114), 0) << offset;
    }
}

TEST(Instance, PresolveCountsEventsAndSetsThePrecision) {
    Net n;
    ASSERT_EQ(n.outputs(0.0), 0);
    n.flag(1, 1);
    n.flag(6, 1);
    EXPECT_EQ(n.outputs(0.0), 0);
    EXPECT_EQ(n.outputs(0.0), 0);
    EXPECT_EQ(n.calls(118), 2);
    EXPECT_EQ(n.calls(114), 2);
    EXPECT_EQ(n.calls(128), 2);  // counts 1 and 2
    n.flag(6, 0);
    EXPECT_EQ(n.outputs(0.0), 0);
    EXPECT_EQ(n.calls(128), 3);  // back to 0
}

// At a major step with a zero marker: a sample hit or flag byte 7 suppresses the pre-solve and
// forces the re-initialisation; so do flag bytes 0 and 1 together; event flag A clear or B set
// re-initialises at every major step; hits that are all zero change nothing.
TEST(Instance, SampleHitsFlagsAndStartOptionsDecideTheEventHandling) {
    const struct {
        uint8_t f0, f6, f7;
        int32_t hit;
        uint8_t a, b;
        int presolve, reinit;
    } cases[] = {
        {0, 0, 0, 0, 1, 0, 0, 0}, {0, 0, 0, 1, 1, 0, 0, 1}, {0, 1, 0, 1, 1, 0, 0, 1},
        {0, 0, 1, 0, 1, 0, 0, 1}, {0, 1, 1, 0, 1, 0, 0, 1}, {1, 0, 0, 0, 1, 0, 0, 1},
        {1, 1, 0, 0, 1, 0, 0, 1}, {0, 1, 0, 0, 1, 0, 1, 1}, {0, 0, 0, 0, 0, 0, 0, 1},
        {0, 0, 0, 0, 1, 1, 0, 1},
    };
    for (const auto& c : cases) {
        NeSolverOptions o = Net::start_options();
        o.event_flag_a = c.a;
        o.event_flag_b = c.b;
        Net n(o);
        ASSERT_EQ(n.outputs(0.0), 0);
        int32_t hits[2] = {0, c.hit};
        n.fill(0.0);
        *n.data->sample_hits(n.data) = {2, hits};
        n.flag(0, c.f0);
        n.flag(1, 1);
        n.flag(6, c.f6);
        n.flag(7, c.f7);
        EXPECT_EQ(ne_simulator_call(n.inst, 2, n.data, n.tree), 0);
        const std::string at = std::to_string(&c - cases);
        EXPECT_EQ(n.calls(118), c.presolve) << at;
        EXPECT_EQ(n.calls(114), c.reinit) << at;
    }
}

// A failed solve of an event, a restore's restart or an input jump fails the outputs call and
// names the operation; a restart that failed stays requested and runs again at the next call.
TEST(Instance, FailedEventRestartAndJumpSolvesFailTheCall) {
    enum Kind { kPresolve, kEvent, kRestart, kJump };
    const struct {
        Kind kind;
        int slot;
    } cases[] = {{kPresolve, 118}, {kEvent, 114}, {kRestart, 113}, {kJump, 114}};
    for (const auto& c : cases) {
        Net n;
        ASSERT_EQ(n.outputs(0.0), 0);
        NeSnapshot* snap = n.inst->op25_simstate_get(n.inst);
        double marker = 0.0, u = 0.0;
        switch (c.kind) {
            case kPresolve:
                n.flag(1, 1);
                n.flag(6, 1);
                break;
            case kEvent:
                n.flag(1, 1);
                marker = 1.0;
                break;
            case kRestart:
                ASSERT_EQ(n.inst->op26_simstate_set(snap, n.inst, n.tree), 0);
                break;
            case kJump:
                n.flag(3, 1);
                u = 2.0;
                break;
        }
        ne_snapshot_free(snap);
        n.tree->reset(n.tree);
        script().fail_slot = c.slot;
        EXPECT_EQ(n.outputs(u, marker), -1) << c.kind;
        if (c.kind != kPresolve) {
            EXPECT_STREQ(n.tree->priv->root_view.text,
                         ("Scripted failure of operation " + std::to_string(c.slot) + ".").c_str())
                << c.kind;
        }
        script().fail_slot = -1;
        EXPECT_EQ(n.outputs(u, marker), 0) << c.kind;
        EXPECT_EQ(n.calls(c.slot), 2) << c.kind;
    }
}

// After a jump the re-initialisation sees the inputs of the last update, not those of the
// outputs call that found the jump.
TEST(Instance, InputJumpResolvesWithTheUpdateInputs) {
    Net n;
    ASSERT_EQ(n.outputs(0.0), 0);
    n.fill(1.5);
    ASSERT_EQ(ne_simulator_call(n.inst, 3, n.data, n.tree), 0);  // the update
    n.flag(3, 1);
    EXPECT_EQ(n.outputs(0.0), 0);
    EXPECT_EQ(n.calls(114), 0);
    EXPECT_EQ(n.outputs(2.0), 0);
    EXPECT_EQ(n.calls(114), 1);
    EXPECT_EQ(script().reinit_u, 1.5);
}

// A jump is any bit-for-bit change since the last solve of the time, an input or an input
// derivative, -0.0 included.
TEST(Instance, InputJumpComparesTimeInputsAndDerivativesBitForBit) {
    const struct {
        double t, u, du;
        int reinit;
    } cases[] = {{0.0, 0.0, 0.0, 0},  {0.5, 0.0, 0.0, 1},  {0.0, 0.25, 0.0, 1},
                 {0.0, 0.0, 0.25, 1}, {0.0, -0.0, 0.0, 1}, {0.0, 0.0, -0.0, 1}};
    for (const auto& c : cases) {
        Net n;
        ASSERT_EQ(n.outputs(0.0), 0);
        n.flag(3, 1);
        n.fill(c.u);
        n.signal[1] = c.du;
        n.t = c.t;
        EXPECT_EQ(ne_simulator_call(n.inst, 2, n.data, n.tree), 0);
        EXPECT_EQ(n.calls(114), c.reinit) << c.t << ' ' << c.u << ' ' << c.du;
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

TEST(OutputObject, OutputsOfItsBlockFromSignalsAndPackedState) {
    Net n;
    ASSERT_EQ(n.outputs(3.0), 0);
    ASSERT_EQ(n.block_outputs(3.0), 0);
    EXPECT_EQ(n.y[0], 1.0);
    EXPECT_EQ(n.y[1], 0.0 + 1.5);
    EXPECT_EQ(n.calls(210), 1);
    script().fail_above = 2.0;
    EXPECT_EQ(n.block_outputs(3.0), -1);
}

// An instance over a new fixture record built as the script stands, one output
// object of the given block, and a simulation data record and tree for them.
struct Built {
    NeOutputObjectFactory* factory = nullptr;
    NeSimInstance* inst = nullptr;
    NeOutputObject* out = nullptr;
    NeSimData* d = ne_sim_data_create();
    NeDiagTree* tree = ne_diag_tree_create_default();
    double t = 0.0, x[2] = {0.0, 0.0}, in[6] = {};
    int32_t starts[3] = {0, 4, 6};

    explicit Built(int64_t block = 0, NeSolver* solver = twostate::solver_create()) {
        inst = ne_instance_create(&factory, solver, pm_default_allocator());
        out = factory->create(factory, NeSimItem{0, block});
        *d->time(d) = {1, &t};
        *d->states(d) = {2, x};
        *d->inputs(d) = {6, in};
        *d->input_offsets(d) = {3, starts};
    }
    ~Built() {
        ne_sim_data_destroy(d);
        ne_diag_tree_destroy(tree);
        out->op24_destroy(out);
        inst->op24_destroy(inst);
        factory->destroy(factory);
        script().reset();
    }
    // The instance sees one signal; an output block the signal and the packed state.
    void instance_ports() { *d->input_offsets(d) = {2, starts}; }
};

// A pattern view and its values as a dense row-major matrix.
std::vector<std::vector<double>> dense(const NeSimPatternView& p, const double* values) {
    std::vector<std::vector<double>> m(p.rows, std::vector<double>(p.columns, 0.0));
    for (uint64_t j = 0; j < p.columns; ++j)
        for (int32_t k = p.column_starts[j]; k < p.column_starts[j + 1]; ++k)
            m[p.row_indices[k]][j] = values[k];
    return m;
}

// Feedthrough flags: the signals that reach the block's outputs, then the packed state.
TEST(OutputObject, FeedthroughFollowsTheIncidence) {
    const struct {
        int64_t block;
        int32_t expect_signal;
    } cases[] = {{0, 0}, {1, 1}};
    for (const auto& c : cases) {
        script().reset();
        script().partition[1] = 1;
        Built b(c.block);
        NeInstanceSizes z;
        b.out->op17_sizes(&z, b.out);
        EXPECT_EQ(z.output_width, 1u);
        ASSERT_EQ(z.input_flags->count, 2u);
        EXPECT_EQ(z.input_flags->data[0], c.expect_signal) << c.block;
        EXPECT_EQ(z.input_flags->data[1], 1);
        EXPECT_EQ(z.input_ports->data[1], 2);
    }
}

TEST(PatternTransposeFolded, MergesTheHalvesOfSecondOrderInputs) {
    PmAllocator* a = pm_default_allocator();
    // 3 outputs x 4 inputs (2 signals, second order): input 0 -> out 0, input 3 -> out 0
    // and out 2, input 2 -> out 1.
    PmSparsityPattern* p = pm_pattern_new(4, 3, 4, a);
    const int32_t jc[] = {0, 1, 1, 2, 4}, ir[] = {0, 1, 0, 2};
    std::copy(jc, jc + 5, p->jc);
    std::copy(ir, ir + 4, p->ir);
    PmSparsityPattern* t = ne_pattern_transpose_folded(p, 1, a);
    ASSERT_EQ(t->n, 3u);
    ASSERT_EQ(t->m, 2u);
    const int32_t want_jc[] = {0, 2, 3, 4}, want_ir[] = {0, 1, 0, 1};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(t->jc[k], want_jc[k]);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(t->ir[k], want_ir[k]);
    pm_pattern_free(t, a);
    pm_pattern_free(p, a);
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

// Items handed out by accessors of a record's own, apart from its private items.
NeSimDataPrivate g_own_items{};
int g_own_reads = 0;
template <typename View, View NeSimDataPrivate::*item>
View* own_item(NeSimData*) {
    ++g_own_reads;
    return &(g_own_items.*item);
}

// A record with the installed accessors is read in place; one with accessors of its own, even
// a single one, is read through them, once for each view.
TEST(Instance, ArgumentsComeThroughARecordsOwnAccessors) {
    Net n;
    n.x[0] = 0.25;
    n.fill(3.0);
    NeDaeArgs* a = ne_instance_build_args(n.inst, n.data);
    EXPECT_EQ(a->time.data, &n.t);
    EXPECT_EQ(a->vars.data, n.x);
    EXPECT_EQ(a->inputs.data[0], 3.0);

    double t = 7.0, x[2] = {5.0, 6.0}, signal[4] = {9.0, 0.0, 0.0, 0.0};
    int32_t starts[2] = {0, 4};
    g_own_items.time = {1, &t};
    g_own_items.states = {2, x};
    g_own_items.inputs = {4, signal};
    g_own_items.input_offsets = {2, starts};
    const NeSimData installed = *n.data;
    for (const bool all : {true, false}) {
        n.data->time = own_item<NeSimView, &NeSimDataPrivate::time>;
        if (all) {
            n.data->states = own_item<NeSimView, &NeSimDataPrivate::states>;
            n.data->discrete_a = own_item<NeSimIntView, &NeSimDataPrivate::discrete_a>;
            n.data->discrete_b = own_item<NeSimView, &NeSimDataPrivate::discrete_b>;
            n.data->sample_hits = own_item<NeSimIntView, &NeSimDataPrivate::sample_hits>;
            n.data->inputs = own_item<NeSimView, &NeSimDataPrivate::inputs>;
            n.data->input_offsets = own_item<NeSimIntView, &NeSimDataPrivate::input_offsets>;
        }
        g_own_reads = 0;
        a = ne_instance_build_args(n.inst, n.data);
        EXPECT_EQ(a->time.data, &t) << all;
        EXPECT_EQ(g_own_reads, all ? 8 : 1) << all;  // the work area's view twice
        EXPECT_EQ(a->vars.data, all ? x : n.x) << all;
        EXPECT_EQ(a->inputs.data[0], all ? 9.0 : 3.0) << all;
        *n.data = installed;
    }
}

// A record whose owner keeps the installed accessors (the frame's) is read in place without
// asking any accessor; a fresh record is not kept, so one given accessors of its own is asked.
TEST(Instance, AKeptRecordIsReadInPlace) {
    Net n;
    n.x[0] = 0.25;
    n.fill(3.0);
    const NeSimData installed = *n.data;
    EXPECT_EQ(ne_sim_data_kept_items(n.data), nullptr);
    n.data->time = own_item<NeSimView, &NeSimDataPrivate::time>;
    n.data->inputs = own_item<NeSimView, &NeSimDataPrivate::inputs>;
    EXPECT_EQ(ne_sim_data_default_items(n.data), nullptr);
    ne_sim_data_keep_installed(n.data);
    EXPECT_EQ(ne_sim_data_kept_items(n.data), n.data->priv);
    EXPECT_EQ(ne_sim_data_default_items(n.data), n.data->priv);
    g_own_reads = 0;
    NeDaeArgs* a = ne_instance_build_args(n.inst, n.data);
    EXPECT_EQ(g_own_reads, 0);
    EXPECT_EQ(a->time.data, &n.t);
    EXPECT_EQ(a->vars.data, n.x);
    EXPECT_EQ(a->inputs.data[0], 3.0);
    *n.data = installed;
}

int g_flag_reads = 0;
template <int K>
uint8_t* counted_flag(NeSimData* data) {
    ++g_flag_reads;
    return &data->priv->flag[K];
}

// Every flag an outputs call reads of a kept record, in its solving steps too (events and an
// input jump), is read in place.
TEST(Instance, AKeptRecordsFlagsAreReadInPlace) {
    Net n;
    ASSERT_EQ(n.outputs(1.0), 0);
    n.flag(1, 1);
    n.flag(3, 1);
    ne_sim_data_keep_installed(n.data);
    const NeSimData installed = *n.data;
    const NeSimDataFlagAccessor counted[NE_SIM_DATA_FLAG_COUNT] = {
        counted_flag<0>, counted_flag<1>, counted_flag<2>, counted_flag<3>,
        counted_flag<4>, counted_flag<5>, counted_flag<6>, counted_flag<7>};
    for (int k = 0; k < NE_SIM_DATA_FLAG_COUNT; ++k) n.data->flag[k] = counted[k];
    g_flag_reads = 0;
    ASSERT_EQ(n.outputs(2.0), 0);
    EXPECT_EQ(g_flag_reads, 0);
    *n.data = installed;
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

// Host layout: the states, then four columns per input signal; the derivative
// rows over the packed state's identity rows.
TEST(InstanceMatrices, MatrixBOfTheInstanceInHostOrder) {
    script().reset();
    Built b;
    b.instance_ports();
    NeInstanceSizes z;
    b.inst->op17_sizes(&z, b.inst);
    ASSERT_EQ(z.matrix_b_nnz, 6u);
    double values[6];
    *b.d->matrix_b_values(b.d) = {6, values};
    ASSERT_EQ(ne_simulator_call(b.inst, 12, b.d, b.tree), 0);
    ASSERT_EQ(ne_simulator_call(b.inst, 10, b.d, b.tree), 0);
    const std::vector<std::vector<double>> want = {
        {-1, 0, 1, 0, 0, 0}, {1, -2, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0}};
    EXPECT_EQ(dense(*b.d->matrix_b_pattern(b.d), values), want);
    *b.d->matrix_b_values(b.d) = {5, values};
    EXPECT_EQ(ne_simulator_call(b.inst, 10, b.d, b.tree), -1);
}

// The output block's ports: four columns for the signal, then the packed state.
TEST(InstanceMatrices, MatrixBOfAnOutputBlockKeepsItsRows) {
    const struct {
        int32_t second_block;
        int64_t block;
        std::vector<std::vector<double>> want;
    } cases[] = {
        {0, 0, {{0, 0, 0, 0, 1, 0}, {0.5, 0, 0, 0, 0, 1}}},
        {1, 1, {{0.5, 0, 0, 0, 0, 1}}},
    };
    for (const auto& c : cases) {
        script().reset();
        script().partition[1] = c.second_block;
        Built b(c.block);
        double values[8];
        *b.d->matrix_b_values(b.d) = {8, values};
        ASSERT_EQ(ne_simulator_call(b.out, 12, b.d, b.tree), 0);
        ASSERT_EQ(ne_simulator_call(b.out, 10, b.d, b.tree), 0);
        EXPECT_EQ(dense(*b.d->matrix_b_pattern(b.d), values), c.want) << c.block;
        // A buffer one short is refused before anything is written.
        NeInstanceSizes z;
        b.out->op17_sizes(&z, b.out);
        ASSERT_GT(z.matrix_b_nnz, 0u);
        values[0] = -7.0;
        *b.d->matrix_b_values(b.d) = {z.matrix_b_nnz - 1, values};
        EXPECT_EQ(ne_simulator_call(b.out, 10, b.d, b.tree), -1) << c.block;
        EXPECT_EQ(values[0], -7.0);
        EXPECT_STREQ(b.tree->priv->root_view.text,
                     "The matrix B buffer handed to the simulator is missing or too short.");
    }
}

// Matrix A over the host-hook Jacobian: the instance's derivative rows over the
// packed state, input columns (value, first derivative) in host order; an output
// block's rows with the input-derivative column and the packed state.
TEST(InstanceMatrices, MatrixAOverTheHookJacobian) {
    script().reset();
    script().hook6 = true;
    Built b;
    double values[16];
    *b.d->matrix_a_values(b.d) = {16, values};
    NeInstanceSizes z;
    b.inst->op17_sizes(&z, b.inst);
    EXPECT_EQ(z.matrix_a_nnz, 10u);
    ASSERT_EQ(ne_simulator_call(b.inst, 11, b.d, b.tree), 0);
    ASSERT_EQ(ne_simulator_call(b.inst, 9, b.d, b.tree), 0);
    const std::vector<std::vector<double>> want_instance = {
        {-1, 0, 1, 0, 0, 0}, {1, -2, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0}};
    EXPECT_EQ(dense(*b.d->matrix_a_pattern(b.d), values), want_instance);
    ASSERT_EQ(ne_simulator_call(b.out, 11, b.d, b.tree), 0);
    ASSERT_EQ(ne_simulator_call(b.out, 9, b.d, b.tree), 0);
    const std::vector<std::vector<double>> want_block = {{0, 0, 0, 0, 1, 0}, {0.5, 0, 0, 0, 0, 1}};
    EXPECT_EQ(dense(*b.d->matrix_a_pattern(b.d), values), want_block);
    // Buffers one short, or missing, are refused by both before anything is written.
    for (NeSimInstance* h : {b.inst, b.out}) {
        NeInstanceSizes zh;
        h->op17_sizes(&zh, h);
        ASSERT_GT(zh.matrix_a_nnz, 0u);
        values[0] = -7.0;
        for (const NeSimView v : {NeSimView{zh.matrix_a_nnz - 1, values}, NeSimView{16, nullptr}}) {
            *b.d->matrix_a_values(b.d) = v;
            EXPECT_EQ(ne_simulator_call(h, 9, b.d, b.tree), -1);
            EXPECT_EQ(values[0], -7.0);
        }
    }
}

// With a real discrete value and a mode, the block's packed state is four wide: the
// state columns carry the Jacobian, the discrete value's and the mode's stay empty.
TEST(InstanceMatrices, MatrixAOfAnOutputBlockLeavesDiscreteColumnsEmpty) {
    script().reset();
    script().hook6 = true;
    NeSolver* s = twostate::solver_create();
    s->w2_discrete_states = 1;
    s->w10_modes = 1;
    Built b(0, s);
    double values[16];
    *b.d->matrix_a_values(b.d) = {16, values};
    ASSERT_EQ(ne_simulator_call(b.out, 11, b.d, b.tree), 0);
    ASSERT_EQ(ne_simulator_call(b.out, 9, b.d, b.tree), 0);
    const std::vector<std::vector<double>> want = {{0, 0, 0, 0, 1, 0, 0, 0},
                                                   {0.5, 0, 0, 0, 0, 1, 0, 0}};
    EXPECT_EQ(dense(*b.d->matrix_a_pattern(b.d), values), want);
}

// M = diag(2, 4), f0 = (2, 4): A = M^-1 J_x, B = M^-1 J_u, c = (1, 1); the
// derivatives come from the model and operations 6, 7, 8 and 15 are absent.
TEST(LinearModel, InstanceFormInvertsTheMassMatrix) {
    script().reset();
    script().explicit_linear = true;
    script().mass[0] = 2.0;
    script().mass[1] = 4.0;
    script().f0[0] = 2.0;
    script().f0[1] = 4.0;
    Built b;
    b.instance_ports();
    NeLinearModel* m = b.inst->op21_linear_model(b.inst);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(b.inst->op7_derivatives, nullptr);
    EXPECT_EQ(b.inst->op6_mass_values, nullptr);
    EXPECT_FALSE(m->a_empty);
    EXPECT_FALSE(m->b_empty);
    // x = (1, 2), u = 3: dx = (-0.5 * 1 + 1.5 + 1, 0.25 * 1 - 0.5 * 2 + 1).
    b.x[0] = 1.0;
    b.x[1] = 2.0;
    b.in[0] = 3.0;
    double dx[2];
    *b.d->derivatives(b.d) = {2, dx};
    ASSERT_EQ(ne_simulator_call(b.inst, 6, b.d, b.tree), 0);
    EXPECT_DOUBLE_EQ(dx[0], 2.0);
    EXPECT_DOUBLE_EQ(dx[1], 0.25);
    // The model reads every state: a short or missing states buffer is refused too.
    const struct {
        NeSimView dx, x;
    } bad[] = {{{1, dx}, {2, b.x}},
               {{2, nullptr}, {2, b.x}},
               {{2, dx}, {1, b.x}},
               {{2, dx}, {2, nullptr}}};
    for (const auto& c : bad) {
        *b.d->derivatives(b.d) = c.dx;
        *b.d->states(b.d) = c.x;
        dx[0] = -7.0;
        EXPECT_EQ(ne_simulator_call(b.inst, 6, b.d, b.tree), -1) << &c - bad;
        EXPECT_EQ(dx[0], -7.0) << &c - bad;
    }
    EXPECT_STREQ(b.tree->priv->root_view.text,
                 "The buffers handed to the simulator are missing or too short.");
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

// The output form: C, D and y0 restricted to the block; slot 3 is absent and the
// outputs come from the model.
TEST(LinearModel, OutputFormKeepsTheBlocksRows) {
    script().reset();
    script().explicit_linear = true;
    script().partition[1] = 1;
    Built b(1);
    EXPECT_EQ(b.out->op3_outputs, nullptr);
    NeLinearModel* m = b.out->op21_linear_model(b.out);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->c.count, 1u);
    b.in[0] = 4.0;
    b.in[4] = 1.0;
    b.in[5] = 2.0;
    double y = 0.0;
    *b.d->outputs(b.d) = {1, &y};
    ASSERT_EQ(ne_simulator_call(b.out, 2, b.d, b.tree), 0);
    // y2 = x2 + u / 2 (the fixture's output 13 at zero gives y0 = 0).
    EXPECT_EQ(y, 2.0 + 2.0);
    // Offsets that stop before the packed state's port: the states read 0.
    *b.d->input_offsets(b.d) = {1, b.starts};
    ASSERT_EQ(ne_simulator_call(b.out, 2, b.d, b.tree), 0);
    EXPECT_EQ(y, 2.0);
}

// A hand-made explicit-linear record with second-order inputs: two states, two
// signals, so the inputs are u = (v0, v1, v0', v1') and their derivatives
// du = (v0', v1', v0'', v1''). Every Jacobian entry is distinct, so a column taken
// from the wrong place shows.
//   M x' = J_x x + J_u u + f0,  M = [2 0; 1 4],  f0 = (2, 4)
//   y = C x + D u + y0,  y0 = (0.5, -1), both outputs in block 0
// The host-hook Jacobian over (x1, x2, y1, y2) x (x, u, du) holds 10 j + i + 1 at
// row i, column j.
namespace second_order {

using netfix::Jacobian;
constexpr Jacobian<2, 3> kMass{{0, 2, 3}, {0, 1, 1}, {2.0, 1.0, 4.0}};
constexpr Jacobian<2, 4> kJx{{0, 2, 4}, {0, 1, 0, 1}, {-1.0, 0.5, 2.0, -3.0}};
constexpr Jacobian<4, 8> kJu{
    {0, 2, 4, 6, 8}, {0, 1, 0, 1, 0, 1, 0, 1}, {3, 13, 5, 17, 7, 19, 11, 23}};
constexpr Jacobian<2, 3> kC{{0, 2, 3}, {0, 1, 1}, {1.0, 0.25, 2.0}};
constexpr Jacobian<4, 8> kD{
    {0, 2, 4, 6, 8}, {0, 1, 0, 1, 0, 1, 0, 1}, {29, 43, 31, 47, 37, 53, 41, 59}};
constexpr double kF0[2] = {2.0, 4.0};
constexpr double kY0[2] = {0.5, -1.0};

using netfix::jacobian_pattern;
using netfix::jacobian_values;
using netfix::set_constant_jacobians;
template <const auto& V>
const char* vector(NeSolver*, const NeDaeArgs*, void* r, NeDiagTree*) {
    auto* v = static_cast<PmRealVector*>(r);
    for (size_t k = 0; k < v->count; ++k) v->data[k] = V[k];
    return nullptr;
}
// y = C x + D u + y0.
const char* outputs(NeSolver*, const NeDaeArgs* a, void* r, NeDiagTree*) {
    auto* y = static_cast<PmRealVector*>(r);
    for (size_t i = 0; i < 2; ++i) y->data[i] = kY0[i];
    if (a == nullptr) return nullptr;
    for (int j = 0; j < 2; ++j)
        for (int32_t k = kC.jc[j]; k < kC.jc[j + 1]; ++k)
            y->data[kC.ir[k]] += kC.values[k] * a->vars.data[j];
    for (int j = 0; j < 4; ++j)
        for (int32_t k = kD.jc[j]; k < kD.jc[j + 1]; ++k)
            y->data[kD.ir[k]] += kD.values[k] * a->inputs.data[j];
    return nullptr;
}
int32_t hook(NeSolver*, const NeDaeArgs*, void* argument) {
    auto* v = static_cast<PmRealVector*>(argument);
    for (size_t k = 0; k < v->count; ++k)
        v->data[k] = static_cast<double>(10 * (k / 4) + k % 4 + 1);
    return 0;
}

NeSolver* record() {
    static int32_t blocks[2] = {0, 0};
    static PmIntVector partition{2, blocks};
    auto* s = pm_alloc<NeSolver>(pm_default_allocator(), 1);
    ne_solver_record_init_defaults(s);
    s->w0_variables = s->w1_differential = s->w7_extended_variables = 2;
    s->w3_inputs = 4;
    s->w4_input_blocks = 2;
    s->w5_outputs = 2;
    s->w6_mass_nnz = 3;
    s->w24_dfdx_nnz = 4;
    s->w25_dfdu_nnz = 8;
    s->w27_dydx_nnz = 3;
    s->w28_dydu_nnz = 8;
    s->f8_explicit_linear = s->f6_standard = s->f12_always_one = 1;
    s->w38_ref_count = 1;
    s->w63_output_partition = &partition;
    s->w65_output_blocks = 1;
    s->op71_destroy = [](NeSolver* r) { pm_release(pm_default_allocator(), r); };
    s->output[0] = jacobian_pattern<kMass>;
    s->output[1] = jacobian_values<kMass>;
    s->output[6] = vector<kF0>;
    set_constant_jacobians<kJx, kJu, kC, kD>(s);
    s->output[13] = outputs;
    s->op125_hook6 = hook;
    return s;
}

// The instance and the output object of block 0, with the host's buffers: each signal
// is four reals (value, first and second derivative, marker) and the block's inputs
// end in the packed state. The second derivatives and markers are large, so that
// reading one where a value or first derivative belongs shows.
struct Net {
    NeOutputObjectFactory* factory = nullptr;
    NeSimInstance* inst = ne_instance_create(&factory, record(), pm_default_allocator());
    NeOutputObject* out = factory->create(factory, NeSimItem{0, 0});
    NeSimData* d = ne_sim_data_create();
    NeDiagTree* tree = ne_diag_tree_create_default();
    double t = 0.0, x[2] = {1.0, 2.0};
    double in[10] = {1.0, 2.0, 64.0, 128.0, -1.0, 0.5, 256.0, 512.0, 1.0, 2.0};
    int32_t starts[3] = {0, 4, 8};
    double values[20] = {};

    Net() {
        *d->time(d) = {1, &t};
        *d->states(d) = {2, x};
        *d->inputs(d) = {10, in};
        *d->input_offsets(d) = {3, starts};
    }
    ~Net() {
        ne_sim_data_destroy(d);
        ne_diag_tree_destroy(tree);
        out->op24_destroy(out);
        inst->op24_destroy(inst);
        factory->destroy(factory);
    }
    // Matrix A (operations 11 and 9) or B (12 and 10) of a handle, dense.
    std::vector<std::vector<double>> matrix(NeSimInstance* h, bool b) {
        *(b ? d->matrix_b_values(d) : d->matrix_a_values(d)) = {20, values};
        EXPECT_EQ(ne_simulator_call(h, b ? 12 : 11, d, tree), 0);
        EXPECT_EQ(ne_simulator_call(h, b ? 10 : 9, d, tree), 0);
        return dense(*(b ? d->matrix_b_pattern(d) : d->matrix_a_pattern(d)), values);
    }
};

std::vector<std::vector<double>> dense_of(const PmSparseMatrix* m) {
    const PmSparsityPattern* p = m->pattern;
    std::vector<std::vector<double>> r(p->m, std::vector<double>(p->n, 0.0));
    for (size_t j = 0; j < p->n; ++j)
        for (int32_t k = p->jc[j]; k < p->jc[j + 1]; ++k) r[p->ir[k]][j] = m->values->data[k];
    return r;
}

// What a handle offers of matrices A and B: their operations, sizes and capability bytes.
std::vector<uint64_t> matrices_offered(NeSimInstance* h) {
    NeInstanceSizes z{};
    h->op17_sizes(&z, h);
    return {h->op10_matrix_a_values != nullptr,
            h->op11_matrix_b_values != nullptr,
            h->op12_matrix_a_pattern != nullptr,
            h->op13_matrix_b_pattern != nullptr,
            z.matrix_a_nnz,
            z.matrix_b_nnz,
            z.capability[1],
            z.capability[2]};
}

}  // namespace second_order

// Each allocation of an instance's creation, then of its block's output object, refused alone
// in turn (memory comes back after it): no handle, or one that offers matrices A and B as the
// handle built with memory does. Built while either could not be had, a handle went without
// it, and the host saw no such Jacobian.
TEST(Instance, NoHandleLosesAMatrixToOneRefusedAllocation) {
    using second_order::matrices_offered;
    std::vector<uint64_t> reference;
    for (long k = -1;; ++k) {
        msp_test::CountingAllocator alloc;
        if (k >= 0) alloc.fail_at = k, alloc.only_one = true;
        NeOutputObjectFactory* factory = nullptr;
        NeSolver* record = second_order::record();
        NeSimInstance* inst = ne_instance_create(&factory, record, alloc.get());
        const bool refused = alloc.failures > 0;
        alloc.fail_at = -1;
        if (inst == nullptr) {
            ne_solver_release(record);
        } else {
            if (k < 0) reference = matrices_offered(inst);
            EXPECT_EQ(matrices_offered(inst), reference) << "allocation " << k;
            inst->op24_destroy(inst);
            factory->destroy(factory);
        }
        EXPECT_EQ(alloc.live(), 0) << k;
        if (k >= 0 && !refused) break;
    }
    msp_test::CountingAllocator alloc;
    NeOutputObjectFactory* factory = nullptr;
    NeSimInstance* inst = ne_instance_create(&factory, second_order::record(), alloc.get());
    ASSERT_NE(inst, nullptr);
    const long live = alloc.live();
    for (long k = -1;; ++k) {
        alloc.failures = 0;
        if (k >= 0) alloc.fail_at = alloc.allocs + k, alloc.only_one = true;
        NeOutputObject* out = factory->create(factory, NeSimItem{0, 0});
        const bool refused = alloc.failures > 0;
        alloc.fail_at = -1;
        if (out != nullptr) {
            if (k < 0) reference = matrices_offered(out);
            EXPECT_EQ(matrices_offered(out), reference) << "allocation " << k;
            out->op24_destroy(out);
        }
        EXPECT_EQ(alloc.live(), live) << k;
        if (k >= 0 && !refused) break;
    }
    inst->op24_destroy(inst);
    factory->destroy(factory);
    EXPECT_EQ(alloc.live(), 0);
}

// The model's input columns are the values, then the first derivatives: hand-worked
// with M^-1 = [1/2 0; -1/8 1/4]. Evaluated from the host's four-value signals, the
// second derivatives and markers play no part.
TEST(LinearModel, SecondOrderInputsAreValuesThenFirstDerivatives) {
    second_order::Net n;
    NeLinearModel* m = n.inst->op21_linear_model(n.inst);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->signals, 2u);
    EXPECT_EQ(second_order::dense_of(m->a),
              (std::vector<std::vector<double>>{{-0.5, 1.0}, {0.25, -1.0}}));
    EXPECT_EQ(
        second_order::dense_of(m->b),
        (std::vector<std::vector<double>>{{1.5, 2.5, 3.5, 5.5}, {2.875, 3.625, 3.875, 4.375}}));
    EXPECT_EQ(std::vector<double>(m->c.data, m->c.data + 2), (std::vector<double>{1.0, 0.75}));
    // x = (1, 2), u = (1, -1, 2, 0.5).
    double dx[2];
    *n.d->derivatives(n.d) = {2, dx};
    *n.d->input_offsets(n.d) = {2, n.starts};
    ASSERT_EQ(ne_simulator_call(n.inst, 6, n.d, n.tree), 0);
    EXPECT_EQ(dx[0], 11.25);
    EXPECT_EQ(dx[1], 8.1875);
    // The output block: y = C x + D u + y0 with x from the packed-state port.
    *n.d->input_offsets(n.d) = {3, n.starts};
    double y[2];
    *n.d->outputs(n.d) = {2, y};
    ASSERT_EQ(ne_simulator_call(n.out, 2, n.d, n.tree), 0);
    EXPECT_EQ(y[0], 94.0);
    EXPECT_EQ(y[1], 134.75);
}

// Host columns per signal: value, first derivative, second derivative, marker. Matrix
// B has no second-derivative column to fill; matrix A takes the first derivative from
// u's second half (hook column n + s + i) and the second from du's (n + 3s + i), so
// du's first half, the first derivatives again, shows nowhere.
TEST(InstanceMatrices, SecondOrderInputColumnsInHostOrder) {
    second_order::Net n;
    using Dense = std::vector<std::vector<double>>;
    // Columns: x1, x2, then (v, v', v'', marker) for each signal.
    const Dense instance_b = {{-1, 2, 3, 7, 0, 0, 5, 11, 0, 0},
                              {0.5, -3, 13, 19, 0, 0, 17, 23, 0, 0},
                              {1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                              {0, 1, 0, 0, 0, 0, 0, 0, 0, 0}};
    EXPECT_EQ(n.matrix(n.inst, true), instance_b);
    const Dense instance_a = {{1, 11, 21, 41, 81, 0, 31, 51, 91, 0},
                              {2, 12, 22, 42, 82, 0, 32, 52, 92, 0},
                              {1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                              {0, 1, 0, 0, 0, 0, 0, 0, 0, 0}};
    EXPECT_EQ(n.matrix(n.inst, false), instance_a);
    // The output block: the signals' columns first, then the packed state.
    const Dense block_b = {{29, 37, 0, 0, 31, 41, 0, 0, 1, 0},
                           {43, 53, 0, 0, 47, 59, 0, 0, 0.25, 2}};
    EXPECT_EQ(n.matrix(n.out, true), block_b);
    const Dense block_a = {{23, 43, 83, 0, 33, 53, 93, 0, 3, 13},
                           {24, 44, 84, 0, 34, 54, 94, 0, 4, 14}};
    EXPECT_EQ(n.matrix(n.out, false), block_a);
}

// Flags 4 set and 5 clear: the last full evaluation corrected to first order by
// the Jacobians (the fixture's output 6 is the constant f0, so the correction
// alone moves the result); otherwise a full evaluation.
TEST(LinearizedOutput, CorrectsTheLastFullEvaluation) {
    script().reset();
    script().f0[0] = 10.0;
    script().f0[1] = 20.0;
    NeSolver* s = twostate::solver_create();
    s->f10_output6_corrections = 1;
    Built b(0, s);
    b.instance_ports();
    double dx[2];
    *b.d->derivatives(b.d) = {2, dx};
    ASSERT_EQ(ne_simulator_call(b.inst, 7, b.d, b.tree), 0);  // full
    EXPECT_EQ(dx[0], 10.0);
    b.x[0] = 1.0;
    b.in[0] = 2.0;
    *b.d->flag[4](b.d) = 1;
    ASSERT_EQ(ne_simulator_call(b.inst, 7, b.d, b.tree), 0);  // corrected
    // f0 + J_x (1, 0) + J_u (2) = (10 - 1 + 2, 20 + 1).
    EXPECT_EQ(dx[0], 11.0);
    EXPECT_EQ(dx[1], 21.0);
    *b.d->flag[5](b.d) = 1;
    ASSERT_EQ(ne_simulator_call(b.inst, 7, b.d, b.tree), 0);  // full again
    EXPECT_EQ(dx[0], 10.0);
    msp_test::DefaultAllocCounter counter;
    *b.d->flag[5](b.d) = 0;
    ASSERT_EQ(ne_simulator_call(b.inst, 7, b.d, b.tree), 0);
    EXPECT_EQ(counter.allocations(), 0);
}

// Mass values whose Jacobians are both empty: the correction is the remembered values
// themselves, whatever the states and inputs, and the Jacobian values are never evaluated.
TEST(LinearizedOutput, EmptyJacobiansCorrectToTheRememberedValues) {
    script().reset();
    NeSolver* s = twostate::solver_create();
    s->f11_output1_corrections = 1;
    static int jacobian_evaluations;
    jacobian_evaluations = 0;
    s->output[2] = s->output[4] = [](NeSolver*, const NeDaeArgs*, void* r, NeDiagTree*) {
        auto* p = static_cast<PmSparsityPattern*>(r);
        for (size_t j = 0; j <= p->n; ++j) p->jc[j] = 0;
        return static_cast<const char*>(nullptr);
    };
    s->output[3] = s->output[5] = [](NeSolver*, const NeDaeArgs*, void*, NeDiagTree*) {
        ++jacobian_evaluations;
        return "not to be evaluated";
    };
    Built b(0, s);
    b.instance_ports();
    double m[2];
    *b.d->mass_values(b.d) = {2, m};
    ASSERT_EQ(ne_simulator_call(b.inst, 5, b.d, b.tree), 0);  // full
    EXPECT_EQ(m[1], 1.0);
    script().mass[1] = 3.0;  // seen by full evaluations only
    b.x[0] = 5.0;
    b.in[0] = 2.0;
    *b.d->flag[4](b.d) = 1;
    ASSERT_EQ(ne_simulator_call(b.inst, 5, b.d, b.tree), 0);  // corrected
    EXPECT_EQ(m[1], 1.0);
    *b.d->flag[5](b.d) = 1;
    ASSERT_EQ(ne_simulator_call(b.inst, 5, b.d, b.tree), 0);  // full again
    EXPECT_EQ(m[1], 3.0);
    EXPECT_EQ(jacobian_evaluations, 0);
}

// A record that declares its mass matrix constant (flag 0) has it evaluated once: later
// calls copy the first values; a view too short for them still fails.
TEST(Instance, ConstantMassMatrixIsEvaluatedOnce) {
    script().reset();
    NeSolver* s = twostate::solver_create();
    s->f0_mass_constant = 1;
    static NeSolverOutputFn fixture_mass;
    static int evaluations;
    fixture_mass = s->output[1];
    evaluations = 0;
    s->output[1] = [](NeSolver* r, const NeDaeArgs* a, void* out, NeDiagTree* t) {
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
    s->output[28] = refuse_delay_history;
    Built b(0, s);
    b.instance_ports();
    EXPECT_EQ(ne_simulator_call(b.inst, 3, b.d, b.tree), -1);
    EXPECT_STREQ(b.tree->priv->root_view.text, "Delay history refused.");
}

}  // namespace
