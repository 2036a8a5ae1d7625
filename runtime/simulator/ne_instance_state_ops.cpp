// The simulation instance's operations on the host's states between outputs calls:
// projection, derivatives, the mass matrix, zero crossings, matrices A and B, the algebraic
// residual, equation tolerances, start vectors, the stiffness check and the instance's SimState.
#include <cstring>

#include "runtime/engine/ne_diag_tree.h"
#include "runtime/engine/ne_message_table.h"
#include "runtime/engine/ne_snapshot.h"
#include "runtime/simulator/ne_instance.h"
#include "runtime/simulator/ne_instance_args.h"
#include "runtime/simulator/ne_instance_internal.h"

using namespace ne_instance_detail;

namespace {

// Wraps a host view as a solver vector over the same storage; the count is the host's own, so the
// callee sees exactly the length the host handed over.
PmRealVector real_view(const NeSimView* v) { return PmRealVector{v->count, v->data}; }

// Every operation in this file reports failure to the host as -1, after adding a message that
// names the buffer, such as "derivative" or "matrix B".
int32_t fail_short_view(NeDiagTree* tree, const char* what) {
    ne_diag_add(tree, 0, "The %s buffer handed to the simulator is missing or too short.", what);
    return -1;
}

// Evaluates output k of the solver into the view, which must hold n values.
int32_t output_into(NeInstancePrivate* p, int k, NeDaeArgs* a, NeSimView* v, size_t n,
                    NeDiagTree* tree, const char* what) {
    NeSolver* s = p->solver;
    // A solver record without this output has nothing to compute, so the call counts as a success
    // and the view is left as it was.
    if (s->output[k] == nullptr) return 0;
    // When n is zero any view is accepted, even one with no storage.
    if (n > 0 && (v->data == nullptr || v->count < n)) return fail_short_view(tree, what);
    PmRealVector r{n, v->data};
    // Solver outputs return null on success; any other result becomes -1.
    return s->output[k](s, a, &r, tree) == nullptr ? 0 : -1;
}

}  // namespace

int32_t ne_instance_project(NeSimInstance* self, NeSimData* data, NeDiagTree* tree) {
    NeInstancePrivate* p = priv(self);
    NeSolver* s = p->solver;
    NeDaeArgs* a = build_args(p, data);
    // Local mode uses operation 116 and every other mode operation 115; when the chosen one is
    // absent, projection is a no-op that succeeds.
    NeSolverSolveFn solve =
        is_local_mode(p) ? s->op116_resolve_discrete_fixed : s->op115_resolve_modes_fixed;
    if (solve == nullptr) return 0;
    return solve(s, a, tree) == nullptr ? 0 : -1;
}

int32_t ne_instance_derivatives(NeSimInstance* self, NeSimData* data, NeDiagTree* tree) {
    NeInstancePrivate* p = priv(self);
    NeDaeArgs* a = build_args(p, data);
    // In local mode the integer discrete values are refreshed before the derivatives are taken; a
    // failed refresh stops the call before anything is written.
    if (is_local_mode(p) && refresh_int_discrete(p, a, tree) != nullptr) return -1;
    NeSimDataPrivate* own = ne_sim_data_kept_items(data);
    // Storage kept on the data object takes precedence over the host's derivative view, so results
    // go there whenever it exists.
    return output_into(p, NE_SOLVER_OUT19_STATE_DERIVATIVES, a,
                       own != nullptr ? &own->derivatives : data->derivatives(data),
                       p->sizes.states, tree, "derivative");
}

// Evaluates one linearised output into the view (n values); flags 4 and 5 choose
// between the correction of the last full evaluation and a full one.
static int32_t linearized_into(NeSimInstance* self, NeLinearizedOutput* lo, NeSimData* data,
                               NeSimView* v, size_t n, NeDiagTree* tree, const char* what) {
    // The buffer is checked before any arguments are built, so a short view fails without touching
    // the instance.
    if (n > 0 && (v->data == nullptr || v->count < n)) return fail_short_view(tree, what);
    NeSimDataPrivate* own = ne_sim_data_kept_items(data);
    const uint8_t f4 = ne_sim_data_flag_of(data, own, 4);
    const uint8_t f5 = ne_sim_data_flag_of(data, own, 5);
    // When the linearised output can correct its last full evaluation under flags 4 and 5, only
    // states and inputs are refreshed; otherwise the full argument block is built.
    NeDaeArgs* a = ne_linearized_output_corrects(lo, f4, f5)
                       ? ne_instance_build_states_inputs(self, data)
                       : ne_instance_build_args(self, data);
    PmRealVector r{n, v->data};
    return ne_linearized_output_evaluate(lo, a, &r, f4, f5, tree) == nullptr ? 0 : -1;
}

