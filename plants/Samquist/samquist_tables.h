#pragma once
// Constant tables of the heated-box network (internal to plants/Samquist).

#include <cstdint>

#include "runtime/engine/ne_system_tables.h"

namespace samquist {

extern const NeIoVariable kInputs[2];
extern const NeIoVariable kOutputs[3];
extern const NeVariableRecord kVariables[9];
extern const NeEquationRecord kEquations[9];
extern const NeAssertionRecord kComponents[3];
extern const NeLocationRecord kComponentLocations[3];
extern const NeAssertionRecord kAssertions[6];
extern const NeLocationRecord kAssertionLocations[6];
extern const NeLocationRecord kEquationLocations[10];
extern const NeParameterRecord kParameters[2];
extern const NeQuantityRecord kObservables[56];
extern const uint8_t kInputIndependent[56];

// The 56 observable values, and their start values from the run-time parameters.
void observables(const double* x, const double* u, double* o);
void observable_starts(double p0, double p1, double* o);

}  // namespace samquist
