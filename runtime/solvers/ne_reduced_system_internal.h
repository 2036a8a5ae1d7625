#pragma once
// Shared by the reduced system's build and method sources.

#include "runtime/solvers/ne_reduced_system.h"

// The matrix-function pairs of the reduced system: pattern method, values method (the
// values of the constant matrices 74 to 80 come first, their patterns after).
struct NeReducedPair {
    int pattern;
    int values;
};
inline constexpr NeReducedPair ne_reduced_pairs[NE_REDUCED_MATFUN_COUNT] = {
    {0, 1},   {2, 3},   {4, 5},   {6, 7},   {10, 11}, {17, 18}, {22, 23}, {25, 26},
    {27, 28}, {29, 30}, {32, 33}, {36, 37}, {40, 41}, {43, 44}, {45, 46}, {49, 50},
    {51, 52}, {57, 58}, {59, 60}, {61, 62}, {75, 74}, {77, 76}, {79, 78}, {81, 80}};

// Slot of each pattern-only method in NeReducedSystemData::patterns.
inline constexpr int ne_reduced_pattern_methods[7] = {24, 21, 38, 34, 39, 35, 53};

// Installs the methods and builder operations on a filled record.
void ne_reduced_system_install(NeSystem* system);
