// Whole-matrix pattern operations: dropping zeros, removing an entry, and the linear
// maps from the values of a factor to the values of a product.
#include <cstring>
#include <new>
#include <vector>

#include "runtime/foundation/sparse/pm_pattern_ops.h"

PmSparseMatrix* pm_sparse_drop_zeros(const PmSparseMatrix* A, PmAllocator* a) {
    const PmSparsityPattern* p = A->pattern;
    const double* v = A->values->data;
    size_t nnz = 0;
    // A NaN compares unequal to 0.0 and is kept, while both +0.0 and -0.0 are dropped. Counting
    // first lets the result be made at its exact size.
    for (size_t k = 0, e = pm_pattern_nnz(p); k < e; ++k) nnz += (v[k] != 0.0);  // NaN kept
    PmSparseMatrix* R = pm_sparse_matrix_create(nnz, p->m, p->n, a);
    if (!R) return nullptr;
    size_t e = 0;
    for (size_t j = 0; j < p->n; ++j) {
        // Each start is the number of entries kept in earlier columns. A column holding 3, 0, NaN
        // keeps 3 and NaN.
        R->pattern->jc[j] = static_cast<int32_t>(e);
        for (int32_t k = p->jc[j]; k < p->jc[j + 1]; ++k)
            if (v[k] != 0.0) {
                R->pattern->ir[e] = p->ir[k];
                R->values->data[e++] = v[k];
            }
    }
    return R;
}

void pm_sparse_drop_zeros_in_place(PmSparsityPattern* p, PmRealVector* values) {
    // The write position e never passes the read position k, so compacting in place overwrites
    // only entries already read. removed counts the zeros dropped so far across all columns.
    int32_t removed = 0, e = 0, start = p->jc[0];
    for (size_t j = 0; j < p->n; ++j) {
        const int32_t end = p->jc[j + 1];  // read before it is lowered
        for (int32_t k = start; k < end; ++k) {
            if (values->data[k] != 0.0) {
                p->ir[e] = p->ir[k];
                values->data[e++] = values->data[k];
            } else {
                ++removed;
            }
        }
        // For example, starts 0 2 3 with values 0 5 0 become 0 1 1, and count becomes 1.
        p->jc[j + 1] = end - removed;
        start = end;
    }
    values->count = static_cast<size_t>(e);
}

PmSparseMatrix* pm_sparse_remove_entry(const PmSparseMatrix* A, size_t k, PmAllocator* a) {
    const PmSparsityPattern* p = A->pattern;
    const size_t nnz = pm_pattern_nnz(p);
    // An out-of-range k gives NULL, the same as a failed allocation.
    if (k >= nnz) return nullptr;
    PmSparseMatrix* R = pm_sparse_matrix_create(nnz - 1, p->m, p->n, a);
    if (!R) return nullptr;
    const int32_t kk = static_cast<int32_t>(k);
    // Starts past entry k move down by one. Starts 0 2 5 with k = 1 give 0 1 4; k = 2, the first
    // entry of column 1, gives 0 2 4.
    for (size_t j = 0; j <= p->n; ++j) R->pattern->jc[j] = p->jc[j] - (p->jc[j] > kk ? 1 : 0);
    for (size_t e = 0, o = 0; e < nnz; ++e) {
        if (e == k) continue;
        R->pattern->ir[o] = p->ir[e];
        R->values->data[o++] = A->values->data[e];
    }
    return R;
}

