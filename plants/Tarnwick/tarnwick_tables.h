#pragma once
// Constant tables of the motor-and-arm network (internal to plants/Tarnwick).

#include <cstdint>

#include "runtime/engine/ne_system_tables.h"

namespace tarnwick {

extern const NeIoVariable kInputs[3];
extern const NeIoVariable kOutputs[5];
extern const NeVariableRecord kVariables[7];
extern const NeEquationRecord kEquations[7];
extern const NeAssertionRecord kComponents[1];
extern const NeLocationRecord kComponentLocations[1];
extern const NeAssertionRecord kAssertions[3];
extern const NeLocationRecord kAssertionLocations[3];
extern const NeLocationRecord kEquationLocations[11];
extern const NeQuantityRecord kObservables[57];
extern const uint8_t kInputIndependent[57];

// h, minus the current through the switch, from the variables and inputs.
double switch_current_term(const double* x, const double* u);
// The 57 observable values.
void observables(const double* x, const double* u, double* o);

}  // namespace tarnwick
