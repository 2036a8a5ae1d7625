// Numeric constants, classification tests and domain-clamped elementary functions.
#pragma once
#include <bit>
#include <cstdint>

inline double pm_eps(void) { return 2.220446049250313e-16; }  // 2^-52
inline double pm_realmax(void) { return std::bit_cast<double>(uint64_t{0x7FEFFFFFFFFFFFFF}); }
inline double pm_realmin(void) { return 2.2250738585072014e-308; }  // 2^-1022
inline double pm_pi(void) { return 3.141592653589793; }
inline int pm_isnan(double x) { return x != x; }
inline int pm_isinf(double x) {
    const double inf = std::bit_cast<double>(uint64_t{0x7FF0000000000000});
    return x == inf || x == -inf;
}
inline double pm_inf(void) { return std::bit_cast<double>(uint64_t{0x7FF0000000000000}); }
// Defined by its bits: the sign of a NaN produced by Inf - Inf differs between targets.
inline double pm_nan(void) { return std::bit_cast<double>(uint64_t{0xFFF8000000000000}); }
// Long loops poll this; a module is never interrupted.
inline int pm_interrupt_requested(void) { return 0; }

double pm_clamped_asin(double x);
double pm_clamped_acos(double x);
double pm_clamped_log(double x);    // log(max(x, 2.5e-308))
double pm_clamped_log10(double x);  // log10(max(x, 2.5e-308))
// -pow(-a, b) for a < 0 and non-integer b, else pow(a, b); limited to +-1.7e308.
double pm_signed_power(double a, double b);
double pm_signed_sqrt(double x);
