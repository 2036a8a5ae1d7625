// The time-dependent operators of the frequency-time formulation as matrix-function trees.
#include "runtime/transforms/stages/ne_freqtime_matfun.h"

#include <cmath>
#include <initializer_list>

#include "runtime/engine/ne_flag_set.h"
#include "runtime/foundation/expr/pm_expr.h"

namespace {

// Stored as written: the double nearest to sqrt(3)/2.
constexpr double kHalfSqrt3 = 0.8660254037844386;

// State of one time-dependent diagonal node; args and pattern belong to it, and trig_destroy frees
// them.
struct TrigState {
    double w;
    NeDaeArgs* args;
    PmSparsityPattern* pattern;
    NeFreqtimeTrigFn fn;
    PmAllocator* allocator;
};

int trig_evaluate(const NeDaeArgs* args, PmRealVector* out, void* state) {
    const auto* s = static_cast<const TrigState*>(state);
    // t is the first time entry, or 0 when the time slot is empty. Every stored entry gets fn(w,
    // t), so for w 2 and t 0.25 the whole diagonal is cos 0.5.
    const double t = args->time.count > 0 ? args->time.data[0] : 0.0;
    const double v = s->fn(s->w, t);
    for (size_t i = 0; i < out->count; ++i) out->data[i] = v;
    return 0;
}
// Gives the node's own zero argument block.
const NeDaeArgs* trig_args(const PmMatrixExpr* self) {
    return static_cast<const TrigState*>(self->state)->args;
}
// Frees whatever of args and pattern was made, then the state and the node, all with the state's
// allocator.
void trig_destroy(PmMatrixExpr* self) {
    auto* s = static_cast<TrigState*>(self->state);
    PmAllocator* a = s->allocator;
    if (s->args) ne_dae_args_free(s->args, a);
    if (s->pattern) pm_pattern_free(s->pattern, a);
    pm_release(a, s);
    pm_release(a, self);
}

// Angle w t in radians.
double cos_wt(double w, double t) { return std::cos(w * t); }
double sin_wt(double w, double t) { return std::sin(w * t); }

// A constant owning its pattern and values; NULL (nothing kept) when either is missing.
PmMatrixExpr* owned_constant(PmSparsityPattern* p, PmRealVector* v, const NeDaeArgs* args,
                             PmAllocator* a) {
    // Neither piece is kept on failure, so callers can pass freshly allocated pieces without
    // checking them.
    if (!p || !v) {
        if (p) pm_pattern_free(p, a);
        if (v) pm_real_vector_free(v, a);
        return nullptr;
    }
    return pm_matfun_constant_owned(p, v, args, a);  // frees both when it fails
}

// c copies of the n x n identity stacked (c n x n).
PmMatrixExpr* stacked_identities(size_t n, size_t c, const NeDaeArgs* args, PmAllocator* a) {
    // Column j holds c ones at rows b n + j; for n 2 and c 3, column 1 has rows 1, 3 and 5.
    PmSparsityPattern* p = pm_pattern_new(n * c, n * c, n, a);
    PmRealVector* v = pm_real_vector_new(n * c, a);
    if (p && v) {
        for (size_t j = 0; j < n; ++j) {
            p->jc[j] = static_cast<int32_t>(j * c);
            for (size_t b = 0; b < c; ++b) {
                p->ir[j * c + b] = static_cast<int32_t>(b * n + j);
                v->data[j * c + b] = 1.0;
            }
        }
        p->jc[n] = static_cast<int32_t>(n * c);
    }
    return owned_constant(p, v, args, a);
}

// The 3m x 2m weights of samples 1 to 3: [I 0; -1/2 I, s I; -1/2 I, -s I], s = sqrt3/2.
PmMatrixExpr* sample_weights(size_t m, const NeDaeArgs* args, PmAllocator* a) {
    PmSparsityPattern* p = pm_pattern_new(5 * m, 3 * m, 2 * m, a);
    PmRealVector* v = pm_real_vector_new(5 * m, a);
    if (p && v) {
        size_t t = 0;
        for (size_t j = 0; j < m; ++j) {
            p->jc[j] = static_cast<int32_t>(t);
            // Each of the first m columns holds 1, -1/2 and -1/2 at rows j, m + j and 2m + j.
            const double cw[3] = {1.0, -0.5, -0.5};
            for (size_t b = 0; b < 3; ++b) {
                p->ir[t] = static_cast<int32_t>(b * m + j);
                v->data[t++] = cw[b];
            }
        }
        // Each of the last m columns holds s at row m + j and -s at row 2m + j, with nothing in
        // the top block.
        for (size_t j = 0; j < m; ++j) {
            p->jc[m + j] = static_cast<int32_t>(t);
            p->ir[t] = static_cast<int32_t>(m + j);
            v->data[t++] = kHalfSqrt3;
            p->ir[t] = static_cast<int32_t>(2 * m + j);
            v->data[t++] = -kHalfSqrt3;
        }
        p->jc[2 * m] = static_cast<int32_t>(t);
    }
    return owned_constant(p, v, args, a);
}

}  // namespace

