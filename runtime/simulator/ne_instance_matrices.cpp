/*
 * Builds the sparse matrix functions of linearisation over a solver record. Matrix A takes the
 * state rows of a Jacobian evaluated by the record's hook, stacks an identity block under them and
 * reindexes rows and columns onto the host's layout. Matrix B does the same with the dfdx and dfdu
 * outputs. The output-side variants take output rows instead, reindex only columns and keep the
 * rows a mask selects. Most builders return NULL when a piece cannot be made.
 */
#include "runtime/simulator/ne_instance_matrices.h"

#include "runtime/engine/ne_subsolver.h"
#include "runtime/foundation/expr/pm_expr.h"

namespace {

// With two input blocks, 6 inputs give 3 signals; otherwise they give 6.
size_t signal_count(const NeSolver* s) {
    return s->w4_input_blocks == 2 ? s->w3_inputs / 2 : s->w3_inputs;
}

size_t packed_width(const NeSolver* s) {
    return s->w0_variables + s->w2_discrete_states + s->w10_modes + s->w9_int_args;
}

// An all-empty m x n matrix function.
PmMatrixExpr* empty(size_t m, size_t n, PmAllocator* a) {
    PmSparsityPattern* p = pm_pattern_new_empty(m, n, a);
    PmRealVector* v = p != nullptr ? pm_real_vector_new(0, a) : nullptr;
    if (v == nullptr) {
        if (p != nullptr) pm_pattern_free(p, a);
        return nullptr;
    }
    return pm_matfun_constant_owned(p, v, nullptr, a);
}

// The solver-output pair (p, v), or an empty m x n function when the record lacks it.
PmMatrixExpr* output_or_empty(NeSolver* s, int p, int v, size_t m, size_t n, PmAllocator* a) {
    if (s->output[p] != nullptr && s->output[v] != nullptr) {
        if (PmMatrixExpr* e = ne_solver_output_evaluator_create(s, p, v, a)) return e;
        return nullptr;
    }
    return empty(m, n, a);
}

// Takes both operands: when either is NULL, the other is destroyed and NULL is returned, so two
// builders' results can be passed directly.
PmMatrixExpr* hcat(PmMatrixExpr* x, PmMatrixExpr* y, PmAllocator* a) {
    if (x == nullptr || y == nullptr) {
        pm_expr_destroy(x);
        pm_expr_destroy(y);
        return nullptr;
    }
    return pm_expr_hcat(x, y, a);
}

struct HookJacobian {
    NeSolver* solver;  // borrowed: the instance or object holds the reference
    PmSparsityPattern* pattern;
    PmAllocator* allocator;
};

int hook_evaluate(const NeDaeArgs* args, PmRealVector* out, void* state) {
    auto* h = static_cast<HookJacobian*>(state);
    return h->solver->op125_hook6(h->solver, args, out) != 0 ? 1 : 0;
}
const NeDaeArgs* hook_args(const PmMatrixExpr*) { return nullptr; }
void hook_destroy(PmMatrixExpr* self) {
    auto* h = static_cast<HookJacobian*>(self->state);
    PmAllocator* a = h->allocator;
    pm_pattern_free(h->pattern, a);
    pm_release(a, h);
    pm_release(a, self);
}

}  // namespace

// A pattern over n + y rows and n + 2u columns with (d + y)(d + 2u) entries; rows and columns d to
// n - 1 stay empty. For example, n = 3, d = 2, y = 1 and u = 1 put rows {0, 1, 3} in columns 0, 1,
// 3 and 4: 12 entries, jc {0, 3, 6, 6, 9, 12}.
PmMatrixExpr* ne_hook_jacobian_create(NeSolver* s, PmAllocator* a) {
    if (s->op125_hook6 == nullptr) return nullptr;
    const size_t n = s->w0_variables, d = s->w1_differential < n ? s->w1_differential : n;
    const size_t y = s->w5_outputs, u = s->w3_inputs;
    const size_t rows = d + y, cols = d + 2 * u;
    PmSparsityPattern* p = pm_pattern_new(rows * cols, n + y, n + 2 * u, a);
    auto* h = p != nullptr ? pm_alloc<HookJacobian>(a, 1) : nullptr;
    auto* e = h != nullptr ? pm_alloc<PmMatrixExpr>(a, 1) : nullptr;
    if (e == nullptr) {
        pm_release(a, h);
        if (p != nullptr) pm_pattern_free(p, a);
        return nullptr;
    }
    // Columns of the differential states and of the inputs and their derivatives
    // hold every row of the differential states and the outputs.
    size_t k = 0;
    for (size_t j = 0; j < n + 2 * u; ++j) {
        p->jc[j] = static_cast<int32_t>(k);
        if (j >= d && j < n) continue;
        for (size_t i = 0; i < n + y; ++i)
            if (i < d || i >= n) p->ir[k++] = static_cast<int32_t>(i);
    }
    p->jc[n + 2 * u] = static_cast<int32_t>(k);
    *h = {s, p, a};
    *e = {h, p, hook_evaluate, hook_args, hook_destroy};
    return e;
}

