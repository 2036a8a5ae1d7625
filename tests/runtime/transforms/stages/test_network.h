/*
 * Builds an NeGeneratedNetwork in which every method slot and result allocator is a template
 * specialization on the slot index. For the same index, net_allocate sizes a result from net_shape
 * and net_method then fills it. Both read the record's counts (through net_count) and aux at call
 * time. The nnz that net_shape reserves must therefore equal the entries net_method writes under
 * the same options. test_network_create sets counts and aux from TestNetworkOptions, then installs
 * the slots. Any index the switches do not name gets an empty real vector and a no-op returning 0.
 */
#pragma once
// A hand-written generated network over a small DAE whose Jacobians are known in closed
// form. With variables (n = 3 variables and equations, x0 and x1 differential):
//   M = diag(2, 1, 0)               (the zero is stored: a constant mass drops it)
//   F0 = sin(x0) x1 - x0 + 3 x1 + u + t/2 (+ z, the delayed value, with a delay)
//   F1 = q x2^2 + t^2 + x0 - 2 x1         q = 1 + 2 p, p the real run-time parameter
//   F2 = -x0 u + x2
//   y  = (x0 + x2 u, x1^2)
// split into constant parts (dF/dx, dF/du, dF/dt, with one stored zero at (0, 2)) and
// variable parts the network evaluates. Without variables the network has no variables,
// equations or delays and y = (2u, 0). One mode, one real discrete state, one integer
// argument, one zero crossing x0 - 1, start values (1, 0.5, 2). The delay is 0.5, or
// 0.5 + x0 / 10 with a state-dependent delay (aux[0] set). With a moving mass (aux[1] 'd' or
// 'p') M00 = 2 + d, d the real discrete state, or 2 + p: it moves with nothing but that.

#include <cmath>
#include <cstring>
#include <utility>

#include "runtime/engine/ne_generated_network_fill.h"
#include "runtime/foundation/sparse/pm_pattern.h"

