#pragma once
// The two records a network's gateway hands to the runtime and that every layer
// copies by value: the solver-configuration block (24 words) and the host's
// solver options (7 words). Fields sit at their natural alignment; the padding
// is spelled out so that a value-initialised record is all zero.

#include <cstddef>
#include <cstdint>

struct NeSolverConfig {
    uint8_t carried_flag;
    uint8_t variable_step_scheduler;  // set: the variable-step sample scheduler
    uint8_t switched_linear_request;
    uint8_t non_transient;  // set: no transient checks, DAE-mode solver flags
    uint8_t pad0[4];
    double relative_tolerance;
    double absolute_tolerance;
    double minimum_step;
    uint8_t local_trace;
    uint8_t class_override;  // override the initialisation priorities
    uint8_t pad4[6];
    int64_t continuation_budget;
    uint8_t freqtime_suppress;
    uint8_t pad6[7];
    uint64_t carried_word_a;
    uint8_t steady_state_start;
    uint8_t pad8[7];
    double tolerance;
    uint8_t local_solver;  // set: build the local-solver record
    uint8_t pad10[3];
    int32_t local_solver_choice;  // 0 backward Euler, 1 trapezoidal, 2 NDF2, 3 variable, 4 none
    double local_step;
    uint8_t fixed_iteration;
    uint8_t pad12[7];
    int64_t newton_iterations;
    int64_t event_rounds;
    uint8_t mode_iteration_override;
    uint8_t pad15[7];
    int64_t mode_rounds;
    int32_t linear_solver_choice;  // 1 sparse LU, 2 dense LU, else the choice kind
    int32_t formulation;           // 1 frequency-time
    uint64_t delay_budget;         // kilobytes
    uint64_t carried_word_b;
    double carried_real_c;
    uint64_t carried_word_d;
    uint64_t carried_word_e;
    uint64_t carried_word_f;
};
static_assert(sizeof(NeSolverConfig) == 24 * 8);
static_assert(offsetof(NeSolverConfig, relative_tolerance) == 1 * 8);
static_assert(offsetof(NeSolverConfig, local_trace) == 4 * 8);
static_assert(offsetof(NeSolverConfig, continuation_budget) == 5 * 8);
static_assert(offsetof(NeSolverConfig, tolerance) == 9 * 8);
static_assert(offsetof(NeSolverConfig, local_solver_choice) == 10 * 8 + 4);
static_assert(offsetof(NeSolverConfig, local_step) == 11 * 8);
static_assert(offsetof(NeSolverConfig, mode_rounds) == 16 * 8);
static_assert(offsetof(NeSolverConfig, formulation) == 17 * 8 + 4);
static_assert(offsetof(NeSolverConfig, carried_word_f) == 23 * 8);

struct NeSolverOptions {
    int32_t host_solver_class;  // 0, 1 or 2; 0 selects DAE mode
    uint8_t pad0[4];
    double carried_real;
    uint8_t event_flag_a;
    uint8_t event_flag_b;
    uint8_t pad2[6];
    double fixed_step;
    double start_time;
    uint8_t selector_1;
    uint8_t selector_2;
    uint8_t local_mode;
    uint8_t pad5;
    int32_t setup_mode;  // 1 or 2 install solver operations 129 and 130
    double network_identity;
};
static_assert(sizeof(NeSolverOptions) == 7 * 8);
static_assert(offsetof(NeSolverOptions, event_flag_a) == 2 * 8);
static_assert(offsetof(NeSolverOptions, fixed_step) == 3 * 8);
static_assert(offsetof(NeSolverOptions, start_time) == 4 * 8);
static_assert(offsetof(NeSolverOptions, selector_1) == 5 * 8);
static_assert(offsetof(NeSolverOptions, setup_mode) == 5 * 8 + 4);
static_assert(offsetof(NeSolverOptions, network_identity) == 6 * 8);

// The configuration template of a network of components as the generated code fixes it
// when no block parameter changes it: sparse LU, the switched-linear request, tolerances
// 1e-3 and 1e-6, minimum step and tolerance 1e-9, local step 0.001 and the values below.
constexpr NeSolverConfig ne_solver_config_template() {
    NeSolverConfig c{};
    c.switched_linear_request = 1;
    c.relative_tolerance = 0.001;
    c.absolute_tolerance = 1e-6;
    c.minimum_step = 1e-9;
    c.continuation_budget = 100;
    c.carried_word_a = 1;
    c.tolerance = 1e-9;
    c.local_step = 0.001;
    c.newton_iterations = 3;
    c.event_rounds = 2;
    c.mode_rounds = 2;
    c.linear_solver_choice = 1;
    c.delay_budget = 1024;
    c.carried_word_b = 1;
    c.carried_real_c = 0.001;
    c.carried_word_e = 1024;
    c.carried_word_f = 1;
    return c;
}