int32_t ne_instance_explicit_derivatives(NeSimInstance* self, NeSimData* data, NeDiagTree* tree) {
    NeInstancePrivate* p = priv(self);
    NeSimDataPrivate* own = ne_sim_data_kept_items(data);
    return linearized_into(self, p->explicit_derivatives, data,
                           own != nullptr ? &own->derivatives : data->derivatives(data),
                           p->sizes.states, tree, "derivative");
}

int32_t ne_instance_mass_values(NeSimInstance* self, NeSimData* data, NeDiagTree* tree) {
    NeInstancePrivate* p = priv(self);
    NeSimView* v = data->mass_values(data);
    // With no mass-matrix nonzeros the host still receives one value, a single zero, so its buffer
    // must hold at least one.
    if (p->solver->w6_mass_nnz == 0) {
        if (v->data == nullptr || v->count < 1) return fail_short_view(tree, "mass-matrix");
        v->data[0] = 0.0;
        return 0;
    }
    const size_t nnz = p->solver->w6_mass_nnz;
    // Once values are cached, they are copied out on every call without evaluating the solver.
    if (p->constant_mass_known) {
        if (v->data == nullptr || v->count < nnz) return fail_short_view(tree, "mass-matrix");
        std::memcpy(v->data, p->constant_mass.data, nnz * sizeof(double));
        return 0;
    }
    const int32_t r = linearized_into(self, p->mass_values, data, v, nnz, tree, "mass-matrix");
    // The first successful evaluation is cached only when the cache was sized for exactly nnz
    // values; otherwise every call evaluates again.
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
    // Without states the host's pattern view is left untouched.
    if (n == 0) return 0;
    NeSimPatternView* v = data->mass_pattern(data);
    // The solver's pattern is used only when there are mass nonzeros, storage for it and output 0;
    // it is refilled in place on each call and the host's view points into that storage.
    if (s->w6_mass_nnz > 0 && p->mass_pattern != nullptr &&
        s->output[NE_SOLVER_OUT0_MASS_PATTERN] != nullptr) {
        if (s->output[NE_SOLVER_OUT0_MASS_PATTERN](s, nullptr, p->mass_pattern, tree) != nullptr)
            return -1;
        *v = NeSimPatternView{p->mass_pattern->n, p->mass_pattern->m, p->mass_pattern->jc,
                              p->mass_pattern->ir};
        return 0;
    }
    *v = NeSimPatternView{n, n, p->placeholder_jc.data, p->placeholder_ir};
    return 0;
}

int32_t ne_instance_zero_crossings(NeSimInstance* self, NeSimData* data, NeDiagTree* tree) {
    NeInstancePrivate* p = priv(self);
    NeDaeArgs* a = build_args(p, data);
    NeSimDataPrivate* own = ne_sim_data_kept_items(data);
    return output_into(p, NE_SOLVER_OUT20_ZERO_CROSSINGS, a,
                       own != nullptr ? &own->zero_crossings : data->zero_crossings(data),
                       p->solver->w13_zero_crossings, tree, "zero-crossing");
}

int32_t ne_instance_matrix_a_pattern(NeSimInstance* self, NeSimData* data, NeDiagTree*) {
    NeInstancePrivate* p = priv(self);
    // The placeholder pattern is 1 x 1, matching the single zero written for placeholder values.
    if (p->matrix_a_placeholder) {
        *data->matrix_a_pattern(data) =
            NeSimPatternView{1, 1, p->placeholder_a_jc, p->placeholder_ir};
    } else {
        const PmSparsityPattern* m = p->matrix_a->pattern;
        *data->matrix_a_pattern(data) = NeSimPatternView{m->n, m->m, m->jc, m->ir};
    }
    // Marks that the host has been handed matrix A's pattern; slot 1 does the same for matrix B.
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
    // Matrix A refreshes the integer discrete values in every mode, whereas the derivatives do so
    // only in local mode and matrix B never does.
    if (refresh_int_discrete(p, a, tree) != nullptr) return -1;
    PmRealVector r{nnz, v->data};
    // Expression evaluation returns 0 on success, unlike the solver outputs, which return null.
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
    // The residual goes into the alternate derivative view at whatever length the host gave it;
    // this function checks no length itself.
    PmRealVector r = real_view(data->derivatives_alt(data));
    return s->op124_algebraic_residual(s, a, &r, tree) == nullptr ? 0 : -1;
}

