// The standard record's numerics over index-reduced, flagged and probed networks, the input
// flags the instance reads, and the switched-linear record built as the set-up builds it:
// over a standard record and its transformed system.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "runtime/engine/ne_diag_renderer.h"
#include "runtime/engine/ne_message_table.h"
#include "runtime/foundation/core/pm_switches.h"
#include "runtime/simulator/ne_instance.h"
#include "runtime/simulator/ne_solver_record.h"
#include "runtime/simulator/ne_solver_record_create.h"
#include "runtime/transforms/stages/ne_switched_linear.h"
#include "tests/runtime/engine/toy_system.h"
#include "tests/runtime/foundation/alloc_fixture.h"
#include "tests/runtime/transforms/stages/linear_system.h"

namespace {

int32_t accept_options(NeSystem*, const NeSolverOptions*) { return 0; }

// A standard record over the base system that make builds with the record's allocator.
struct Built {
    msp_test::CountingAllocator alloc;
    NeSystem* base = nullptr;
    NeSolver* r = nullptr;
    NeSystem* system = nullptr;
    NeDiagTree* tree = ne_diag_tree_create(alloc.get());
    explicit Built(const std::function<NeSystem*(PmAllocator*)>& make,
                   NeSubSolver* override = nullptr, bool steady_state_start = false,
                   const PmLinearSolverKind* kind = pm_lu_solver_factory(),
                   const NeSolverConfig& configured = ne_solver_config_template()) {
        base = make(alloc.get());
        base->op407_options_check = accept_options;
        NeSolverConfig config = configured;
        config.steady_state_start = steady_state_start;
        ne_solver_record_create(&r, &system, base, override, 0, &config, true, kind, true, nullptr,
                                0, nullptr, nullptr, alloc.get());
    }
    ~Built() {
        if (r) ne_solver_release(r);
        tree->destroy(tree);
        EXPECT_EQ(alloc.live(), 0);
    }
    NeSolverNumerics* numerics() const { return ne_solver_private(r)->numerics; }
    std::string rendered() {
        NeDiagRenderer* renderer = ne_diag_renderer_create(alloc.get());
        std::string text = renderer->render(renderer, tree->priv->top);
        renderer->release(renderer);
        return text;
    }
};

// x0' = x1 + 2 y0;  2 x1' = -x0 + y1;  0 = y1 - 3 x1 + u0;  0 = x0 + x1/2 - u1 + t/4. Index
// reduction differentiates the last equation, which puts mass entries into an algebraic row.
// At u = (0.5, 2), u' = (7, 3), t = 2 the consistent point nearest x_d = (1, 2) is
// x = (0.6, 1.8, -0.0625, 4.9).
const NeEquationRecord kReducedEquations[4] = {};
msp_test::LinearSpec reduced_spec() {
    msp_test::LinearSpec L;
    L.equations.assign(kReducedEquations, kReducedEquations + 4);
    L.n = 4, L.k = 2, L.p = 2;
    L.M = {1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    L.Jx = {0, -1, 0, 1, 1, 0, -3, 0.5, 2, 0, 0, 0, 0, 1, 1, 0};
    L.Ju = {0, 0, 1, 0, 0, 0, 0, -1};
    L.Jt = {0, 0, 0, 0.25};
    return L;
}

NeSystem* reduced_system(PmAllocator* a) {
    return msp_test::linear_system_create(reduced_spec(), a);
}

// Operations 114 and 116 solve the algebraic variables of a system with flag byte 5 (the
// derivatives of the differential ones solved for with them).
TEST(StandardRecordNumerics, IndexReducedRecordSolvesItsAlgebraicVariables) {
    for (int op : {114, 116}) {
        Built b(reduced_system);
        ASSERT_NE(b.r, nullptr);
        ASSERT_EQ(b.system->f5_input_derivatives, 1);
        double x[4] = {1, 2, 3, 4}, u[4] = {0.5, 2, 7, 3}, t[1] = {2};
        NeDaeArgs args{};
        args.vars = {4, x};
        args.inputs = {4, u};
        args.time = {1, t};
        const char* r = op == 114 ? b.r->op114_reinitialize(b.r, &args, b.tree)
                                  : b.r->op116_resolve_discrete_fixed(b.r, &args, b.tree);
        EXPECT_EQ(r, nullptr) << op << ": " << b.rendered();
        const double expect[4] = {0.6, 1.8, -0.0625, 4.9};
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(x[i], expect[i], 1e-12) << op << " x" << i;
    }
}

// Methods 91 and 92 of a network without bounds.
int32_t no_lower_bound(NeSystem*, const NeDaeArgs*, void* r) {
    auto* v = static_cast<PmRealVector*>(r);
    for (size_t i = 0; i < v->count; ++i) v->data[i] = -INFINITY;
    return 0;
}
int32_t no_upper_bound(NeSystem*, const NeDaeArgs*, void* r) {
    auto* v = static_cast<PmRealVector*>(r);
    for (size_t i = 0; i < v->count; ++i) v->data[i] = INFINITY;
    return 0;
}

// The initial solve of an index-reduced system reaches a point that meets the algebraic
// equation and the constraint the reduction differentiated. The network needs tolerances
// and open bounds: the test system's zero defaults would pin every variable at 0.
TEST(StandardRecordNumerics, IndexReducedInitialSolveMeetsTheConstraint) {
    Built b([](PmAllocator* a) {
        msp_test::LinearSpec L = reduced_spec();
        L.tol90.assign(4, 1e-9);
        NeSystem* s = msp_test::linear_system_create(L, a);
        s->method[NE_M91_LOWER_BOUNDS] = no_lower_bound;
        s->method[NE_M92_UPPER_BOUNDS] = no_upper_bound;
        return s;
    });
    ASSERT_NE(b.r, nullptr);
    ASSERT_EQ(b.system->f5_input_derivatives, 1);
    double x[4] = {1, 2, 3, 4}, u[4] = {0.5, 2, 7, 3}, t[1] = {2};
    NeDaeArgs args{};
    args.vars = {4, x};
    args.inputs = {4, u};
    args.time = {1, t};
    EXPECT_EQ(b.r->op111_initial_solve(b.r, &args, b.tree), nullptr) << b.rendered();
    EXPECT_NEAR(x[3] - 3 * x[1] + u[0], 0.0, 1e-12);
    EXPECT_NEAR(x[0] + x[1] / 2 - u[1] + t[0] / 4, 0.0, 1e-12);
}

// x0' = -x0 + u;  0 = s (x1 - 2 x0) + 1 with s the Jacobian scale, the second equation
// flagged nonlinear (method 13): its Jacobian may move after set-up, so no step factored
// once at set-up may solve it.
TEST(StandardRecordNumerics, FlaggedNonlinearEquationsAreSolvedWithTheCurrentJacobian) {
    msp_test::LinearSpec L;
    L.n = 2, L.k = 1, L.p = 1;
    L.M = {1, 0, 0, 0};
    L.Jx = {-1, -2, 0, 1};
    L.Ju = {1, 0};
    L.c = {0, 1};
    L.f13 = {0, 1};
    Built b([&](PmAllocator* a) { return msp_test::linear_system_create(L, a); });
    ASSERT_NE(b.r, nullptr);
    EXPECT_EQ(b.numerics()->direct_step, 0);
    msp_test::linear_spec(b.base).dfdx_scale = 3.0;
    double x[2] = {1, 2}, u[1] = {4}, t[1] = {0};
    NeDaeArgs args{};
    args.vars = {2, x};
    args.inputs = {1, u};
    args.time = {1, t};
    EXPECT_EQ(b.r->op116_resolve_discrete_fixed(b.r, &args, b.tree), nullptr);
    EXPECT_NEAR(x[1], 2.0 * x[0] - 1.0 / 3.0, 1e-12);
}

// The sparse LU kind, counting the numeric factorisations of every solver it makes (they all
// share the LU's factor function).
int g_factorisations = 0;
PmLinearSolverFactorFn g_lu_factor = nullptr;
int counted_factor(PmLinearSolver* self, const double* values) {
    ++g_factorisations;
    return g_lu_factor(self, values);
}
int counting_create(const PmLinearSolverKind*, PmLinearSolver** out,
                    const PmSparsityPattern* pattern) {
    const PmLinearSolverKind* lu = pm_lu_solver_factory();
    if (lu->create(lu, out, pattern) != 1) return 0;
    g_lu_factor = (*out)->factor;
    (*out)->factor = counted_factor;
    return 1;
}
int counting_create_ex(const PmLinearSolverKind* kind, PmLinearSolver** out,
                       const PmSparsityPattern* pattern, size_t) {
    return counting_create(kind, out, pattern);
}
const PmLinearSolverKind kCountingLu = {counting_create, counting_create_ex};

// A network with no equation flagged nonlinear and no integer state takes the one-shot linear
// step: the step factors the Jacobian once when it is built, and every solve of the algebraic
// variables after that is one solve with that factorisation, exact for the linear equations
// (a Newton iteration would factor on every solve). An explicit-linear network
// (x' = A x + B u, outputs linear) is one of them.
TEST(StandardRecordNumerics, LinearNetworksTakeTheDirectStep) {
    {
        msp_test::LinearSpec L;
        L.n = 2, L.k = 2, L.p = 1, L.o = 1;
        L.M = {1, 0, 0, 1};
        L.Jx = {-1, 1, 0, -2};
        L.Ju = {1, 0};
        L.Cx = {0, 1};
        Built b([&](PmAllocator* a) {
            NeSystem* s = msp_test::linear_system_create(L, a);
            s->f1_outputs_linear = s->f4_equations_linear = s->f3_mass_constant_b = 1;
            return s;
        });
        ASSERT_NE(b.r, nullptr);
        ASSERT_EQ(b.r->f8_explicit_linear, 1);
        EXPECT_EQ(b.numerics()->direct_step, 1);
    }
    // x0' = -x0 + u;  0 = 4 x1 - 2 x0 + 1.
    msp_test::LinearSpec L;
    L.n = 2, L.k = 1, L.p = 1;
    L.M = {1, 0, 0, 0};
    L.Jx = {-1, -2, 0, 4};
    L.Ju = {1, 0};
    L.c = {0, 1};
    Built b([&](PmAllocator* a) { return msp_test::linear_system_create(L, a); }, nullptr, false,
            &kCountingLu);
    ASSERT_NE(b.r, nullptr);
    ASSERT_EQ(b.numerics()->direct_step, 1);
    for (double x0 : {1.5, -3.25, 0.5}) {
        double x[2] = {x0, 7}, u[1] = {4}, t[1] = {0};
        NeDaeArgs args{};
        args.vars = {2, x};
        args.inputs = {1, u};
        args.time = {1, t};
        const int before = g_factorisations;
        EXPECT_EQ(b.r->op116_resolve_discrete_fixed(b.r, &args, b.tree), nullptr);
        EXPECT_EQ(g_factorisations, before) << x0;
        EXPECT_EQ(x[1], (2 * x0 - 1) / 4) << x0;
    }
}

// Every flag of a flag method set: method 88 flags every record value (method 87 gives the
// variables), method 96 every mode.
int32_t all_set(NeSystem*, const NeDaeArgs*, void* r) {
    auto* f = static_cast<PmBoolVector*>(r);
    for (size_t i = 0; i < f->count; ++i) f->data[i] = 1;
    return 0;
}

// With an initial-solver override the record builds the record-value probe; without one
// there is none.
TEST(StandardRecordNumerics, AnOverrideComesWithTheRecordValueProbe) {
    NeSubSolver override{};
    override.ref_count = 1;
    override.destroy = [](NeSubSolver*) {};
    for (NeSubSolver* given : {&override, static_cast<NeSubSolver*>(nullptr)}) {
        msp_test::LinearSpec L;
        L.n = 2, L.k = 1, L.p = 1;
        L.M = {1, 0, 0, 0};
        L.Jx = {-1, -2, 0, 1};
        L.Ju = {1, 0};
        NeQuantityRecord values{};
        values.path = "x";
        values.rows = 2, values.columns = 1;
        L.records = {values};
        Built b(
            [&](PmAllocator* a) {
                NeSystem* s = msp_test::linear_system_create(L, a);
                s->method[NE_M88_RECORD_FLAGS] = all_set;
                return s;
            },
            given);
        ASSERT_NE(b.r, nullptr);
        NeRecordProbe* probe = b.numerics()->probe;
        if (given == nullptr) {
            EXPECT_EQ(probe, nullptr);
            continue;
        }
        EXPECT_EQ(b.numerics()->initial, &override);
        EXPECT_EQ(override.ref_count, 2);
        ASSERT_NE(probe, nullptr);
        const PmBoolVector* matched = probe->state->matched_vars;
        ASSERT_EQ(matched->count, 2u);
        EXPECT_EQ(matched->data[0], 1);
        EXPECT_EQ(matched->data[1], 1);
    }
    EXPECT_EQ(override.ref_count, 1);
}

// The toy second-order network: x0' = -x0 + u, 0 = x1 - 2 x0.
msp_test::LinearSpec second_order_spec() {
    msp_test::LinearSpec L;
    L.n = 2, L.k = 1, L.p = 2;
    L.M = {1, 0, 0, 0};
    L.Jx = {-1, -2, 0, 1};
    L.Ju = {1, 0, 0, 0};
    return L;
}

// Two inputs, all flagged (a steady-state start flags every input): every record hands the
// instance one flag byte per input, and the instance finds all of them set.
TEST(InputFlags, TheInstanceFindsEveryInputFlagged) {
    msp_test::LinearSpec L = second_order_spec();
    L.o = 1;
    L.Ju = {0, 1, 0, 1};
    L.Cx = {0, 1};
    for (bool switched : {false, true}) {
        Built b([&](PmAllocator* a) { return msp_test::linear_system_create(L, a); }, nullptr,
                true);
        ASSERT_NE(b.r, nullptr);
        NeSolver* record = b.r;
        if (switched) {
            ne_switched_linear_create(&record, b.r, b.system, 1e-9, pm_lu_solver_factory(), nullptr,
                                      b.alloc.get());
            ASSERT_NE(record, nullptr);
        }
        b.r = nullptr;
        const PmBoolVector* flags = record->w62_input_flags;
        ASSERT_NE(flags, nullptr);
        ASSERT_EQ(flags->count, 2u);
        EXPECT_EQ(flags->data[0], 1);
        EXPECT_EQ(flags->data[1], 1);
        NeOutputObjectFactory* factory = nullptr;
        NeSimInstance* inst = ne_instance_create(&factory, record, b.alloc.get());
        ASSERT_NE(inst, nullptr);
        EXPECT_EQ(static_cast<NeInstancePrivate*>(inst->priv)->all_inputs_flagged, 1) << switched;
        inst->op24_destroy(inst);
        factory->destroy(factory);
    }
}

}  // namespace

namespace {

// The toy network (x0' = -x0 + u, 0 = x1 - 2 x0; one mode) without real discrete states,
// whose method 100 moves the mode on once per g_mode_steps.
int g_mode_steps = 0;
int g_toys_destroyed = 0;
int32_t next_mode(NeSystem*, const NeDaeArgs* a, void* r) {
    auto* m = static_cast<PmIntVector*>(r);
    for (size_t i = 0; i < m->count; ++i) m->data[i] = a->modes.data[i] + (g_mode_steps > 0);
    if (g_mode_steps > 0) --g_mode_steps;
    return 0;
}

NeSystem* toy_with_modes(PmAllocator* a) {
    NeSystem* s = msp_test::toy_system_create(a, &g_toys_destroyed);
    s->w6_discrete_states = 0;
    s->method[NE_M100_MODE_VALUES_A] = next_mode;
    return s;
}

// The switched-linear record over a standard record and its system, as the set-up builds
// it, with an argument block of the wrapper's sizes.
struct Switched {
    Built b;
    NeSolver* inner = nullptr;
    NeSolver* s = nullptr;
    NeDaeArgs* args = nullptr;
    explicit Switched(const std::function<NeSystem*(PmAllocator*)>& make,
                      const NeSolverConfig& config = ne_solver_config_template())
        : b(make, nullptr, false, pm_lu_solver_factory(), config) {
        inner = b.r;
        b.r = nullptr;
        if (inner == nullptr) return;
        ne_solver_add_ref(inner);
        ne_switched_linear_create(&s, inner, b.system, 1e-9, pm_lu_solver_factory(), nullptr,
                                  b.alloc.get());
        NeDaeSizes sizes;
        if (s) args = ne_dae_args_create(ne_solver_args_sizes(&sizes, s), b.alloc.get());
    }
    ~Switched() {
        if (args) ne_dae_args_free(args, b.alloc.get());
        if (s) ne_solver_release(s);
        if (inner) ne_solver_release(inner);
    }
    // The stored point x* among the wrapper's discrete states.
    const double* x_star() const { return args->real_discrete.data + inner->w2_discrete_states; }
    // After a solve whose mode update ran once: mode 3 became 4, and the stored point is the
    // solved one, with z consistent.
    void expect_moved_on_and_stored() const {
        EXPECT_EQ(args->modes.data[0], 4);
        EXPECT_EQ(g_mode_steps, 0);
        EXPECT_EQ(x_star()[0], args->vars.data[0]);
        EXPECT_NEAR(x_star()[1], 2.0 * x_star()[0], 1e-14);
    }
    // The initial solve in mode 3 from x0 = 1 with u = 4, the mode held.
    void start() {
        args->modes.data[0] = 3;
        args->vars.data[0] = 1.0;
        args->inputs.data[0] = 4.0;
        g_mode_steps = 0;
        ASSERT_EQ(s->op111_initial_solve(s, args, b.tree), nullptr);
    }
};

// At an event the inner record re-solves: its mode update runs, and the algebraic variable
// is consistent in the new mode.
TEST(SwitchedLinearOverAStandardRecord, EventsRunTheInnerModeUpdate) {
    Switched w(toy_with_modes);
    ASSERT_NE(w.s, nullptr);
    ASSERT_NO_FATAL_FAILURE(w.start());
    EXPECT_EQ(w.args->modes.data[0], 3);
    w.args->vars.data[0] = 1.5;
    g_mode_steps = 1;
    EXPECT_EQ(w.s->op114_reinitialize(w.s, w.args, w.b.tree), nullptr) << w.b.rendered();
    w.expect_moved_on_and_stored();
}

// The toy network over an input and its derivative (flag byte 5), with the mode.
NeSystem* second_order_with_modes(PmAllocator* a) {
    NeSystem* s = msp_test::linear_system_create(second_order_spec(), a);
    s->f5_input_derivatives = 1;
    s->w8_modes = 1;
    s->method[NE_M100_MODE_VALUES_A] = next_mode;
    return s;
}

// Initial solve 0 over a system with flag byte 5 runs the inner consistent initialisation,
// with its mode update, before the algebraic variable is made consistent.
TEST(SwitchedLinearOverAStandardRecord, InitialSolveOfASecondOrderSystemRunsTheInnerOne) {
    Switched w(second_order_with_modes);
    ASSERT_NE(w.s, nullptr);
    ASSERT_EQ(w.b.system->f5_input_derivatives, 1);
    w.args->modes.data[0] = 3;
    w.args->vars.data[0] = 1.5;
    w.args->inputs.data[0] = 4.0;
    g_mode_steps = 1;
    EXPECT_EQ(w.s->op111_initial_solve(w.s, w.args, w.b.tree), nullptr) << w.b.rendered();
    w.expect_moved_on_and_stored();
}

// x0' = -x0 + u; 0 = x1 - g x0 with g = 2 up to mode 3 and 3 from mode 4 on (methods 13 and 66
// flag the switching equation); y = x1; over an input and its derivative (flag 5), with tolerances
// and open bounds. A pass of the mode iteration (methods 96 and 102) switches mode 3 to 4; the
// event update (method 100) keeps the mode.
double gain_of(const NeDaeArgs* a) { return a->modes.data[0] >= 4 ? 3.0 : 2.0; }
int32_t switching_residual(NeSystem*, const NeDaeArgs* a, void* r) {
    double* f = static_cast<PmRealVector*>(r)->data;
    f[0] = -a->vars.data[0] + a->inputs.data[0];
    f[1] = -gain_of(a) * a->vars.data[0] + a->vars.data[1];
    return 0;
}
int32_t switching_dfdx(NeSystem*, const NeDaeArgs* a, void* r) {
    double* v = static_cast<PmRealVector*>(r)->data;
    v[0] = -1.0, v[1] = -gain_of(a), v[2] = 1.0;
    return 0;
}
int32_t modes_kept(NeSystem*, const NeDaeArgs* a, void* r) {
    auto* m = static_cast<PmIntVector*>(r);
    for (size_t i = 0; i < m->count; ++i) m->data[i] = a->modes.data[i];
    return 0;
}
int32_t mode_four(NeSystem*, const NeDaeArgs*, void* r) {
    auto* m = static_cast<PmIntVector*>(r);
    for (size_t i = 0; i < m->count; ++i) m->data[i] = 4;
    return 0;
}
NeSystem* switching_second_order(PmAllocator* a) {
    msp_test::LinearSpec L = second_order_spec();
    L.o = 1;
    L.Cx = {0, 1};
    L.f13 = L.f66 = {0, 1};
    L.tol90.assign(2, 1e-9);
    NeSystem* s = msp_test::linear_system_create(L, a);
    s->f5_input_derivatives = 1;
    s->w8_modes = 1;
    s->method[NE_M12_RESIDUAL] = switching_residual;
    s->method[NE_M18_DFDX_VALUES] = switching_dfdx;
    s->method[NE_M91_LOWER_BOUNDS] = no_lower_bound;
    s->method[NE_M92_UPPER_BOUNDS] = no_upper_bound;
    s->method[NE_M100_MODE_VALUES_A] = modes_kept;
    s->method[NE_M96_MODE_MASK_B] = all_set;
    s->method[NE_M102_MODE_VALUES_B] = mode_four;
    return s;
}

// With fixed iteration, the mode-iteration override and a single pass (mode rounds 0), the
// inner initial solve ends in the mode its last pass switched to, with x1 still solved in the
// mode before (2 x0). The record stores the point made consistent within the mode reached
// (x1 = 3 x0); its outputs follow that mode from there until the next event.
TEST(SwitchedLinearOverAStandardRecord, InitialSolveStoresAPointConsistentInTheModeReached) {
    NeSolverConfig config = ne_solver_config_template();
    config.fixed_iteration = 1;
    config.mode_iteration_override = 1;
    config.mode_rounds = 0;
    ASSERT_NE(pm_get_global_switch(), 0);  // the mode iteration wraps the solve
    Switched w(switching_second_order, config);
    ASSERT_NE(w.s, nullptr);
    w.args->modes.data[0] = 3;
    w.args->vars.data[0] = 1.5;
    w.args->inputs.data[0] = 4.0;
    ASSERT_EQ(w.s->op111_initial_solve(w.s, w.args, w.b.tree), nullptr) << w.b.rendered();
    EXPECT_EQ(w.args->modes.data[0], 4);
    EXPECT_EQ(w.x_star()[0], 1.5);
    EXPECT_NEAR(w.x_star()[1], 4.5, 1e-12);
    w.args->vars.data[0] = 2.0;
    double y = 0.0;
    PmRealVector out{1, &y};
    ASSERT_EQ(w.s->output[NE_SOLVER_OUT13_OUTPUTS](w.s, w.args, &out, w.b.tree), nullptr);
    EXPECT_NEAR(y, 6.0, 1e-12);
}

// A Jacobian whose algebraic column is empty: E = M - J_z is singular.
int32_t singular_dfdx(NeSystem*, const NeDaeArgs*, void* r) {
    double* v = static_cast<PmRealVector*>(r)->data;
    v[0] = -1.0, v[1] = -2.0, v[2] = 0.0;
    return 0;
}
const char* leave_as_is(NeSolver*, NeDaeArgs*, NeDiagTree*) { return nullptr; }

// A combination met before is found in the model's cache, but E refactored at the event's
// point is singular: the event fails instead of leaving z inconsistent.
TEST(SwitchedLinearOverAStandardRecord, ASingularEAtAnEventFails) {
    Switched w(toy_with_modes);
    ASSERT_NE(w.s, nullptr);
    ASSERT_NO_FATAL_FAILURE(w.start());
    w.inner->op114_reinitialize = leave_as_is;
    w.b.system->method[NE_M18_DFDX_VALUES] = singular_dfdx;
    w.args->vars.data[0] = 2.0;
    const char* r = w.s->op114_reinitialize(w.s, w.args, w.b.tree);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r, ne_message(62));
}

}  // namespace
