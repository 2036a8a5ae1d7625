// The friction lookup network: its table (listed rows, oddness, tails, shape near zero), the
// lookup methods and the record's patterns, and the network through the solver set-up.
#include "plants/Obrelle/obrelle_network.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "plants/Obrelle/obrelle_model.h"
#include "runtime/engine/ne_system_tables.h"
#include "runtime/foundation/sparse/pm_pattern.h"
#include "tests/runtime/foundation/alloc_fixture.h"
#include "tests/plants/network_chain.h"

namespace {

const double* bp() { return Obrelle_network_breakpoints(); }
const double* v() { return Obrelle_network_values(); }

// Compares bit patterns rather than values, so 0.0 and -0.0 count as different; plain == would
// treat them as equal.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The closed form's magnitude for either sign. For x = -0.5: 0.0012 + 0.00025 + 0.004*exp(-11) =
// 0.0014500668..., which matches listed row 500.
double tail(double x) {
    const double a = std::fabs(x);
    return 0.0012 + 0.0005 * a + 0.004 * std::exp(-22.0 * a);
}

// The network record and one method evaluated at the input x.
struct Network {
    // The record lives as long as the fixture, and the destructor releases the one reference taken
    // here.
    NeGeneratedNetwork* g = Obrelle_network_system_create(pm_default_allocator());
    ~Network() { ne_generated_network_release(g); }
    // Allocates method j's result vector, evaluates it with the single input x, copies the values
    // out and frees the vector, so each call leaves nothing allocated.
    std::vector<double> eval(int j, double x) {
        double u[1] = {x};
        // Value-initialised, so every argument other than the one input is zero or empty.
        NeDaeArgsExt a{};
        a.inputs = {1, u};
        auto* r =
            static_cast<PmRealVector*>(ne_generated_network_allocate(g, j, pm_default_allocator()));
        EXPECT_EQ(ne_generated_network_evaluate(g, j, &a, r), 0);
        std::vector<double> out(r->data, r->data + r->count);
        pm_real_vector_free(r, pm_default_allocator());
        return out;
    }
    // f is the network's first output (the friction torque) at speed x. slope is the first value
    // of the output's derivative with respect to the input.
    double f(double x) { return eval(NE_G61_OUTPUTS, x)[0]; }
    double slope(double x) { return eval(NE_G65_DYDU_VALUES, x)[0]; }
};

}  // namespace

// Index k lies at x = -1 + 0.001*k. For example, row 979 is x = -0.021, the friction's peak.
TEST(ObrelleTable, ListedRowsBitForBit) {
    const struct {
        int k;
        double x, f;
    } rows[] = {{0, -1.0, 0.0017000000011157873},     {1, -0.999, 0.0016995000011406063},
                {500, -0.5, 0.0014500668056873925},   {900, -0.1, 0.0016490018948893503},
                {950, -0.05, 0.00222342591590315},    {979, -0.021, 0.0026438761502767215},
                {990, -0.01, 0.002179077626081947},   {995, -0.005, 0.0013370330465499241},
                {999, -0.001, 0.0002894866210420244}, {1000, 0.0, -0.0}};
    for (const auto& r : rows) {
        EXPECT_TRUE(same_bits(v()[r.k], r.f)) << r.k;
        EXPECT_NEAR(bp()[r.k], r.x, 1e-15) << r.k;
    }
    EXPECT_TRUE(same_bits(bp()[1000], 0.0));
}

