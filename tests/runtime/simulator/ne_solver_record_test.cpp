#include "runtime/simulator/ne_solver_record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <string>
#include <vector>

#include "runtime/engine/ne_message_table.h"
#include "runtime/engine/ne_solver_choice.h"
#include "runtime/foundation/linsolve/ne_dense_lu_solver.h"
#include "runtime/simulator/ne_instance.h"
#include "runtime/simulator/ne_output_object.h"
#include "runtime/simulator/ne_solver_record_create.h"
#include "tests/runtime/engine/toy_system.h"
#include "tests/runtime/foundation/alloc_fixture.h"
#include "tests/runtime/foundation/default_alloc_counter.h"

namespace {

// What the toy's options check answers.
int32_t g_options_status = 0;
int32_t options_check(NeSystem*, const NeSolverOptions*) { return g_options_status; }

// The standard record over the toy network (x0' = -x0 + u, 0 = x1 - 2 x0, y = x1) at
// x = (1, 2), u = 4.
struct Record {
    msp_test::CountingAllocator alloc;
    int destroyed = 0;
    NeSolver* r = nullptr;
    NeSystem* system = nullptr;
    NeDiagTree* tree = ne_diag_tree_create(alloc.get());
    double x[2] = {1.0, 2.0}, u[1] = {4.0}, t[1] = {0.0};
    int32_t ints[1] = {0};
    NeDaeArgs args{};
    explicit Record(bool host_class_zero = true, int32_t setup_mode = 0,
                    void (*adjust)(NeSystem*) = nullptr) {
        NeSystem* base = msp_test::toy_system_create(alloc.get(), &destroyed);
        base->w8_modes = 0, base->w6_discrete_states = 0;
        base->op407_options_check = options_check;
        if (adjust) adjust(base);
        const NeSolverConfig config = ne_solver_config_template();
        const char* failure = ne_solver_record_create(
            &r, &system, base, nullptr, 0, &config, host_class_zero, pm_lu_solver_factory(), true,
            nullptr, setup_mode, nullptr, nullptr, alloc.get());
        EXPECT_EQ(failure, nullptr);
        args.vars = {2, x};
        args.inputs = {1, u};
        args.time = {1, t};
    }
    ~Record() {
        if (r) ne_solver_release(r);
        tree->destroy(tree);
        EXPECT_EQ(destroyed, 1);
        EXPECT_EQ(alloc.live(), 0);
    }
};

TEST(StandardRecord, SizeWordsFlagsAndOutputsOverTheTransformedSystem) {
    Record rec;
    NeSolver* r = rec.r;
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->w0_variables, 2u);
    EXPECT_EQ(r->w1_differential, 1u);
    EXPECT_EQ(r->f7_dae_mode, 1);
    EXPECT_EQ(r->f6_standard, 1);
    EXPECT_EQ(r->w38_ref_count, 1);
    EXPECT_EQ(r->op129_forward_411, nullptr);  // set-up mode 0
    ASSERT_NE(r->w62_input_flags, nullptr);    // the feedthrough mask, one byte per input
    EXPECT_EQ(r->w62_input_flags->count, 1u);
    EXPECT_EQ(r->w62_input_flags->data[0], 0);  // u reaches only the differential equation

    double f[2];
    PmRealVector fv{2, f};
    EXPECT_EQ(r->output[NE_SOLVER_OUT6_RESIDUAL](r, &rec.args, &fv, rec.tree),
              nullptr);  // the residual
    EXPECT_EQ(f[0], 3.0);
    EXPECT_EQ(f[1], 0.0);
    double y[1];
    PmRealVector yv{1, y};
    EXPECT_EQ(r->output[NE_SOLVER_OUT13_OUTPUTS](r, &rec.args, &yv, rec.tree), nullptr);
    EXPECT_EQ(y[0], 2.0);
    for (NeSolverOutputId k :
         {NE_SOLVER_OUT19_STATE_DERIVATIVES, NE_SOLVER_OUT24_SAMPLE_OFFSETS,
          NE_SOLVER_OUT25_SAMPLE_PERIODS, NE_SOLVER_OUT27_INPUT_FLAGS, NE_SOLVER_OUT28_DELAY_UPDATE,
          NE_SOLVER_OUT34_STIFFNESS_FLAGS, NE_SOLVER_OUT35_START_VECTOR_A,
          NE_SOLVER_OUT36_START_VECTOR_B, NE_SOLVER_OUT37_STIFFNESS_INDICATOR})
        EXPECT_EQ(ne_solver_output_method(k), -1);
    // Numbers outside the outputs name no method.
    for (int k : {-1, NE_SOLVER_OUTPUT_COUNT, 1000}) EXPECT_EQ(ne_solver_output_method(k), -1);
    EXPECT_EQ(ne_solver_output_method(NE_SOLVER_OUT33_EQUATION_TOLERANCES),
              NE_M90_EQUATION_TOLERANCES);

