// Pattern union and product (set-up) and sparse multiply and add (per step), on square
// matrices with a band plus a few random entries per column, 10 to 10,000 columns.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <set>

#include "runtime/foundation/kernels/pm_kernels.h"
#include "runtime/foundation/sparse/pm_pattern_ops.h"
#include "runtime/foundation/sparse/pm_sparse_matrix.h"

namespace {

// Builds an n-by-n compressed-column matrix whose column j holds rows j and j+1 plus three rows
// drawn at random. The std::set sorts each column and drops repeats, so a column keeps 2 to 5
// entries (1 to 4 in the last one). The seed fixes the result, so seeds 1 and 2 always give the
// same two matrices for a given n.
PmSparseMatrix* random_matrix(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> row(0, static_cast<int32_t>(n) - 1);
    std::uniform_real_distribution<double> val(-1.0, 1.0);
    std::vector<std::set<int32_t>> cols(n);
    // The nonzero count is summed first so the matrix can be created with exactly nnz slots before
    // any entry is written.
    size_t nnz = 0;
    for (size_t j = 0; j < n; ++j) {
        cols[j].insert(static_cast<int32_t>(j));
        if (j + 1 < n) cols[j].insert(static_cast<int32_t>(j + 1));
        for (int k = 0; k < 3; ++k) cols[j].insert(row(rng));
        nnz += cols[j].size();
    }
    PmSparseMatrix* A = pm_sparse_matrix_create(nnz, n, n, pm_default_allocator());
    size_t e = 0;
    for (size_t j = 0; j < n; ++j) {
        // jc[j] is the offset of column j's first entry. Rows go into ir in ascending order as the
        // set yields them, each with a value drawn from (-1, 1).
        A->pattern->jc[j] = static_cast<int32_t>(e);
        for (int32_t r : cols[j]) {
            A->pattern->ir[e] = r;
            A->values->data[e++] = val(rng);
        }
    }
    return A;
}

// Two matrices of equal size but different patterns, owned by the pair and freed with it, so every
// benchmark builds its operands outside the timed loop.
struct Pair {
    PmSparseMatrix* A;
    PmSparseMatrix* B;
    explicit Pair(size_t n) : A(random_matrix(n, 1)), B(random_matrix(n, 2)) {}
    ~Pair() {
        pm_sparse_matrix_free(A, pm_default_allocator());
        pm_sparse_matrix_free(B, pm_default_allocator());
    }
};

void BM_PatternSum(benchmark::State& st) {
    Pair p(static_cast<size_t>(st.range(0)));
    for (auto _ : st) {
        // The result pattern is created and freed in each iteration, so allocation counts toward
        // the set-up cost being timed.
        PmSparsityPattern* S = pm_pattern_sum(p.A->pattern, p.B->pattern, pm_default_allocator());
        benchmark::DoNotOptimize(S);
        pm_pattern_free(S, pm_default_allocator());
    }
}

void BM_PatternProduct(benchmark::State& st) {
    Pair p(static_cast<size_t>(st.range(0)));
    for (auto _ : st) {
        PmSparsityPattern* P =
            pm_pattern_product(p.A->pattern, p.B->pattern, pm_default_allocator());
        benchmark::DoNotOptimize(P);
        pm_pattern_free(P, pm_default_allocator());
    }
}

// Per-step value fills on a fixed result pattern.
template <bool kProduct>
void BM_Values(benchmark::State& st) {
    const size_t n = static_cast<size_t>(st.range(0));
    Pair p(n);
    PmAllocator* a = pm_default_allocator();
    // The result pattern is built once before the loop, so only the value fill is timed. It writes
    // into an output sized by that pattern's nonzero count, and a scratch vector of n entries is
    // passed along.
    PmSparsityPattern* C = kProduct ? pm_pattern_product(p.A->pattern, p.B->pattern, a)
                                    : pm_pattern_sum(p.A->pattern, p.B->pattern, a);
    PmRealVector* out = pm_real_vector_new(pm_pattern_nnz(C), a);
    PmRealVector* work = pm_real_vector_new(n, a);
    for (auto _ : st) {
        if (kProduct)
            pm_values_product(out, C, p.A->values, p.A->pattern, p.B->values, p.B->pattern, work);
        else
            pm_values_sum(out, C, p.A->values, p.A->pattern, p.B->values, p.B->pattern, work);
        benchmark::DoNotOptimize(out->data);
    }
    pm_real_vector_free(out, a);
    pm_real_vector_free(work, a);
    pm_pattern_free(C, a);
}

void BM_MatrixMultiply(benchmark::State& st) {
    Pair p(static_cast<size_t>(st.range(0)));
    for (auto _ : st) {
        // Each call returns a new matrix, which is freed before the next iteration, so allocation
        // is inside the timing.
        PmSparseMatrix* R = pm_sparse_matrix_multiply(p.A, p.B);
        benchmark::DoNotOptimize(R);
        pm_sparse_matrix_free(R, pm_default_allocator());
    }
}

void BM_MatrixAdd(benchmark::State& st) {
    Pair p(static_cast<size_t>(st.range(0)));
    for (auto _ : st) {
        PmSparseMatrix* R = pm_sparse_matrix_add(p.A, p.B);
        benchmark::DoNotOptimize(R);
        pm_sparse_matrix_free(R, pm_default_allocator());
    }
}

void BM_MulAdd(benchmark::State& st) {
    const size_t n = static_cast<size_t>(st.range(0));
    Pair p(n);
    PmRealVector* x = pm_real_vector_new(n, pm_default_allocator());
    PmRealVector* y = pm_real_vector_new(n, pm_default_allocator());
    // x is set to 0.5 once and never changed, and y is reused across iterations.
    pm_real_vector_fill(x, 0.5);
    for (auto _ : st) {
        pm_sparse_mul_add(y, p.A->values, p.A->pattern, x);
        benchmark::DoNotOptimize(y->data);
    }
    pm_real_vector_free(x, pm_default_allocator());
    pm_real_vector_free(y, pm_default_allocator());
}

}  // namespace

// Multiplier 10 over 10 to 10000 runs each benchmark at n = 10, 100, 1000 and 10000.
BENCHMARK(BM_PatternSum)->RangeMultiplier(10)->Range(10, 10000);
BENCHMARK(BM_PatternProduct)->RangeMultiplier(10)->Range(10, 10000);
BENCHMARK(BM_Values<false>)->Name("BM_ValuesSum")->RangeMultiplier(10)->Range(10, 10000);
BENCHMARK(BM_Values<true>)->Name("BM_ValuesProduct")->RangeMultiplier(10)->Range(10, 10000);
BENCHMARK(BM_MatrixMultiply)->RangeMultiplier(10)->Range(10, 10000);
BENCHMARK(BM_MatrixAdd)->RangeMultiplier(10)->Range(10, 10000);
BENCHMARK(BM_MulAdd)->RangeMultiplier(10)->Range(10, 10000);
