#pragma once
// Lists the owning blocks and source locations of up to five equations as host
// hyperlinks, for the step-failure, initialisation and stiffness reports.

#include <cstdint>

#include "runtime/engine/ne_system_tables.h"
#include "runtime/foundation/core/pm_vector.h"

inline constexpr int NE_EQUATION_LOCATION_SLOTS = 5;

// Writes at most buffer->count - 1 characters and a terminating zero into
// buffer->data (nothing at all when count is 0). Negative indices and equations
// without a block path are skipped; without an equation table the text is empty, and
// without a location table the equations are listed without their locations.
void ne_format_equation_locations(PmCharVector* buffer, const NeEquationRecord* equations,
                                  const NeLocationRecord* locations,
                                  const int32_t indices[NE_EQUATION_LOCATION_SLOTS]);
