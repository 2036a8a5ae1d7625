#pragma once
// The heated box's thermal network: two thermal masses exchanging heat by conduction and
// radiation, each losing heat to a 293.15 K source, a thermal resistor heated by a
// controlled voltage, and a controlled heat flow into the second mass.

#include "runtime/engine/ne_generated_network.h"

// The generated network record, reference count 1; NULL when the allocation fails.
NeGeneratedNetwork* Samquist_network_system_create(PmAllocator* allocator);
