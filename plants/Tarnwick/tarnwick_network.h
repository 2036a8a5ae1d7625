#pragma once
// The motor-and-arm plant's physical network: a DC motor behind a switch, its shaft driven
// through a gear box of ratio 25 by the arm's angular velocity, the interface torque going
// back to the arm.

#include "runtime/engine/ne_generated_network.h"

// The generated network record, reference count 1; NULL when the allocation fails.
NeGeneratedNetwork* Tarnwick_network_system_create(PmAllocator* allocator);
