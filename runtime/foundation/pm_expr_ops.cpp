// Pattern builders and value kernels private to the matrix-expression nodes.
#include "runtime/foundation/pm_expr_ops.h"

#include <algorithm>

namespace pm_expr_ops {

// Counts how many of the first n positions mask_set reports as set.
size_t mask_count(const PmBoolVector* m, size_t n) {
    size_t c = 0;
    for (size_t i = 0; i < n; ++i) c += mask_set(m, i) ? 1 : 0;
    return c;
}

// The stable sort orders entries by column, then row, while keeping input order among equal keys.
// Duplicate positions therefore stay as separate entries. If allocation fails, it returns null,
// frees what it made and leaves *map untouched.
PmSparsityPattern* from_entries(size_t m, size_t n, std::vector<Entry>& e, PmIntVector** map,
                                PmAllocator* al) {
    std::stable_sort(e.begin(), e.end(), [](const Entry& x, const Entry& y) {
        return x.col != y.col ? x.col < y.col : x.row < y.row;
    });
    PmSparsityPattern* p = pm_pattern_new(e.size(), m, n, al);
    if (!p) return nullptr;
    PmIntVector* mp = nullptr;
    if (map) {
        mp = pm_int_vector_new(e.size(), al);
        if (!mp) {
            pm_pattern_free(p, al);
            return nullptr;
        }
        *map = mp;
    }
    // The entries are sorted, so one pass fills each column. jc[j] is the index of the column's
    // first entry, and an empty column gets jc[j] equal to jc[j+1]. map[k] holds the source index
    // of the k-th stored value.
    size_t k = 0;
    for (size_t j = 0; j < n; ++j) {
        p->jc[j] = static_cast<int32_t>(k);
        while (k < e.size() && static_cast<size_t>(e[k].col) == j) {
            p->ir[k] = e[k].row;
            if (mp) mp->data[k] = e[k].src;
            ++k;
        }
    }
    p->jc[n] = static_cast<int32_t>(k);
    return p;
}

// Appends the entries in storage order, with src set to each entry's index in the value array. It
// does not clear out, so pm_expr_hcat can append B's entries after A's.
void entries_of(const PmSparsityPattern* p, std::vector<Entry>& out) {
    for (size_t j = 0; j < p->n; ++j)
        for (int32_t k = p->jc[j]; k < p->jc[j + 1]; ++k)
            out.push_back(Entry{static_cast<int32_t>(j), p->ir[k], k});
}

namespace {

// Builds a pattern column by column from row lists gathered with a marker array.
template <class AddRows>
PmSparsityPattern* by_columns(size_t m, size_t n, AddRows add_rows, PmAllocator* al) {
    // mark[r] == j means row r is already listed for column j, so a row reached twice appears
    // once. No row starts out marked, and moving to a new j needs no reset.
    std::vector<int32_t> jc(n + 1, 0), ir, rows;
    std::vector<size_t> mark(m, SIZE_MAX);
    for (size_t j = 0; j < n; ++j) {
        rows.clear();
        add_rows(j, [&](int32_t r) {
            if (mark[r] != j) {
                mark[r] = j;
                rows.push_back(r);
            }
        });
        // Sorting gives each column ascending row indices, which the pattern layout expects.
        std::sort(rows.begin(), rows.end());
        ir.insert(ir.end(), rows.begin(), rows.end());
        jc[j + 1] = static_cast<int32_t>(ir.size());
    }
    PmSparsityPattern* p = pm_pattern_new(ir.size(), m, n, al);
    if (!p) return nullptr;
    std::copy(jc.begin(), jc.end(), p->jc);
    std::copy(ir.begin(), ir.end(), p->ir);
    return p;
}

}  // namespace

// Each column holds the union of the rows of a's and b's same column.
PmSparsityPattern* sum_pattern(const PmSparsityPattern* a, const PmSparsityPattern* b,
                               PmAllocator* al) {
    return by_columns(
        a->m, a->n,
        [&](size_t j, auto add) {
            for (int32_t k = a->jc[j]; k < a->jc[j + 1]; ++k) add(a->ir[k]);
            for (int32_t k = b->jc[j]; k < b->jc[j + 1]; ++k) add(b->ir[k]);
        },
        al);
}

// Column j of A*B holds the union of A's columns c, one for each row c stored in B's column j. If
// B's column j has rows {1, 3}, the result takes the rows of A's columns 1 and 3.
PmSparsityPattern* product_pattern(const PmSparsityPattern* a, const PmSparsityPattern* b,
                                   PmAllocator* al) {
    return by_columns(
        a->m, b->n,
        [&](size_t j, auto add) {
            for (int32_t kb = b->jc[j]; kb < b->jc[j + 1]; ++kb) {
                const int32_t c = b->ir[kb];
                for (int32_t ka = a->jc[c]; ka < a->jc[c + 1]; ++ka) add(a->ir[ka]);
            }
        },
        al);
}

// Column by column, a's values are placed into work, b's are added, and then every row of c's
// column is copied out and reset to zero. This needs work to be zero on entry and c to cover every
// row touched, as sum_pattern's union does.
void sum_values(double* out, const PmSparsityPattern* c, const double* av, const PmSparsityPattern* a,
                const double* bv, const PmSparsityPattern* b, double* work) {
    for (size_t j = 0; j < c->n; ++j) {
        for (int32_t k = a->jc[j]; k < a->jc[j + 1]; ++k) work[a->ir[k]] = av[k];
        for (int32_t k = b->jc[j]; k < b->jc[j + 1]; ++k) work[b->ir[k]] += bv[k];
        for (int32_t k = c->jc[j]; k < c->jc[j + 1]; ++k) {
            out[k] = work[c->ir[k]];
            work[c->ir[k]] = 0.0;
        }
    }
}

// Accumulates each B entry times A's matching column into work. Reading c's rows copies the sums
// out and zeroes work again.
void product_values(double* out, const PmSparsityPattern* c, const double* av,
                    const PmSparsityPattern* a, const double* bv, const PmSparsityPattern* b,
                    double* work) {
    for (size_t j = 0; j < c->n; ++j) {
        for (int32_t kb = b->jc[j]; kb < b->jc[j + 1]; ++kb) {
            const int32_t col = b->ir[kb];
            const double s = bv[kb];
            for (int32_t ka = a->jc[col]; ka < a->jc[col + 1]; ++ka) work[a->ir[ka]] += s * av[ka];
        }
        for (int32_t k = c->jc[j]; k < c->jc[j + 1]; ++k) {
            out[k] = work[c->ir[k]];
            work[c->ir[k]] = 0.0;
        }
    }
}

// Wraps the state in a node. It stores the pattern pointer, not a copy. On failure it returns null
// and leaves the state for the caller to free.
PmMatrixExpr* make_expr(void* state, const PmSparsityPattern* p, PmMatrixExprEvaluateFn eval,
                        PmMatrixExprArgsFn args, PmMatrixExprDestroyFn destroy, PmAllocator* al) {
    PmMatrixExpr* e = pm_alloc<PmMatrixExpr>(al, 1);
    if (!e) return nullptr;
    e->state = state;
    e->pattern = p;
    e->evaluate = eval;
    e->args = args;
    e->destroy = destroy;
    return e;
}

}  // namespace pm_expr_ops