    double z[2] = {7, 7};
    PmRealVector zv{2, z};
    r->output[NE_SOLVER_OUT35_START_VECTOR_A](r, nullptr, &zv, rec.tree);
    EXPECT_EQ(z[1], 0.0);
    r->output[NE_SOLVER_OUT36_START_VECTOR_B](r, nullptr, &zv, rec.tree);
    EXPECT_TRUE(std::isinf(z[0]) && z[0] > 0);
}

// DAE mode: only the leading block, M_dd^-1 F_d; otherwise all rates.
TEST(StandardRecord, StateDerivativeInAndOutsideDaeMode) {
    for (bool dae : {true, false}) {
        Record rec(dae);
        ASSERT_NE(rec.r, nullptr);
        EXPECT_EQ(rec.r->f7_dae_mode, dae);
        double d[2] = {-1, -1};
        PmRealVector dv{2, d};
        EXPECT_EQ(rec.r->output[NE_SOLVER_OUT19_STATE_DERIVATIVES](rec.r, &rec.args, &dv, rec.tree),
                  nullptr);
        EXPECT_EQ(d[0], 3.0);
        EXPECT_EQ(d[1], dae ? 0.0 : 6.0);
    }
}

int32_t singular_mass(NeSystem*, const NeDaeArgs*, void* r) {
    static_cast<PmRealVector*>(r)->data[0] = 0.0;
    return 0;
}
TEST(StandardRecord, StateDerivativeFailuresGiveTheRecordsMessage) {
    for (bool dae : {true, false}) {
        Record rec(dae, 0, [](NeSystem* s) { s->method[NE_M1_MASS_VALUES] = singular_mass; });
        double d[2];
        PmRealVector dv{2, d};
        const char* failure =
            rec.r->output[NE_SOLVER_OUT19_STATE_DERIVATIVES](rec.r, &rec.args, &dv, rec.tree);
        ASSERT_NE(failure, nullptr);
        EXPECT_STREQ(failure, ne_message(dae ? 53 : 54));
    }
    // The algebraic residual of a second-order system reports the singular mass block as
    // such, in DAE mode or not.
    for (bool dae : {true, false}) {
        Record rec(dae, 0, [](NeSystem* s) {
            s->method[NE_M1_MASS_VALUES] = singular_mass;
            s->f5_input_derivatives = 1;
        });
        double a[3];
        PmRealVector av{3, a};
        EXPECT_STREQ(rec.r->op124_algebraic_residual(rec.r, &rec.args, &av, rec.tree),
                     ne_message(53));
    }
}

// Hands out blocks that stay mapped once released, overwritten, so that a read through a
// released pattern meets the overwrite rather than the values it held.
struct ScribblingAllocator {
    PmAllocator base{&allocate, &release};
    std::vector<void*> held;
    ~ScribblingAllocator() {
        for (void* p : held) std::free(p);
    }
    static void* allocate(PmAllocator* self, size_t size, size_t count) {
        const size_t bytes = (size ? size : 1) * (count ? count : 1);
        auto* p = static_cast<unsigned char*>(std::calloc(bytes + 16, 1));
        if (!p) return nullptr;
        std::memcpy(p, &bytes, sizeof bytes);
        reinterpret_cast<ScribblingAllocator*>(self)->held.push_back(p);
        return p + 16;
    }
    static void release(PmAllocator*, void* q) {
        if (!q) return;
        auto* p = static_cast<unsigned char*>(q) - 16;
        size_t bytes = 0;
        std::memcpy(&bytes, p, sizeof bytes);
        std::memset(q, 0xA5, bytes);
    }
};

void second_order(NeSystem* s) {
    s->w8_modes = 0, s->w6_discrete_states = 0;
    s->f5_input_derivatives = 1;
}