// Row map: states keep their index, the drw work-area rows get -1, and the rest follow from n. For
// example, n = 2, drw = 1 and a packed width of 3 give {0, 1, -1, 2, 3, 4}. Column map: each
// signal's four slots take n + i, then n + sig + i, then in second order n + 3 sig + i.
PmMatrixExpr* ne_instance_matrix_a_create(NeSolver* s, PmAllocator* a) {
    PmMatrixExpr* hook = ne_hook_jacobian_create(s, a);
    if (hook == nullptr) return nullptr;
    const size_t n = s->w0_variables, u = s->w3_inputs, sig = signal_count(s);
    const size_t drw =
        s->w2_discrete_states + s->w10_modes + s->w11_real_extras + s->w12_int_extras;
    const size_t ow = packed_width(s);
    PmMatrixExpr* rows = pm_expr_block(hook, 0, n, 0, n + 2 * u, a);
    NeDaeSizes z;
    ne_solver_args_sizes(&z, s);
    PmMatrixExpr* id = ne_identity_block_create(&z, 1, a);
    if (rows == nullptr || id == nullptr) {
        pm_expr_destroy(rows);
        pm_expr_destroy(id);
        return nullptr;
    }
    PmMatrixExpr* stacked = pm_matfun_stack(rows, id, a);
    PmIntVector* row_map = pm_int_vector_new(n + drw + ow, a);
    PmIntVector* col_map = pm_int_vector_new(n + drw + 4 * sig, a);
    if (stacked == nullptr || row_map == nullptr || col_map == nullptr) {
        pm_expr_destroy(stacked);
        if (row_map != nullptr) pm_int_vector_free(row_map, a);
        if (col_map != nullptr) pm_int_vector_free(col_map, a);
        return nullptr;
    }
    auto at = [](size_t v) { return static_cast<int32_t>(v); };
    for (size_t i = 0; i < row_map->count; ++i)
        row_map->data[i] = i < n ? at(i) : i < n + drw ? -1 : at(n + (i - n - drw));
    for (size_t j = 0; j < col_map->count; ++j) col_map->data[j] = j < n ? at(j) : -1;
    const bool second = s->w4_input_blocks == 2;
    for (size_t i = 0; i < sig; ++i) {
        int32_t* four = col_map->data + n + drw + 4 * i;
        four[0] = at(n + i);
        four[1] = at(n + sig + i);
        if (second) four[2] = at(n + 3 * sig + i);
    }
    return pm_expr_reindex(stacked, row_map, col_map, a);
}

// Takes output rows n to n + y - 1; the columns keep input derivatives.
PmMatrixExpr* ne_output_matrix_a_create(NeSolver* s, const PmBoolVector* row_mask, PmAllocator* a) {
    PmMatrixExpr* hook = ne_hook_jacobian_create(s, a);
    if (hook == nullptr) return nullptr;
    const size_t n = s->w0_variables, y = s->w5_outputs, u = s->w3_inputs;
    PmMatrixExpr* rows = pm_expr_block(hook, n, n + y, 0, n + 2 * u, a);
    return ne_masked_matrix_create(ne_output_columns_reindex(rows, s, 1, a), row_mask, a);
}

// Puts n ones on the diagonal. Every column from n on starts at n and stays empty: n = 2 and cols
// = 4 give jc {0, 1, 2, 2, 2}.
PmMatrixExpr* ne_identity_block_create(const NeDaeSizes* z, int with_du, PmAllocator* a) {
    const size_t n = z->count[5];
    const size_t rows = n + z->count[6] + z->count[0] + z->count[1];
    const size_t cols = n + z->count[3] * (with_du ? 2 : 1);
    PmSparsityPattern* p = pm_pattern_new(n, rows, cols, a);
    PmRealVector* v = p != nullptr ? pm_real_vector_new(n, a) : nullptr;
    if (v == nullptr) {
        if (p != nullptr) pm_pattern_free(p, a);
        return nullptr;
    }
    for (size_t j = 0; j <= cols; ++j) p->jc[j] = static_cast<int32_t>(j < n ? j : n);
    for (size_t k = 0; k < n; ++k) {
        p->ir[k] = static_cast<int32_t>(k);
        v->data[k] = 1.0;
    }
    return pm_matfun_constant_owned(p, v, nullptr, a);
}

