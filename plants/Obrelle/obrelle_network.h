#pragma once
// The arm's friction network ("Obrelle/Solver Configuration_1"): one lookup table that maps
// the arm's angular velocity x (rad/s) to a torque f (N*m) opposing it. No variables or
// equations: the output depends directly on the input.

#include <cstddef>

#include "runtime/engine/ne_generated_network.h"

inline constexpr size_t OBRELLE_TABLE_SIZE = 2001;

// The generated network record, reference count 1; NULL when the allocation fails.
NeGeneratedNetwork* Obrelle_network_system_create(PmAllocator* allocator);

// The table: breakpoints -1 .. 1 by 0.001 (exactly symmetric) and the odd torque values.
const double* Obrelle_network_breakpoints();
const double* Obrelle_network_values();

// Methods 61, 65 and 84/99/100: f(x), df/dx and the observables (x, f(x)), with x the
// first input; linear inside the table and extrapolated from its end intervals outside.
int32_t Obrelle_network_lookup_output(NeGeneratedNetwork* network, const NeDaeArgsExt* args,
                                      void* result);
int32_t Obrelle_network_lookup_slope(NeGeneratedNetwork* network, const NeDaeArgsExt* args,
                                     void* result);
int32_t Obrelle_network_observables(NeGeneratedNetwork* network, const NeDaeArgsExt* args,
                                    void* result);
