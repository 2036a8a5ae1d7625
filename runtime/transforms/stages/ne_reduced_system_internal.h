#pragma once
// Shared by the reduced system's build and method sources.

#include "runtime/solvers/evaluators/ne_stage_tables.h"
#include "runtime/transforms/stages/ne_reduced_system.h"

// The pattern-only methods, in the order of NeReducedSystemData::patterns.
inline constexpr int ne_reduced_pattern_methods[7] = {24, 21, 38, 34, 39, 35, 53};

// Installs the methods and builder operations on a filled record.
void ne_reduced_system_install(NeSystem* system);
