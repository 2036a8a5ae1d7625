// Modified-Akima building blocks shared by the one- and n-dimensional smooth lookups.
// Internal to the lookup library.
#pragma once

#include <cmath>
#include <cstddef>

namespace pm_lookup_detail {

// d[0..n] (stride ds): secants of y (stride ys) over bp, extended by one at each end.
// Two points have a single secant, which then also stands for both extensions.
inline void akima_secants(const double* bp, size_t n, const double* y, size_t ys, double* d,
                          size_t ds) {
    for (size_t j = 1; j < n; ++j) {
        d[j * ds] = (y[j * ys] - y[(j - 1) * ys]) / (bp[j] - bp[j - 1]);
    }
    if (n == 2) {
        d[0] = d[ds];
        d[2 * ds] = d[ds];
        return;
    }
    d[0] = 2.0 * d[ds] - d[2 * ds];
    d[n * ds] = 2.0 * d[(n - 1) * ds] - d[(n - 2) * ds];
}

// Weight of the secant pair (a = delta_j, b = delta_{j-1}).
inline double akima_pair_weight(double a, double b) {
    return std::fabs(a - b) + std::fabs(0.5 * a + 0.5 * b);
}

// W[0..n+1] (stride ws) from the n + 1 secants d (stride ds).
inline void akima_weights(const double* d, size_t ds, size_t n, double* W, size_t ws) {
    for (size_t j = 1; j <= n; ++j) {
        W[j * ws] = akima_pair_weight(d[j * ds], d[(j - 1) * ds]);
    }
    const double c = 2.0 * d[0] - d[ds];
    W[0] = akima_pair_weight(d[0], c);
    const double f = 2.0 * d[n * ds] - d[(n - 1) * ds];
    W[(n + 1) * ws] = akima_pair_weight(f, d[n * ds]);
}

// True when p = a * b lost nothing to overflow or underflow.
inline bool product_in_range(double p, double a, double b) {
    return std::isnormal(p) || (p == 0.0 && (a == 0.0 || b == 0.0));
}

// Slope from the secants below and above a breakpoint and the weights W_k, W_{k+2}.
inline double akima_combine(double w_k, double w_k2, double lower, double upper) {
    const double sum = w_k + w_k2;
    if (sum == 0.0) {
        return 0.0;
    }
    const double p = w_k2 * lower;
    const double q = w_k * upper;
    const double s = (p + q) / sum;
    // An infinite or NaN weight sum has no exponent to scale by: its plain quotient stands.
    if ((product_in_range(p, w_k2, lower) && product_in_range(q, w_k, upper) && std::isfinite(s)) ||
        !std::isfinite(sum)) {
        return s;
    }
    // The weights grow with the secants, so secants beyond about 1e154 or below 1e-154
    // square out of range (NaN or a lost slope at fine or coarse spacing). Scaling both
    // weights by the same power of two leaves the ratio, and every in-range result, exact.
    int e = 0;
    std::frexp(sum, &e);
    const double a = std::ldexp(w_k, -e);
    const double b = std::ldexp(w_k2, -e);
    return (b * lower + a * upper) / (a + b);
}

}  // namespace pm_lookup_detail
