// Variable elimination analysis over the constant Jacobians of a square network system.
#include "runtime/transforms/ne_elimination_map.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <vector>

#include "runtime/foundation/depcols/pm_depcols.h"
#include "runtime/foundation/linsolve/ne_dense_lu.h"

namespace {

// Serves both as depcols' tolerance and as the relative pivot threshold for the eliminated block.
constexpr double kRedundancyTol = 8.0 * 2.220446049250313e-16;  // 8 x 2^-52

// A NULL vector or an index past its end reads as false, so optional flag vectors can be passed as
// NULL.
bool flag(const PmBoolVector* v, size_t i) { return v && i < v->count && v->data[i] != 0; }

// A matrix owned by the caller's allocator, freed unless released.
struct Owned {
    // Frees the matrix on scope exit unless release() has handed it out.
    PmSparseMatrix* m = nullptr;
    PmAllocator* a;
    explicit Owned(PmAllocator* al, PmSparseMatrix* p = nullptr) : m(p), a(al) {}
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() {
        if (m) pm_sparse_matrix_free(m, a);
    }
    PmSparseMatrix* release() {
        PmSparseMatrix* p = m;
        m = nullptr;
        return p;
    }
};

// A borrowed view of a pattern and values; only its headers are freed.
struct View {
    // Frees only the view's headers; the pattern and values stay the caller's.
    PmSparseMatrix* m;
    PmAllocator* a;
    View(const PmSparsityPattern* p, const PmRealVector* v, PmAllocator* al)
        : m(pm_sparse_matrix_view(p, v, al)), a(al) {}
    View(const View&) = delete;
    View& operator=(const View&) = delete;
    ~View() {
        if (m) pm_sparse_matrix_view_free(m, a);
    }
};

// The results of depcols, freed together.
struct DepcolsResult {
    // Every depcols output is freed together on scope exit, whichever step returns.
    PmSparsityPattern* ns_p = nullptr;
    PmRealVector* ns_v = nullptr;
    int32_t* rows = nullptr;
    PmSparsityPattern* l_p = nullptr;
    PmRealVector* l_v = nullptr;
    PmSparsityPattern* u_p = nullptr;
    PmRealVector* u_v = nullptr;
    PmAllocator* a;
    explicit DepcolsResult(PmAllocator* al) : a(al) {}
    DepcolsResult(const DepcolsResult&) = delete;
    DepcolsResult& operator=(const DepcolsResult&) = delete;
    ~DepcolsResult() {
        for (PmSparsityPattern* p : {ns_p, l_p, u_p})
            if (p) pm_pattern_free(p, a);
        for (PmRealVector* v : {ns_v, l_v, u_v})
            if (v) pm_real_vector_free(v, a);
        if (rows) pm_release(a, rows);
    }
};

// Column-major dense m x n into a valued sparse matrix, exact zeros dropped.
PmSparseMatrix* from_dense(const std::vector<double>& d, size_t m, size_t n, PmAllocator* a) {
    // Counts nonzeros in a first pass, then fills column by column. Example: column-major
    // {1,0,0,2} for 2×2 gives jc {0,1,2} and ir {0,1}.
    size_t nnz = 0;
    for (double x : d) nnz += (x != 0.0) ? 1 : 0;
    PmSparseMatrix* A = pm_sparse_matrix_create(nnz, m, n, a);
    if (!A) return nullptr;
    size_t t = 0;
    for (size_t j = 0; j < n; ++j) {
        A->pattern->jc[j] = static_cast<int32_t>(t);
        for (size_t i = 0; i < m; ++i) {
            const double x = d[i + j * m];
            if (x == 0.0) continue;
            A->pattern->ir[t] = static_cast<int32_t>(i);
            A->values->data[t++] = x;
        }
    }
    A->pattern->jc[n] = static_cast<int32_t>(t);
    return A;
}

// A dense copy of a valued sparse matrix (column-major).
std::vector<double> to_dense(const PmSparseMatrix* A) {
    const PmSparsityPattern* p = A->pattern;
    std::vector<double> d(p->m * p->n, 0.0);
    for (size_t j = 0; j < p->n; ++j)
        for (int32_t t = p->jc[j]; t < p->jc[j + 1]; ++t)
            d[static_cast<size_t>(p->ir[t]) + j * p->m] = A->values->data[t];
    return d;
}

// q x n selector (row i picks column idx[i]): the transpose of a selection matrix.
PmSparseMatrix* row_selector(const std::vector<int32_t>& idx, size_t n, PmAllocator* a) {
    PmIntVector v{idx.size(), idx.empty() ? nullptr : const_cast<int32_t*>(idx.data())};
    Owned sel(a, ne_selection_matrix_create(&v, n, a));
    return sel.m ? pm_sparse_matrix_transpose(sel.m) : nullptr;
}

// The leading k x k block of a factor given as pattern and values, transposed.
PmSparseMatrix* cut_transposed(const PmSparsityPattern* p, const PmRealVector* v, size_t k,
                               PmAllocator* a) {
    View view(p, v, a);
    if (!view.m) return nullptr;
    // The cut is clamped to the factor's own dimensions.
    const size_t kr = std::min(k, p->m);
    const size_t kc = std::min(k, p->n);
    Owned block(a, pm_sparse_matrix_block(view.m, 0, kr, 0, kc));
    return block.m ? pm_sparse_matrix_transpose(block.m) : nullptr;
}

}  // namespace

