// The runtime's 32-bit linear congruential generator: s = s * 1248984637 + 263941511 mod 2^32.
// Every draw steps the state before reading it; callers reseed with a fixed seed before each
// use, so every run draws the same numbers.
#pragma once
#include <cstdint>

void sm_lcg_seed(uint32_t* s, uint32_t seed);
uint32_t sm_lcg_exchange(uint32_t* s, uint32_t v);  // the previous state
uint32_t sm_lcg_next(uint32_t* s);                  // bit 31 of the new state
// Uniform in [0, n) by rejection on as many top bits as n has; n = 0 gives the whole new
// state, n = 1 gives 0 after one step.
uint32_t sm_lcg_below(uint32_t* s, uint32_t n);
int32_t sm_lcg_range(uint32_t* s, int32_t lo, int32_t hi);
double sm_lcg_uniform(uint32_t* s, double x);    // [0, x)
double sm_lcg_symmetric(uint32_t* s, double x);  // [-x, x)
