/*
 * Checks the generated Samquist thermal network against hand-written equations for its nine
 * states. The `residual` and `jacobian` helpers give F and dF/dx in closed form. `Chain` drives
 * the crude and optimised systems through `NetworkChain`, and `Network` calls the generated record
 * directly with its default argument block. The tests compare sizes, the mass matrix, the residual
 * and both Jacobians, start values set by parameters, the assertion report, modes and zero
 * crossings, and outputs and observables. Each check loads states, inputs and modes into the
 * shared argument block before evaluating.
 */
#include "plants/Samquist/samquist_network.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "plants/Samquist/samquist_parameters.h"
#include "runtime/engine/ne_assertion_report.h"
#include "runtime/engine/ne_diag_tree.h"
#include "runtime/transforms/stages/ne_network_adapter.h"
#include "tests/plants/network_chain.h"

namespace {

using msp_test::Dense;

// States and equations both number nine, so `Dense` Jacobians here hold 81 entries, stored column
// by column.
constexpr int kN = 9;

// The equations written out by hand: F(x, u) with the modes a0 given, and dF/dx.
double factor(const double* x, bool a0) { return a0 ? (x[1] - 298.15) * 0.005 + 1 : 0.0; }

// The factor f scales the x[4] terms in rows 3 and 7. With a0 false, f is 0 and both terms drop
// out. At kWarm, x[1] = 320 gives f = 21.85 * 0.005 + 1 = 1.10925.
std::vector<double> residual(const double* x, const double* u, bool a0) {
    const double f = factor(x, a0);
    return {-x[8],
            0.02 * x[0] - x[2] - x[5] - 5.863,
            -x[2] - 0.02 * x[3] - x[5] - x[6] - 0.1294 * x[7] + 5.863 + 0.001 * u[0],
            -x[6] + 1e-5 * x[8] - 0.001 * f * x[4] * x[4],
            0.000401 * (x[0] - x[3]) + x[2],
            x[5] - 1e-15 * (std::pow(x[3], 4) - std::pow(x[0], 4)),
            x[1] - x[3],
            -u[1] - f * x[4],
            -x[7] + x[8]};
}

// g is df/dx[1]: 0.005 when a0 is set, else 0. It feeds the x[1] column of rows 3 and 7 through
// the product rule, for example -0.001 * g * x[4]^2 in row 3.
Dense jacobian(const double* x, bool a0) {
    const double f = factor(x, a0), g = a0 ? 0.005 : 0.0;
    Dense j(kN * kN, 0.0);
    // Writes entry (r, c) at c * kN + r, the column-major layout the chain's dense matrices use.
    auto at = [&](int r, int c) -> double& { return j[c * kN + r]; };
    at(0, 8) = -1;
    at(1, 0) = 0.02, at(1, 2) = -1, at(1, 5) = -1;
    at(2, 2) = -1, at(2, 3) = -0.02, at(2, 5) = -1, at(2, 6) = -1, at(2, 7) = -0.1294;
    at(3, 1) = -0.001 * g * x[4] * x[4], at(3, 4) = -0.002 * f * x[4], at(3, 6) = -1,
          at(3, 8) = 1e-5;
    at(4, 0) = 0.000401, at(4, 2) = 1, at(4, 3) = -0.000401;
    // The derivative of -1e-15 * (x3^4 - x0^4) is +4e-15 * x0^3 in x0 and -4e-15 * x3^3 in x3.
    at(5, 0) = 4e-15 * std::pow(x[0], 3), at(5, 3) = -4e-15 * std::pow(x[3], 3), at(5, 5) = 1;
    at(6, 1) = 1, at(6, 3) = -1;
    at(7, 1) = -g * x[4], at(7, 4) = -f;
    at(8, 7) = -1, at(8, 8) = 1;
    return j;
}

struct Chain : msp_test::NetworkChain {
    Chain() : NetworkChain(Samquist_network_system_create(pm_default_allocator())) {}
    // Copies kN states and two inputs, so x and u must hold at least that many. The last two modes
    // default to 1.
    void at(const double* x, const double* u, int a0, int a1 = 1, int a2 = 1) {
        std::memcpy(args->vars.data, x, kN * sizeof(double));
        std::memcpy(args->inputs.data, u, 2 * sizeof(double));
        args->int_discrete.data[0] = a0;
        args->int_discrete.data[1] = a1;
        args->int_discrete.data[2] = a2;
    }
    void apply(const SamquistParameters& p) {
        NeParameterVectors block = samquist_parameter_block(&p);
        opt->op404_set_parameters(opt, &block);
    }
};

// The tolerance is rel * |want| + abs, so abs alone decides entries whose wanted value is zero.
void expect_close(const Dense& got, const Dense& want, double rel, double abs, const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], want[i], rel * std::fabs(want[i]) + abs) << what << " entry " << i;
}

