#pragma once
// The standard solver record over a base system: the transform chain, the private and
// numerics records, the size words, flags and operations.

#include <cstdint>

#include "runtime/engine/ne_convergence_report.h"
#include "runtime/engine/ne_generated_network.h"
#include "runtime/engine/ne_solver.h"
#include "runtime/engine/ne_subsolver.h"
#include "runtime/foundation/linsolve/pm_linear_solver.h"
#include "runtime/transforms/stages/ne_ss_ir.h"

// The failure text of a build that ran out of memory.
inline constexpr const char* NE_SOLVER_RECORD_OUT_OF_MEMORY =
    "Out of memory while building the solver record.";

// Takes over the reference to base. Hands out the finished record (count 1) in *out and
// the transformed system in *out_system and returns NULL or the sample scheduler's
// failure text; when the chain or an allocation fails, everything built (base included)
// is released, both are NULL and the result is NE_SOLVER_RECORD_OUT_OF_MEMORY.
const char* ne_solver_record_create(NeSolver** out, NeSystem** out_system, NeSystem* base,
                                    NeSubSolver* override, int32_t flag_a,
                                    const NeSolverConfig* config, bool host_class_zero,
                                    const PmLinearSolverKind* kind, bool transient, void* handle,
                                    int32_t setup_mode, NeIrReport* ir_report,
                                    NeConvergenceReporter* reporter, PmAllocator* allocator);

// Solver slot 72: a separate record (count 1) over a rebuilt base system and a clone of the
// override, built with the stored configuration, flags, kind and set-up mode, without
// instrumentation, index-reduction argument or reporter; NULL when it cannot be built.
NeSolver* ne_solver_clone(NeSolver* solver);

// Set-up of one network: the base system over the generated network (whose reference it
// takes over), then the standard record, wrapped in the switched-linear record when the
// network qualifies and the configuration asks for it. Returns NULL or a failure text:
// message 36 when a transient simulation meets frequency-domain equations (nothing built,
// the base system released); NE_SOLVER_RECORD_OUT_OF_MEMORY, with *out NULL and nothing
// left, when the standard or the local-solver record cannot be built. With the configuration's
// local-solver flag set the result is the local-solver record.
const char* ne_solver_setup(NeSolver** out, NeGeneratedNetwork* network, NeSubSolver* override,
                            int32_t flag_a, const NeSolverConfig* config,
                            const NeSolverOptions* options, const PmLinearSolverKind* kind,
                            void* handle, NeIrReport* ir_report, NeConvergenceReporter* reporter,
                            PmAllocator* allocator);
