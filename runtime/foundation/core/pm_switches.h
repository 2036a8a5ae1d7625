// Process-wide runtime switches (set, if at all, before a simulation starts) and the
// logarithmic bin index used to pick a number of sub-steps.
#pragma once
#include <cstdint>

void pm_set_global_switch(int on);  // stored as one byte; initially 1
int pm_get_global_switch(void);
void pm_set_global_tolerance(double tol);  // initially 1e-6
double pm_get_global_tolerance(void);
void pm_set_global_flag(int on);  // stored as one byte; initially 0
int pm_get_global_flag(void);

// Index of a among d bins dividing [b, c] evenly on a log scale, at most d - 1.
// For 0 < b < a and c > b; a <= b gives bin 0.
uint64_t pm_log_bin_index(double a, double b, double c, uint64_t d);
