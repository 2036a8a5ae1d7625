// The simulation instance: argument blocks over the simulation data, the
// outputs algorithm with its first solve, event handling and input-jump
// re-solve, and the other host methods.
#include "runtime/simulator/ne_instance.h"

#include <cstring>
#include <initializer_list>

#include "runtime/engine/ne_assertion_report.h"
#include "runtime/engine/ne_diag_tree.h"
#include "runtime/engine/ne_snapshot.h"
#include "runtime/foundation/core/pm_output.h"
#include "runtime/simulator/ne_instance_matrices.h"
#include "runtime/simulator/ne_linear_model.h"
#include "runtime/simulator/ne_output_object.h"

namespace {

NeInstancePrivate* priv(NeSimInstance* self) { return static_cast<NeInstancePrivate*>(self->priv); }

void callback_noop(void*) {}

// n doubles copied or compared bit for bit; with n == 0 no pointer is touched
// (empty vectors have NULL data).
void copy_reals(double* dst, const double* src, size_t n) {
    if (n > 0) std::memcpy(dst, src, n * sizeof(double));
}
bool same_reals(const double* a, const double* b, size_t n) {
    return n == 0 || std::memcmp(a, b, n * sizeof(double)) == 0;
}

double time_of(const NeDaeArgs* a) {
    return a->time.count > 0 && a->time.data != nullptr ? a->time.data[0] : 0.0;
}

bool is_local_mode(const NeInstancePrivate* p) { return p->options.local_mode != 0; }

PmRealVector real_view(const NeSimView* v) { return PmRealVector{v->count, v->data}; }

// A view the target code left shorter than the solver needs is replaced by the
// instance's spare storage, so that the solver never reads or writes past it.
PmRealVector real_part(const NeSimView* v, size_t offset, size_t n, const PmRealVector& spare,
                       size_t spare_offset) {
    if (n == 0) return PmRealVector{0, nullptr};
    if (v->data != nullptr && v->count >= offset + n) return PmRealVector{n, v->data + offset};
    return PmRealVector{n, spare.data + spare_offset};
}

void to_ints(const double* x, PmIntVector* out) {
    for (size_t i = 0; i < out->count; ++i) {
        const double v = x[i];
        out->data[i] = v > -2147483649.0 && v < 2147483648.0 ? static_cast<int32_t>(v) : 0;
    }
}

double* discrete_area(NeInstancePrivate* p, NeSimView* v) {
    return v->data != nullptr && v->count >= p->sizes.discrete_real_width ? v->data : nullptr;
}
double* discrete_area(NeInstancePrivate* p, NeSimData* data) {
    return discrete_area(p, data->discrete_b(data));
}

void record_solve(NeInstancePrivate* p, const NeDaeArgs* a) {
    p->last_solve_time = time_of(a);
    copy_reals(p->last_solve_u.data, a->inputs.data, p->last_solve_u.count);
    copy_reals(p->last_solve_du.data, a->input_derivs.data, p->last_solve_du.count);
}

bool any_sample_hit(const NeDaeArgs* a) {
    for (size_t i = 0; i < a->sample_hits.count; ++i)
        if (a->sample_hits.data[i] != 0) return true;
    return false;
}

// Refreshes the integer work area from solver output 26.
const char* refresh_int_discrete(NeInstancePrivate* p, NeDaeArgs* a, NeDiagTree* tree) {
    NeSolver* s = p->solver;
    if (s->output[26] == nullptr || a->int_discrete.count == 0) return nullptr;
    return s->output[26](s, a, &a->int_discrete, tree);
}

// Writes the modes and integer discrete values back into the work area as reals.
void store_discrete_ints(NeInstancePrivate* p, NeSimData* data) {
    double* area = discrete_area(p, data);
    if (area == nullptr) return;
    const NeSolver* s = p->solver;
    double* modes = area + s->w2_discrete_states;
    for (size_t i = 0; i < p->modes.count; ++i) modes[i] = p->modes.data[i];
    double* ints = modes + s->w10_modes + s->w11_real_extras;
    for (size_t i = 0; i < p->int_discrete.count; ++i) ints[i] = p->int_discrete.data[i];
}

int32_t fail_short_view(NeDiagTree* tree, const char* what) {
    ne_diag_add(tree, 0, "The %s buffer handed to the simulator is missing or too short.", what);
    return -1;
}

// Evaluates output k of the solver into the view, which must hold n values.
int32_t output_into(NeInstancePrivate* p, int k, NeDaeArgs* a, NeSimView* v, size_t n,
                    NeDiagTree* tree, const char* what) {
    NeSolver* s = p->solver;
    if (s->output[k] == nullptr) return 0;
    if (n > 0 && (v->data == nullptr || v->count < n)) return fail_short_view(tree, what);
    PmRealVector r{n, v->data};
    return s->output[k](s, a, &r, tree) == nullptr ? 0 : -1;
}

}  // namespace

