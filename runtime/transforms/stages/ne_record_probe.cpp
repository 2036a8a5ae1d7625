// Record-value probing: one unit step per variable on the zero block, a one-to-one matching
// of record values to variables, and the factored matched block.
#include "runtime/transforms/stages/ne_record_probe.h"

#include <vector>

#include "runtime/foundation/core/pm_output.h"
#include "runtime/foundation/kernels/pm_kernels.h"

namespace {

// Runs on both fully and partly built states, since creation failures also call it. The allocator
// is read out before the state is released, and the diagnostic tree is destroyed only when it
// exists.
void state_free(NeRecordProbeState* s) {
    PmAllocator* al = s->allocator;
    pm_linear_solver_destroy(s->solver);
    pm_real_vector_free(s->base, al);
    pm_bool_vector_free(s->matched_rows, al);
    pm_real_vector_free(s->rhs, al);
    pm_bool_vector_free(s->matched_vars, al);
    pm_real_vector_free(s->block_values, al);
    pm_real_vector_free(s->solution, al);
    pm_real_vector_free(s->work, al);
    if (s->tree) s->tree->destroy(s->tree);
    pm_release(al, s);
}

// The allocator is read before the state that holds it is freed.
void destroy(NeRecordProbe* self) {
    PmAllocator* al = self->state->allocator;
    state_free(self->state);
    pm_release(al, self);
}

void apply(NeRecordProbe* self, NeDaeArgs* target, NePatternEvaluator* values,
           const NeDaeArgs* source) {
    NeRecordProbeState* s = self->state;
    // An evaluation failure only adds a diagnostic; the solve still runs on whatever is in work.
    if (values->evaluate(source, s->work, values->state) != 0)
        ne_diag_add(s->tree, 0, "Record values could not be evaluated.");
    size_t q = 0;
    for (size_t i = 0; i < s->work->count; ++i)
        if (s->matched_rows->data[i]) s->rhs->data[q++] = s->work->data[i] - s->base->data[i];
    // All variables are zeroed first, so unmatched variables, and every variable when there is no
    // solver or the solve fails, end at 0.
    pm_real_vector_zero(&target->vars);
    if (s->solver &&
        s->solver->solve(s->solver, s->block_values->data, s->solution->data, s->rhs->data) == 1) {
        q = 0;
        for (size_t j = 0; j < target->vars.count; ++j)
            if (s->matched_vars->data[j]) target->vars.data[j] = s->solution->data[q++];
    }
    // Discrete reals and modes are copied up to the shorter of the two lengths.
    for (size_t i = 0; i < target->real_discrete.count && i < source->real_discrete.count; ++i)
        target->real_discrete.data[i] = source->real_discrete.data[i];
    for (size_t i = 0; i < target->modes.count && i < source->modes.count; ++i)
        target->modes.data[i] = source->modes.data[i];
}

}  // namespace