bool ne_value_is_nonzero(double x, bool absolute) {
    if (absolute) return std::fabs(x) > 0.0;
    return x == std::trunc(x) && x != 0.0;
}

// Column j is flagged when any of its entries lies in a flagged row; the scan of a column stops at
// the first hit. NULL rows flags nothing.
PmBoolVector* ne_pattern_cols_of_rows(const PmSparsityPattern* pattern, const PmBoolVector* rows,
                                      PmAllocator* a) {
    PmBoolVector* out = pm_bool_vector_new(pattern->n, a);
    if (!out) return nullptr;
    for (size_t j = 0; j < pattern->n; ++j) {
        uint8_t hit = 0;
        for (int32_t t = pattern->jc[j]; t < pattern->jc[j + 1] && !hit; ++t)
            hit = flag(rows, static_cast<size_t>(pattern->ir[t])) ? 1 : 0;
        out->data[j] = hit;
    }
    return out;
}

// Column i holds a single 1 at row index[i]. Example: index {2,0} with rows 3 gives entries (2,0)
// and (0,1). Any out-of-range index gives NULL before allocation.
PmSparseMatrix* ne_selection_matrix_create(const PmIntVector* index, size_t rows, PmAllocator* a) {
    const size_t c = index->count;
    for (size_t i = 0; i < c; ++i)
        if (index->data[i] < 0 || static_cast<size_t>(index->data[i]) >= rows) return nullptr;
    PmSparseMatrix* S = pm_sparse_matrix_create(c, rows, c, a);
    if (!S) return nullptr;
    for (size_t i = 0; i < c; ++i) {
        S->pattern->jc[i] = static_cast<int32_t>(i);
        S->pattern->ir[i] = index->data[i];
        S->values->data[i] = 1.0;
    }
    S->pattern->jc[c] = static_cast<int32_t>(c);
    return S;
}

void ne_elimination_work_free(NeEliminationWork* work) {
    if (!work) return;
    // Always frees with the default allocator, whatever allocated the parts.
    PmAllocator* a = pm_default_allocator();
    for (PmSparseMatrix* m : work->matrices)
        if (m) pm_sparse_matrix_free(m, a);
    for (PmBoolVector* f : work->flags)
        if (f) pm_bool_vector_free(f, a);
    for (PmIntVector* v : work->indices)
        if (v) pm_int_vector_free(v, a);
    pm_release(a, work);
}

void ne_elimination_map_free(NeEliminationMap* map, PmAllocator* a) {
    if (!map) return;
    if (map->selection_pattern) pm_pattern_free(map->selection_pattern, a);
    for (PmSparseMatrix* m : {map->X, map->Z, map->X2, map->S2, map->S, map->R, map->upper,
                              map->lower, map->H, map->U, map->T})
        if (m) pm_sparse_matrix_free(m, a);
    pm_release(a, map);
}

