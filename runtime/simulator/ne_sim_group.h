#pragma once
// Simulator groups: everything that can be leased for one solver-configuration
// block: one simulation instance per solver record (item kind 0), the output
// objects of its output blocks (kind 1) and optional runtime-parameter
// observers. A gateway builds the solver records and registers a group under
// the block's path in the calling thread's registry.

#include <cstddef>
#include <cstdint>

#include "runtime/engine/ne_solver.h"
#include "runtime/engine/ne_solver_config.h"
#include "runtime/simulator/ne_sim_instance.h"

struct NeDiagTree;
struct NeSimGroup;
struct NeSimObserver;

// The caller's item table, copied.
struct NeSimItemTable {
    NeSimItem* entries;
    uint64_t count;
};

struct NeSimGroupPrivate {
    NeSimInstance** instances;          // N
    NeOutputObject** items;             // one per item
    NeOutputObjectFactory** factories;  // N, one per instance
    NeSimObserver** observers;          // one per observer
    int64_t ref_count;                  // 1 at creation
    NeSolver** solvers;                 // N; the instances hold the references
    NeSolverConfig config;              // copies for clones
    NeSolverOptions options;
    NeSimItemTable* item_table;
};

struct NeSimGroup {
    // kind 0: instance index (< N); kind 1: item index (< item count); else NULL.
    NeSimInstance* (*get_item)(NeSimGroup* self, int32_t kind, uint64_t index);
    NeSimObserver* (*get_observer)(NeSimGroup* self, uint64_t index);
    // A new group over clones of every solver record; NULL when a clone fails.
    NeSimGroup* (*clone)(NeSimGroup* self);
    void (*add_ref)(NeSimGroup* self);
    // Destroys the group when the count reaches zero.
    void (*release)(NeSimGroup* self);
    void* hook_handle;  // the first solver record's instrumentation handle
    NeSimGroupPrivate* priv;
    uint64_t network_count;
    uint64_t item_count;
    uint64_t observer_count;
};
static_assert(offsetof(NeSimGroup, hook_handle) == 5 * 8 &&
              offsetof(NeSimGroup, observer_count) == 9 * 8);

// A runtime-parameter observer over one network's solver record.
struct NeSimObserverPrivate {
    NeSolver* solver;  // one reference
    PmAllocator* allocator;
};
struct NeSimObserver {
    NeSimObserverPrivate* priv;
    void (*destroy)(NeSimObserver* self);
    // The solver's words 54 to 61: the parameter-vector lengths and tables.
    void (*sizes)(uint64_t out[8], const NeSimObserver* self);
    // Sets the parameters (solver operation 120), then reports the triggered
    // parameter assertions into the tree: 1 when none is an error, else 0.
    int32_t (*evaluate)(NeSimObserver* self, double time, const NeParameterVectors* params,
                        NeDiagTree* tree);
};

// The instance builder groups use (process-wide; set before groups are built).
// ne_instance_create by default; with none installed group creation fails.
void ne_sim_group_set_instance_builder(NeInstanceCreateFn builder);
NeInstanceCreateFn ne_sim_group_instance_builder(void);

// Builds a group over n solver records and stores it in *out (NULL when it
// cannot be built: no builder, a missing record, an item or observer naming a
// network >= n, or no memory). The group takes over the caller's reference to
// every record, also when it fails. Returns NULL.
const char* ne_sim_group_create(NeSimGroup** out, uint64_t n, NeSolver* const* solvers,
                                const NeSolverConfig* config, const NeSolverOptions* options,
                                uint64_t item_count, const NeSimItem* items,
                                uint64_t observer_count, const uint64_t* observer_networks);
NeSimGroup* ne_sim_group_clone(NeSimGroup* group);
// NULL when memory runs out; takes a reference to the solver record.
NeSimObserver* ne_sim_observer_create(NeSolver* solver);

// Builds a group as ne_sim_group_create and adds it to the calling thread's
// registry under the block path, replacing any group registered there. Returns NULL.
const char* ne_simulator_register(const char* block_path, uint64_t n, NeSolver* const* solvers,
                                  const NeSolverConfig* config, const NeSolverOptions* options,
                                  uint64_t item_count, const NeSimItem* items,
                                  uint64_t observer_count, const uint64_t* observer_networks);
