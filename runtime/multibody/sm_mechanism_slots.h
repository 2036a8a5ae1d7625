// Where the mechanism solver record puts each role: the solver outputs and operations that a
// mechanism's methods and the generic mechanism operations are installed into. The one place
// that ties the roles to slot numbers.
#pragma once
#include "runtime/engine/ne_solver.h"

// Outputs by number (slot 73 + k).
inline constexpr int SM_OUTPUT_OUTPUTS = 13;       // method 5
inline constexpr int SM_OUTPUT_FEEDTHROUGH = 16;   // output-input pattern
inline constexpr int SM_OUTPUT_DERIVATIVES = 19;   // method 2, dynamics
inline constexpr int SM_OUTPUT_SIGNALS = 20;       // method 7, zero-crossing signals
inline constexpr int SM_OUTPUT_ASSERTIONS = 22;    // method 1, one integer per assertion
inline constexpr int SM_OUTPUT_UPDATE_INTS = 26;   // method 6, integer vector read at update
inline constexpr int SM_OUTPUT_INPUT_INTS = 27;    // input_ints, padded
inline constexpr int SM_OUTPUT_TOLERANCES = 35;    // method 3, first start-time array
inline constexpr int SM_OUTPUT_VALUE_RANGES = 36;  // method 4, second start-time array
inline constexpr int SM_DENSE_PATTERN_OUTPUTS[] = {0, 2, 4, 7, 9, 11, 14};
inline constexpr int SM_ZERO_VALUE_OUTPUTS[] = {1, 3, 5, 8, 10, 12, 15, 18, 24, 25, 28};
// Left empty: a simulator must not call these for a mechanism.
inline constexpr int SM_EMPTY_OUTPUTS[] = {6, 17, 21, 23, 29, 30, 34};

// Operations (slots 111 to 132).
inline constexpr auto SM_SLOT_FIRST_INITIAL_SOLVE = &NeSolver::op111_initial_solve;  // method 11
inline constexpr auto SM_SLOT_SECOND_INITIAL_SOLVE = &NeSolver::op112_initial_solve_from_states;
inline constexpr auto SM_SLOT_THIRD_INITIAL_SOLVE = &NeSolver::op113_restart;
inline constexpr auto SM_SLOT_CONSISTENT_REINIT = &NeSolver::op114_reinitialize;  // method 9
inline constexpr auto SM_SLOT_REINIT_MODES_FIXED = &NeSolver::op115_resolve_modes_fixed;
inline constexpr auto SM_SLOT_REINIT_DISCRETE_FIXED = &NeSolver::op116_resolve_discrete_fixed;
inline constexpr auto SM_SLOT_FORWARD_FIRST = &NeSolver::op117_post_update;
inline constexpr auto SM_SLOT_FORWARD_SECOND = &NeSolver::op118_event_presolve;
inline constexpr auto SM_SLOT_UPDATE_HOOK = &NeSolver::op119_update_step;  // method 10
inline constexpr auto SM_SLOT_REFRESH = &NeSolver::op120_set_parameters;   // method 0
inline constexpr auto SM_SLOT_LOG_REPORT_FIRST = &NeSolver::op121_report_hook1;
inline constexpr auto SM_SLOT_LOG_REPORT_SECOND = &NeSolver::op122_report_hook0;
inline constexpr auto SM_SLOT_SECOND_UPDATE_HOOK = &NeSolver::op123_convergence_report;
inline constexpr auto SM_SLOT_SECOND_DERIVATIVES = &NeSolver::op124_algebraic_residual;
inline constexpr auto SM_SLOT_HOST_HOOK = &NeSolver::op125_hook6;
inline constexpr auto SM_SLOT_SETTINGS_CHECK = &NeSolver::op126_check_settings;
inline constexpr auto SM_SLOT_METHOD_12 = &NeSolver::op129_forward_411;
inline constexpr auto SM_SLOT_METHOD_13 = &NeSolver::op130_update_412;
inline constexpr auto SM_SLOT_LAST_OPERATION = &NeSolver::op132_switched_linear_data;
inline constexpr auto SM_SLOT_BEGIN_OUTPUT_ONLY = &NeSolver::op210_before_outputs;
inline constexpr auto SM_SLOT_END_OF_OUTPUTS = &NeSolver::op211_after_outputs;
