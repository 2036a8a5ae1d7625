// Set-up over a hand-written generated network.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/engine/ne_diag_tree.h"
#include "runtime/engine/ne_message_table.h"
#include "runtime/simulator/ne_solver_record.h"
#include "runtime/simulator/ne_solver_record_create.h"
#include "runtime/simulator/ne_solver_setup.h"
#include "runtime/transforms/stages/ne_network_adapter.h"
#include "tests/runtime/foundation/alloc_fixture.h"
#include "tests/runtime/transforms/stages/test_network.h"

namespace {

NeEquationRecord g_equations[3] = {};

struct NetworkSetUp {
    msp_test::CountingAllocator alloc;
    NeSolver* r = nullptr;
    const char* failure = nullptr;
    NetworkSetUp(bool frequency_domain, bool non_transient, int32_t host_class = 0,
                 bool local = false) {
        g_equations[2].freq_domain = frequency_domain ? 1 : 0;
        NeGeneratedNetwork* g = msp_test::test_network_create(
            pm_default_allocator(), {.delays = false, .discrete = false, .equations = g_equations});
        NeSolverConfig config = ne_solver_config_template();
        config.non_transient = non_transient;
        config.local_solver = local;
        NeSolverOptions options{};
        options.host_solver_class = host_class;
        failure = ne_solver_setup(&r, g, nullptr, 0, &config, &options, pm_lu_solver_factory(),
                                  nullptr, nullptr, nullptr, alloc.get());
    }
    ~NetworkSetUp() {
        if (r) ne_solver_release(r);
        EXPECT_EQ(alloc.live(), 0);
    }
};

TEST(SolverSetup, FrequencyDomainEquationsAreRefusedInTransientMode) {
    NetworkSetUp s(true, false);
    EXPECT_STREQ(s.failure,
                 "The Quellan network contains frequency-domain equations. Transient simulation of "
                 "such networks is not allowed.");
    EXPECT_EQ(s.r, nullptr);
}

TEST(SolverSetup, NonTransientSetUpAcceptsFrequencyDomainEquations) {
    NetworkSetUp s(true, true, 2);
    EXPECT_EQ(s.failure, nullptr);
    ASSERT_NE(s.r, nullptr);
    EXPECT_EQ(s.r->f7_dae_mode, 1);  // whatever the host's class
}

// With the local-solver flag the network becomes a discrete-time block: its three variables
// are discrete states of the record, which advances by the configured local step.
TEST(SolverSetup, LocalSolverFlagBuildsTheLocalSolverRecord) {
    NetworkSetUp s(false, false, 0, true);
    EXPECT_EQ(s.failure, nullptr);
    ASSERT_NE(s.r, nullptr);
    EXPECT_EQ(s.r->w0_variables, 0u);
    EXPECT_EQ(s.r->w2_discrete_states, 3u);
    EXPECT_EQ(s.r->w37_local_step, 0.001);
    // A clone is a record of its own over the rebuilt network.
    NeSolver* copy = s.r->op72_clone(s.r);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->w2_discrete_states, 3u);
    ne_solver_release(copy);
}

// The record over the network evaluates the network's residual: at x = (1, 0.5, 2), u = 1,
// t = 0, F2 = -x0 u + x2 = 1.
TEST(SolverSetup, TheRecordEvaluatesTheNetwork) {
    NetworkSetUp s(false, false);
    ASSERT_EQ(s.failure, nullptr);
    ASSERT_NE(s.r, nullptr);
    EXPECT_EQ(s.r->w0_variables, 3u);
    EXPECT_EQ(s.r->w1_differential, 2u);
    double x[3] = {1, 0.5, 2}, u[2] = {1, 0}, t[1] = {0};
    NeDaeArgs args{};
    args.vars = {3, x};
    args.inputs = {s.r->w3_inputs, u};
    args.time = {1, t};
    double f[3];
    PmRealVector fv{3, f};
    NeDiagTree* tree = ne_diag_tree_create(s.alloc.get());
    EXPECT_EQ(s.r->output[NE_SOLVER_OUT6_RESIDUAL](s.r, &args, &fv, tree), nullptr);
    EXPECT_EQ(f[2], 1.0);
    tree->destroy(tree);
}