TEST(ObrelleTable, ExactlyOddOnSymmetricBreakpoints) {
    for (int k = 0; k <= 2000; ++k) {
        // The middle row is skipped here: negating bp 0.0 gives -0.0, and negating v -0.0 gives
        // 0.0, so neither would match bit for bit. It is checked on its own below.
        if (k != 1000) {
            EXPECT_TRUE(same_bits(bp()[2000 - k], -bp()[k])) << k;
            EXPECT_TRUE(same_bits(v()[2000 - k], -v()[k])) << k;
        }
        if (k > 0) {
            // Uniform spacing is what lets the lookup tests predict values from neighbouring rows.
            EXPECT_NEAR(bp()[k] - bp()[k - 1], 0.001, 1e-15) << k;
        }
    }
    // The middle is its own mirror: breakpoint 0.0, value -0.0.
    EXPECT_TRUE(same_bits(bp()[1000], 0.0));
    EXPECT_TRUE(same_bits(v()[1000], -0.0));
}

// Within 6e-7 of the closed form for 0.2 <= |x| <= 1, within 1e-11 from 0.4 on.
TEST(ObrelleTable, TailsFollowTheClosedForm) {
    for (int k = 0; k <= 2000; ++k) {
        // The sign opposes the motion: positive torque for negative speed and negative torque for
        // positive speed.
        const double x = bp()[k], want = x < 0 ? tail(x) : -tail(x);
        // The 1e-12 margin keeps breakpoints that sit at 0.4 or 0.2 up to rounding inside the
        // band.
        if (std::fabs(x) >= 0.4 - 1e-12) {
            EXPECT_LE(std::fabs(v()[k] - want), 1e-11) << x;
        } else if (std::fabs(x) >= 0.2 - 1e-12) {
            EXPECT_LE(std::fabs(v()[k] - want), 6e-7) << x;
        }
    }
}

// The torque opposes the motion, rises from the closed form's minimum to its peak at -0.021,
// falls through 0 to the mirrored peak at 0.021, and its steps change smoothly there.
TEST(ObrelleTable, PeakRegionIsMonotoneAndSmooth) {
    // Only the negative half is searched. Every value there must be strictly positive, and the
    // largest is expected at index 979.
    int peak = 0;
    for (int k = 0; k < 1000; ++k) {
        EXPECT_GT(v()[k], 0.0) << k;
        if (v()[k] > v()[peak]) peak = k;
    }
    EXPECT_EQ(peak, 979);
    for (int k = 766; k < 979; ++k) EXPECT_GT(v()[k + 1], v()[k]) << k;  // -0.234 .. -0.021
    // From index 979 (x = -0.021) through index 1021 (x = 0.021), the values fall strictly through
    // the zero at index 1000.
    for (int k = 979; k < 1021; ++k) EXPECT_LT(v()[k + 1], v()[k]) << k;
    // Second differences stay small beside the steepest step: no kinks at the listed rows
    // (straight lines between them would turn by more than the steepest step at -0.005).
    double steepest = 0.0;
    // The bound on second differences is relative to the largest single step in the region. For x
    // from -0.24 to 0, a turn larger than 0.2 of that step would show a kink.
    for (int k = 760; k < 1000; ++k) steepest = std::max(steepest, std::fabs(v()[k + 1] - v()[k]));
    for (int k = 760; k < 1000; ++k) {
        const double d1 = v()[k + 1] - v()[k], d0 = v()[k] - v()[k - 1];
        EXPECT_LE(std::fabs(d1 - d0), 0.2 * steepest) << k;
    }
}

