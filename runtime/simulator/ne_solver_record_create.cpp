// Building and destroying the standard solver record.

#include <cmath>
#include <initializer_list>

#include "runtime/engine/ne_flag_set.h"
#include "runtime/engine/ne_instrument_hook.h"
#include "runtime/engine/ne_message_table.h"
#include "runtime/transforms/stages/ne_network_adapter.h"
#include "runtime/transforms/stages/ne_switched_linear.h"
#include "runtime/simulator/ne_local_solver_record.h"
#include "runtime/simulator/ne_solver_init.h"
#include "runtime/simulator/ne_solver_record.h"
#include "runtime/simulator/ne_solver_record_create.h"
#include "runtime/simulator/ne_solver_setup.h"
#include "runtime/transforms/stages/ne_derivative_solver.h"
#include "runtime/transforms/stages/ne_input_feedthrough.h"
#include "runtime/solvers/nonlinear/ne_solver_adapter.h"
#include "runtime/solvers/nonlinear/ne_implicit_problem.h"
#include "runtime/solvers/nonlinear/ne_mode_iteration.h"
#include "runtime/solvers/nonlinear/ne_solver_factories.h"

namespace {

// Method k of the system at its all-zero block into a new result (NULL when it fails);
// *oom is set when the result could not be allocated.
void* evaluate_new(NeSystem* s, int k, const NeDaeArgs* zero, PmAllocator* al, bool* oom) {
    void* r = s->allocate[k](s, al);
    if (!r) *oom = true;
    if (r && s->method[k](s, zero, r) != 0) {
        s->free[k](r, al);
        return nullptr;
    }
    return r;
}

void mass_block_free(NeMassBlockSolver* b, NeSystem* s, PmAllocator* al);

// The leading square block of the mass pattern and the entries behind it; NULL (nothing
// left) when an allocation fails.
NeMassBlockSolver* mass_block_create(NeSystem* s, const PmSparsityPattern* m, size_t k,
                                     const PmLinearSolverKind* kind, PmAllocator* al) {
    auto* b = pm_alloc<NeMassBlockSolver>(al, 1);
    if (!b) return nullptr;
    b->mass_values = static_cast<PmRealVector*>(s->allocate[NE_M1_MASS_VALUES](s, al));
    b->solution = pm_real_vector_new(k, al);
    bool ok = b->mass_values && b->solution;
    if (ne_derivative_solver_leading_block(m, k, &b->block_pattern, &b->block_entries, al)) {
        b->block_values = pm_real_vector_new(b->block_entries->count, al);
        if (k > 0) b->solver = ne_linear_instance_create(kind, b->block_pattern, al);
        ok = ok && b->block_values && (k == 0 || b->solver);
    } else {
        ok = false;
    }
    if (!ok) {
        mass_block_free(b, s, al);
        return nullptr;
    }
    return b;
}

void mass_block_free(NeMassBlockSolver* b, NeSystem* s, PmAllocator* al) {
    if (!b) return;
    if (b->mass_values) s->free[NE_M1_MASS_VALUES](b->mass_values, al);
    pm_real_vector_free(b->block_values, al);
    pm_real_vector_free(b->solution, al);
    pm_int_vector_free(b->block_entries, al);
    ne_linear_instance_free_if(b->solver, al);
    if (b->block_pattern) pm_pattern_free(b->block_pattern, al);
    pm_release(al, b);
}

// Input j reaches an algebraic equation: an entry of method 22's column j in a row at or
// beyond the threshold whose method-67 flag is 1 or whose method-23 value is nonzero (NaN
// counts); second-order systems use threshold 0 and also the input's mass column. NULL
// (nothing left) when an allocation fails.
PmIntVector* input_algebraic_flags(NeSystem* s, const NeDaeArgs* zero, PmAllocator* al) {
    const bool second = s->f5_input_derivatives != 0;
    bool oom = false;
    auto* p = static_cast<PmSparsityPattern*>(evaluate_new(s, NE_M22_DFDU_PATTERN, zero, al, &oom));
    auto* v = static_cast<PmRealVector*>(evaluate_new(s, NE_M23_DFDU_VALUES, zero, al, &oom));
    auto* f67 = static_cast<PmBoolVector*>(evaluate_new(s, NE_M67_NONCONST_DFDU, zero, al, &oom));
    auto* m6 = second ? static_cast<PmSparsityPattern*>(
                            evaluate_new(s, NE_M6_MASS_DU_PATTERN, zero, al, &oom))
                      : nullptr;
    PmIntVector* out = oom ? nullptr : pm_int_vector_new(s->w4_inputs, al);
    if (out && p && v && f67) {
        const int32_t first = second ? 0 : static_cast<int32_t>(s->w3_differential);
        for (size_t j = 0; j < out->count && j < p->n; ++j) {
            bool hit = false;
            for (int32_t e = p->jc[j]; e < p->jc[j + 1]; ++e)
                if (p->ir[e] >= first &&
                    (f67->data[p->ir[e]] == 1 || v->data[e] != 0.0 || std::isnan(v->data[e])))
                    hit = true;
            if (m6 && j < m6->n && m6->jc[j + 1] > m6->jc[j]) hit = true;
            out->data[j] = hit;
        }
    }
    if (p) s->free[NE_M22_DFDU_PATTERN](p, al);
    if (v) s->free[NE_M23_DFDU_VALUES](v, al);
    if (f67) s->free[NE_M67_NONCONST_DFDU](f67, al);
    if (m6) s->free[NE_M6_MASS_DU_PATTERN](m6, al);
    return out;
}

void numerics_free(NeSolverNumerics* nm, NeSystem* s, PmAllocator* al);

// The record-value probe over the values that method 88 flags; NULL when the system has no
// such values to match or an allocation fails (the override's solve then goes without it).
NeRecordProbe* record_probe_create(NeSystem* s, const PmLinearSolverKind* kind, PmAllocator* al) {
    NeDaeArgs* zero = ne_system_zero_args(s, al);
    if (!zero) return nullptr;
    bool oom = false;
    auto* flags = static_cast<PmBoolVector*>(evaluate_new(s, NE_M88_RECORD_FLAGS, zero, al, &oom));
    ne_dae_args_free(zero, al);
    NePatternEvaluator* values =
        flags ? ne_pattern_evaluator_create(s, NE_M87_RECORD_VALUES, al) : nullptr;
    NeRecordProbe* probe = values ? ne_record_probe_create(flags, values, kind, al) : nullptr;
    if (values && !probe) values->destroy(values);
    if (flags) s->free[NE_M88_RECORD_FLAGS](flags, al);
    return probe;
}

// NULL (nothing left) when an allocation through al fails; parts that are missing for
// other reasons (a failing method, a default-allocator object) stay NULL in the record.
NeSolverNumerics* numerics_create(NeSolver* r, NeSystem* s, const NeSolverConfig* config,
                                  const NeSolverFlagFacts& facts, const PmLinearSolverKind* kind,
                                  PmAllocator* al) {
    auto* nm = pm_alloc<NeSolverNumerics>(al, 1);
    if (!nm) return nullptr;
    NeDaeArgs* zero = ne_system_zero_args(s, al);
    if (!zero) {
        pm_release(al, nm);
        return nullptr;
    }
    bool oom = false;
    nm->jacobian_pattern =
        static_cast<PmSparsityPattern*>(evaluate_new(s, NE_M17_DFDX_PATTERN, zero, al, &oom));
    nm->mass_pattern =
        static_cast<PmSparsityPattern*>(evaluate_new(s, NE_M0_MASS_PATTERN, zero, al, &oom));
    nm->input_algebraic = input_algebraic_flags(s, zero, al);
    oom = oom || !nm->input_algebraic;
    ne_dae_args_free(zero, al);
    if (nm->mass_pattern) {
        nm->mass_block = mass_block_create(s, nm->mass_pattern, s->w3_differential, kind, al);
        oom = oom || !nm->mass_block;
    }
    nm->block_direction = ne_direction_solver_create_block(s, kind, al);
    // In DAE mode it gives the state derivative; over the leading block, where the mass block's
    // solver could be made, it is missing only when memory ran out.
    oom = oom || (r->f7_dae_mode && s->w3_differential > 0 && !nm->block_direction);
    bool any_input = false;
    for (size_t j = 0; nm->input_algebraic && j < nm->input_algebraic->count; ++j)
        any_input = any_input || nm->input_algebraic->data[j] != 0;
    if (nm->mass_pattern && nm->jacobian_pattern) {
        nm->derivative = ne_derivative_solver_select(s, nm->mass_pattern, nm->jacobian_pattern,
                                                     kind, any_input, al);
        oom = oom || !nm->derivative;
    }
    nm->int_scratch = pm_int_vector_new(s->w7_int_args, al);
    nm->derivative_scratch = pm_real_vector_new(s->w1_variables, al);
    nm->derivative_int_scratch = pm_int_vector_new(s->w7_int_args, al);
    nm->stiffness = ne_stiffness_indicator_create(s);
    nm->tolerance = config->tolerance;
    nm->config = *config;
    nm->residual = ne_pattern_evaluator_create(s, NE_M12_RESIDUAL, al);
    nm->jacobian = ne_pattern_evaluator_create(s, NE_M18_DFDX_VALUES, al);
    nm->mass = ne_pattern_evaluator_create(s, NE_M1_MASS_VALUES, al);
    nm->tolerances = ne_pattern_evaluator_create(s, NE_M90_EQUATION_TOLERANCES, al);
    nm->discrete_update = ne_pattern_evaluator_create_checked(s, NE_M64_INT_ARGS, al);
    // One factored step solves the network only when no equation is flagged nonlinear
    // (methods 66 and 13) and no integer state can move within the step.
    nm->direct_step = r->f2_no_m66_flags && !facts.any_m13 && s->w7_int_args == 0 &&
                      (!s->f5_input_derivatives || r->f0_mass_constant);
    oom = oom || !nm->int_scratch || !nm->derivative_scratch || !nm->derivative_int_scratch ||
          !nm->residual || !nm->jacobian || !nm->mass || !nm->tolerances || !nm->discrete_update;
    if (nm->jacobian_pattern && nm->residual && nm->jacobian && nm->tolerances &&
        nm->discrete_update) {
        // Where differentiated constraints put mass entries in algebraic rows, the algebraic
        // variables alone cannot satisfy those rows: the split problem solves for them
        // together with the derivatives of the differential variables.
        const size_t d = s->w3_differential, n = s->w1_variables;
        const PmSparsityPattern* J = nm->jacobian_pattern;
        // A problem whose shapes agree is missing only when the heap ran out.
        bool wanted = false;
        if (s->f5_input_derivatives && nm->mass_pattern && nm->mass) {
            wanted = d <= n && J->n == n && nm->mass_pattern->n == n;
            nm->problem = ne_implicit_problem_create_split(
                nm->residual, nm->jacobian, nm->mass, nm->tolerances, nm->discrete_update,
                nm->jacobian_pattern, nm->mass_pattern, s->w3_differential, s->w1_variables,
                s->w7_int_args, al);
        } else if (!s->f5_input_derivatives) {
            wanted = d <= n && J->n == n && d <= J->m;
            nm->problem = ne_implicit_problem_create(
                nm->residual, nm->jacobian, nm->tolerances, nm->discrete_update,
                nm->jacobian_pattern, s->w3_differential, s->w1_variables, s->w7_int_args, al);
        }
        oom = oom || (wanted && !nm->problem);
    }
    if (nm->problem) {
        const bool linear = nm->direct_step != 0;
        nm->newton_two_maps =
            ne_newton_step_create_two_index_maps(config, nm->problem, kind, linear, al);
        nm->newton_one_map =
            ne_newton_step_create_one_index_map(config, nm->problem, kind, linear, al);
        nm->newton_unit = ne_newton_step_create_unit(nm->problem, kind, al);
        oom = oom || !nm->newton_two_maps || !nm->newton_one_map || !nm->newton_unit;
    }
    nm->projection = ne_solver_projection_create(s, config, al);
    oom = oom || !nm->projection;
    if (nm->newton_two_maps) {
        // The adapter is missing only when memory ran out: a record without the event iteration
        // would fail every re-initialisation.
        NeModeSolver* adapter = ne_solver_adapter_create(
            nm->newton_two_maps, static_cast<NeSolverGuard*>(nm->projection));
        if (adapter) nm->mode_iteration = ne_mode_iteration_solver_create(adapter, s, config, al);
        oom = oom || !nm->mode_iteration;
    }
    nm->event_real = pm_real_vector_new(s->w6_discrete_states, al);
    nm->event_modes = pm_int_vector_new(s->w8_modes, al);
    nm->event_reals = pm_real_vector_new(s->w9_real_extras, al);
    nm->event_ints = pm_int_vector_new(s->w10_int_extras, al);
    nm->event_real_changed = pm_bool_vector_new(s->w6_discrete_states, al);
    nm->event_modes_changed = pm_bool_vector_new(s->w8_modes, al);
    oom = oom || !nm->event_real || !nm->event_modes || !nm->event_reals || !nm->event_ints ||
          !nm->event_real_changed || !nm->event_modes_changed;
    if (oom) {
        numerics_free(nm, s, al);
        return nullptr;
    }
    return nm;
}

void numerics_free(NeSolverNumerics* nm, NeSystem* s, PmAllocator* al) {
    if (!nm) return;
    mass_block_free(nm->mass_block, s, al);
    for (NeDirectionSolver* d : {nm->block_direction, nm->derivative})
        if (d) d->destroy(d);
    pm_int_vector_free(nm->input_algebraic, al);
    pm_int_vector_free(nm->int_scratch, al);
    pm_real_vector_free(nm->derivative_scratch, al);
    pm_int_vector_free(nm->derivative_int_scratch, al);
    if (nm->stiffness) nm->stiffness->destroy(nm->stiffness);
    if (nm->jacobian_pattern) s->free[NE_M17_DFDX_PATTERN](nm->jacobian_pattern, al);
    if (nm->mass_pattern) s->free[NE_M0_MASS_PATTERN](nm->mass_pattern, al);
    if (nm->mode_iteration) nm->mode_iteration->destroy(nm->mode_iteration);
    ne_solver_projection_destroy(static_cast<NeSolverGuard*>(nm->projection));
    for (NeNewtonStep* n : {nm->newton_two_maps, nm->newton_one_map, nm->newton_unit})
        if (n) n->destroy(n);
    if (nm->problem) nm->problem->destroy(nm->problem);
    ne_subsolver_release(nm->initial);
    if (nm->probe) nm->probe->destroy(nm->probe);
    for (NePatternEvaluator* e :
         {nm->residual, nm->jacobian, nm->mass, nm->tolerances, nm->discrete_update})
        if (e) e->destroy(e);
    pm_real_vector_free(nm->event_real, al);
    pm_int_vector_free(nm->event_modes, al);
    pm_real_vector_free(nm->event_reals, al);
    pm_int_vector_free(nm->event_ints, al);
    pm_bool_vector_free(nm->event_real_changed, al);
    pm_bool_vector_free(nm->event_modes_changed, al);
    pm_release(al, nm);
}

}  // namespace

