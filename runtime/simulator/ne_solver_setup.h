#pragma once
// Solver set-up: the transform chain that turns a network's base system into the system
// a standard solver record sees, and the rules that derive the record's size words and
// flag bytes from that system.

#include <cstdint>

#include "runtime/engine/ne_solver.h"
#include "runtime/engine/ne_solver_config.h"
#include "runtime/engine/ne_system.h"
#include "runtime/transforms/stages/ne_ss_ir.h"

// Stage labels, offered to the instrumentation hook in chain order.
inline constexpr const char* NE_STAGE_CRUDE = "ne_ss_crude_";
inline constexpr const char* NE_STAGE_FREQTIME = "ne_ss_freqtime_";
inline constexpr const char* NE_STAGE_REG = "ne_ss_reg_";
inline constexpr const char* NE_STAGE_IR = "ne_ss_ir_";
inline constexpr const char* NE_STAGE_OPT = "ne_ss_opt_";

// The chain over base (whose reference it takes over): the frequency-time expansion with
// variable elimination (when the configuration selects that formulation), regularisation,
// index reduction (transient only) and constant-term caching; a stage that does not apply passes its
// input on. NULL (every reference released) when a stage fails to build.
NeSystem* ne_system_transform_chain(NeSystem* base, const NeSolverConfig* config, bool transient,
                                    void* handle, NeIrReport* ir_report, PmAllocator* allocator);

// True when one of the system's equations (as many as it has variables) is
// frequency-domain.
bool ne_system_has_frequency_domain_equations(const NeSystem* system);

// Size words 0 to 61 and 64 to 69 of a standard record from the transformed system;
// rate_flags is the scheduler's number of rate flags.
void ne_solver_size_words_from_system(NeSolver* solver, const NeSystem* system, uint64_t rate_flags,
                                      void* handle);

// Words 45 to 47, 50 to 61 and 64 to 68: the system's assertion, location, record,
// parameter and input/output tables as every record over a system publishes them.
void ne_solver_table_words_from_system(NeSolver* solver, const NeSystem* system);

// What the flag rules read besides the size words: whether any entry of system methods
// 13, 66 and 67 is set.
struct NeSolverFlagFacts {
    bool any_m13;
    bool any_m66;
    bool any_m67;
};
// The thirteen flag bytes from the system, the facts and the record's size words.
void ne_solver_flags_compute(NeSolver* solver, const NeSystem* system,
                             const NeSolverFlagFacts& facts, bool transient, bool host_class_zero);
// The facts, from the system's methods at its all-zero block. False when an evaluation
// or allocation fails.
bool ne_solver_flag_facts_get(NeSystem* system, NeSolverFlagFacts* out, PmAllocator* allocator);