NeDaeArgs* ne_instance_build_args(NeSimInstance* self, NeSimData* data) {
    NeInstancePrivate* p = priv(self);
    const NeSolver* s = p->solver;
    NeDaeArgs* a = &p->args;
    const size_t n = p->sizes.states;
    // This runs at every evaluation: a record with the installed accessors (the frame's) is
    // read in place, any other through its accessors, in the same order.
    NeSimDataPrivate* own = ne_sim_data_default_items(data);

    NeSimView* tv = own != nullptr ? &own->time : data->time(data);
    a->time = tv->data != nullptr && tv->count >= 1 ? PmRealVector{1, tv->data}
                                                    : PmRealVector{1, p->zero_reals.data};
    a->vars = real_part(own != nullptr ? &own->states : data->states(data), 0, n, p->zero_reals, 0);
    NeSimIntView* iv = own != nullptr ? &own->discrete_a : data->discrete_a(data);
    a->int_discrete = iv->data != nullptr && iv->count >= p->sizes.discrete_int_width
                          ? PmIntVector{p->sizes.discrete_int_width, iv->data}
                          : PmIntVector{p->sizes.discrete_int_width, p->zero_ints.data};
    NeSimIntView* hv = own != nullptr ? &own->sample_hits : data->sample_hits(data);
    a->sample_hits =
        hv->data != nullptr ? PmIntVector{hv->count, hv->data} : PmIntVector{0, nullptr};

    if (own != nullptr)
        ne_input_unpacker_unpack(p->unpacker, &own->inputs, &own->input_offsets);
    else
        ne_input_unpacker_unpack(p->unpacker, data->inputs(data), data->input_offsets(data));
    a->inputs = p->unpacker->u;
    a->input_derivs = p->unpacker->du;

    // The work area: real discrete values, modes, further reals, further integers.
    NeSimView* dv = own != nullptr ? &own->discrete_b : data->discrete_b(data);
    const size_t w2 = s->w2_discrete_states, w10 = s->w10_modes, w11 = s->w11_real_extras;
    a->real_discrete = real_part(dv, 0, w2, p->zero_reals, 0);
    a->reals = real_part(dv, w2 + w10, w11, p->zero_reals, 0);
    const double* area =
        own != nullptr ? discrete_area(p, &own->discrete_b) : discrete_area(p, data);
    if (area != nullptr) {
        to_ints(area + w2, &p->modes);
        to_ints(area + w2 + w10 + w11, &p->int_discrete);
    }
    a->modes = p->modes;
    a->ints = p->int_discrete;
    return a;
}

int32_t ne_instance_init_mode(const NeSolverOptions* o, double time) {
    if (o->selector_2 != 0) return time == o->start_time ? 2 : 0;
    return o->selector_1 != 0 ? 1 : 2;
}

int32_t ne_instance_handle_events(NeSimInstance* self, NeSimData* data, NeDaeArgs* a,
                                  uint8_t* solved, NeDiagTree* tree) {
    NeInstancePrivate* p = priv(self);
    NeSolver* s = p->solver;
    const uint8_t f0 = *data->flag[0](data), f1 = *data->flag[1](data);
    const uint8_t f6 = *data->flag[6](data), f7 = *data->flag[7](data);
    const bool hit = any_sample_hit(a);

    // 1. Pre-solve.
    const bool presolve = !(f6 == 0 || (f0 != 0 && f1 != 0) || hit || f7 != 0);
    if (presolve) {
        if (s->op118_event_presolve == nullptr || s->op118_event_presolve(s, a) != 0) return -1;
        record_solve(p, a);
        *solved = 1;
    }
    const int64_t count = presolve ? p->event_counter + 1 : 0;
    if (count != p->event_counter) {
        p->event_counter = count;
        if (s->op128_set_precision_level != nullptr)
            s->op128_set_precision_level(s, static_cast<uint64_t>(count));
    }

    // 2. Whether to re-initialise.
    bool reinit = (f0 != 0 && f1 != 0) || f6 != 0;
    bool decided = reinit;
    if (!decided && f1 != 0) {
        const NeSimView* in = data->inputs(data);
        const NeSimIntView* off = data->input_offsets(data);
        for (size_t i = 0; i < p->unpacker->signal_count && off->data != nullptr && i < off->count;
             ++i) {
            const int64_t at = static_cast<int64_t>(off->data[i]) + 3;
            if (at < 0 || in->data == nullptr || static_cast<uint64_t>(at) >= in->count) continue;
            const double marker = in->data[at];
            if (marker != 0.0) {  // also NaN
                reinit = decided = true;
                break;
            }
        }
    }
    if (!decided) {
        const bool quiet =
            !hit && f7 == 0 && p->options.event_flag_a != 0 && p->options.event_flag_b == 0;
        if (quiet) return 0;
    }

    // 3. Re-initialise.
    const size_t n = p->sizes.states;
    copy_reals(p->states_before_reinit.data, a->vars.data, n);
    if (s->op114_reinitialize == nullptr || s->op114_reinitialize(s, a, tree) != nullptr) return -1;
    const bool changed = !same_reals(p->states_before_reinit.data, a->vars.data, n);
    *data->result_flag(data) = changed ? 1 : 0;
    record_solve(p, a);
    *solved = 1;
    return 0;
}

