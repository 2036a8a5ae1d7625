#pragma once
// Shared by the frequency-time stage's build, constructor and method sources.

#include "runtime/solvers/evaluators/ne_stage_tables.h"
#include "runtime/transforms/stages/ne_ss_freqtime.h"

// Values methods evaluated on the sampled block; the others see the current-time block
// (the constant ones see nothing).
inline constexpr bool ne_freqtime_sampled(int values) {
    return values == 18 || values == 23 || values == 26 || values == 30;
}
// The pattern-only methods, in the order of NeFreqtimeData::patterns.
inline constexpr int ne_freqtime_pattern_methods[7] = {21, 24, 34, 35, 38, 39, 53};

// Installs the methods and builder operations on a filled record.
void ne_ss_freqtime_install(NeSystem* system);
