// The motor-and-arm network: M x' = r(x, u, a) + Ac x + Bc u with the switch mode a.

#include "plants/Tarnwick/tarnwick_network.h"

#include <cstring>

#include "plants/Tarnwick/tarnwick_tables.h"
#include "runtime/engine/ne_generated_network_fill.h"
#include "runtime/foundation/core/pm_math.h"

namespace {

using namespace ne_network_shape;

// The result of every method.
constexpr NeNetworkResultShape kShapes[NE_NETWORK_METHOD_COUNT] = {
    P(7, 7, 3), R(3),       B(3),        P(3, 7),     R(),
    P(3, 0),    R(),        P(3, 3),     R(),         P(3, 1),  // 0-9
    R(),        P(3, 0),    R(),         P(7, 7, 12), R(12),
    P(7, 3, 4), R(4),       P(7, 1),     R(),         R(7),  // 10-19
    B(7),       B(7),       B(7),        B(7),        P(7, 7, 3),
    R(3),       P(7, 3, 1), R(1),        P(7, 1),     R(),  // 20-29
    P(7, 0),    R(),        P(3, 0),     R(),         P(7, 0),
    R(),        P(7, 3, 6), P(7, 7, 15), P(7, 2),     R(),  // 30-39
    B(7),       R(7),       R(),         I(),         B(),
    B(),        R(),        P(0, 7),     R(),         P(0, 0),  // 40-49
    P(0, 3),    P(0, 7),    R(),         P(0, 7),     R(),
    P(0, 0),    R(),        P(5, 3),     P(5, 7),     P(5, 3, 2),  // 50-59
    P(5, 7, 7), R(5),       P(5, 7, 7),  R(7),        P(5, 3, 2),
    R(2),       P(5, 1),    R(),         I(1),        R(1),  // 60-69
    R(),        I(),        R(),         I(),         R(),
    I(),        B(),        B(),         B(),         B(),  // 70-79
    R(),        R(),        R(),         I(),         R(57),
    I(3),       I(),        I(),         R(),         R(),  // 80-89
    R(),        R(),        P(0, 7),     R(),         P(0, 3),
    R(),        P(0, 1),    R(),         R(57),       R(57),  // 90-99
    R(57),      B(57),      I(),         I(),         I(),
    R(),        R(),        R(),         R(),         R(),  // 100-109
    P(7, 7),    P(7, 3),    P(7, 1),     P(7, 1),     R(7),
    R(7),       B(7),       B(7),        R(7),        R(7),  // 110-119
};

// Writes the result of method j into r, laid out as kShapes[j] says, and every case returns 0.
// Each pattern case gives one list per column (variable or input) of the rows that hold entries,
// and the matching values case gives those entries column by column in that order. For example,
// NE_G63 follows NE_G60: 0.9999999931 is column 0 row 0, 1.0 is column 1 row 1, and
// -1.909859303924715e-11 and 1.0 are column 3 rows 0 and 2.
int32_t evaluate(int j, const NeDaeArgsExt* a, void* r) {
    const double* x = a->vars.data;
    const double* u = a->inputs.data;
    // The switch mode a sits in argument vector 1.
    const bool closed = a->int_discrete.count > 0 && a->int_discrete.data[0] != 0;
    switch (j) {
        // Three entries, one in each of columns 0 to 2, as P(7, 7, 3) requires. NE_G1 gives their
        // values in that same order.
        case NE_G0_MASS_PATTERN:
            ne_generated_network_fill_pattern(r, {{0}, {1}, {2}, {}, {}, {}, {}});
            return 0;
        case NE_G1_MASS_VALUES:
            ne_generated_network_set_reals(r, {-1.7391304347826088e-06, 1.0, 25.0});
            return 0;
        // There are 2+0+1+4+2+1+2 = 12 entries, the count that P(7, 7, 12) and NE_G14's twelve
        // values both assume.
        case NE_G13_DFDX_CONST_PATTERN:
            ne_generated_network_fill_pattern(r,
                                              {{0, 3}, {}, {6}, {0, 1, 3, 4}, {0, 3}, {3}, {2, 3}});
            return 0;
        case NE_G14_DFDX_CONST_VALUES:
            ne_generated_network_set_reals(
                r, {0.9999999931000002, -0.01909859303924715, 1.0, 0.0027679120346735, 1.0,
                    3.6475625859559787e-13, -1.0, 0.14492753523188406, 1.9098593039247154e-11, -1.0,
                    1.0, 1e-9});
            return 0;
        // Four entries over the three inputs: input 0 reaches rows 0 and 3, and input 1 reaches
        // rows 4 and 6. NE_G16 lists their values in that order.
        case NE_G15_DFDU_CONST_PATTERN:
            ne_generated_network_fill_pattern(r, {{0, 3}, {4, 6}, {}});
            return 0;
        case NE_G16_DFDU_CONST_VALUES:
            ne_generated_network_set_reals(
                r, {-0.14492753523188406, -1.9098593039247154e-11, 25.0, -1.0});
            return 0;
        // No constant pattern lists row 5, so that row comes wholly from here and every other row
        // is zero. Example: closed, with h = -2 and x[4] = 0.5, gives s = -0.02 + 0.5 = 0.48,
        // written as 4.8e-7.
        case NE_G19_RESIDUAL_REST: {
            const double h = tarnwick::switch_current_term(x, u);
            // The switch: 0.01 ohm closed, 1e-6 S open; the row scaled by 1/1000000.
            const double s = closed ? 0.01 * h + x[4] : h / 1e-6 + x[4];
            ne_generated_network_set_reals(r, {-0.0, -0.0, -0.0, 0.0, 0.0, s / 1000000, 0.0});
            return 0;
        }
        // Flags equation 5, the one row that NE_G19 computes.
        case NE_G20_EQUATION_FLAGS_A:
            ne_generated_network_set_flags(r, {5});
            return 0;
        // Row 5 appears in columns 0, 3 and 4, the variables that h and s read. NE_G25 gives these
        // three derivatives in that order.
        case NE_G24_DFDX_VAR_PATTERN:
            ne_generated_network_fill_pattern(r, {{5}, {}, {}, {5}, {5}, {}, {}});
            return 0;
        case NE_G25_DFDX_VAR_VALUES:
            // Each value is the derivative of s / 1000000 in the current mode. For x[0], closed
            // gives 0.01 * -0.9999999931 times 1e-6, and open gives the same coefficient divided
            // by 1e-6, -999999.9931, times 1e-6. The x[4] entries also include the 1 from the bare
            // x[4].
            if (closed)
                ne_generated_network_set_reals(
                    r, {1e-6 * -0.009999999931000002, 1e-6 * 1.9098593039247152e-13,
                        1e-6 * 1.00000000001});
            else
                ne_generated_network_set_reals(
                    r, {1e-6 * -999999.9931000001, 1e-6 * 1.909859303924715e-05,
                        1e-6 * 1.0009999999931});
            return 0;
        case NE_G26_DFDU_VAR_PATTERN:
            ne_generated_network_fill_pattern(r, {{5}, {}, {}});
            return 0;
        // The derivative by u[0] takes h's coefficient -9.999999931e-10, multiplies it by 0.01
        // (closed) or divides it by 1e-6 (open), then scales by 1e-6.
        case NE_G27_DFDU_VAR_VALUES:
            ne_generated_network_set_reals(
                r, {1e-6 * (closed ? -9.999999931000002e-12 : -0.0009999999931000001)});
            return 0;
        // The union of the constant NE_G15 and variable NE_G26 patterns: input 0 gains row 5, for
        // 6 entries in all.
        case NE_G36_DFDU_EXT_PATTERN:
            ne_generated_network_fill_pattern(r, {{0, 3, 5}, {4, 6}, {5}});
            return 0;
        // The union of NE_G13 and NE_G24: columns 0, 3 and 4 gain row 5, giving the 15 entries of
        // P(7, 7, 15).
        case NE_G37_DFDX_EXT_PATTERN:
            ne_generated_network_fill_pattern(
                r, {{0, 3, 5}, {}, {6}, {0, 1, 3, 4, 5}, {0, 3, 5}, {3}, {2, 3}});
            return 0;
        case NE_G40_EQUATION_FLAGS_E:
            ne_generated_network_set_flags(r, {0, 1, 2, 5});
            return 0;
        // Outputs 0 and 4 read u[0], through h and through u[0] - x[4]. NE_G65 gives their values,
        // 9.999999931e-10 and 1.0.
        case NE_G59_Y_BLOCKS_PATTERN:
        case NE_G64_DYDU_PATTERN:
            ne_generated_network_fill_pattern(r, {{0, 4}, {}, {}});
            return 0;
        // Traced against NE_G61: x[0] reaches output 0, x[1] output 1, x[3] outputs 0 and 2, x[4]
        // outputs 0 and 4, and x[5] output 3.
        case NE_G60_Y_VARS_B_PATTERN:
        case NE_G62_DYDX_PATTERN:
            ne_generated_network_fill_pattern(r, {{0}, {1}, {}, {0, 2}, {0, 4}, {3}, {}});
            return 0;
        // The order follows kOutputs: current, angle, angular velocity, torque and voltage.
        case NE_G61_OUTPUTS:
            ne_generated_network_set_reals(
                r, {-tarnwick::switch_current_term(x, u), x[1], x[3], -25 * x[5], u[0] - x[4]});
            return 0;
        case NE_G63_DYDX_VALUES:
            ne_generated_network_set_reals(r, {0.9999999931000001, 1.0, -1.909859303924715e-11, 1.0,
                                               -9.999999931000002e-10, -1.0, -25.0});
            return 0;
        case NE_G65_DYDU_VALUES:
            ne_generated_network_set_reals(r, {9.999999931000002e-10, 1.0});
            return 0;
        case NE_G68_INT_ARGS:
            // Strict: a control voltage of exactly 0.5 leaves the switch open.
            static_cast<PmIntVector*>(r)->data[0] = u[2] > 0.5 ? 1 : 0;
            return 0;
        // Crosses zero at the same 0.5 threshold that NE_G68 tests.
        case NE_G69_ZERO_CROSSINGS:
            ne_generated_network_set_reals(r, {u[2] - 0.5});
            return 0;
        // All three methods write the same 57 values, in kObservables order.
        case NE_G84_OBSERVABLES:
        case NE_G99_OBSERVABLES_RECORD:
        case NE_G100_OBSERVABLES_UNCALLED:
            tarnwick::observables(x, u, static_cast<PmRealVector*>(r)->data);
            return 0;
        // One entry for each of the three kAssertions records, all set to 1.
        case NE_G85_RUNTIME_ASSERTIONS:
            for (int i = 0; i < 3; ++i) static_cast<PmIntVector*>(r)->data[i] = 1;
            return 0;
        // Zeroes all o->count entries, then sets 11 and 12, the two fault factors that
        // observables() also returns as 1.0.
        case NE_G98_OBSERVABLES_CONSTANT: {
            auto* o = static_cast<PmRealVector*>(r);
            std::memset(o->data, 0, o->count * sizeof(double));
            o->data[11] = 1.0;
            o->data[12] = 1.0;
            return 0;
        }
        case NE_G101_OBSERVABLE_FLAGS:
            std::memcpy(static_cast<PmBoolVector*>(r)->data, tarnwick::kInputIndependent,
                        sizeof tarnwick::kInputIndependent);
            return 0;
        // Every variable and every equation gets the same 1e-9.
        case NE_G114_VARIABLE_TOLERANCES:
        case NE_G115_EQUATION_TOLERANCES:
            ne_generated_network_set_all(r, 1e-9);
            return 0;
        // Variables 5 and 6 are DC_Motor.t and ir_dummy_derivative_0 in kVariables.
        case NE_G116_FIXED_VARIABLES:
        case NE_G117_SELECTED_VARIABLES:
            ne_generated_network_set_flags(r, {5, 6});
            return 0;
        // No variable is bounded: the lower bounds are -inf here and the upper bounds +inf below.
        case NE_G118_LOWER_BOUNDS:
            ne_generated_network_set_all(r, -pm_inf());
            return 0;
        case NE_G119_UPPER_BOUNDS:
            ne_generated_network_set_all(r, pm_inf());
            return 0;
        // Any j without its own case gets the zero result shaped by kShapes[j]. j must be below
        // NE_NETWORK_METHOD_COUNT.
        default:
            // Every other result is empty or all zero.
            ne_generated_network_write_zero(r, kShapes[j]);
            return 0;
    }
}

}  // namespace