// Consumes m. Each of the four slots per signal is -1 unless set. Slot 1 takes n + sig + i in
// second order, or n + u + i when first order with derivatives. With one signal, n = 2, u = 1,
// first order with derivatives and a packed width of 2, the map is {2, 3, -1, -1, 0, 1}.
PmMatrixExpr* ne_output_columns_reindex(PmMatrixExpr* m, const NeSolver* s, int with_du,
                                        PmAllocator* a) {
    if (m == nullptr) return nullptr;
    const size_t n = s->w0_variables, u = s->w3_inputs, sig = signal_count(s);
    const bool second = s->w4_input_blocks == 2;
    const size_t packed = packed_width(s);
    PmIntVector* map = pm_int_vector_new(4 * sig + packed, a);
    if (map == nullptr) {
        pm_expr_destroy(m);
        return nullptr;
    }
    for (size_t j = 0; j < map->count; ++j) map->data[j] = -1;
    auto col = [](size_t c) { return static_cast<int32_t>(c); };
    for (size_t i = 0; i < sig; ++i) {
        int32_t* four = map->data + 4 * i;
        four[0] = col(n + i);
        if (second)
            four[1] = col(n + sig + i);
        else if (with_du)
            four[1] = col(n + u + i);
        if (second && with_du) four[2] = col(n + u + sig + i);
    }
    for (size_t j = 0; j < n && j < packed; ++j) map->data[4 * sig + j] = col(j);
    return pm_expr_reindex(m, nullptr, map, a);
}

// The expression gets its own copy of the mask. A failed copy destroys m, while a NULL mask passes
// through as NULL.
PmMatrixExpr* ne_masked_matrix_create(PmMatrixExpr* m, const PmBoolVector* row_mask,
                                      PmAllocator* a) {
    if (m == nullptr) return nullptr;
    PmBoolVector* mask = row_mask != nullptr ? pm_bool_vector_dup(row_mask, a) : nullptr;
    if (row_mask != nullptr && mask == nullptr) {
        pm_expr_destroy(m);
        return nullptr;
    }
    return pm_expr_select(m, 0, mask, nullptr, a);
}

// Stacks [dfdx | dfdu], n by n + u, over an identity block without derivative columns. Only slot 0
// of each signal (n + i) is set, and in second order also slot 1 (n + sig + i).
PmMatrixExpr* ne_instance_matrix_b_create(NeSolver* s, PmAllocator* a) {
    const size_t n = s->w0_variables, u = s->w3_inputs, sig = signal_count(s);
    const bool second = s->w4_input_blocks == 2;
    PmMatrixExpr* jac = hcat(
        output_or_empty(s, NE_SOLVER_OUT7_DFDX_PATTERN, NE_SOLVER_OUT8_DFDX_VALUES, n, n, a),
        output_or_empty(s, NE_SOLVER_OUT9_DFDU_PATTERN, NE_SOLVER_OUT10_DFDU_VALUES, n, u, a), a);
    NeDaeSizes z;
    ne_solver_args_sizes(&z, s);
    PmMatrixExpr* id = ne_identity_block_create(&z, 0, a);
    if (jac == nullptr || id == nullptr) {
        pm_expr_destroy(jac);
        pm_expr_destroy(id);
        return nullptr;
    }
    PmMatrixExpr* stacked = pm_matfun_stack(jac, id, a);
    if (stacked == nullptr) return nullptr;
    PmIntVector* map = pm_int_vector_new(n + 4 * sig, a);
    if (map == nullptr) {
        pm_expr_destroy(stacked);
        return nullptr;
    }
    for (size_t j = 0; j < map->count; ++j) map->data[j] = -1;
    for (size_t j = 0; j < n; ++j) map->data[j] = static_cast<int32_t>(j);
    for (size_t i = 0; i < sig; ++i) {
        map->data[n + 4 * i] = static_cast<int32_t>(n + i);
        if (second) map->data[n + 4 * i + 1] = static_cast<int32_t>(n + sig + i);
    }
    return pm_expr_reindex(stacked, nullptr, map, a);
}

// The patterns may be absent and then read as empty.
bool ne_output_matrix_b_given(const NeSolver* s) {
    return s->f12_always_one && s->output[NE_SOLVER_OUT15_DYDX_VALUES] != nullptr &&
           s->output[NE_SOLVER_OUT18_DYDU_VALUES] != nullptr;
}

PmMatrixExpr* ne_output_matrix_b_create(NeSolver* s, const PmBoolVector* row_mask, PmAllocator* a) {
    if (!ne_output_matrix_b_given(s)) return nullptr;
    const size_t n = s->w0_variables, y = s->w5_outputs, u = s->w3_inputs;
    PmMatrixExpr* jac = hcat(
        output_or_empty(s, NE_SOLVER_OUT14_DYDX_PATTERN, NE_SOLVER_OUT15_DYDX_VALUES, y, n, a),
        output_or_empty(s, NE_SOLVER_OUT16_DYDU_PATTERN, NE_SOLVER_OUT18_DYDU_VALUES, y, u, a), a);
    return ne_masked_matrix_create(ne_output_columns_reindex(jac, s, 0, a), row_mask, a);
}
