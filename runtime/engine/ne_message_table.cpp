// The message texts of the network runtime. Entries 19 to 23 are reserved
// slots that no operation adds; they hold empty texts so that every entry is
// a valid string.

#include "runtime/engine/ne_message_table.h"

// Numbered by position: NeMessageId and plain indices both address this array, so removing or
// reordering an entry shifts every later message, and the bound NE_MESSAGE_COUNT (73) must grow
// with any added entry. Entries containing %s are format strings whose arguments are texts;
// entries 17, 18, 71 and 72 take two, and entries 2, 25, 38, 39, 44 and 55 pass a finished text
// through unchanged. Entries 65 to 72 repeat 11 to 18 word for word, 61 repeats 27, and 56 is
// entry 0 without its trailing newline.
const char* const ne_message_table[NE_MESSAGE_COUNT] = {
    /*  0 */ "... (Truncated error message at maximum length of buffer.)\n",
    /*  1 */ "Unexpected internal error: diagnostic error message requested but tree is empty.",
    /*  2 */ "%s",
    /*  3 */ "Constraints are inconsistent.",
    /*  4 */ "States are inconsistent.",
    /*  5 */ "Orthogonal projection is singular.",
    /*  6 */ "Dynamic states are not consistent.",
    /*  7 */ "Failed to satisfy dynamic state constraints.",
    /*  8 */ "Equation location is:",
    /*  9 */ "line %s",
    /* 10 */ "(no line number info)",
    /* 11 */ "Unable to reduce the index of the DAE",
    /* 12 */ "Detected nonfinite (Inf or NaN) values while evaluating Jacobian",
    /* 13 */ "No differential equations",
    /* 14 */ "Stiff parameters not found",
    /* 15 */ "Not a stiff system",
    /* 16 */ "%s equation(s) are omitted.\n",
    /* 17 */ "Unable to compute the Quellan stiffness for the network connected to %s: %s.",
    /* 18 */ "Check stiffness at t = %s Stiffness indicator = %s\n",
    /* 19 */ "",
    /* 20 */ "",
    /* 21 */ "",
    /* 22 */ "",
    /* 23 */ "",
    /* 24 */
    "When local solver is selected, the NDF2 local solver choice is not supported. Either unselect "
    "local solver, or choose Backward Euler or Trapezoidal Rule on the Solver Configuration block "
    "instead.",
    /* 25 */ "%s",
    /* 26 */
    "Quellan succeeded in finding consistent states with which to start the simulation, but the "
    "states found may deviate from requested initial conditions.",
    /* 27 */ "Here is the set of components with unconverged equations:\n%s",
    /* 28 */
    "Nonlinear solver to advance time one step failed to converge due to Linear Algebra error. "
    "Failed to solve using iteration matrix.\n",
    /* 29 */ "Nonlinear solver to advance time one step failed to converge.\n",
    /* 30 */
    "Nonlinear solver to advance time one step failed to converge, residual norm too large.\n",
    /* 31 */ "Variable-step local solver failed to meet tolerance.",
    /* 32 */ "Insufficient memory budget for delay expressions history.",
    /* 33 */
    "Detected inconsistent parameters specified with simset or in the model reference hierarchy. "
    "Use the same settings for Solver, StartTime and FixedStep in the top model and all referenced "
    "models.",
    /* 34 */ "Unable to restore SimState due to model changes.",
    /* 35 */ "Failed to diagnose failure.",
    /* 36 */
    "The Quellan network contains frequency-domain equations. Transient simulation of such "
    "networks is not allowed.",
    /* 37 */
    "Explicit solvers are not supported in frequency-time equation formulation. Choose an implicit "
    "solver (ode14x, viz15o, or ode23t) or use local solver.",
    /* 38 */ "%s",
    /* 39 */ "%s",
    /* 40 */
    "First solve for initial conditions failed to converge. Trying again with all high priorities "
    "relaxed to low.",
    /* 41 */
    "Second solve for initial conditions failed to converge. Trying again with all variable "
    "targets ignored.",
    /* 42 */
    "Detected inconsistent solvers specified with simset or in the model reference hierarchy. Use "
    "the same solver in the top model and all referenced models.",
    /* 43 */
    "Detected nonfinite (Inf or NaN) values while evaluating equations or their partial "
    "derivatives at the start of initialization. Such equations may cause the initialization solve "
    "to fail. In order to fix this problem, you can either modify some equations or set different "
    "prestart values for some of the variables involved. The equations are listed below, as well "
    "as their prestart values in computational units.\n%s",
    /* 44 */ "%s",
    /* 45 */
    "Transient initialization at time %s, solving for consistent states with the modes of the "
    "model fixed, failed to converge.",
    /* 46 */
    "Transient initialization at time %s, solving for consistent states and modes, failed to "
    "converge.",
    /* 47 */
    "Solving for consistent states with discrete states of the model fixed failed to converge at "
    "time %s.",
    /* 48 */ "Steady state solve failed to converge.",
    /* 49 */ "Initial conditions solve failed to converge.",
    /* 50 */ "Stiffness calculation failed.",
    /* 51 */ "Stiffness indicator calculation failed.",
    /* 52 */ "Stiffness diagnostic failed.",
    /* 53 */
    "State derivative calculation failed, possibly due to singular upper-left (differential states "
    "and equations) corner of mass matrix.",
    /* 54 */ "Calculation for differential and algebraic state derivatives failed.",
    /* 55 */ "%s",
    /* 56 */ "... (Truncated error message at maximum length of buffer.)",
    /* 57 */ "Event iteration failed to converge within the iteration limit (100).",
    /* 58 */ "Nonlinear solver: Linear Algebra error. Failed to solve using iteration matrix.",
    /* 59 */ "Nonlinear solver failed to converge.",
    /* 60 */ "Nonlinear solver: failed to converge, residual norm too large.",
    /* 61 */ "Here is the set of components with unconverged equations:\n%s",
    /* 62 */
    "Failed to update switched linear model, due to system singularity in current configuration.",
    /* 63 */ "The following event variables changed at the last allowed iteration:\n%s",
    /* 64 */
    "All discrete sample times in your model must be an integer multiple of the local solver "
    "sample time.",
    /* 65 */ "Unable to reduce the index of the DAE",
    /* 66 */ "Detected nonfinite (Inf or NaN) values while evaluating Jacobian",
    /* 67 */ "No differential equations",
    /* 68 */ "Stiff parameters not found",
    /* 69 */ "Not a stiff system",
    /* 70 */ "%s equation(s) are omitted.\n",
    /* 71 */ "Unable to compute the Quellan stiffness for the network connected to %s: %s.",
    /* 72 */ "Check stiffness at t = %s Stiffness indicator = %s\n",
};

// Two texts with their own count, NE_FOUNDATION_MESSAGE_COUNT; ne_message does not reach them, so
// a foundation text is read by indexing this array directly, 0 for the out-of-memory failure and 1
// for the failed sparse inverse. An added text needs the count raised in the header, since the
// bound is fixed there and extra initialisers do not compile.
const char* const ne_foundation_message_table[NE_FOUNDATION_MESSAGE_COUNT] = {
    "Failure in depcols (out of memory).",
    "Sparse matrix inverse failed.",
};

// Plain indexing with no bounds check: the caller keeps k below NE_MESSAGE_COUNT. For any such k
// the result is a string literal and never null, since every slot holds one. For example,
// ne_message(NE_MSG_EMPTY_TREE) returns entry 1, the last fallback text that
// ne_diag_text_to_buffer writes when nothing else can be rendered. A format entry comes back
// unformatted, so the caller supplies the texts its %s markers expect.
const char* ne_message(std::size_t k) { return ne_message_table[k]; }
