// Size words and flag bytes of a standard solver record, derived from its system.

#include <memory>

#include "runtime/engine/ne_flag_set.h"
#include "runtime/simulator/ne_solver_setup.h"

// Most words are copied one for one from the system's words, which are numbered differently. Words
// 4, 7 and 8 are derived, word 22 comes from the scheduler, and word 37 starts at zero. The table
// words are filled by ne_solver_table_words_from_system, and word 69 holds the instrumentation
// handle.
void ne_solver_size_words_from_system(NeSolver* r, const NeSystem* s, uint64_t rate_flags,
                                      void* handle) {
    r->w0_variables = s->w1_variables;
    r->w1_differential = s->w3_differential;
    r->w2_discrete_states = s->w6_discrete_states;
    r->w3_inputs = s->w4_inputs;
    // A second input block is counted when the system carries input derivatives.
    r->w4_input_blocks = s->f5_input_derivatives ? 2 : 1;
    r->w5_outputs = s->w5_outputs;
    r->w6_mass_nnz = s->w24_mass_nnz;
    // One entry per variable plus one per non-differential variable. For example, 10 variables of
    // which 4 are differential give 20 - 4 = 16.
    r->w7_extended_variables = 2 * r->w0_variables - r->w1_differential;
    // The count is (differential + inputs) by (differential + outputs). For example, 4
    // differential, 2 inputs and 3 outputs give 6 × 7 = 42.
    r->w8_linear_model_entries =
        (r->w1_differential + r->w3_inputs) * (r->w1_differential + r->w5_outputs);
    r->w9_int_args = s->w7_int_args;
    r->w10_modes = s->w8_modes;
    r->w11_real_extras = s->w9_real_extras;
    r->w12_int_extras = s->w10_int_extras;
    r->w13_zero_crossings = s->w11_zero_crossings;
    r->w14_runtime_assertions = s->w12_runtime_assertions;
    r->w15_parameter_assertions = s->w13_parameter_assertions;
    r->w16_initial_assertions = s->w14_initial_assertions;
    r->w17_zc_locations = s->w15_zc_locations;
    r->w18_equation_locations = s->w16_equation_locations;
    r->w19_runtime_assertion_locations = s->w18_runtime_assertion_locations;
    r->w20_parameter_assertion_locations = s->w19_parameter_assertion_locations;
    r->w21_initial_assertion_locations = s->w20_initial_assertion_locations;
    // Sample hits come from the scheduler's rate flags, not from the system.
    r->w22_sample_hits = rate_flags;
    r->w23_delays = s->w23_delays;
    r->w24_dfdx_nnz = s->w25_dfdx_nnz;
    r->w25_dfdu_nnz = s->w27_dfdu_nnz;
    r->w26_dfdt_nnz = s->w29_dfdt_nnz;
    r->w27_dydx_nnz = s->w34_dydx_nnz;
    r->w28_dydu_nnz = s->w37_dydu_nnz;
    r->w29_y_blocks_nnz = s->w39_y_blocks_nnz;
    r->w30_dydt_nnz = s->w40_dydt_nnz;
    r->w31_mass_dx_nnz = s->w49_mass_dx_nnz;
    r->w32_mass_du_nnz = s->w50_mass_du_nnz;
    r->w33_records = s->w58_records;
    r->w34_record_values = s->w59_record_values;
    r->w37_local_step = 0.0;
    r->w40_equations = s->w62_equations;
    r->w41_variables = s->w64_variables;
    r->w42_discrete_states = s->w65_discrete_states;
    r->w43_modes = s->w66_modes;
    r->w44_zero_crossings = s->w67_zero_crossings;
    r->w48_zc_locations = s->w71_zc_locations;
    r->w49_equation_locations = s->w72_equation_locations;
    // The table words go through the shared helper, so that every record over a system fills them
    // the same way.
    ne_solver_table_words_from_system(r, s);
    r->w69_instrument = handle;
}

void ne_solver_table_words_from_system(NeSolver* r, const NeSystem* s) {
    r->w45_runtime_assertions = s->w68_runtime_assertions;
    r->w46_parameter_assertions = s->w69_parameter_assertions;
    r->w47_initial_assertions = s->w70_initial_assertions;
    r->w50_runtime_assertion_locations = s->w74_runtime_assertion_locations;
    r->w51_parameter_assertion_locations = s->w75_parameter_assertion_locations;
    r->w52_initial_assertion_locations = s->w76_initial_assertion_locations;
    r->w53_records = s->w77_records;
    r->w54_param_a_length = s->w78_param_a_length;
    r->w55_param_a = s->w79_param_a;
    r->w56_param_b_length = s->w80_param_b_length;
    r->w57_param_b = s->w81_param_b;
    r->w58_param_c_length = s->w82_param_c_length;
    r->w59_param_c = s->w83_param_c;
    r->w60_runtime_param_length = s->w84_runtime_param_length;
    r->w61_runtime_params = s->w85_runtime_params;
    r->w64_input_blocks = s->w86_input_blocks;
    r->w65_output_blocks = s->w87_output_blocks;
    r->w66_input_table = s->w88_input_table;
    r->w67_output_table = s->w89_output_table;
    r->w68_aux = s->w90_aux;
}

