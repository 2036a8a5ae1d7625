// The motor-and-disk network: M x' = r(x, u, a) + Ac x + Bc u with the switch mode a.

#include "plants/Fendrow/fendrow_network.h"

#include <cstring>

#include "plants/Fendrow/fendrow_tables.h"
#include "runtime/engine/ne_generated_network_fill.h"
#include "runtime/foundation/core/pm_math.h"

namespace {

using namespace ne_network_shape;

// The result of every method.
constexpr NeNetworkResultShape kShapes[NE_NETWORK_METHOD_COUNT] = {
    P(11, 11, 5), R(5),        B(5),          P(5, 11),      R(),
    P(5, 0),      R(),         P(5, 2),       R(),           P(5, 1),  // 0-9
    R(),          P(5, 0),     R(),           P(11, 11, 21), R(21),
    P(11, 2, 2),  R(2),        P(11, 1),      R(),           R(11),  // 10-19
    B(11),        B(11),       B(11),         B(11),         P(11, 11, 3),
    R(3),         P(11, 2, 1), R(1),          P(11, 1),      R(),  // 20-29
    P(11, 0),     R(),         P(3, 0),       R(),           P(11, 0),
    R(),          P(11, 2, 4), P(11, 11, 24), P(11, 2),      R(),  // 30-39
    B(11),        R(11),       R(),           I(),           B(),
    B(),          R(),         P(0, 11),      R(),           P(0, 0),  // 40-49
    P(0, 2),      P(0, 11),    R(),           P(0, 11),      R(),
    P(0, 0),      R(),         P(6, 2),       P(6, 11),      P(6, 2, 2),  // 50-59
    P(6, 11, 8),  R(6),        P(6, 11, 8),   R(8),          P(6, 2, 2),
    R(2),         P(6, 1),     R(),           I(1),          R(1),  // 60-69
    R(),          I(),         R(),           I(),           R(),
    I(),          B(),         B(),           B(),           B(),  // 70-79
    R(),          R(),         R(),           I(),           R(60),
    I(3),         I(),         I(),           R(),           R(),  // 80-89
    R(),          R(),         P(0, 11),      R(),           P(0, 2),
    R(),          P(0, 1),     R(),           R(60),         R(60),  // 90-99
    R(60),        B(60),       I(),           I(),           I(),
    R(),          R(),         R(),           R(),           R(),  // 100-109
    P(11, 11),    P(11, 2),    P(11, 1),      P(11, 1),      R(11),
    R(11),        B(11),       B(11),         R(11),         R(11),  // 110-119
};

// Writes method j's result into r in the shape kShapes[j] gives, and returns 0 for every j; x
// holds the 11 network variables and u the two inputs.
int32_t evaluate(int j, const NeDaeArgsExt* a, void* r) {
    const double* x = a->vars.data;
    const double* u = a->inputs.data;
    // The switch mode a sits in argument vector 1.
    const bool closed = a->int_discrete.count > 0 && a->int_discrete.data[0] != 0;
    switch (j) {
        case NE_G0_MASS_PATTERN:
            // One list per variable column, giving its rows: only variables 0 to 4 carry mass, so
            // the other six are algebraic.
            ne_generated_network_fill_pattern(r, {{1}, {4}, {2}, {0}, {3}, {}, {}, {}, {}, {}, {}});
            return 0;
        case NE_G1_MASS_VALUES:
            // Values follow the pattern's order: column 0 row 1 gets -3.5e-7, column 3 row 0 gets
            // -1.0.
            ne_generated_network_set_reals(r, {-3.508771929824561e-07, -1.0, 1.0, -1.0, 1.0});
            return 0;
        case NE_G13_DFDX_CONST_PATTERN:
            // The lists hold 2+1+0+4+0+3+2+2+2+2+3 = 21 rows, matching P(11, 11, 21) and the 21
            // values of the next method.
            ne_generated_network_fill_pattern(r, {{1, 5},
                                                  {5},
                                                  {},
                                                  {3, 4, 7, 8},
                                                  {},
                                                  {1, 5, 7},
                                                  {1, 5},
                                                  {5, 6},
                                                  {2, 8},
                                                  {5, 10},
                                                  {0, 6, 10}});
            return 0;
        case NE_G14_DFDX_CONST_VALUES:
            // In pattern order: the first two values sit in column 0 at rows 1 and 5, the last
            // three in column 10 at rows 0, 6 and 10.
            ne_generated_network_set_reals(r, {0.9999999829000003,
                                               -0.019098592844441504,
                                               0.005000000000000001,
                                               1.0,
                                               -1.0,
                                               -1.0,
                                               -1.0,
                                               0.001116876774528743,
                                               1.5000000364756255e-05,
                                               0.025,
                                               0.0584795311637427,
                                               1.9098592844441506e-11,
                                               0.025,
                                               1.0,
                                               1.0,
                                               0.025,
                                               8.000000000000001e-10,
                                               0.025,
                                               -1.0,
                                               -0.030000000000000006,
                                               -1.0});
            return 0;
        case NE_G15_DFDU_CONST_PATTERN:
            // Only input 0 enters the constant part, at rows 1 and 5; the switch input has no
            // constant entry.
            ne_generated_network_fill_pattern(r, {{1, 5}, {}});
            return 0;
        case NE_G16_DFDU_CONST_VALUES:
            ne_generated_network_set_reals(r, {-0.0584795311637427, -1.9098592844441506e-11});
            return 0;
        case NE_G19_RESIDUAL_REST: {
            const double h = fendrow::switch_current_term(x, u);
            // The switch: 0.01 ohm closed, 1e-6 S open; the row scaled by 1/1000000.
            const double s = closed ? 0.01 * h + x[6] : h / 1e-6 + x[6];
            // Only row 9 changes with the mode, so every other row of this residual part is zero.
            ne_generated_network_set_reals(
                r, {-0.0, -0.0, -0.0, -0.0, -0.0, 0.0, 0.0, 0.0, 0.0, s / 1000000, 0.0});
            return 0;
        }
        case NE_G20_EQUATION_FLAGS_A:
            // Equation 9 alone, the row whose residual and Jacobian entries change with the mode.
            ne_generated_network_set_flags(r, {9});
            return 0;
        case NE_G24_DFDX_VAR_PATTERN:
            ne_generated_network_fill_pattern(r, {{9}, {}, {}, {}, {}, {9}, {9}, {}, {}, {}, {}});
            return 0;
        case NE_G25_DFDX_VAR_VALUES:
            // Each value carries the residual's 1e-6 row scaling; closed and open column-0 entries
            // differ by 1e8, the ratio of 0.01 to 1/1e-6, and G24 fixes their column order 0, 5,
            // 6.
            if (closed)
                ne_generated_network_set_reals(
                    r, {1e-6 * -0.009999999829000003, 1e-6 * 1.9098592844441506e-13,
                        1e-6 * 1.00000000001});
            else
                ne_generated_network_set_reals(
                    r, {1e-6 * -999999.9829000003, 1e-6 * 1.9098592844441506e-05,
                        1e-6 * 1.0009999999829});
            return 0;
        case NE_G26_DFDU_VAR_PATTERN:
            ne_generated_network_fill_pattern(r, {{9}, {}});
            return 0;
        case NE_G27_DFDU_VAR_VALUES:
            // One entry, row 9 of the input-0 column, with the same closed-to-open ratio of 1e8.
            ne_generated_network_set_reals(
                r, {1e-6 * (closed ? -9.999999829000003e-12 : -0.0009999999829000002)});
            return 0;
        case NE_G36_DFDU_EXT_PATTERN:
            // Column 0 joins the constant and variable rows (1, 5 and 9); column 1 lists row 9
            // although no Jacobian gives the switch input an entry, as that input reaches row 9
            // through the mode.
            ne_generated_network_fill_pattern(r, {{1, 5, 9}, {9}});
            return 0;
        case NE_G37_DFDX_EXT_PATTERN:
            // Column by column the union of the G13 and G24 patterns: column 5, {1, 5, 7} with row
            // 9, gives {1, 5, 7, 9}.
            ne_generated_network_fill_pattern(r, {{1, 5, 9},
                                                  {5},
                                                  {},
                                                  {3, 4, 7, 8},
                                                  {},
                                                  {1, 5, 7, 9},
                                                  {1, 5, 9},
                                                  {5, 6},
                                                  {2, 8},
                                                  {5, 10},
                                                  {0, 6, 10}});
            return 0;
        case NE_G40_EQUATION_FLAGS_E:
            // Rows 0 to 4, the rows with mass, plus the switch row 9.
            ne_generated_network_set_flags(r, {0, 1, 2, 3, 4, 9});
            return 0;
        case NE_G59_Y_BLOCKS_PATTERN:
        case NE_G64_DYDU_PATTERN:
            // Output rows per input column: outputs 0 and 5 depend on input 0, none on the switch
            // input directly.
            ne_generated_network_fill_pattern(r, {{0, 5}, {}});
            return 0;
        case NE_G60_Y_VARS_B_PATTERN:
        case NE_G62_DYDX_PATTERN:
            // Output rows per variable column, matching G61: variable 2 feeds output 1, variable 6
            // feeds outputs 0 and 5.
            ne_generated_network_fill_pattern(
                r, {{0}, {}, {1}, {4}, {3}, {0}, {0, 5}, {}, {2}, {}, {}});
            return 0;
        case NE_G61_OUTPUTS:
            ne_generated_network_set_reals(
                r, {-fendrow::switch_current_term(x, u), x[2], x[8], x[4], x[3], u[0] - x[6]});
            return 0;
        case NE_G63_DYDX_VALUES:
            // In G62 pattern order: variable 0 to output 0, variables 2, 3 and 4, then variable
            // 5's -1.9e-11, variable 6's two entries and variable 8's 1.0.
            ne_generated_network_set_reals(
                r, {0.9999999829000003, 1.0, 1.0, 1.0, -1.9098592844441506e-11,
                    -9.999999829000003e-10, -1.0, 1.0});
            return 0;
        case NE_G65_DYDU_VALUES:
            ne_generated_network_set_reals(r, {9.999999829000003e-10, 1.0});
            return 0;
        case NE_G68_INT_ARGS:
            // Strict: a control voltage of exactly 0.5 leaves the switch open.
            static_cast<PmIntVector*>(r)->data[0] = u[1] > 0.5 ? 1 : 0;
            return 0;
        case NE_G69_ZERO_CROSSINGS:
            // Changes sign at the same 0.5 as G68: u[1] = 0.7 gives 0.2, 0.3 gives -0.2.
            ne_generated_network_set_reals(r, {u[1] - 0.5});
            return 0;
        case NE_G84_OBSERVABLES:
        case NE_G99_OBSERVABLES_RECORD:
        case NE_G100_OBSERVABLES_UNCALLED:
            // All three observable methods take the same 60 values from fendrow::observables.
            fendrow::observables(x, u, static_cast<PmRealVector*>(r)->data);
            return 0;
        case NE_G85_RUNTIME_ASSERTIONS:
            // Every one of the three assertions reports 1 whatever x and u hold.
            for (int i = 0; i < 3; ++i) static_cast<PmIntVector*>(r)->data[i] = 1;
            return 0;
        case NE_G98_OBSERVABLES_CONSTANT: {
            auto* o = static_cast<PmRealVector*>(r);
            // Clears all count entries before setting 11 and 12, so every other entry reads 0.
            std::memset(o->data, 0, o->count * sizeof(double));
            o->data[11] = 1.0;
            o->data[12] = 1.0;
            return 0;
        }
        case NE_G101_OBSERVABLE_FLAGS:
            // Copies sizeof kInputIndependent, 60 bytes, one per observable, so the destination
            // must hold 60 entries.
            std::memcpy(static_cast<PmBoolVector*>(r)->data, fendrow::kInputIndependent,
                        sizeof fendrow::kInputIndependent);
            return 0;
        case NE_G114_VARIABLE_TOLERANCES:
        case NE_G115_EQUATION_TOLERANCES:
            // One value, 1e-9, for every entry of either vector.
            ne_generated_network_set_all(r, 1e-9);
            return 0;
        case NE_G116_FIXED_VARIABLES:
        case NE_G117_SELECTED_VARIABLES:
            // Variables 7 to 10 are flagged in both lists.
            ne_generated_network_set_flags(r, {7, 8, 9, 10});
            return 0;
        case NE_G118_LOWER_BOUNDS:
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

// Returns null when the allocation fails, before any field is touched; otherwise wires counts,
// tables and evaluate into the new record.
NeGeneratedNetwork* Fendrow_network_system_create(PmAllocator* allocator) {
    NeGeneratedNetwork* g = ne_generated_network_new(allocator);
    if (g == nullptr) return nullptr;
    g->input_count = 2;
    g->output_count = 6;
    g->inputs = fendrow::kInputs;
    g->outputs = fendrow::kOutputs;
    // Key and value pairs; a key not listed keeps the value ne_generated_network_new gave it.
    const std::pair<int, uint64_t> counts[] = {{4, 11},  {6, 5},   {7, 11}, {9, 1},
                                               {13, 60}, {14, 60}, {15, 1}, {16, 3},
                                               {17, 3},  {22, 1},  {23, 18}};
    // Keys start at 4, so {4, 11} lands in counts[0] and {23, 18} in counts[19].
    for (const auto& [k, v] : counts) g->counts[k - 4] = v;
    g->flags[0] = 1;
    g->flags[1] = 1;
    // Only table slots 0, 2, 5 to 8, 13 and 14 are set; the rest stay as ne_generated_network_new
    // left them.
    g->tables[0] = fendrow::kEquations;
    g->tables[2] = fendrow::kVariables;
    g->tables[5] = fendrow::kObservables;
    g->tables[6] = fendrow::kComponents;
    g->tables[7] = fendrow::kAssertions;
    g->tables[8] = fendrow::kAssertionLocations;
    g->tables[13] = fendrow::kComponentLocations;
    g->tables[14] = fendrow::kEquationLocations;
    // Binds the method slots to evaluate and kShapes, fixed at compile time as template arguments.
    NeGeneratedNetworkSlots<evaluate, kShapes>::install(g);
    return g;
}
