#pragma once
// Reading a run of retained samples k = lo .. n-1 at time t (internal to the buffers).

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "runtime/transforms/timing/ne_delay_value.h"

struct NeDelaySample {
    double t;
    double y;
};

// at(k) gives sample k; bracket(t) gives the largest k in [lo, n-2] with t_k <= t, for
// t_lo <= t < t_{n-1}. Before the oldest and from the newest on, the line through the two
// samples at that end; an exact hit with a predecessor takes the central slope.
template <class At, class Bracket>
void ne_delay_samples_evaluate(size_t lo, size_t n, double t, At at, Bracket bracket, double* value,
                               double* slope) {
    if (std::isnan(t) || n <= lo) {
        *value = *slope = std::numeric_limits<double>::quiet_NaN();
        return;
    }
    const NeDelaySample newest = at(n - 1);
    if (n - lo == 1) {
        ne_delay_value_hold(newest.y, value, slope);
        return;
    }
    if (t >= newest.t) {
        const NeDelaySample a = at(n - 2);
        ne_delay_value_extrapolate(a.t, a.y, newest.t, newest.y, t, value, slope);
        return;
    }
    const NeDelaySample oldest = at(lo);
    if (t < oldest.t) {
        const NeDelaySample b = at(lo + 1);
        ne_delay_value_extrapolate(oldest.t, oldest.y, b.t, b.y, t, value, slope);
        return;
    }
    const size_t k = bracket(t);
    const NeDelaySample a = at(k);
    const NeDelaySample b = at(k + 1);
    if (t == a.t && k > lo) {
        const NeDelaySample p = at(k - 1);
        ne_delay_value_right_hold(p.t, p.y, a.y, b.t, b.y, value, slope);
        return;
    }
    ne_delay_value_interpolate(a.t, a.y, b.t, b.y, t, value, slope);
}

// Bisection for the bracket over samples lo .. n-1 whose times do not decrease.
template <class At>
size_t ne_delay_samples_bisect(size_t lo, size_t n, double t, At at) {
    size_t a = lo, b = n - 1;  // t_a <= t < t_b
    while (b - a > 1) {
        const size_t m = a + (b - a) / 2;
        if (at(m).t <= t)
            a = m;
        else
            b = m;
    }
    return a;
}

// A budget as the 32-bit integer of a snapshot: a larger one is kept as the largest, so a
// restore never reads back a wrapped, smaller budget than the buffer may need.
inline int32_t ne_delay_budget_word(uint64_t budget) {
    return budget > INT32_MAX ? INT32_MAX : static_cast<int32_t>(budget);
}
