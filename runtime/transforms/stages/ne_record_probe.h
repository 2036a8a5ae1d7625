// The record-value probe: measures how the network's record values (system method 87) move
// with the variables, and inverts that map for the values that each move with exactly one
// variable, so that targets on record values become variable values.
#pragma once
#include <cstddef>

#include "runtime/engine/ne_diag_tree.h"
#include "runtime/engine/ne_system_tables.h"
#include "runtime/foundation/linsolve/pm_linear_solver.h"
#include "runtime/solvers/evaluators/ne_evaluators.h"

struct NeRecordProbeState {
    PmLinearSolver* solver;      // the matched block, factored; NULL when nothing matched
    PmRealVector* base;          // record values at the zero variable vector
    PmBoolVector* matched_rows;  // over the record values
    PmRealVector* rhs;           // matched count
    PmBoolVector* matched_vars;  // over the variables
    PmRealVector* block_values;  // the matched block's entries
    PmRealVector* solution;      // matched count
    PmRealVector* work;          // record-value count
    NeDiagTree* tree;            // evaluation failures of apply
    PmAllocator* allocator;
};

struct NeRecordProbe {
    NeRecordProbeState* state;
    // The variables of target from the record values at source (evaluated with values);
    // the real discrete states and modes are copied from source.
    void (*apply)(NeRecordProbe* self, NeDaeArgs* target, NePatternEvaluator* values,
                  const NeDaeArgs* source);
    void (*destroy)(NeRecordProbe* self);
};
static_assert(sizeof(NeRecordProbe) == 3 * 8);

// flags: method 88 over the record values (only flagged values are probed); values: the
// pattern evaluator of method 87 at the zero block, which the probe destroys on success.
// NULL when an allocation or the matched block's factorisation fails (values then stays
// the caller's).
NeRecordProbe* ne_record_probe_create(const PmBoolVector* flags, NePatternEvaluator* values,
                                      const PmLinearSolverKind* kind, PmAllocator* allocator);

// Prints "AC initialization unmatched variable: <name>" for each variable the probe left
// unmatched.
void ne_record_probe_report_unmatched(const PmBoolVector* matched_vars,
                                      const NeVariableRecord* variables);