// A warm, driven point and a cold one (the resistor below 98.15 K, its factor off).
const double kWarm[kN] = {305.0, 320.0, 0.006, 318.0, -2.5, 0.0021, 0.01, 0.3, 0.3};
// At x[1] = 90 the factor would be -0.04075, so the tests evaluate this point with mode a0 = 0.
const double kCold[kN] = {120.0, 90.0, -0.01, 95.0, 1.5, -0.0002, 0.004, -0.1, -0.1};
const double kInputs[2] = {12.0, 3.0};

// The same counts must hold for both the crude and the optimised system.
TEST(SamquistNetwork, ChainKeepsNineStatesInDaeFormWithAConstantTwoEntryMass) {
    Chain c;
    ASSERT_NE(c.opt, nullptr);
    for (NeSystem* s : {c.crude, c.opt}) {
        EXPECT_EQ(s->w1_variables, 9u);
        EXPECT_EQ(s->w2_equations, 9u);
        EXPECT_EQ(s->w3_differential, 2u);
        EXPECT_EQ(s->w4_inputs, 2u);
        EXPECT_EQ(s->w5_outputs, 3u);
        EXPECT_EQ(s->w7_int_args, 3u);
        EXPECT_EQ(s->w11_zero_crossings, 3u);
        EXPECT_EQ(s->w12_runtime_assertions, 6u);
        EXPECT_EQ(s->w24_mass_nnz, 2u);
    }
    EXPECT_NE(c.opt_data()->mass, nullptr);
    // The nonlinear rows keep the residual from being summed from cached Jacobians.
    EXPECT_EQ(c.opt_data()->residual, nullptr);
    // EXPECT_EQ compares all 81 entries, so every entry but the two set below must be exactly
    // zero.
    Dense m = c.dense(NE_M1_MASS_VALUES);
    Dense want(kN * kN, 0.0);
    want[0 * kN + 1] = -0.13103805;  // (1, 0)
    want[1 * kN + 0] = -1.0;         // (0, 1)
    EXPECT_EQ(m, want);
}

// Residual and Jacobians against the closed forms and against central differences of
// the residual, with the resistor's factor on and off.
TEST(SamquistNetwork, ResidualAndJacobiansMatchClosedFormsAndDifferences) {
    Chain c;
    ASSERT_NE(c.opt, nullptr);
    // The warm point runs with the factor on and the cold point with it off. SCOPED_TRACE shows
    // which one failed.
    for (const auto& [x, a0] : {std::pair{kWarm, 1}, std::pair{kCold, 0}}) {
        SCOPED_TRACE(a0);
        c.at(x, kInputs, a0);
        expect_close(c.vec(NE_M12_RESIDUAL), residual(x, kInputs, a0), 1e-14, 1e-15, "F");
        const Dense j = c.dense(NE_M18_DFDX_VALUES);
        expect_close(j, jacobian(x, a0), 1e-14, 1e-20, "dF/dx");
        Dense bu(kN * 2, 0.0);
        // Column 0 (u0) has 0.001 in row 2, and column 1 (u1) has -1 in row 7. Every other entry
        // must be exactly zero.
        bu[2] = 0.001, bu[kN + 7] = -1.0;
        EXPECT_EQ(c.dense(NE_M23_DFDU_VALUES), bu);

        Dense fd(kN * kN);
        for (int k = 0; k < kN; ++k) {
            // The step scales with |x[k]| and is never below 1e-6. For x[0] = 305 it is 3.05e-4.
            const double h = 1e-6 * std::max(1.0, std::fabs(x[k]));
            double* v = c.args->vars.data;
            // Perturbs the argument block in place, then restores x[k] so the next column starts
            // from the unperturbed point.
            v[k] = x[k] + h;
            const std::vector<double> up = c.vec(NE_M12_RESIDUAL);
            v[k] = x[k] - h;
            const std::vector<double> down = c.vec(NE_M12_RESIDUAL);
            v[k] = x[k];
            for (int r = 0; r < kN; ++r) fd[k * kN + r] = (up[r] - down[r]) / (2 * h);
        }
        // The looser tolerances absorb the truncation and rounding error of central differences.
        expect_close(fd, j, 1e-6, 1e-9, "differences");
    }
}

