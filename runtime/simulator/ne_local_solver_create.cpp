// Building, cloning and destroying the local-solver record.

#include <algorithm>
#include <initializer_list>

#include "runtime/engine/ne_flag_set.h"
#include "runtime/engine/ne_host_hooks.h"
#include "runtime/engine/ne_instrument_hook.h"
#include "runtime/engine/ne_message_table.h"
#include "runtime/foundation/core/pm_switches.h"
#include "runtime/simulator/ne_local_solver_record.h"
#include "runtime/simulator/ne_solver_record_create.h"
#include "runtime/simulator/ne_solver_setup.h"
#include "runtime/solvers/nonlinear/ne_solver_factories.h"
#include "runtime/transforms/local/ne_local_solver_iteration.h"
#include "runtime/transforms/local/ne_step_hook.h"
#include "runtime/transforms/local/ne_variable_step.h"

namespace {

// w70_private holds this record's own data, set by ne_local_solver_create.
NeLocalSolverData* data_of(NeSolver* r) { return static_cast<NeLocalSolverData*>(r->w70_private); }

// The iteration passes (and with them the fine step) are switched on.
bool iteration_switched(const NeSolverConfig& c) {
    // Both the global switch and either no fixed iteration or the mode-iteration override are
    // needed.
    return pm_get_global_switch() != 0 &&
           (c.fixed_iteration == 0 || c.mode_iteration_override != 0);
}

// The filler record for each future copy of a discrete state, placed after the system's own
// records.
NeVariableRecord future_state_record() {
    NeVariableRecord v{};
    v.name = "LOCAL_SOLVER_FUTURE_STATE";
    v.block_path = "NONE";
    v.nominal = 1.0;
    v.unit = "1";
    v.start = 0.0;
    v.count_a = 1;
    v.count_b = 1;
    v.priority = 0;
    v.description = "SWITCHED_LINEAR_STATE";
    return v;
}

// The filler record for each future copy of a mode.
NeModeRecord future_mode_record() {
    return {"LOCAL_SOLVER_FUTURE_MODE", 0, "NONE", 0, 0, "LOCAL_SOLVER_FUTURE_MODE"};
}

// x's records, d's records, then d''s; m's records, then m''s. Tables the system lacks
// leave their entries zero.
bool extended_tables(NeLocalSolverData* d, size_t n, size_t p, size_t q) {
    PmAllocator* a = d->allocator;
    const NeSystem* s = d->system;
    // The state table has n + 2p entries. For example, n = 3 and p = 2 give 7: entries 0–2 are
    // variables, 3–4 discrete states and 5–6 fillers. With both counts zero, no table is
    // allocated.
    if (n + 2 * p > 0) {
        d->state_table = pm_alloc<NeVariableRecord>(a, n + 2 * p);
        if (!d->state_table) return false;
        if (s->w64_variables) std::copy_n(s->w64_variables, n, d->state_table);
        if (s->w65_discrete_states) std::copy_n(s->w65_discrete_states, p, d->state_table + n);
        std::fill_n(d->state_table + n + p, p, future_state_record());
    }
    if (q > 0) {
        // The mode table holds the q system modes followed by q future-mode fillers.
        d->mode_table = pm_alloc<NeModeRecord>(a, 2 * q);
        if (!d->mode_table) return false;
        if (s->w66_modes) std::copy_n(s->w66_modes, q, d->mode_table);
        std::fill_n(d->mode_table + q, q, future_mode_record());
    }
    return true;
}

// The sample scheduler over the periods (method 71) and offsets (method 70) of the rates.
const char* scheduler_create(NeLocalSolverData* d) {
    NeSystem* s = d->system;
    PmAllocator* a = d->allocator;
    const NeDaeArgs* zero = d->zero_args;
    // Both vectors are freed on every path. If a vector or the zero block is missing, failure
    // stays null and the scheduler is not made, which the caller detects through d->scheduler.
    PmRealVector* periods = pm_real_vector_new(s->w21_sample_rates, a);
    PmRealVector* offsets = pm_real_vector_new(s->w21_sample_rates, a);
    const char* failure = nullptr;
    if (zero && periods && offsets) {
        // Both methods are evaluated at the all-zero argument block, so the periods and offsets
        // are taken once as constants.
        s->method[NE_M71_SAMPLE_PERIODS](s, zero, periods);
        s->method[NE_M70_SAMPLE_OFFSETS](s, zero, offsets);
        const NeSolverConfig& c = d->config;
        // This flag is set when the iteration passes are not switched on.
        const bool flag = !iteration_switched(c);
        failure = ne_sample_scheduler_create(&d->scheduler, periods, offsets, true,
                                             !c.variable_step_scheduler, 1, flag, c.local_step, a);
    }
    pm_real_vector_free(periods, a);
    pm_real_vector_free(offsets, a);
    return failure;
}

// The host's absolute tolerances, or the configured one for all when the host has none.
bool tolerances_create(NeLocalSolverData* d, size_t n) {
    // The vector is always allocated. It is filled from the host only for choice 3 with a step
    // object; otherwise it keeps the values it was allocated with.
    d->tolerances = pm_real_vector_new(n, d->allocator);
    if (!d->tolerances) return false;
    if (d->config.local_solver_choice != 3 || !d->step) return true;
    PmRealVector* t = d->tolerances;
    if (auto h9 = ne_host_hooks()->h9_variable_values) h9(t);
    // A first entry of -1 marks that the host has no tolerances; the whole vector then takes the
    // configured absolute tolerance.
    if (t->count > 0 && t->data[0] == -1.0)
        std::fill_n(t->data, t->count, d->config.absolute_tolerance);
    // The fine step object measures the same states to the same tolerances.
    for (NeLocalStep* step : {d->step, d->fine_step})
        if (step)
            ne_variable_step_set_tolerances(step, d->config.relative_tolerance, t,
                                            d->config.minimum_step);
    return true;
}

// Takes the record's sizes from the transformed system. Discrete states count n + 2p and modes 2q,
// matching the layouts of the extended tables, and inputs form a single first-order block.
void size_words(NeSolver* r, const NeSystem* s, const NeLocalSolverData* d, void* instrument) {
    const uint64_t n = s->w1_variables, p = s->w6_discrete_states, q = s->w8_modes;
    r->w2_discrete_states = n + 2 * p;
    r->w3_inputs = s->w4_inputs;
    r->w4_input_blocks = 1;
    r->w5_outputs = s->w5_outputs;
    r->w9_int_args = s->w7_int_args;
    r->w10_modes = 2 * q;
    r->w11_real_extras = s->w9_real_extras;
    r->w12_int_extras = s->w10_int_extras;
    r->w14_runtime_assertions = s->w12_runtime_assertions;
    r->w15_parameter_assertions = s->w13_parameter_assertions;
    r->w16_initial_assertions = s->w14_initial_assertions;
    r->w19_runtime_assertion_locations = s->w18_runtime_assertion_locations;
    r->w20_parameter_assertion_locations = s->w19_parameter_assertion_locations;
    r->w21_initial_assertion_locations = s->w20_initial_assertion_locations;
    r->w23_delays = s->w23_delays;
    r->w28_dydu_nnz = s->w37_dydu_nnz;
    r->w29_y_blocks_nnz = s->w39_y_blocks_nnz;
    r->w30_dydt_nnz = s->w40_dydt_nnz;
    r->w33_records = s->w58_records;
    r->w34_record_values = s->w59_record_values;
    r->w37_local_step = d->config.local_step;
    r->w38_ref_count = 1;
    r->w42_discrete_states = d->state_table;
    r->w43_modes = d->mode_table;
    ne_solver_table_words_from_system(r, s);
    r->w62_input_flags = d->all_true;
    r->w63_output_partition = d->block_partition;
    r->w69_instrument = instrument;
    // The record reports a constant mass matrix and affine outputs, but not explicit-linear, so no
    // linear model is built for it.
    r->f0_mass_constant = r->f1_mass_constant_b = r->f2_no_m66_flags = 1;
    r->f3_no_m67_flags = r->f4_outputs_affine = 1;
    r->f5_algebraic_part = r->f6_standard = r->f7_dae_mode = r->f8_explicit_linear = 0;
    r->f10_output6_corrections = r->f11_output1_corrections = 0;
    r->f12_always_one = 1;
}

// Everything the record holds, for destroy and for a build that ran out of memory.
void free_contents(NeSolver* r) {
    // Frees every part that is present, so it serves both a finished record and one that failed
    // partway.
    NeLocalSolverData* d = data_of(r);
    PmAllocator* a = d->allocator;
    if (d->scheduler) d->scheduler->destroy(d->scheduler);
    // The step objects and the iteration hold evaluators over the system: they go first.
    if (d->iteration) d->iteration->destroy(d->iteration);
    for (NeLocalStep* step : {d->step, d->fine_step})
        if (step) step->destroy(step);
    if (d->system) ne_system_release(d->system, a);
    // Drops the override reference taken at creation.
    ne_subsolver_release(d->initial_override);
    pm_bool_vector_free(d->all_true, a);
    pm_int_vector_free(d->block_partition, a);
    pm_real_vector_free(d->tolerances, a);
    if (d->zero_args) ne_dae_args_free(d->zero_args, a);
    if (d->refresh) d->refresh->destroy(d->refresh);
    // The extended tables, then the private data, then the record itself are released last.
    pm_release(a, d->state_table);
    pm_release(a, d->mode_table);
    pm_release(a, d);
    pm_release(a, r);
}

}  // namespace

