// The frequency-time build step: the wrapped system's measures and the seven operators.

#include <algorithm>
#include <tuple>
#include <vector>

#include "runtime/transforms/stages/ne_ss_freqtime.h"

namespace {

// The weights as written: they invert the three-phase sampling to the stored decimals.
constexpr double kThird = 0.333333333333333;
// The three weights per row of the analysis matrix below are built from these four values;
// kSineWeight and kC are used only with the signs shown at their uses.
constexpr double kTwoThirds = 0.666666666666667;
constexpr double kSineWeight = 0.577350269189626;
constexpr double kC = 0.866025403784439;

// One entry of a matrix being assembled; from_triplets accepts them in any order and with repeats.
struct Triplet {
    size_t row, col;
    double value;
};

// An m x n matrix from triplets; entries at one place are summed.
PmSparseMatrix* from_triplets(size_t m, size_t n, std::vector<Triplet> t, PmAllocator* a) {
    // Sorting by column, then row, gives the compressed-column order the pattern needs and puts
    // repeats side by side for the merge below; e.g. (1,0),(0,2),(1,0) sorts to (1,0),(1,0),(0,2)
    // and merges to two entries.
    std::sort(t.begin(), t.end(), [](const Triplet& x, const Triplet& y) {
        return std::tie(x.col, x.row) < std::tie(y.col, y.row);
    });
    std::vector<Triplet> u;
    for (const Triplet& x : t) {
        if (!u.empty() && u.back().row == x.row && u.back().col == x.col)
            u.back().value += x.value;
        else
            u.push_back(x);
    }
    // The matrix is sized to the merged count; a failed allocation returns NULL to the caller.
    PmSparseMatrix* s = pm_sparse_matrix_create(u.size(), m, n, a);
    if (!s) return nullptr;
    size_t e = 0;
    // jc[j] is the first entry of column j, and an empty column gets the same start as the next
    // one; e.g. entries in columns 0 and 2 of three give jc = {0,1,1,2}, with jc[n] closing the
    // last column.
    for (size_t j = 0; j < n; ++j) {
        s->pattern->jc[j] = static_cast<int32_t>(e);
        while (e < u.size() && u[e].col == j) {
            s->pattern->ir[e] = static_cast<int32_t>(u[e].row);
            s->values->data[e] = u[e].value;
            ++e;
        }
    }
    s->pattern->jc[n] = static_cast<int32_t>(e);
    return s;
}

// Every stored entry of a method pair (pattern kp, values kv) at the block, as triplets.
bool method_entries(NeSystem* w, const NeDaeArgs* args, NeSystemMethodId kp, NeSystemMethodId kv,
                    std::vector<Triplet>& out, PmAllocator* a) {
    // Both results are new heap objects; each is freed with the wrapped system's free routine for
    // its own method, even when the other evaluation failed.
    auto* p = static_cast<PmSparsityPattern*>(w->w400_eval_into_new(w, args, a, kp));
    auto* v = static_cast<PmRealVector*>(w->w400_eval_into_new(w, args, a, kv));
    if (p && v)
        for (size_t j = 0; j < p->n; ++j)
            for (int32_t e = p->jc[j]; e < p->jc[j + 1]; ++e)
                out.push_back({static_cast<size_t>(p->ir[e]), j, v->data[e]});
    // On failure of either evaluation nothing is appended and false is returned.
    const bool ok = p && v;
    if (p) w->free[kp](p, a);
    if (v) w->free[kv](v, a);
    return ok;
}

PmSparseMatrix* analysis_matrix(const NeFreqtimeSizes& z, PmAllocator* al) {
    // Rows 0..a-1 copy the time-domain variables from sample block 0. Row group g (offset, cosine,
    // sine) reads frequency variable k in sample blocks 1 to 3 at column (b+1)n+a+k with weight
    // w[g][b]. Zero weights are skipped, so each sine row has two entries. E.g. n=5, a=2, m=3: the
    // cosine row for k=1 is 2+3+1=6 and reads columns 8, 13 and 18.
    const size_t n = z.variable_count, m = z.freq_count, a = z.time_count;
    const double w[3][3] = {
        {kThird, kThird, kThird}, {kTwoThirds, -kThird, -kThird}, {0.0, kSineWeight, -kSineWeight}};
    std::vector<Triplet> t;
    for (size_t i = 0; i < a; ++i) t.push_back({i, i, 1.0});
    for (size_t g = 0; g < 3; ++g)
        for (size_t k = 0; k < m; ++k)
            for (size_t b = 0; b < 3; ++b)
                if (w[g][b] != 0.0) t.push_back({a + g * m + k, (b + 1) * n + a + k, w[g][b]});
    return from_triplets(z.expanded_count, 4 * n, t, al);
}

// I_a in the leading corner of an rows x cols zero matrix.
PmSparseMatrix* leading_identity(size_t a, size_t rows, size_t cols, PmAllocator* al) {
    std::vector<Triplet> t;
    for (size_t i = 0; i < a; ++i) t.push_back({i, i, 1.0});
    return from_triplets(rows, cols, t, al);
}

PmSparseMatrix* equation_select(const NeFreqtimeSizes& z, PmAllocator* al) {
    const size_t n = z.variable_count, a = z.time_count;
    // Only the first n mask entries (sample block 0) are inverted. Each set position i of the 4n
    // stacked residuals then becomes the next row, so selected entries are packed into consecutive
    // rows in stacked order.
    PmBoolVector* mask = ne_block_tail_mask_create(a, n, 4, al);
    if (!mask) return nullptr;
    for (size_t i = 0; i < n; ++i) mask->data[i] = mask->data[i] ? 0 : 1;
    std::vector<Triplet> t;
    size_t row = 0;
    for (size_t i = 0; i < 4 * n; ++i)
        if (mask->data[i]) t.push_back({row++, i, 1.0});
    pm_bool_vector_free(mask, al);
    return from_triplets(z.expanded_count, 4 * n, t, al);
}

// R6 from the mass matrix and the flagged Jacobian entries at the fresh block.
PmSparseMatrix* derivative_coupling(NeSystem* w, const NeDaeArgs* fresh, const NeFreqtimeSizes& z,
                                    PmAllocator* al) {
    const size_t n = z.variable_count, m = z.freq_count, a = z.time_count;
    // Only mass entries whose row and column both lie between the time-domain count and the
    // differential count enter D. They are shifted to frequency-local indices and scaled by omega.
    const size_t dyn_end = w->w3_differential;
    std::vector<Triplet> mass, jac;
    if (!method_entries(w, fresh, NE_M0_MASS_PATTERN, NE_M1_MASS_VALUES, mass, al) ||
        !method_entries(w, fresh, NE_M17_DFDX_PATTERN, NE_M18_DFDX_VALUES, jac, al))
        return nullptr;
    std::vector<Triplet> d, q;
    for (const Triplet& x : mass)
        if (x.row >= a && x.row < dyn_end && x.col >= a && x.col < dyn_end)
            d.push_back({x.row - a, x.col - a, z.omega * x.value});
    const NeEquationRecord* eqs = w->w62_equations;
    const NeVariableRecord* vars = w->w64_variables;
    for (const Triplet& x : jac) {
        // A Jacobian entry enters Q only when neither index is time-domain and both its equation
        // and its variable carry the frequency-time Jacobian flag. Without both record tables, Q
        // stays empty.
        if (x.row < a || x.col < a || !eqs || !vars) continue;
        if (!(eqs[x.row].flags & NE_EQUATION_FREQTIME_JACOBIAN) ||
            !(vars[x.col].flags & NE_VARIABLE_FREQTIME_JACOBIAN))
            continue;
        q.push_back({x.row - a, x.col - a, x.value});
    }
    // Per sample group: (cosine, sine) weights of the Q part and of the w D part.
    const double qw[3][2] = {{-1.0, 0.0}, {0.5, -kC}, {0.5, kC}};
    const double dw[3][2] = {{0.0, -1.0}, {kC, 0.5}, {-kC, 0.5}};
    std::vector<Triplet> t;
    for (size_t g = 0; g < 3; ++g)
        for (size_t c = 0; c < 2; ++c) {
            // Since n = a + m, column n + c*m is a + (c+1)m: the cosine block for c=0 and the sine
            // block for c=1. Group 0 thus takes -Q on the cosines and -omega D on the sines.
            const size_t row0 = a + g * m, col0 = n + c * m;
            for (const Triplet& x : q)
                if (qw[g][c] != 0.0) t.push_back({row0 + x.row, col0 + x.col, qw[g][c] * x.value});
            for (const Triplet& x : d)
                if (dw[g][c] != 0.0) t.push_back({row0 + x.row, col0 + x.col, dw[g][c] * x.value});
        }
    // Where Q and D land on the same place, from_triplets adds them.
    return from_triplets(z.expanded_count, z.expanded_count, t, al);
}

// The wrapped system's zero argument block.
NeDaeArgs* wrapped_args(const NeSystem* w, PmAllocator* a) { return ne_system_zero_args(w, a); }

}  // namespace

