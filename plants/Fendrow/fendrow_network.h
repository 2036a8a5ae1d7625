#pragma once
// The motor-and-disk plant's physical network: a DC motor behind a switch driving,
// through a gear box of ratio 40, a disk tied to the frame by a rotational spring.

#include "runtime/engine/ne_generated_network.h"

// The generated network record, reference count 1; NULL when the allocation fails.
NeGeneratedNetwork* Fendrow_network_system_create(PmAllocator* allocator);