const char* ne_local_solver_create(NeSolver** out, NeSystem* system, NeSubSolver* override,
                                   const NeSolverConfig* config_in, const PmLinearSolverKind* kind,
                                   int32_t setup_mode, NeIrReport* ir_report,
                                   NeConvergenceReporter* reporter, void* instrument,
                                   PmAllocator* a) {
    *out = nullptr;
    // A local copy of the configuration, stored in the data and used again by clone.
    const NeSolverConfig config = *config_in;
    // Not transient: the index-reduction stage does not apply.
    NeSystem* s = ne_system_transform_chain(system, &config, false, instrument, ir_report, a);
    if (!s) return NE_SOLVER_RECORD_OUT_OF_MEMORY;
    auto* r = pm_alloc<NeSolver>(a, 1);
    auto* d = r ? pm_alloc<NeLocalSolverData>(a, 1) : nullptr;
    // If the record or its data cannot be allocated, both and the transformed system are released
    // before returning.
    if (!d) {
        pm_release(a, r);
        ne_system_release(s, a);
        return NE_SOLVER_RECORD_OUT_OF_MEMORY;
    }
    ne_solver_record_init_defaults(r);
    r->w70_private = d;
    d->allocator = a;
    d->system = s;
    d->kind = kind;
    const size_t n = s->w1_variables, p = s->w6_discrete_states, q = s->w8_modes;
    // Flags that cannot be read are running out of memory: read as set they would step a
    // linear network by Newton iterations, whose results differ from the one-step method's.
    bool m66_any = true, m13_any = true;
    // With a non-constant mass matrix no flags are read and linear is false anyway. When M66 has a
    // set flag, M13 is not read. For example, a constant mass matrix, no M66 or M13 flags and no
    // int arguments make the network linear.
    const bool flags_read =
        !s->f2_mass_constant ||
        (ne_system_flag_any_set_at_zero(s, NE_M66_NONCONST_DFDX, &m66_any, a) &&
         (m66_any || ne_system_flag_any_set_at_zero(s, NE_M13_EQUATION_FLAGS_A, &m13_any, a)));
    d->linear = s->f2_mass_constant && !m66_any && !m13_any && s->w7_int_args == 0;
    d->config = config;
    d->reporter = reporter;
    const NeLocalSolverStepHook hook = ne_local_solver_step_hook_get();
    // The step hook sees the system before the step object is made, and its presence selects the
    // step object's kind.
    if (hook) hook(s, nullptr, 1, 0);
    const int32_t choice = config.local_solver_choice;
    // Choices 0 to 3 step the network, so only they require a step object.
    const bool stepping = choice >= 0 && choice <= 3;
    d->step = ne_local_solver_step_create(hook != nullptr, d, 1.0);
    d->zero_args = ne_system_zero_args(s, a);
    d->all_true = pm_bool_vector_new(s->w4_inputs, a);
    if (d->all_true) std::fill_n(d->all_true->data, d->all_true->count, uint8_t{1});
    d->block_partition = ne_system_block_partition(s, a);
    bool ok = flags_read && (d->step || !stepping) && d->zero_args && d->all_true &&
              d->block_partition && extended_tables(d, n, p, q);
    // These are stored whatever ok is. The override reference is taken here and is dropped by
    // free_contents if the build fails.
    d->untransformed = system;
    if (override) ++override->ref_count;
    d->initial_override = override;
    d->setup_mode = setup_mode;
    d->trace = config.local_trace;
    if (ok) {
        NeLocalSolverCallbacks* cb = ne_local_solver_callbacks_create(r);
        d->iteration = cb ? ne_local_solver_iteration_create(cb, &config, a) : nullptr;
        // When the iteration passes are switched on and there is a step object, a fine step object
        // is also required.
        ok = d->iteration && (d->fine_step || !d->step || !iteration_switched(config));
    }
    // Sizes and operations are installed even on the failure path, before free_contents runs.
    size_words(r, s, d, instrument);
    ne_local_solver_install(r, config.formulation == 0, setup_mode);
    // If the scheduler is made but also returns a text, the record is still delivered with that
    // text. If the scheduler is not made, the build fails as out of memory.
    const char* failure = ok ? scheduler_create(d) : nullptr;
    ok = ok && d->scheduler;
    // A refresh policy is needed only when a step object keeps history and there are discrete
    // states or modes.
    if (ok && d->step && d->step->history && (p > 0 || q > 0)) {
        NeDaeSizes sizes;
        d->refresh =
            ne_refresh_policy_select(ne_dae_sizes_of_args(&sizes, d->zero_args), false, false, a);
        ok = d->refresh != nullptr;
    }
    d->refresh_primed = 0;
    ok = ok && tolerances_create(d, n);
    if (!ok) {
        // The instrument handle stays the caller's.
        r->w69_instrument = nullptr;
        free_contents(r);
        return NE_SOLVER_RECORD_OUT_OF_MEMORY;
    }
    *out = ne_hook_wrap_solver(instrument, r);
    if (failure) return failure;
    // Choice 2 returns a valid record together with message 24.
    return choice == 2 ? ne_message(24) : nullptr;
}

