/*
 * Turns a double parameter into a generator state and draws from that state. Each uniform draw
 * advances the state once and scales it into (0, 1), and each normal draw uses at least two
 * uniforms.
 */
#include "plants/Norvanth/norvanth_noise.h"

#include "host/mu.h"

namespace {
constexpr std::uint32_t kMultiplier = 16807u;
constexpr std::uint32_t kQuotient = 127773u;  // floor((2^31 - 1) / 16807)
constexpr std::uint32_t kRemainder = 2836u;   // (2^31 - 1) mod 16807
constexpr std::uint32_t kModulus = 0x7FFFFFFFu;
constexpr double kScale = 4.656612875245797e-10;  // nearest double to 1 / (2^31 - 1)
constexpr std::uint32_t kZeroSeed = 1144108930u;
constexpr std::uint32_t kMaxSeed = 2147483646u;
}  // namespace

// The parameter is floored, wrapped modulo 2^32 and half-word swapped, so p = 1 gives 65536. A
// result of 0, or one above kMaxSeed, is replaced.
std::uint32_t Norvanth_seed_from_parameter(double p) {
    double r = muDoubleScalarFloor(p);
    if (muDoubleScalarIsNaN(r) || muDoubleScalarIsInf(r)) {
        r = 0.0;
    } else {
        r = muDoubleScalarRem(r, 4294967296.0);
    }
    std::uint32_t t;
    if (r < 0.0) {
        t = 0u - static_cast<std::uint32_t>(static_cast<std::int64_t>(-r));
    } else {
        t = static_cast<std::uint32_t>(static_cast<std::int64_t>(r));
    }
    // Swap the half-words, folding bit 15 into both halves (all modulo 2^32).
    const std::uint32_t hi = t >> 16;
    const std::uint32_t b15 = t & 0x8000u;
    t = ((((t - (hi << 16)) + b15) << 16) + b15) + hi;
    if (t == 0u) {
        t = kZeroSeed;
    } else if (t > kMaxSeed) {
        t = kMaxSeed;
    }
    return t;
}

double Norvanth_uniform_draw(std::uint32_t* s) {
    const std::uint32_t lo = (*s % kQuotient) * kMultiplier;
    const std::uint32_t hi = (*s / kQuotient) * kRemainder;
    // lo - hi is 16807 s modulo 2^31 - 1, computed without 32-bit overflow. A negative difference
    // is brought back by adding the modulus.
    if (lo < hi) {
        *s = (lo - hi) + kModulus;
    } else {
        *s = lo - hi;
    }
    return static_cast<double>(*s) * kScale;
}

double Norvanth_gaussian_draw(std::uint32_t* s) {
    double u;
    double q;
    // Pairs outside the unit circle are rejected and redrawn, and only u's variate is returned.
    do {
        u = 2.0 * Norvanth_uniform_draw(s) - 1.0;
        const double v = 2.0 * Norvanth_uniform_draw(s) - 1.0;
        q = v * v + u * u;
    } while (q > 1.0);
    return muDoubleScalarSqrt(muDoubleScalarLog(q) * -2.0 / q) * u;
}
