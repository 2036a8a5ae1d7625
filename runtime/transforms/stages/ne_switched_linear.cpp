// The switched-linear record's operations.

#include "runtime/transforms/stages/ne_switched_linear.h"

#include <cstring>
#include <initializer_list>

#include "runtime/engine/ne_instrument_hook.h"
#include "runtime/foundation/core/pm_dense.h"
#include "runtime/foundation/kernels/pm_kernels.h"
#include "runtime/foundation/sparse/pm_pattern.h"
#include "runtime/transforms/stages/ne_switched_linear_internal.h"

using namespace ne_switched_linear_detail;

namespace {

// Solves of the consistent algebraic part at an event.
constexpr int kConsistentPasses = 3;

// Initial solve 0 and operations 114, 116: the inner solve on the view, x_d copied back,
// then the model updated at the solved point.
template <NeSolverSolveFn NeSolver::*Op>
const char* forward_solve(NeSolver* s, NeDaeArgs* args, NeDiagTree* tree) {
    // Serves both the initial solve and the event operations selected by the pointer-to-member Op.
    Data* d = data(s);
    NeDaeArgs view;
    // The view presents the caller's arguments in the inner record's layout.
    ne_switched_linear_view_args(&view, d, args);
    const char* r = (d->inner->*Op)(d->inner, &view, tree);
    // copy_back runs before the status test, so the caller's arguments reflect the inner state
    // even after a failed solve.
    copy_back(d, args);
    if (r != nullptr) return r;
    // The model is updated at the point the inner solve reached, and only when that solve
    // succeeded.
    return d->model->update(d->model, &view, tree);
}

// After an inner solve on the view: the integer arguments at the solved point, the model's
// combination, and z made consistent within it (E refactored at the point; a singular E
// fails); the consistent point becomes the stored one.
const char* make_consistent(Data* d, NeDaeArgs* view, NeDaeArgs* args, NeDiagTree* tree) {
    // The integer arguments are written straight into args->int_discrete. This only happens when
    // the inner record offers output 26 and there is room for them.
    if (d->inner->output[NE_SOLVER_OUT26_INT_ARGS] != nullptr && args->int_discrete.count > 0)
        if (const char* r = d->inner->output[NE_SOLVER_OUT26_INT_ARGS](d->inner, view,
                                                                       &args->int_discrete, tree))
            return r;
    // The model is brought to the combination of the solved point before E is factored. Otherwise
    // the correction would use the previous combination's E.
    if (const char* r = d->model->update(d->model, view, tree)) return r;
    // Entries nd..n-1 are the algebraic part z. When n equals nd, there is nothing to correct.
    const size_t n = n_of(d), nd = nd_of(d);
    if (n > nd) {
        // A return of 1 means that E factored at the point.
        if (ne_switched_linear_model_factor_at(d->model, view) != 1)
            return ne_switched_linear_model_report_singular(d->model, view, tree);
        // E is badly conditioned where a switch's resistance spans many decades: the first
        // correction is refined with the residual at the corrected point.
        NeSystem* sys = d->system;
        // Each pass evaluates the residual into derivative, applies E's inverse into work35 and
        // adds only the z entries to full_state. With n = 5 and nd = 3, entries 3 and 4 change and
        // x_d is untouched.
        for (int pass = 0; pass < kConsistentPasses; ++pass) {
            if (sys->method[NE_M12_RESIDUAL](sys, view, d->derivative) != 0)
                return ne_diag_add(tree, 0, "The residual at the event could not be evaluated.");
            ne_switched_linear_model_apply_inverse(d->model, d->derivative->data, d->work35->data);
            for (size_t i = nd; i < n; ++i) d->full_state->data[i] += d->work35->data[i];
        }
    }
    // A final update leaves the model matching the corrected point.
    return d->model->update(d->model, view, tree);
}

template <int32_t (*NeSolver::*Op)(NeSolver*, NeDaeArgs*)>
int32_t forward_event(NeSolver* s, NeDaeArgs* args) {
    // Event operations return an int status. A failed model update maps to 1, and its diagnostic
    // goes to the record's own tree because no tree is passed in.
    Data* d = data(s);
    NeDaeArgs view;
    ne_switched_linear_view_args(&view, d, args);
    const int32_t r = (d->inner->*Op)(d->inner, &view);
    // copy_back runs whatever the inner status is.
    copy_back(d, args);
    if (r != 0) return r;
    return d->model->update(d->model, &view, d->tree) == nullptr ? 0 : 1;
}

// Operation 114, at an event: the inner record re-solves on the view (its mode and discrete
// updates, sample hits, chattering and failure reports), then the algebraic part of the point
// is made consistent within the new combination before it is stored. Within a combination the
// network is linear, so one solve with E = M - J_z does it: M x_d' - J_z dz = F(x_d, z, u)
// gives the correction dz that leaves F = M x_d'.
const char* reinitialize(NeSolver* s, NeDaeArgs* args, NeDiagTree* tree) {
    Data* d = data(s);
    // Without a system there is no residual to correct with, so the event solve is forwarded as
    // is.
    if (d->system == nullptr) return forward_solve<&NeSolver::op114_reinitialize>(s, args, tree);
    NeDaeArgs view;
    ne_switched_linear_view_args(&view, d, args);
    const char* inner = d->inner->op114_reinitialize(d->inner, &view, tree);
    copy_back(d, args);
    if (inner != nullptr) return inner;
    // Only a successful inner solve reaches the consistency step.
    return make_consistent(d, &view, args, tree);
}

// Initial solve 0: the inner consistent initialisation on the view, then the algebraic part
// corrected as at an event. The inner solve may end in a mode its last permitted pass switched
// to (fixed iteration with the mode-iteration override) with z still solved in the mode
// before; the stored point is then made consistent within the mode reached, since the
// linearisation would otherwise carry that offset in z and the outputs until the next event.
const char* initial_solve(NeSolver* s, NeDaeArgs* args, NeDiagTree* tree) {
    Data* d = data(s);
    // With no system, the initial solve is forwarded without the algebraic correction.
    if (d->system == nullptr) return forward_solve<&NeSolver::op111_initial_solve>(s, args, tree);
    NeDaeArgs view;
    ne_switched_linear_view_args(&view, d, args);
    const char* inner = d->inner->op111_initial_solve(d->inner, &view, tree);
    copy_back(d, args);
    if (inner != nullptr) return inner;
    return make_consistent(d, &view, args, tree);
}

// Operation 115 comes after a major step's outputs at the same point: their view serves.
const char* resolve_modes(NeSolver* s, NeDaeArgs* args, NeDiagTree* tree) {
    Data* d = data(s);
    NeDaeArgs view;
    // A writable view is used so that the inner mode resolution can write through it.
    ne_switched_linear_writable_view(&view, d, args);
    const char* r = d->inner->op115_resolve_modes_fixed(d->inner, &view, tree);
    copy_back(d, args);
    // No model update follows here, unlike the solves above.
    return r;
}

const char* initial_solve_from_states(NeSolver* s, NeDaeArgs* args, NeDiagTree* tree) {
    Data* d = data(s);
    // The stored point gives the integer arguments and the model's combination first. The inner
    // solve then runs on a view of the caller's arguments.
    NeDaeArgs view = stored_view(d, args);
    // The status of output 26 is not looked at. Only the model update can stop the sequence here.
    d->inner->output[NE_SOLVER_OUT26_INT_ARGS](d->inner, &view, &args->int_discrete, tree);
    if (const char* r = d->model->update(d->model, &view, tree)) return r;
    ne_switched_linear_view_args(&view, d, args);
    const char* r = d->inner->op112_initial_solve_from_states(d->inner, &view, tree);
    if (r != nullptr) return r;
    return d->model->update(d->model, &view, tree);
}

// Outputs copied from the current entry's matrices as dense values.
template <int Index>
const char* dense_values(NeSolver* s, const NeDaeArgs*, void* result, NeDiagTree*) {
    Data* d = data(s);
    auto* r = static_cast<PmRealVector*>(result);
    // The result is cleared first, so with no current entry the output reads as zeros.
    if (r->count > 0) std::memset(r->data, 0, r->count * sizeof(double));
    const NeSwitchedLinearSlot* slot = d->model->current;
    if (slot == nullptr) return nullptr;
    const NeSwitchedLinearMatrix& m = slot->matrix[Index];
    // Values are spread over the entry pattern's m by n shape directly in result's storage, so
    // result must hold m*n doubles.
    PmDenseMatrix dense{m.pattern->m, m.pattern->n, r->data};
    pm_dense_from_sparse(&dense, m.values, m.pattern);
    return nullptr;
}

template <PmSparsityPattern* Data::*P>
const char* pattern_output(NeSolver* s, const NeDaeArgs*, void* result, NeDiagTree*) {
    // The pattern is copied from the member that P selects. Outputs 0, 2, 4, 7, 9, 11, 14, 16 and
    // 17 use this.
    pm_pattern_copy(static_cast<PmSparsityPattern*>(result), data(s)->*P);
    return nullptr;
}

// Leaves result untouched and reports success.
const char* leave(NeSolver*, const NeDaeArgs*, void*, NeDiagTree*) { return nullptr; }

// Mass values of 1 go with the identity mass pattern, which makes the mass matrix the nd by nd
// identity.
const char* ones(NeSolver*, const NeDaeArgs*, void* result, NeDiagTree*) {
    auto* r = static_cast<PmRealVector*>(result);
    for (size_t i = 0; i < r->count; ++i) r->data[i] = 1.0;
    return nullptr;
}

// Writes a byte of 1 into each entry, so every dF/dx and dF/du entry reads as nonconstant.
const char* all_true(NeSolver*, const NeDaeArgs*, void* result, NeDiagTree*) {
    auto* r = static_cast<PmBoolVector*>(result);
    if (r->count > 0) std::memset(r->data, 1, r->count);
    return nullptr;
}

template <int K>
const char* on_view(NeSolver* s, const NeDaeArgs* args, void* result, NeDiagTree* tree) {
    Data* d = data(s);
    NeDaeArgs view;
    // The output view is built from or_zero(d, args). Result passes straight to the inner output
    // K, so it must suit that output's size.
    ne_switched_linear_output_view(&view, d, or_zero(d, args));
    return d->inner->output[K](d->inner, &view, result, tree);
}

const char* output27(NeSolver* s, const NeDaeArgs* args, void* result, NeDiagTree* tree) {
    Data* d = data(s);
    // The inner record's DAE mode is forced to 1 for this call only. It is restored afterwards
    // whatever the call returns.
    const uint8_t saved = d->inner->f7_dae_mode;
    d->inner->f7_dae_mode = 1;
    const char* r = on_view<NE_SOLVER_OUT27_INPUT_FLAGS>(s, args, result, tree);
    d->inner->f7_dae_mode = saved;
    return r;
}

template <int K, PmRealVector* Data::*Work>
const char* through_work(NeSolver* s, const NeDaeArgs* args, void* result, NeDiagTree* tree) {
    Data* d = data(s);
    // The inner output writes into the n-long work vector rather than into result.
    const char* r = on_view<K>(s, args, d->*Work, tree);
    auto* out = static_cast<PmRealVector*>(result);
    // Only as many entries as both vectors hold are copied. An out of 3 against a work vector of 5
    // gets the first 3. The copy happens even when r carries a failure text.
    const size_t c = out->count < (d->*Work)->count ? out->count : (d->*Work)->count;
    copy_doubles(out->data, (d->*Work)->data, c);
    return r;
}

int32_t set_parameters(NeSolver* s, const NeParameterVectors* params) {
    Data* d = data(s);
    // The inner record's status is what gets returned.
    const int32_t r = d->inner->op120_set_parameters(d->inner, params);
    // The model's cached entries are invalidated when any of the three integer groups or the real
    // parameters is nonempty. A null params leaves them valid.
    if (params != nullptr && params->ints[0].count + params->ints[1].count + params->ints[2].count +
                                     params->reals.count !=
                                 0)
        d->model->invalidate(d->model);
    return r;
}

void report_hook1(NeSolver* s, const NeDaeArgs* args) {
    Data* d = data(s);
    NeDaeArgs view;
    ne_switched_linear_view_args(&view, d, args);
    // This hook and the ones below show the inner record the view in place of the caller's
    // arguments.
    d->inner->op121_report_hook1(d->inner, &view);
}
void report_hook0(NeSolver* s, const NeDaeArgs* args) {
    Data* d = data(s);
    NeDaeArgs view;
    ne_switched_linear_view_args(&view, d, args);
    d->inner->op122_report_hook0(d->inner, &view);
}
int32_t convergence_report(NeSolver* s, const NeDaeArgs* args) {
    Data* d = data(s);
    NeDaeArgs view;
    ne_switched_linear_view_args(&view, d, args);
    return d->inner->op123_convergence_report(d->inner, &view);
}
const char* algebraic_residual(NeSolver* s, const NeDaeArgs* args, void* result, NeDiagTree* tree) {
    Data* d = data(s);
    // Relinearisation runs on a copy, so the caller's arguments stay as they were.
    NeDaeArgs copy = *or_zero(d, args);
    if (const char* r = ne_switched_linear_relinearise(s, &copy, tree)) return r;
    NeDaeArgs view;
    ne_switched_linear_view_args(&view, d, &copy);
    return d->inner->op124_algebraic_residual(d->inner, &view, result, tree);
}
int32_t hook6(NeSolver* s, const NeDaeArgs* args, void* argument) {
    Data* d = data(s);
    NeDaeArgs view;
    ne_switched_linear_view_args(&view, d, args);
    return d->inner->op125_hook6(d->inner, &view, argument);
}
const char* check_settings(NeSolver* s, const NeSolverOptions* options, NeDiagTree* tree) {
    Data* d = data(s);
    // The inner check works on a copy of the options with DAE mode cleared. The previous mode is
    // restored afterwards.
    NeSolverOptions copy = *options;
    const uint8_t saved = d->inner->f7_dae_mode;
    d->inner->f7_dae_mode = 0;
    const char* r = d->inner->op126_check_settings(d->inner, &copy, tree);
    d->inner->f7_dae_mode = saved;
    return r;
}
const char* stiffness(NeSolver* s, const NeDaeArgs* args, void* argument, NeDiagTree* tree) {
    Data* d = data(s);
    NeDaeArgs view;
    ne_switched_linear_view_args(&view, d, args);
    return d->inner->op127_stiffness_diagnostic(d->inner, &view, argument, tree);
}
int32_t forward_129(NeSolver* s, void* a, void* b, void* c) {
    // The arguments go to the inner record as they are, without a view.
    return data(s)->inner->op129_forward_411(data(s)->inner, a, b, c);
}
int32_t forward_130(NeSolver* s, const NeDaeArgs* args, void* argument) {
    return data(s)->inner->op130_update_412(data(s)->inner, args, argument);
}
void forward_131(NeSolver* s) { data(s)->inner->op131_noop(data(s)->inner); }
// Hands out the address of the model's current-entry word through a.
int32_t current_entry(NeSolver* s, void* a, void*, void*) {
    // The caller gets the address of the model's current-entry pointer rather than its value, so
    // it sees every later change of entry.
    if (a != nullptr) *static_cast<NeSwitchedLinearSlot***>(a) = &data(s)->model->current;
    return 0;
}
NeSnapshot* snapshot_take(NeSolver* s) {
    // Snapshots are taken and restored entirely by the inner record.
    NeSolver* in = data(s)->inner;
    return in->op212_snapshot_take(in);
}
const char* snapshot_restore(NeSnapshot* snapshot, NeSolver* s, NeDiagTree* tree) {
    NeSolver* in = data(s)->inner;
    return in->op213_snapshot_restore(snapshot, in, tree);
}

void destroy(NeSolver* s) {
    Data* d = data(s);
    PmAllocator* a = d->allocator;
    // The inner record goes first. create hands its reference to this record, so the release
    // happens even on a failed create.
    ne_solver_release(d->inner);
    // Each vector and pattern is freed only if it was allocated, because destroy also cleans up
    // after a partial create.
    for (PmRealVector* v : {d->full_state, d->derivative, d->work35, d->work36, d->dx, d->du,
                            d->view_state, d->view_key})
        if (v) pm_real_vector_free(v, a);
    for (PmSparsityPattern* p : {d->a_pattern, d->b_pattern, d->c_pattern, d->d_pattern,
                                 d->empty_column, d->empty_square, d->empty_inputs, d->identity})
        if (p) pm_pattern_free(p, a);
    pm_bool_vector_free(d->all_true, a);
    pm_int_vector_free(d->output_partition, a);
    if (d->tree) d->tree->destroy(d->tree);
    if (d->model) d->model->destroy(d->model);
    if (d->system) ne_system_release(d->system, a);
    if (d->zero_args) ne_dae_args_free(d->zero_args, a);
    // d and s are released last, because everything above is reached through them.
    pm_release(a, d->records);
    a->release(a, d);
    a->release(a, s);
}

// A descriptor for the entries p..n+p+m-1 of the record's discrete-state table.
NeVariableRecord state_record() {
    NeVariableRecord r{};
    r.name = "SWITCHED_LINEAR_STATE";
    r.block_path = "NONE";
    r.nominal = 1.0;
    r.unit = "1";
    r.start = 0.0;
    r.count_a = 1;
    r.count_b = 1;
    r.description = "SWITCHED_LINEAR_STATE";
    return r;
}

void install(NeSolver* s) {
    s->op71_destroy = destroy;
    // The mass is the nd by nd identity, paired with the values from ones.
    s->output[NE_SOLVER_OUT0_MASS_PATTERN] = pattern_output<&Data::identity>;
    s->output[NE_SOLVER_OUT1_MASS_VALUES] = ones;
    s->output[NE_SOLVER_OUT2_MASS_DX_PATTERN] = pattern_output<&Data::empty_square>;
    s->output[NE_SOLVER_OUT4_MASS_DU_PATTERN] = pattern_output<&Data::empty_inputs>;
    s->output[NE_SOLVER_OUT11_DFDT_PATTERN] = pattern_output<&Data::empty_column>;
    // These outputs leave their result untouched.
    for (NeSolverOutputId k :
         {NE_SOLVER_OUT3_MASS_DX_VALUES, NE_SOLVER_OUT5_MASS_DU_VALUES, NE_SOLVER_OUT12_DFDT_VALUES,
          NE_SOLVER_OUT33_EQUATION_TOLERANCES, NE_SOLVER_OUT34_STIFFNESS_FLAGS,
          NE_SOLVER_OUT37_STIFFNESS_INDICATOR})
        s->output[k] = leave;
    s->output[NE_SOLVER_OUT7_DFDX_PATTERN] = pattern_output<&Data::a_pattern>;
    s->output[NE_SOLVER_OUT9_DFDU_PATTERN] = pattern_output<&Data::b_pattern>;
    s->output[NE_SOLVER_OUT14_DYDX_PATTERN] = pattern_output<&Data::c_pattern>;
    s->output[NE_SOLVER_OUT16_DYDU_PATTERN] = pattern_output<&Data::d_pattern>;
    // The Y-block pattern shares the dense D pattern.
    s->output[NE_SOLVER_OUT17_Y_BLOCKS_PATTERN] = pattern_output<&Data::d_pattern>;
    s->output[NE_SOLVER_OUT8_DFDX_VALUES] = dense_values<NE_SL_A1>;
    s->output[NE_SOLVER_OUT10_DFDU_VALUES] = dense_values<NE_SL_B1>;
    s->output[NE_SOLVER_OUT15_DYDX_VALUES] = dense_values<NE_SL_C>;
    s->output[NE_SOLVER_OUT18_DYDU_VALUES] = dense_values<NE_SL_D>;
    // The residual and the state derivatives are served by one function.
    s->output[NE_SOLVER_OUT6_RESIDUAL] = s->output[NE_SOLVER_OUT19_STATE_DERIVATIVES] =
        ne_switched_linear_state_derivative;
    s->output[NE_SOLVER_OUT13_OUTPUTS] = ne_switched_linear_outputs;
    s->output[NE_SOLVER_OUT20_ZERO_CROSSINGS] = on_view<NE_SOLVER_OUT20_ZERO_CROSSINGS>;
    s->output[NE_SOLVER_OUT21_RUNTIME_ASSERTIONS] = on_view<NE_SOLVER_OUT21_RUNTIME_ASSERTIONS>;
    s->output[NE_SOLVER_OUT22_PARAMETER_ASSERTIONS] = on_view<NE_SOLVER_OUT22_PARAMETER_ASSERTIONS>;
    s->output[NE_SOLVER_OUT23_INITIAL_ASSERTIONS] = on_view<NE_SOLVER_OUT23_INITIAL_ASSERTIONS>;
    s->output[NE_SOLVER_OUT24_SAMPLE_OFFSETS] = on_view<NE_SOLVER_OUT24_SAMPLE_OFFSETS>;
    s->output[NE_SOLVER_OUT25_SAMPLE_PERIODS] = on_view<NE_SOLVER_OUT25_SAMPLE_PERIODS>;
    s->output[NE_SOLVER_OUT26_INT_ARGS] = on_view<NE_SOLVER_OUT26_INT_ARGS>;
    s->output[NE_SOLVER_OUT27_INPUT_FLAGS] = output27;
    s->output[NE_SOLVER_OUT28_DELAY_UPDATE] = on_view<NE_SOLVER_OUT28_DELAY_UPDATE>;
    s->output[NE_SOLVER_OUT31_RECORD_VALUES_A] = on_view<NE_SOLVER_OUT31_RECORD_VALUES_A>;
    s->output[NE_SOLVER_OUT32_RECORD_VALUES] = on_view<NE_SOLVER_OUT32_RECORD_VALUES>;
    s->output[NE_SOLVER_OUT29_NONCONST_DFDX] = s->output[NE_SOLVER_OUT30_NONCONST_DFDU] = all_true;
    // Start vectors pass through the n-long work buffers, and only the part that fits is copied
    // out.
    s->output[NE_SOLVER_OUT35_START_VECTOR_A] =
        through_work<NE_SOLVER_OUT35_START_VECTOR_A, &Data::work35>;
    s->output[NE_SOLVER_OUT36_START_VECTOR_B] =
        through_work<NE_SOLVER_OUT36_START_VECTOR_B, &Data::work36>;
    s->op111_initial_solve = initial_solve;
    s->op112_initial_solve_from_states = initial_solve_from_states;
    // A restart relinearises through ne_switched_linear_relinearise.
    s->op113_restart = ne_switched_linear_relinearise;
    s->op114_reinitialize = reinitialize;
    s->op115_resolve_modes_fixed = resolve_modes;
    s->op116_resolve_discrete_fixed = forward_solve<&NeSolver::op116_resolve_discrete_fixed>;
    s->op117_post_update = forward_event<&NeSolver::op117_post_update>;
    s->op118_event_presolve = forward_event<&NeSolver::op118_event_presolve>;
    s->op120_set_parameters = set_parameters;
    s->op121_report_hook1 = report_hook1;
    s->op122_report_hook0 = report_hook0;
    s->op124_algebraic_residual = algebraic_residual;
    s->op125_hook6 = hook6;
    s->op126_check_settings = check_settings;
    s->op127_stiffness_diagnostic = stiffness;
    s->op131_noop = forward_131;
    s->op132_switched_linear_data = current_entry;
    s->op212_snapshot_take = snapshot_take;
    s->op213_snapshot_restore = snapshot_restore;
}

}  // namespace