int32_t ne_instance_reserved(NeSimInstance*, NeSimData*, NeDiagTree*) { return 0; }

int32_t ne_instance_outputs(NeSimInstance* self, NeSimData* data, NeDiagTree* tree) {
    NeInstancePrivate* p = priv(self);
    NeSolver* s = p->solver;
    const size_t n = p->sizes.states;
    // 1.
    NeDaeArgs* a = ne_instance_build_args(self, data);
    const bool was_initialized = p->initialized != 0;
    uint8_t solved = 0;
    const bool cached = *data->flag[2](data) != 0;
    const bool local = is_local_mode(p);

    if (!cached) {
        // 3. The local-step flag (a local-solver record only).
        const bool local_step = p->sizes.capability[1] != 0 && s->w37_local_step != 0.0;
        if (!was_initialized) {
            // 4. The first call: the initial solve chosen by the start options.
            p->before_solve(p->user_data);
            a = ne_instance_build_args(self, data);
            p->initialized = 1;
            const int32_t mode = ne_instance_init_mode(&p->options, time_of(a));
            NeSolverSolveFn solve = mode == 2   ? s->op111_initial_solve
                                    : mode == 1 ? s->op112_initial_solve_from_states
                                                : s->op113_restart;
            bool ok = solve != nullptr && solve(s, a, tree) == nullptr;
            if (ok && mode == 0) ok = ne_instance_handle_events(self, data, a, &solved, tree) == 0;
            if (ok) {
                record_solve(p, a);
                solved = 1;
                if (s->op121_report_hook1 != nullptr) s->op121_report_hook1(s, a);
            }
            if (local && local_step)
                pm_warning(
                    "Linearization is not supported in local solver mode. Use results "
                    "with caution.");
            p->reinit_requested = 0;
            if (!ok) return -1;
            p->after_solve(p->user_data);
        } else if (p->reinit_requested != 0) {
            // 5. After a SimState restore.
            if (s->op113_restart == nullptr || s->op113_restart(s, a, tree) != nullptr) return -1;
            p->reinit_requested = 0;
            solved = 1;
        }
        // 6. Events.
        if (*data->flag[1](data) != 0 && was_initialized && !(local && !local_step))
            if (ne_instance_handle_events(self, data, a, &solved, tree) != 0) return -1;
        // 7. A jump of the inputs since the last solve.
        if (*data->flag[3](data) != 0 && !local) {
            const size_t m = p->last_solve_u.count;
            const bool jumped = time_of(a) != p->last_solve_time ||
                                !same_reals(a->inputs.data, p->last_solve_u.data, m) ||
                                !same_reals(a->input_derivs.data, p->last_solve_du.data, m);
            if (jumped) {
                NeDaeArgs copy = *a;
                copy.inputs = p->last_update_u;
                copy.input_derivs = p->last_update_du;
                if (s->op114_reinitialize == nullptr ||
                    s->op114_reinitialize(s, &copy, tree) != nullptr)
                    return -1;
                solved = 1;
            }
        }
        // 8.
        copy_reals(p->saved_states.data, a->vars.data, n);
    } else {
        // 9. Nothing is evaluated: the states of the last full call come back.
        copy_reals(a->vars.data, p->saved_states.data, n);
    }
    // 10.
    if (local && refresh_int_discrete(p, a, tree) != nullptr) return -1;
    // 11.
    if (solved) store_discrete_ints(p, data);
    // 12.
    if (!cached) ne_state_packer_pack(p->packer, a, p->output_cache.data);
    NeSimView* out = data->outputs(data);
    if (out->data != nullptr) {
        const size_t k = out->count < p->output_cache.count ? out->count : p->output_cache.count;
        copy_reals(out->data, p->output_cache.data, k);
    }
    // 13.
    if (s->op211_after_outputs != nullptr) s->op211_after_outputs(s);
    return 0;
}

int32_t ne_instance_update(NeSimInstance* self, NeSimData* data, NeDiagTree* tree) {
    NeInstancePrivate* p = priv(self);
    NeSolver* s = p->solver;
    NeDaeArgs* a = ne_instance_build_args(self, data);
    const bool first = p->updated_once == 0;
    if (!p->all_inputs_flagged && refresh_int_discrete(p, a, tree) != nullptr) return -1;
    copy_reals(p->last_update_u.data, a->inputs.data, p->last_update_u.count);
    copy_reals(p->last_update_du.data, a->input_derivs.data, p->last_update_du.count);
    // Delay history (solver output 28).
    if (s->output[28] != nullptr && s->output[28](s, a, &p->delay_values, tree) != nullptr)
        return -1;
    const double t = time_of(a);
    if (first && s->w16_initial_assertions != 0 && ne_instance_init_mode(&p->options, t) == 2 &&
        s->output[23] != nullptr) {
        PmIntVector* status = pm_int_vector_new(s->w16_initial_assertions, p->allocator);
        if (status == nullptr) return -1;
        const bool failed =
            s->output[23](s, a, status, tree) != nullptr ||
            ne_assertion_report_initial(status, s->w47_initial_assertions,
                                        s->w52_initial_assertion_locations, t, tree) == 0;
        pm_int_vector_free(status, p->allocator);
        if (failed) return -1;
    }
    if (s->w14_runtime_assertions != 0 && !is_local_mode(p) && s->output[21] != nullptr) {
        if (s->output[21](s, a, &p->assertion_status, tree) != nullptr) return -1;
        if (ne_assertion_report_runtime(&p->assertion_status, s->w45_runtime_assertions,
                                        s->w50_runtime_assertion_locations, t,
                                        &p->assertion_reported_once, tree) == 0)
            return -1;
    }
    if (s->op119_update_step != nullptr && s->op119_update_step(s, a, tree) != nullptr) return -1;
    int32_t result = 0;
    if (s->op123_convergence_report != nullptr && first && s->op123_convergence_report(s, a) != 0)
        result = -1;
    p->updated_once = 1;
    return result;
}