// Sets the input and output counts to the 3 and 5 of kInputs and kOutputs, fills counts, flags and
// tables, then installs evaluate with kShapes as the method slots. Returns nullptr only when
// ne_generated_network_new does.
NeGeneratedNetwork* Tarnwick_network_system_create(PmAllocator* allocator) {
    NeGeneratedNetwork* g = ne_generated_network_new(allocator);
    if (g == nullptr) return nullptr;
    g->input_count = 3;
    g->output_count = 5;
    g->inputs = tarnwick::kInputs;
    g->outputs = tarnwick::kOutputs;
    // Keys start at 4, and each pair writes counts[key - 4]. So {13, 57} sets counts[9] to 57, the
    // length of kObservables, and {23, 11} sets counts[19] to 11, the length of
    // kEquationLocations. Slots not listed keep what ne_generated_network_new gave them.
    const std::pair<int, uint64_t> counts[] = {{4, 7},   {6, 3},   {7, 7},  {9, 1},
                                               {13, 57}, {14, 57}, {15, 1}, {16, 3},
                                               {17, 3},  {22, 1},  {23, 11}};
    for (const auto& [k, v] : counts) g->counts[k - 4] = v;
    g->flags[0] = 1;
    g->flags[1] = 1;
    // Table slots not assigned here, such as 1, 3 and 4, keep their values from
    // ne_generated_network_new.
    g->tables[0] = tarnwick::kEquations;
    g->tables[2] = tarnwick::kVariables;
    g->tables[5] = tarnwick::kObservables;
    g->tables[6] = tarnwick::kComponents;
    g->tables[7] = tarnwick::kAssertions;
    g->tables[8] = tarnwick::kAssertionLocations;
    g->tables[13] = tarnwick::kComponentLocations;
    g->tables[14] = tarnwick::kEquationLocations;
    NeGeneratedNetworkSlots<evaluate, kShapes>::install(g);
    return g;
}