NeRecordProbe* ne_record_probe_create(const PmBoolVector* flags, NePatternEvaluator* values,
                                      const PmLinearSolverKind* kind, PmAllocator* al) {
    // The flags, the evaluator and the solver kind are all required.
    if (!flags || !values || !kind) return nullptr;
    // Probing runs on a clone, so the evaluator's own input block is never changed.
    NeDaeArgs* args = ne_dae_args_clone(values->input_block(values), al);
    auto* s = args ? pm_alloc<NeRecordProbeState>(al, 1) : nullptr;
    if (!s) {
        if (args) ne_dae_args_free(args, al);
        return nullptr;
    }
    s->allocator = al;
    // m is the number of record values (flag entries) and n the number of variables.
    const size_t m = flags->count, n = args->vars.count;
    s->base = pm_real_vector_new(m, al);
    s->work = pm_real_vector_new(m, al);
    s->matched_rows = pm_bool_vector_new(m, al);
    s->matched_vars = pm_bool_vector_new(n, al);
    s->tree = ne_diag_tree_create(al);
    bool ok = s->base && s->work && s->matched_rows && s->matched_vars && s->tree;

    // The probed map, one variable at a time; only flagged values take part.
    std::vector<double> dense(ok ? m * n : 0, 0.0);
    // Each column j is the change in the values from the zero state to a unit step in variable j.
    // For example, with n = 2, vars are set to (1,0) and then (0,1). Unflagged rows stay zero, so
    // they can never be matched.
    if (ok) {
        pm_real_vector_zero(&args->vars);
        values->evaluate(args, s->base, values->state);
        for (size_t j = 0; j < n; ++j) {
            args->vars.data[j] = 1.0;
            values->evaluate(args, s->work, values->state);
            for (size_t i = 0; i < m; ++i)
                if (flags->data[i]) dense[i * n + j] = s->work->data[i] - s->base->data[i];
            args->vars.data[j] = 0.0;
        }
    }
    ne_dae_args_free(args, al);

    // A value whose row holds one entry, in a variable not yet claimed, claims it.
    std::vector<size_t> row_var;
    std::vector<double> entry;
    // The matching is greedy, in value order. For example, if values 0 and 1 both have their only
    // entry in variable 1, value 0 claims it and value 1 stays unmatched.
    for (size_t i = 0; ok && i < m; ++i) {
        size_t count = 0, col = 0;
        for (size_t j = 0; j < n; ++j)
            if (dense[i * n + j] != 0.0) ++count, col = j;
        if (count == 1 && !s->matched_vars->data[col]) {
            s->matched_vars->data[col] = 1;
            s->matched_rows->data[i] = 1;
            row_var.push_back(col);
            entry.push_back(dense[i * n + col]);
        }
    }

    // The matched block: rows in value order, columns in variable order, one entry each.
    const size_t k = row_var.size();
    // These vectors are made even when k is 0, so apply can always use them.
    s->rhs = ok ? pm_real_vector_new(k, al) : nullptr;
    s->solution = ok ? pm_real_vector_new(k, al) : nullptr;
    s->block_values = ok ? pm_real_vector_new(k, al) : nullptr;
    ok = ok && s->rhs && s->solution && s->block_values;
    if (ok && k > 0) {
        // var_pos[j] is variable j's rank among the matched variables, which is its column in the
        // block.
        std::vector<size_t> var_pos(n, 0);
        for (size_t j = 0, c = 0; j < n; ++j)
            if (s->matched_vars->data[j]) var_pos[j] = c++;
        PmSparsityPattern* p = pm_pattern_new(k, k, k, al);
        ok = p != nullptr;
        if (ok) {
            // The block has one entry per column. Column c holds the entry of the value that
            // claimed the variable of rank c, at that value's row. For example, if value 0 claims
            // v3 and value 1 claims v1, then column 1 has row 0 with entry[0], and column 0 has
            // row 1 with entry[1].
            std::vector<int32_t> row_of_col(k);
            for (size_t r = 0; r < k; ++r) {
                row_of_col[var_pos[row_var[r]]] = static_cast<int32_t>(r);
                s->block_values->data[var_pos[row_var[r]]] = entry[r];
            }
            for (size_t c = 0; c <= k; ++c) p->jc[c] = static_cast<int32_t>(c);
            for (size_t c = 0; c < k; ++c) p->ir[c] = row_of_col[c];
            // Both creation and factoring must return 1.
            ok = kind->create(kind, &s->solver, p) == 1 &&
                 s->solver->factor(s->solver, s->block_values->data) == 1;
            pm_pattern_free(p, al);
        }
    }
    // With k = 0 there is no solver, and apply then sets every variable to zero.
    auto* self = ok ? pm_alloc<NeRecordProbe>(al, 1) : nullptr;
    if (!self) {
        state_free(s);
        return nullptr;
    }
    *self = {s, apply, destroy};
    // The evaluator is destroyed only on success; on any failure the caller still holds it.
    values->destroy(values);
    return self;
}

void ne_record_probe_report_unmatched(const PmBoolVector* matched_vars,
                                      const NeVariableRecord* variables) {
    // Prints the name of each variable that no record value claimed. variables must have at least
    // as many entries as matched_vars.
    for (size_t j = 0; j < matched_vars->count; ++j)
        if (!matched_vars->data[j])
            pm_print("AC initialization unmatched variable: %s\n", variables[j].name);
}