void ne_solver_destroy(NeSolver* r) {
    NeSolverPrivate* p = ne_solver_private(r);
    PmAllocator* al = p->allocator;
    NeSystem* s = p->system;
    numerics_free(p->numerics, s, al);
    if (p->scheduler) p->scheduler->destroy(p->scheduler);
    pm_bool_vector_free(p->input_feedthrough, al);
    pm_int_vector_free(p->block_partition, al);
    pm_real_vector_free(p->previous_real, al);
    pm_int_vector_free(p->previous_modes, al);
    if (p->zero_args) ne_dae_args_free(p->zero_args, al);
    pm_release(al, p);
    if (s) ne_system_release(s, al);
    // The instrumentation handle's operation 3 is its release.
    if (r->w69_instrument) {
        auto** ops = *static_cast<void (***)(void*)>(r->w69_instrument);
        if (ops && ops[3]) ops[3](r->w69_instrument);
    }
    pm_release(al, r);
}

namespace {

// The switched-linear record over a clone of its standard record and that clone's own system
// (only this layer reaches a standard record's system, so the set-up installs the clone).
NeSolver* switched_linear_clone(NeSolver* s) {
    auto* d = static_cast<NeSwitchedLinearData*>(s->w70_private);
    NeSolver* inner = ne_solver_clone(d->inner);
    if (inner == nullptr) return nullptr;
    NeSolver* out = nullptr;
    ne_switched_linear_create(&out, inner, ne_solver_private(inner)->system, d->tolerance, d->kind,
                              nullptr, d->allocator);
    if (out != nullptr) out->op72_clone = switched_linear_clone;
    return out;
}

}  // namespace

