// The block inverse takes its memory from the process heap, so its out-of-memory paths are
// reached through the replaced heap entry points: each allocation of its construction fails in
// turn. A failed construction gives NULL having freed all it made and the operand handed over,
// its scratch vectors' failures included: no std::bad_alloc leaves it.
#include <gtest/gtest.h>

#include <new>
#include <vector>

#include "runtime/foundation/expr/pm_block_inverse.h"
#include "runtime/foundation/expr/pm_expr.h"
#include "tests/plants/out_of_memory/alloc_faults.h"

namespace {

struct Csc {
    size_t m, n;
    std::vector<int32_t> jc, ir;
};

// A constant leaf owning its pattern and values.
PmMatrixExpr* leaf(const Csc& c) {
    PmAllocator* al = pm_default_allocator();
    PmSparsityPattern* p = pm_pattern_new(c.ir.size(), c.m, c.n, al);
    for (size_t j = 0; j <= c.n; ++j) p->jc[j] = c.jc[j];
    for (size_t k = 0; k < c.ir.size(); ++k) p->ir[k] = c.ir[k];
    PmRealVector* v = pm_real_vector_new(c.ir.size(), al);
    for (size_t k = 0; k < v->count; ++k) v->data[k] = 1.0 + static_cast<double>(k);
    return pm_matfun_constant_owned(p, v, nullptr, al);
}

TEST(BlockInverseOutOfMemory, EachFailedAllocationGivesNullAndFreesWhatWasMade) {
    ALLOC_FAULTS_NEED_HEAP();
    const Csc cases[] = {
        // A 1 x 1 block (row 0, column 0) and a 2 x 2 block (rows 1, 2; columns 1, 2).
        {3, 3, {0, 1, 3, 5}, {0, 1, 2, 1, 2}},
        // Column 1 is empty: a component with more rows than columns, the NaN identity.
        {2, 2, {0, 2, 2}, {0, 1}},
    };
    for (const Csc& c : cases) {
        SCOPED_TRACE(testing::Message() << c.m << " x " << c.n);
        for (long k = 0;; ++k) {
            const long before = alloc_faults::live();
            PmMatrixExpr* A = nullptr;
            {
                alloc_faults::Window counted;  // so that its blocks show if it is not freed
                A = leaf(c);
            }
            PmMatrixExpr* inverse = nullptr;
            const auto [threw, failed] =
                alloc_faults::run_failing(k, [&] { inverse = pm_expr_block_inverse(A); });
            if (failed == 0) {
                ASSERT_NE(inverse, nullptr) << "allocations failing from the " << k << "-th";
                pm_expr_destroy(inverse);
                EXPECT_EQ(alloc_faults::live(), before);
                break;
            }
            ASSERT_FALSE(threw) << "allocations failing from the " << k << "-th";
            EXPECT_EQ(inverse, nullptr) << "allocations failing from the " << k << "-th";
            pm_expr_destroy(inverse);
            EXPECT_EQ(alloc_faults::live(), before)
                << "allocations failing from the " << k << "-th: blocks left, the operand included";
        }
    }
}

}  // namespace