TEST(SamquistNetwork, AtAmbientWithoutInputTheNetworkIsAtRest) {
    Chain c;
    ASSERT_NE(c.opt, nullptr);
    c.apply(samquist_default_parameters);
    const std::vector<double> start = c.vec(NE_M47_START_VALUES);
    const std::vector<double> want = {293.15, 293.15, 0, 293.15, 0, 0, 0, 0, 0};
    EXPECT_EQ(start, want);
    const double none[2] = {0, 0};
    // With the factor on at 293.15 it is 0.975, but x[4] = 0 cancels its terms. Row 1 becomes 0.02
    // * 293.15 - 5.863, which is zero only to rounding, hence the 1e-14 bound.
    c.at(start.data(), none, 1);
    for (double f : c.vec(NE_M12_RESIDUAL)) EXPECT_NEAR(f, 0.0, 1e-14);
}

// The run-time parameters set the start temperatures of Thermal Mass1 (p0) and of the
// resistor (p1) and nothing else.
TEST(SamquistNetwork, RuntimeParametersSetTheStartTemperatures) {
    Chain c;
    ASSERT_NE(c.opt, nullptr);
    // The second field lands in x[3] and the third in x[1]. The first does not affect the start
    // values.
    const SamquistParameters changed = {0.0, 300.5, 310.25};
    c.apply(changed);
    const std::vector<double> start = c.vec(NE_M47_START_VALUES);
    const std::vector<double> want = {293.15, 310.25, 0, 300.5, 0, 0, 0, 0, 0};
    EXPECT_EQ(start, want);

    NeGeneratedNetwork* g = Samquist_network_system_create(pm_default_allocator());
    NeDaeArgsExt* b = ne_network_default_args_create(g, pm_default_allocator());
    auto* o = static_cast<PmRealVector*>(
        ne_generated_network_allocate(g, NE_G98_OBSERVABLES_CONSTANT, pm_default_allocator()));
    // Before any parameters arrive the record's values stand in.
    ASSERT_EQ(b->param_r.count, 2u);
    // With no run-time parameters, entries 38 and 52 show the record's own start values.
    b->param_r.count = 0;
    ne_generated_network_evaluate(g, NE_G98_OBSERVABLES_CONSTANT, b, o);
    EXPECT_EQ(o->data[38], 293.15);
    EXPECT_EQ(o->data[52], 293.15);
    b->param_r.count = 2;
    b->param_r.data[0] = 300.5, b->param_r.data[1] = 310.25;
    ne_generated_network_evaluate(g, NE_G98_OBSERVABLES_CONSTANT, b, o);
    for (int i = 0; i < 56; ++i) {
        // Every other entry is compared with itself, which still fails if it is NaN.
        const double want_i = i == 38 ? 300.5 : i == 52 ? 310.25 : o->data[i];
        EXPECT_EQ(o->data[i], want_i) << i;
    }
    EXPECT_EQ(o->data[0], 293.15);  // other temperatures start at ambient
    // Frees the buffer and the argument block before releasing the record that created them.
    pm_real_vector_free(o, pm_default_allocator());
    ne_dae_args_ext_free(b, pm_default_allocator());
    g->release(g);
}