namespace {

// Every variable differential, first-order inputs, constant mass, affine linear equations
// and nothing discrete, delayed or explicitly time-varying.
bool explicit_linear(const NeSolver* r, const NeSystem* s, const NeSolverFlagFacts& f) {
    // This reads the record's size words and flag bytes f0 to f4. Both must already be set, which
    // ne_solver_flags_compute ensures by writing f0 to f4 before calling it. Any of these twelve
    // counts being non-zero rules explicit-linear out.
    const uint64_t zero_words[] = {r->w2_discrete_states, r->w9_int_args,     r->w10_modes,
                                   r->w11_real_extras,    r->w12_int_extras,  r->w13_zero_crossings,
                                   r->w22_sample_hits,    r->w23_delays,      r->w26_dfdt_nnz,
                                   r->w30_dydt_nnz,       r->w31_mass_dx_nnz, r->w32_mass_du_nnz};
    for (uint64_t w : zero_words)
        if (w != 0) return false;
    // Beyond the zero counts, these conditions are needed: no m13 entry is set, equations and
    // outputs are linear, every variable is differential, both mass flags are set, no m66 or m67
    // flags are set, outputs are affine, and there is one input block.
    return !f.any_m13 && s->f4_equations_linear && s->f1_outputs_linear &&
           r->w1_differential == r->w0_variables && r->f0_mass_constant && r->f1_mass_constant_b &&
           r->f2_no_m66_flags && r->f3_no_m67_flags && r->f4_outputs_affine &&
           r->w4_input_blocks == 1;
}

// Strictly fewer than five sixths of at most 69 differential variables, something
// discrete that switches, and no explicit time dependence.
bool switched_linear(const NeSolver* r, const NeSystem* s, bool el) {
    // For the differential fraction, 12 variables with 9 differential give 54 < 60 and pass. With
    // 10 differential the test is 60 < 60, which fails. Explicit-linear systems are excluded, and
    // real extras must be zero.
    return s->f4_equations_linear && s->f1_outputs_linear && !el && r->w26_dfdt_nnz == 0 &&
           r->w30_dydt_nnz == 0 &&
           (r->w9_int_args != 0 || r->w10_modes != 0 || r->w2_discrete_states != 0) &&
           r->f1_mass_constant_b && 6 * r->w1_differential < 5 * r->w0_variables &&
           r->w1_differential <= 69 && r->w11_real_extras == 0;
}

}  // namespace

// The size words must already be set. f0 to f4 are written first because explicit_linear reads
// them back from the record.
void ne_solver_flags_compute(NeSolver* r, const NeSystem* s, const NeSolverFlagFacts& f,
                             bool transient, bool host_class_zero) {
    r->f0_mass_constant = s->f2_mass_constant != 0;
    r->f1_mass_constant_b = s->f3_mass_constant_b != 0;
    r->f2_no_m66_flags = !f.any_m66;
    r->f3_no_m67_flags = !f.any_m67;
    r->f4_outputs_affine = s->f0_outputs_affine != 0;
    r->f6_standard = 1;
    r->f12_always_one = 1;
    // Without transient simulation, DAE mode and both corrections are on, the two linear flags are
    // off, and the algebraic part follows input derivatives alone.
    if (!transient) {
        r->f5_algebraic_part = s->f5_input_derivatives != 0;
        r->f7_dae_mode = r->f10_output6_corrections = r->f11_output1_corrections = 1;
        r->f8_explicit_linear = r->f9_switched_linear = 0;
        return;
    }
    const bool el = explicit_linear(r, s, f);
    r->f8_explicit_linear = el;
    // DAE mode needs host class zero and a system that is not explicit-linear.
    r->f7_dae_mode = host_class_zero && !el;
    r->f9_switched_linear = switched_linear(r, s, el);
    // In DAE mode the algebraic part follows input derivatives. Otherwise it is set when some
    // variable is not differential.
    r->f5_algebraic_part =
        r->f7_dae_mode ? s->f5_input_derivatives != 0 : r->w0_variables != r->w1_differential;
    r->f10_output6_corrections = r->f11_output1_corrections = r->f7_dae_mode;
}

bool ne_solver_flag_facts_get(NeSystem* system, NeSolverFlagFacts* out, PmAllocator* al) {
    // The flag set is evaluated at the system's all-zero block. That block is freed right after
    // the evaluation, before the result is checked, so neither path leaks it.
    NeDaeArgs* zero = ne_system_zero_args(system, al);
    if (zero == nullptr) return false;
    NeFlagSet* flags = ne_system_eval_flag_set(system, zero, al);
    ne_dae_args_free(zero, al);
    if (flags == nullptr) return false;
    // Only an entry equal to exactly 1 counts as set. An empty vector gives false.
    auto any = [](const PmBoolVector* v) {
        for (size_t i = 0; i < v->count; ++i)
            if (v->data[i] == 1) return true;
        return false;
    };
    *out = {any(flags->m13), any(flags->m66), any(flags->m67)};
    // The facts are copied out, so the flag set can be freed before returning true.
    ne_flag_set_free(flags, al);
    return true;
}
