#pragma once
// What the target code and gateways call on the simulator layer: leases through
// the calling thread's registry, simulator operations by number, and the small
// tests and accessors the target code shares with network source files.

#include <cstdint>

#include "runtime/engine/ne_diag_tree.h"
#include "runtime/engine/ne_sim_data.h"
#include "runtime/engine/ne_sim_data_values.h"
#include "runtime/simulator/ne_sim_group.h"
#include "runtime/simulator/ne_sim_instance.h"

// Operation k + 1 of the handle with (handle, data, tree); 0 means success. The
// outputs (k = 2) and derivatives (k = 6) of a handle that has an explicit linear
// model instead come from the model. Any other operation the handle lacks (or k
// outside 0..15 and 22) fails with -1.
inline int32_t ne_simulator_call(NeSimInstance* simulator, int32_t k, NeSimData* data,
                                 NeDiagTree* tree);
// The rest of ne_simulator_call: a missing handle, k = 22, an absent operation, the linear model.
int32_t ne_simulator_call_other(NeSimInstance* simulator, int32_t k, NeSimData* data,
                                NeDiagTree* tree);
// Operation 20 with the options, the tree, two empty callbacks and no user data.
int32_t ne_simulator_initialize(NeSimInstance* simulator, const NeSolverOptions* options,
                                NeDiagTree* tree);
// The calling thread's registry's lease; NULL on a miss.
NeSimInstance* ne_simulator_lease(const char* block_path, int32_t kind, uint64_t index);
// Takes back one lease of the path from the calling thread's registry. The path leaves the
// registry only with its last lease, not with the first release: several blocks of one module
// lease the same path, each from its own clone of the group, and the others still run on
// theirs. A path the thread holds no lease of is removed outright.
void ne_simulator_release(const char* block_path);
// Takes back the lease that returned `simulator`, from the registry it came from, whichever
// thread calls: a host may run or terminate a block on another thread than the one that
// started it. Other simulators fall back to ne_simulator_release on the calling thread.
void ne_simulator_release_lease(const char* block_path, const NeSimInstance* simulator);
// 1 while the calling thread's registry holds a lease of the path (another block runs on its
// group).
int32_t ne_simulator_is_leased(const char* block_path);
// Drops the calling thread's registry once it holds no lease of any path (other blocks still
// run on it otherwise).
void ne_simulator_registry_drop(void);
int32_t ne_simulator_is_missing(const NeSimInstance* simulator);
// The address of the index-th 8-byte element.
void* ne_element_pointer(void* base, int64_t index);
// The calling thread's registry's lease of observer `index` of the group under the path; NULL
// on a miss. The observer belongs to the group: releasing the path gives it back.
NeSimObserver* ne_simulator_lease_observer(const char* block_path, uint64_t index);
// Hands the run-time parameters to the observer's network and checks its parameter
// assertions at `time`: nonzero on success, 0 with the failure in the tree (also for NULL).
int32_t ne_observer_apply(NeSimObserver* observer, double time, const NeParameterVectors* params,
                          NeDiagTree* tree);

namespace ne_simulator_detail {

// Operation k + 1 of a handle by k (0 to 15): a table read in place of a search, since this runs
// at every call the target code makes.
inline constexpr NeSimOp NeSimInstance::*kOperations[] = {
    &NeSimInstance::op1_reserved,
    &NeSimInstance::op2_mass_pattern,
    &NeSimInstance::op3_outputs,
    &NeSimInstance::op4_update,
    &NeSimInstance::op5_project,
    &NeSimInstance::op6_mass_values,
    &NeSimInstance::op7_derivatives,
    &NeSimInstance::op8_explicit_derivatives,
    &NeSimInstance::op9_zero_crossings,
    &NeSimInstance::op10_matrix_a_values,
    &NeSimInstance::op11_matrix_b_values,
    &NeSimInstance::op12_matrix_a_pattern,
    &NeSimInstance::op13_matrix_b_pattern,
    &NeSimInstance::op14_algebraic_residual,
    &NeSimInstance::op15_equation_tolerances,
    &NeSimInstance::op16_start_vectors,
};
inline constexpr int32_t kOperationCount = 16;
static_assert(sizeof kOperations / sizeof kOperations[0] == kOperationCount);

}  // namespace ne_simulator_detail

// The number ne_simulator_call takes for an operation of the handle; -1 for none of the 16.
constexpr int32_t ne_simulator_operation_number(NeSimOp NeSimInstance::*operation) {
    for (int32_t k = 0; k < ne_simulator_detail::kOperationCount; ++k)
        if (ne_simulator_detail::kOperations[k] == operation) return k;
    return -1;
}

// Inline: a caller with a constant k (the target frame) reads the operation straight from the
// handle.
inline int32_t ne_simulator_call(NeSimInstance* simulator, int32_t k, NeSimData* data,
                                 NeDiagTree* tree) {
    using namespace ne_simulator_detail;
    if (simulator != nullptr && k >= 0 && k < kOperationCount)
        if (const NeSimOp op = simulator->*kOperations[k]) return op(simulator, data, tree);
    return ne_simulator_call_other(simulator, k, data, tree);
}
