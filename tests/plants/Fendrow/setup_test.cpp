// The network as the module's gateway sets it up: the stages its flags select, the
// switched-linear record over five continuous states, and that record's model per switch
// mode against numpy's reduction of the network's coefficients.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "bridge/mr_gateway.h"
#include "plants/Fendrow/fendrow_model.h"
#include "plants/Fendrow/fendrow_network.h"
#include "runtime/engine/ne_diag_tree.h"
#include "runtime/engine/ne_instrument_hook.h"
#include "runtime/engine/ne_solver_choice.h"
#include "runtime/simulator/ne_solver_record_create.h"
#include "runtime/simulator/ne_solver_setup.h"
#include "runtime/transforms/stages/ne_switched_linear.h"
#include "tests/runtime/foundation/alloc_fixture.h"

namespace {

#include "tests/plants/Fendrow/fendrow_oracle.inc"

// What the instrumentation hook was offered, in order.
std::vector<std::string> g_stages;
std::vector<NeSolver*> g_records;
NeSystem* record_stage(void*, NeSystem* s, const char* label, const NeInstrumentHook*) {
    g_stages.push_back(label);
    return s;
}
NeSolver* record_solver(void*, NeSolver* s, const NeInstrumentHook*) {
    g_records.push_back(s);
    return s;
}

struct GatewaySetUp {
    msp_test::CountingAllocator alloc;
    NeSolver* record = nullptr;
    const char* failure = nullptr;
    GatewaySetUp() {
        static const NeInstrumentHook hook{nullptr, record_stage, record_solver};
        ne_instrument_hook_install(&hook);
        g_stages.clear();
        g_records.clear();
        const NeSolverConfig& config = Fendrow_solver_config();
        const NeSolverOptions options = mr_gateway_options(10.0);
        // An instrumentation handle: a record whose first word is its operation table (slot 3,
        // its release, left empty: the records keep the handle to the end).
        static void (*ops[4])(void*) = {};
        static void (**handle)(void*) = ops;
        failure = ne_solver_setup(&record, Fendrow_network_system_create(pm_default_allocator()),
                                  nullptr, 0, &config, &options,
                                  ne_solver_choice_for_config(config.linear_solver_choice), &handle,
                                  nullptr, nullptr, alloc.get());
        ne_instrument_hook_install(nullptr);
    }
    ~GatewaySetUp() {
        if (record != nullptr) ne_solver_release(record);
        EXPECT_EQ(alloc.live(), 0);
    }
};

TEST(FendrowSetUp, CrudeThenCachingIntoTheSwitchedLinearRecord) {
    GatewaySetUp s;
    ASSERT_EQ(s.failure, nullptr);
    ASSERT_NE(s.record, nullptr);
    // No index reduction: the algebraic block of the network is regular.
    EXPECT_EQ(g_stages, (std::vector<std::string>{NE_STAGE_CRUDE, NE_STAGE_OPT}));
    // The standard record first, then the switched-linear record over it.
    ASSERT_EQ(g_records.size(), 2u);
    EXPECT_EQ(g_records[1], s.record);
    const auto* d = static_cast<const NeSwitchedLinearData*>(s.record->w70_private);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->inner, g_records[0]);
    const NeSolver* inner = d->inner;
    EXPECT_EQ(inner->w0_variables, 11u);
    EXPECT_EQ(inner->f9_switched_linear, 1);
    EXPECT_EQ(inner->f8_explicit_linear, 0);
    // Five continuous states; x* (11) and u* (2) in the discrete states; the switch mode in
    // one integer.
    EXPECT_EQ(s.record->w0_variables, 5u);
    EXPECT_EQ(s.record->w1_differential, 5u);
    EXPECT_EQ(s.record->w2_discrete_states, 13u);
    EXPECT_EQ(s.record->w3_inputs, 2u);
    EXPECT_EQ(s.record->w5_outputs, 6u);
    EXPECT_EQ(s.record->w13_zero_crossings, 1u);
}

// x_d' = A x_d + B u per switch mode (the record picks the mode from the switch signal).
TEST(FendrowSetUp, PerModeModelsMatchNumpy) {
    struct Want {
        double u1;
        const double *a, *b;
    };
    for (const Want& w : {Want{1.0, kA1, kB1}, Want{0.0, kA0, kB0}}) {
        SCOPED_TRACE(w.u1);
        GatewaySetUp s;
        ASSERT_NE(s.record, nullptr);
        NeSolver* r = s.record;
        NeDaeSizes sizes;
        NeDaeArgs* args = ne_dae_args_create(ne_solver_args_sizes(&sizes, r), s.alloc.get());
        NeDiagTree* tree = ne_diag_tree_create(s.alloc.get());
        args->inputs.data[0] = 6.0;
        args->inputs.data[1] = w.u1;
        ASSERT_EQ(r->op111_initial_solve(r, args, tree), nullptr);
        ASSERT_EQ(args->int_discrete.count, 1u);
        EXPECT_EQ(args->int_discrete.data[0], w.u1 > 0.5 ? 1 : 0);
        const auto out = [&](int k, size_t n) {
            std::vector<double> v(n);
            PmRealVector rv{n, v.data()};
            EXPECT_EQ(r->output[k](r, args, &rv, tree), nullptr);
            return v;
        };
        const std::vector<double> a = out(NE_SOLVER_OUT8_DFDX_VALUES, 25),
                                  b = out(NE_SOLVER_OUT10_DFDU_VALUES, 10);
        for (int i = 0; i < 25; ++i)
            EXPECT_NEAR(a[i], w.a[i], 1e-9 * std::fabs(w.a[i]) + 1e-12) << "A entry " << i;
        for (int i = 0; i < 10; ++i)
            EXPECT_NEAR(b[i], w.b[i], 1e-9 * std::fabs(w.b[i]) + 1e-20) << "B entry " << i;
        tree->destroy(tree);
        ne_dae_args_free(args, s.alloc.get());
    }
}

