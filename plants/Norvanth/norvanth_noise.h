#pragma once
// Random-number source of the two noise signals: a minimal-standard uniform generator
// (Schrage's decomposition) and a polar-method standard normal variate. Pure functions of
// the generator state they are given, so every noise source keeps its own sequence.
#include <cstdint>

std::uint32_t Norvanth_seed_from_parameter(double p);
double Norvanth_uniform_draw(std::uint32_t* s);
double Norvanth_gaussian_draw(std::uint32_t* s);
