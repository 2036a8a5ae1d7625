#pragma once
// What the hand-made generated networks of these tests share: the result shapes of a network
// with n variables and n equations, no inputs, discrete parts or parameters, a diagonal mass
// pattern and the given entry counts of its constant and variable x-Jacobians and of its full
// structural pattern; and the results they all give alike.

#include <array>
#include <cstdint>

#include "runtime/engine/ne_generated_network_fill.h"
#include "runtime/foundation/core/pm_math.h"

namespace msp_test {

constexpr std::array<NeNetworkResultShape, NE_NETWORK_METHOD_COUNT> small_network_shapes(
    uint32_t n, uint32_t constant_nnz, uint32_t variable_nnz, uint32_t structure_nnz) {
    using namespace ne_network_shape;
    const uint32_t c = constant_nnz, v = variable_nnz, s = structure_nnz;
    return {{
        P(n, n, n), R(n),    B(n),       P(n, n),    R(),
        P(n, 0),    R(),     P(n, 0),    R(),        P(n, 1),  // 0-9
        R(),        P(n, 0), R(),        P(n, n, c), R(c),
        P(n, 0),    R(),     P(n, 1),    R(),        R(n),  // 10-19
        B(n),       B(n),    B(n),       B(n),       P(n, n, v),
        R(v),       P(n, 0), R(),        P(n, 1),    R(),  // 20-29
        P(n, 0),    R(),     P(v, 0),    R(),        P(n, 0),
        R(),        P(n, 0), P(n, n, s), P(n, 2),    R(),  // 30-39
        B(n),       R(n),    R(),        I(),        B(),
        B(),        R(),     P(0, n),    R(),        P(0, 0),  // 40-49
        P(0, 0),    P(0, n), R(),        P(0, n),    R(),
        P(0, 0),    R(),     P(0, 0),    P(0, n),    P(0, 0),  // 50-59
        P(0, n),    R(),     P(0, n),    R(),        P(0, 0),
        R(),        P(0, 1), R(),        I(),        R(),  // 60-69
        R(),        I(),     R(),        I(),        R(),
        I(),        B(),     B(),        B(),        B(),  // 70-79
        R(),        R(),     R(),        I(),        R(),
        I(),        I(),     I(),        R(),        R(),  // 80-89
        R(),        R(),     P(0, n),    R(),        P(0, 0),
        R(),        P(0, 1), R(),        R(),        R(),  // 90-99
        R(),        B(),     I(),        I(),        I(),
        R(),        R(),     R(),        R(),        R(),  // 100-109
        P(n, n),    P(n, 0), P(n, 1),    P(n, 1),    R(n),
        R(n),       B(n),    B(n),       R(n),       R(n),  // 110-119
    }};
}

// Tolerances 1e-12 and unbounded variables; other results stay as allocated.
inline void small_network_common_result(int j, void* result) {
    if (j == NE_G114_VARIABLE_TOLERANCES || j == NE_G115_EQUATION_TOLERANCES)
        ne_generated_network_set_all(result, 1e-12);
    if (j == NE_G118_LOWER_BOUNDS) ne_generated_network_set_all(result, -pm_inf());
    if (j == NE_G119_UPPER_BOUNDS) ne_generated_network_set_all(result, pm_inf());
}

}  // namespace msp_test
