/*
 * Evaluates one solver output either fully or as a first-order correction of the last full result.
 * A full evaluation stores its values and, unless both Jacobians are empty, a copy of its argument
 * block, and marks both Jacobian caches stale. A later correcting call copies the stored values
 * into out and adds J_x (x - x_last) and J_u (u - u_last). Each cache evaluates its Jacobian
 * values at the stored arguments on first use only. The sparsity patterns are evaluated once at
 * creation and reused for every correction.
 */
#include "runtime/simulator/ne_linearized_output.h"

#include <cstdint>
#include <cstring>

#include "runtime/engine/ne_diag_tree.h"

namespace {

bool cache_init(NeJacobianCache* c, NeSolver* s, int32_t values, int32_t pattern, size_t columns,
                PmAllocator* a) {
    // The output numbers are stored before any test, so cache_release frees with the right
    // routines whatever was allocated, even when this returns false.
    c->values_output = values;
    c->pattern_output = pattern;
    if (s->output[pattern] == nullptr || s->output[values] == nullptr) return false;
    c->pattern = static_cast<PmSparsityPattern*>(s->allocate[pattern](s, a));
    c->values = static_cast<PmRealVector*>(s->allocate[values](s, a));
    c->columns = columns;
    if (c->pattern == nullptr || c->values == nullptr) return false;
    NeDiagTree* tree = ne_diag_tree_create(a);
    const bool ok = tree != nullptr && s->output[pattern](s, nullptr, c->pattern, tree) == nullptr;
    if (tree != nullptr) tree->destroy(tree);
    // The pattern is fixed from here on: the rows it reaches are counted once.
    c->rows_reached = 0;
    const int32_t entries = ok ? c->pattern->jc[c->pattern->n] : 0;
    for (int32_t k = 0; k < entries; ++k) {
        const int32_t row = c->pattern->ir[k];
        if (row < 0) {  // never inside: every entry is tested
            c->rows_reached = SIZE_MAX;
            break;
        }
        // rows_reached ends one past the largest row index. For example, row indices {3,0,5} give
        // 6. A negative index instead sets SIZE_MAX, so every entry is range-checked later.
        if (static_cast<size_t>(row) >= c->rows_reached) c->rows_reached = row + 1;
    }
    return ok;
}

// Each object is freed with the free routine of the output that allocated it.
void cache_release(NeJacobianCache* c, NeSolver* s, PmAllocator* a) {
    if (c->pattern != nullptr) s->free[c->pattern_output](c->pattern, a);
    if (c->values != nullptr) s->free[c->values_output](c->values, a);
}

// Adds J (current - remembered) to out, evaluating J once at the remembered block. A column
// whose difference is zero (or that either vector does not reach) adds nothing.
const char* correct(NeLinearizedOutput* self, NeJacobianCache* c, const PmRealVector& now,
                    const PmRealVector& then, PmRealVector* out, NeDiagTree* tree) {
    // Values are evaluated at last_args, not at the current block, and only once per full
    // evaluation. A full evaluation clears valid; success here sets it. On failure valid stays
    // clear, so the next correction evaluates again.
    NeSolver* s = self->solver;
    if (!c->valid) {
        if (const char* f = s->output[c->values_output](s, self->last_args, c->values, tree))
            return f;
        c->valid = 1;
    }
    const PmSparsityPattern* p = c->pattern;
    // The columns are limited by both vectors, the cache's count and the pattern's column count,
    // so neither vector nor jc is read past its end.
    size_t columns = now.count < then.count ? now.count : then.count;
    if (columns > c->columns) columns = c->columns;
    if (columns > p->n) columns = p->n;
    const int32_t* jc = p->jc;
    const int32_t* ir = p->ir;
    const double* v = c->values->data;
    double* y = out->data;
    const size_t rows = out->count;
    // Every row of the pattern inside the result (the usual case): no test per entry.
    const bool inside = c->rows_reached <= rows;
    for (size_t j = 0; j < columns; ++j) {
        // For example, now 1.5 and then 1.0 give dj = 0.5, and each entry of column j adds 0.5
        // times its value to its row.
        const double dj = now.data[j] - then.data[j];
        if (dj == 0.0) continue;
        const int32_t end = jc[j + 1];
        if (inside) {
            for (int32_t k = jc[j]; k < end; ++k) y[ir[k]] += v[k] * dj;
        } else {
            // Rows of the pattern beyond out are skipped one entry at a time.
            for (int32_t k = jc[j]; k < end; ++k)
                if (static_cast<size_t>(ir[k]) < rows) y[ir[k]] += v[k] * dj;
        }
    }
    return nullptr;
}

}  // namespace

