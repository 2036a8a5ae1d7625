#pragma once
// The standard solver record's private and numerics records, and its operations: the
// record a network of components gets when the local solver is not selected. Set-up
// fills both records; the operations adapt the simulation instance's requests to the
// transformed system, the numerics objects and the host hooks.

#include <cstdint>

#include "runtime/engine/ne_convergence_report.h"
#include "runtime/engine/ne_diag_tree.h"
#include "runtime/engine/ne_solver.h"
#include "runtime/engine/ne_stiffness_indicator.h"
#include "runtime/engine/ne_subsolver.h"
#include "runtime/solvers/nonlinear/ne_direction_solver.h"
#include "runtime/solvers/nonlinear/ne_newton_step.h"
#include "runtime/transforms/stages/ne_record_probe.h"
#include "runtime/transforms/timing/ne_sample_scheduler.h"

// The leading (differential) block of the mass matrix, for second-order systems.
struct NeMassBlockSolver {
    PmRealVector* mass_values;  // method 1's result
    NeLinearInstance* solver;   // over the leading square block of the mass pattern
    PmRealVector* block_values;
    PmRealVector* solution;
    PmIntVector* block_entries;  // mass entry behind each block entry
    // The block's pattern, kept while the solver lives: a kind may read it at each
    // factorisation (the dense one borrows it).
    PmSparsityPattern* block_pattern;
};

struct NeSolverNumerics {
    NeMassBlockSolver* mass_block;        // 1
    NeDirectionSolver* block_direction;   // 2
    NeDirectionSolver* derivative;        // 3
    PmIntVector* input_algebraic;         // 4 one per input
    PmIntVector* int_scratch;             // 5 integer discrete count
    PmRealVector* derivative_scratch;     // 6 variables
    PmIntVector* derivative_int_scratch;  //   integer discrete count
    NeStiffnessIndicator* stiffness;      // 7
    PmSparsityPattern* jacobian_pattern;  // 8 method 17
    PmSparsityPattern* mass_pattern;      //   method 0
    void* projection;                     // 9 the projection guard of ne_solver_projection_create
    double tolerance;                     // 10
    double fixed_step;                    //    stored by operation 126
    NeSolverConfig config;                // 11
    NePatternEvaluator* residual;         // 12 method 12
    NePatternEvaluator* jacobian;         //    method 18
    NePatternEvaluator* mass;             //    method 1
    NePatternEvaluator* tolerances;       //    method 90
    NePatternEvaluator* discrete_update;  //    method 64, checked
    uint8_t direct_step;                  // 13
    NeImplicitProblem* problem;           // 14
    NeNewtonStep* newton_two_maps;        // 15
    NeNewtonStep* newton_one_map;
    NeNewtonStep* newton_unit;
    NeSubSolver* initial;  // 16
    NeRecordProbe* probe;
    NeModeSolver* mode_iteration;      // 17
    PmBoolVector* event_real_changed;  // 18
    PmRealVector* event_real;
    PmBoolVector* event_modes_changed;
    PmIntVector* event_modes;
    PmRealVector* event_reals;
    PmIntVector* event_ints;
};

struct NeSolverPrivate {
    PmAllocator* allocator;
    NeSolverNumerics* numerics;
    const PmLinearSolverKind* kind;
    NeSystem* system;  // the transformed system; the record's one reference
    NeSampleScheduler* scheduler;
    PmBoolVector* input_feedthrough;  // 1: the input reaches an algebraic equation or output
    PmIntVector* block_partition;
    NeConvergenceReporter* reporter;  // optional
    NeSystem* base;                   // kept for cloning, no reference
    NeSubSolver* override;            // optional, no reference
    uint8_t flag_a;
    uint8_t host_class_zero;
    uint8_t transient;
    uint8_t pad[1];
    int32_t setup_mode;
    PmRealVector* previous_real;  // real discrete count
    PmIntVector* previous_modes;  // mode count
    NeDaeArgs* zero_args;         // the all-zero block that a NULL argument block stands for
};

