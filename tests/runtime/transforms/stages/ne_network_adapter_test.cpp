/*
 * Tests that ne_network_system_create wraps a generated test network as an NeSystem. It copies the
 * network's counts into size words and flags, drops stored zeros of constant matrices, forwards
 * the remaining methods, and keeps a delay history when the network has delays. The Adapter
 * fixture builds the system and its zero arguments through a counting allocator, sets the
 * parameter, and frees both at the end. Its helpers evaluate a method into a fresh result and turn
 * it into vectors, dense column-major matrices or per-column row lists. These results are compared
 * with closed forms and with central differences. Later tests cover rebuilt and derived systems,
 * snapshots, allocation failure, empty method slots and the standalone network method evaluator.
 */
#include "runtime/transforms/stages/ne_network_adapter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "runtime/engine/ne_flag_set.h"
#include "runtime/engine/ne_snapshot.h"
#include "runtime/engine/ne_system_methods.h"
#include "runtime/transforms/stages/ne_network_method_evaluator.h"
#include "runtime/transforms/timing/ne_delay_history.h"
#include "tests/runtime/foundation/alloc_fixture.h"
#include "tests/runtime/transforms/stages/test_network.h"

namespace {

using msp_test::CountingAllocator;
using msp_test::test_network_create;
using msp_test::TestNetworkOptions;
using Dense = std::vector<double>;  // column-major

// One past the last network method: no slot.
constexpr auto kNoSuchMethod = static_cast<NeNetworkMethodId>(NE_NETWORK_METHOD_COUNT);

// The options check later compares start_time and event_flag_a against these; changing either one
// makes a system with delays answer 4.
NeSolverOptions start_options() {
    NeSolverOptions o{};
    o.carried_real = 0.001;
    o.event_flag_a = 1;
    return o;
}
NeSolverConfig configuration() {
    NeSolverConfig c{};
    c.delay_budget = 1024;
    c.tolerance = 1e-9;
    return c;
}

// An adapter over the test network; the network lives on the default heap, everything
// the adapter makes comes from the counting allocator.
struct Adapter {
    CountingAllocator alloc;
    NeSolverOptions options = start_options();
    NeSolverConfig config = configuration();
    NeSystem* s = nullptr;
    NeDaeArgs* args = nullptr;
    // If the build fails, s stays null and args is never made; tests that need the system assert
    // on s first.
    explicit Adapter(TestNetworkOptions o = {}) {
        s = ne_network_system_create(test_network_create(pm_default_allocator(), o), &options,
                                     &config, alloc.get());
        if (s == nullptr) return;
        args = ne_system_zero_args(s, alloc.get());
        // As the set-up does: the parameters (here p = 0, so q = 1) before the first call.
        if (o.parameters) {
            double p = 0.0;
            NeParameterVectors pv{};
            pv.reals = {1, &p};
            s->op404_set_parameters(s, &pv);
        }
    }
    ~Adapter() {
        ne_dae_args_free(args, alloc.get());
        ne_system_release(s, alloc.get());
        // Every allocation made through the counting allocator must be returned by the time both
        // frees are done.
        EXPECT_EQ(alloc.live(), 0);
    }
    // The values are written in place into the argument vectors, so every later eval reads this
    // point until the next call.
    void at(double x0, double x1, double x2, double u, double t, double du = 0.0) {
        args->vars.data[0] = x0, args->vars.data[1] = x1, args->vars.data[2] = x2;
        args->inputs.data[0] = u;
        args->input_derivs.data[0] = du;
        args->time.data[0] = t;
    }
    // Each result is freshly allocated for method k and must go back through release with the same
    // k.
    void* eval(int k) { return s->w400_eval_into_new(s, args, alloc.get(), k); }
    void release(int k, void* r) { s->free[k](r, alloc.get()); }
    std::vector<double> vec(int k) {
        auto* v = static_cast<PmRealVector*>(eval(k));
        std::vector<double> out(v->data, v->data + v->count);
        release(k, v);
        return out;
    }
    // Values method k over pattern method k - 1 as a dense matrix.
    Dense dense(int k, size_t* rows = nullptr, size_t* cols = nullptr) {
        const int pk = ne_system_pattern_method(k);
        auto* p = static_cast<PmSparsityPattern*>(eval(pk));
        auto* v = static_cast<PmRealVector*>(eval(k));
        // Entry (r, c) lands at c * m + r. Each column's range jc[c] to jc[c + 1] is scattered
        // with the values in the same order, so the values must follow the pattern's entry order.
        Dense d(p->m * p->n, 0.0);
        for (size_t c = 0; c < p->n; ++c)
            for (int32_t e = p->jc[c]; e < p->jc[c + 1]; ++e) d[c * p->m + p->ir[e]] = v->data[e];
        if (rows) *rows = p->m;
        if (cols) *cols = p->n;
        release(pk, p);
        release(k, v);
        return d;
    }
    std::vector<std::vector<int32_t>> columns(int k) {
        auto* p = static_cast<PmSparsityPattern*>(eval(k));
        std::vector<std::vector<int32_t>> cols(p->n);
        // Each column's row indices are copied as a list, for example {{0}, {1}, {}} for a pattern
        // with entries at (0, 0) and (1, 1) and an empty third column.
        for (size_t c = 0; c < p->n; ++c) cols[c].assign(p->ir + p->jc[c], p->ir + p->jc[c + 1]);
        release(k, p);
        return cols;
    }
};

// Central differences of values method k of the adapter in the entries of one vector.
Dense finite_difference(Adapter& a, int k, PmRealVector& wrt) {
    const double h = 1e-6;
    // One extra evaluation fixes the number of rows, m.
    const size_t m = a.vec(k).size();
    Dense d(m * wrt.count);
    for (size_t j = 0; j < wrt.count; ++j) {
        const double keep = wrt.data[j];
        wrt.data[j] = keep + h;
        const std::vector<double> up = a.vec(k);
        wrt.data[j] = keep - h;
        const std::vector<double> down = a.vec(k);
        // The exact value is restored so that later columns and the caller's next evaluation see
        // the unperturbed point.
        wrt.data[j] = keep;
        // Column j holds (f(x + h e_j) - f(x - h e_j)) / (2h); the tests compare against this with
        // 1e-7 or 1e-6.
        for (size_t i = 0; i < m; ++i) d[j * m + i] = (up[i] - down[i]) / (2 * h);
    }
    return d;
}

void expect_near(const Dense& a, const Dense& b, double tol, const char* what) {
    ASSERT_EQ(a.size(), b.size()) << what;
    for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], tol) << what << " entry " << i;
}