// Each present field is copied, and absent ones stay NULL. The member pointers have const type, so
// writes go through const_cast. Any failed copy frees the partial map.
NeEliminationMap* ne_elimination_map_copy(const NeEliminationMap* map, PmAllocator* a) {
    NeEliminationMap* c = pm_alloc<NeEliminationMap>(a, 1);
    if (!c) return nullptr;
    *c = NeEliminationMap{};
    bool ok = true;
    if (map->selection_pattern) {
        c->selection_pattern = pm_pattern_dup(map->selection_pattern, a);
        ok = ok && c->selection_pattern;
    }
    PmSparseMatrix* const NeEliminationMap::*fields[] = {
        &NeEliminationMap::X,     &NeEliminationMap::Z,     &NeEliminationMap::X2,
        &NeEliminationMap::S2,    &NeEliminationMap::S,     &NeEliminationMap::R,
        &NeEliminationMap::upper, &NeEliminationMap::lower, &NeEliminationMap::H,
        &NeEliminationMap::U,     &NeEliminationMap::T};
    for (auto f : fields) {
        if (!(map->*f)) continue;
        PmSparseMatrix* m = pm_sparse_matrix_copy(map->*f, a);
        ok = ok && m;
        const_cast<PmSparseMatrix*&>(c->*f) = m;
    }
    if (!ok) {
        ne_elimination_map_free(c, a);
        return nullptr;
    }
    return c;
}

