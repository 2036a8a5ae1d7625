// Two-variable networks for the local solver's step objects, both variables differential
// (M = I): the linear x' = A x + b u and the Van der Pol oscillator x0' = x1,
// x1' = mu (1 - x0^2) x1 - x0. Built on the toy system with its methods replaced.
#pragma once
#include <vector>

#include "runtime/solvers/nonlinear/ne_newton.h"
#include "runtime/transforms/local/ne_local_step.h"
#include "tests/runtime/engine/toy_system.h"
#include "tests/runtime/foundation/alloc_fixture.h"

namespace msp_test {

struct TwoVarModel {
    bool van_der_pol = false;
    double A[2][2] = {{0, 0}, {0, 0}};
    double b[2] = {0, 0};
    double mu = 0;
};
// The methods are plain functions: the model they read is the one of the running test.
inline TwoVarModel g_two_var;

inline int32_t tv_mass_pattern(NeSystem*, const NeDaeArgs*, void* r) {
    auto* p = static_cast<PmSparsityPattern*>(r);
    p->jc[0] = 0, p->jc[1] = 1, p->jc[2] = 2;
    p->ir[0] = 0, p->ir[1] = 1;
    return 0;
}
inline int32_t tv_full_pattern(NeSystem*, const NeDaeArgs*, void* r) {
    auto* p = static_cast<PmSparsityPattern*>(r);
    p->jc[0] = 0, p->jc[1] = 2, p->jc[2] = 4;
    p->ir[0] = 0, p->ir[1] = 1, p->ir[2] = 0, p->ir[3] = 1;
    return 0;
}
inline int32_t tv_residual(NeSystem*, const NeDaeArgs* a, void* r) {
    const double* x = a->vars.data;
    double* f = static_cast<PmRealVector*>(r)->data;
    const TwoVarModel& m = g_two_var;
    if (m.van_der_pol) {
        f[0] = x[1];
        f[1] = m.mu * (1.0 - x[0] * x[0]) * x[1] - x[0];
    } else {
        const double u = a->inputs.data[0];
        for (int i = 0; i < 2; ++i) f[i] = m.A[i][0] * x[0] + m.A[i][1] * x[1] + m.b[i] * u;
    }
    return 0;
}
inline int32_t tv_jacobian(NeSystem*, const NeDaeArgs* a, void* r) {
    const double* x = a->vars.data;
    double* v = static_cast<PmRealVector*>(r)->data;  // column major
    const TwoVarModel& m = g_two_var;
    if (m.van_der_pol) {
        v[0] = 0.0, v[1] = -2.0 * m.mu * x[0] * x[1] - 1.0;
        v[2] = 1.0, v[3] = m.mu * (1.0 - x[0] * x[0]);
    } else {
        v[0] = m.A[0][0], v[1] = m.A[1][0], v[2] = m.A[0][1], v[3] = m.A[1][1];
    }
    return 0;
}
inline int32_t tv_tight_tolerances(NeSystem*, const NeDaeArgs*, void* r) {
    auto* g = static_cast<PmRealVector*>(r);
    for (size_t i = 0; i < g->count; ++i) g->data[i] = 1e-13;
    return 0;
}

// The system with its step problem pieces and an argument block over the fixture's storage.
struct TwoVarNetwork {
    CountingAllocator alloc;
    int destroyed = 0;
    NeSystem* s;
    double x[2] = {0, 0}, u[1] = {0}, t[1] = {0};
    int32_t p[1] = {0};

    explicit TwoVarNetwork(const TwoVarModel& model) {
        g_two_var = model;
        s = toy_system_create(alloc.get(), &destroyed);
        s->w3_differential = 2;
        s->w24_mass_nnz = 2;
        s->w25_dfdx_nnz = 4;
        s->method[NE_M0_MASS_PATTERN] = tv_mass_pattern;
        s->method[NE_M1_MASS_VALUES] = toy_unit_values;
        s->method[NE_M12_RESIDUAL] = tv_residual;
        s->method[NE_M17_DFDX_PATTERN] = tv_full_pattern;
        s->method[NE_M18_DFDX_VALUES] = tv_jacobian;
        s->method[NE_M90_EQUATION_TOLERANCES] = tv_tight_tolerances;
    }
    ~TwoVarNetwork() { ne_system_release(s, alloc.get()); }

    // A Newton factory with 20 iterations; linear picks the status-returning method 64.
    NeLocalStepProblem* problem(double h, bool linear = true, bool alternative = false) {
        PmAllocator* a = alloc.get();
        return ne_local_step_problem_create(
            s, pm_lu_solver_factory(), h, ne_newton_factory(a, pm_lu_solver_factory(), 20, 1, 0, 1),
            alternative ? ne_newton_factory(a, pm_lu_solver_factory(), 20, 1, 0, 1) : nullptr, a,
            linear);
    }
    // The argument block of the step problem's residual over x, u, t and p.
    NeDaeArgs args_of(const NeLocalStepProblem* sp) {
        NeDaeArgs args = *sp->residual->input_block(sp->residual);
        args.vars = {2, x};
        args.inputs.data = u;
        args.time.data = t;
        if (args.int_discrete.count == 1) args.int_discrete.data = p;
        return args;
    }
};

}  // namespace msp_test