// Each row is x0, x1, x2, u, t, in that order.
const double kPoints[][5] = {
    {0.3, -1.2, 0.8, 0.5, 0.25}, {-2.0, 0.7, -1.5, -3.0, 1.75}, {1.1, 2.4, 0.05, 1.0, -0.5}};

TEST(NetworkAdapter, CopiesTheNetworkCountsIntoItsSizeWordsAndFlags) {
    Adapter a;
    ASSERT_NE(a.s, nullptr);
    NeSystem* s = a.s;
    // A freshly built system holds one reference.
    EXPECT_EQ(s->w0_ref_count, 1);
    EXPECT_EQ(s->w1_variables, 3u);
    EXPECT_EQ(s->w2_equations, 3u);
    EXPECT_EQ(s->w3_differential, 2u);
    EXPECT_EQ(s->w4_inputs, 1u);
    EXPECT_EQ(s->w5_outputs, 2u);
    EXPECT_EQ(s->w6_discrete_states, 1u);
    EXPECT_EQ(s->w7_int_args, 1u);
    EXPECT_EQ(s->w8_modes, 1u);
    EXPECT_EQ(s->w11_zero_crossings, 1u);
    EXPECT_EQ(s->w21_sample_rates, 0u);
    EXPECT_EQ(s->w23_delays, 0u);
    EXPECT_EQ(s->w24_mass_nnz, 2u);  // the stored zero of the constant mass is dropped
    EXPECT_EQ(s->w25_dfdx_nnz, 7u);
    EXPECT_EQ(s->w26_dfdx_ext_nnz, 8u);
    EXPECT_EQ(s->w27_dfdu_nnz, 2u);
    EXPECT_EQ(s->w28_dfdu_ext_nnz, 3u);
    EXPECT_EQ(s->w29_dfdt_nnz, 2u);
    EXPECT_EQ(s->w30_df_extra_nnz, 2u);
    EXPECT_EQ(s->w33_df_extra_columns, 2u);
    EXPECT_EQ(s->w32_dfdx_param_nnz, 1u);
    EXPECT_EQ(s->w34_dydx_nnz, 3u);
    EXPECT_EQ(s->w37_dydu_nnz, 1u);
    EXPECT_EQ(s->w54_const_a_nnz, 1u);
    EXPECT_EQ(s->w84_runtime_param_length, 1u);
    EXPECT_EQ(s->w86_input_blocks, 1u);
    EXPECT_STREQ(s->w89_output_table[0].name, "y");
    EXPECT_EQ(s->f0_outputs_affine, 1);
    EXPECT_EQ(s->f2_mass_constant, 1);
    EXPECT_EQ(s->f3_mass_constant_b, 1);
    EXPECT_EQ(s->f4_equations_linear, 0);
    EXPECT_EQ(s->f7_no_post_update, 1);
    EXPECT_EQ(s->f8_no_parameters, 0);
}

TEST(NetworkAdapter, DropsTheStoredZeroOfAConstantMassAndTheDerivativeRowsFollow) {
    Adapter a;
    a.at(0.3, -1.2, 0.8, 0.5, 0.25);
    // The mass pattern has two entries, (0, 0) and (1, 1), with values 2 and 1; the third column
    // is empty.
    EXPECT_EQ(a.columns(NE_M0_MASS_PATTERN), (std::vector<std::vector<int32_t>>{{0}, {1}, {}}));
    EXPECT_EQ(a.vec(NE_M1_MASS_VALUES), (std::vector<double>{2, 1}));
    // The mass derivative patterns have one row per stored mass entry, so dropping the zero leaves
    // m = 2. A constant mass gives them no entries.
    for (NeSystemMethodId k : {NE_M2_MASS_DX_PATTERN, NE_M4_MASS_DD_PATTERN, NE_M6_MASS_DU_PATTERN,
                               NE_M8_MASS_DPARAM_PATTERN, NE_M10_MASS_DT_PATTERN}) {
        auto* p = static_cast<PmSparsityPattern*>(a.eval(k));
        EXPECT_EQ(p->m, 2u) << k;
        EXPECT_EQ(pm_pattern_nnz(p), 0u) << k;
        a.release(k, p);
    }
}