TEST(ObrelleNetwork, LookupValuesAndSlopes) {
    Network n;
    // -0.021 is a breakpoint, so the lookup returns the stored row exactly. The same value is
    // checked in the module test.
    EXPECT_EQ(n.f(-0.021), 0.0026438761502767215);
    EXPECT_EQ(n.f(0.021), -0.0026438761502767215);
    // EXPECT_EQ treats -0.0 as equal to 0.0, so this does not check the sign of zero.
    EXPECT_EQ(n.f(0.0), 0.0);
    // x = 0 is breakpoint 1000: the interval [0, 0.001] and its slope.
    EXPECT_NEAR(n.slope(0.0), (v()[1001] - v()[1000]) / 0.001, 1e-12);
    // This is the magnitude of the first interval's slope. Beyond -1 the lookup extends that line,
    // so f(-1.5) = v[0] + first*0.5 and the slope there is -first. The positive side mirrors it.
    const double first = (v()[0] - v()[1]) / 0.001;
    EXPECT_NEAR(n.f(-1.5), v()[0] + first * 0.5, 1e-15);
    EXPECT_NEAR(n.f(1.5), -(v()[0] + first * 0.5), 1e-15);
    EXPECT_NEAR(n.slope(-1.5), -first, 1e-9);
    // A midpoint gives the mean of its two rows, which shows linear interpolation. Index 1500
    // covers the positive half as well.
    for (int k : {3, 800, 950, 999, 1500}) {
        const double mid = 0.5 * (bp()[k] + bp()[k + 1]);
        EXPECT_NEAR(n.f(mid), 0.5 * (v()[k] + v()[k + 1]), 1e-18) << k;
    }
    // The observables are the input followed by the output.
    EXPECT_EQ(n.eval(NE_G84_OBSERVABLES, -0.021),
              (std::vector<double>{-0.021, 0.0026438761502767215}));
    EXPECT_EQ(n.eval(NE_G99_OBSERVABLES_RECORD, 0.5), n.eval(NE_G100_OBSERVABLES_UNCALLED, 0.5));
    EXPECT_EQ(n.eval(NE_G98_OBSERVABLES_CONSTANT, 0.5), (std::vector<double>{0.0, 0.0}));
}

TEST(ObrelleNetwork, RecordValuesAndPatterns) {
    Network n;
    NeGeneratedNetwork* g = n.g;
    EXPECT_EQ(g->input_count, 1u);
    EXPECT_STREQ(g->inputs[0].unit, "rad/s");
    EXPECT_STREQ(g->outputs[0].unit, "N*m");
    // Among counts 4 to 34, only 13 and 14 are nonzero, each with two entries.
    for (int k = 4; k <= 34; ++k)
        EXPECT_EQ(ne_generated_network_count(g, k), k == 13 || k == 14 ? 2u : 0u) << k;
    // Table 5 holds the two observables' records, and it is the only table the record has.
    const auto* obs = static_cast<const NeQuantityRecord*>(ne_generated_network_table(g, 5));
    EXPECT_STREQ(obs[1].unit2, "J");
    EXPECT_STREQ(obs[0].description, "x");
    EXPECT_EQ(obs[1].scale, 1e-06);
    for (int t = 0; t < NE_NETWORK_TABLE_COUNT; ++t)
        if (t != 5) {
            EXPECT_EQ(ne_generated_network_table(g, t), nullptr) << t;
        }
    // Only the output-input patterns have an entry: row 0 of column 0.
    const NeNetworkMethodId patterns[] = {NE_G0_MASS_PATTERN,
                                          NE_G3_MASS_DX_PATTERN,
                                          NE_G5_MASS_DD_PATTERN,
                                          NE_G7_MASS_DU_PATTERN,
                                          NE_G9_MASS_DT_PATTERN,
                                          NE_G11_MASS_DPARAM_PATTERN,
                                          NE_G13_DFDX_CONST_PATTERN,
                                          NE_G15_DFDU_CONST_PATTERN,
                                          NE_G17_DFDT_CONST_PATTERN,
                                          NE_G24_DFDX_VAR_PATTERN,
                                          NE_G26_DFDU_VAR_PATTERN,
                                          NE_G28_DFDT_VAR_PATTERN,
                                          NE_G30_DFDD_PATTERN,
                                          NE_G32_DFDX_DPARAM_PATTERN,
                                          NE_G34_DF_DELAYED_PATTERN,
                                          NE_G36_DFDU_EXT_PATTERN,
                                          NE_G37_DFDX_EXT_PATTERN,
                                          NE_G38_DF_EXTRA_PATTERN,
                                          NE_G47_TARGET_DX_PATTERN,
                                          NE_G49_TARGET_DD_PATTERN,
                                          NE_G50_TARGET_DU_PATTERN,
                                          NE_G51_TARGET_DXDOT_PATTERN,
                                          NE_G53_TARGET_DXDOT_DX_PATTERN,
                                          NE_G55_TARGET_DXDOT_DD_PATTERN,
                                          NE_G57_Y_INPUTS_PATTERN,
                                          NE_G58_Y_VARS_A_PATTERN,
                                          NE_G59_Y_BLOCKS_PATTERN,
                                          NE_G60_Y_VARS_B_PATTERN,
                                          NE_G62_DYDX_PATTERN,
                                          NE_G64_DYDU_PATTERN,
                                          NE_G66_DYDT_PATTERN,
                                          NE_G92_DELAY_DX_PATTERN,
                                          NE_G94_DELAY_DU_PATTERN,
                                          NE_G96_DELAY_DT_PATTERN,
                                          NE_G110_CONST_A_PATTERN,
                                          NE_G111_CONST_B_PATTERN,
                                          NE_G112_CONST_C_PATTERN,
                                          NE_G113_CONST_D_PATTERN};
    // Each pattern is allocated from and freed to the record's own allocator. nnz is read from the
    // last column pointer, jc[n].
    for (NeNetworkMethodId j : patterns) {
        auto* p =
            static_cast<PmSparsityPattern*>(ne_generated_network_allocate(g, j, &g->allocator));
        ASSERT_NE(p, nullptr) << j;
        EXPECT_EQ(ne_generated_network_evaluate(g, j, nullptr, p), 0) << j;
        const int32_t nnz = p->jc[p->n];
        // Only the Y_BLOCKS and DYDU patterns hold an entry, a 1x1 pattern with row 0 set.
        EXPECT_EQ(nnz, j == NE_G59_Y_BLOCKS_PATTERN || j == NE_G64_DYDU_PATTERN ? 1 : 0) << j;
        if (nnz == 1) {
            EXPECT_EQ(p->m, 1u);
            EXPECT_EQ(p->n, 1u);
            EXPECT_EQ(p->ir[0], 0);
        }
        pm_pattern_free(p, &g->allocator);
    }
}