const char* ne_switched_linear_create(NeSolver** out, NeSolver* inner, NeSystem* system,
                                      double tolerance, const PmLinearSolverKind* kind,
                                      void* instrument, PmAllocator* a) {
    *out = nullptr;
    // The sizes come from the inner record: n variables, nd differential, p discrete states, m
    // inputs and o outputs.
    const size_t n = inner->w0_variables, nd = inner->w1_differential;
    const size_t p = inner->w2_discrete_states, m = inner->w3_inputs, o = inner->w5_outputs;
    auto* s = pm_alloc<NeSolver>(a, 1);
    Data* d = s != nullptr ? pm_alloc<Data>(a, 1) : nullptr;
    // On an allocation failure the inner record is released and *out stays null. The text returned
    // is null, so callers must test *out.
    if (d == nullptr) {
        pm_release(a, s);
        ne_solver_release(inner);
        return nullptr;
    }
    s->w70_private = d;
    d->allocator = a;
    d->inner = inner;
    // Held, not borrowed: the system stays until this record goes, whenever the inner one goes.
    d->system = system != nullptr ? ne_system_add_ref(system) : nullptr;
    d->tolerance = tolerance;
    d->kind = kind;
    // Discrete states come first, then the n variables, then the m inputs. With p = 2, n = 4 and m
    // = 1, x starts at 2, u starts at 6 and the table holds 7 records.
    d->x_offset = p;
    d->u_offset = n + p;
    d->full_state = pm_real_vector_new(n, a);
    d->derivative = pm_real_vector_new(n, a);
    d->work35 = pm_real_vector_new(n, a);
    d->work36 = pm_real_vector_new(n, a);
    d->dx = pm_real_vector_new(nd, a);
    d->du = pm_real_vector_new(m, a);
    d->view_state = pm_real_vector_new(n, a);
    d->view_key = pm_real_vector_new(m + n + m, a);
    d->model = ne_switched_linear_model_create(inner, system, tolerance, kind, p, n + p, n + p + m,
                                               inner->w12_int_extras, inner->w10_modes, a);
    // The linearisation outputs are dense, so full patterns are used. Their sizes match the nnz
    // counts set below, such as nd*nd for dF/dx.
    d->a_pattern = pm_pattern_new_full(nd, nd, a);
    d->b_pattern = pm_pattern_new_full(nd, m, a);
    d->c_pattern = pm_pattern_new_full(o, nd, a);
    d->d_pattern = pm_pattern_new_full(o, m, a);
    d->empty_column = pm_pattern_new_empty(nd, 1, a);
    d->empty_square = pm_pattern_new_empty(nd, nd, a);
    d->empty_inputs = pm_pattern_new_empty(nd, m, a);
    d->identity = pm_pattern_new_identity(nd, a);
    // The flag count follows the inner record's input flags when it has them, and otherwise m.
    const size_t flags = inner->w62_input_flags != nullptr ? inner->w62_input_flags->count : m;
    d->all_true = pm_bool_vector_new(flags, a);
    d->output_partition = pm_int_vector_new(o, a);
    d->tree = ne_diag_tree_create(a);
    d->records = pm_alloc<NeVariableRecord>(a, n + p + m);
    NeDaeSizes sizes;
    ne_solver_args_sizes(&sizes, inner);
    sizes.count[5] = nd;
    sizes.count[6] = n + p + m;
    d->zero_args = ne_dae_args_create(&sizes, a);
    // Allocations are checked once, together. On failure, destroy frees whatever exists, including
    // the inner record.
    const bool ok = d->full_state && d->derivative && d->work35 && d->work36 && d->dx && d->du &&
                    d->view_state && d->view_key && d->model && d->a_pattern && d->b_pattern &&
                    d->c_pattern && d->d_pattern && d->empty_column && d->empty_square &&
                    d->empty_inputs && d->identity && d->all_true && d->output_partition &&
                    d->tree && d->records && d->zero_args;
    if (!ok) {
        destroy(s);
        return nullptr;
    }
    for (size_t i = 0; i < d->all_true->count; ++i) d->all_true->data[i] = 1;
    // The first p records are copied from the inner record's discrete-state table when it has one.
    // The rest use state_record.
    for (size_t i = 0; i < p && inner->w42_discrete_states != nullptr; ++i)
        d->records[i] = inner->w42_discrete_states[i];
    for (size_t i = p; i < n + p + m; ++i) d->records[i] = state_record();

    // Defaults are set first. The memcpy then overwrites every field before w37_local_step with
    // the inner record's values.
    ne_solver_record_init_defaults(s);
    // Sizes as the inner record's, then what the wrapper changes.
    std::memcpy(s, inner, offsetof(NeSolver, w37_local_step));
    // The wrapper exposes only the differential states, as both its variables and its differential
    // count.
    s->w0_variables = s->w1_differential = nd;
    s->w2_discrete_states = n + p + m;
    s->w6_mass_nnz = nd;
    s->w7_extended_variables = inner->w7_extended_variables;
    s->w8_linear_model_entries = 0;
    s->w18_equation_locations = inner->w18_equation_locations;
    s->w24_dfdx_nnz = nd * nd;
    s->w25_dfdu_nnz = m * nd;
    s->w26_dfdt_nnz = 0;
    s->w27_dydx_nnz = nd * o;
    s->w28_dydu_nnz = s->w29_y_blocks_nnz = m * o;
    s->w30_dydt_nnz = s->w31_mass_dx_nnz = s->w32_mass_du_nnz = 0;
    s->w37_local_step = 0.0;
    // The reference count copied from the inner record is replaced, because this record starts
    // with its own single reference.
    s->w38_ref_count = 1;
    // The block from w40_equations up to, but not including, w62_input_flags is copied as is.
    std::memcpy(&s->w40_equations, &inner->w40_equations,
                offsetof(NeSolver, w62_input_flags) - offsetof(NeSolver, w40_equations));
    s->w42_discrete_states = d->records;
    s->w62_input_flags = d->all_true;
    s->w63_output_partition = d->output_partition;
    s->w64_input_blocks = inner->w64_input_blocks;
    s->w65_output_blocks = inner->w65_output_blocks;
    s->w66_input_table = inner->w66_input_table;
    s->w67_output_table = inner->w67_output_table;
    s->w68_aux = inner->w68_aux;
    s->w69_instrument = instrument;
    s->f4_outputs_affine = 0;
    s->f5_algebraic_part = inner->w4_input_blocks == 2;
    s->f6_standard = 1;
    s->f7_dae_mode = s->f8_explicit_linear = 0;
    s->f9_switched_linear = s->f10_output6_corrections = 1;
    s->f11_output1_corrections = 0;
    s->f12_always_one = 1;
    // Outputs and operations are installed after the fields. The three optional operations are
    // forwarded only when the inner record has them.
    install(s);
    if (inner->op123_convergence_report != nullptr)
        s->op123_convergence_report = convergence_report;
    if (inner->op129_forward_411 != nullptr) s->op129_forward_411 = forward_129;
    if (inner->op130_update_412 != nullptr) s->op130_update_412 = forward_130;
    // An installed instrumentation hook sees the finished record, as it does the standard one.
    *out = ne_hook_wrap_solver(instrument, s);
    return nullptr;
}