// k entries, each set to 1.
PmBoolVector* ne_mask_all_true_create(size_t k, PmAllocator* allocator) {
    PmBoolVector* m = pm_bool_vector_new(k, allocator);
    if (m)
        for (size_t i = 0; i < k; ++i) m->data[i] = 1;
    return m;
}

// c blocks of n entries, true where the position inside its block is at least a; a 2, n 5 and c 2
// give 0 0 1 1 1 0 0 1 1 1.
PmBoolVector* ne_block_tail_mask_create(size_t a, size_t n, size_t c, PmAllocator* allocator) {
    PmBoolVector* m = pm_bool_vector_new(c * n, allocator);
    if (m)
        for (size_t i = 0; i < c * n; ++i) m->data[i] = (i % n) >= a ? 1 : 0;
    return m;
}

PmMatrixExpr* ne_freqtime_trig_diagonal_create(NeSystem* system, double w, size_t k, size_t r,
                                               NeFreqtimeTrigFn fn, PmAllocator* a) {
    PmMatrixExpr* e = pm_alloc<PmMatrixExpr>(a, 1);
    TrigState* s = e ? pm_alloc<TrigState>(a, 1) : nullptr;
    if (!s) {
        pm_release(a, e);
        return nullptr;
    }
    *s = TrigState{w, ne_system_zero_args(system, a), pm_pattern_new(k, r + k, k, a), fn, a};
    *e = PmMatrixExpr{s, s->pattern, trig_evaluate, trig_args, trig_destroy};
    // The state was filled before this check so that trig_destroy frees exactly what succeeded.
    if (!s->args || !s->pattern) {
        trig_destroy(e);
        return nullptr;
    }
    // Column j has one entry at row r + j: a k x k diagonal under r empty rows, (r + k) x k in
    // all.
    for (size_t j = 0; j < k; ++j) {
        s->pattern->jc[j] = static_cast<int32_t>(j);
        s->pattern->ir[j] = static_cast<int32_t>(r + j);
    }
    s->pattern->jc[k] = static_cast<int32_t>(k);
    return e;
}

PmMatrixExpr* ne_freqtime_cos_diagonal_create(NeSystem* system, double w, size_t k, size_t r,
                                              PmAllocator* a) {
    return ne_freqtime_trig_diagonal_create(system, w, k, r, cos_wt, a);
}

PmMatrixExpr* ne_freqtime_sin_diagonal_create(NeSystem* system, double w, size_t k, size_t r,
                                              PmAllocator* a) {
    return ne_freqtime_trig_diagonal_create(system, w, k, r, sin_wt, a);
}

PmMatrixExpr* ne_freqtime_modulation_create(NeSystem* system, const NeFreqtimeSizes* sz,
                                            const NeDaeArgs* args, PmAllocator* a) {
    const size_t n = sz->variable_count;
    const size_t m = sz->freq_count;
    const size_t at = sz->time_count;
    // The identity comes first, then cosine and sine diagonals with their entries in rows
    // time_count .. time_count + m - 1, joined side by side.
    PmMatrixExpr* id = stacked_identities(n, 1, args, a);
    PmMatrixExpr* c = ne_freqtime_cos_diagonal_create(system, sz->omega, m, at, a);
    PmMatrixExpr* s = ne_freqtime_sin_diagonal_create(system, sz->omega, m, at, a);
    return pm_expr_hcat(pm_expr_hcat(id, c, a), s, a);
}

