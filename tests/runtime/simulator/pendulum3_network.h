#pragma once
// The unit pendulum (g = kPendulumG) in its index-3 form as a hand-made generated network:
//   x' = u,  y' = v,  u' = -lambda x,  v' = -lambda y - g,
//   0  = x^2 + y^2 - 1,
// released at rest from theta0 = pi / 3 (x = sin theta0, y = -cos theta0); x, y, u, v are
// held by the initial solve. The length constraint's Jacobian row (2x, 2y) depends on the
// state; with `dynamic_constraint` the network flags the constraint in G23 (method 16), which
// gives the index reduction its re-evaluated rather than its frozen analysis.

#include <cmath>

#include "tests/runtime/simulator/pendulum_network.h"
#include "tests/runtime/simulator/small_network.h"

namespace msp_test {

namespace pendulum3_detail {

inline constexpr auto kShapes = small_network_shapes(5, 2, 6, 8);

template <bool dynamic_constraint>
int32_t evaluate(int j, const NeDaeArgsExt* a, void* r) {
    const double* s = a->vars.data;
    const double x = s[0], y = s[1], l = s[4];
    constexpr double g = kPendulumG;
    switch (j) {
        case NE_G13_DFDX_CONST_PATTERN:  // x' = u, y' = v
            ne_generated_network_fill_pattern(r, {{}, {}, {0}, {1}, {}});
            return 0;
        case NE_G14_DFDX_CONST_VALUES:
            ne_generated_network_set_reals(r, {1.0, 1.0});
            return 0;
        case NE_G19_RESIDUAL_REST:
            ne_generated_network_set_reals(r, {0.0, 0.0, -l * x, -l * y - g, x * x + y * y - 1.0});
            return 0;
        case NE_G23_EQUATION_FLAGS_D:
            if (dynamic_constraint) ne_generated_network_set_flags(r, {4});
            return 0;
        case NE_G24_DFDX_VAR_PATTERN:
            ne_generated_network_fill_pattern(r, {{2, 4}, {3, 4}, {}, {}, {2, 3}});
            return 0;
        case NE_G25_DFDX_VAR_VALUES:
            ne_generated_network_set_reals(r, {-l, 2 * x, -l, 2 * y, -x, -y});
            return 0;
        case NE_G37_DFDX_EXT_PATTERN:
            ne_generated_network_fill_pattern(r, {{2, 4}, {3, 4}, {0}, {1}, {2, 3}});
            return 0;
        default:  // mass matrix, start values and the common results as in index-1 form
            return pendulum_detail::evaluate(j, a, r);
    }
}

}  // namespace pendulum3_detail

// Reference count 1; NULL when the allocation fails.
inline NeGeneratedNetwork* pendulum3_network_create(PmAllocator* allocator,
                                                    bool dynamic_constraint) {
    NeGeneratedNetwork* g = ne_generated_network_new(allocator);
    if (g == nullptr) return nullptr;
    g->counts[4 - 4] = 5;  // variables
    g->counts[6 - 4] = 4;  // differential
    g->counts[7 - 4] = 5;  // equations
    // The index-1 form's records: same variables, equations in the same places.
    g->tables[0] = pendulum_detail::kEquations;
    g->tables[2] = pendulum_detail::kVariables;
    if (dynamic_constraint)
        NeGeneratedNetworkSlots<pendulum3_detail::evaluate<true>,
                                pendulum3_detail::kShapes>::install(g);
    else
        NeGeneratedNetworkSlots<pendulum3_detail::evaluate<false>,
                                pendulum3_detail::kShapes>::install(g);
    return g;
}

}  // namespace msp_test
