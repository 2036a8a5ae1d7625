// Block inverse: the bipartite components of A are inverted one square block at a time.
#include <cmath>
#include <limits>
#include <new>
#include <vector>

#include "runtime/foundation/expr/pm_block_inverse.h"
#include "runtime/foundation/depcols/pm_depcols.h"

namespace {

struct Block {
    PmIntVector* entry_map;      // block entry -> A entry
    PmSparsityPattern* pattern;  // t x t, local numbering
    PmRealVector* values;
    PmRealVector* dense;      // t*t, column-major
    PmIntVector* result_map;  // dense entry -> result entry
    size_t t;
};

struct BlockInverse {
    PmAllocator* allocator;
    PmMatrixExpr* A;
    PmRealVector* a_values;
    size_t count;
    Block* blocks;
    PmSparsityPattern* pattern;
};

// Connected components of the bipartite graph: nodes 0 .. n-1 are A's columns, n .. n+m-1
// its rows; components are numbered in order of their lowest node. Explicit stack.
size_t label_components(const PmSparsityPattern* p, const PmSparsityPattern* pt,
                        std::vector<int>& label) {
    const size_t n = p->n, m = p->m;
    label.assign(n + m, -1);
    std::vector<size_t> stack;
    int next = 0;
    for (size_t s = 0; s < n + m; ++s) {
        if (label[s] >= 0) continue;
        label[s] = next;
        stack.push_back(s);
        while (!stack.empty()) {
            const size_t v = stack.back();
            stack.pop_back();
            const bool col = v < n;
            const PmSparsityPattern* g = col ? p : pt;
            const size_t c = col ? v : v - n;
            const size_t shift = col ? n : 0;
            for (int k = g->jc[c]; k < g->jc[c + 1]; ++k) {
                const size_t w = static_cast<size_t>(g->ir[k]) + shift;
                if (label[w] < 0) {
                    label[w] = next;
                    stack.push_back(w);
                }
            }
        }
        ++next;
    }
    return static_cast<size_t>(next);
}

// Pattern of A' (row lists of A), rows ascending.
PmSparsityPattern* transpose_pattern(const PmSparsityPattern* p, PmAllocator* al) {
    const size_t nnz = pm_pattern_nnz(p);
    PmSparsityPattern* t = pm_pattern_new(nnz, p->n, p->m, al);
    if (t == nullptr) return nullptr;
    std::vector<int32_t> count;
    try {
        count.assign(p->m + 1, 0);
    } catch (const std::bad_alloc&) {
        pm_pattern_free(t, al);
        return nullptr;
    }
    for (size_t k = 0; k < nnz; ++k) count[p->ir[k] + 1]++;
    for (size_t i = 0; i < p->m; ++i) count[i + 1] += count[i];
    for (size_t i = 0; i <= p->m; ++i) t->jc[i] = count[i];
    for (size_t j = 0; j < p->n; ++j)
        for (int k = p->jc[j]; k < p->jc[j + 1]; ++k)
            t->ir[count[p->ir[k]]++] = static_cast<int32_t>(j);
    return t;
}

int bi_evaluate(const NeDaeArgs* args, PmRealVector* out, void* state) {
    auto* s = static_cast<BlockInverse*>(state);
    pm_expr_evaluate(s->A, args, s->a_values);
    for (size_t b = 0; b < s->count; ++b) {
        Block& B = s->blocks[b];
        for (size_t k = 0; k < B.entry_map->count; ++k)
            B.values->data[k] = s->a_values->data[B.entry_map->data[k]];
        PmSparsityPattern* ip = nullptr;
        PmRealVector* iv = nullptr;
        if (pm_sparse_inverse(&ip, &iv, B.pattern, B.values, s->allocator)) {
            const double nan = std::numeric_limits<double>::quiet_NaN();
            for (size_t k = 0; k < out->count; ++k) out->data[k] = nan;
            return 0;
        }
        for (size_t k = 0; k < B.dense->count; ++k) B.dense->data[k] = 0.0;
        for (size_t j = 0; j < B.t; ++j)
            for (int k = ip->jc[j]; k < ip->jc[j + 1]; ++k)
                B.dense->data[ip->ir[k] + j * B.t] = iv->data[k];
        for (size_t k = 0; k < B.dense->count; ++k)
            out->data[B.result_map->data[k]] = B.dense->data[k];
        pm_pattern_free(ip, s->allocator);
        pm_real_vector_free(iv, s->allocator);
    }
    return 0;
}

const NeDaeArgs* bi_args(const PmMatrixExpr* self) {
    return pm_expr_args(static_cast<BlockInverse*>(self->state)->A);
}

// Also frees a state whose construction stopped part way (blocks not made are zero).
void bi_free(BlockInverse* s) {
    PmAllocator* al = s->allocator;
    pm_expr_destroy(s->A);
    pm_real_vector_free(s->a_values, al);
    for (size_t b = 0; s->blocks != nullptr && b < s->count; ++b) {
        Block& B = s->blocks[b];
        pm_int_vector_free(B.entry_map, al);
        pm_pattern_free(B.pattern, al);
        pm_real_vector_free(B.values, al);
        pm_real_vector_free(B.dense, al);
        pm_int_vector_free(B.result_map, al);
    }
    pm_release(al, s->blocks);
    pm_pattern_free(s->pattern, al);
    pm_release(al, s);
}

void bi_destroy(PmMatrixExpr* self) {
    auto* s = static_cast<BlockInverse*>(self->state);
    PmAllocator* al = s->allocator;
    bi_free(s);
    pm_release(al, self);
}

// Constant NaN over the m x m identity, owning A.
PmMatrixExpr* nan_identity(PmMatrixExpr* A, size_t m, PmAllocator* al) {
    PmSparsityPattern* p = pm_pattern_new_identity(m, al);
    PmRealVector* v = pm_real_vector_new(m, al);
    // NULL pattern or values: the constant frees what it was given, A included.
    for (size_t i = 0; v != nullptr && i < m; ++i)
        v->data[i] = std::numeric_limits<double>::quiet_NaN();
    return pm_matfun_constant_adopt(p, v, A, al);
}

}  // namespace