PmMatrixExpr* ne_freqtime_modulation_transposed_create(NeSystem* system, const NeFreqtimeSizes* sz,
                                                       const NeDaeArgs* args, PmAllocator* a) {
    return pm_expr_transpose(ne_freqtime_modulation_create(system, sz, args, a), a);
}

PmMatrixExpr* ne_freqtime_three_phase_create(NeSystem* system, const NeFreqtimeSizes* sz,
                                             const NeDaeArgs* args, PmAllocator* a) {
    const size_t n = sz->variable_count;
    const size_t m = sz->freq_count;
    // Four identities stacked: 4n x n.
    PmMatrixExpr* left = stacked_identities(n, 4, args, a);
    // [C S], m x 2m, with no empty rows above.
    PmMatrixExpr* now =
        pm_expr_hcat(ne_freqtime_cos_diagonal_create(system, sz->omega, m, 0, a),
                     ne_freqtime_sin_diagonal_create(system, sz->omega, m, 0, a), a);
    // [C S] above the sample weights: 4m x 2m.
    PmMatrixExpr* amp = pm_matfun_stack(now, sample_weights(m, args, a), a);
    // The row mask has 4n entries, true past time_count in each n-block; the column mask keeps all
    // 2m columns.
    PmMatrixExpr* placed = pm_expr_expand(amp, ne_block_tail_mask_create(sz->time_count, n, 4, a),
                                          ne_mask_all_true_create(2 * m, a), a);
    return pm_expr_hcat(left, placed, a);
}

namespace {

// State of one evaluation node over a system method. args and pattern belong to it, s is the
// sample value, and offset selects one n-long state sample.
struct LeafState {
    NeSystem* system;
    int32_t k;
    NeDaeArgs* args;
    PmSparsityPattern* pattern;
    double s;
    size_t offset;
    PmAllocator* allocator;
};

int leaf_evaluate(const NeDaeArgs* args, PmRealVector* out, void* state) {
    const auto* s = static_cast<const LeafState*>(state);
    // The copy shares every slot with the caller's block except vars, which points at n entries
    // starting from offset; the caller's vars must hold at least offset + n entries.
    NeDaeArgs local = *args;
    local.vars = PmRealVector{s->system->w1_variables, args->vars.data + s->offset};
    // The sample value goes into the caller's own last discrete state.
    args->real_discrete.data[args->real_discrete.count - 1] = s->s;
    return s->system->method[s->k](s->system, &local, out);
}
const NeDaeArgs* leaf_args(const PmMatrixExpr* self) {
    return static_cast<const LeafState*>(self->state)->args;
}
void leaf_destroy(PmMatrixExpr* self) {
    auto* s = static_cast<LeafState*>(self->state);
    PmAllocator* a = s->allocator;
    if (s->args) ne_dae_args_free(s->args, a);
    if (s->pattern) pm_pattern_free(s->pattern, a);
    pm_release(a, s);
    pm_release(a, self);
}

// A zero block sized from the system with room for four state samples.
NeDaeArgs* stacked_args(const NeSystem* system, PmAllocator* a) {
    // Each slot takes the system's count except slot 2, which holds one entry, and slot 5, which
    // holds four times the variable count: the room leaf_evaluate needs for offsets up to 3 n.
    NeDaeSizes sizes;
    ne_dae_sizes_init(&sizes);
    sizes.count[0] = system->w8_modes;
    sizes.count[1] = system->w7_int_args;
    sizes.count[2] = 1;
    sizes.count[3] = system->w4_inputs;
    sizes.count[4] = system->w4_inputs;
    sizes.count[5] = 4 * system->w1_variables;
    sizes.count[6] = system->w6_discrete_states;
    sizes.count[7] = system->w21_sample_rates;
    sizes.count[8] = system->w9_real_extras;
    sizes.count[9] = system->w10_int_extras;
    return ne_dae_args_create(&sizes, a);
}

// A copy of p whose rows move down by `above` and which gains `below` empty rows.
PmSparsityPattern* shifted(const PmSparsityPattern* p, size_t above, size_t below, PmAllocator* a) {
    // Only row indices change, each gaining above; the column pointers are copied as they are.
    // Example: above 2 moves an entry in row 1 to row 3.
    PmSparsityPattern* q = pm_pattern_new(pm_pattern_nnz(p), above + p->m + below, p->n, a);
    if (!q) return nullptr;
    for (size_t j = 0; j <= p->n; ++j) q->jc[j] = p->jc[j];
    for (size_t t = 0; t < pm_pattern_nnz(p); ++t)
        q->ir[t] = p->ir[t] + static_cast<int32_t>(above);
    return q;
}

}  // namespace

