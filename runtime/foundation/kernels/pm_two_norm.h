// The 2-norm from a plain sum of squares, redone scaled where that sum left the double range.
#pragma once

#include <cmath>
#include <cstddef>

// sum is the plain sum of the squares of entry(0) .. entry(n - 1). Squares past 1e154 overflow
// and below 1e-154 vanish, which makes Inf of a finite norm or 0 of a nonzero one; such sums
// are redone scaled by the largest entry. Sums in range keep the plain value to the bit.
template <class Entry>
double pm_two_norm_from_sum(double sum, size_t n, Entry entry) {
    constexpr double kTinySum = 0x1p-900;  // above it no square lost to underflow moves the sum
    if (sum < kTinySum || std::isinf(sum)) {
        double big = 0.0;
        for (size_t i = 0; i < n; ++i) big = std::fmax(big, std::fabs(entry(i)));
        if (big > 0.0 && std::isfinite(big)) {
            double scaled = 0.0;
            for (size_t i = 0; i < n; ++i) {
                const double r = entry(i) / big;
                scaled += r * r;
            }
            return big * std::sqrt(scaled);
        }
    }
    return std::sqrt(sum);
}
