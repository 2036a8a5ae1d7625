// Pattern and expression constructors that build scratch std::vectors from the process heap, run
// with each allocation of the call failing in turn: no std::bad_alloc leaves them, and whatever
// they made or were handed is freed (a result that was still made, through a fallback, included).
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <vector>

#include "runtime/foundation/expr/pm_block_inverse.h"
#include "runtime/foundation/expr/pm_expr.h"
#include "runtime/foundation/sparse/pm_pattern_ops.h"
#include "runtime/foundation/sparse/pm_sparse_matrix.h"
#include "tests/plants/out_of_memory/alloc_faults.h"

namespace {

struct Csc {
    size_t m, n;
    std::vector<int32_t> jc, ir;
};

// A 1 x 1 block (row 0, column 0) and a 2 x 2 block (rows 1, 2; columns 1, 2).
const Csc kBlocks{3, 3, {0, 1, 3, 5}, {0, 1, 2, 1, 2}};
// Lower triangular with its diagonal, and a right-hand side reaching every row.
const Csc kLower{3, 3, {0, 2, 4, 5}, {0, 1, 1, 2, 2}};
const Csc kColumn{3, 1, {0, 1}, {0}};

PmAllocator* heap() { return pm_default_allocator(); }

PmSparsityPattern* pattern(const Csc& c) {
    PmSparsityPattern* p = pm_pattern_new(c.ir.size(), c.m, c.n, heap());
    for (size_t j = 0; j <= c.n; ++j) p->jc[j] = c.jc[j];
    for (size_t k = 0; k < c.ir.size(); ++k) p->ir[k] = c.ir[k];
    return p;
}

PmRealVector* values(size_t n) {
    PmRealVector* v = pm_real_vector_new(n, heap());
    for (size_t k = 0; k < n; ++k) v->data[k] = 1.0 + static_cast<double>(k);
    return v;
}

// A constant leaf owning its pattern and values.
PmMatrixExpr* leaf(const Csc& c) {
    return pm_matfun_constant_owned(pattern(c), values(c.ir.size()), nullptr, heap());
}

PmBoolVector* mask(std::initializer_list<uint8_t> bits) {
    PmBoolVector* v = pm_bool_vector_new(bits.size(), heap());
    size_t i = 0;
    for (uint8_t b : bits) v->data[i++] = b;
    return v;
}

PmIntVector* map(std::initializer_list<int32_t> entries) {
    PmIntVector* v = pm_int_vector_new(entries.size(), heap());
    size_t i = 0;
    for (int32_t e : entries) v->data[i++] = e;
    return v;
}

// A pattern result, freed here; the borrowed operands are freed after the call.
bool made(PmSparsityPattern* r, std::initializer_list<PmSparsityPattern*> borrowed) {
    if (r != nullptr) pm_pattern_free(r, heap());
    for (PmSparsityPattern* p : borrowed) pm_pattern_free(p, heap());
    return r != nullptr;
}

bool made(PmMatrixExpr* e) {
    pm_expr_destroy(e);
    return e != nullptr;
}

// Builds the operands and returns the call, which consumes them and frees its result: true when
// there was one.
using Prepare = std::function<std::function<bool()>()>;

struct Case {
    const char* name;
    Prepare prepare;
};

const Case kCases[] = {
    {"pattern transpose",
     [] {
         PmSparsityPattern* A = pattern(kBlocks);
         return std::function<bool()>([=] { return made(pm_pattern_transpose(A, heap()), {A}); });
     }},
    {"pattern selection, compacted",
     [] {
         PmSparsityPattern* A = pattern(kBlocks);
         PmBoolVector* rows = mask({1, 0, 1});
         PmBoolVector* cols = mask({0, 1, 1});
         return std::function<bool()>([=] {
             const bool r = made(pm_pattern_select_compact(A, rows, cols, heap()), {A});
             pm_bool_vector_free(rows, heap());
             pm_bool_vector_free(cols, heap());
             return r;
         });
     }},
    {"pattern expansion",
     [] {
         PmSparsityPattern* A = pattern(kBlocks);
         PmBoolVector* rows = mask({1, 1, 0, 1});
         return std::function<bool()>([=] {
             const bool r = made(pm_pattern_expand(A, rows, nullptr, heap()), {A});
             pm_bool_vector_free(rows, heap());
             return r;
         });
     }},
    {"pattern product",
     [] {
         PmSparsityPattern* A = pattern(kBlocks);
         PmSparsityPattern* B = pattern(kLower);
         return std::function<bool()>([=] {
             return made(pm_pattern_product(A, B, heap()), {A, B});
         });
     }},
    {"pattern triangular solve",
     [] {
         PmSparsityPattern* T = pattern(kLower);
         PmSparsityPattern* B = pattern(kColumn);
         return std::function<bool()>([=] {
             return made(pm_pattern_triangular_solve(T, B, heap()), {T, B});
         });
     }},
    {"expression re-indexing",
     [] {
         PmMatrixExpr* A = leaf(kBlocks);
         PmIntVector* rows = map({2, -1, 0, 1});
         PmIntVector* cols = map({1, 2, 0});
         return std::function<bool()>([=] { return made(pm_expr_reindex(A, rows, cols, heap())); });
     }},
    {"expression expansion",
     [] {
         PmMatrixExpr* A = leaf(kBlocks);
         PmBoolVector* rows = mask({1, 0, 1, 1});
         PmBoolVector* cols = mask({1, 1, 0, 1});
         return std::function<bool()>([=] { return made(pm_expr_expand(A, rows, cols, heap())); });
     }},
    {"dependent columns",
     [] {
         PmMatrixExpr* A = leaf(kBlocks);
         PmBoolVector* select = mask({1, 1, 1});
         PmBoolVector* fixed = mask({1, 0, 0});
         return std::function<bool()>(
             [=] { return made(pm_expr_dependent_columns(A, select, fixed, heap())); });
     }},
    {"index map",
     [] {
         PmSparseMatrix* A =
             pm_sparse_matrix_create(kBlocks.ir.size(), kBlocks.m, kBlocks.n, heap());
         for (size_t j = 0; j <= kBlocks.n; ++j) A->pattern->jc[j] = kBlocks.jc[j];
         for (size_t k = 0; k < kBlocks.ir.size(); ++k) {
             A->pattern->ir[k] = kBlocks.ir[k];
             A->values->data[k] = 1.0 + static_cast<double>(k);
         }
         return std::function<bool()>([=] {
             PmIndexMap* m = pm_index_map_create(A, heap());
             if (m != nullptr) pm_index_map_free(m, heap());
             pm_sparse_matrix_free(A, heap());
             return m != nullptr;
         });
     }},
};

TEST(ScratchVectorsOutOfMemory, EachFailedAllocationFailsTheCallAndFreesWhatItHeld) {
    ALLOC_FAULTS_NEED_HEAP();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        for (long k = 0;; ++k) {
            const long before = alloc_faults::live();
            std::function<bool()> call;
            {
                alloc_faults::Window counted;  // so that the operands show if they are not freed
                call = c.prepare();
            }
            bool result = false;
            const auto [threw, failed] = alloc_faults::run_failing(k, [&] { result = call(); });
            call = nullptr;
            EXPECT_FALSE(threw) << "allocations failing from the " << k << "-th";
            if (threw) break;  // one report a case
            EXPECT_EQ(alloc_faults::live(), before)
                << "allocations failing from the " << k << "-th: blocks left";
            if (failed == 0) {
                EXPECT_TRUE(result) << "no allocation failed, yet no result";
                break;
            }
        }
    }
}

}  // namespace
