#pragma once
// The unit pendulum (g = 9.81) in index-1 form as a hand-made generated network: the
// length constraint x^2 + y^2 = 1 differentiated twice by hand, the length substituted,
//   x' = u,  y' = v,  u' = -lambda x,  v' = -lambda y - g,
//   0  = u^2 + v^2 - lambda - g y,
// so that lambda's coefficient is a structural constant (the length x^2 + y^2 then obeys
// r'' = -2 lambda (r - 1) and stays at 1 up to the integration error);
// released at rest from theta0 = pi / 3 (x = sin theta0, y = -cos theta0); x, y, u, v are
// held by the initial solve and lambda follows. Linear terms are the constant Jacobian,
// the rest the network's variable part.

#include <cmath>

#include "runtime/engine/ne_generated_network_fill.h"
#include "tests/runtime/simulator/small_network.h"

namespace msp_test {

inline constexpr double kPendulumG = 9.81;

namespace pendulum_detail {

// Constant x-Jacobian 4 entries, variable 6, structure 10.
inline constexpr auto kShapes = small_network_shapes(5, 4, 6, 10);

inline int32_t evaluate(int j, const NeDaeArgsExt* a, void* r) {
    const double* s = a->vars.data;
    const double x = s[0], y = s[1], u = s[2], v = s[3], l = s[4];
    switch (j) {
        case NE_G0_MASS_PATTERN:
            ne_generated_network_fill_pattern(r, {{0}, {1}, {2}, {3}, {4}});
            return 0;
        case NE_G1_MASS_VALUES:
            ne_generated_network_set_reals(r, {1.0, 1.0, 1.0, 1.0, 0.0});
            return 0;
        case NE_G13_DFDX_CONST_PATTERN:  // x' = u, y' = v and the -lambda - g y of the constraint
            ne_generated_network_fill_pattern(r, {{}, {4}, {0}, {1}, {4}});
            return 0;
        case NE_G14_DFDX_CONST_VALUES:
            ne_generated_network_set_reals(r, {-kPendulumG, 1.0, 1.0, -1.0});
            return 0;
        case NE_G19_RESIDUAL_REST:
            ne_generated_network_set_reals(r,
                                           {0.0, 0.0, -l * x, -l * y - kPendulumG, u * u + v * v});
            return 0;
        case NE_G24_DFDX_VAR_PATTERN:
            ne_generated_network_fill_pattern(r, {{2}, {3}, {4}, {4}, {2, 3}});
            return 0;
        case NE_G25_DFDX_VAR_VALUES:
            ne_generated_network_set_reals(r, {-l, -l, 2 * u, 2 * v, -x, -y});
            return 0;
        case NE_G37_DFDX_EXT_PATTERN:
            ne_generated_network_fill_pattern(r, {{2}, {3, 4}, {0, 4}, {1, 4}, {2, 3, 4}});
            return 0;
        case NE_G41_START_VALUES:
            ne_generated_network_set_reals(
                r, {std::sin(M_PI / 3), -std::cos(M_PI / 3), 0.0, 0.0, 0.0});
            return 0;
        default:
            small_network_common_result(j, r);
            return 0;
    }
}

#define MSP_PENDULUM_VAR(name, d, prio) \
    { name, nullptr, 0, 0, "Pendulum", 1.0, "1", 0.0, d, 0, {}, 1, 1, prio, 0, name }
inline const NeVariableRecord kVariables[5] = {
    MSP_PENDULUM_VAR("x", 1, 3), MSP_PENDULUM_VAR("y", 1, 3), MSP_PENDULUM_VAR("u", 1, 3),
    MSP_PENDULUM_VAR("v", 1, 3), MSP_PENDULUM_VAR("lambda", 0, 0)};
#undef MSP_PENDULUM_VAR
// Bit 3 with the marker declares an equation linear.
#define MSP_PENDULUM_EQ(name, linear) \
    { name, 0, linear ? 8u : 0u, 0, "Pendulum", 0, 0, linear, {}, 1.0, "1" }
inline const NeEquationRecord kEquations[5] = {MSP_PENDULUM_EQ("x'", 1), MSP_PENDULUM_EQ("y'", 1),
                                               MSP_PENDULUM_EQ("u'", 0), MSP_PENDULUM_EQ("v'", 0),
                                               MSP_PENDULUM_EQ("constraint", 0)};
#undef MSP_PENDULUM_EQ

}  // namespace pendulum_detail

// Reference count 1; NULL when the allocation fails.
inline NeGeneratedNetwork* pendulum_network_create(PmAllocator* allocator) {
    NeGeneratedNetwork* g = ne_generated_network_new(allocator);
    if (g == nullptr) return nullptr;
    g->counts[4 - 4] = 5;  // variables
    g->counts[6 - 4] = 4;  // differential
    g->counts[7 - 4] = 5;  // equations
    g->tables[0] = pendulum_detail::kEquations;
    g->tables[2] = pendulum_detail::kVariables;
    NeGeneratedNetworkSlots<pendulum_detail::evaluate, pendulum_detail::kShapes>::install(g);
    return g;
}

}  // namespace msp_test
