/*
 * Holds the IEEE 754 infinities and a NaN for double and float as compile-time constants built
 * from their bit patterns, and answers the tests and getters from them. The infinity tests compare
 * for equality with the stored values. The NaN tests inspect the bits instead, since a NaN never
 * compares equal to anything. No call order is needed: every getter is valid from the start.
 */
#include "runtime/foundation/core/ne_nonfinite.h"

#include <bit>
#include <cstdint>

namespace {
constexpr double kNan = std::bit_cast<double>(std::uint64_t{0xFFF8000000000000ull});
constexpr double kInf = std::bit_cast<double>(std::uint64_t{0x7FF0000000000000ull});
constexpr double kMinusInf = std::bit_cast<double>(std::uint64_t{0xFFF0000000000000ull});
constexpr float kNanF = std::bit_cast<float>(std::uint32_t{0xFFC00000u});
constexpr float kInfF = std::bit_cast<float>(std::uint32_t{0x7F800000u});
constexpr float kMinusInfF = std::bit_cast<float>(std::uint32_t{0xFF800000u});

// Constant, so that a test or getter reached before the model's initialisation never sees 0.0
// posing as an infinity, and blocks on several threads that initialise at once write nothing.
constexpr double g_inf = kInf, g_minus_inf = kMinusInf, g_nan = kNan;
constexpr float g_inf_f = kInfF, g_minus_inf_f = kMinusInfF, g_nan_f = kNanF;
}  // namespace

void ne_nonfinite_init(int) {}

// Equality with the two stored infinities; a NaN compares unequal to both and gives 0.
int ne_nonfinite_isinf(double x) { return (x == g_inf || x == g_minus_inf) ? 1 : 0; }
int ne_nonfinite_isinf_single(float x) { return (x == g_inf_f || x == g_minus_inf_f) ? 1 : 0; }

int ne_nonfinite_isnan(double x) {
    // A NaN has an all-ones exponent field and a nonzero fraction; an all-zero fraction would be
    // an infinity, and the sign bit is masked out.
    const auto b = std::bit_cast<std::uint64_t>(x);
    return ((b & 0x7FF0000000000000ull) == 0x7FF0000000000000ull &&
            (b & 0x000FFFFFFFFFFFFFull) != 0)
               ? 1
               : 0;
}

int ne_nonfinite_isnan_single(float x) {
    const auto b = std::bit_cast<std::uint32_t>(x);
    return ((b & 0x7F800000u) == 0x7F800000u && (b & 0x007FFFFFu) != 0) ? 1 : 0;
}

double ne_nonfinite_inf() { return g_inf; }
float ne_nonfinite_inf_single() { return g_inf_f; }
double ne_nonfinite_minus_inf() { return g_minus_inf; }
float ne_nonfinite_minus_inf_single() { return g_minus_inf_f; }
double ne_nonfinite_nan() { return g_nan; }
float ne_nonfinite_nan_single() { return g_nan_f; }