PmMatrixExpr* pm_expr_block_inverse(PmMatrixExpr* A) {
    if (A == nullptr) return nullptr;  // an operand that could not be built
    PmAllocator* al = pm_default_allocator();
    const PmSparsityPattern* p = A->pattern;
    const size_t n = p->n, m = p->m;
    PmSparsityPattern* pt = transpose_pattern(p, al);
    if (pt == nullptr) {
        pm_expr_destroy(A);
        return nullptr;
    }
    // Out of memory in the scratch vectors gives NULL as for the records, A freed.
    std::vector<int> label;
    size_t nc = 0;
    try {
        nc = label_components(p, pt, label);
    } catch (const std::bad_alloc&) {
        pm_pattern_free(pt, al);
        pm_expr_destroy(A);
        return nullptr;
    }
    pm_pattern_free(pt, al);  // the components are all it was for
    std::vector<std::vector<int32_t>> cols, rows;
    std::vector<int32_t> local;
    try {
        cols.resize(nc);
        rows.resize(nc);
        for (size_t j = 0; j < n; ++j) cols[label[j]].push_back(static_cast<int32_t>(j));
        for (size_t i = 0; i < m; ++i) rows[label[n + i]].push_back(static_cast<int32_t>(i));
        for (size_t c = 0; c < nc; ++c) {
            if (cols[c].size() != rows[c].size()) return nan_identity(A, m, al);
        }

        // Local numbering: rank within the component, in increasing order.
        local.resize(n + m);
    } catch (const std::bad_alloc&) {
        pm_expr_destroy(A);
        return nullptr;
    }
    for (size_t c = 0; c < nc; ++c) {
        for (size_t k = 0; k < cols[c].size(); ++k) local[cols[c][k]] = static_cast<int32_t>(k);
        for (size_t k = 0; k < rows[c].size(); ++k) local[n + rows[c][k]] = static_cast<int32_t>(k);
    }

    // Result (n x m): column i lists the columns of A in row i's component.
    size_t rnnz = 0;
    for (size_t i = 0; i < m; ++i) rnnz += cols[label[n + i]].size();
    PmSparsityPattern* rp = pm_pattern_new(rnnz, n, m, al);
    auto* s = rp != nullptr ? pm_alloc<BlockInverse>(al, 1) : nullptr;
    if (s == nullptr) {
        pm_pattern_free(rp, al);
        pm_expr_destroy(A);
        return nullptr;
    }
    // From here on s owns A and rp: bi_free releases whatever has been made.
    s->allocator = al;
    s->A = A;
    s->pattern = rp;
    auto fail = [&]() -> PmMatrixExpr* {
        bi_free(s);
        return nullptr;
    };
    size_t pos = 0;
    for (size_t i = 0; i < m; ++i) {
        rp->jc[i] = static_cast<int32_t>(pos);
        for (int32_t j : cols[label[n + i]]) rp->ir[pos++] = j;
    }
    rp->jc[m] = static_cast<int32_t>(pos);

    s->a_values = pm_real_vector_new(pm_pattern_nnz(p), al);
    s->count = nc;
    s->blocks = pm_alloc<Block>(al, nc > 0 ? nc : 1);
    if (s->a_values == nullptr || s->blocks == nullptr) return fail();
    for (size_t c = 0; c < nc; ++c) {
        Block& B = s->blocks[c];
        const size_t t = cols[c].size();
        B.t = t;
        size_t bnnz = 0;
        for (int32_t j : cols[c]) bnnz += static_cast<size_t>(p->jc[j + 1] - p->jc[j]);
        B.pattern = pm_pattern_new(bnnz, t, t, al);
        B.entry_map = pm_int_vector_new(bnnz, al);
        B.values = pm_real_vector_new(bnnz, al);
        if (B.pattern == nullptr || B.entry_map == nullptr || B.values == nullptr) return fail();
        size_t e = 0;
        for (size_t lj = 0; lj < t; ++lj) {
            const int32_t j = cols[c][lj];
            B.pattern->jc[lj] = static_cast<int32_t>(e);
            for (int k = p->jc[j]; k < p->jc[j + 1]; ++k) {
                B.pattern->ir[e] = local[n + p->ir[k]];
                B.entry_map->data[e++] = k;
            }
        }
        B.pattern->jc[t] = static_cast<int32_t>(e);
        B.dense = pm_real_vector_new(t * t, al);
        B.result_map = pm_int_vector_new(t * t, al);
        if (B.dense == nullptr || B.result_map == nullptr) return fail();
        // Inverse entry (lj, li) -> result row cols[c][lj], column rows[c][li].
        for (size_t li = 0; li < t; ++li)
            for (size_t lj = 0; lj < t; ++lj)
                B.result_map->data[lj + li * t] = rp->jc[rows[c][li]] + static_cast<int32_t>(lj);
    }
    auto* self = pm_alloc<PmMatrixExpr>(al, 1);
    if (self == nullptr) return fail();
    *self = {s, rp, bi_evaluate, bi_args, bi_destroy};
    return self;
}
