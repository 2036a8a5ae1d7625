#pragma once
// Output-only simulators: each output block of a network computes its group of
// network outputs from the input signals and the packed state that the target
// code routes to it. One factory per simulation instance builds them.

#include <cstddef>
#include <cstdint>

#include "runtime/engine/ne_solver.h"
#include "runtime/foundation/sparse/pm_pattern.h"
#include "runtime/simulator/ne_instance.h"
#include "runtime/simulator/ne_instance_support.h"
#include "runtime/simulator/ne_sim_instance.h"

struct NeOutputObjectPrivate {
    NeSolver* solver;  // one reference
    int64_t block;
    PmRealVector* all_outputs;  // every network output (solver output 13)
    PmBoolVector mask;          // outputs of this block
    PmIntVector kept;           // their indices, in order
    PmRealVector cache;         // the block's outputs of the last full call
    PmIntVector ports;          // 4 per signal, then the packed-state width when nonzero
    PmBoolVector feedthrough;   // one flag per input port of the block
    NeBlockInputUnpacker* unpacker;
    NeInstanceSizes sizes;
    uint8_t pattern_written[2];
    NeLinearModel* linear_model;
    PmMatrixExpr* matrix_b;  // the masked analytic Jacobian; NULL when absent
    PmMatrixExpr* matrix_a;  // the masked host-hook Jacobian; NULL when absent
    PmAllocator* allocator;
};

// The factory of the output objects over one solver record (takes a reference);
// NULL when memory runs out.
NeOutputObjectFactory* ne_output_object_factory_create(NeSolver* solver, PmAllocator* allocator);

// The transpose of an output-input incidence pattern (rows outputs, columns
// inputs): column o lists the input signals that reach output o. With fold set
// the two halves of the input columns (second-order inputs) are merged first.
// NULL when memory runs out.
PmSparsityPattern* ne_pattern_transpose_folded(const PmSparsityPattern* pattern, int fold,
                                               PmAllocator* allocator);

int32_t ne_output_object_nothing(NeSimInstance*, NeSimData*, NeDiagTree*);
int32_t ne_output_object_outputs(NeSimInstance* self, NeSimData* data, NeDiagTree* tree);
int32_t ne_output_object_matrix_a_values(NeSimInstance* self, NeSimData* data, NeDiagTree* tree);
int32_t ne_output_object_matrix_a_pattern(NeSimInstance* self, NeSimData* data, NeDiagTree* tree);
int32_t ne_output_object_matrix_b_values(NeSimInstance* self, NeSimData* data, NeDiagTree* tree);
int32_t ne_output_object_matrix_b_pattern(NeSimInstance* self, NeSimData* data, NeDiagTree* tree);
void ne_output_object_sizes(NeInstanceSizes* out, NeSimInstance* self);
void ne_output_object_sample_times(NeSimInstance* self, NeSimView* periods, NeSimView* offsets);
NeLinearModel* ne_output_object_linear_model(NeSimInstance* self);
int32_t ne_output_object_switched_linear_data(NeSimInstance* self, void* a, void* b, void* c);
void ne_output_object_destroy(NeSimInstance* self);
NeSnapshot* ne_output_object_simstate_get(NeSimInstance* self);