namespace msp_test {

// For 'P', m and n are rows and columns and nnz the stored entries. For 'R', 'I' and 'B', only m
// is used, as the length.
struct NetShape {
    char kind;  // 'P', 'R', 'I', 'B'
    size_t m, n, nnz;
};

// counts is indexed from 4, so net_count(g, 4) reads counts[0]; test_network_create writes through
// the same offset.
inline uint64_t net_count(const NeGeneratedNetwork* g, int k) { return g->counts[k - 4]; }

inline NetShape net_shape(const NeGeneratedNetwork* g, int j) {
    // n sizes the variable columns and m the equation rows of every dF pattern; both are 3 with
    // variables and 0 without. d is 0 or 1, as is p.
    const size_t n = net_count(g, 4), m = net_count(g, 7), d = net_count(g, 26);
    const size_t p = net_count(g, 30);
    const bool v = n > 0;
    auto P = [](size_t rows, size_t cols, size_t nnz) { return NetShape{'P', rows, cols, nnz}; };
    auto R = [](size_t c) { return NetShape{'R', c, 0, 0}; };
    auto I = [](size_t c) { return NetShape{'I', c, 0, 0}; };
    auto B = [](size_t c) { return NetShape{'B', c, 0, 0}; };
    switch (j) {
        case NE_G0_MASS_PATTERN:
            // The mass diagonal is stored whole, zero included, so nnz equals n = 3.
            return P(m, n, n);
        case NE_G1_MASS_VALUES:
            return R(n);
        case NE_G2_MASS_NONCONST_FLAGS:
            return B(n);
        case NE_G3_MASS_DX_PATTERN:
            return P(n, n, 0);
        case NE_G5_MASS_DD_PATTERN:
            // A single entry, row 0 against the real discrete state, and only when the mass moves
            // with 'd'.
            return P(n, net_count(g, 5), g->aux[1] == 'd' ? 1 : 0);
        case NE_G6_MASS_DD_VALUES:
            return R(g->aux[1] == 'd' ? 1 : 0);
        case NE_G7_MASS_DU_PATTERN:
            return P(n, 1, 0);
        case NE_G9_MASS_DT_PATTERN:
            return P(n, 1, 0);
        case NE_G11_MASS_DPARAM_PATTERN:
            return P(n, p, g->aux[1] == 'p' ? 1 : 0);
        case NE_G12_MASS_DPARAM_VALUES:
            return R(g->aux[1] == 'p' ? 1 : 0);
        case NE_G13_DFDX_CONST_PATTERN:
            // Six constant entries: F0 and F1 against x0 and x1, then (0, 2) stored as zero and
            // (2, 2).
            return P(m, n, v ? 6 : 0);
        case NE_G14_DFDX_CONST_VALUES:
            return R(v ? 6 : 0);
        case NE_G15_DFDU_CONST_PATTERN:
            return P(m, 1, v ? 1 : 0);
        case NE_G16_DFDU_CONST_VALUES:
            return R(v ? 1 : 0);
        case NE_G17_DFDT_CONST_PATTERN:
            return P(m, 1, v ? 1 : 0);
        case NE_G18_DFDT_CONST_VALUES:
            return R(v ? 1 : 0);
        case NE_G19_RESIDUAL_REST:
            return R(m);
        case NE_G20_EQUATION_FLAGS_A:
        case NE_G21_EQUATION_FLAGS_B:
        case NE_G22_EQUATION_FLAGS_C:
        case NE_G23_EQUATION_FLAGS_D:
            return B(m);
        case NE_G24_DFDX_VAR_PATTERN:
            // Four variable entries, in column order: dF0/dx0, dF2/dx0, dF0/dx1, dF1/dx2.
            return P(m, n, v ? 4 : 0);
        case NE_G25_DFDX_VAR_VALUES:
            return R(v ? 4 : 0);
        case NE_G26_DFDU_VAR_PATTERN:
            return P(m, 1, v ? 1 : 0);
        case NE_G27_DFDU_VAR_VALUES:
            return R(v ? 1 : 0);
        case NE_G28_DFDT_VAR_PATTERN:
            return P(m, 1, v ? 1 : 0);
        case NE_G29_DFDT_VAR_VALUES:
            return R(v ? 1 : 0);
        case NE_G30_DFDD_PATTERN:
            return P(m, net_count(g, 5), 0);
        case NE_G32_DFDX_DPARAM_PATTERN:
            // Rows index the four variable dF/dx values rather than equations; only the fourth, 2
            // q x2, depends on p.
            return P(v ? 4 : 0, p, v && p ? 1 : 0);
        case NE_G33_DFDX_DPARAM_VALUES:
            return R(v && p ? 1 : 0);
        case NE_G34_DF_DELAYED_PATTERN:
            // One column per delay; with d = 1 the single entry is F0's.
            return P(m, d, d);
        case NE_G35_DF_DELAYED_VALUES:
            return R(d);
        case NE_G36_DFDU_EXT_PATTERN:
            return P(m, 1, v ? 1 : 0);
        case NE_G37_DFDX_EXT_PATTERN:
            return P(m, n, v ? 1 : 0);
        case NE_G38_DF_EXTRA_PATTERN:
            // Two columns with one entry each, matching the two values G39 writes.
            return P(m, 2, v ? 2 : 0);
        case NE_G39_DF_EXTRA_VALUES:
            return R(v ? 2 : 0);
        case NE_G40_EQUATION_FLAGS_E:
            return B(m);
        case NE_G41_START_VALUES:
            return R(n);
        case NE_G42_TARGET_RESIDUALS:
        case NE_G46_TARGET_DX_VALUES:
        case NE_G48_TARGET_DD_VALUES:
        case NE_G52_TARGET_DXDOT_VALUES:
        case NE_G54_TARGET_DXDOT_DX_VALUES:
        case NE_G56_TARGET_DXDOT_DD_VALUES:
            return R(0);
        case NE_G43_TARGET_CLASSES:
            return I(0);
        case NE_G44_TARGET_FLAGS_A:
        case NE_G45_TARGET_FLAGS_NO_XDOT:
            return B(0);
        case NE_G47_TARGET_DX_PATTERN:
        case NE_G51_TARGET_DXDOT_PATTERN:
        case NE_G53_TARGET_DXDOT_DX_PATTERN:
            return P(0, n, 0);
        case NE_G49_TARGET_DD_PATTERN:
        case NE_G55_TARGET_DXDOT_DD_PATTERN:
            return P(0, net_count(g, 5), 0);
        case NE_G50_TARGET_DU_PATTERN:
            return P(0, 1, 0);
        case NE_G57_Y_INPUTS_PATTERN:
        case NE_G59_Y_BLOCKS_PATTERN:
            // y has two rows and one input column; only y0 depends on u, so one entry.
            return P(2, 1, 1);
        case NE_G58_Y_VARS_A_PATTERN:
        case NE_G60_Y_VARS_B_PATTERN:
        case NE_G62_DYDX_PATTERN:
            // Three dy/dx entries: (0, 0), (1, 1) and (0, 2).
            return P(2, n, v ? 3 : 0);
        case NE_G61_OUTPUTS:
            return R(2);
        case NE_G63_DYDX_VALUES:
            return R(v ? 3 : 0);
        case NE_G64_DYDU_PATTERN:
            return P(2, 1, 1);
        case NE_G65_DYDU_VALUES:
            return R(1);
        case NE_G66_DYDT_PATTERN:
            return P(2, 1, 0);
        case NE_G68_INT_ARGS:
            return I(net_count(g, 9));
        case NE_G69_ZERO_CROSSINGS:
            return R(1);
        case NE_G72_DISCRETE_VALUES_A:
        case NE_G74_DISCRETE_VALUES_B:
            return R(net_count(g, 5));
        case NE_G73_MODE_VALUES_A:
        case NE_G75_MODE_VALUES_B:
            return I(net_count(g, 10));
        case NE_G76_DISCRETE_MASK_A:
        case NE_G78_DISCRETE_MASK_B:
            return B(net_count(g, 5));
        case NE_G77_MODE_MASK_A:
        case NE_G79_MODE_MASK_B:
            return B(net_count(g, 10));
        case NE_G82_START_REAL_DISCRETE:
            return R(net_count(g, 5));
        case NE_G83_START_MODES:
            return I(net_count(g, 10));
        case NE_G88_DELAYED_CURRENT:
        case NE_G89_DELAYED_TO_RECORD:
        case NE_G90_DELAY_TIMES:
        case NE_G91_DELAY_MAXIMA:
            return R(d);
        case NE_G92_DELAY_DX_PATTERN:
            // Only a state-dependent delay has a derivative with respect to x, one entry per
            // delay.
            return P(d, n, g->aux[0] != 0 ? d : 0);
        case NE_G93_DELAY_DX_VALUES:
            return R(g->aux[0] != 0 ? d : 0);
        case NE_G94_DELAY_DU_PATTERN:
        case NE_G96_DELAY_DT_PATTERN:
            return P(d, 1, 0);
        case NE_G105_DERIVED_REALS:
            return R(net_count(g, 34));
        case NE_G106_CONST_A_VALUES:
            return R(v ? 2 : 0);
        case NE_G110_CONST_A_PATTERN:
            // Two entries on a square n x n pattern; G110 fills (0, 0) and (1, 1).
            return P(n, n, v ? 2 : 0);
        case NE_G111_CONST_B_PATTERN:
            return P(n, 1, 0);
        case NE_G112_CONST_C_PATTERN:
        case NE_G113_CONST_D_PATTERN:
            return P(n, 1, 0);
        case NE_G114_VARIABLE_TOLERANCES:
        case NE_G118_LOWER_BOUNDS:
        case NE_G119_UPPER_BOUNDS:
            return R(n);
        case NE_G115_EQUATION_TOLERANCES:
            return R(m);
        case NE_G116_FIXED_VARIABLES:
        case NE_G117_SELECTED_VARIABLES:
            return B(n);
        default:
            // The matching net_method call writes nothing into these empty results.
            return R(0);  // every other result is empty
    }
}

template <int J>
void* net_allocate(NeGeneratedNetwork* g, PmAllocator* a) {
    // Narrowing to uint32_t loses nothing here: no size above exceeds 6.
    const NetShape s = net_shape(g, J);
    const NeNetworkResultShape shape{s.kind, static_cast<uint32_t>(s.m), static_cast<uint32_t>(s.n),
                                     static_cast<uint32_t>(s.nnz)};
    return ne_generated_network_result_new(shape, a);
}

// Each inner list holds one column's row indices in order; for example, {{}, {2}, {}} stores only
// (2, 1).
inline void net_fill(void* r, std::initializer_list<std::initializer_list<int32_t>> cols) {
    ne_generated_network_fill_pattern(r, cols);
}
// Reals are written in the order the matching pattern stores its entries.
inline void net_set(void* r, std::initializer_list<double> v) {
    ne_generated_network_set_reals(r, v);
}

inline double net_q(const NeDaeArgsExt* a) {
    // q falls back to 1 when the network has no derived reals, so without parameters F1 uses x2^2.
    return a->derived_r.count ? a->derived_r.data[0] : 1.0;
}

// The entry of a moving mass's M00 beyond 2.
inline double net_mass_shift(const NeGeneratedNetwork* g, const NeDaeArgsExt* a) {
    // For example, the start discrete value 0.75 gives M00 = 2.75.
    if (g->aux[1] == 'd') return a->real_discrete.data[0];
    if (g->aux[1] == 'p') return a->param_r.data[0];
    return 0.0;
}

// Fills r, already sized by net_allocate for the same j. x, u and t are read up front, but x is
// used only when there are variables. Every path returns 0.
inline int32_t net_method(NeGeneratedNetwork* g, int j, const NeDaeArgsExt* a, void* r) {
    const bool v = net_count(g, 4) > 0;
    const bool delay = net_count(g, 26) > 0;
    const double* x = a->vars.data;
    const double u = a->inputs.data[0];
    const double t = a->time.data[0];
    // Without variables only the output slots write: y = (2u, 0) with one dy/du entry, 2, at row
    // 0.
    if (!v) {
        switch (j) {
            case NE_G57_Y_INPUTS_PATTERN:
            case NE_G59_Y_BLOCKS_PATTERN:
            case NE_G64_DYDU_PATTERN:
                net_fill(r, {{0}});
                return 0;
            case NE_G61_OUTPUTS:
                net_set(r, {2 * u, 0});
                return 0;
            case NE_G65_DYDU_VALUES:
                net_set(r, {2});
                return 0;
            default:
                return 0;
        }
    }
    switch (j) {
        case NE_G0_MASS_PATTERN:
            // Diagonal pattern whose value for (2, 2) is a stored 0, keeping the nnz net_shape
            // reserved.
            net_fill(r, {{0}, {1}, {2}});
            return 0;
        case NE_G1_MASS_VALUES:
            net_set(r, {2 + net_mass_shift(g, a), 1, 0});
            return 0;
        case NE_G5_MASS_DD_PATTERN:
            if (g->aux[1] == 'd') net_fill(r, {{0}});
            return 0;
        case NE_G6_MASS_DD_VALUES:
            if (g->aux[1] == 'd') net_set(r, {1});
            return 0;
        case NE_G11_MASS_DPARAM_PATTERN:
            if (g->aux[1] == 'p') net_fill(r, {{0}});
            return 0;
        case NE_G12_MASS_DPARAM_VALUES:
            if (g->aux[1] == 'p') net_set(r, {1});
            return 0;
        case NE_G13_DFDX_CONST_PATTERN:
            // Columns x0, x1, x2 hold rows {0, 1}, {0, 1}, {0, 2}. The values -1, 1 / 3, -2 / 0, 1
            // are the linear parts: F0 has -x0 + 3 x1, F1 has x0 - 2 x1, F2 has x2.
            net_fill(r, {{0, 1}, {0, 1}, {0, 2}});
            return 0;
        case NE_G14_DFDX_CONST_VALUES:
            net_set(r, {-1, 1, 3, -2, 0, 1});
            return 0;
        case NE_G15_DFDU_CONST_PATTERN:
        case NE_G17_DFDT_CONST_PATTERN:
            net_fill(r, {{0}});
            return 0;
        case NE_G16_DFDU_CONST_VALUES:
            net_set(r, {1});
            return 0;
        case NE_G18_DFDT_CONST_VALUES:
            net_set(r, {0.5});
            return 0;
        case NE_G19_RESIDUAL_REST:
            // Only the nonlinear remainder of each residual. The constant dF/du and dF/dt add u +
            // t/2 to F0, and the delayed value is added only when a delay exists.
            net_set(r, {std::sin(x[0]) * x[1] + (delay ? a->delayed.data[0] : 0.0),
                        net_q(a) * x[2] * x[2] + t * t, -x[0] * u});
            return 0;
        case NE_G20_EQUATION_FLAGS_A:
            static_cast<PmBoolVector*>(r)->data[0] = 1;
            return 0;
        case NE_G21_EQUATION_FLAGS_B:
            static_cast<PmBoolVector*>(r)->data[1] = 1;
            return 0;
        case NE_G24_DFDX_VAR_PATTERN:
            net_fill(r, {{0, 2}, {0}, {1}});
            return 0;
        case NE_G25_DFDX_VAR_VALUES:
            // Values in the column order of G24's pattern {{0, 2}, {0}, {1}}.
            net_set(r, {std::cos(x[0]) * x[1], -u, std::sin(x[0]), 2 * net_q(a) * x[2]});
            return 0;
        case NE_G26_DFDU_VAR_PATTERN:
            net_fill(r, {{2}});
            return 0;
        case NE_G27_DFDU_VAR_VALUES:
            net_set(r, {-x[0]});
            return 0;
        case NE_G28_DFDT_VAR_PATTERN:
            net_fill(r, {{1}});
            return 0;
        case NE_G29_DFDT_VAR_VALUES:
            net_set(r, {2 * t});
            return 0;
        case NE_G32_DFDX_DPARAM_PATTERN:
            if (net_count(g, 30) > 0) net_fill(r, {{3}});
            return 0;
        case NE_G33_DFDX_DPARAM_VALUES:
            // With q = 1 + 2p, d(2 q x2)/dp = 4 x2.
            if (net_count(g, 30) > 0) net_set(r, {4 * x[2]});
            return 0;
        case NE_G34_DF_DELAYED_PATTERN:
            if (delay) net_fill(r, {{0}});
            return 0;
        case NE_G35_DF_DELAYED_VALUES:
            if (delay) net_set(r, {1});
            return 0;
        case NE_G36_DFDU_EXT_PATTERN:
            net_fill(r, {{1}});
            return 0;
        case NE_G37_DFDX_EXT_PATTERN:
            net_fill(r, {{}, {2}, {}});
            return 0;
        case NE_G38_DF_EXTRA_PATTERN:
            net_fill(r, {{0}, {1}});
            return 0;
        case NE_G39_DF_EXTRA_VALUES:
            net_set(r, {x[0], t});
            return 0;
        case NE_G41_START_VALUES:
            net_set(r, {1, 0.5, 2});
            return 0;
        case NE_G57_Y_INPUTS_PATTERN:
        case NE_G59_Y_BLOCKS_PATTERN:
        case NE_G64_DYDU_PATTERN:
            net_fill(r, {{0}});
            return 0;
        case NE_G58_Y_VARS_A_PATTERN:
        case NE_G60_Y_VARS_B_PATTERN:
        case NE_G62_DYDX_PATTERN:
            net_fill(r, {{0}, {1}, {0}});
            return 0;
        case NE_G61_OUTPUTS:
            net_set(r, {x[0] + x[2] * u, x[1] * x[1]});
            return 0;
        case NE_G63_DYDX_VALUES:
            net_set(r, {1, 2 * x[1], u});
            return 0;
        case NE_G65_DYDU_VALUES:
            net_set(r, {x[2]});
            return 0;
        case NE_G68_INT_ARGS:
            if (net_count(g, 9))
                static_cast<PmIntVector*>(r)->data[0] = static_cast<int32_t>(std::floor(t));
            return 0;
        case NE_G69_ZERO_CROSSINGS:
            // At the start value x0 = 1 the crossing function is exactly 0.
            net_set(r, {x[0] - 1});
            return 0;
        case NE_G74_DISCRETE_VALUES_B:
            if (net_count(g, 5)) net_set(r, {x[0]});
            return 0;
        case NE_G75_MODE_VALUES_B:
            if (net_count(g, 10)) static_cast<PmIntVector*>(r)->data[0] = 3;
            return 0;
        case NE_G82_START_REAL_DISCRETE:
            if (net_count(g, 5)) net_set(r, {0.75});
            return 0;
        case NE_G83_START_MODES:
            if (net_count(g, 10)) static_cast<PmIntVector*>(r)->data[0] = 2;
            return 0;
        case NE_G88_DELAYED_CURRENT:
        case NE_G89_DELAYED_TO_RECORD:
            // The delayed signal is x1; its value from one delay earlier enters F0.
            if (delay) net_set(r, {x[1]});
            return 0;
        case NE_G90_DELAY_TIMES:
        case NE_G91_DELAY_MAXIMA:
            // For example, x0 = 1 with a state-dependent delay gives 0.6; the derivative 0.1 is
            // G93's value.
            if (delay) net_set(r, {0.5 + (g->aux[0] != 0 ? x[0] / 10 : 0.0)});
            return 0;
        case NE_G92_DELAY_DX_PATTERN:
            if (delay && g->aux[0] != 0) net_fill(r, {{0}, {}, {}});
            return 0;
        case NE_G93_DELAY_DX_VALUES:
            if (delay && g->aux[0] != 0) net_set(r, {0.1});
            return 0;
        case NE_G105_DERIVED_REALS:
            // The same q that net_q reads: p = 0.25 gives 1.5.
            if (net_count(g, 34) > 0) net_set(r, {1 + 2 * a->param_r.data[0]});
            return 0;
        case NE_G106_CONST_A_VALUES:
            // Two values against (0, 0) and (1, 1); the second is a stored zero.
            net_set(r, {5, 0});
            return 0;
        case NE_G110_CONST_A_PATTERN:
            net_fill(r, {{0}, {1}, {}});
            return 0;
        case NE_G118_LOWER_BOUNDS:
            net_set(r, {-10, -10, -10});
            return 0;
        case NE_G119_UPPER_BOUNDS:
            net_set(r, {10, 10, 10});
            return 0;
        default:
            return 0;
    }
}

template <int J>
int32_t net_method_slot(NeGeneratedNetwork* g, const NeDaeArgsExt* a, void* r) {
    // Binds the slot index as a template argument so each slot is a distinct plain function
    // pointer.
    return net_method(g, J, a, r);
}

template <size_t... J>
void net_install(NeGeneratedNetwork* g, std::index_sequence<J...>) {
    ((g->methods[J] = net_method_slot<J>), ...);
    ((g->allocators[J] = net_allocate<J>), ...);
}

// Static tables, so the record can point at them for as long as it lives.
inline const NeIoVariable kNetInputs[1] = {{"u", 1, 1, "V", "u"}};
inline const NeIoVariable kNetOutputs[1] = {{"y", 2, 1, "m", "y"}};

// Defaults give three variables, parameters and discrete parts, with no delay and a constant mass.
struct TestNetworkOptions {
    bool variables = true;
    bool delays = false;
    bool state_delay = false;  // with delays: the delay moves with x0
    bool parameters = true;
    bool discrete = true;                         // a mode, a discrete state, ...
    // Any other value, including 0, leaves M00 at 2.
    char mass_moves_with = 0;                     // 'd' (discrete state), 'p' (parameter)
    const NeEquationRecord* equations = nullptr;  // table 0
};

// The network record with reference count 1, freed through the given allocator (which
// must not depend on its own address: the record keeps a copy).
inline NeGeneratedNetwork* test_network_create(PmAllocator* a, TestNetworkOptions o = {}) {
    NeGeneratedNetwork* g = ne_generated_network_new(a);
    // Variables and equations share this count, so m = n in every shape.
    const uint64_t n = o.variables ? 3 : 0;
    g->input_count = 1;
    g->output_count = 1;
    g->inputs = kNetInputs;
    g->outputs = kNetOutputs;
    g->counts[4 - 4] = n;
    g->counts[5 - 4] = o.discrete ? 1 : 0;
    g->counts[6 - 4] = o.variables ? 2 : 0;
    g->counts[7 - 4] = n;
    g->counts[9 - 4] = o.discrete ? 1 : 0;
    g->counts[10 - 4] = o.discrete ? 1 : 0;
    g->counts[15 - 4] = 1;
    g->tables[0] = o.equations;
    // A delay exists only with variables, since it feeds F0.
    g->counts[26 - 4] = o.variables && o.delays ? 1 : 0;
    g->counts[30 - 4] = o.parameters ? 1 : 0;
    g->counts[34 - 4] = o.parameters ? 1 : 0;
    g->flags[0] = 1;
    // aux holds the options the slots test at call time: aux[0] for the state-dependent delay and
    // aux[1] for the mass letter.
    g->aux[0] = o.state_delay ? 1 : 0;
    g->aux[1] = static_cast<uint64_t>(o.mass_moves_with);
    // Installed after the counts, which the slots keep reading on every call.
    net_install(g, std::make_index_sequence<NE_NETWORK_METHOD_COUNT>{});
    return g;
}

}  // namespace msp_test
