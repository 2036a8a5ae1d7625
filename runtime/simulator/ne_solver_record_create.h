#pragma once
// The standard solver record over a base system: the transform chain, the private and
// numerics records, the size words, flags and operations.

#include <cstdint>

#include "runtime/engine/ne_convergence_report.h"
#include "runtime/engine/ne_generated_network.h"
#include "runtime/engine/ne_solver.h"
#include "runtime/engine/ne_subsolver.h"
#include "runtime/solvers/ne_ss_ir.h"

// Takes over the reference to base. Always hands out the finished record (count 1) in
// *out and the transformed system in *out_system (NULL both when the chain fails);
// returns NULL or the sample scheduler's failure text.
const char* ne_solver_record_create(NeSolver** out, NeSystem** out_system, NeSystem* base,
                                    NeSubSolver* override, int32_t flag_a,
                                    const NeSolverConfig* config, bool host_class_zero,
                                    const PmLinearSolverKind* kind, bool transient, void* handle,
                                    int32_t setup_mode, NeIrReport* ir_report,
                                    NeConvergenceReporter* reporter, PmAllocator* allocator);

// Solver slot 72: a separate record over a rebuilt base system (system slot 406) with the
// stored configuration, flags, kind and set-up mode, no instrumentation handle, no report
// and no reporter; NULL when the base cannot be rebuilt or memory runs out.
NeSolver* ne_solver_clone(NeSolver* solver);

// Set-up of one network: the base system over the generated network (whose reference it
// takes over), then the standard record, wrapped in the switched-linear record when the
// network qualifies and the configuration asks for it. Returns NULL or a failure text:
// message 36 when a transient simulation meets frequency-domain equations (nothing built,
// the base system released). The local-solver record is not part of this build: with the
// local-solver flag set the standard record is built.
const char* ne_solver_setup(NeSolver** out, NeGeneratedNetwork* network, NeSubSolver* override,
                            int32_t flag_a, const NeSolverConfig* config,
                            const NeSolverOptions* options, const PmLinearSolverKind* kind,
                            void* handle, NeIrReport* ir_report, NeConvergenceReporter* reporter,
                            PmAllocator* allocator);