int32_t ne_instance_project(NeSimInstance* self, NeSimData* data, NeDiagTree* tree) {
    NeInstancePrivate* p = priv(self);
    NeSolver* s = p->solver;
    NeDaeArgs* a = ne_instance_build_args(self, data);
    NeSolverSolveFn solve =
        is_local_mode(p) ? s->op116_resolve_discrete_fixed : s->op115_resolve_modes_fixed;
    if (solve == nullptr) return 0;
    return solve(s, a, tree) == nullptr ? 0 : -1;
}

int32_t ne_instance_derivatives(NeSimInstance* self, NeSimData* data, NeDiagTree* tree) {
    NeInstancePrivate* p = priv(self);
    NeDaeArgs* a = ne_instance_build_args(self, data);
    if (is_local_mode(p) && refresh_int_discrete(p, a, tree) != nullptr) return -1;
    return output_into(p, 19, a, data->derivatives(data), p->sizes.states, tree, "derivative");
}

// Evaluates one linearised output into the view (n values); flags 4 and 5 choose
// between the correction of the last full evaluation and a full one.
static int32_t linearized_into(NeSimInstance* self, NeLinearizedOutput* lo, NeSimData* data,
                               NeSimView* v, size_t n, NeDiagTree* tree, const char* what) {
    if (n > 0 && (v->data == nullptr || v->count < n)) return fail_short_view(tree, what);
    NeDaeArgs* a = ne_instance_build_args(self, data);
    PmRealVector r{n, v->data};
    return ne_linearized_output_evaluate(lo, a, &r, *data->flag[4](data), *data->flag[5](data),
                                         tree) == nullptr
               ? 0
               : -1;
}

int32_t ne_instance_explicit_derivatives(NeSimInstance* self, NeSimData* data, NeDiagTree* tree) {
    NeInstancePrivate* p = priv(self);
    return linearized_into(self, p->explicit_derivatives, data, data->derivatives(data),
                           p->sizes.states, tree, "derivative");
}

int32_t ne_instance_mass_values(NeSimInstance* self, NeSimData* data, NeDiagTree* tree) {
    NeInstancePrivate* p = priv(self);
    NeSimView* v = data->mass_values(data);
    if (p->solver->w6_mass_nnz == 0) {
        if (v->data == nullptr || v->count < 1) return fail_short_view(tree, "mass-matrix");
        v->data[0] = 0.0;
        return 0;
    }
    const size_t nnz = p->solver->w6_mass_nnz;
    if (p->constant_mass_known) {
        if (v->data == nullptr || v->count < nnz) return fail_short_view(tree, "mass-matrix");
        std::memcpy(v->data, p->constant_mass.data, nnz * sizeof(double));
        return 0;
    }
    const int32_t r = linearized_into(self, p->mass_values, data, v, nnz, tree, "mass-matrix");
    if (r == 0 && p->constant_mass.count == nnz) {
        std::memcpy(p->constant_mass.data, v->data, nnz * sizeof(double));
        p->constant_mass_known = 1;
    }
    return r;
}

int32_t ne_instance_mass_pattern(NeSimInstance* self, NeSimData* data, NeDiagTree* tree) {
    NeInstancePrivate* p = priv(self);
    NeSolver* s = p->solver;
    const size_t n = p->sizes.states;
    if (n == 0) return 0;
    NeSimPatternView* v = data->mass_pattern(data);
    if (s->w6_mass_nnz > 0 && p->mass_pattern != nullptr && s->output[0] != nullptr) {
        if (s->output[0](s, nullptr, p->mass_pattern, tree) != nullptr) return -1;
        *v = NeSimPatternView{p->mass_pattern->n, p->mass_pattern->m, p->mass_pattern->jc,
                              p->mass_pattern->ir};
        return 0;
    }
    *v = NeSimPatternView{n, n, p->placeholder_jc.data, p->placeholder_ir};
    return 0;
}

int32_t ne_instance_zero_crossings(NeSimInstance* self, NeSimData* data, NeDiagTree* tree) {
    NeInstancePrivate* p = priv(self);
    NeDaeArgs* a = ne_instance_build_args(self, data);
    return output_into(p, 20, a, data->zero_crossings(data), p->solver->w13_zero_crossings, tree,
                       "zero-crossing");
}

