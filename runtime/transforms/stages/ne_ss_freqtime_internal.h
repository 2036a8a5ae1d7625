#pragma once
// Shared by the frequency-time stage's build, constructor and method sources.

#include "runtime/solvers/evaluators/ne_stage_tables.h"
#include "runtime/transforms/stages/ne_ss_freqtime.h"

// Values methods evaluated on the sampled block; the others see the current-time block
// (the constant ones see nothing).
inline constexpr bool ne_freqtime_sampled(int values) {
    return values == NE_M18_DFDX_VALUES || values == NE_M23_DFDU_VALUES ||
           values == NE_M26_DFDT_VALUES || values == NE_M30_DFDD_VALUES;
}
// The pattern-only methods, in the order of NeFreqtimeData::patterns.
inline constexpr NeSystemMethodId ne_freqtime_pattern_methods[7] = {
    NE_M21_DFDX_EXT_PATTERN, NE_M24_DFDU_EXT_PATTERN, NE_M34_Y_VARS_A_PATTERN,
    NE_M35_Y_VARS_B_PATTERN, NE_M38_Y_INPUTS_PATTERN, NE_M39_Y_BLOCKS_PATTERN,
    NE_M53_TARGET_DU_PATTERN};

// Installs the methods and builder operations on a filled record.
void ne_ss_freqtime_install(NeSystem* system);