// The mass block's solver factors on every algebraic-residual call, so the pattern it was
// made over must live as long as it does: the dense kind reads it there.
TEST(StandardRecord, SecondOrderResidualWithEveryLinearSolverKind) {
    std::vector<double> first;
    for (const PmLinearSolverKind* kind :
         {pm_lu_solver_factory(), ne_dense_lu_kind(), ne_solver_choice_kind()}) {
        ScribblingAllocator alloc;
        int destroyed = 0;
        NeSystem* base = msp_test::toy_system_create(&alloc.base, &destroyed);
        second_order(base);
        NeSolver* r = nullptr;
        NeSystem* system = nullptr;
        const NeSolverConfig config = ne_solver_config_template();
        ASSERT_EQ(ne_solver_record_create(&r, &system, base, nullptr, 0, &config, true, kind, true,
                                          nullptr, 0, nullptr, nullptr, &alloc.base),
                  nullptr);
        NeDiagTree* tree = ne_diag_tree_create(&alloc.base);
        double x[2] = {1.0, 3.0}, u[1] = {4.0}, t[1] = {0.0};
        NeDaeArgs args{};
        args.vars = {2, x};
        args.inputs = {1, u};
        args.time = {1, t};
        std::vector<double> a(3, 9.0);
        PmRealVector av{3, a.data()};
        EXPECT_EQ(r->op124_algebraic_residual(r, &args, &av, tree), nullptr);
        EXPECT_EQ(a[0], 1.0);  // x1 - 2 x0, after the differential row is solved away
        if (first.empty()) first = a;
        EXPECT_EQ(a, first);
        ne_solver_release(r);
        tree->destroy(tree);
        EXPECT_EQ(destroyed, 1);
    }
}

int32_t refuse(NeSystem*, const NeDaeArgs*, void*) { return 1; }
TEST(StandardRecord, FailingOperationsAddTheirMessages) {
    Record rec(true, 0, [](NeSystem* s) { s->method[NE_M85_DELAY_UPDATE] = refuse; });
    double v[1];
    PmRealVector vv{1, v};
    EXPECT_STREQ(rec.r->output[NE_SOLVER_OUT28_DELAY_UPDATE](rec.r, &rec.args, &vv, rec.tree),
                 "Insufficient memory budget for delay expressions history.");
    EXPECT_STREQ(
        rec.r->output[NE_SOLVER_OUT37_STIFFNESS_INDICATOR](rec.r, &rec.args, &vv, rec.tree),
        "Stiffness indicator calculation failed.");
    EXPECT_STREQ(rec.r->op127_stiffness_diagnostic(rec.r, &rec.args, nullptr, rec.tree),
                 "Stiffness diagnostic failed.");
}

TEST(StandardRecord, AlgebraicResidualIsTheAlgebraicPartOfF) {
    Record rec;
    rec.x[1] = 3.0;
    double a[1] = {9};
    PmRealVector av{1, a};
    EXPECT_EQ(rec.r->op124_algebraic_residual(rec.r, &rec.args, &av, rec.tree), nullptr);
    EXPECT_EQ(a[0], 1.0);  // x1 - 2 x0

    // A vector shorter than the algebraic part is refused and not written past its end.
    double guard[2] = {9, 9};
    PmRealVector shorter{0, guard};
    const char* failure = rec.r->op124_algebraic_residual(rec.r, &rec.args, &shorter, rec.tree);
    EXPECT_STREQ(failure,
                 "The algebraic residual buffer handed to the simulator is missing or too short.");
    EXPECT_EQ(guard[0], 9.0);
    PmRealVector missing{1, nullptr};
    EXPECT_NE(rec.r->op124_algebraic_residual(rec.r, &rec.args, &missing, rec.tree), nullptr);
}