inline NeSolverPrivate* ne_solver_private(NeSolver* s) {
    return static_cast<NeSolverPrivate*>(s->w70_private);
}

// A copy of args whose sample-hit view is the scheduler's current hit flags; the other
// views keep pointing at the caller's buffers (at the record's all-zero block when args is NULL).
NeDaeArgs ne_solver_args_with_hits(NeSolver* solver, const NeDaeArgs* args);

// The system method behind solver output k (0..37), or -1 when output k is an operation
// of its own.
int32_t ne_solver_output_method(int32_t k);
// Installs the standard operations: slots 71, 73 to 110, 117, 118, 120 to 122, 124 to 126,
// 128, 131, 212 and 213; 127 with the time-domain formulation, 123 with a reporter, 129
// and 130 with set-up mode 1 or 2. The solves 111 to 116 are installed by their builder.
void ne_solver_install_standard(NeSolver* solver, bool time_domain, bool reporter,
                                int32_t setup_mode);

// The operations by name.
void ne_solver_destroy(NeSolver* solver);
const char* ne_solver_state_derivative(NeSolver* s, const NeDaeArgs* args, void* result,
                                       NeDiagTree* tree);
const char* ne_solver_rate_offsets(NeSolver* s, const NeDaeArgs* args, void* result,
                                   NeDiagTree* tree);
const char* ne_solver_rate_periods(NeSolver* s, const NeDaeArgs* args, void* result,
                                   NeDiagTree* tree);
const char* ne_solver_input_flags_get(NeSolver* s, const NeDaeArgs* args, void* result,
                                      NeDiagTree* tree);
const char* ne_solver_delay_history_update(NeSolver* s, const NeDaeArgs* args, void* result,
                                           NeDiagTree* tree);
const char* ne_solver_stiffness_indicator(NeSolver* s, const NeDaeArgs* args, void* result,
                                          NeDiagTree* tree);
const char* ne_solver_fill_zero(NeSolver* s, const NeDaeArgs* args, void* result, NeDiagTree* tree);
const char* ne_solver_fill_inf(NeSolver* s, const NeDaeArgs* args, void* result, NeDiagTree* tree);
const char* ne_solver_stiffness_value(NeSolver* s, const NeDaeArgs* args, void* result,
                                      NeDiagTree* tree);
int32_t ne_solver_post_update(NeSolver* s, NeDaeArgs* args);
int32_t ne_solver_event_presolve(NeSolver* s, NeDaeArgs* args);
int32_t ne_solver_set_parameters(NeSolver* s, const NeParameterVectors* params);
void ne_solver_report_hook1(NeSolver* s, const NeDaeArgs* args);
void ne_solver_report_hook0(NeSolver* s, const NeDaeArgs* args);
int32_t ne_solver_convergence_report(NeSolver* s, const NeDaeArgs* args);
const char* ne_solver_algebraic_residual(NeSolver* s, const NeDaeArgs* args, void* result,
                                         NeDiagTree* tree);
int32_t ne_solver_hook6(NeSolver* s, const NeDaeArgs* args, void* argument);
const char* ne_solver_check_settings(NeSolver* s, const NeSolverOptions* options, NeDiagTree* tree);
const char* ne_solver_stiffness_diagnostic(NeSolver* s, const NeDaeArgs* args, void* argument,
                                           NeDiagTree* tree);
void ne_solver_set_precision_level(NeSolver* s, uint64_t level);
int32_t ne_solver_forward_411(NeSolver* s, void* a, void* b, void* c);
int32_t ne_solver_update_412(NeSolver* s, const NeDaeArgs* args, void* argument);
void ne_solver_noop(NeSolver* s);
NeSnapshot* ne_solver_snapshot_take(NeSolver* s);
const char* ne_solver_snapshot_restore(NeSnapshot* snapshot, NeSolver* s, NeDiagTree* tree);
// The precision passed to the Newton step at an event count: 1 / 10^floor(level / 100).
double ne_solver_precision_of_level(uint64_t level);