void ne_local_solver_destroy(NeSolver* r) {
    // The instrumentation handle's operation 3 is its release.
    if (void* h = r->w69_instrument) {
        // The handle's first word points to its table of operations.
        auto** ops = *static_cast<void (***)(void*)>(h);
        if (ops && ops[3]) ops[3](h);
    }
    free_contents(r);
}

NeSolver* ne_local_solver_clone(NeSolver* r) {
    NeLocalSolverData* d = data_of(r);
    NeSubSolver* ov = d->initial_override;
    // An override with no clone routine counts as a failed copy.
    NeSubSolver* copy = ov && ov->clone ? ov->clone(ov) : nullptr;
    // Without its own override the copy would start its block from other initial solves.
    if (ov != nullptr && copy == nullptr) return nullptr;
    NeSystem* base = d->untransformed;
    // The copy is rebuilt from the untransformed system, so the transform chain runs again; a
    // system without a rebuild operation cannot be cloned.
    NeSystem* rebuilt = base->op406_rebuild ? base->op406_rebuild(base) : nullptr;
    NeSolver* out = nullptr;
    if (rebuilt)
        ne_local_solver_create(&out, rebuilt, copy, &d->config, d->kind, d->setup_mode, nullptr,
                               nullptr, nullptr, d->allocator);
    // The new record took its own reference.
    ne_subsolver_release(copy);
    return out;
}
