#pragma once
// The runtime interface every network source file of a module includes (the
// target code, the gateways and the plant's generated network and mechanism
// files): simulation-data accessors, simulator calls and leases, the default
// diagnostic tree, the dense LU and choice solver kinds, and the calls into a
// generated network's method table.

#include <cstddef>
#include <cstdint>

#include "runtime/engine/ne_generated_network.h"
#include "runtime/engine/ne_sim_data.h"
#include "runtime/engine/ne_sim_data_values.h"
#include "runtime/engine/ne_solver_choice.h"
#include "runtime/engine/ne_system_tables.h"
#include "runtime/foundation/linsolve/ne_dense_lu_solver.h"
#include "runtime/simulator/ne_simulator_calls.h"

// Release or add a reference to a generated network; nothing for NULL.
void ne_object_release(NeGeneratedNetwork* network);
void ne_object_add_ref(NeGeneratedNetwork* network);
// Method k (0..119) of the network; -1 for another k or an empty slot.
int32_t ne_network_call_method(NeGeneratedNetwork* network, int32_t k, const NeDaeArgsExt* args,
                               void* result);
// A new result of method k from allocator k; NULL for another k or an empty slot.
void* ne_network_call_allocator(NeGeneratedNetwork* network, int32_t k, PmAllocator* allocator);
// The optional hook after the allocator slots (0 when the network has none).
int32_t ne_network_call_hook(NeGeneratedNetwork* network, void* a, void* b, void* c);
// The sum over the input blocks of rows x columns.
uint64_t ne_input_blocks_width(const NeIoVariable* blocks, uint64_t count);
// The twenty argument counts of a generated network.
void ne_network_args_layout_copy(NeDaeSizesExt* out, const NeGeneratedNetwork* network);