int32_t ne_instance_matrix_a_pattern(NeSimInstance* self, NeSimData* data, NeDiagTree*) {
    NeInstancePrivate* p = priv(self);
    if (p->matrix_a_placeholder) {
        *data->matrix_a_pattern(data) =
            NeSimPatternView{1, 1, p->placeholder_a_jc, p->placeholder_ir};
    } else {
        const PmSparsityPattern* m = p->matrix_a->pattern;
        *data->matrix_a_pattern(data) = NeSimPatternView{m->n, m->m, m->jc, m->ir};
    }
    p->pattern_written[0] = 1;
    return 0;
}

int32_t ne_instance_matrix_a_values(NeSimInstance* self, NeSimData* data, NeDiagTree* tree) {
    NeInstancePrivate* p = priv(self);
    NeSimView* v = data->matrix_a_values(data);
    const size_t nnz = p->sizes.matrix_a_nnz;
    if (nnz > 0 && (v->data == nullptr || v->count < nnz)) return fail_short_view(tree, "matrix A");
    if (p->matrix_a_placeholder) {
        v->data[0] = 0.0;
        return 0;
    }
    NeDaeArgs* a = ne_instance_build_args(self, data);
    if (refresh_int_discrete(p, a, tree) != nullptr) return -1;
    PmRealVector r{nnz, v->data};
    return pm_expr_evaluate(p->matrix_a, a, &r) == 0 ? 0 : -1;
}

int32_t ne_instance_matrix_b_pattern(NeSimInstance* self, NeSimData* data, NeDiagTree*) {
    NeInstancePrivate* p = priv(self);
    const PmSparsityPattern* m = p->matrix_b->pattern;
    *data->matrix_b_pattern(data) = NeSimPatternView{m->n, m->m, m->jc, m->ir};
    p->pattern_written[1] = 1;
    return 0;
}

int32_t ne_instance_matrix_b_values(NeSimInstance* self, NeSimData* data, NeDiagTree* tree) {
    NeInstancePrivate* p = priv(self);
    NeSimView* v = data->matrix_b_values(data);
    const size_t nnz = p->sizes.matrix_b_nnz;
    if (nnz > 0 && (v->data == nullptr || v->count < nnz)) return fail_short_view(tree, "matrix B");
    NeDaeArgs* a = ne_instance_build_args(self, data);
    PmRealVector r{nnz, v->data};
    return pm_expr_evaluate(p->matrix_b, a, &r) == 0 ? 0 : -1;
}

int32_t ne_instance_algebraic_residual(NeSimInstance* self, NeSimData* data, NeDiagTree* tree) {
    NeInstancePrivate* p = priv(self);
    NeSolver* s = p->solver;
    if (s->op124_algebraic_residual == nullptr) return 0;
    NeDaeArgs* a = ne_instance_build_args(self, data);
    PmRealVector r = real_view(data->derivatives_alt(data));
    return s->op124_algebraic_residual(s, a, &r, tree) == nullptr ? 0 : -1;
}

int32_t ne_instance_equation_tolerances(NeSimInstance* self, NeSimData* data, NeDiagTree* tree) {
    NeInstancePrivate* p = priv(self);
    NeSolver* s = p->solver;
    if (s->output[33] == nullptr) return 0;
    NeDaeArgs* a = ne_instance_build_args(self, data);
    PmRealVector r = real_view(data->aux_values(data));
    return s->output[33](s, a, &r, tree) == nullptr ? 0 : -1;
}

int32_t ne_instance_start_vectors(NeSimInstance* self, NeSimData* data, NeDiagTree* tree) {
    NeInstancePrivate* p = priv(self);
    NeSolver* s = p->solver;
    const size_t n = p->sizes.states;
    if (n == 0) return 0;
    NeDaeArgs* a = ne_instance_build_args(self, data);
    const struct {
        NeSimView* view;
        int k;
    } arrays[] = {{data->start_vector_a(data), 35}, {data->start_vector_b(data), 36}};
    for (const auto& e : arrays) {
        if (e.view->data == nullptr || s->output[e.k] == nullptr) continue;
        PmRealVector r{e.view->count < n ? e.view->count : n, e.view->data};
        if (s->output[e.k](s, a, &r, tree) != nullptr) return -1;
    }
    return 0;
}

void ne_instance_sizes(NeInstanceSizes* out, NeSimInstance* self) { *out = priv(self)->sizes; }

void ne_instance_state_descriptors(NeSimInstance* self, void* out) {
    NeInstancePrivate* p = priv(self);
    const NeVariableRecord* vars = p->solver->w41_variables;
    auto* words = static_cast<uint64_t*>(out);
    for (size_t i = 0; i < p->sizes.states; ++i) {
        words[3 * i] = 1;
        words[3 * i + 1] = reinterpret_cast<uint64_t>(vars != nullptr ? vars[i].name : nullptr);
        words[3 * i + 2] =
            reinterpret_cast<uint64_t>(vars != nullptr ? vars[i].block_path : nullptr);
    }
}