int32_t ne_instance_equation_tolerances(NeSimInstance* self, NeSimData* data, NeDiagTree* tree) {
    NeInstancePrivate* p = priv(self);
    NeSolver* s = p->solver;
    if (s->output[NE_SOLVER_OUT33_EQUATION_TOLERANCES] == nullptr) return 0;
    NeDaeArgs* a = ne_instance_build_args(self, data);
    // Tolerances are written into the host's auxiliary view.
    PmRealVector r = real_view(data->aux_values(data));
    return s->output[NE_SOLVER_OUT33_EQUATION_TOLERANCES](s, a, &r, tree) == nullptr ? 0 : -1;
}

int32_t ne_instance_start_vectors(NeSimInstance* self, NeSimData* data, NeDiagTree* tree) {
    NeInstancePrivate* p = priv(self);
    NeSolver* s = p->solver;
    const size_t n = p->sizes.states;
    // Without states neither start vector is written.
    if (n == 0) return 0;
    NeDaeArgs* a = ne_instance_build_args(self, data);
    const struct {
        NeSimView* view;
        int k;
    } arrays[] = {{data->start_vector_a(data), NE_SOLVER_OUT35_START_VECTOR_A},
                  {data->start_vector_b(data), NE_SOLVER_OUT36_START_VECTOR_B}};
    for (const auto& e : arrays) {
        // Each start vector is optional: a view without storage or a missing solver output skips
        // only that vector.
        if (e.view->data == nullptr || s->output[e.k] == nullptr) continue;
        // The length is the smaller of the view's count and n; a view of 3 values with n = 5 gets
        // 3.
        PmRealVector r{e.view->count < n ? e.view->count : n, e.view->data};
        if (s->output[e.k](s, a, &r, tree) != nullptr) return -1;
    }
    return 0;
}

int32_t ne_instance_stiffness_check(NeSimInstance* self, NeSimData* data, NeDiagTree* tree) {
    NeInstancePrivate* p = priv(self);
    // The diagnostic runs at most once per instance; the flag is set before the call, so a failing
    // diagnostic is not retried.
    if (p->stiffness_diagnosed != 0) return 0;
    p->stiffness_diagnosed = 1;
    NeSolver* s = p->solver;
    if (s->op127_stiffness_diagnostic == nullptr) return 0;
    NeDaeArgs* a = ne_instance_build_args(self, data);
    return s->op127_stiffness_diagnostic(s, a, nullptr, tree) == nullptr ? 0 : -1;
}

NeSnapshot* ne_instance_simstate_get(NeSimInstance* self) {
    NeInstancePrivate* p = priv(self);
    // The snapshot carries three integers for the instance's own counters.
    NeSnapshotSizes sizes{0, 3};
    NeSnapshot* snap = ne_snapshot_create(&sizes);
    if (snap == nullptr) return nullptr;
    snap->ints[0] = p->initialized;
    snap->ints[1] = p->updated_once;
    // The event counter is stored by its bit pattern, cast through uint32_t into the int32_t slot.
    snap->ints[2] = static_cast<int32_t>(static_cast<uint32_t>(p->event_counter));
    NeSolver* s = p->solver;
    // The solver's own snapshot is optional and stays null when the record has no operation 212.
    snap->inner = s->op212_snapshot_take != nullptr ? s->op212_snapshot_take(s) : nullptr;
    return snap;
}

int32_t ne_instance_simstate_set(NeSnapshot* snap, NeSimInstance* self, NeDiagTree* tree) {
    NeInstancePrivate* p = priv(self);
    // A snapshot needs at least the three integers written by ne_instance_simstate_get; otherwise
    // message 34 is reported.
    if (snap == nullptr || snap->ints == nullptr || snap->int_count < 3) {
        ne_diag_add(tree, 0, ne_message(34));  // the solver record's mismatch text
        return -1;
    }
    // Restoring can clear the initialised flag but never set it, so an instance not yet
    // initialised stays that way.
    if (p->initialized != 0) p->initialized = snap->ints[0] != 0;
    p->updated_once = snap->ints[1] != 0;
    p->event_counter = snap->ints[2];
    // A reinitialisation is requested even when the solver part below is absent or fails.
    p->reinit_requested = 1;
    NeSolver* s = p->solver;
    // Without operation 213, only the instance's counters and flags are restored, and the restore
    // succeeds.
    if (s->op213_snapshot_restore == nullptr) return 0;
    return s->op213_snapshot_restore(snap->inner, s, tree) == nullptr ? 0 : -1;
}
