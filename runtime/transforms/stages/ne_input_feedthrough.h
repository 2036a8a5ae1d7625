#pragma once
// The input-feedthrough mask: one flag per input signal, set for the inputs that reach an
// algebraic equation, an output or a target (their changes need consistent re-solving).

#include "runtime/engine/ne_system.h"
#include "runtime/foundation/core/pm_vector.h"

// All flags set when all is true or the system has real discrete states or modes. With
// the system's flag byte 5 the inputs are followed by their derivatives and the mask
// covers the first half. NULL when an allocation or a pattern method fails.
PmBoolVector* ne_input_feedthrough_mask_create(NeSystem* system, bool all, PmAllocator* allocator);
