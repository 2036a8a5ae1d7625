// A nonlinear problem built from lambdas over a dense m x n pattern, counting its evaluations.
#pragma once
#include <functional>
#include <vector>

#include "runtime/foundation/core/pm_allocator.h"
#include "runtime/foundation/factory/pm_problem.h"
#include "runtime/foundation/sparse/pm_pattern.h"

namespace msp_test {

struct LambdaProblem {
    PmNonlinearProblem base{};  // first member: the record's state points back here
    PmSparsityPattern* pattern;
    size_t m, n;
    std::function<void(const double* x, double* F)> f;
    // Dense row-major m x n Jacobian at x.
    std::function<void(const double* x, double* J)> jac;
    double tol = 1e-10;
    std::vector<double> dense;  // made once so evaluations allocate nothing
    int residuals = 0, jacobians = 0, tolerances = 0;

    LambdaProblem(size_t rows, size_t cols, std::function<void(const double*, double*)> res,
                  std::function<void(const double*, double*)> j)
        : pattern(pm_pattern_new_full(rows, cols, pm_default_allocator())),
          m(rows),
          n(cols),
          f(std::move(res)),
          jac(std::move(j)),
          dense(rows * cols) {
        base = {this, pattern, &residual, &jacobian, &tolerance, &destroy};
    }
    ~LambdaProblem() { pm_pattern_free(pattern, pm_default_allocator()); }
    LambdaProblem(const LambdaProblem&) = delete;
    LambdaProblem& operator=(const LambdaProblem&) = delete;
    PmNonlinearProblem* get() { return &base; }

    static LambdaProblem* self(PmNonlinearProblem* p) {
        return static_cast<LambdaProblem*>(p->state);
    }
    static void residual(PmNonlinearProblem* p, const PmRealVector* x, PmRealVector* F) {
        ++self(p)->residuals;
        self(p)->f(x->data, F->data);
    }
    static void jacobian(PmNonlinearProblem* p, const PmRealVector* x, PmRealVector* J) {
        LambdaProblem* s = self(p);
        ++s->jacobians;
        s->jac(x->data, s->dense.data());
        // Full pattern: column-major entry order.
        for (size_t c = 0; c < s->n; ++c)
            for (size_t r = 0; r < s->m; ++r) J->data[c * s->m + r] = s->dense[r * s->n + c];
    }
    static void tolerance(PmNonlinearProblem* p, const PmRealVector*, PmRealVector* g) {
        ++self(p)->tolerances;
        for (size_t i = 0; i < g->count; ++i) g->data[i] = self(p)->tol;
    }
    static void destroy(PmNonlinearProblem*) {}
};

// x0^2 = 4 and x1 = 3 - x0: roots (2, 1) and (-2, 5); its dense row-major Jacobian.
inline void square_and_line(const double* x, double* F) {
    F[0] = x[0] * x[0] - 4.0;
    F[1] = x[1] + x[0] - 3.0;
}
inline void square_and_line_jacobian(const double* x, double* J) {
    J[0] = 2.0 * x[0];
    J[1] = 0.0;
    J[2] = 1.0;
    J[3] = 1.0;
}

}  // namespace msp_test
