#pragma once
// The handle shared by simulation instances (item kind 0 of a simulator group)
// and output-only objects (kind 1): 38 words, word 0 the private record and
// word k operation k. The target code calls the operations by number; the group
// only creates and destroys handles. Also the output-object factory that every
// instance hands to its group, and the item that names one output object.

#include <cstddef>
#include <cstdint>

#include "runtime/engine/ne_sim_data.h"
#include "runtime/engine/ne_solver.h"
#include "runtime/engine/ne_solver_config.h"

struct NeDiagTree;
struct NeSnapshot;
struct NeLinearModel;
struct NeInstanceSizes;
struct NeSimInstance;

// Operations 1 to 16 and 23: 0 on success, -1 on failure with the reasons in the tree.
typedef int32_t (*NeSimOp)(NeSimInstance* self, NeSimData* data, NeDiagTree* tree);
typedef void (*NeSimCallback)(void* user_data);

struct NeSimInstance {
    void* priv;
    NeSimOp op1_reserved;
    NeSimOp op2_mass_pattern;
    NeSimOp op3_outputs;
    NeSimOp op4_update;
    NeSimOp op5_project;
    NeSimOp op6_mass_values;
    NeSimOp op7_derivatives;
    NeSimOp op8_explicit_derivatives;
    NeSimOp op9_zero_crossings;
    NeSimOp op10_matrix_a_values;
    NeSimOp op11_matrix_b_values;
    NeSimOp op12_matrix_a_pattern;
    NeSimOp op13_matrix_b_pattern;
    NeSimOp op14_algebraic_residual;
    NeSimOp op15_equation_tolerances;
    NeSimOp op16_start_vectors;
    void (*op17_sizes)(NeInstanceSizes* out, NeSimInstance* self);
    void (*op18_state_descriptors)(NeSimInstance* self, void* out_triples);
    void (*op19_sample_times)(NeSimInstance* self, NeSimView* periods, NeSimView* offsets);
    int32_t (*op20_initialize)(NeSimInstance* self, const NeSolverOptions* options,
                               NeDiagTree* tree, NeSimCallback before_solve,
                               NeSimCallback after_solve, void* user_data);
    NeLinearModel* (*op21_linear_model)(NeSimInstance* self);
    int32_t (*op22_switched_linear_data)(NeSimInstance* self, void* a, void* b, void* c);
    NeSimOp op23_stiffness_check;
    void (*op24_destroy)(NeSimInstance* self);
    NeSnapshot* (*op25_simstate_get)(NeSimInstance* self);
    int32_t (*op26_simstate_set)(NeSnapshot* snapshot, NeSimInstance* self, NeDiagTree* tree);
    // Data words: copies of the solver record's words 44, 48 and 54 to 61.
    const NeAssertionRecord* w27_zero_crossings;
    const NeLocationRecord* w28_zc_locations;
    uint64_t w29_36_parameter_words[8];
    void (*op37_noop)(NeSimInstance* self);
};
static_assert(offsetof(NeSimInstance, op3_outputs) == 3 * 8);
static_assert(offsetof(NeSimInstance, op20_initialize) == 20 * 8);
static_assert(offsetof(NeSimInstance, op24_destroy) == 24 * 8);
static_assert(offsetof(NeSimInstance, w27_zero_crossings) == 27 * 8);
static_assert(offsetof(NeSimInstance, op37_noop) == 37 * 8);
static_assert(sizeof(NeSimInstance) == 38 * 8);

// An output-only object has the instance's slot layout.
typedef NeSimInstance NeOutputObject;

// One output object of a group: which network's factory builds it, for which
// output block.
struct NeSimItem {
    uint64_t network;
    int64_t output_block;
};
static_assert(sizeof(NeSimItem) == 16);

// Builds the output objects of one network (operation 0); destroyed by its group.
struct NeOutputObjectFactory {
    NeOutputObject* (*create)(NeOutputObjectFactory* self, NeSimItem item);
    void (*destroy)(NeOutputObjectFactory* self);
    void* priv;
};

// The shape of the instance builder: builds the instance over the solver record
// and stores its output-object factory in *factory_slot (the caller then owns
// the factory). On success the instance has taken over the caller's reference to
// the record; on failure (NULL) the caller keeps it.
typedef NeSimInstance* (*NeInstanceCreateFn)(NeOutputObjectFactory** factory_slot, NeSolver* solver,
                                             PmAllocator* allocator);
