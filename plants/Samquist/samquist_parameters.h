#pragma once
// The heated box's parameter record and the parameter block that carries its two
// run-time parameters (the start temperatures of Thermal Mass1 and of the thermal
// resistor) to the network's observer.

#include <cstddef>

#include "runtime/engine/ne_system.h"

// The model's parameters, only read: the unit delay's initial output, then the run-time
// parameters p0 ("RTP_C00563CC_T") and p1 ("RTP_D532F5D9_T").
struct SamquistParameters {
    double delay_initial;
    double thermal_mass1_start;
    double resistor_start;
};
// The block views p0 and p1 as one run of two doubles.
static_assert(offsetof(SamquistParameters, resistor_start) ==
              offsetof(SamquistParameters, thermal_mass1_start) + sizeof(double));

extern const SamquistParameters samquist_default_parameters;

// The block over entries 1 and 2 of the record: three empty integer views, then the two
// reals (views into the record, nothing copied).
NeParameterVectors samquist_parameter_block(const SamquistParameters* parameters);
