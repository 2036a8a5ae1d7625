/*
 * Turns collected (row, column, term) triples into a compressed-column pattern and a flat term
 * list, then lets assemble refill the pattern's values from source vectors. finish runs once when
 * a form or block is built, and assemble runs on every evaluation. assemble only walks the term
 * list that finish produced, so the Assembler is no longer needed after finish.
 */
#include "runtime/solvers/init/ne_init_assembly.h"

#include <algorithm>

namespace ne_init_detail {

bool Assembler::finish(size_t rows, size_t cols, PmAllocator* a, PmSparsityPattern** pattern,
                       Term** terms, size_t* count) {
    *pattern = nullptr;
    *terms = nullptr;
    *count = 0;
    // Entries in column-major order; terms keep their order of addition within an entry.
    std::vector<size_t> order(raw_.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // The stable sort keeps repeated (row, column) triples adjacent and in order of addition.
    // Example: adds at (0,1), (2,0), (0,1) sort to (2,0), (0,1), (0,1), giving nnz 2, ir [2, 0],
    // jc [0, 1, 2] and term entries 0, 1, 1.
    std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) {
        const Raw &p = raw_[x], &q = raw_[y];
        return p.col != q.col ? p.col < q.col : p.row < q.row;
    });
    size_t nnz = 0;
    for (size_t k = 0; k < order.size(); ++k) {
        const Raw& r = raw_[order[k]];
        if (k == 0 || r.col != raw_[order[k - 1]].col || r.row != raw_[order[k - 1]].row) ++nnz;
    }
    PmSparsityPattern* p = pm_pattern_new(nnz, rows, cols, a);
    Term* t = raw_.empty() ? nullptr : pm_alloc<Term>(a, raw_.size());
    if (p == nullptr || (!raw_.empty() && t == nullptr)) {
        if (p) pm_pattern_free(p, a);
        pm_release(a, t);
        return false;
    }
    // jc first counts the entries of column c at c + 1; the prefix sum after the loop turns these
    // counts into start offsets.
    for (size_t c = 0; c <= cols; ++c) p->jc[c] = 0;
    int32_t e = -1;
    for (size_t k = 0; k < order.size(); ++k) {
        const Raw& r = raw_[order[k]];
        if (k == 0 || r.col != raw_[order[k - 1]].col || r.row != raw_[order[k - 1]].row) {
            ++e;
            p->ir[e] = static_cast<int32_t>(r.row);
            ++p->jc[r.col + 1];
        }
        t[k] = r.term;
        t[k].entry = e;
    }
    for (size_t c = 0; c < cols; ++c) p->jc[c + 1] += p->jc[c];
    *pattern = p;
    *terms = t;
    *count = raw_.size();
    return true;
}

void assemble(PmRealVector* values, const Term* terms, size_t count,
              const PmRealVector* const* sources, const PmRealVector* xdot) {
    // Several terms can add into one entry, so the vector must start at zero.
    for (size_t i = 0; i < values->count; ++i) values->data[i] = 0.0;
    for (size_t k = 0; k < count; ++k) {
        const Term& t = terms[k];
        double v = t.sign * sources[t.source]->data[t.index];
        if (t.xdot >= 0) v = v * xdot->data[t.xdot];
        values->data[t.entry] = values->data[t.entry] + v;
    }
}

}  // namespace ne_init_detail