void ne_instance_sample_times(NeSimInstance* self, NeSimView* periods, NeSimView* offsets) {
    NeInstancePrivate* p = priv(self);
    NeSolver* s = p->solver;
    if (periods->data != nullptr && periods->count >= 1) periods->data[0] = s->w37_local_step;
    if (offsets->data != nullptr && offsets->count >= 1) offsets->data[0] = 0.0;
    const size_t rates = s->w22_sample_hits;
    if (rates == 0) return;
    NeDiagTree* tree = ne_diag_tree_create(p->allocator);
    if (tree == nullptr) return;
    // The caller sizes each view as one plus the number of rates.
    if (periods->data != nullptr && periods->count >= 1 + rates && s->output[25] != nullptr) {
        PmRealVector r{rates, periods->data + 1};
        s->output[25](s, nullptr, &r, tree);
    }
    if (offsets->data != nullptr && offsets->count >= 1 + rates && s->output[24] != nullptr) {
        PmRealVector r{rates, offsets->data + 1};
        s->output[24](s, nullptr, &r, tree);
    }
    tree->destroy(tree);
}

int32_t ne_instance_initialize(NeSimInstance* self, const NeSolverOptions* options,
                               NeDiagTree* tree, NeSimCallback before_solve,
                               NeSimCallback after_solve, void* user_data) {
    NeInstancePrivate* p = priv(self);
    NeSolver* s = p->solver;
    for (size_t i = 0; i < p->assertion_reported_once.count; ++i)
        p->assertion_reported_once.data[i] = 0;
    p->options = *options;
    const char* failure = s->op126_check_settings != nullptr
                              ? s->op126_check_settings(s, &p->options, tree)
                              : nullptr;
    p->before_solve = before_solve != nullptr ? before_solve : callback_noop;
    p->after_solve = after_solve != nullptr ? after_solve : callback_noop;
    p->user_data = user_data;
    return failure != nullptr ? -1 : 0;
}

NeLinearModel* ne_instance_linear_model(NeSimInstance* self) { return priv(self)->linear_model; }

int32_t ne_instance_switched_linear_data(NeSimInstance* self, void* a, void* b, void* c) {
    NeSolver* s = priv(self)->solver;
    if (s->op132_switched_linear_data == nullptr || s->w22_sample_hits != 0) return 0;
    return s->op132_switched_linear_data(s, a, b, c);
}

int32_t ne_instance_stiffness_check(NeSimInstance* self, NeSimData* data, NeDiagTree* tree) {
    NeInstancePrivate* p = priv(self);
    if (p->stiffness_diagnosed != 0) return 0;
    p->stiffness_diagnosed = 1;
    NeSolver* s = p->solver;
    if (s->op127_stiffness_diagnostic == nullptr) return 0;
    NeDaeArgs* a = ne_instance_build_args(self, data);
    return s->op127_stiffness_diagnostic(s, a, nullptr, tree) == nullptr ? 0 : -1;
}

NeSnapshot* ne_instance_simstate_get(NeSimInstance* self) {
    NeInstancePrivate* p = priv(self);
    NeSnapshotSizes sizes{0, 3};
    NeSnapshot* snap = ne_snapshot_create(&sizes);
    if (snap == nullptr) return nullptr;
    snap->ints[0] = p->initialized;
    snap->ints[1] = p->updated_once;
    snap->ints[2] = static_cast<int32_t>(static_cast<uint32_t>(p->event_counter));
    NeSolver* s = p->solver;
    snap->inner = s->op212_snapshot_take != nullptr ? s->op212_snapshot_take(s) : nullptr;
    return snap;
}

int32_t ne_instance_simstate_set(NeSnapshot* snap, NeSimInstance* self, NeDiagTree* tree) {
    NeInstancePrivate* p = priv(self);
    if (snap == nullptr || snap->ints == nullptr || snap->int_count < 3) {
        ne_diag_add(tree, 0, "The saved simulation state does not match this network.");
        return -1;
    }
    if (p->initialized != 0) p->initialized = snap->ints[0] != 0;
    p->updated_once = snap->ints[1] != 0;
    p->event_counter = snap->ints[2];
    p->reinit_requested = 1;
    NeSolver* s = p->solver;
    if (s->op213_snapshot_restore == nullptr) return 0;
    return s->op213_snapshot_restore(snap->inner, s, tree) == nullptr ? 0 : -1;
}

void ne_instance_noop(NeSimInstance*) {}