const char* ne_solver_record_create(NeSolver** out, NeSystem** out_system, NeSystem* base,
                                    NeSubSolver* override, int32_t flag_a,
                                    const NeSolverConfig* config, bool host_class_zero,
                                    const PmLinearSolverKind* kind, bool transient, void* handle,
                                    int32_t setup_mode, NeIrReport* ir_report,
                                    NeConvergenceReporter* reporter, PmAllocator* al) {
    *out = nullptr;
    NeSystem* s = ne_system_transform_chain(base, config, transient, handle, ir_report, al);
    *out_system = s;
    if (s == nullptr) return NE_SOLVER_RECORD_OUT_OF_MEMORY;
    auto* r = pm_alloc<NeSolver>(al, 1);
    auto* p = r ? pm_alloc<NeSolverPrivate>(al, 1) : nullptr;
    if (!p) {
        if (r) pm_release(al, r);
        ne_system_release(s, al);
        *out_system = nullptr;
        return NE_SOLVER_RECORD_OUT_OF_MEMORY;
    }
    ne_solver_record_init_defaults(r);
    r->w70_private = p;
    p->allocator = al;
    p->system = s;
    p->kind = kind;
    p->reporter = reporter;

    // The scheduler over the periods (71) and offsets (70) of the discrete rates.
    const char* failure = nullptr;
    NeDaeArgs* zero = ne_system_zero_args(s, al);
    bool oom = zero == nullptr;
    auto* periods =
        zero ? static_cast<PmRealVector*>(evaluate_new(s, NE_M71_SAMPLE_PERIODS, zero, al, &oom))
             : nullptr;
    auto* offsets =
        zero ? static_cast<PmRealVector*>(evaluate_new(s, NE_M70_SAMPLE_OFFSETS, zero, al, &oom))
             : nullptr;
    if (periods && offsets) {
        failure = ne_sample_scheduler_create(&p->scheduler, periods, offsets, false,
                                             !config->variable_step_scheduler, 1, 0, 0.0, al);
        // Both kinds taken here are missing only when memory ran out; a record without one
        // would have no rates, and the host would never run its discrete updates.
        oom = oom || p->scheduler == nullptr;
    }
    if (periods) s->free[NE_M71_SAMPLE_PERIODS](periods, al);
    if (offsets) s->free[NE_M70_SAMPLE_OFFSETS](offsets, al);
    p->zero_args = zero;
    p->input_feedthrough = ne_input_feedthrough_mask_create(s, config->steady_state_start, al);
    p->block_partition = ne_system_block_partition(s, al);
    p->base = base;
    p->override = override;
    p->previous_real = pm_real_vector_new(s->w6_discrete_states, al);
    p->previous_modes = pm_int_vector_new(s->w8_modes, al);
    // The partition is evaluated into a new result: it is missing only when the heap ran out.
    oom = oom || !p->block_partition || !p->previous_real || !p->previous_modes;

    const uint64_t rates = p->scheduler ? p->scheduler->rate_count(p->scheduler) : 0;
    ne_solver_size_words_from_system(r, s, rates, handle);
    NeSolverFlagFacts facts{};
    // The facts are missing only when memory ran out; read as none set they would make both
    // Jacobians of any network constant.
    oom = !ne_solver_flag_facts_get(s, &facts, al) || oom;
    ne_solver_flags_compute(r, s, facts, transient, host_class_zero);
    r->w62_input_flags = p->input_feedthrough;
    r->w63_output_partition = p->block_partition;
    ne_solver_install_standard(r, config->formulation == 0, reporter != nullptr, setup_mode);
    r->op72_clone = ne_solver_clone;

    p->flag_a = static_cast<uint8_t>(flag_a != 0);
    p->host_class_zero = host_class_zero;
    p->transient = transient;
    p->setup_mode = setup_mode;
    if (!oom) p->numerics = numerics_create(r, s, config, facts, kind, al);
    if (!p->numerics) {
        // Nothing is handed out: the instrument handle stays the caller's, the system (with
        // the base it took over) goes with the record.
        r->w69_instrument = nullptr;
        ne_solver_destroy(r);
        *out_system = nullptr;
        return NE_SOLVER_RECORD_OUT_OF_MEMORY;
    }
    ne_solver_install_init(r);
    if (override) {
        ++override->ref_count;
        p->numerics->initial = override;
        p->numerics->probe = record_probe_create(s, kind, al);
    } else {
        p->numerics->initial = ne_subsolver_create(r, ne_initial_conditions_solve);
        // Missing only when memory ran out: the record would skip its initial solve.
        if (!p->numerics->initial) {
            r->w69_instrument = nullptr;
            ne_solver_destroy(r);
            *out_system = nullptr;
            return NE_SOLVER_RECORD_OUT_OF_MEMORY;
        }
    }
    r->w38_ref_count = 1;
    *out = ne_hook_wrap_solver(handle, r);
    return failure;
}