// A clone is a separate record over its own rebuilt system and evaluates the same.
TEST(SolverSetup, CloneIsASeparateRecordThatEvaluatesTheSame) {
    NetworkSetUp s(false, false);
    ASSERT_NE(s.r, nullptr);
    ASSERT_NE(s.r->op72_clone, nullptr);
    NeSolver* c = s.r->op72_clone(s.r);
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c, s.r);
    EXPECT_EQ(c->w38_ref_count, 1u);
    EXPECT_NE(ne_solver_private(c)->system, ne_solver_private(s.r)->system);
    EXPECT_EQ(c->w0_variables, s.r->w0_variables);
    double x[3] = {1, 0.5, 2}, u[2] = {1, 0}, t[1] = {0};
    NeDaeArgs args{};
    args.vars = {3, x};
    args.inputs = {s.r->w3_inputs, u};
    args.time = {1, t};
    double f[3], g[3];
    PmRealVector fv{3, f}, gv{3, g};
    NeDiagTree* tree = ne_diag_tree_create(s.alloc.get());
    EXPECT_EQ(s.r->output[NE_SOLVER_OUT6_RESIDUAL](s.r, &args, &fv, tree), nullptr);
    ne_solver_release(s.r);  // the clone outlives the original
    s.r = nullptr;
    EXPECT_EQ(c->output[NE_SOLVER_OUT6_RESIDUAL](c, &args, &gv, tree), nullptr);
    EXPECT_EQ(std::vector<double>(f, f + 3), std::vector<double>(g, g + 3));
    ne_solver_release(c);
    tree->destroy(tree);
}

NeGeneratedNetwork* small_network() {
    g_equations[2].freq_domain = 0;
    return msp_test::test_network_create(
        pm_default_allocator(), {.delays = false, .discrete = false, .equations = g_equations});
}

// Every allocation of the set-up failing in turn (and every later one with it), from the base
// system through the transform chain to the record's own: no record, the out-of-memory text,
// nothing left; the first run without a failure builds the record. The local-solver record
// reports the same way.
TEST(SolverSetup, SetUpFailsCleanlyWhenAllocationsFail) {
    struct Case {
        bool non_transient;
        int32_t host_class;
        bool local;
    };
    for (Case c : {Case{false, 0, false}, Case{true, 2, false}, Case{false, 0, true}}) {
        SCOPED_TRACE(::testing::Message() << c.non_transient << " local " << c.local);
        NeSolverConfig config = ne_solver_config_template();
        config.non_transient = c.non_transient;
        config.local_solver = c.local;
        NeSolverOptions options{};
        options.host_solver_class = c.host_class;
        bool built = false;
        for (long k = 0; k < 5000 && !built; ++k) {
            msp_test::CountingAllocator alloc(k);
            NeSolver* r = nullptr;
            const char* failure =
                ne_solver_setup(&r, small_network(), nullptr, 0, &config, &options,
                                pm_lu_solver_factory(), nullptr, nullptr, nullptr, alloc.get());
            if (alloc.failures == 0) {
                built = true;
                EXPECT_EQ(failure, nullptr);
                ASSERT_NE(r, nullptr);
                ne_solver_release(r);
            } else {
                ASSERT_EQ(r, nullptr) << k;
                EXPECT_STREQ(failure, NE_SOLVER_RECORD_OUT_OF_MEMORY) << k;
            }
            ASSERT_EQ(alloc.live(), 0) << k;
            ASSERT_FALSE(alloc.bad_release) << k;
        }
        EXPECT_TRUE(built);
    }
}

}  // namespace
