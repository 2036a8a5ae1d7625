#pragma once
// The text report of one stiffness diagnostic: the time and the stiffness value, and with
// detail the source locations of the first equations the indicator flags.

#include <cstdint>

#include "runtime/engine/ne_diag_tree.h"
#include "runtime/engine/ne_solver.h"
#include "runtime/foundation/core/pm_vector.h"

// Each of the report's two parts (header, locations) is cut to this many characters.
inline constexpr size_t NE_STIFFNESS_REPORT_PART = 16384;

// Writes the report as a zero-terminated text into out (at most out->count - 1 characters;
// room for two parts of NE_STIFFNESS_REPORT_PART holds any report). Flags beyond the first
// five are counted in a warning. NULL, or the failure text of the solver's stiffness value
// (output 37) or indicator (output 34); out is then left as it was.
const char* ne_stiffness_report_write(PmCharVector* out, NeSolver* solver, const NeDaeArgs* args,
                                      NeDiagTree* tree, int32_t detailed);