// A start temperature at or below absolute zero breaks the mass's assertion, reported
// with its message, block and source location.
TEST(SamquistNetwork, StartBelowAbsoluteZeroTriggersTheMassAssertion) {
    Chain c;
    ASSERT_NE(c.opt, nullptr);
    // -5.0 becomes the start of x[3].
    c.apply({0.0, -5.0, 293.15});
    const std::vector<double> start = c.vec(NE_M47_START_VALUES);
    const double none[2] = {0, 0};
    // All three modes are passed as 0 so the mode output is computed fresh. They come back as the
    // strict signs of (factor, x[0], x[3]): 0.975 gives 1, 293.15 gives 1 and -5 gives 0.
    c.at(start.data(), none, 0, 0, 0);
    const std::vector<int32_t> modes = c.values<PmIntVector>(NE_M64_INT_ARGS);
    EXPECT_EQ(modes, (std::vector<int32_t>{1, 1, 0}));
    // Copies those modes back so the assertions are evaluated under modes consistent with the
    // states.
    std::memcpy(c.args->int_discrete.data, modes.data(), 3 * sizeof(int32_t));
    std::vector<int32_t> status = c.values<PmIntVector>(NE_M82_RUNTIME_ASSERTIONS);
    EXPECT_EQ(status, (std::vector<int32_t>{1, 0, 1, 1, 1, 1}));

    NeDiagTree* tree = ne_diag_tree_create(c.alloc.get());
    PmIntVector view{status.size(), status.data()};
    EXPECT_EQ(
        ne_assertion_report_runtime(&view, c.opt->w68_runtime_assertions,
                                    c.opt->w74_runtime_assertion_locations, 0.0, nullptr, tree),
        0);
    const NeDiagNode* root = &tree->priv->root_view;
    ASSERT_EQ(ne_diag_node_child_count(root), 1u);
    const std::string text = ne_diag_node_child(root, 0)->text;
    // rfind with position 0 tests that the text starts with the message.
    EXPECT_EQ(text.rfind("Temperature must be greater than absolute zero", 0), 0u) << text;
    EXPECT_NE(text.find("open_and_hilite_system('Samquist/Thermal Mass1')"), std::string::npos)
        << text;
    EXPECT_NE(text.find("+foundation/+thermal/+elements/mass', 35, 5)"), std::string::npos) << text;
    tree->destroy(tree);
}

// The overloads let `Network::values` free whichever vector type it allocated.
void free_vector(PmRealVector* v, PmAllocator* a) { pm_real_vector_free(v, a); }
void free_vector(PmIntVector* v, PmAllocator* a) { pm_int_vector_free(v, a); }
void free_vector(PmBoolVector* v, PmAllocator* a) { pm_bool_vector_free(v, a); }

// Direct calls of the generated record.
struct Network {
    // Created in member order. The destructor frees the argument block before releasing the
    // record.
    NeGeneratedNetwork* g = Samquist_network_system_create(pm_default_allocator());
    NeDaeArgsExt* b = ne_network_default_args_create(g, pm_default_allocator());
    ~Network() {
        ne_dae_args_ext_free(b, pm_default_allocator());
        g->release(g);
    }
    template <class V>
    auto values(int j) {
        auto* v = static_cast<V*>(ne_generated_network_allocate(g, j, pm_default_allocator()));
        EXPECT_EQ(ne_generated_network_evaluate(g, j, b, v), 0) << j;
        // The element type follows V's data pointer, so int, real and bool buffers each copy into
        // a matching vector.
        std::vector<std::remove_pointer_t<decltype(v->data)>> out(v->data, v->data + v->count);
        free_vector(v, pm_default_allocator());
        return out;
    }
};