NeLinearizedOutput* ne_linearized_output_create(NeSolver* s, int32_t a, int32_t b, int32_t c,
                                                int32_t d, int32_t e, int allowed,
                                                PmAllocator* al) {
    // Without permission the object is returned right after its basic fields are set, with no
    // remembered arguments, values or Jacobians.
    auto* self = pm_alloc<NeLinearizedOutput>(al, 1);
    if (self == nullptr) return nullptr;
    self->solver = s;
    self->output = a;
    self->allocator = al;
    if (!allowed) return self;
    NeDaeSizes sizes;
    ne_solver_args_sizes(&sizes, s);
    self->last_args = ne_dae_args_create(&sizes, al);
    // The row count of output a comes from its shape table: either exactly one or a size word of
    // the solver. last_values gets that length.
    const size_t rows = ne_solver_output_shapes[a].rows == NE_SOLVER_SIZE_ONE
                            ? 1
                            : ne_solver_size_word(s, ne_solver_output_shapes[a].rows);
    // The steps run in order and stop at the first failure, so later caches are not initialized.
    const bool ok = self->last_args != nullptr &&
                    pm_real_vector_init(&self->last_values, rows, al) == 0 &&
                    cache_init(&self->states, s, b, c, s->w0_variables, al) &&
                    cache_init(&self->inputs, s, d, e, s->w3_inputs, al);
    // Without both Jacobians (or memory for them) there is nothing to correct
    // with: full evaluations only.
    self->corrections = ok;
    // With both Jacobians empty the correction is the remembered values alone, so the
    // arguments need not be remembered nor the Jacobians evaluated.
    self->constant = ok && self->states.pattern->jc[self->states.pattern->n] == 0 &&
                     self->inputs.pattern->jc[self->inputs.pattern->n] == 0;
    return self;
}

// Each remembered block, value vector and cached Jacobian is freed through the solver's routines
// before the object itself.
void ne_linearized_output_free(NeLinearizedOutput* self) {
    if (self == nullptr) return;
    PmAllocator* a = self->allocator;
    NeSolver* s = self->solver;
    if (self->last_args != nullptr) ne_dae_args_free(self->last_args, a);
    pm_real_vector_release(&self->last_values, a);
    cache_release(&self->states, s, a);
    cache_release(&self->inputs, s, a);
    pm_release(a, self);
}

bool ne_linearized_output_corrects(const NeLinearizedOutput* self, uint8_t flag_4, uint8_t flag_5) {
    // A correction also needs a remembered full evaluation, which only a successful full
    // evaluation provides.
    return self->corrections && self->evaluated && flag_4 != 0 && flag_5 == 0;
}

const char* ne_linearized_output_evaluate(NeLinearizedOutput* self, const NeDaeArgs* args,
                                          PmRealVector* out, uint8_t flag_4, uint8_t flag_5,
                                          NeDiagTree* tree) {
    NeSolver* s = self->solver;
    if (ne_linearized_output_corrects(self, flag_4, flag_5)) {
        // Only the shorter of the two lengths is copied.
        const size_t k =
            out->count < self->last_values.count ? out->count : self->last_values.count;
        if (k > 0) std::memcpy(out->data, self->last_values.data, k * sizeof(double));
        if (self->constant) return nullptr;
        // States are corrected before inputs. A failure in the state Jacobian returns before the
        // input correction, leaving out only partly corrected.
        if (const char* f =
                correct(self, &self->states, args->vars, self->last_args->vars, out, tree))
            return f;
        return correct(self, &self->inputs, args->inputs, self->last_args->inputs, out, tree);
    }
    // Without an evaluator, out is left as it was and no failure is reported.
    if (s->output[self->output] == nullptr) return nullptr;
    if (const char* f = s->output[self->output](s, args, out, tree)) return f;
    // Only a successful full evaluation is remembered; on failure the earlier one stays in place.
    if (self->corrections) {
        if (!self->constant) ne_dae_args_copy_overlap(self->last_args, args);
        const size_t k =
            out->count < self->last_values.count ? out->count : self->last_values.count;
        if (k > 0) std::memcpy(self->last_values.data, out->data, k * sizeof(double));
        self->evaluated = 1;
        // Both caches go stale, because their Jacobian values were taken at the previous
        // arguments.
        self->states.valid = self->inputs.valid = 0;
    }
    return nullptr;
}