// One tolerance per equation, written whole as the transform stages write it (they sum into
// the rows of their matrices, whatever the vector's count).
int32_t whole_tolerances(NeSystem* s, const NeDaeArgs*, void* r) {
    for (size_t i = 0; i < s->w2_equations; ++i) static_cast<PmRealVector*>(r)->data[i] = 1e-3;
    return 0;
}
TEST(StandardRecord, EquationTolerancesKeepToTheirBuffer) {
    Record rec(true, 0,
               [](NeSystem* s) { s->method[NE_M90_EQUATION_TOLERANCES] = whole_tolerances; });
    double tol[3] = {9, 9, 9};
    PmRealVector exact{2, tol};
    EXPECT_EQ(
        rec.r->output[NE_SOLVER_OUT33_EQUATION_TOLERANCES](rec.r, &rec.args, &exact, rec.tree),
        nullptr);
    EXPECT_EQ(tol[0], 1e-3);
    EXPECT_EQ(tol[1], 1e-3);
    EXPECT_EQ(tol[2], 9.0);

    // A vector shorter than the equations, or without data, is refused and not written.
    double guard[2] = {9, 9};
    PmRealVector shorter{1, guard};
    EXPECT_STREQ(
        rec.r->output[NE_SOLVER_OUT33_EQUATION_TOLERANCES](rec.r, &rec.args, &shorter, rec.tree),
        "The equation tolerance buffer handed to the simulator is missing or too short.");
    EXPECT_EQ(guard[1], 9.0);
    PmRealVector missing{2, nullptr};
    EXPECT_NE(
        rec.r->output[NE_SOLVER_OUT33_EQUATION_TOLERANCES](rec.r, &rec.args, &missing, rec.tree),
        nullptr);
}

TEST(StandardRecord, UpdateThroughOperation412WithoutArgumentDoesNothing) {
    Record rec(true, 1);
    ASSERT_NE(rec.r->op130_update_412, nullptr);
    EXPECT_EQ(rec.r->op130_update_412(rec.r, nullptr, nullptr), 0);
}

// A NULL argument block stands for the all-zero block of the record's sizes, for outputs whose
// methods read the states, inputs and time.
TEST(StandardRecord, NullArgumentBlockIsTheZeroBlock) {
    Record rec;
    double zx[2] = {0.0, 0.0}, zu[1] = {0.0}, zt[1] = {0.0};
    NeDaeArgs zero{};
    zero.vars = {2, zx};
    zero.inputs = {1, zu};
    zero.time = {1, zt};
    for (const auto& [k, count] : {std::pair{6, 2u}, std::pair{13, 1u}}) {
        SCOPED_TRACE(k);
        double a[2] = {7.0, 7.0}, b[2] = {7.0, 7.0};
        PmRealVector av{count, a}, bv{count, b};
        EXPECT_EQ(rec.r->output[k](rec.r, nullptr, &av, rec.tree), nullptr);
        EXPECT_EQ(rec.r->output[k](rec.r, &zero, &bv, rec.tree), nullptr);
        EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);
    }
}

TEST(StandardRecord, PrecisionLevels) {
    EXPECT_EQ(ne_solver_precision_of_level(0), 1.0);
    EXPECT_EQ(ne_solver_precision_of_level(99), 1.0);
    EXPECT_EQ(ne_solver_precision_of_level(100), 0.1);
    EXPECT_EQ(ne_solver_precision_of_level(199), 0.1);
    EXPECT_EQ(ne_solver_precision_of_level(250), 0.01);
    EXPECT_EQ(ne_solver_precision_of_level(600), 1e-06);
    EXPECT_EQ(ne_solver_precision_of_level(1599), 1e-15);
    EXPECT_EQ(ne_solver_precision_of_level(2200), 1e-22);
    EXPECT_EQ(ne_solver_precision_of_level(40000), 0.0);
}