// Requires n×n state and input Jacobians with n rows, and an n×1 time column. It joins them into J
// = [Jx Ju Jt] and marks the equations and columns that must stay. depcols then finds which
// remaining candidate equations are redundant, and those stay too. The independent candidates are
// solved for a pivot-ordered set of candidate variables. The map expresses every variable through
// the remaining variables, inputs and time.
NeEliminationMap* ne_elimination_map_create(
    const PmSparsityPattern* state_pattern, const PmSparsityPattern* input_pattern,
    const PmSparsityPattern* time_pattern, const PmRealVector* state_values,
    const PmRealVector* input_values, const PmRealVector* time_values, const PmBoolVector* flag66,
    const PmBoolVector* flag67, const PmBoolVector* flag68, const PmBoolVector* flag13,
    const PmBoolVector* kind12, const PmBoolVector* kind3, const PmBoolVector* kind4,
    const PmBoolVector* keep_vars, size_t d, int /*spare*/, PmAllocator* a, bool* declined) {
    const size_t n = state_pattern->n;
    const size_t p = input_pattern->n;
    bool not_used = false;
    // decline separates a structural refusal from an allocation failure; both return NULL.
    bool& decline = declined != nullptr ? *declined : not_used;
    decline = false;
    if (state_pattern->m != n || input_pattern->m != n || time_pattern->m != n ||
        time_pattern->n != 1) {
        decline = true;
        return nullptr;
    }
    // Example: n = 4, p = 2 gives ncol 7.
    const size_t ncol = n + p + 1;

    // J = [Jx Ju Jt].
    Owned J(a);
    {
        View jx(state_pattern, state_values, a);
        View ju(input_pattern, input_values, a);
        View jt(time_pattern, time_values, a);
        // From here on, every early return frees J and any other held matrices through their
        // destructors.
        if (!jx.m || !ju.m || !jt.m) return nullptr;
        Owned jxu(a, pm_sparse_matrix_hcat(jx.m, ju.m));
        J.m = jxu.m ? pm_sparse_matrix_hcat(jxu.m, jt.m) : nullptr;
    }
    if (!J.m) return nullptr;

    // Equations and columns that must stay.
    std::vector<uint8_t> keep_eq(n), keep_col(ncol, 0);
    // The first d equations, those under any of the four flags and those of the three kinds are
    // never eliminated.
    for (size_t i = 0; i < n; ++i)
        keep_eq[i] = (flag(flag66, i) || flag(flag67, i) || flag(flag68, i) || flag(flag13, i) ||
                      i < d || flag(kind12, i) || flag(kind3, i) || flag(kind4, i))
                         ? 1
                         : 0;
    PmBoolVector* in3 = ne_pattern_cols_of_rows(state_pattern, kind3, a);
    PmBoolVector* in4 = ne_pattern_cols_of_rows(state_pattern, kind4, a);
    const bool masks_ok = in3 && in4;
    // Input and time columns (j ≥ n), the first d columns, columns touched by kind-3 or kind-4
    // rows, and keep_vars are never eliminated.
    for (size_t j = 0; j < ncol && masks_ok; ++j)
        keep_col[j] =
            (j < d || j >= n || in3->data[j] || in4->data[j] || flag(keep_vars, j)) ? 1 : 0;
    pm_bool_vector_free(in3, a);
    pm_bool_vector_free(in4, a);
    if (!masks_ok) return nullptr;

    std::vector<int32_t> cand_eq, cand_var;
    for (size_t i = 0; i < n; ++i)
        if (!keep_eq[i]) cand_eq.push_back(static_cast<int32_t>(i));
    for (size_t j = 0; j < n; ++j)
        if (!keep_col[j]) cand_var.push_back(static_cast<int32_t>(j));

    // Redundant candidate equations and the pivot order of the candidate variables.
    const bool have_candidates = !cand_eq.empty();
    std::vector<int32_t> elim_eq, elim_var;
    Owned upper(a), lower(a);
    if (have_candidates) {
        PmBoolVector* em = pm_bool_vector_new(n, a);
        PmBoolVector* cm = pm_bool_vector_new(ncol, a);
        Owned sc(a);
        if (em && cm) {
            for (int32_t i : cand_eq) em->data[i] = 1;
            for (int32_t j : cand_var) cm->data[j] = 1;
            // The candidate block is the candidate equations × candidate variables part of J.
            sc.m = pm_sparse_matrix_select(J.m, em, cm);
        }
        pm_bool_vector_free(em, a);
        pm_bool_vector_free(cm, a);
        Owned sct(a, sc.m ? pm_sparse_matrix_transpose(sc.m) : nullptr);
        if (!sct.m) return nullptr;
        DepcolsResult dc(a);
        // depcols works on the transpose, so each candidate equation is a column. A candidate
        // whose null-space column has entries stays; the others are queued for elimination. Any
        // nonzero return from depcols gives NULL.
        if (depcols(&dc.ns_p, &dc.ns_v, &dc.rows, &dc.l_p, &dc.l_v, &dc.u_p, &dc.u_v,
                    sct.m->pattern, sct.m->values, nullptr, kRedundancyTol, a))
            return nullptr;
        for (size_t c = 0; c < cand_eq.size(); ++c) {
            if (dc.ns_p->jc[c + 1] > dc.ns_p->jc[c])
                keep_eq[static_cast<size_t>(cand_eq[c])] = 1;
            else
                elim_eq.push_back(cand_eq[c]);
        }
        size_t rank = 0;
        for (size_t c = 0; c < cand_eq.size(); ++c)
            rank += (dc.ns_p->jc[c + 1] == dc.ns_p->jc[c]) ? 1 : 0;
        // k is limited by the candidate variable count, since each eliminated equation needs its
        // own pivot variable.
        const size_t k = std::min({elim_eq.size(), cand_var.size(), rank});
        // Independent equations beyond what the variables can absorb stay in the system.
        while (elim_eq.size() > k) {
            keep_eq[static_cast<size_t>(elim_eq.back())] = 1;
            elim_eq.pop_back();
        }
        // dc.rows gives candidate-variable positions in pivot order, so the t-th eliminated
        // equation pairs with this variable.
        for (size_t t = 0; t < k; ++t) elim_var.push_back(cand_var[dc.rows[t]]);
        // upper comes from depcols' l factor and lower from its u factor, each cut to k×k and
        // transposed.
        upper.m = cut_transposed(dc.l_p, dc.l_v, k, a);
        lower.m = cut_transposed(dc.u_p, dc.u_v, k, a);
        if (!upper.m || !lower.m) return nullptr;
    }
    const size_t k = elim_var.size();
    const size_t r = n - k;

    std::vector<uint8_t> eliminated(n, 0);
    for (int32_t v : elim_var) eliminated[static_cast<size_t>(v)] = 1;
    std::vector<int32_t> remaining, kept_eq;
    for (size_t j = 0; j < n; ++j)
        if (!eliminated[j]) remaining.push_back(static_cast<int32_t>(j));
    for (size_t i = 0; i < n; ++i)
        if (keep_eq[i]) kept_eq.push_back(static_cast<int32_t>(i));

    // Zs = B^-1 J_e,kept with B the eliminated block (variables in pivot order).
    std::vector<double> zs;
    // Columns are the remaining variables, then the inputs, then time. Example: n = 5, k = 2, p =
    // 1 gives r = 3 and nk = 5.
    const size_t nk = r + p + 1;
    if (k > 0) {
        const std::vector<double> jd = to_dense(J.m);
        std::vector<double> b(k * k);
        std::vector<double> rhs(k * nk);
        // B(i,j) = J(elim_eq[i], elim_var[j]). The right-hand column c takes remaining variable c
        // for c < r, and J column n + c − r after that.
        for (size_t i = 0; i < k; ++i) {
            const size_t row = static_cast<size_t>(elim_eq[i]);
            for (size_t j = 0; j < k; ++j)
                b[i + j * k] = jd[row + static_cast<size_t>(elim_var[j]) * n];
            for (size_t c = 0; c < nk; ++c) {
                const size_t col = c < r ? static_cast<size_t>(remaining[c]) : n + (c - r);
                rhs[i + c * k] = jd[row + col * n];
            }
        }
        // The scale of the eliminated rows, over every column of J.
        double scale = 0.0;
        // The largest magnitude in the eliminated rows sets the scale for the pivot test.
        for (int32_t row : elim_eq)
            for (size_t col = 0; col < ncol; ++col)
                scale = std::max(scale, std::fabs(jd[static_cast<size_t>(row) + col * n]));
        std::vector<int> perm(k);
        ne_dense_lu_factor_in_place(b.data(), static_cast<int>(k), perm.data());
        // The factorisation skips zero pivots: a block that is singular or nearly so to the
        // detection's tolerance cannot be eliminated.
        for (size_t i = 0; i < k; ++i)
            if (!(std::fabs(b[i + i * k]) > kRedundancyTol * scale)) {
                decline = true;
                return nullptr;
            }
        std::vector<double> y(k * nk);
        zs.assign(k * nk, 0.0);
        ne_dense_lu_forward(b.data(), rhs.data(), y.data(), static_cast<int>(k),
                            static_cast<int>(nk), perm.data(), 1);
        ne_dense_lu_backward(b.data() + k * k - 1, y.data() + k - 1, zs.data(), static_cast<int>(k),
                             static_cast<int>(nk), 0);
        // Any non-finite entry of Zs declines the elimination rather than producing a map from it.
        for (double v : zs)
            if (!std::isfinite(v)) {
                decline = true;
                return nullptr;
            }
    }

    // M = H [-Zs; I 0]: X, U and T are its column blocks.
    std::vector<double> md(n * nk, 0.0);
    // Row elim_var[i] gets −Zs row i, and row remaining[j] gets a 1 in column j. Example: n = 3
    // with elim_var {1} gives identity rows 0 and 2 in columns 0 and 1. X, U and T are then n×r,
    // n×p and n×1.
    for (size_t i = 0; i < k; ++i)
        for (size_t c = 0; c < nk; ++c)
            md[static_cast<size_t>(elim_var[i]) + c * n] = -zs[i + c * k];
    for (size_t j = 0; j < r; ++j) md[static_cast<size_t>(remaining[j]) + j * n] = 1.0;

    NeEliminationMap* map = pm_alloc<NeEliminationMap>(a, 1);
    // On this return and the ones after it, Owned frees M, upper and lower; the map frees its own
    // fields.
    if (!map) return nullptr;
    *map = NeEliminationMap{};
    Owned M(a, from_dense(md, n, nk, a));
    if (M.m) {
        map->X = pm_sparse_matrix_block(M.m, 0, n, 0, r);
        map->U = pm_sparse_matrix_block(M.m, 0, n, r, r + p);
        map->T = pm_sparse_matrix_block(M.m, 0, n, r + p, r + p + 1);
    }
    // H's column i picks order[i]: the eliminated variables in pivot order, then the remaining
    // ones in ascending order.
    std::vector<int32_t> order(elim_var);
    order.insert(order.end(), remaining.begin(), remaining.end());
    std::vector<int32_t> elim_sorted(elim_eq);
    std::sort(elim_sorted.begin(), elim_sorted.end());
    // Z selects the remaining variables, S the kept equations and R the eliminated equations, the
    // last in ascending order.
    map->Z = row_selector(remaining, n, a);
    map->S = row_selector(kept_eq, n, a);
    map->R = row_selector(elim_sorted, n, a);
    // H, upper and lower are built only when there were candidates; otherwise they stay NULL.
    // Every other field is required.
    if (have_candidates) {
        PmIntVector ov{order.size(), order.data()};
        map->H = ne_selection_matrix_create(&ov, n, a);
        map->upper = upper.release();
        map->lower = lower.release();
    }
    // X2 and S2 are independent copies, and selection_pattern duplicates S's pattern.
    if (map->X) map->X2 = pm_sparse_matrix_copy(map->X, a);
    if (map->S) {
        map->S2 = pm_sparse_matrix_copy(map->S, a);
        map->selection_pattern = pm_pattern_dup(map->S->pattern, a);
    }
    const bool ok = map->X && map->U && map->T && map->Z && map->S && map->R && map->X2 &&
                    map->S2 && map->selection_pattern && (!have_candidates || map->H);
    if (!ok) {
        ne_elimination_map_free(map, a);
        return nullptr;
    }
    return map;
}
