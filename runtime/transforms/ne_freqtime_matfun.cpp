// The time-dependent operators of the frequency-time formulation as matrix-function trees.
#include "runtime/transforms/ne_freqtime_matfun.h"

#include <cmath>

#include "runtime/engine/ne_flag_set.h"
#include "runtime/foundation/expr/pm_expr.h"

namespace {

// Stored as written: the double nearest to sqrt(3)/2.
constexpr double kHalfSqrt3 = 0.8660254037844386;

// Build state for a diagonal whose entries all share one value, fn(w, t). The args block and the
// pattern are owned here and freed by trig_destroy through the stored allocator.
struct TrigState {
    double w;
    NeDaeArgs* args;
    PmSparsityPattern* pattern;
    NeFreqtimeTrigFn fn;
    PmAllocator* allocator;
};

// Time is the first entry of args->time, or 0 when the block carries no time. The single value
// fn(w, t) is written to every output entry, so each of the k diagonal entries gets it. Always
// returns 0.
int trig_evaluate(const NeDaeArgs* args, PmRealVector* out, void* state) {
    const auto* s = static_cast<const TrigState*>(state);
    const double t = args->time.count > 0 ? args->time.data[0] : 0.0;
    const double v = s->fn(s->w, t);
    for (size_t i = 0; i < out->count; ++i) out->data[i] = v;
    return 0;
}
// Hands back the zero argument block made at construction, not the caller's block.
const NeDaeArgs* trig_args(const PmMatrixExpr* self) {
    return static_cast<const TrigState*>(self->state)->args;
}
// args and pattern are freed only when set, since the create path calls this on partly built
// state. The state is released before the expression that points to it.
void trig_destroy(PmMatrixExpr* self) {
    auto* s = static_cast<TrigState*>(self->state);
    PmAllocator* a = s->allocator;
    if (s->args) ne_dae_args_free(s->args, a);
    if (s->pattern) pm_pattern_free(s->pattern, a);
    pm_release(a, s);
    pm_release(a, self);
}

double cos_wt(double w, double t) { return std::cos(w * t); }
double sin_wt(double w, double t) { return std::sin(w * t); }

// A constant owning its pattern and values; NULL (nothing kept) when either is missing.
PmMatrixExpr* owned_constant(PmSparsityPattern* p, PmRealVector* v, const NeDaeArgs* args,
                             PmAllocator* a) {
    // Frees whichever half exists, so callers can pass two unchecked allocations straight in.
    if (!p || !v) {
        if (p) pm_pattern_free(p, a);
        if (v) pm_real_vector_free(v, a);
        return nullptr;
    }
    return pm_matfun_constant_owned(p, v, args, a);  // frees both when it fails
}

// c copies of the n x n identity stacked (c n x n).
PmMatrixExpr* stacked_identities(size_t n, size_t c, const NeDaeArgs* args, PmAllocator* a) {
    // Pattern arguments are (entries, rows, columns). Column j holds one entry per block b, at row
    // b*n+j, so rows ascend within each column. Example n=2, c=2: jc = {0,2,4}, ir = {0,2,1,3},
    // every value 1.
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
    // Column j < m holds 1, -1/2, -1/2 at rows j, m+j, 2m+j. Column m+j holds s and -s at rows m+j
    // and 2m+j. That gives 3m+2m = 5m entries, matching the size requested. Example m=1: jc =
    // {0,3,5}, ir = {0,1,2,1,2}.
    PmSparsityPattern* p = pm_pattern_new(5 * m, 3 * m, 2 * m, a);
    PmRealVector* v = pm_real_vector_new(5 * m, a);
    if (p && v) {
        size_t t = 0;
        for (size_t j = 0; j < m; ++j) {
            p->jc[j] = static_cast<int32_t>(t);
            const double cw[3] = {1.0, -0.5, -0.5};
            for (size_t b = 0; b < 3; ++b) {
                p->ir[t] = static_cast<int32_t>(b * m + j);
                v->data[t++] = cw[b];
            }
        }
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

// A mask of k ones; NULL when allocation fails.
PmBoolVector* ne_mask_all_true_create(size_t k, PmAllocator* allocator) {
    PmBoolVector* m = pm_bool_vector_new(k, allocator);
    if (m)
        for (size_t i = 0; i < k; ++i) m->data[i] = 1;
    return m;
}

// c blocks of n entries, where an entry is set when its index within its block is at least a.
// Example a=1, n=3, c=2 gives 0,1,1,0,1,1.
PmBoolVector* ne_block_tail_mask_create(size_t a, size_t n, size_t c, PmAllocator* allocator) {
    PmBoolVector* m = pm_bool_vector_new(c * n, allocator);
    if (m)
        for (size_t i = 0; i < c * n; ++i) m->data[i] = (i % n) >= a ? 1 : 0;
    return m;
}

// A k-column matrix with r+k rows and one entry per column, at row r+j. The k diagonal entries
// therefore sit below r empty rows.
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
    // Both fields are stored before this check, so trig_destroy frees whichever one was made.
    if (!s->args || !s->pattern) {
        trig_destroy(e);
        return nullptr;
    }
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

// Columns are the n x n identity, then the m cosine and m sine diagonals. Both diagonals put their
// entries at rows time_count to time_count+m-1.
PmMatrixExpr* ne_freqtime_modulation_create(NeSystem* system, const NeFreqtimeSizes* sz,
                                            const NeDaeArgs* args, PmAllocator* a) {
    const size_t n = sz->variable_count;
    const size_t m = sz->freq_count;
    const size_t at = sz->time_count;
    PmMatrixExpr* id = stacked_identities(n, 1, args, a);
    PmMatrixExpr* c = ne_freqtime_cos_diagonal_create(system, sz->omega, m, at, a);
    PmMatrixExpr* s = ne_freqtime_sin_diagonal_create(system, sz->omega, m, at, a);
    return pm_expr_hcat(pm_expr_hcat(id, c, a), s, a);
}

PmMatrixExpr* ne_freqtime_modulation_transposed_create(NeSystem* system, const NeFreqtimeSizes* sz,
                                                       const NeDaeArgs* args, PmAllocator* a) {
    return pm_expr_transpose(ne_freqtime_modulation_create(system, sz, args, a), a);
}

// now is [cos sin] with no row offset (m x 2m). Stacked on the 3m x 2m sample weights, it gives a
// 4m x 2m block. That block is expanded under a row mask selecting rows time_count onward in each
// of four n-row blocks, and under all 2m columns. It is then placed right of the 4n x n stacked
// identities.
PmMatrixExpr* ne_freqtime_three_phase_create(NeSystem* system, const NeFreqtimeSizes* sz,
                                             const NeDaeArgs* args, PmAllocator* a) {
    const size_t n = sz->variable_count;
    const size_t m = sz->freq_count;
    PmMatrixExpr* left = stacked_identities(n, 4, args, a);
    PmMatrixExpr* now =
        pm_expr_hcat(ne_freqtime_cos_diagonal_create(system, sz->omega, m, 0, a),
                     ne_freqtime_sin_diagonal_create(system, sz->omega, m, 0, a), a);
    PmMatrixExpr* amp = pm_matfun_stack(now, sample_weights(m, args, a), a);
    PmMatrixExpr* placed = pm_expr_expand(amp, ne_block_tail_mask_create(sz->time_count, n, 4, a),
                                          ne_mask_all_true_create(2 * m, a), a);
    return pm_expr_hcat(left, placed, a);
}
