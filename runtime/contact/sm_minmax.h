// fmax and fmin written inline, giving the library's doubles bit for bit for quiet operands: a NaN
// operand yields the other one (two NaNs: the first), equal operands (+0 and -0 among them) yield
// the second. The query takes maxima in its innermost loops, where a library call for each costs
// measurable time.
#pragma once

inline double sm_fmax(double x, double y) {
    if (x != x) return y != y ? x : y;
    return y >= x ? y : x;
}
inline double sm_fmin(double x, double y) {
    if (x != x) return y != y ? x : y;
    return y <= x ? y : x;
}