// A clone (what a second block of the plant leases) is a record of its own: it keeps working
// after the record it came from is gone, with the same model.
TEST(FendrowSetUp, CloneOutlivesItsOriginal) {
    GatewaySetUp s;
    ASSERT_NE(s.record, nullptr);
    ASSERT_NE(s.record->op72_clone, nullptr);
    NeSolver* copy = s.record->op72_clone(s.record);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, s.record);
    const auto* d = static_cast<const NeSwitchedLinearData*>(copy->w70_private);
    EXPECT_NE(d->inner, static_cast<const NeSwitchedLinearData*>(s.record->w70_private)->inner);
    EXPECT_EQ(d->inner->w69_instrument, nullptr);
    ne_solver_release(s.record);
    s.record = copy;

    NeDaeSizes sizes;
    NeDaeArgs* args = ne_dae_args_create(ne_solver_args_sizes(&sizes, copy), s.alloc.get());
    NeDiagTree* tree = ne_diag_tree_create(s.alloc.get());
    args->inputs.data[0] = 6.0;
    args->inputs.data[1] = 1.0;
    ASSERT_EQ(copy->op111_initial_solve(copy, args, tree), nullptr);
    std::vector<double> a(25);
    PmRealVector av{25, a.data()};
    ASSERT_EQ(copy->output[NE_SOLVER_OUT8_DFDX_VALUES](copy, args, &av, tree), nullptr);
    for (int i = 0; i < 25; ++i)
        EXPECT_NEAR(a[i], kA1[i], 1e-9 * std::fabs(kA1[i]) + 1e-12) << "A entry " << i;
    tree->destroy(tree);
    ne_dae_args_free(args, s.alloc.get());
}

// The outputs' view rebuilds z from the linearisation only when its point changed: after a
// view, a moved state, input (alone, with the state, and back) or stored point x*, and a
// relinearised model, give the full state the uncached view builds there, bit for bit.
TEST(FendrowSetUp, OutputViewFollowsEachPointAsked) {
    GatewaySetUp s;
    ASSERT_NE(s.record, nullptr);
    auto* d = static_cast<NeSwitchedLinearData*>(s.record->w70_private);
    NeDaeSizes sizes;
    NeDiagTree* tree = ne_diag_tree_create(s.alloc.get());
    NeDaeArgs* a = ne_dae_args_create(ne_solver_args_sizes(&sizes, s.record), s.alloc.get());
    a->inputs.data[0] = 6.0;
    a->inputs.data[1] = 1.0;
    ASSERT_EQ(s.record->op111_initial_solve(s.record, a, tree), nullptr);
    const size_t n = d->full_state->count;
    ASSERT_EQ(n, 11u);
    std::vector<double> last;
    const auto check = [&](const char* what) {
        SCOPED_TRACE(what);
        NeDaeArgs cached, plain;
        ne_switched_linear_output_view(&cached, d, a);
        const std::vector<double> got(cached.vars.data, cached.vars.data + n);
        ne_switched_linear_view_args(&plain, d, a);
        ASSERT_EQ(cached.vars.count, n);
        EXPECT_EQ(std::memcmp(got.data(), plain.vars.data, n * sizeof(double)), 0);
        EXPECT_EQ(cached.real_discrete.count, plain.real_discrete.count);
        EXPECT_NE(got, last) << "the move changes nothing";
        last = got;
    };
    check("first view");
    a->vars.data[0] += 0.25;
    check("state");
    a->inputs.data[0] = 7.5;
    check("input");
    // A moved state does not stop the rest of the point being taken: the input it came with
    // is what a later return to the earlier input is compared with. The point is asked again
    // first, as a step does for its several outputs, so that nothing else is left to differ.
    NeDaeArgs again;
    ne_switched_linear_output_view(&again, d, a);
    a->vars.data[0] += 0.25;
    a->inputs.data[0] = 3.0;
    check("state and input");
    a->inputs.data[0] = 7.5;
    check("input back");
    a->real_discrete.data[6] += 0.125;
    check("stored point");
    // Relinearised at the moved point: new x*, new matrices.
    a->vars.data[1] += 0.5;
    ASSERT_EQ(s.record->op113_restart(s.record, a, tree), nullptr);
    check("relinearised");
    tree->destroy(tree);
    ne_dae_args_free(a, s.alloc.get());
}

}  // namespace