// M00 = 2 + d or 2 + p: the derivatives of the mass over x, u and t are empty, but one over
// the real discrete state or the run-time parameter is not. Cached at the all-zero build-time
// block, the mass would stay at M00 = 2 once the discrete update or the parameters move it.
TEST(NetworkAdapter, AMassMovingWithADiscreteStateOrAParameterIsNotCached) {
    for (const char with : {'d', 'p'}) {
        SCOPED_TRACE(with);
        Adapter a({.mass_moves_with = with});
        ASSERT_NE(a.s, nullptr);
        EXPECT_EQ(a.s->f2_mass_constant, 0);
        EXPECT_EQ(a.s->f3_mass_constant_b, 0);
        // When the mass is not cached, its stored zero is kept, so three entries remain.
        EXPECT_EQ(a.s->w24_mass_nnz, 3u);
        if (with == 'd') {
            ASSERT_EQ(a.s->op402_discrete_update(a.s, a.args), 0);  // d = 0.75
            ASSERT_EQ(a.args->real_discrete.data[0], 0.75);
        } else {
            double p = 0.75;
            NeParameterVectors pv{};
            pv.reals = {1, &p};
            ASSERT_EQ(a.s->op404_set_parameters(a.s, &pv), 0);
        }
        // M00 = 2 + 0.75 = 2.75; the trailing 0 is the kept stored zero.
        EXPECT_EQ(a.vec(NE_M1_MASS_VALUES), (std::vector<double>{2.75, 1, 0}));
    }
}

TEST(NetworkAdapter, ResidualAndOutputsMatchTheirClosedForms) {
    Adapter a;
    for (const auto& p : kPoints) {
        const double x0 = p[0], x1 = p[1], x2 = p[2], u = p[3], t = p[4];
        a.at(x0, x1, x2, u, t);
        // With q = 1, F1 = x2^2 + t^2 + x0 - 2 x1. The later parameter test uses the same row,
        // scaled by q.
        const std::vector<double> f = a.vec(NE_M12_RESIDUAL);
        EXPECT_NEAR(f[0], std::sin(x0) * x1 - x0 + 3 * x1 + u + t / 2, 1e-14);
        EXPECT_NEAR(f[1], x2 * x2 + t * t + x0 - 2 * x1, 1e-14);
        EXPECT_NEAR(f[2], -x0 * u + x2, 1e-14);
        // Outputs are compared exactly, because each is a single product or sum.
        EXPECT_EQ(a.vec(NE_M31_OUTPUTS), (std::vector<double>{x0 + x2 * u, x1 * x1}));
    }
}

TEST(NetworkAdapter, JacobiansMatchTheHandDerivedMatricesAndFiniteDifferences) {
    Adapter a;
    for (const auto& p : kPoints) {
        const double x0 = p[0], x1 = p[1], x2 = p[2], u = p[3], t = p[4];
        a.at(x0, x1, x2, u, t);
        size_t rows, cols;
        const Dense dfdx = a.dense(NE_M18_DFDX_VALUES, &rows, &cols);
        ASSERT_EQ(rows, 3u);
        ASSERT_EQ(cols, 3u);
        // Column-major order: column 0 holds dF/dx0 for rows 0 to 2, then x1, then x2. For
        // example, dF0/dx1 = 3 + sin(x0) comes from sin(x0) x1 + 3 x1.
        expect_near(dfdx, {-1 + std::cos(x0) * x1, 1, -u, 3 + std::sin(x0), -2, 0, 0, 2 * x2, 1},
                    1e-14, "dF/dx");
        expect_near(dfdx, finite_difference(a, NE_M12_RESIDUAL, a.args->vars), 1e-7,
                    "dF/dx by differences");
        const Dense dfdu = a.dense(NE_M23_DFDU_VALUES);
        expect_near(dfdu, {1, 0, -x0}, 1e-14, "dF/du");
        expect_near(dfdu, finite_difference(a, NE_M12_RESIDUAL, a.args->inputs), 1e-7,
                    "dF/du by differences");
        const Dense dfdt = a.dense(NE_M26_DFDT_VALUES);
        expect_near(dfdt, {0.5, 2 * t, 0}, 1e-14, "dF/dt");
        expect_near(dfdt, finite_difference(a, NE_M12_RESIDUAL, a.args->time), 1e-7,
                    "dF/dt by differences");
        const Dense dydx = a.dense(NE_M33_DYDX_VALUES);
        expect_near(dydx, {1, 0, 0, 2 * x1, u, 0}, 1e-14, "dy/dx");
        expect_near(dydx, finite_difference(a, NE_M31_OUTPUTS, a.args->vars), 1e-7,
                    "dy/dx by differences");
        const Dense dydu = a.dense(NE_M37_DYDU_VALUES);
        expect_near(dydu, {x2, 0}, 1e-14, "dy/du");
        expect_near(dydu, finite_difference(a, NE_M31_OUTPUTS, a.args->inputs), 1e-7,
                    "dy/du by differences");
        // The matrix is 3 by 2, with columns (x0, 0, 0) and (0, t, 0), and is compared exactly.
        expect_near(a.dense(NE_M28_DF_EXTRA_VALUES), {x0, 0, 0, 0, t, 0}, 0.0, "further Jacobian");
    }
}

