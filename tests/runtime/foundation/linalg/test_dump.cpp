/*
 * Checks the dump functions' text output to stdout, which uses a MATLAB-like syntax for dense
 * matrices, sparse matrices and vectors. captured runs a call under googletest's stdout capture
 * and returns what it wrote. The golden strings are compared exactly, padding included.
 */
#include <gtest/gtest.h>

#include <string>

#include "runtime/foundation/core/pm_dump.h"

namespace {

template <class F>
std::string captured(F f) {
    testing::internal::CaptureStdout();
    f();
    // Flushes C stdio so buffered text reaches the capture before it ends.
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// Golden texts worked by hand from the formats.
TEST(Dump, DenseIsWrittenRowByRow) {
    double v[] = {1, 2, 3, 4};
    // The column-major values {1, 2, 3, 4} print row by row, so row 0 reads 1 then 3, each padded
    // to a fixed width.
    EXPECT_EQ(captured([&] { pm_dump_dense("A", 2, 2, v); }),
              "A = [\n"
              "1                       3                       ;\n"
              "2                       4                       ;\n"
              "]\n");
    PmRealVector x{2, v};
    EXPECT_EQ(captured([&] { pm_dump_real_vector("x", &x); }),
              "x = [\n1                       ;\n2                       ;\n]\n");
    PmRealVector e{0, nullptr};
    // An empty vector prints only its brackets.
    EXPECT_EQ(captured([&] { pm_dump_real_vector("e", &e); }), "e = [\n]\n");
    EXPECT_EQ(captured([] { pm_dump_scalar("s", -0.5); }), "s = [-0.5                   ];\n");
}

TEST(Dump, SparseWithAndWithoutValues) {
    // Indices print 1-based. Column 0 row 1 becomes S(2,1), column 1 is empty, and column 2 rows 0
    // and 2 become S(1,3) and S(3,3).
    int32_t jc[] = {0, 1, 1, 3}, ir[] = {1, 0, 2};
    PmSparsityPattern p{3, 3, jc, ir};
    double v[] = {0.25, -1, 1.0 / 3.0};
    PmRealVector vals{3, v};
    EXPECT_EQ(captured([&] { pm_dump_sparse("S", &vals, &p); }),
              "\nS = sparse(3,3);\n"
              "S(2,1) = 0.25                   ;\n"
              "S(1,3) = -1                     ;\n"
              "S(3,3) = 0.3333333333333333     ;\n\n");
    PmRealVector none{3, nullptr};
    const std::string logical =
        "\nP = logical(sparse(3,3));\nP(2,1) = true;\nP(1,3) = true;\nP(3,3) = true;\n\n";
    // A null values pointer, or a vector with null data, gives the logical form with true entries.
    EXPECT_EQ(captured([&] { pm_dump_sparse("P", nullptr, &p); }), logical);
    EXPECT_EQ(captured([&] { pm_dump_sparse("P", &none, &p); }), logical);
}

TEST(Dump, IntegerAndFlagVectors) {
    int32_t iv[] = {-3, 7};
    PmIntVector x{2, iv};
    EXPECT_EQ(captured([&] { pm_dump_int_vector("k", &x); }), "k = int32([\n-3 ;\n7 ;\n])\n");
    uint8_t bv[] = {1, 0, 2};
    PmBoolVector b{3, bv};
    // Only 1 prints as true; the stored 2 prints as false.
    EXPECT_EQ(captured([&] { pm_dump_bool_vector("b", &b); }),
              "b = logical([\ntrue ;\nfalse ;\nfalse ;\n])\n");
    PmIntVector e{0, nullptr};
    EXPECT_EQ(captured([&] { pm_dump_int_vector("e", &e); }), "e = int32([\n])\n");
}

}  // namespace