TEST(SamquistNetwork, ModesAndZeroCrossingsAreStrict) {
    struct Case {
        double x0, x1, x3;
        std::vector<int32_t> modes;
    };
    // The mode is 1 only when its signal is strictly positive. At x[1] = 98.15 the factor is zero
    // in exact arithmetic, so rounding decides. 1e-300 still counts as positive.
    const Case cases[] = {{300, 320, 310, {1, 1, 1}},
                          {0.0, 98.14999999999999, 0.0, {0, 0, 0}},  // factor exactly 0, 0 K
                          {1.0, 98.15, 1.0, {1, 1, 1}},              // rounds to 1.1e-16 above 0
                          {1e-300, 98.16, -1.0, {1, 1, 0}},
                          {-2.0, 50.0, 5.0, {0, 0, 1}}};
    Network n;
    for (const Case& k : cases) {
        // Only x[0], x[1] and x[3] change between cases. The other states keep the default block's
        // values.
        n.b->vars.data[0] = k.x0, n.b->vars.data[1] = k.x1, n.b->vars.data[3] = k.x3;
        EXPECT_EQ(n.values<PmIntVector>(NE_G68_INT_ARGS), k.modes) << k.x1;
        const std::vector<double> zc = n.values<PmRealVector>(NE_G69_ZERO_CROSSINGS);
        // The signals are exactly the factor, x[0] and x[3], compared bit for bit.
        EXPECT_EQ(zc, (std::vector<double>{(k.x1 - 298.15) * 0.005 + 1, k.x0, k.x3}));
    }
}

TEST(SamquistNetwork, OutputsObservablesAndRadiationSymmetry) {
    Network n;
    std::memcpy(n.b->vars.data, kWarm, sizeof kWarm);
    n.b->inputs.data[0] = 12.0, n.b->inputs.data[1] = 3.0;
    // At kWarm the outputs are -x[4], x[3] and x[0].
    EXPECT_EQ(n.values<PmRealVector>(NE_G61_OUTPUTS), (std::vector<double>{2.5, 318.0, 305.0}));
    const std::vector<double> o = n.values<PmRealVector>(NE_G84_OBSERVABLES);
    ASSERT_EQ(o.size(), 56u);
    EXPECT_EQ(o[2], 1000 * kWarm[2]);                // heat flows in W
    EXPECT_EQ(o[3], 2493.7655860349123 * kWarm[2]);  // conduction's difference
    EXPECT_EQ(o[37], (0.001 * 12.0 + (-0.02 * 318.0 - 0.006 - 0.0021 - 0.01)) * 1000 + 5863);
    EXPECT_EQ(o[52], 320.0);
    EXPECT_EQ(n.values<PmRealVector>(NE_G99_OBSERVABLES_RECORD), o);
    const std::vector<uint8_t> flags = n.values<PmBoolVector>(NE_G101_OBSERVABLE_FLAGS);
    for (int i : {6, 7, 11, 12, 13, 16, 17, 37, 55}) EXPECT_EQ(flags[i], 0) << i;
    EXPECT_EQ(flags[38], 1);

    // Exchanging the two masses' temperatures negates the radiation term.
    n.b->int_discrete.data[0] = 1;
    // The swap check requires entry 5 to be antisymmetric in x[0] and x[3].
    const double r5 = n.values<PmRealVector>(NE_G19_RESIDUAL_REST)[5];
    std::swap(n.b->vars.data[0], n.b->vars.data[3]);
    EXPECT_EQ(n.values<PmRealVector>(NE_G19_RESIDUAL_REST)[5], -r5);
    // Rules out the trivial pass where both values are zero.
    EXPECT_NE(r5, 0.0);
}

}  // namespace

// Lies outside the anonymous namespace and checks, through the shared helper, that every
// evaluation method fills its whole result.
TEST(SamquistNetwork, EveryMethodWritesItsWholeResult) {
    msp_test::NetworkCalls n(Samquist_network_system_create(pm_default_allocator()));
    msp_test::expect_methods_write_whole_results(n.g, n.b);
}
