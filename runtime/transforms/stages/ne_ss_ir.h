#pragma once
// The index-reduction stage ("ne_ss_ir_"): algebraic equations that hide constraints on
// the differential variables are replaced by their time derivative C (F_x x' + F_u u' +
// F_t) = 0, so that those variables get mass-matrix rows from them; the undifferentiated
// constraint C F stays available as methods 42 to 46. The new system's inputs are the
// inner inputs followed by their time derivatives.

#include <cstdint>

#include "runtime/engine/ne_solver_config.h"
#include "runtime/engine/ne_system.h"
#include "runtime/transforms/stages/ne_ir_analysis.h"

// The caller's report of the constrained variables: one group per hidden constraint.
struct NeIrReportGroup {
    void (*add_variable)(NeIrReportGroup* self, const NeVariableRecord* variable);
};
struct NeIrReport {
    NeIrReportGroup* (*start_group)(NeIrReport* self);
};

// The stage's private record (word 416).
struct NeIrData {
    NeSystem* inner;  // one reference held
    PmSparsityPattern* p25;
    PmSparsityPattern* p22;
    PmSparsityPattern* p22_joined;  // inner 22 with W's pattern on its right
    PmSparsityPattern* p24;
    PmSparsityPattern* p24_full;  // equations x 2p
    PmSparsityPattern* p38;       // widened by p empty columns
    PmSparsityPattern* p39;
    PmSparsityPattern* p53;
    PmSparsityPattern* p0;      // inner mass matrix
    PmRealVector* mass_inner;   // its values
    PmRealVector* residual;     // scratch for method 42
    PmIntVector* c_columns;     // C's columns holding entries
    PmSparsityPattern* p0_new;  // inner mass united with L
    PmSparsityPattern* p27;
    PmSparsityPattern* p17;
    PmSparsityPattern* p29;
    PmSparsityPattern* p2;  // rows renumbered into the new mass matrix's entries
    PmSparsityPattern* p4;
    PmSparsityPattern* p36;  // columns doubled
    PmSparsityPattern* p6;   // renumbered, columns doubled
    PmSparsityPattern* p10;
    PmSparsityPattern* p77;               // columns doubled
    PmIntVector* mass_map;                // inner mass entry -> new mass entry
    PmIntVector* l_map;                   // L entry -> new mass entry
    PmIntVector* input_derivative_flags;  // method 65, 2p entries
    PmBoolVector* m66;
    PmBoolVector* m67;
    PmBoolVector* m69;
    PmMatrixExpr* c_n30;  // methods 45/46
    PmAllocator* allocator;
    NeSolverConfig config;  // kept for rebuilds
    uint64_t p22_nnz;
    NeIrAnalysis* analysis;
};

// The analysis over the inner system's pairs (18, 17), (23, 22), (26, 25): general (its
// refresh every update when refresh_always) when a flagged entry is set, else frozen.
// Takes over the masks; NULL when an allocation fails.
NeIrAnalysis* ne_ir_analysis_create(NeSystem* inner, PmBoolVector* candidate, PmBoolVector* flagged,
                                    bool refresh_always, PmAllocator* allocator);

// The new system (reference count 1), or the inner system itself when nothing is to be
// differentiated. Takes over the caller's reference; NULL (the reference released) when
// an allocation fails.
NeSystem* ne_ss_ir_system_create(NeSystem* inner, const NeSolverConfig* config, NeIrReport* report,
                                 PmAllocator* allocator);
// Operation 406: the builder again over the same inner system (own reference), no report.
NeSystem* ne_ss_ir_system_rebuild(NeSystem* self);

// The candidate and flagged masks of the inner system's algebraic equations.
bool ne_ss_ir_masks(NeSystem* inner, PmBoolVector** candidate, PmBoolVector** flagged,
                    PmAllocator* allocator);