TEST(NetworkAdapter, ParameterJacobianIsRenumberedToTheTotalEntriesAndMatchesDifferences) {
    Adapter a;
    auto* p = static_cast<PmSparsityPattern*>(a.eval(NE_M19_DFDX_DPARAM_PATTERN));
    // Entry 3 of the network's variable x-Jacobian, (1, 2), is entry 5 of the total one.
    EXPECT_EQ(p->m, 7u);
    EXPECT_EQ(p->n, 1u);
    ASSERT_EQ(pm_pattern_nnz(p), 1u);
    EXPECT_EQ(p->ir[0], 5);
    a.release(NE_M19_DFDX_DPARAM_PATTERN, p);

    a.at(0.3, -1.2, 0.8, 0.5, 0.25);
    auto set_p = [&](double value) {
        NeParameterVectors pv{};
        pv.reals = {1, &value};
        EXPECT_EQ(a.s->op404_set_parameters(a.s, &pv), 0);
    };
    set_p(0.75);  // q = 2.5
    // x2^2 = 0.64, t^2 = 0.0625, x0 = 0.3 and -2 x1 = 2.4; the first term is scaled by q = 2.5.
    EXPECT_NEAR(a.vec(NE_M12_RESIDUAL)[1], 2.5 * 0.64 + 0.0625 + 0.3 + 2.4, 1e-14);
    const std::vector<double> d18 = a.vec(NE_M20_DFDX_DPARAM_VALUES);
    const double h = 1e-6;
    set_p(0.75 + h);
    const std::vector<double> up = a.vec(NE_M18_DFDX_VALUES);
    set_p(0.75 - h);
    const std::vector<double> down = a.vec(NE_M18_DFDX_VALUES);
    EXPECT_NEAR(d18[0], 4 * 0.8, 1e-14);
    // up[5] and down[5] are entry (1, 2) of dF/dx, so their central difference in p must match the
    // parameter derivative.
    EXPECT_NEAR((up[5] - down[5]) / (2 * h), d18[0], 1e-7);
}

TEST(NetworkAdapter, SetParametersRefusesVectorsOfTheWrongLength) {
    Adapter a;
    double two[2] = {1, 2};
    NeParameterVectors pv{};
    pv.reals = {2, two};
    // The run-time parameter has length 1 (w84), so two reals are refused with status 1, and so is
    // a null vector.
    EXPECT_EQ(a.s->op404_set_parameters(a.s, &pv), 1);
    EXPECT_EQ(a.s->op404_set_parameters(a.s, nullptr), 1);
}

TEST(NetworkAdapter, ExtendedPatternsAddTheNetworksExtraEntries) {
    Adapter a;
    using Cols = std::vector<std::vector<int32_t>>;
    // The extended dF/dx adds (2, 1) to the seven entries, giving w26 = 8. The extended dF/du adds
    // row 1, giving three entries.
    EXPECT_EQ(a.columns(NE_M17_DFDX_PATTERN), (Cols{{0, 1, 2}, {0, 1}, {1, 2}}));
    EXPECT_EQ(a.columns(NE_M21_DFDX_EXT_PATTERN), (Cols{{0, 1, 2}, {0, 1, 2}, {1, 2}}));
    EXPECT_EQ(a.columns(NE_M22_DFDU_PATTERN), (Cols{{0, 2}}));
    EXPECT_EQ(a.columns(NE_M24_DFDU_EXT_PATTERN), (Cols{{0, 1, 2}}));
    EXPECT_EQ(a.columns(NE_M25_DFDT_PATTERN), (Cols{{0, 1}}));
    EXPECT_EQ(a.columns(NE_M27_DF_EXTRA_PATTERN), (Cols{{0}, {1}}));
    EXPECT_EQ(a.columns(NE_M32_DYDX_PATTERN), (Cols{{0}, {1}, {0}}));
    EXPECT_EQ(a.columns(NE_M38_Y_INPUTS_PATTERN), (Cols{{0}}));
}

TEST(NetworkAdapter, EquationFlagsAreTheRowsOfTheVariableParts) {
    Adapter a;
    using Flags = std::vector<uint8_t>;
    auto flags = [&](int k) {
        auto* v = static_cast<PmBoolVector*>(a.eval(k));
        Flags f(v->data, v->data + v->count);
        a.release(k, v);
        return f;
    };
    // A row is flagged when a Jacobian entry in it varies. For dF/du, row 0 is the constant 1 and
    // row 2 is -x0, so {0, 0, 1]. For dF/dt, row 0 is 0.5 and row 1 is 2t, so {0, 1, 0}.
    EXPECT_EQ(flags(NE_M66_NONCONST_DFDX), (Flags{1, 1, 1}));
    EXPECT_EQ(flags(NE_M67_NONCONST_DFDU), (Flags{0, 0, 1}));
    EXPECT_EQ(flags(NE_M68_NONCONST_DFDT), (Flags{0, 1, 0}));
    EXPECT_EQ(flags(NE_M13_EQUATION_FLAGS_A), (Flags{1, 0, 0}));
    EXPECT_EQ(flags(NE_M14_EQUATION_FLAGS_B), (Flags{0, 1, 0}));
}

TEST(NetworkAdapter, ConstantMatricesLoseTheirZeroEntries) {
    Adapter a;
    EXPECT_EQ(a.vec(NE_M74_CONST_A_VALUES), (std::vector<double>{5}));
    // Only the value 5 at (0, 0) survives; the constant matrix's zeros are gone, matching
    // w54_const_a_nnz = 1.
    EXPECT_EQ(a.columns(NE_M75_CONST_A_PATTERN), (std::vector<std::vector<int32_t>>{{0}, {}, {}}));
}