int pm_product_value_jacobian(PmSparsityPattern** out_pattern, PmRealVector** out_values,
                              const PmSparsityPattern* A, const PmSparsityPattern* B,
                              const PmSparsityPattern* P, const PmRealVector* other, int wrt_b,
                              PmAllocator* a) {
    *out_pattern = nullptr;
    *out_values = nullptr;
    // Rows of A with their entry numbers, from A's transpose.
    std::vector<int32_t> rp, rk, re;
    try {
        rp.assign(A->m + 1, 0);
        rk.resize(pm_pattern_nnz(A));
        re.resize(pm_pattern_nnz(A));
        // Counting each row into the slot after it turns the prefix sum into row starts. Rows 1 0
        // 1 with m = 2 count 0 1 2 and sum to 0 1 3.
        for (size_t e = 0; e < rk.size(); ++e) ++rp[A->ir[e] + 1];
        for (size_t i = 0; i < A->m; ++i) rp[i + 1] += rp[i];
        // These are per-row write cursors. Visiting A column by column leaves each row's columns
        // ascending, which the merge in pairs needs.
        std::vector<int32_t> cur(rp.begin(), rp.end() - 1);
        for (size_t j = 0; j < A->n; ++j)
            for (int32_t e = A->jc[j]; e < A->jc[j + 1]; ++e) {
                const int32_t t = cur[A->ir[e]]++;
                rk[t] = static_cast<int32_t>(j);
                re[t] = e;
            }
    } catch (const std::bad_alloc&) {
        return 1;  // as when the result cannot be had: the callers free what they built
    }
    // Visits the pairs (A entry, B entry) of P's entry (i, j), k ascending.
    auto pairs = [&](int32_t i, size_t j, auto&& f) {
        // This is a merge of two ascending lists, A's columns in row i and B's rows in column j. f
        // gets the entry numbers for each k stored in both.
        int32_t s = rp[i], se = rp[i + 1], t = B->jc[j], te = B->jc[j + 1];
        while (s < se && t < te) {
            if (rk[s] < B->ir[t]) {
                ++s;
            } else if (B->ir[t] < rk[s]) {
                ++t;
            } else {
                f(re[s], t);
                ++s;
                ++t;
            }
        }
    };
    const size_t np = pm_pattern_nnz(P);
    size_t nnz = 0;
    // The first pass only counts pairs, so E can be made with exact storage.
    for (size_t j = 0; j < P->n; ++j)
        for (int32_t e = P->jc[j]; e < P->jc[j + 1]; ++e)
            pairs(P->ir[e], j, [&](int32_t, int32_t) { ++nnz; });
    // E has one row per entry of the factor taken as the variable: B when wrt_b is set, A
    // otherwise.
    const size_t rows = wrt_b ? pm_pattern_nnz(B) : pm_pattern_nnz(A);
    // E: one column per entry of P; transposed at the end into vec(P) = D vec(factor).
    PmSparsityPattern* E = pm_pattern_new(nnz, rows, np, a);
    PmRealVector* Ev = pm_real_vector_new(nnz, a);
    PmSparsityPattern* D = nullptr;
    PmRealVector* Dv = nullptr;
    if (E && Ev) {
        size_t c = 0;
        for (size_t j = 0; j < P->n; ++j)
            for (int32_t e = P->jc[j]; e < P->jc[j + 1]; ++e) {
                E->jc[e] = static_cast<int32_t>(c);
                pairs(P->ir[e], j, [&](int32_t ea, int32_t eb) {
                    // P(i,j) is the sum over k of A(i,k) B(k,j). Its derivative by A's entry is
                    // B's value, and by B's entry it is A's value. So other must hold the values
                    // of the factor that is not the variable.
                    E->ir[c] = wrt_b ? eb : ea;
                    Ev->data[c++] = wrt_b ? other->data[ea] : other->data[eb];
                });
            }
        D = pm_pattern_transpose(E, a);
        Dv = pm_real_vector_new(nnz, a);
        if (D && Dv) pm_values_transpose(Dv, D, Ev, E);
    }
    pm_pattern_free(E, a);
    pm_real_vector_free(Ev, a);
    // On any failure both outputs stay NULL and 1 is returned.
    if (!D || !Dv) {
        pm_pattern_free(D, a);
        pm_real_vector_free(Dv, a);
        return 1;
    }
    *out_pattern = D;
    *out_values = Dv;
    return 0;
}

int pm_sparse_product_expand(PmSparsityPattern** out_pattern, PmRealVector** out_values,
                             const PmSparsityPattern* A, const PmSparsityPattern* C,
                             const PmSparsityPattern* B, const PmRealVector* Cv,
                             const PmRealVector* Bv, PmAllocator* a) {
    *out_pattern = nullptr;
    *out_values = nullptr;
    // With C, the result is d vec(C A B)/d vec(A) by the chain rule, D = D2 D1. D1 is the
    // derivative of A B by A's values, and D2 is the derivative of C (A B) by the values of A B.
    // A's values are never needed, because the product is linear in A.
    PmSparsityPattern* P1 = pm_pattern_product(A, B, a);
    if (!P1) return 1;
    PmSparsityPattern* D1 = nullptr;
    PmRealVector* D1v = nullptr;
    int fail = pm_product_value_jacobian(&D1, &D1v, A, B, P1, Bv, 0, a);
    // Without C, D1 is the result. A failed call has left D1 and D1v NULL.
    if (fail || !C) {
        pm_pattern_free(P1, a);
        *out_pattern = D1;
        *out_values = D1v;
        return fail;
    }
    PmSparsityPattern* P2 = pm_pattern_product(C, P1, a);
    PmSparsityPattern* D2 = nullptr;
    PmRealVector* D2v = nullptr;
    PmSparsityPattern* D = nullptr;
    PmRealVector* Dv = nullptr;
    PmRealVector* work = nullptr;
    // wrt_b = 1 makes P1 the variable, so Cv supplies the weights.
    if (P2 && pm_product_value_jacobian(&D2, &D2v, C, P1, P2, Cv, 1, a) == 0) {
        D = pm_pattern_product(D2, D1, a);
        if (D) {
            Dv = pm_real_vector_new(pm_pattern_nnz(D), a);
            // D is nnz(P2) x nnz(A), and the work vector spans its rows.
            work = pm_real_vector_new(D->m, a);
            // A product of no rows still has its (empty) work vector: a missing one means memory
            // ran out, and the value product reads through it.
            if (Dv && work) {
                pm_values_product(Dv, D, D2v, D2, D1v, D1, work);
            } else {
                fail = 1;
            }
        } else {
            fail = 1;
        }
    } else {
        fail = 1;
    }
    // The temporaries go on every path. D and Dv are kept only on success.
    pm_real_vector_free(work, a);
    for (PmSparsityPattern* p : {P1, P2, D1, D2}) pm_pattern_free(p, a);
    pm_real_vector_free(D1v, a);
    pm_real_vector_free(D2v, a);
    if (fail) {
        pm_pattern_free(D, a);
        pm_real_vector_free(Dv, a);
        return 1;
    }
    *out_pattern = D;
    *out_values = Dv;
    return 0;
}
