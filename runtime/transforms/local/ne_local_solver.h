// The local solver: a network advancing itself with its own fixed step h, seen by the host as
// a discrete-time block whose discrete states are the network's x, d and d' and whose modes
// are m and m'. This header holds its private record, the argument view, the step messages
// and the numbers of the initial and steady-state solves.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/engine/ne_convergence_report.h"
#include "runtime/engine/ne_solver.h"
#include "runtime/engine/ne_solver_config.h"
#include "runtime/engine/ne_subsolver.h"
#include "runtime/engine/ne_system.h"
#include "runtime/foundation/core/ne_dae.h"
#include "runtime/foundation/linsolve/pm_linear_solver.h"
#include "runtime/solvers/evaluators/ne_refresh_policy.h"
#include "runtime/transforms/local/ne_local_step.h"
#include "runtime/transforms/timing/ne_sample_scheduler.h"

struct NeLocalSolverIteration;

// The record's private record (its word 70).
struct NeLocalSolverData {
    PmAllocator* allocator;
    NeSystem* system;  // transformed; one reference owned
    NeSolverConfig config;
    PmRealVector* tolerances;  // variable-step absolute tolerances (n)
    NeSolverOptions last_options;
    NeConvergenceReporter* reporter;  // optional
    NeLocalStep* step;                // step h
    NeLocalStep* fine_step;           // step h/100, built on demand
    const PmLinearSolverKind* kind;
    NeSampleScheduler* scheduler;
    NeRefreshPolicy* refresh;
    uint8_t refresh_primed;
    uint8_t linear;
    uint8_t pad0[6];
    PmBoolVector* all_true;  // one 1 per input: published as word 62
    PmIntVector* block_partition;
    NeVariableRecord* state_table;  // n + 2p
    NeModeRecord* mode_table;       // 2q
    NeSystem* untransformed;        // borrowed
    NeSubSolver* initial_override;
    int32_t setup_mode;
    uint8_t trace;
    uint8_t pad1[3];
    NeLocalSolverIteration* iteration;
    int16_t newton_counter;
    NeDaeArgs* zero_args;  // all-zero, of the system's sizes: the set-up's block and the view of
                           // the record's all-zero block, which a NULL argument block stands for
};

// dst = args with vectors 0, 5 and 6 re-pointed into args' own modes and discrete states:
// modes from entry q (future) or 0, x from entry 0, discrete states from entry n + p
// (future) or n; vector 7 is the scheduler's hit flags. Shares the storage; allocates nothing.
NeDaeArgs* ne_local_solver_view_args(NeDaeArgs* dst, const NeSolver* record, const NeDaeArgs* args,
                                     bool future);

// The text of a failed step's code: 3 residual too large, 4 tolerance not met, 2 linear
// algebra, anything else the plain failure.
const char* ne_local_solver_step_message(int code);

// The three step sizes the initial solve tries: 0.01 h, 0.1 h, h, or for a steady-state start
// 1e10 h, 1e6 h, 100 h.
void ne_local_solver_initial_steps(double h, bool steady_state, double out[3]);

// The deviation test of an ordinary start: D1 the change over two steps of a, D2 over one
// step of 0.5 a after the first (both against the start S). Variable j from `first` on
// deviates when |D2_j| > max(|S_j| rtol, atol) and |D2_j| > 1.1 |D1_j|, both strictly.
bool ne_local_solver_deviates(const PmRealVector* d1, const PmRealVector* d2,
                              const PmRealVector* start, size_t first, double rtol, double atol);