namespace {

void free_private(NeInstancePrivate* p) {
    PmAllocator* a = p->allocator;
    pm_int_vector_release(&p->input_ports, a);
    pm_real_vector_release(&p->saved_states, a);
    ne_input_unpacker_free(p->unpacker);
    ne_state_packer_free(p->packer, a);
    pm_real_vector_release(&p->output_cache, a);
    pm_bool_vector_release(&p->assertion_reported_once, a);
    pm_int_vector_release(&p->assertion_status, a);
    pm_int_vector_release(&p->modes, a);
    pm_int_vector_release(&p->int_discrete, a);
    pm_real_vector_release(&p->states_before_reinit, a);
    pm_real_vector_release(&p->last_solve_u, a);
    pm_real_vector_release(&p->last_solve_du, a);
    pm_real_vector_release(&p->last_update_u, a);
    pm_real_vector_release(&p->last_update_du, a);
    pm_real_vector_release(&p->zero_reals, a);
    pm_int_vector_release(&p->zero_ints, a);
    pm_int_vector_release(&p->placeholder_jc, a);
    pm_real_vector_release(&p->delay_values, a);
    pm_real_vector_release(&p->constant_mass, a);
    if (p->mass_pattern != nullptr) p->solver->free[0](p->mass_pattern, a);
    pm_expr_destroy(p->matrix_b);
    pm_expr_destroy(p->matrix_a);
    ne_linear_model_free(p->linear_model);
    ne_linearized_output_free(p->mass_values);
    ne_linearized_output_free(p->explicit_derivatives);
    pm_release(a, p);
}

size_t max_of(std::initializer_list<size_t> xs) {
    size_t m = 0;
    for (size_t x : xs) m = x > m ? x : m;
    return m;
}

}  // namespace

void ne_instance_destroy(NeSimInstance* self) {
    if (self == nullptr) return;
    NeInstancePrivate* p = priv(self);
    PmAllocator* a = p->allocator;
    NeSolver* s = p->solver;
    free_private(p);
    ne_solver_release(s);
    pm_release(a, self);
}

