/*
 * Keeps three process-wide settings in file-scope variables with plain reads and writes. It also
 * computes a logarithmic bin index by scaling log(a/b)/log(c/b) into d bins and clamping the
 * result to 0..d-1.
 */
#include "runtime/foundation/core/pm_switches.h"

#include <cmath>

namespace {
uint8_t g_switch = 1;
double g_tolerance = 1e-6;
uint8_t g_flag = 0;
}  // namespace

void pm_set_global_switch(int on) { g_switch = static_cast<uint8_t>(on); }
int pm_get_global_switch(void) { return g_switch; }
void pm_set_global_tolerance(double tol) { g_tolerance = tol; }
double pm_get_global_tolerance(void) { return g_tolerance; }
void pm_set_global_flag(int on) { g_flag = static_cast<uint8_t>(on); }
int pm_get_global_flag(void) { return g_flag; }

uint64_t pm_log_bin_index(double a, double b, double c, uint64_t d) {
    // For example, a = 10, b = 1, c = 100, d = 3 gives floor(0.5 * 3) = 1.
    double t = std::floor(std::log(a / b) / std::log(c / b) * static_cast<double>(d));
    // Below the range (or NaN) would make the conversion undefined: take the lowest bin.
    if (!(t > 0.0)) return 0;
    if (t >= static_cast<double>(d)) return d == 0 ? 0 : d - 1;
    uint64_t k = static_cast<uint64_t>(t);
    return k < d ? k : d - 1;
}
