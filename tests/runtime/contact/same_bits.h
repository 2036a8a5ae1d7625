// Bit-for-bit comparison of doubles, for the contact tests that check results to the bit.
#pragma once
#include <cstring>

inline bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