void ne_freqtime_sizes(NeFreqtimeSizes* out, NeSystem* s, NeDaeArgs* args) {
    const size_t n = s->w1_variables;
    size_t a = 0;
    while (s->w62_equations && a < n && (s->w62_equations[a].flags & NE_EQUATION_TIME_DOMAIN)) ++a;
    // The discrete update runs first, so f is the updated last discrete state. With no discrete
    // state f is 0.
    if (s->op402_discrete_update) s->op402_discrete_update(s, args);
    const PmRealVector& d = args->real_discrete;
    const double f = d.count > 0 ? d.data[d.count - 1] : 0.0;
    out->time_count = a;
    out->freq_count = n - a;
    // E.g. n=5, a=2 gives m=3 and expanded_count 3*3+2 = 11.
    out->expanded_count = 3 * (n - a) + a;
    out->variable_count = n;
    out->freq_dynamic_count = s->w3_differential > a ? s->w3_differential - a : 0;
    // E.g. f=50 gives omega ≈ 314.159.
    out->omega = 6.283185307179586 * f;
    out->frequency = f;
}

NeSystem* ne_ss_freqtime_apply(NeSystem* w, PmAllocator* al) {
    // Without a discrete state the network carries no frequency: nothing to expand.
    if (w->w6_discrete_states == 0) return w;
    NeDaeArgs* fresh = wrapped_args(w, al);
    if (!fresh) {
        ne_system_release(w, al);
        return nullptr;
    }
    NeFreqtimeSizes z;
    ne_freqtime_sizes(&z, w, fresh);
    NeFlagSet* flags = ne_system_eval_flag_set(w, fresh, al);
    auto* mx = pm_alloc<NeFreqtimeMatrices>(al, 1);
    if (mx) {
        mx->sampling = ne_freqtime_three_phase_create(w, &z, nullptr, al);
        mx->modulation = ne_freqtime_modulation_create(w, &z, nullptr, al);
        mx->analysis = analysis_matrix(z, al);
        mx->derivative_coupling = derivative_coupling(w, fresh, z, al);
        mx->time_extract = leading_identity(z.time_count, z.variable_count, z.expanded_count, al);
        mx->time_embed = leading_identity(z.time_count, z.expanded_count, z.variable_count, al);
        mx->equation_select = equation_select(z, al);
    }
    // Any single missing piece frees all the others and the caller's reference.
    const bool ok = flags && mx && mx->sampling && mx->modulation && mx->analysis &&
                    mx->derivative_coupling && mx->time_extract && mx->time_embed &&
                    mx->equation_select;
    if (!ok) {
        ne_sparse_term_set_free(mx, al);
        ne_flag_set_free(flags, al);
        ne_dae_args_free(fresh, al);
        ne_system_release(w, al);
        return nullptr;
    }
    // A single-rate network whose only discrete state is the frequency: the marked
    // equations count as constant.
    if (w->w7_int_args == 0 && w->w8_modes == 0 && w->w9_real_extras == 0 &&
        w->w21_sample_rates == 0 && w->w23_delays == 0 && w->w6_discrete_states == 1 &&
        w->f8_no_parameters != 0 && w->w62_equations) {
        for (size_t i = 0; i < z.variable_count; ++i)
            if (w->w62_equations[i].marker != 0)
                for (PmBoolVector* v : {flags->m66, flags->m67, flags->m68, flags->m13})
                    v->data[i] = 0;
    }
    // From here the constructor owns w, mx and flags, so only the fresh block is freed on this
    // path.
    ne_dae_args_free(fresh, al);
    return ne_ss_freqtime_system_create(w, mx, flags, &z, al);
}
