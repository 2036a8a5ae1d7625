// The heated-box network: M x' = r(x, a) + Ac x + Bc u with the modes a0 (resistor
// factor positive), a1 and a2 (the masses above absolute zero) and the start
// temperatures p0, p1 as run-time parameters.

#include "plants/Samquist/samquist_network.h"

#include <cstring>
#include <utility>

#include "plants/Samquist/samquist_parameters.h"
#include "plants/Samquist/samquist_tables.h"
#include "runtime/engine/ne_generated_network_fill.h"
#include "runtime/foundation/core/pm_math.h"

namespace {

using namespace ne_network_shape;

// The result of every method.
constexpr NeNetworkResultShape kShapes[NE_NETWORK_METHOD_COUNT] = {
    P(9, 9, 2), R(2),       B(2),        P(2, 9),     R(),
    P(2, 0),    R(),        P(2, 2),     R(),         P(2, 1),  // 0-9
    R(),        P(2, 2),    R(),         P(9, 9, 19), R(19),
    P(9, 2, 2), R(2),       P(9, 1),     R(),         R(9),  // 10-19
    B(9),       B(9),       B(9),        B(9),        P(9, 9, 6),
    R(6),       P(9, 2),    R(),         P(9, 1),     R(),  // 20-29
    P(9, 0),    R(),        P(6, 2),     R(),         P(9, 0),
    R(),        P(9, 2, 2), P(9, 9, 25), P(9, 1),     R(),  // 30-39
    B(9),       R(9),       R(),         I(),         B(),
    B(),        R(),        P(0, 9),     R(),         P(0, 0),  // 40-49
    P(0, 2),    P(0, 9),    R(),         P(0, 9),     R(),
    P(0, 0),    R(),        P(3, 2),     P(3, 9),     P(3, 2),  // 50-59
    P(3, 9, 3), R(3),       P(3, 9, 3),  R(3),        P(3, 2),
    R(),        P(3, 1),    R(),         I(3),        R(3),  // 60-69
    R(),        I(),        R(),         I(),         R(),
    I(),        B(),        B(),         B(),         B(),  // 70-79
    R(),        R(),        R(),         I(),         R(56),
    I(6),       I(),        I(),         R(),         R(),  // 80-89
    R(),        R(),        P(0, 9),     R(),         P(0, 2),
    R(),        P(0, 1),    R(),         R(56),       R(56),  // 90-99
    R(56),      B(56),      I(),         I(),         I(),
    R(),        R(),        R(),         R(),         R(),  // 100-109
    P(9, 9),    P(9, 2),    P(9, 1),     P(9, 1),     R(9),
    R(9),       B(9),       B(9),        R(9),        R(9),  // 110-119
};

// The run-time parameters of the block; the record's values stand in while the block
// carries none (before the first push), so no method reads past an empty vector.
void start_temperatures(const NeDaeArgsExt* a, double* p0, double* p1) {
    // Both values come from the block only when it carries at least two; a shorter vector, such as
    // the empty one before the first push, takes both defaults, so a block value is never paired
    // with a default.
    const bool given = a->param_r.count >= 2;
    *p0 = given ? a->param_r.data[0] : samquist_default_parameters.thermal_mass1_start;
    *p1 = given ? a->param_r.data[1] : samquist_default_parameters.resistor_start;
}

// Answers network method j by writing into r, whose kind and size are those of kShapes[j]; every
// case returns 0, and j must lie below NE_NETWORK_METHOD_COUNT because the default case indexes
// kShapes with it.
int32_t evaluate(int j, const NeDaeArgsExt* a, void* r) {
    // The nine network variables; of these, 0, 1 and 3 are the temperatures named in the start
    // values below, and 4 is the current.
    const double* x = a->vars.data;
    const double* u = a->inputs.data;
    // The modes sit in argument vector 1.
    const bool a0 = a->int_discrete.count > 0 && a->int_discrete.data[0] != 0;
    // A mode vector shorter than the index reads as mode 0, so a missing mode switches its term
    // off rather than reading past the vector.
    const bool a1 = a->int_discrete.count > 1 && a->int_discrete.data[1] != 0;
    const bool a2 = a->int_discrete.count > 2 && a->int_discrete.data[2] != 0;
    // The resistor's resistance factor and its slope; both 0 while a0 is 0.
    const double f = a0 ? (x[1] - 298.15) * 0.005 + 1 : 0.0;
    // g is the derivative of f with respect to x[1], used by the variable Jacobian values below.
    const double g = a0 ? 0.005 : 0.0;
    switch (j) {
        case NE_G0_MASS_PATTERN:
            // One brace list per column, giving its rows: column 0 has row 1 and column 1 has row
            // 0, the two entries that the two mass values fill in the same order.
            ne_generated_network_fill_pattern(r, {{1}, {0}, {}, {}, {}, {}, {}, {}, {}});
            return 0;
        case NE_G1_MASS_VALUES:
            ne_generated_network_set_reals(r, {-0.13103805, -1.0});
            return 0;
        case NE_G13_DFDX_CONST_PATTERN:
            // 2+1+3+3+0+3+2+2+3 = 19 entries, which is the size of R(19) at slot 14 and the count
            // of constant values that follow.
            ne_generated_network_fill_pattern(
                r, {{1, 4}, {6}, {1, 2, 4}, {2, 4, 6}, {}, {1, 2, 5}, {2, 3}, {2, 8}, {0, 3, 8}});
            return 0;
        case NE_G14_DFDX_CONST_VALUES:
            ne_generated_network_set_reals(
                r, {0.02, 0.00040100000000000004, 1.0, -1.0, -1.0, 0.9999999999999999, -0.02,
                    -0.00040100000000000004, -1.0, -1.0, -1.0, 1.0, -1.0, -1.0,
                    -0.12940000000000002, -1.0, -1.0, 1e-05, 1.0});
            return 0;
        case NE_G15_DFDU_CONST_PATTERN:
            // The input Jacobian: input 0 enters equation 2 with 0.001 and input 1 enters equation
            // 7 with -1.
            ne_generated_network_fill_pattern(r, {{2}, {7}});
            return 0;
        case NE_G16_DFDU_CONST_VALUES:
            ne_generated_network_set_reals(r, {0.001, -1.0});
            return 0;
        case NE_G19_RESIDUAL_REST:
            // Entries 3 and 7 scale with f and vanish while mode a0 is 0; entry 5 is the
            // fourth-power difference of x[3] and x[0].
            ne_generated_network_set_reals(
                r, {-0.0, -5.8629999999999995, 5.8629999999999995, -(x[4] * x[4] * f * 0.001), 0.0,
                    -((x[3] * x[3] * x[3] * x[3] - x[0] * x[0] * x[0] * x[0]) * 1e-15), 0.0,
                    -(x[4] * f), 0.0});
            return 0;
        case NE_G20_EQUATION_FLAGS_A:
            // The equations flagged here, 3, 5 and 7, are the ones whose residual entries above
            // depend on the variables.
            ne_generated_network_set_flags(r, {3, 5, 7});
            return 0;
        case NE_G24_DFDX_VAR_PATTERN:
            // Six entries, matching R(6) at slot 25; the values below follow column order: column
            // 0, then column 1 rows 3 and 7, column 3, column 4 rows 3 and 7.
            ne_generated_network_fill_pattern(r, {{5}, {3, 7}, {}, {5}, {3, 7}, {}, {}, {}, {}});
            return 0;
        case NE_G25_DFDX_VAR_VALUES:
            ne_generated_network_set_reals(
                r, {x[0] * x[0] * x[0] * 4 * 1e-15, -(x[4] * x[4] * g * 0.001), -(x[4] * g),
                    -(x[3] * x[3] * x[3] * 4e-15), -(x[4] * f * 2 * 0.001), -f});
            return 0;
        case NE_G36_DFDU_EXT_PATTERN:
            ne_generated_network_fill_pattern(r, {{2}, {7}});
            return 0;
        case NE_G37_DFDX_EXT_PATTERN:
            // Each column is the union of its constant and variable rows, for example column 0:
            // {1, 4} with {5} gives {1, 4, 5}.
            ne_generated_network_fill_pattern(r, {{1, 4, 5},
                                                  {3, 6, 7},
                                                  {1, 2, 4},
                                                  {2, 4, 5, 6},
                                                  {3, 7},
                                                  {1, 2, 5},
                                                  {2, 3},
                                                  {2, 8},
                                                  {0, 3, 8}});
            return 0;
        case NE_G40_EQUATION_FLAGS_E:
            ne_generated_network_set_flags(r, {0, 1, 3, 5, 7});
            return 0;
        case NE_G41_START_VALUES: {
            double p0, p1;
            start_temperatures(a, &p0, &p1);
            // Variable 0 always starts at 293.15 K; only variables 1 and 3 take the block's start
            // temperatures.
            ne_generated_network_set_reals(r, {293.15, p1, 0.0, p0, 0.0, 0.0, 0.0, 0.0, 0.0});
            return 0;
        }
        case NE_G60_Y_VARS_B_PATTERN:
        case NE_G62_DYDX_PATTERN:
            // Column 0 feeds output 2, column 3 output 1 and column 4 output 0, matching the three
            // outputs -x[4], x[3], x[0].
            ne_generated_network_fill_pattern(r, {{2}, {}, {}, {1}, {0}, {}, {}, {}, {}});
            return 0;
        case NE_G61_OUTPUTS:
            ne_generated_network_set_reals(r, {-x[4], x[3], x[0]});
            return 0;
        case NE_G63_DYDX_VALUES:
            // Listed by column, so the -1 belonging to output 0's column 4 comes last.
            ne_generated_network_set_reals(r, {1.0, 1.0, -1.0});
            return 0;
        case NE_G68_INT_ARGS: {
            // Strict: a factor of exactly 0 or a temperature of exactly 0 K gives mode 0.
            int32_t* m = static_cast<PmIntVector*>(r)->data;
            // The same three expressions as the zero-crossing signals, so each mode flips where
            // its signal changes sign; x[1] = 98.15 gives a factor of exactly 0 and mode 0.
            m[0] = (x[1] - 298.15) * 0.005 + 1 > 0 ? 1 : 0;
            m[1] = x[0] > 0 ? 1 : 0;
            m[2] = x[3] > 0 ? 1 : 0;
            return 0;
        }
        case NE_G69_ZERO_CROSSINGS:
            ne_generated_network_set_reals(r, {(x[1] - 298.15) * 0.005 + 1, x[0], x[3]});
            return 0;
        case NE_G84_OBSERVABLES:
        case NE_G99_OBSERVABLES_RECORD:
        case NE_G100_OBSERVABLES_UNCALLED:
            samquist::observables(x, u, static_cast<PmRealVector*>(r)->data);
            return 0;
        case NE_G85_RUNTIME_ASSERTIONS: {
            // The masses above absolute zero by their modes; the radiation's constant
            // exponents always hold.
            int32_t* s = static_cast<PmIntVector*>(r)->data;
            // These two take the modes held in the arguments, not a fresh test of x, so they
            // change only when the modes are recomputed.
            s[0] = a1 ? 1 : 0;
            s[1] = a2 ? 1 : 0;
            s[2] = s[3] = s[4] = s[5] = 1;
            return 0;
        }
        case NE_G98_OBSERVABLES_CONSTANT: {
            double p0, p1;
            start_temperatures(a, &p0, &p1);
            // The observables' constant part uses the same start temperatures as the start values,
            // defaults included.
            samquist::observable_starts(p0, p1, static_cast<PmRealVector*>(r)->data);
            return 0;
        }
        case NE_G101_OBSERVABLE_FLAGS:
            std::memcpy(static_cast<PmBoolVector*>(r)->data, samquist::kInputIndependent,
                        sizeof samquist::kInputIndependent);
            return 0;
        case NE_G114_VARIABLE_TOLERANCES:
        case NE_G115_EQUATION_TOLERANCES:
            // Every variable and every equation gets the same 1e-9 tolerance.
            ne_generated_network_set_all(r, 1e-9);
            return 0;
        case NE_G116_FIXED_VARIABLES:
        case NE_G117_SELECTED_VARIABLES:
            // Both the fixed and the selected sets are variables 2 and 7.
            ne_generated_network_set_flags(r, {2, 7});
            return 0;
        case NE_G118_LOWER_BOUNDS:
            // Lower and upper bounds are infinite, so no variable is bounded here.
            ne_generated_network_set_all(r, -pm_inf());
            return 0;
        case NE_G119_UPPER_BOUNDS:
            ne_generated_network_set_all(r, pm_inf());
            return 0;
        default:
            // Every other result is empty or all zero.
            ne_generated_network_write_zero(r, kShapes[j]);
            return 0;
    }
}

}  // namespace

