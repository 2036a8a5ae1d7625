// Variable elimination analysis over the constant Jacobians of a square network system.
#include "runtime/transforms/stages/ne_elimination_map.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <utility>
#include <vector>

#include "runtime/foundation/depcols/pm_depcols.h"

namespace {

// Serves both as the redundancy tolerance handed to depcols and as the relative bound on each
// pivot of the eliminated block.
constexpr double kRedundancyTol = 8.0 * 2.220446049250313e-16;  // 8 x 2^-52

// A NULL vector or an index past its end reads as false, so a short mask leaves the remaining
// entries unflagged.
bool flag(const PmBoolVector* v, size_t i) { return v && i < v->count && v->data[i] != 0; }

// A matrix owned by the caller's allocator, freed unless released.
struct Owned {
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

// q x n selector (row i picks column idx[i]): the transpose of a selection matrix.
PmSparseMatrix* row_selector(const std::vector<int32_t>& idx, size_t n, PmAllocator* a) {
    // Wraps idx without copying it; an empty idx gets NULL data. Example: idx {2, 0} and n 3 give
    // a 2 x 3 selector with a 1 at (0, 2) and at (1, 0).
    PmIntVector v{idx.size(), idx.empty() ? nullptr : const_cast<int32_t*>(idx.data())};
    Owned sel(a, ne_selection_matrix_create(&v, n, a));
    return sel.m ? pm_sparse_matrix_transpose(sel.m) : nullptr;
}

// The leading k x k block of a factor given as pattern and values.
PmSparseMatrix* leading_block(const PmSparsityPattern* p, const PmRealVector* v, size_t k,
                              PmAllocator* a) {
    View view(p, v, a);
    if (!view.m) return nullptr;
    // Both bounds are clipped to p's own size, so a k past the factor's dimensions yields the
    // whole factor.
    return pm_sparse_matrix_block(view.m, 0, std::min(k, p->m), 0, std::min(k, p->n));
}

}  // namespace

bool ne_value_is_nonzero(double x, bool absolute) {
    // Example: with absolute, 0.5 is nonzero and NaN is not, since fabs(NaN) > 0 is false; without
    // it, 2.0 is nonzero while 0.5 and 0.0 are not.
    if (absolute) return std::fabs(x) > 0.0;
    return x == std::trunc(x) && x != 0.0;
}

PmBoolVector* ne_pattern_cols_of_rows(const PmSparsityPattern* pattern, const PmBoolVector* rows,
                                      PmAllocator* a) {
    PmBoolVector* out = pm_bool_vector_new(pattern->n, a);
    if (!out) return nullptr;
    for (size_t j = 0; j < pattern->n; ++j) {
        uint8_t hit = 0;
        // Column j is hit when any row index stored in jc[j] .. jc[j+1]-1 is flagged; the scan
        // stops at the first hit.
        for (int32_t t = pattern->jc[j]; t < pattern->jc[j + 1] && !hit; ++t)
            hit = flag(rows, static_cast<size_t>(pattern->ir[t])) ? 1 : 0;
        out->data[j] = hit;
    }
    return out;
}

PmSparseMatrix* ne_selection_matrix_create(const PmIntVector* index, size_t rows, PmAllocator* a) {
    const size_t c = index->count;
    // Every index is checked before anything is allocated, so a bad index leaves nothing behind.
    for (size_t i = 0; i < c; ++i)
        if (index->data[i] < 0 || static_cast<size_t>(index->data[i]) >= rows) return nullptr;
    PmSparseMatrix* S = pm_sparse_matrix_create(c, rows, c, a);
    if (!S) return nullptr;
    // One entry per column (jc[i] = i), so the pattern is already in column order with c stored
    // entries.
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
    // The default allocator is used for every member and for the struct itself; NULL members are
    // skipped.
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
    // NULL fields are skipped, so a map only partly built or copied can be freed here.
    if (map->selection_pattern) pm_pattern_free(map->selection_pattern, a);
    for (PmSparseMatrix* m : {map->X, map->Z, map->X2, map->S2, map->S, map->R, map->upper,
                              map->lower, map->H, map->U, map->T})
        if (m) pm_sparse_matrix_free(m, a);
    pm_release(a, map);
}

NeEliminationMap* ne_elimination_map_copy(const NeEliminationMap* map, PmAllocator* a) {
    NeEliminationMap* c = pm_alloc<NeEliminationMap>(a, 1);
    if (!c) return nullptr;
    *c = NeEliminationMap{};
    bool ok = true;
    if (map->selection_pattern) {
        c->selection_pattern = pm_pattern_dup(map->selection_pattern, a);
        ok = ok && c->selection_pattern;
    }
    // Pointers to all eleven matrix fields. Their member type is const, so the store below casts
    // the constness away.
    PmSparseMatrix* const NeEliminationMap::*fields[] = {
        &NeEliminationMap::X,     &NeEliminationMap::Z,     &NeEliminationMap::X2,
        &NeEliminationMap::S2,    &NeEliminationMap::S,     &NeEliminationMap::R,
        &NeEliminationMap::upper, &NeEliminationMap::lower, &NeEliminationMap::H,
        &NeEliminationMap::U,     &NeEliminationMap::T};
    for (auto f : fields) {
        if (!(map->*f)) continue;
        PmSparseMatrix* m = pm_sparse_matrix_copy(map->*f, a);
        // Copying continues after a failure, so every copy made is stored in c and freed with it.
        ok = ok && m;
        const_cast<PmSparseMatrix*&>(c->*f) = m;
    }
    if (!ok) {
        ne_elimination_map_free(c, a);
        return nullptr;
    }
    return c;
}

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
    // decline binds to the caller's flag or to a local one, so every path below can set it
    // unconditionally.
    bool& decline = declined != nullptr ? *declined : not_used;
    decline = false;
    // Patterns that do not fit together decline rather than report memory; Jt must be a single n x
    // 1 column.
    if (state_pattern->m != n || input_pattern->m != n || time_pattern->m != n ||
        time_pattern->n != 1) {
        decline = true;
        return nullptr;
    }
    // J's columns are n states, p inputs and one time column; for example n 4 and p 2 give 7.
    const size_t ncol = n + p + 1;

