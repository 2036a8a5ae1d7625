#pragma once
// Constant tables of the motor-and-disk network (internal to plants/Fendrow).

#include <cstdint>

#include "runtime/engine/ne_system_tables.h"

namespace fendrow {

extern const NeIoVariable kInputs[2];
extern const NeIoVariable kOutputs[6];
extern const NeVariableRecord kVariables[11];
extern const NeEquationRecord kEquations[11];
extern const NeAssertionRecord kComponents[1];
extern const NeLocationRecord kComponentLocations[1];
extern const NeAssertionRecord kAssertions[3];
extern const NeLocationRecord kAssertionLocations[3];
extern const NeLocationRecord kEquationLocations[18];
extern const NeQuantityRecord kObservables[60];
extern const uint8_t kInputIndependent[60];

// h, minus the current through the switch, from the variables and inputs.
double switch_current_term(const double* x, const double* u);
// The 60 observable values.
void observables(const double* x, const double* u, double* o);

}  // namespace fendrow