// The record comes from the caller's allocator with one reference; a copy is a reference.
// An allocator that refuses gives no record.
TEST(ObrelleNetwork, ReferencesAndAllocator) {
    msp_test::CountingAllocator alloc;
    NeGeneratedNetwork* g = Obrelle_network_system_create(alloc.get());
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(alloc.live(), 1);  // the allocator frees it when the test ends
    EXPECT_EQ(g->ref_count, 1u);
    // copy hands back the same record and adds a reference rather than duplicating it.
    EXPECT_EQ(g->copy(g, 1), g);
    EXPECT_EQ(g->ref_count, 2u);
    // An allocator constructed with 0 makes creation return null instead of a partial record.
    msp_test::CountingAllocator refusing(0);
    EXPECT_EQ(Obrelle_network_system_create(refusing.get()), nullptr);
}

// The gateway's builder: the standard record over the network, one input, one output and no
// state; its outputs are the table's.
TEST(ObrelleNetwork, SolverRecordOverTheNetwork) {
    const NeSolverConfig config = ne_solver_config_template();
    NeSolverOptions options{};
    options.event_flag_a = 1;
    NeSolver* s = nullptr;
    // A null return means success, and the solver comes back through s.
    ASSERT_EQ(Obrelle_network1_solver_create(&s, &options, &config), nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->w0_variables, 0u);
    EXPECT_EQ(s->w3_inputs, 1u);
    ne_solver_release(s);
}

TEST(ObrelleNetwork, EveryMethodWritesItsWholeResult) {
    // The shared helper calls every method of the network and checks that each one fills its whole
    // result.
    msp_test::NetworkCalls n(Obrelle_network_system_create(pm_default_allocator()));
    msp_test::expect_methods_write_whole_results(n.g, n.b);
}
