#pragma once
// Shared by the reduced system's build and method sources.

#include "runtime/solvers/evaluators/ne_stage_tables.h"
#include "runtime/transforms/stages/ne_reduced_system.h"

// The pattern-only methods, in the order of NeReducedSystemData::patterns.
inline constexpr NeSystemMethodId ne_reduced_pattern_methods[7] = {
    NE_M24_DFDU_EXT_PATTERN, NE_M21_DFDX_EXT_PATTERN, NE_M38_Y_INPUTS_PATTERN,
    NE_M34_Y_VARS_A_PATTERN, NE_M39_Y_BLOCKS_PATTERN, NE_M35_Y_VARS_B_PATTERN,
    NE_M53_TARGET_DU_PATTERN};

// Installs the methods and builder operations on a filled record.
void ne_reduced_system_install(NeSystem* system);