// Builds the network description that the simulator creation calls; returns nullptr when the
// allocator cannot give the record.
NeGeneratedNetwork* Samquist_network_system_create(PmAllocator* allocator) {
    NeGeneratedNetwork* g = ne_generated_network_new(allocator);
    if (g == nullptr) return nullptr;
    g->input_count = 2;
    g->output_count = 3;
    g->inputs = samquist::kInputs;
    g->outputs = samquist::kOutputs;
    // Pairs of slot number and count; slot numbers start at 4.
    const std::pair<int, uint64_t> counts[] = {{4, 9},   {6, 2},   {7, 9},   {9, 3},
                                               {13, 56}, {14, 56}, {15, 3},  {16, 6},
                                               {17, 6},  {22, 3},  {23, 10}, {30, 2}};
    // Slot k goes to counts[k - 4]; for example {13, 56} fills counts[9].
    for (const auto& [k, v] : counts) g->counts[k - 4] = v;
    g->flags[0] = 1;
    g->flags[1] = 1;
    g->tables[0] = samquist::kEquations;
    g->tables[2] = samquist::kVariables;
    g->tables[5] = samquist::kObservables;
    g->tables[6] = samquist::kComponents;
    g->tables[7] = samquist::kAssertions;
    g->tables[8] = samquist::kAssertionLocations;
    g->tables[13] = samquist::kComponentLocations;
    g->tables[14] = samquist::kEquationLocations;
    g->tables[19] = samquist::kParameters;
    // Hooks evaluate and kShapes into the record's method slots, so each method call reaches
    // evaluate with its index.
    NeGeneratedNetworkSlots<evaluate, kShapes>::install(g);
    return g;
}