TEST(NetworkAdapter, ForwardsTheOtherMethodsAndStartsFromTheNetworksValues) {
    Adapter a;
    // Initialisation writes the network's start values into the variables.
    a.s->op401_initialise(a.s, a.args);
    EXPECT_EQ(std::vector<double>(a.args->vars.data, a.args->vars.data + 3),
              (std::vector<double>{1, 0.5, 2}));
    EXPECT_EQ(a.s->op402_discrete_update(a.s, a.args), 0);
    EXPECT_EQ(a.args->modes.data[0], 2);
    EXPECT_EQ(a.args->real_discrete.data[0], 0.75);
    a.at(2.5, 0, 0, 0, 3.7);
    // The zero crossing, integer argument and M101 values here are the test network's answers at
    // x0 = 2.5, t = 3.7 and mode 2.
    EXPECT_EQ(a.vec(NE_M63_ZERO_CROSSINGS), (std::vector<double>{1.5}));
    auto* ints = static_cast<PmIntVector*>(a.eval(NE_M64_INT_ARGS));
    EXPECT_EQ(ints->data[0], 3);
    a.release(NE_M64_INT_ARGS, ints);
    EXPECT_EQ(a.vec(NE_M101_DISCRETE_VALUES_B), (std::vector<double>{2.5}));
    EXPECT_EQ(a.vec(NE_M91_LOWER_BOUNDS), (std::vector<double>{-10, -10, -10}));
    // Operation 409: the target takes the source's vectors and its states from the hook.
    NeDaeArgs* target = ne_system_zero_args(a.s, a.alloc.get());
    a.s->op409_argument_conversion(a.s, target, a.args, 0);
    EXPECT_EQ(target->vars.data[0], 2.5);
    EXPECT_EQ(target->time.data[0], 3.7);
    EXPECT_EQ(target->modes.data[0], 2);
    ne_dae_args_free(target, a.alloc.get());
    // Methods 42 to 46 leave their result as allocated.
    EXPECT_EQ(a.s->method[NE_M42_G_RESIDUAL](a.s, a.args, nullptr), 0);
}

TEST(NetworkAdapter, ANetworkOfOnlyOutputsHasEmptyPatternsAndCarriesItsOutputs) {
    Adapter a({.variables = false});
    ASSERT_NE(a.s, nullptr);
    EXPECT_EQ(a.s->w1_variables, 0u);
    EXPECT_EQ(a.s->w2_equations, 0u);
    for (NeSystemMethodId k :
         {NE_M0_MASS_PATTERN, NE_M17_DFDX_PATTERN, NE_M22_DFDU_PATTERN, NE_M25_DFDT_PATTERN,
          NE_M21_DFDX_EXT_PATTERN, NE_M24_DFDU_EXT_PATTERN}) {
        auto* p = static_cast<PmSparsityPattern*>(a.eval(k));
        EXPECT_EQ(pm_pattern_nnz(p), 0u) << k;
        a.release(k, p);
    }
    EXPECT_TRUE(a.vec(NE_M12_RESIDUAL).empty());
    EXPECT_TRUE(a.vec(NE_M18_DFDX_VALUES).empty());
    a.args->inputs.data[0] = 4.0;
    // The single input 4 gives outputs {8, 0}. With no delays, both the delay update and the
    // options check succeed.
    EXPECT_EQ(a.vec(NE_M31_OUTPUTS), (std::vector<double>{8, 0}));
    EXPECT_EQ(a.s->method[NE_M85_DELAY_UPDATE](a.s, a.args, nullptr), 0);
    EXPECT_EQ(a.s->op407_options_check(a.s, &a.options), 0);
}

TEST(NetworkAdapter, TheEquationTestFollowsTheRecordsAndClearsTheFlagsOfALinearNetwork) {
    NeEquationRecord passing[3]{};
    // Every record carries bit 3 of flags and marker 1; the second set differs only in row 1's
    // marker.
    for (auto& r : passing) r.flags = 1u << 3, r.marker = 1;
    NeEquationRecord unmarked[3]{};
    for (auto& r : unmarked) r.flags = 1u << 3, r.marker = 1;
    unmarked[1].marker = 0;
    {
        Adapter a({.parameters = false, .discrete = false, .equations = passing});
        EXPECT_EQ(a.s->f4_equations_linear, 1);
        EXPECT_EQ(a.s->f8_no_parameters, 1);
        // A linear network without parameters or discrete parts answers all five flag vectors with
        // zeros.
        for (NeSystemMethodId k : {NE_M66_NONCONST_DFDX, NE_M67_NONCONST_DFDU, NE_M68_NONCONST_DFDT,
                                   NE_M13_EQUATION_FLAGS_A, NE_M14_EQUATION_FLAGS_B}) {
            auto* v = static_cast<PmBoolVector*>(a.eval(k));
            for (size_t i = 0; i < v->count; ++i) EXPECT_EQ(v->data[i], 0) << k;
            a.release(k, v);
        }
    }
    {
        Adapter a({.parameters = false, .discrete = false, .equations = unmarked});
        EXPECT_EQ(a.s->f4_equations_linear, 0);
    }
    {
        // The test holds, but the discrete parts keep the flags.
        Adapter a({.parameters = false, .equations = passing});
        EXPECT_EQ(a.s->f4_equations_linear, 1);
        auto* v = static_cast<PmBoolVector*>(a.eval(NE_M66_NONCONST_DFDX));
        EXPECT_EQ(v->data[0], 1);
        a.release(NE_M66_NONCONST_DFDX, v);
    }
}