// The settings check over host solver class x DAE mode x formulation x explicit- or
// switched-linear.
TEST(StandardRecord, CheckSettingsMatrix) {
    const char* m42 = ne_message(42);
    const char* m37 = ne_message(37);
    struct Case {
        int32_t host_class;
        bool dae, freqtime, linear, non_transient;
        const char* expected;
    } cases[] = {
        {0, true, false, false, false, nullptr},
        {0, false, false, false, false, m42},
        {0, false, false, true, false, nullptr},
        {1, true, false, false, false, m42},
        {1, false, false, false, false, nullptr},
        {1, false, true, false, false, m37},
        {1, false, true, true, false, nullptr},
        {2, true, false, false, false, nullptr},
        {2, true, true, false, false, m37},
        {3, true, false, false, false, m42},
        {3, false, false, true, false, m42},
        {3, true, false, false, true, nullptr},  // non-transient DAE mode: only 37 applies
        {1, true, true, false, true, m37},
    };
    Record rec;
    NeSolverNumerics* nm = ne_solver_private(rec.r)->numerics;
    for (const Case& c : cases) {
        rec.r->f7_dae_mode = c.dae;
        rec.r->f8_explicit_linear = c.linear;
        nm->config.formulation = c.freqtime ? 1 : 0;
        nm->config.non_transient = c.non_transient;
        NeSolverOptions options{};
        options.host_solver_class = c.host_class;
        options.fixed_step = 0.25;
        const char* got = rec.r->op126_check_settings(rec.r, &options, rec.tree);
        EXPECT_EQ(got, c.expected) << c.host_class << c.dae << c.freqtime << c.linear;
        EXPECT_EQ(nm->fixed_step, 0.25);
    }
    // Settings the solvers accept, refused by the system's own check.
    rec.r->f7_dae_mode = 1;
    NeSolverOptions options{};
    g_options_status = 4;
    EXPECT_STREQ(rec.r->op126_check_settings(rec.r, &options, rec.tree),
                 "Detected inconsistent parameters specified with simset or in the model reference "
                 "hierarchy. Use the same settings for Solver, StartTime and FixedStep in the top "
                 "model and all referenced models.");
    g_options_status = 0;
}

int32_t two_periods(NeSystem*, const NeDaeArgs*, void* r) {
    auto* v = static_cast<PmRealVector*>(r);
    v->data[0] = 0.1, v->data[1] = 0.25;
    return 0;
}

// The toy network without modes or discrete states, with two rates of periods 0.1 and 0.25.
NeSystem* two_rate_toy(PmAllocator* a, int* destroyed) {
    NeSystem* base = msp_test::toy_system_create(a, destroyed);
    base->w8_modes = 0, base->w6_discrete_states = 0;
    base->w21_sample_rates = 2;
    base->method[NE_M71_SAMPLE_PERIODS] = two_periods;
    return base;
}

// Builds the standard record over the toy with two rates once with each single allocation of
// the build refused in turn, until one build meets no refusal: a build that gives no record must
// say it ran out of memory; check(record, k) sees each record that was handed out.
template <class Check>
void each_single_refusal(Check check) {
    bool built = false;
    for (long k = 0; !built && k < 4000; ++k) {
        msp_test::CountingAllocator alloc;
        int destroyed = 0;
        NeSystem* base = two_rate_toy(alloc.get(), &destroyed);
        alloc.fail_at = alloc.allocs + k;  // the network itself is whole
        alloc.only_one = true;
        const NeSolverConfig config = ne_solver_config_template();
        NeSolver* r = nullptr;
        NeSystem* system = nullptr;
        const char* failure = ne_solver_record_create(&r, &system, base, nullptr, 0, &config, true,
                                                      pm_lu_solver_factory(), true, nullptr, 0,
                                                      nullptr, nullptr, alloc.get());
        built = alloc.failures == 0;
        if (r == nullptr) {
            EXPECT_STREQ(failure, NE_SOLVER_RECORD_OUT_OF_MEMORY) << k;
            continue;
        }
        check(r, k);
        ne_solver_release(r);
        EXPECT_EQ(destroyed, 1) << k;
    }
    EXPECT_TRUE(built);
}

// A record either reports running out of memory or has every rate of its network: one handed out
// without its sample scheduler would have no rates, and the host would never run the network's
// discrete updates.
TEST(StandardRecord, NoRecordLosesItsRatesToAFailedAllocation) {
    each_single_refusal([](NeSolver* r, long k) {
        EXPECT_EQ(r->w22_sample_hits, 2u) << "allocation " << k << " refused";
        double periods[2] = {0.0, 0.0};
        PmRealVector pv{2, periods};
        r->output[NE_SOLVER_OUT25_SAMPLE_PERIODS](r, nullptr, &pv, nullptr);
        EXPECT_EQ(periods[1], 0.25) << k;
    });
}

// Nor does one take its network's Jacobians for constant: flag methods that could not be evaluated
// do not read as no flag set, which would claim both constant (flag bytes 2 and 3) where the toy's
// dF/dx and dF/du vary.
TEST(StandardRecord, NoRecordTakesItsJacobiansForConstantWithoutTheirFlags) {
    each_single_refusal([](NeSolver* r, long k) {
        EXPECT_EQ(r->f2_no_m66_flags, 0) << "allocation " << k << " refused";
        EXPECT_EQ(r->f3_no_m67_flags, 0) << k;
    });
}