PmMatrixExpr* ne_dae_method_matfun_create(NeSystem* system, int32_t k, int32_t j, double s,
                                          size_t b, bool place, PmAllocator* a) {
    // k names the method evaluated and j the method whose result gives the pattern; b picks one of
    // four samples.
    if (k < 0 || k >= NE_SYSTEM_METHOD_COUNT || j < 0 || j >= NE_SYSTEM_METHOD_COUNT || b > 3)
        return nullptr;
    PmMatrixExpr* e = pm_alloc<PmMatrixExpr>(a, 1);
    LeafState* st = e ? pm_alloc<LeafState>(a, 1) : nullptr;
    if (!st) {
        pm_release(a, e);
        return nullptr;
    }
    const size_t n = system->w1_variables;
    *st = LeafState{system, k, stacked_args(system, a), nullptr, s, b * n, a};
    *e = PmMatrixExpr{st, nullptr, leaf_evaluate, leaf_args, leaf_destroy};
    // The pattern is evaluated at the node's own zero block. With place, its rows move to block b
    // of four; otherwise a duplicate keeps them as they are. Either way, the evaluated result is
    // freed through free[j].
    if (st->args) {
        auto* p =
            static_cast<PmSparsityPattern*>(system->w400_eval_into_new(system, st->args, a, j));
        if (p && place) {
            st->pattern = shifted(p, b * n, (3 - b) * n, a);
            system->free[j](p, a);
        } else if (p) {
            // Keep the pattern under the allocator the leaf frees with.
            st->pattern = pm_pattern_dup(p, a);
            system->free[j](p, a);
        }
    }
    e->pattern = st->pattern;
    // A failed evaluation also leaves st->pattern NULL, so both kinds of failure free the partial
    // node here.
    if (!st->args || !st->pattern) {
        leaf_destroy(e);
        return nullptr;
    }
    return e;
}

PmMatrixExpr* ne_freqtime_sample_sum_create(NeSystem* system, const double samples[4], int32_t k,
                                            int32_t j, bool block_diagonal, PmAllocator* a) {
    PmMatrixExpr* acc = nullptr;
    // samples[b] goes to the leaf of sample b, which reads the b-th n-long state block.
    for (size_t b = 0; b < 4; ++b) {
        PmMatrixExpr* leaf =
            ne_dae_method_matfun_create(system, k, j, samples[b], b, block_diagonal, a);
        if (b == 0) {
            acc = leaf;
            continue;
        }
        // Block-diagonal leaves already sit in their own row blocks and are joined side by side;
        // unplaced leaves are stacked vertically in sample order.
        acc = block_diagonal ? pm_expr_hcat(acc, leaf, a) : pm_matfun_stack(acc, leaf, a);
    }
    return acc;
}

void ne_sparse_term_set_free(NeFreqtimeMatrices* m, PmAllocator* a) {
    if (!m) return;
    // Both trees are destroyed, the five matrices are freed when present, and then the struct is
    // freed.
    pm_expr_destroy(m->modulation);
    pm_expr_destroy(m->sampling);
    for (PmSparseMatrix* s :
         {m->analysis, m->time_extract, m->time_embed, m->equation_select, m->derivative_coupling})
        if (s) pm_sparse_matrix_free(s, a);
    pm_release(a, m);
}