TEST(NetworkAdapter, RebuildAndDerivedSystemsShareTheNetwork) {
    Adapter a;
    a.at(0.3, -1.2, 0.8, 0.5, 0.25);
    double p = 0.5;
    NeParameterVectors pv{};
    pv.reals = {1, &p};
    a.s->op404_set_parameters(a.s, &pv);
    // The first call makes the derived system; later calls with the same argument return the same
    // pointer, and the derived system has no inner system of its own.
    NeSystem* derived = a.s->op408_inner_system(a.s, 0);
    ASSERT_NE(derived, nullptr);
    EXPECT_EQ(a.s->op408_inner_system(a.s, 0), derived);
    EXPECT_EQ(derived->op408_inner_system(derived, 0), nullptr);
    auto residual = [&](NeSystem* s) {
        auto* v = static_cast<PmRealVector*>(
            s->w400_eval_into_new(s, a.args, a.alloc.get(), NE_M12_RESIDUAL));
        std::vector<double> out(v->data, v->data + v->count);
        s->free[NE_M12_RESIDUAL](v, a.alloc.get());
        return out;
    };
    // Parameters set before the derived system existed are already visible in it.
    EXPECT_EQ(residual(derived), residual(a.s));  // the derived system got the parameters
    NeSystem* flag1 = a.s->op408_inner_system(a.s, 1);
    ASSERT_NE(flag1, nullptr);
    EXPECT_EQ(residual(flag1), residual(a.s));
    p = 2.0;
    a.s->op404_set_parameters(a.s, &pv);  // reaches both derived systems
    EXPECT_EQ(residual(derived), residual(a.s));
    EXPECT_EQ(residual(flag1), residual(a.s));

    // The rebuilt system is a separate object with the same counts. It needs its own parameters
    // and its own release.
    NeSystem* again = a.s->op406_rebuild(a.s);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->w25_dfdx_nnz, 7u);
    again->op404_set_parameters(again, &pv);
    EXPECT_EQ(residual(again), residual(a.s));
    ne_system_release(again, a.alloc.get());
}

TEST(NetworkAdapter, AdapterWithoutDelaysHasNoHistory) {
    Adapter a;
    NeSolverOptions other = a.options;
    other.start_time = 5.0;
    // Without delays, a different start time is accepted with status 0; contrast the delay test
    // below, where it gives 4.
    EXPECT_EQ(a.s->op407_options_check(a.s, &other), 0);
    NeSnapshot* s = a.s->op414_snapshot_take(a.s);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->pointer_count, 0u);
    EXPECT_EQ(a.s->op415_snapshot_restore(s, a.s), 0);
    ne_snapshot_free(s);
    double out = -1;
    PmRealVector o{0, &out};
    EXPECT_EQ(a.s->op410_delayed_values(a.s, a.args, &o), 0);
    EXPECT_EQ(a.s->op411_forward(a.s, nullptr, nullptr, nullptr), 0);  // no hook: nothing called
}

TEST(NetworkAdapter, DelayedValuesComeFromTheRecordedHistory) {
    Adapter a({.delays = true});
    ASSERT_NE(a.s, nullptr);
    EXPECT_EQ(a.s->w23_delays, 1u);
    // Before any sample the delayed value is the current one: z = x1.
    a.at(0, 4.0, 0, 0, 1.0);
    // x0 = u = 0 and x1 = 4 give F0 = 3·4 + t/2 + z, with z = x1 = 4.
    EXPECT_NEAR(a.vec(NE_M12_RESIDUAL)[0], 3 * 4.0 + 0.5 + 4.0, 1e-14);
    // Record x1 = 10 t at t = 0, 0.25, ..., 1; delay 0.5.
    for (int k = 0; k <= 4; ++k) {
        a.at(0, 2.5 * k, 0, 0, 0.25 * k);
        ASSERT_EQ(a.s->method[NE_M85_DELAY_UPDATE](a.s, a.args, nullptr), 0);
    }
    a.at(0, 0, 0, 0, 0.875);  // z = x1(0.375) = 3.75
    // F0 reduces to t/2 + z = 0.4375 + 3.75, with z linearly interpolated between the samples 2.5
    // and 5.0.
    EXPECT_NEAR(a.vec(NE_M12_RESIDUAL)[0], 0.4375 + 3.75, 1e-14);
    double z = 0;
    PmRealVector out{1, &z};
    EXPECT_EQ(a.s->op410_delayed_values(a.s, a.args, &out), 0);
    EXPECT_NEAR(z, 3.75, 1e-14);

    // A snapshot restores the history into a rebuilt adapter.
    NeSnapshot* snap = a.s->op414_snapshot_take(a.s);
    // The rebuilt system starts without history, so the 3.75 it reports afterwards can only come
    // from the restored snapshot.
    NeSystem* other = a.s->op406_rebuild(a.s);
    EXPECT_EQ(other->op415_snapshot_restore(snap, other), 0);
    z = 0;
    other->op410_delayed_values(other, a.args, &out);
    EXPECT_NEAR(z, 3.75, 1e-14);
    ne_snapshot_free(snap);

    // The options check refuses another start time or event flag and leaves the history.
    NeSolverOptions changed = a.options;
    changed.start_time = 1.0;
    // A refused change answers 4 and leaves the recorded history in place.
    EXPECT_EQ(a.s->op407_options_check(a.s, &changed), 4);
    changed = a.options;
    changed.event_flag_a = 0;
    EXPECT_EQ(a.s->op407_options_check(a.s, &changed), 4);
    z = 0;
    a.s->op410_delayed_values(a.s, a.args, &out);
    EXPECT_NEAR(z, 3.75, 1e-14);
    // The same options reset it: the current value again.
    EXPECT_EQ(a.s->op407_options_check(a.s, &a.options), 0);
    a.args->vars.data[1] = 7.0;
    a.s->op410_delayed_values(a.s, a.args, &out);
    EXPECT_EQ(z, 7.0);
    ne_system_release(other, a.alloc.get());
}