    // J = [Jx Ju Jt].
    Owned J(a);
    {
        View jx(state_pattern, state_values, a);
        View ju(input_pattern, input_values, a);
        View jt(time_pattern, time_values, a);
        // A view that cannot be made counts as memory, so this return leaves decline false; the
        // same holds for every plain NULL return below.
        if (!jx.m || !ju.m || !jt.m) return nullptr;
        Owned jxu(a, pm_sparse_matrix_hcat(jx.m, ju.m));
        J.m = jxu.m ? pm_sparse_matrix_hcat(jxu.m, jt.m) : nullptr;
    }
    if (!J.m) return nullptr;

    // Equations and columns that must stay.
    std::vector<uint8_t> keep_eq(n), keep_col(ncol, 0);
    // An equation stays when any of its flags is set, when it is one of the first d, or when its
    // kind is 1 to 4.
    for (size_t i = 0; i < n; ++i)
        keep_eq[i] = (flag(flag66, i) || flag(flag67, i) || flag(flag68, i) || flag(flag13, i) ||
                      i < d || flag(kind12, i) || flag(kind3, i) || flag(kind4, i))
                         ? 1
                         : 0;
    PmBoolVector* in3 = ne_pattern_cols_of_rows(state_pattern, kind3, a);
    PmBoolVector* in4 = ne_pattern_cols_of_rows(state_pattern, kind4, a);
    const bool masks_ok = in3 && in4;
    // The first d columns, every column j >= n and the columns marked by the kind 3 or 4 masks or
    // the keep flag stay. The loop does nothing when a mask failed.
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
    Owned lower(a), upper(a);  // the detection's factors, cut to the eliminated block
    if (have_candidates) {
        PmBoolVector* em = pm_bool_vector_new(n, a);
        PmBoolVector* cm = pm_bool_vector_new(ncol, a);
        Owned sc(a);
        if (em && cm) {
            for (int32_t i : cand_eq) em->data[i] = 1;
            for (int32_t j : cand_var) cm->data[j] = 1;
            // sc is J restricted to the candidate equations (rows) and the candidate variables
            // (columns).
            sc.m = pm_sparse_matrix_select(J.m, em, cm);
        }
        pm_bool_vector_free(em, a);
        pm_bool_vector_free(cm, a);
        if (!sc.m) return nullptr;
        // The detection calls a column holding a NaN dependent without naming a combination,
        // so its equation would pass for independent and be paired with another's pivot.
        for (size_t t = 0; t < sc.m->values->count; ++t)
            if (!std::isfinite(sc.m->values->data[t])) {
                decline = true;
                return nullptr;
            }
        // Transposed so that each candidate equation becomes a column of the matrix depcols
        // examines.
        Owned sct(a, pm_sparse_matrix_transpose(sc.m));
        if (!sct.m) return nullptr;
        DepcolsResult dc(a);
        if (depcols(&dc.ns_p, &dc.ns_v, &dc.rows, &dc.l_p, &dc.l_v, &dc.u_p, &dc.u_v,
                    sct.m->pattern, sct.m->values, nullptr, kRedundancyTol, a))
            return nullptr;
        for (size_t c = 0; c < cand_eq.size(); ++c) {
            // Candidate c is kept when its column of the null-space pattern holds any entry; the
            // rest become eliminating equations in ascending order.
            if (dc.ns_p->jc[c + 1] > dc.ns_p->jc[c])
                keep_eq[static_cast<size_t>(cand_eq[c])] = 1;
            else
                elim_eq.push_back(cand_eq[c]);
        }
        const size_t k = std::min(elim_eq.size(), cand_var.size());
        // Independent equations beyond what the variables can absorb stay in the system.
        while (elim_eq.size() > k) {
            keep_eq[static_cast<size_t>(elim_eq.back())] = 1;
            elim_eq.pop_back();
        }
        // dc.rows[t] indexes cand_var, so elim_var lists the variables in pivot order; with
        // cand_var {1, 3, 6} and rows {2, 0}, elim_var is {6, 1}.
        for (size_t t = 0; t < k; ++t) elim_var.push_back(cand_var[dc.rows[t]]);
        // Only the leading k x k part of each factor, the eliminated block, is kept.
        lower.m = leading_block(dc.l_p, dc.l_v, k, a);
        upper.m = leading_block(dc.u_p, dc.u_v, k, a);
        if (!lower.m || !upper.m) return nullptr;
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

    // Zs = B^-1 J_e,kept, B the eliminated block with its variables in pivot order. The
    // detection factored B' = L U (its columns the eliminated equations in ascending order),
    // so every column of J but the eliminated variables' is solved with L' and U'.
    Owned zs(a);
    // With nothing eliminated, zs stays NULL and M below is the identity on the remaining
    // variables, with zero input and time columns.
    if (k > 0) {
        PmBoolVector* rows = pm_bool_vector_new(n, a);
        PmBoolVector* cols = pm_bool_vector_new(ncol, a);
        Owned je(a);
        if (rows && cols) {
            for (int32_t e : elim_eq) rows->data[e] = 1;
            // cols marks the input and time columns and each state column not eliminated. Example:
            // n 4, p 1 and variable 2 eliminated give cols 1 1 0 1 1 1.
            for (size_t j = 0; j < ncol; ++j) cols->data[j] = j >= n || !eliminated[j];
            je.m = pm_sparse_matrix_select(J.m, rows, nullptr);
        }
        pm_bool_vector_free(rows, a);
        bool solved =
            je.m && pm_sparse_selected_solve_columns(&zs.m, lower.m, upper.m, je.m, cols, a) == 1;
        pm_bool_vector_free(cols, a);
        if (!solved) return nullptr;
        // A pivot taken in a row that nothing touched before may be as small as it likes: a
        // block singular or nearly so to the detection's tolerance, relative to the largest
        // entry of the eliminated rows, cannot be eliminated.
        double scale = 0.0;
        // scale is the largest magnitude among the eliminated rows, taken over all of J's columns.
        for (size_t t = 0; t < je.m->values->count; ++t)
            scale = std::max(scale, std::fabs(je.m->values->data[t]));
        const PmSparsityPattern* up = upper.m->pattern;
        for (size_t j = 0; j < k; ++j) {
            // The diagonal must be the last stored entry of column j of U and must exceed 8 eps
            // times scale; a NaN fails the > test. Example: scale 10 sets the bound near 1.8e-14.
            const int32_t last = up->jc[j + 1] - 1;
            const bool diagonal = last >= up->jc[j] && static_cast<size_t>(up->ir[last]) == j;
            if (!diagonal || !(std::fabs(upper.m->values->data[last]) > kRedundancyTol * scale)) {
                decline = true;
                return nullptr;
            }
        }
        // A non-finite coefficient of Zs, for instance from overflow, declines as well.
        for (size_t t = 0; t < zs.m->values->count; ++t)
            if (!std::isfinite(zs.m->values->data[t])) {
                decline = true;
                return nullptr;
            }
    }

    // M = H [-Zs; I 0]: row i of Zs belongs to the i-th eliminated variable in pivot order.
    const size_t nk = r + p + 1;
    Owned M(a);
    {
        // Each column gathers (row, value) pairs, -Zs at the eliminated variable's row and, for c
        // < r, 1 at remaining[c], sorted by row. Example: n 3, variable 1 eliminated: column 0
        // gets 1 at row 0, -Zs(0,0) at row 1.
        std::vector<std::vector<std::pair<int32_t, double>>> col(nk);
        for (size_t c = 0; c < nk; ++c) {
            if (zs.m)
                for (int32_t t = zs.m->pattern->jc[c]; t < zs.m->pattern->jc[c + 1]; ++t)
                    col[c].emplace_back(elim_var[static_cast<size_t>(zs.m->pattern->ir[t])],
                                        -zs.m->values->data[t]);
            if (c < r) col[c].emplace_back(remaining[c], 1.0);
            std::sort(col[c].begin(), col[c].end());
        }
        size_t nnz = 0;
        for (const auto& c : col) nnz += c.size();
        // A failed allocation leaves M.m NULL; X, U and T then stay NULL and the check below frees
        // the map.
        M.m = pm_sparse_matrix_create(nnz, n, nk, a);
        if (M.m) {
            size_t t = 0;
            for (size_t c = 0; c < nk; ++c) {
                M.m->pattern->jc[c] = static_cast<int32_t>(t);
                for (const auto& [row, x] : col[c]) {
                    M.m->pattern->ir[t] = row;
                    M.m->values->data[t++] = x;
                }
            }
            M.m->pattern->jc[nk] = static_cast<int32_t>(t);
        }
    }

    NeEliminationMap* map = pm_alloc<NeEliminationMap>(a, 1);
    if (!map) return nullptr;
    *map = NeEliminationMap{};
    if (M.m) {
        // X, U and T are M's column ranges for the remaining variables, the inputs and the time.
        map->X = pm_sparse_matrix_block(M.m, 0, n, 0, r);
        map->U = pm_sparse_matrix_block(M.m, 0, n, r, r + p);
        map->T = pm_sparse_matrix_block(M.m, 0, n, r + p, r + p + 1);
    }
    // H's column i holds a 1 at row order[i]: the eliminated variables in pivot order, then the
    // remaining ones in ascending order.
    std::vector<int32_t> order(elim_var);
    order.insert(order.end(), remaining.begin(), remaining.end());
    // R follows the eliminated equations in ascending order, which is the column order of the
    // factors.
    std::vector<int32_t> elim_sorted(elim_eq);
    std::sort(elim_sorted.begin(), elim_sorted.end());
    map->Z = row_selector(remaining, n, a);
    map->S = row_selector(kept_eq, n, a);
    map->R = row_selector(elim_sorted, n, a);
    if (have_candidates) {
        PmIntVector ov{order.size(), order.data()};
        map->H = ne_selection_matrix_create(&ov, n, a);
        // The detection factored B' = L U, so B = U' L': L' becomes the upper factor and U' the
        // lower.
        map->upper = pm_sparse_matrix_transpose(lower.m);
        map->lower = pm_sparse_matrix_transpose(upper.m);
    }
    if (map->X) map->X2 = pm_sparse_matrix_copy(map->X, a);
    if (map->S) {
        map->S2 = pm_sparse_matrix_copy(map->S, a);
        map->selection_pattern = pm_pattern_dup(map->S->pattern, a);
    }
    // Any piece missing counts as memory: the partly built map is freed and decline stays false.
    const bool ok = map->X && map->U && map->T && map->Z && map->S && map->R && map->X2 &&
                    map->S2 && map->selection_pattern &&
                    (!have_candidates || (map->H && map->upper && map->lower));
    if (!ok) {
        ne_elimination_map_free(map, a);
        return nullptr;
    }
    return map;
}
