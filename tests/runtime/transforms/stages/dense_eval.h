#pragma once
// Dense views of a network system's methods and a backward-Euler step over them, so that
// tests can integrate a system and compare it with another one by plain linear algebra.

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "runtime/engine/ne_system.h"
#include "runtime/foundation/sparse/pm_pattern.h"

namespace msp_test {

using DenseMatrix = std::vector<std::vector<double>>;  // rows of columns

// Owners of a system reference and an argument block on the default heap.
struct SystemDeleter {
    void operator()(NeSystem* s) const { ne_system_release(s, pm_default_allocator()); }
};
using SystemPtr = std::unique_ptr<NeSystem, SystemDeleter>;
struct ArgsDeleter {
    void operator()(NeDaeArgs* a) const { ne_dae_args_free(a, pm_default_allocator()); }
};
using ArgsPtr = std::unique_ptr<NeDaeArgs, ArgsDeleter>;

// Pattern method k with the values of method v at the block.
inline DenseMatrix dense_method(NeSystem* s, const NeDaeArgs* args, int k, int v) {
    PmAllocator* a = pm_default_allocator();
    auto* p = static_cast<PmSparsityPattern*>(s->w400_eval_into_new(s, args, a, k));
    auto* x = static_cast<PmRealVector*>(s->w400_eval_into_new(s, args, a, v));
    DenseMatrix d(p->m, std::vector<double>(p->n, 0.0));
    for (size_t j = 0; j < p->n; ++j)
        for (int32_t e = p->jc[j]; e < p->jc[j + 1]; ++e) d[p->ir[e]][j] = x->data[e];
    s->free[k](p, a);
    s->free[v](x, a);
    return d;
}

inline std::vector<double> real_method(NeSystem* s, const NeDaeArgs* args, int k,
                                       int32_t* status = nullptr) {
    PmAllocator* a = pm_default_allocator();
    auto* r = static_cast<PmRealVector*>(s->allocate[k](s, a));
    const int32_t rc = s->method[k](s, args, r);
    if (status) *status = rc;
    std::vector<double> out(r->data, r->data + r->count);
    s->free[k](r, a);
    return out;
}

// x solving A x = b by Gaussian elimination with partial pivoting.
inline std::vector<double> dense_solve(DenseMatrix A, std::vector<double> b) {
    const size_t n = b.size();
    for (size_t c = 0; c < n; ++c) {
        size_t p = c;
        for (size_t r = c + 1; r < n; ++r)
            if (std::fabs(A[r][c]) > std::fabs(A[p][c])) p = r;
        std::swap(A[p], A[c]);
        std::swap(b[p], b[c]);
        for (size_t r = c + 1; r < n; ++r) {
            const double f = A[r][c] / A[c][c];
            for (size_t k = c; k < n; ++k) A[r][k] -= f * A[c][k];
            b[r] -= f * b[c];
        }
    }
    std::vector<double> x(n);
    for (size_t i = n; i-- > 0;) {
        double v = b[i];
        for (size_t k = i + 1; k < n; ++k) v -= A[i][k] * x[k];
        x[i] = v / A[i][i];
    }
    return x;
}

// One backward-Euler step M (x1 - x0) / h = F(x1) of a system affine in x, at the block's
// time: one Newton step from x0 solves it exactly. The block's states are x0 on entry and
// x1 on return.
inline void backward_euler_step(NeSystem* s, NeDaeArgs* args, double h) {
    const size_t n = args->vars.count;
    const DenseMatrix M = dense_method(s, args, NE_M0_MASS_PATTERN, NE_M1_MASS_VALUES);
    const DenseMatrix J = dense_method(s, args, NE_M17_DFDX_PATTERN, NE_M18_DFDX_VALUES);
    const std::vector<double> F = real_method(s, args, NE_M12_RESIDUAL);
    DenseMatrix G(n, std::vector<double>(n));
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j) G[i][j] = M[i][j] / h - J[i][j];
    const std::vector<double> dx = dense_solve(G, F);
    for (size_t i = 0; i < n; ++i) args->vars.data[i] += dx[i];
}

}  // namespace msp_test
