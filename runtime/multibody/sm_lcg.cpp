// The runtime's linear congruential generator.
#include "runtime/multibody/sm_lcg.h"

namespace {
constexpr double kTwoPowMinus32 = 1.0 / 4294967296.0;

uint32_t step(uint32_t* s) {
    *s = *s * 1248984637u + 263941511u;
    return *s;
}
}  // namespace

void sm_lcg_seed(uint32_t* s, uint32_t seed) { *s = seed; }

uint32_t sm_lcg_exchange(uint32_t* s, uint32_t v) {
    const uint32_t old = *s;
    *s = v;
    return old;
}

uint32_t sm_lcg_next(uint32_t* s) { return step(s) >> 31; }

uint32_t sm_lcg_below(uint32_t* s, uint32_t n) {
    if (n == 0) return step(s);
    // b = the significant bits of n (n = 4 three, n = 6 three); n = 1 takes none, so that it
    // draws 0 after exactly one step instead of redrawing on its one bit.
    uint32_t b = 0;
    if (n > 1)
        for (uint32_t v = n; v; v >>= 1) ++b;
    for (;;) {
        const uint32_t state = step(s);
        const uint32_t candidate = b == 0 ? 0 : state >> (32 - b);
        if (candidate < n) return candidate;
    }
}

int32_t sm_lcg_range(uint32_t* s, int32_t lo, int32_t hi) {
    const uint32_t span = static_cast<uint32_t>(hi) - static_cast<uint32_t>(lo) + 1u;
    return static_cast<int32_t>(static_cast<uint32_t>(lo) + sm_lcg_below(s, span));
}

double sm_lcg_uniform(uint32_t* s, double x) {
    return static_cast<double>(sm_lcg_below(s, 0)) * kTwoPowMinus32 * x;
}

double sm_lcg_symmetric(uint32_t* s, double x) {
    return 2.0 * x * (static_cast<double>(sm_lcg_below(s, 0)) * kTwoPowMinus32) - x;
}