NeSimInstance* ne_instance_create(NeOutputObjectFactory** factory_slot, NeSolver* s,
                                  PmAllocator* alloc) {
    if (s == nullptr || alloc == nullptr) return nullptr;
    auto* h = pm_alloc<NeSimInstance>(alloc, 1);
    auto* p = pm_alloc<NeInstancePrivate>(alloc, 1);
    if (h == nullptr || p == nullptr) {
        pm_release(alloc, h);
        pm_release(alloc, p);
        return nullptr;
    }
    p->solver = s;
    p->allocator = alloc;
    p->before_solve = p->after_solve = callback_noop;

    NeInstanceSizes& z = p->sizes;
    const size_t n = s->w0_variables;
    z.states = n;
    z.discrete_real_width =
        s->w2_discrete_states + s->w10_modes + s->w11_real_extras + s->w12_int_extras;
    z.discrete_int_width = s->w9_int_args;
    z.output_width = s->w2_discrete_states + s->w10_modes + n + s->w9_int_args;
    z.zero_crossings = s->w13_zero_crossings;
    z.zc_locations = s->w17_zc_locations;
    z.sample_rates_plus_1 = s->w22_sample_hits + 1;
    z.mass_nnz = s->w6_mass_nnz != 0 ? s->w6_mass_nnz : 1;
    z.extended_variables = s->w7_extended_variables;
    const uint8_t caps[8] = {!s->f5_algebraic_part,
                             !s->f6_standard,
                             !(s->f10_output6_corrections && s->f12_always_one),
                             s->f0_mass_constant != 0,
                             !(s->f2_no_m66_flags && s->f3_no_m67_flags && s->f4_outputs_affine),
                             s->f7_dae_mode != 0,
                             1,
                             1};
    std::memcpy(z.capability, caps, sizeof caps);

    const size_t inputs = s->w3_inputs;
    const bool second_order = s->w4_input_blocks == 2;
    p->unpacker = ne_input_unpacker_create(inputs, second_order, alloc);
    const size_t signals = p->unpacker != nullptr ? p->unpacker->signal_count : 0;
    NeDaeSizes sizes;
    ne_solver_args_sizes(&sizes, s);
    p->packer = ne_state_packer_create(&sizes, alloc);

    int failed = p->unpacker == nullptr || p->packer == nullptr;
    failed |= pm_int_vector_init(&p->input_ports, signals, alloc);
    failed |= pm_real_vector_init(&p->saved_states, n, alloc);
    failed |= pm_real_vector_init(&p->output_cache, z.output_width, alloc);
    failed |= pm_bool_vector_init(&p->assertion_reported_once, s->w14_runtime_assertions, alloc);
    failed |= pm_int_vector_init(&p->assertion_status, s->w14_runtime_assertions, alloc);
    failed |= pm_int_vector_init(&p->modes, s->w10_modes, alloc);
    failed |= pm_int_vector_init(&p->int_discrete, s->w12_int_extras, alloc);
    failed |= pm_real_vector_init(&p->states_before_reinit, n, alloc);
    failed |= pm_real_vector_init(&p->last_solve_u, inputs, alloc);
    failed |= pm_real_vector_init(&p->last_solve_du, inputs, alloc);
    failed |= pm_real_vector_init(&p->last_update_u, inputs, alloc);
    failed |= pm_real_vector_init(&p->last_update_du, inputs, alloc);
    failed |= pm_real_vector_init(&p->zero_reals, max_of({n, z.discrete_real_width, 1}), alloc);
    failed |= pm_int_vector_init(&p->zero_ints, max_of({z.discrete_int_width, 1}), alloc);
    failed |= pm_int_vector_init(&p->placeholder_jc, n + 1, alloc);
    failed |= pm_real_vector_init(&p->delay_values, s->w23_delays, alloc);
    if (s->f0_mass_constant != 0)
        failed |= pm_real_vector_init(&p->constant_mass, s->w6_mass_nnz, alloc);
    if (!failed && s->w6_mass_nnz > 0 && n > 0 && s->allocate[0] != nullptr) {
        p->mass_pattern = static_cast<PmSparsityPattern*>(s->allocate[0](s, alloc));
        failed |= p->mass_pattern == nullptr;
    }
    if (!failed) {
        p->explicit_derivatives = ne_linearized_output_create(
            s, 6, 8, 7, 10, 9, s->f7_dae_mode && s->f10_output6_corrections, alloc);
        p->mass_values = ne_linearized_output_create(
            s, 1, 3, 2, 5, 4, s->f7_dae_mode && s->f11_output1_corrections, alloc);
        failed |= p->explicit_derivatives == nullptr || p->mass_values == nullptr;
    }
    NeOutputObjectFactory* factory = nullptr;
    if (!failed) {
        factory = ne_output_object_factory_create(s, alloc);
        failed |= factory == nullptr;
    }
    if (failed) {
        free_private(p);
        pm_release(alloc, h);
        return nullptr;
    }
    for (size_t i = 0; i < signals; ++i) p->input_ports.data[i] = NE_SIGNAL_WIDTH;
    p->matrix_b = ne_instance_matrix_b_create(s, alloc);
    p->linear_model = ne_linear_model_create(s, alloc);
    p->matrix_a = ne_instance_matrix_a_create(s, alloc);
    if (p->matrix_a != nullptr) {
        z.matrix_a_nnz = pm_pattern_nnz(p->matrix_a->pattern);
        const size_t signals_n = p->unpacker->signal_count;
        if (z.matrix_a_nnz == 0 && z.discrete_real_width + n + signals_n != 0 &&
            z.discrete_real_width + n + z.output_width != 0) {
            p->matrix_a_placeholder = 1;
            z.matrix_a_nnz = 1;
        }
    }
    if (p->matrix_b != nullptr) z.matrix_b_nnz = pm_pattern_nnz(p->matrix_b->pattern);
    if (n > 0) p->placeholder_jc.data[n] = 1;
    p->placeholder_a_jc[0] = 0;
    p->placeholder_a_jc[1] = 1;
    p->placeholder_ir[0] = 0;
    z.input_ports = &p->input_ports;
    z.input_flags = s->w62_input_flags;
    size_t flagged = 0, flags = 0;
    if (const PmBoolVector* v = s->w62_input_flags) {
        flags = v->count;
        for (size_t i = 0; i < flags; ++i) flagged += v->data[i] == 1;
    }
    p->all_inputs_flagged = flagged == flags;
    p->factory = factory;
    *factory_slot = factory;

    h->priv = p;
    h->op1_reserved = ne_instance_reserved;
    h->op2_mass_pattern = ne_instance_mass_pattern;
    h->op3_outputs = ne_instance_outputs;
    h->op4_update = ne_instance_update;
    h->op5_project = ne_instance_project;
    if (p->linear_model == nullptr) {
        h->op6_mass_values = ne_instance_mass_values;
        h->op7_derivatives = ne_instance_derivatives;
        h->op8_explicit_derivatives = ne_instance_explicit_derivatives;
        h->op15_equation_tolerances = ne_instance_equation_tolerances;
    }
    h->op9_zero_crossings = ne_instance_zero_crossings;
    if (p->matrix_a != nullptr) {
        h->op10_matrix_a_values = ne_instance_matrix_a_values;
        h->op12_matrix_a_pattern = ne_instance_matrix_a_pattern;
    }
    if (p->matrix_b != nullptr) {
        h->op11_matrix_b_values = ne_instance_matrix_b_values;
        h->op13_matrix_b_pattern = ne_instance_matrix_b_pattern;
    }
    h->op14_algebraic_residual = ne_instance_algebraic_residual;
    h->op16_start_vectors = ne_instance_start_vectors;
    h->op17_sizes = ne_instance_sizes;
    h->op18_state_descriptors = ne_instance_state_descriptors;
    h->op19_sample_times = ne_instance_sample_times;
    h->op20_initialize = ne_instance_initialize;
    h->op21_linear_model = ne_instance_linear_model;
    h->op22_switched_linear_data = ne_instance_switched_linear_data;
    h->op23_stiffness_check = ne_instance_stiffness_check;
    h->op24_destroy = ne_instance_destroy;
    h->op25_simstate_get = ne_instance_simstate_get;
    h->op26_simstate_set = ne_instance_simstate_set;
    h->w27_zero_crossings = s->w44_zero_crossings;
    h->w28_zc_locations = s->w48_zc_locations;
    const uint64_t words[8] = {
        s->w54_param_a_length,       reinterpret_cast<uint64_t>(s->w55_param_a),
        s->w56_param_b_length,       reinterpret_cast<uint64_t>(s->w57_param_b),
        s->w58_param_c_length,       reinterpret_cast<uint64_t>(s->w59_param_c),
        s->w60_runtime_param_length, reinterpret_cast<uint64_t>(s->w61_runtime_params)};
    std::memcpy(h->w29_36_parameter_words, words, sizeof words);
    h->op37_noop = ne_instance_noop;
    return h;
}
