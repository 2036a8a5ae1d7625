#pragma once
// Random-number source of the two noise signals: a minimal-standard uniform generator
// (Schrage's decomposition) and a polar-method standard normal variate. Pure functions of
// the generator state they are given, so every noise source keeps its own sequence.
#include <cstdint>

std::uint32_t Norvanth_seed_from_parameter(double p);
// Whether the generator can run from state s: 0 and 2^31 - 1 are its fixed points, on which the
// polar loop would never end.
inline bool Norvanth_state_in_range(std::uint32_t s) { return s >= 1u && s <= 2147483646u; }
double Norvanth_uniform_draw(std::uint32_t* s);
double Norvanth_gaussian_draw(std::uint32_t* s);