// Nor does one in DAE mode go without the solver of its state derivative, without which every call
// for the derivative would fail.
TEST(StandardRecord, NoRecordInDaeModeLosesItsDerivativeSolver) {
    each_single_refusal([](NeSolver* r, long k) {
        ASSERT_EQ(r->f7_dae_mode, 1);
        EXPECT_NE(ne_solver_private(r)->numerics->block_direction, nullptr)
            << "allocation " << k << " refused";
    });
}

// The host asks an instance over such a record for its rates' periods and offsets at set-up: with
// the instance's one allocation there refused, it still writes every one of them rather than
// leaving the host's buffers as they were.
TEST(StandardRecord, InstanceAnswersItsRatesWhateverAllocationIsRefused) {
    msp_test::CountingAllocator alloc;
    int destroyed = 0;
    NeSystem* base = two_rate_toy(alloc.get(), &destroyed);
    const NeSolverConfig config = ne_solver_config_template();
    NeSolver* r = nullptr;
    NeSystem* system = nullptr;
    ne_solver_record_create(&r, &system, base, nullptr, 0, &config, true, pm_lu_solver_factory(),
                            true, nullptr, 0, nullptr, nullptr, alloc.get());
    ASSERT_NE(r, nullptr);
    NeOutputObjectFactory* factory = nullptr;
    NeSimInstance* h = ne_instance_create(&factory, r, alloc.get());
    ASSERT_NE(h, nullptr);
    auto ask = [&](std::vector<double>* times) {
        times->assign(6, -7.0);
        NeSimView pv{3, times->data()}, ov{3, times->data() + 3};
        h->op19_sample_times(h, &pv, &ov);
    };
    std::vector<double> reference, times;
    ask(&reference);
    EXPECT_EQ(reference[2], 0.25);
    EXPECT_EQ(reference[5], 0.0);
    for (long k = 0;; ++k) {
        alloc.failures = 0;
        alloc.fail_at = alloc.allocs + k, alloc.only_one = true;
        ask(&times);
        const bool refused = alloc.failures > 0;
        alloc.fail_at = -1;
        EXPECT_EQ(times, reference) << "allocation " << k;
        if (!refused) break;
    }
    h->op24_destroy(h);
    factory->destroy(factory);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(alloc.live(), 0);
}

// The event iteration's adapter and the initial solve come from the default allocator: with its
// allocations failing from each index on, a build gives no record and the out-of-memory text, or a
// record with both. One without them would skip its initial solve and fail every re-initialisation
// with "no event iteration".
TEST(StandardRecord, NoRecordLosesItsInitialSolveOrEventIterationToTheDefaultAllocator) {
    bool built = false;
    for (long k = 0; !built && k < 1000; ++k) {
        msp_test::CountingAllocator alloc;
        int destroyed = 0;
        NeSystem* base = msp_test::toy_system_create(alloc.get(), &destroyed);
        base->w21_sample_rates = 2;
        base->method[NE_M71_SAMPLE_PERIODS] = two_periods;
        const NeSolverConfig config = ne_solver_config_template();
        NeSolver* r = nullptr;
        NeSystem* system = nullptr;
        msp_test::DefaultAllocCounter heap;
        heap.fail_after(k);
        const char* failure = ne_solver_record_create(&r, &system, base, nullptr, 0, &config, true,
                                                      pm_lu_solver_factory(), true, nullptr, 0,
                                                      nullptr, nullptr, alloc.get());
        built = heap.failures() == 0;
        if (r == nullptr) {
            EXPECT_STREQ(failure, NE_SOLVER_RECORD_OUT_OF_MEMORY) << k;
        } else {
            const NeSolverNumerics* nm = ne_solver_private(r)->numerics;
            EXPECT_NE(nm->mode_iteration, nullptr) << "failing from " << k;
            EXPECT_NE(nm->initial, nullptr) << "failing from " << k;
            ne_solver_release(r);
        }
        EXPECT_EQ(destroyed, 1) << k;
        EXPECT_EQ(heap.live(), 0) << k;
        EXPECT_EQ(alloc.live(), 0) << k;
    }
    EXPECT_TRUE(built);
}

}  // namespace
