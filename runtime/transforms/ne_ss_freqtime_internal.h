#pragma once
// Shared by the frequency-time stage's build, constructor and method sources.

#include "runtime/transforms/ne_ss_freqtime.h"

// The computed matrix methods: pattern method, values method (the constant matrices 74 to
// 80 give their values first).
struct NeFreqtimePair {
    int pattern;
    int values;
};
inline constexpr NeFreqtimePair ne_freqtime_pairs[NE_FREQTIME_MATFUN_COUNT] = {
    {0, 1},   {2, 3},   {4, 5},   {6, 7},   {10, 11}, {17, 18}, {22, 23}, {25, 26},
    {27, 28}, {29, 30}, {32, 33}, {36, 37}, {40, 41}, {43, 44}, {45, 46}, {49, 50},
    {51, 52}, {57, 58}, {59, 60}, {61, 62}, {75, 74}, {77, 76}, {79, 78}, {81, 80}};
// Values methods evaluated on the sampled block; the others see the current-time block
// (the constant ones see nothing).
inline constexpr bool ne_freqtime_sampled(int values) {
    return values == 18 || values == 23 || values == 26 || values == 30;
}
// Slot of each pattern-only method in NeFreqtimeData::patterns.
inline constexpr int ne_freqtime_pattern_methods[7] = {21, 24, 34, 35, 38, 39, 53};

// Installs the methods and builder operations on a filled record.
void ne_ss_freqtime_install(NeSystem* system);