namespace {

// The base system over the generated network (whose reference it takes over); NULL, with
// message 36 in *failure, when a transient simulation meets frequency-domain equations.
NeSystem* base_system_create(NeGeneratedNetwork* network, int32_t flag_a, const NeSolverConfig& cfg,
                             const NeSolverOptions& opts, void* handle, const char** failure,
                             PmAllocator* al) {
    network = ne_hook_wrap_network(handle, network, flag_a);
    NeSystem* base = ne_network_system_create(network, &opts, &cfg, al);
    if (base != nullptr && !cfg.non_transient && ne_system_has_frequency_domain_equations(base)) {
        ne_system_release(base, al);
        *failure = ne_message(36);
        return nullptr;
    }
    return base;
}

}  // namespace

const char* ne_solver_setup(NeSolver** out, NeGeneratedNetwork* network, NeSubSolver* override,
                            int32_t flag_a, const NeSolverConfig* config,
                            const NeSolverOptions* options, const PmLinearSolverKind* kind,
                            void* handle, NeIrReport* ir_report, NeConvergenceReporter* reporter,
                            PmAllocator* al) {
    *out = nullptr;
    const NeSolverOptions opts = *options;
    const NeSolverConfig cfg = *config;
    const char* failure = nullptr;
    NeSystem* base = base_system_create(network, flag_a, cfg, opts, handle, &failure, al);
    if (base == nullptr) return failure ? failure : NE_SOLVER_RECORD_OUT_OF_MEMORY;
    if (cfg.local_solver)
        return ne_local_solver_create(out, base, override, &cfg, kind, opts.setup_mode, ir_report,
                                      reporter, handle, al);
    NeSolver* record = nullptr;
    NeSystem* system = nullptr;
    failure = ne_solver_record_create(&record, &system, base, override, flag_a, &cfg,
                                      opts.host_solver_class == 0, kind, !cfg.non_transient, handle,
                                      opts.setup_mode, ir_report, reporter, al);
    if (record && failure == nullptr && record->f9_switched_linear && cfg.switched_linear_request) {
        const char* r =
            ne_switched_linear_create(out, record, system, cfg.tolerance, kind, handle, al);
        if (*out == nullptr) return r ? r : NE_SOLVER_RECORD_OUT_OF_MEMORY;
        (*out)->op72_clone = switched_linear_clone;
        return r;
    }
    if (record) record->f9_switched_linear = 0;
    *out = record;
    return failure;
}