TEST(NetworkAdapter, TheDelayTermCarriesTheSlopeOfTheDelayedExpression) {
    Adapter a({.delays = true});
    // Record x1 = s^2 at s = 0, 0.1, ..., 2; the residual reads it at t - 0.5.
    for (int k = 0; k <= 20; ++k) {
        const double s = 0.1 * k;
        a.at(0, s * s, 0, 0, s);
        ASSERT_EQ(a.s->method[NE_M85_DELAY_UPDATE](a.s, a.args, nullptr), 0);
    }
    a.at(0.4, 1.5, -0.3, 0.2, 1.73);  // t - 0.5 = 1.23 lies between the samples 1.2 and 1.3
    EXPECT_EQ(a.columns(NE_M25_DFDT_PATTERN), (std::vector<std::vector<int32_t>>{{0, 1}}));
    const Dense dfdt = a.dense(NE_M26_DFDT_VALUES);
    // Interpolating between 1.44 and 1.69 gives slope 2.5, which adds to dF0/dt = 0.5; row 1 is 2t
    // = 3.46. The pattern keeps {{0, 1}} because row 0 already had an entry.
    expect_near(dfdt, {0.5 + (1.69 - 1.44) / 0.1, 2 * 1.73, 0}, 1e-12, "dF/dt with a delay");
    expect_near(dfdt, finite_difference(a, NE_M12_RESIDUAL, a.args->time), 1e-6,
                "dF/dt by differences");
    expect_near(a.dense(NE_M18_DFDX_VALUES), finite_difference(a, NE_M12_RESIDUAL, a.args->vars),
                1e-7, "dF/dx by differences");
}

// With the delay 0.5 + x0 / 10 the delayed value x1(t - tau) moves with x0 as well:
// dz/dx0 = -slope / 10.
TEST(NetworkAdapter, AStateDependentDelayTakesTheSlopeAgainstTheDelaysGradient) {
    Adapter a({.delays = true, .state_delay = true});
    for (int k = 0; k <= 20; ++k) {
        const double s = 0.1 * k;
        a.at(0, s * s, 0, 0, s);
        ASSERT_EQ(a.s->method[NE_M85_DELAY_UPDATE](a.s, a.args, nullptr), 0);
    }
    // The delay is 0.5 + 0.4 / 10 = 0.54, so z is read at 1.19. The slope between 1.21 and 1.44 is
    // 2.3, giving dz/dx0 = -0.23.
    a.at(0.4, 1.5, -0.3, 0.2, 1.73);  // t - 0.54 = 1.19 lies between the samples 1.1 and 1.2
    const Dense dfdx = a.dense(NE_M18_DFDX_VALUES);
    EXPECT_NEAR(dfdx[0], std::cos(0.4) * 1.5 - 1 - (1.44 - 1.21) / 0.1 / 10, 1e-12);
    expect_near(dfdx, finite_difference(a, NE_M12_RESIDUAL, a.args->vars), 1e-7,
                "dF/dx by differences");
}

TEST(NetworkAdapter, AGridHistoryRecordsOnceTheOptionsGiveItAStep) {
    CountingAllocator alloc;
    NeSolverOptions o = start_options();
    o.event_flag_a = 0;
    const NeSolverConfig c = configuration();
    NeSystem* s = ne_network_system_create(
        test_network_create(pm_default_allocator(), {.delays = true}), &o, &c, alloc.get());
    ASSERT_NE(s, nullptr);
    NeDaeArgs* args = ne_system_zero_args(s, alloc.get());
    // With event_flag_a = 0 and no fixed_step, the delay update answers
    // NE_DELAY_BUDGET_AT_INITIALISE rather than 0.
    EXPECT_EQ(s->method[NE_M85_DELAY_UPDATE](s, args, nullptr),
              NE_DELAY_BUDGET_AT_INITIALISE);  // no step yet
    o.fixed_step = 0.25;
    // Once the options check accepts a fixed step of 0.25, the same update succeeds.
    EXPECT_EQ(s->op407_options_check(s, &o), 0);
    EXPECT_EQ(s->method[NE_M85_DELAY_UPDATE](s, args, nullptr), 0);
    ne_dae_args_free(args, alloc.get());
    ne_system_release(s, alloc.get());
    EXPECT_EQ(alloc.live(), 0);
}

TEST(NetworkAdapter, BuildFailsCleanlyUnderEveryAllocationFailure) {
    const NeSolverOptions o = start_options();
    const NeSolverConfig c = configuration();
    for (bool delays : {false, true}) {
        long where = -1;
        // Each build gets a fresh test network, and any system that is built is released. where is
        // reported on failure, and 5000 is passed on as the helper's bound.
        EXPECT_TRUE(msp_test::fails_cleanly(
            [&](PmAllocator* a) {
                return ne_network_system_create(
                    test_network_create(pm_default_allocator(), {.delays = delays}), &o, &c, a);
            },
            [](NeSystem* s, PmAllocator* a) { ne_system_release(s, a); }, &where, 5000))
            << where << " delays " << delays;
    }
}

