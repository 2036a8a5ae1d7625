/*
 * Tests for the switched linear wrapper: creation takes over an inner record built from the
 * switched fixture, and the wrapper presents only that record's differential states, storing the
 * linearisation point x* and u* as its discrete states. The Wrapper fixture owns the inner record,
 * the wrapper and one argument block for each, so every answer of the wrapper can be checked
 * against the inner record at the same mode, states and input. Outputs are only meaningful after
 * an initial solve has built the linearisation, which is why most tests call start first. The last
 * test steps an allocation failure through every sampled point of creation.
 */
#include "runtime/transforms/stages/ne_switched_linear.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/runtime/foundation/alloc_fixture.h"
#include "tests/runtime/transforms/stages/switched_solver.h"

namespace {

#include "tests/runtime/transforms/stages/switched_linear_oracle.inc"

using msp_test::CountingAllocator;

// The wrapper over the switched fixture, a block of the wrapper's sizes and a block of
// the inner record's sizes for comparisons.
struct Wrapper {
    CountingAllocator alloc;
    NeSolver* inner = nullptr;
    NeSolver* s = nullptr;
    NeDaeArgs* args = nullptr;
    NeDaeArgs* inner_args = nullptr;
    NeDiagTree* tree = nullptr;
    explicit Wrapper(const msp_test::SwitchedSpec& spec = {}) {
        PmAllocator* a = alloc.get();
        inner = msp_test::switched_solver_create(a, spec);
        // Creation takes over one reference to the inner record, and the failure test below shows
        // it is released with the wrapper; this extra reference keeps the inner record alive for
        // inner_out and for the release in the destructor.
        ne_solver_add_ref(inner);
        // A null result is the success case; a non-null one is the error text.
        EXPECT_EQ(
            ne_switched_linear_create(&s, inner, nullptr, 1e-9, pm_lu_solver_factory(), nullptr, a),
            nullptr);
        NeDaeSizes sizes;
        // The sizes call returns the pointer it filled, so each block is sized straight from its
        // own record: three variables for the wrapper and the inner record's larger count.
        args = ne_dae_args_create(ne_solver_args_sizes(&sizes, s), a);
        inner_args = ne_dae_args_create(ne_solver_args_sizes(&sizes, inner), a);
        tree = ne_diag_tree_create(a);
    }
    ~Wrapper() {
        tree->destroy(tree);
        ne_dae_args_free(args, alloc.get());
        ne_dae_args_free(inner_args, alloc.get());
        ne_solver_release(s);
        ne_solver_release(inner);
        EXPECT_EQ(alloc.live(), 0);
    }
    std::vector<double> out(NeSolver* r, NeDaeArgs* at, int k) {
        // Each output kind has its own allocate, output and free entries, and a value must be
        // freed through the same record and kind that allocated it.
        auto* v = static_cast<PmRealVector*>(r->allocate[k](r, alloc.get()));
        EXPECT_EQ(r->output[k](r, at, v, tree), nullptr);
        std::vector<double> o(v->data, v->data + v->count);
        r->free[k](v, alloc.get());
        return o;
    }
    // The inner record's answer at the consistent point of (x_d, u).
    std::vector<double> inner_out(int k) {
        inner_args->modes.data[0] = args->modes.data[0];
        // Only the wrapper's variable count is copied, which is the differential part; the inner
        // record's remaining algebraic entries are left for its initial solve to make consistent.
        std::memcpy(inner_args->vars.data, args->vars.data, args->vars.count * sizeof(double));
        if (args->inputs.count > 0) inner_args->inputs.data[0] = args->inputs.data[0];
        inner->op111_initial_solve(inner, inner_args, tree);
        return out(inner, inner_args, k);
    }
    // Assumes the default spec: three differential states and one input.
    void start(int mode, const double* xd, double u) {
        args->modes.data[0] = mode;
        std::memcpy(args->vars.data, xd, 3 * sizeof(double));
        args->inputs.data[0] = u;
        ASSERT_EQ(s->op111_initial_solve(s, args, tree), nullptr);
    }
};

TEST(NeSwitchedLinear, PresentsOnlyTheDifferentialStates) {
    Wrapper w;
    ASSERT_NE(w.s, nullptr);
    NeSolver* s = w.s;
    EXPECT_EQ(s->w0_variables, 3u);
    EXPECT_EQ(s->w1_differential, 3u);
    EXPECT_EQ(s->w2_discrete_states, 5u);  // x* (4) and u* (1)
    EXPECT_EQ(s->w5_outputs, 2u);
    // Dense counts for three states, one input and two outputs: A is 3 x 3 = 9, B is 3 x 1 = 3, C
    // is 2 x 3 = 6 and D is 2 x 1 = 2.
    EXPECT_EQ(s->w24_dfdx_nnz, 9u);
    EXPECT_EQ(s->w25_dfdu_nnz, 3u);
    EXPECT_EQ(s->w27_dydx_nnz, 6u);
    EXPECT_EQ(s->w28_dydu_nnz, 2u);
    EXPECT_EQ(s->w29_y_blocks_nnz, 2u);
    // The creator's reference is the only one.
    EXPECT_EQ(s->w38_ref_count, 1);
    EXPECT_EQ(s->f9_switched_linear, 1);
    EXPECT_EQ(s->f6_standard, 1);
    EXPECT_EQ(s->f5_algebraic_part, 0);
    EXPECT_EQ(std::string(s->w42_discrete_states[4].name), "SWITCHED_LINEAR_STATE");
    EXPECT_EQ(std::string(s->w42_discrete_states[0].block_path), "NONE");
    EXPECT_EQ(s->w42_discrete_states[0].nominal, 1.0);
    // Mass matrix: the identity; the dy/du and output-block patterns both the full o x m one.
    EXPECT_EQ((w.out(s, w.args, NE_SOLVER_OUT1_MASS_VALUES)), (std::vector<double>{1, 1, 1}));
    for (NeSolverOutputId k : {NE_SOLVER_OUT16_DYDU_PATTERN, NE_SOLVER_OUT17_Y_BLOCKS_PATTERN}) {
        auto* p = static_cast<PmSparsityPattern*>(s->allocate[k](s, w.alloc.get()));
        s->output[k](s, w.args, p, w.tree);
        EXPECT_EQ(p->m, 2u);
        EXPECT_EQ(p->n, 1u);
        EXPECT_EQ(pm_pattern_nnz(p), 2u);
        s->free[k](p, w.alloc.get());
    }
}

// Per switch state: the state space against the dense linearisation, the step response
// against the matrix exponential, and every answer against the inner record.
TEST(NeSwitchedLinear, StateSpacePerModeMatchesTheLinearisation) {
    for (int mode : {0, 1}) {
        Wrapper w;
        // One oracle entry for each mode, holding A, B, C, D and the state at kOracleT.
        const SwitchedLinearOracle& o = kSwitchedLinearOracle[mode];
        w.start(mode, kOracleX0, kOracleU);
        const std::vector<double> A = w.out(w.s, w.args, NE_SOLVER_OUT8_DFDX_VALUES),
                                  B = w.out(w.s, w.args, NE_SOLVER_OUT10_DFDU_VALUES);
        const std::vector<double> C = w.out(w.s, w.args, NE_SOLVER_OUT15_DYDX_VALUES),
                                  D = w.out(w.s, w.args, NE_SOLVER_OUT18_DYDU_VALUES);
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(A[i], o.A[i], 1e-14) << mode;
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(B[i], o.B[i], 1e-14) << mode;
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(C[i], o.C[i], 1e-14) << mode;
        for (int i = 0; i < 2; ++i) EXPECT_NEAR(D[i], o.D[i], 1e-14) << mode;

        // Classical Runge-Kutta over the wrapper's derivative.
        const int steps = 1000;
        // A thousand RK4 steps keep the error of the integration well below the 1e-10 tolerance
        // used against the exponential.
        const double h = kOracleT / steps;
        double* x = w.args->vars.data;
        // The derivative output reads the state from the argument block, so each stage point is
        // written into vars and the step's start state is restored afterwards; otherwise the later
        // stages and the final update would start from a stage point.
        auto f = [&](const double* at, double* k) {
            double saved[3];
            std::memcpy(saved, x, sizeof saved);
            std::memcpy(x, at, sizeof saved);
            const std::vector<double> v = w.out(w.s, w.args, NE_SOLVER_OUT19_STATE_DERIVATIVES);
            std::memcpy(x, saved, sizeof saved);
            std::memcpy(k, v.data(), 3 * sizeof(double));
        };
        for (int step = 0; step < steps; ++step) {
            double k1[3], k2[3], k3[3], k4[3], t[3];
            f(x, k1);
            for (int i = 0; i < 3; ++i) t[i] = x[i] + 0.5 * h * k1[i];
            f(t, k2);
            for (int i = 0; i < 3; ++i) t[i] = x[i] + 0.5 * h * k2[i];
            f(t, k3);
            for (int i = 0; i < 3; ++i) t[i] = x[i] + h * k3[i];
            f(t, k4);
            // For example, with every stage slope equal to 1 the state moves by h / 6 * (1 + 2 + 2
            // + 1) = h.
            for (int i = 0; i < 3; ++i) x[i] += h / 6 * (k1[i] + 2 * k2[i] + 2 * k3[i] + k4[i]);
        }
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(x[i], o.xT[i], 1e-10) << mode << " " << i;
    }
}

TEST(NeSwitchedLinear, DerivativeAndOutputsAnswerAsTheInnerRecord) {
    for (int mode : {0, 1}) {
        Wrapper w;
        w.start(mode, kOracleX0, kOracleU);
        // Seeded by mode, so every run draws the same points.
        std::mt19937 rng(mode + 4);
        std::uniform_real_distribution<double> r(-2.0, 2.0);
        for (int trial = 0; trial < 10; ++trial) {
            // The points lie away from the linearisation point, so agreement shows that the stored
            // matrices reproduce the inner record there as well, not only at x*.
            for (int i = 0; i < 3; ++i) w.args->vars.data[i] = r(rng);
            w.args->inputs.data[0] = r(rng);
            const std::vector<double> dx = w.out(w.s, w.args, NE_SOLVER_OUT19_STATE_DERIVATIVES),
                                      y = w.out(w.s, w.args, NE_SOLVER_OUT13_OUTPUTS);
            const std::vector<double> dx_inner = w.inner_out(NE_SOLVER_OUT19_STATE_DERIVATIVES),
                                      y_inner = w.inner_out(NE_SOLVER_OUT13_OUTPUTS);
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(dx[i], dx_inner[i], 1e-13);
            for (int i = 0; i < 2; ++i) EXPECT_NEAR(y[i], y_inner[i], 1e-13);
        }
        // After the first evaluations the linearisation answers without the network.
        auto* st = msp_test::switched_state(w.inner);
        // The fixture counts the inner record's derivative evaluations; an unchanged count shows
        // the wrapper answered from the stored slot.
        const int calls = st->derivative_calls;
        w.out(w.s, w.args, NE_SOLVER_OUT19_STATE_DERIVATIVES);
        EXPECT_EQ(st->derivative_calls, calls);
    }
}

TEST(NeSwitchedLinear, ParametersInvalidateTheModelAndRelinearisingMovesThePoint) {
    Wrapper w;
    w.start(0, kOracleX0, kOracleU);
    NeSwitchedLinearSlot** current = nullptr;
    // The call hands out the address of the current-slot pointer, so *current follows every later
    // change of slot.
    EXPECT_EQ(w.s->op132_switched_linear_data(w.s, &current, nullptr, nullptr), 0);
    ASSERT_NE(current, nullptr);
    NeSwitchedLinearSlot* before = *current;
    ASSERT_NE(before, nullptr);
    // The stored point: x* = (x_d, z), u*.
    EXPECT_EQ(w.args->real_discrete.data[0], kOracleX0[0]);
    EXPECT_NEAR(w.args->real_discrete.data[3], (1.0 - 0.5 + 2.0) / 2.0, 1e-15);
    EXPECT_EQ(w.args->real_discrete.data[4], kOracleU);

    double p = 1.0;
    NeParameterVectors params{};
    // Any parameter change empties the model's cache of combinations.
    params.reals = {1, &p};
    w.s->op120_set_parameters(w.s, &params);
    // Restart: relinearise at the stored point; a new slot since the cache was emptied.
    EXPECT_EQ(w.s->op113_restart(w.s, w.args, w.tree), nullptr);
    // The emptied cache restarts its slot numbering, so the same slot object is handed out again.
    EXPECT_EQ(*current, before);  // slot 1 handed out again
    // Restart fills both the derivative and the output stores of the new slot at once.
    EXPECT_EQ((*current)->derivative_stored, 1);
    EXPECT_EQ((*current)->outputs_stored, 1);
    const std::vector<double> y = w.out(w.s, w.args, NE_SOLVER_OUT13_OUTPUTS);
    const std::vector<double> y_inner = w.inner_out(NE_SOLVER_OUT13_OUTPUTS);
    for (int i = 0; i < 2; ++i) EXPECT_NEAR(y[i], y_inner[i], 1e-13);
}

// The post-update and the event presolve forward to the inner record on the view: a mode it
// switches moves the model to that combination, and a failure it reports is passed on.
TEST(NeSwitchedLinear, EventOperationsFollowTheInnerModeAndPassItsFailureOn) {
    using Op = int32_t (*NeSolver::*)(NeSolver*, NeDaeArgs*);
    // Both event operations share one signature, so a single loop tests them through a member
    // pointer.
    for (Op op : {&NeSolver::op117_post_update, &NeSolver::op118_event_presolve}) {
        Wrapper w;
        w.start(0, kOracleX0, kOracleU);
        NeSwitchedLinearSlot** current = nullptr;
        EXPECT_EQ(w.s->op132_switched_linear_data(w.s, &current, nullptr, nullptr), 0);
        ASSERT_NE(current, nullptr);
        const NeSwitchedLinearSlot* mode0 = *current;
        // A captureless lambda converts to the function pointer the inner record holds; this one
        // switches the mode to 1.
        w.inner->*op = [](NeSolver*, NeDaeArgs* a) -> int32_t {
            a->modes.data[0] = 1;
            return 0;
        };
        EXPECT_EQ((w.s->*op)(w.s, w.args), 0);
        EXPECT_EQ(w.args->modes.data[0], 1);
        // The wrapper follows the inner record's new mode into another slot.
        EXPECT_NE(*current, mode0);
        w.inner->*op = [](NeSolver*, NeDaeArgs*) -> int32_t { return 2; };
        // The inner record's failure code comes back unchanged.
        EXPECT_EQ((w.s->*op)(w.s, w.args), 2);
    }
}

// Initial solve 1: the model at the stored point, then the inner solve from the given
// states and the model again at the solved point.
TEST(NeSwitchedLinear, SolveFromStatesMovesTheLinearisationPoint) {
    Wrapper w;
    w.start(1, kOracleX0, kOracleU);
    // The state and input change after start, so the solve from states must move the point away
    // from the one start stored.
    w.args->vars.data[0] = 3.0;
    w.args->inputs.data[0] = -1.0;
    ASSERT_EQ(w.s->op112_initial_solve_from_states(w.s, w.args, w.tree), nullptr);
    const double* disc = w.args->real_discrete.data;
    EXPECT_EQ(disc[0], 3.0);
    EXPECT_NEAR(disc[3], (3.0 - 0.5 - 1.0) / 3.0, 1e-15);  // z* consistent in mode 1
    EXPECT_EQ(disc[4], -1.0);
    const std::vector<double> y = w.out(w.s, w.args, NE_SOLVER_OUT13_OUTPUTS),
                              y_inner = w.inner_out(NE_SOLVER_OUT13_OUTPUTS);
    for (int i = 0; i < 2; ++i) EXPECT_NEAR(y[i], y_inner[i], 1e-14);
}

// No algebraic variables and no inputs: nothing to reconstruct, B and D empty.
TEST(NeSwitchedLinear, OdeWithoutInputs) {
    msp_test::SwitchedSpec spec;
    // All states are differential and there are no inputs, so the wrapper stores only x* and no
    // u*.
    spec.n = 2, spec.nd = 2, spec.m = 0, spec.o = 1;
    spec.M = {1, 0, 0, 1};
    spec.Jx = {0, -1, 1, -0.5};  // x0' = x1, x1' = -x0 - (0.5 + s) x1
    spec.Js = {0, 0, 0, -1};
    spec.Ju = {};
    spec.Cx = {1, 0};
    spec.Du = {};
    Wrapper w(spec);
    ASSERT_NE(w.s, nullptr);
    // x* alone: two entries and no u*.
    EXPECT_EQ(w.s->w2_discrete_states, 2u);
    EXPECT_EQ(w.s->w25_dfdu_nnz, 0u);
    EXPECT_EQ(w.s->w28_dydu_nnz, 0u);
    EXPECT_EQ(w.s->w29_y_blocks_nnz, 0u);
    const double x0[2] = {1.0, -2.0};
    w.args->modes.data[0] = 1;
    std::memcpy(w.args->vars.data, x0, sizeof x0);
    ASSERT_EQ(w.s->op111_initial_solve(w.s, w.args, w.tree), nullptr);
    // In mode 1 the switch entry adds -1 to Jx's last entry: -0.5 - 1 = -1.5.
    EXPECT_EQ((w.out(w.s, w.args, NE_SOLVER_OUT8_DFDX_VALUES)),
              (std::vector<double>{0, -1, 1, -1.5}));
    for (int trial = 0; trial < 3; ++trial) {
        w.args->vars.data[0] = 0.5 * trial - 1.0;
        w.args->vars.data[1] = 2.0 - trial;
        const std::vector<double> dx = w.out(w.s, w.args, NE_SOLVER_OUT19_STATE_DERIVATIVES),
                                  y = w.out(w.s, w.args, NE_SOLVER_OUT13_OUTPUTS);
        const std::vector<double> dx_inner = w.inner_out(NE_SOLVER_OUT19_STATE_DERIVATIVES),
                                  y_inner = w.inner_out(NE_SOLVER_OUT13_OUTPUTS);
        for (int i = 0; i < 2; ++i) EXPECT_NEAR(dx[i], dx_inner[i], 1e-15);
        EXPECT_NEAR(y[0], y_inner[0], 1e-15);
    }
}

// Creation fails cleanly at any allocation (sampled through the model's repeated slots),
// releasing the inner record it took over.
TEST(NeSwitchedLinear, FailsCleanlyWhenMemoryRunsOut) {
    long total = 0;
    // The first pass, k = -1, runs without a limit only to count the allocations; total is still 0
    // then, hence the extra condition. After it the loop fails each allocation near both ends and
    // every 89th one in between.
    for (long k = -1; k < total || k == -1; k += k < 400 || k > total - 100 ? 1 : 89) {
        CountingAllocator inner_alloc;
        // A fresh inner record for each pass, because creation takes it over and releases it
        // whether it succeeds or fails.
        NeSolver* inner = msp_test::switched_solver_create(inner_alloc.get());
        CountingAllocator c(k);
        NeSolver* s = nullptr;
        ne_switched_linear_create(&s, inner, nullptr, 1e-9, pm_lu_solver_factory(), nullptr,
                                  c.get());
        if (k == -1) {
            ASSERT_NE(s, nullptr);
            total = c.allocs;
            // Releasing the wrapper also releases the inner record, which the inner allocator
            // check below confirms.
            ne_solver_release(s);
        } else {
            EXPECT_EQ(s, nullptr) << k;
        }
        EXPECT_EQ(c.live(), 0) << k;
        // Failure must leave nothing of the inner record behind either.
        EXPECT_EQ(inner_alloc.live(), 0) << k;
    }
}

}  // namespace
