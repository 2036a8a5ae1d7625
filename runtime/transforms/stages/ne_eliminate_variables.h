#pragma once
// The variable-elimination set-up: the constant Jacobians, equation flags and record masks
// of a system go to the elimination analysis, and a map it returns becomes a reduced system.

#include "runtime/engine/ne_system.h"

// The reduced system (taking over the caller's reference to the input), or the input
// itself, its reference untouched, when the analysis declines to eliminate. NULL, with the
// caller's reference released, when memory runs out.
NeSystem* ne_system_eliminate_variables(NeSystem* system, PmAllocator* allocator);