TEST(NetworkAdapter, RefusesMissingOptionsAndAnEmptyMethodSlot) {
    CountingAllocator alloc;
    const NeSolverConfig c = configuration();
    // Missing options refuse the build, and nothing is left allocated.
    EXPECT_EQ(ne_network_system_create(test_network_create(pm_default_allocator()), nullptr, &c,
                                       alloc.get()),
              nullptr);
    EXPECT_EQ(alloc.live(), 0);
    // A network without a forwarded method's slot answers with a failure status.
    NeGeneratedNetwork* g = test_network_create(pm_default_allocator());
    g->methods[NE_G69_ZERO_CROSSINGS] = nullptr;  // behind the system's zero crossings
    const NeSolverOptions o = start_options();
    NeSystem* s = ne_network_system_create(g, &o, &c, alloc.get());
    ASSERT_NE(s, nullptr);
    NeDaeArgs* args = ne_system_zero_args(s, alloc.get());
    auto* zc = static_cast<PmRealVector*>(s->allocate[NE_M63_ZERO_CROSSINGS](s, alloc.get()));
    // A forwarded method whose network slot is empty answers status 1 when called.
    EXPECT_EQ(s->method[NE_M63_ZERO_CROSSINGS](s, args, zc), 1);
    s->free[NE_M63_ZERO_CROSSINGS](zc, alloc.get());
    ne_dae_args_free(args, alloc.get());
    // Without a cached slot's method the build fails.
    g = test_network_create(pm_default_allocator());
    g->methods[NE_G62_DYDX_PATTERN] = nullptr;
    // A cached slot's method runs during the build, so leaving it empty refuses the whole build.
    EXPECT_EQ(ne_network_system_create(g, &o, &c, alloc.get()), nullptr);
    ne_system_release(s, alloc.get());
    EXPECT_EQ(alloc.live(), 0);
}

// Slots the adapter's operations call straight through, with no cached result or status to
// stand in: the discrete update, the record values, the delay history and the derived
// parameters. An empty one is refused at build, not met later as a call through NULL.
TEST(NetworkAdapter, RefusesAnEmptySlotItsOperationsCallDirectly) {
    const NeSolverOptions o = start_options();
    const NeSolverConfig c = configuration();
    for (const NeNetworkMethodId j :
         {NE_G82_START_REAL_DISCRETE, NE_G83_START_MODES, NE_G84_OBSERVABLES,
          NE_G88_DELAYED_CURRENT, NE_G89_DELAYED_TO_RECORD, NE_G90_DELAY_TIMES, NE_G91_DELAY_MAXIMA,
          NE_G102_DERIVED_INTS_A, NE_G103_DERIVED_INTS_B, NE_G104_DERIVED_INTS_C,
          NE_G105_DERIVED_REALS}) {
        SCOPED_TRACE(j);
        CountingAllocator alloc;
        NeGeneratedNetwork* g = test_network_create(pm_default_allocator(), {.delays = true});
        g->methods[j] = nullptr;
        NeSystem* s = ne_network_system_create(g, &o, &c, alloc.get());
        EXPECT_EQ(s, nullptr);
        ne_system_release(s, alloc.get());
        EXPECT_EQ(alloc.live(), 0);
    }
    // Without delays the history's slots are never called, so they may stay empty.
    CountingAllocator alloc;
    NeGeneratedNetwork* g = test_network_create(pm_default_allocator());
    for (NeNetworkMethodId j : {NE_G88_DELAYED_CURRENT, NE_G89_DELAYED_TO_RECORD,
                                NE_G90_DELAY_TIMES, NE_G91_DELAY_MAXIMA})
        g->methods[j] = nullptr;
    NeSystem* s = ne_network_system_create(g, &o, &c, alloc.get());
    EXPECT_NE(s, nullptr);
    ne_system_release(s, alloc.get());
    EXPECT_EQ(alloc.live(), 0);
}

TEST(NetworkMethodEvaluator, EvaluatesTheNetworkMethodOverItsPattern) {
    CountingAllocator alloc;
    NeGeneratedNetwork* g = test_network_create(pm_default_allocator());
    NeDaeArgsExt* params = ne_network_default_args_create(g, alloc.get());
    double start = 0.0, delayed = 0.0;
    PmRealVector a{1, &start}, b{0, &delayed};
    NeMethodEvaluator* e = ne_network_method_evaluator_create(
        g, NE_G62_DYDX_PATTERN, NE_G63_DYDX_VALUES, &a, &b, params, alloc.get());
    ASSERT_NE(e, nullptr);
    // The dy/dx pattern has three entries: (0, 0), (1, 1) and (0, 2).
    EXPECT_EQ(pm_pattern_nnz(e->pattern), 3u);
    NeDaeSizes ten{}, copy{};
    ten.count[5] = 3;
    ne_sizes_copy(&copy, &ten);
    EXPECT_EQ(copy.count[5], 3u);
    // The argument struct is copied by value, and its data pointers are then replaced with local
    // arrays while the sizes come from the evaluator.
    NeDaeArgs args = *pm_expr_args(e);
    EXPECT_EQ(args.vars.count, 3u);
    double x[3] = {1, 2, 3}, u = 4;
    args.vars.data = x;
    args.inputs.data = &u;
    double v[3];
    PmRealVector out{3, v};
    EXPECT_EQ(pm_expr_evaluate(e, &args, &out), 0);
    // y0 = x0 + x2 u and y1 = x1^2 give dy0/dx0 = 1, dy1/dx1 = 2 x1 = 4 and dy0/dx2 = u = 4, in
    // pattern order.
    EXPECT_EQ(std::vector<double>(v, v + 3), (std::vector<double>{1, 4, 4}));
    // A values slot past the last method is refused.
    EXPECT_EQ(ne_network_method_evaluator_create(g, NE_G62_DYDX_PATTERN, kNoSuchMethod, &a, &b,
                                                 params, alloc.get()),
              nullptr);
    pm_expr_destroy(e);
    ne_dae_args_ext_free(params, alloc.get());
    // This test keeps the network itself, so it releases it here.
    g->release(g);
    EXPECT_EQ(alloc.live(), 0);
}

}  // namespace
