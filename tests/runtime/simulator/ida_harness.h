/*
 * Connects a solver record to SUNDIALS IDA for tests. Engine builds the record from a system
 * factory, fills the mass and dF/dx sparsity patterns once, and keeps value buffers sized to their
 * nonzero counts. Its static callbacks receive the Engine as IDA user data, refresh values through
 * the record's output table at each (t, y), and assemble G and the dense Jacobian. ida_run creates
 * and frees every SUNDIALS object for one solve, and integrate makes the start consistent and
 * computes y'0 before calling it.
 */
#pragma once
// IDA over a standard solver record, the way the driver integrates a network: the record
// supplies the mass matrix, residual and Jacobian, IDA integrates G = M y' - F(y).
#include <ida/ida.h>
#include <nvector/nvector_serial.h>
#include <sundials/sundials_context.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunmatrix/sunmatrix_dense.h>

#include <vector>

#include "runtime/engine/ne_diag_tree.h"
#include "runtime/simulator/ne_solver_record.h"
#include "runtime/simulator/ne_solver_record_create.h"
#include "tests/runtime/foundation/alloc_fixture.h"

namespace msp_test {

// The record's matrices for IDA: M and dF/dx on their patterns, F, at a block over y.
struct Engine {
    // Must be declared before tree: members are built in declaration order, and tree's initializer
    // already calls alloc.get().
    msp_test::CountingAllocator alloc;
    NeSolver* r = nullptr;
    NeSystem* system = nullptr;
    NeDiagTree* tree = ne_diag_tree_create(alloc.get());
    PmSparsityPattern* mass = nullptr;
    PmSparsityPattern* jac = nullptr;
    // t has one entry because block passes time as a one-element vector. Each call to block
    // overwrites it.
    std::vector<double> mv, jv, f, t{0.0};
    size_t n = 0;
    // Keeps the text returned by ne_solver_record_create for the test to inspect.
    const char* record_failure = nullptr;
    explicit Engine(NeSystem* (*make)(PmAllocator*)) {
        NeSystem* base = make(alloc.get());
        const NeSolverConfig config = ne_solver_config_template();
        record_failure = (ne_solver_record_create(&r, &system, base, nullptr, 0, &config, true,
                                                  pm_lu_solver_factory(), true, nullptr, 0, nullptr,
                                                  nullptr, alloc.get()));
        n = r->w0_variables;
        mass = static_cast<PmSparsityPattern*>(
            r->allocate[NE_SOLVER_OUT0_MASS_PATTERN](r, alloc.get()));
        jac = static_cast<PmSparsityPattern*>(
            r->allocate[NE_SOLVER_OUT7_DFDX_PATTERN](r, alloc.get()));
        // The patterns are filled once with no argument block and reused for every evaluation. mv
        // and jv hold values in the same order as their entries.
        r->output[NE_SOLVER_OUT0_MASS_PATTERN](r, nullptr, mass, tree);
        r->output[NE_SOLVER_OUT7_DFDX_PATTERN](r, nullptr, jac, tree);
        mv.resize(pm_pattern_nnz(mass));
        jv.resize(pm_pattern_nnz(jac));
        f.resize(n);
    }
    // The patterns are freed through the record's free table, so this must happen before the
    // record is released.
    ~Engine() {
        r->free[NE_SOLVER_OUT0_MASS_PATTERN](mass, alloc.get());
        r->free[NE_SOLVER_OUT7_DFDX_PATTERN](jac, alloc.get());
        ne_solver_release(r);
        tree->destroy(tree);
    }
    // The block points at the caller's y and at t without copying them. It stays valid only while
    // both are alive.
    NeDaeArgs block(double time, double* y) {
        t[0] = time;
        NeDaeArgs a{};
        a.vars = {n, y};
        a.time = {1, t.data()};
        return a;
    }
    static int residual(double time, N_Vector y, N_Vector yp, N_Vector g, void* self) {
        auto* e = static_cast<Engine*>(self);
        double *Y = N_VGetArrayPointer(y), *YP = N_VGetArrayPointer(yp);
        double* G = N_VGetArrayPointer(g);
        NeDaeArgs a = e->block(time, Y);
        PmRealVector mv{e->mv.size(), e->mv.data()}, fv{e->n, e->f.data()};
        e->r->output[NE_SOLVER_OUT1_MASS_VALUES](e->r, &a, &mv, e->tree);
        e->r->output[NE_SOLVER_OUT6_RESIDUAL](e->r, &a, &fv, e->tree);
        for (size_t i = 0; i < e->n; ++i) G[i] = -e->f[i];
        for (size_t c = 0; c < e->n; ++c)
            for (int32_t k = e->mass->jc[c]; k < e->mass->jc[c + 1]; ++k)
                G[e->mass->ir[k]] += e->mv[k] * YP[c];
        return 0;
    }
    // IDA needs dG/dy + cj dG/dy', which here is cj M - dF/dx. The matrix is zeroed first because
    // only pattern entries are written. Entries where both patterns meet add up.
    static int jacobian(double time, double cj, N_Vector y, N_Vector, N_Vector, SUNMatrix J,
                        void* self, N_Vector, N_Vector, N_Vector) {
        auto* e = static_cast<Engine*>(self);
        NeDaeArgs a = e->block(time, N_VGetArrayPointer(y));
        PmRealVector mv{e->mv.size(), e->mv.data()}, jv{e->jv.size(), e->jv.data()};
        e->r->output[NE_SOLVER_OUT1_MASS_VALUES](e->r, &a, &mv, e->tree);
        e->r->output[NE_SOLVER_OUT8_DFDX_VALUES](e->r, &a, &jv, e->tree);
        SUNMatZero(J);
        for (size_t c = 0; c < e->n; ++c) {
            for (int32_t k = e->jac->jc[c]; k < e->jac->jc[c + 1]; ++k)
                SM_ELEMENT_D(J, e->jac->ir[k], c) -= e->jv[k];
            for (int32_t k = e->mass->jc[c]; k < e->mass->jc[c + 1]; ++k)
                SM_ELEMENT_D(J, e->mass->ir[k], c) += cj * e->mv[k];
        }
        return 0;
    }
};

// IDA with a dense matrix from y0, yp0 to t_end: y there (empty when a step fails). The steps
// taken, and the residuals evaluated where asked.
inline std::vector<double> ida_run(void* user, IDAResFn residual, IDALsJacFn jacobian,
                                   const std::vector<double>& y0, const std::vector<double>& yp0,
                                   double t_end, double rtol, const std::vector<double>& atol,
                                   long* steps, long* residuals = nullptr) {
    SUNContext ctx;
    SUNContext_Create(nullptr, &ctx);
    const auto n = static_cast<sunindextype>(y0.size());
    N_Vector y = N_VNew_Serial(n, ctx), yp = N_VNew_Serial(n, ctx), av = N_VNew_Serial(n, ctx);
    for (size_t i = 0; i < y0.size(); ++i) {
        N_VGetArrayPointer(y)[i] = y0[i];
        N_VGetArrayPointer(yp)[i] = yp0[i];
        // atol must have at least y0's length, since it supplies one absolute tolerance per
        // component.
        N_VGetArrayPointer(av)[i] = atol[i];
    }
    void* mem = IDACreate(ctx);
    IDAInit(mem, residual, 0.0, y, yp);
    IDASVtolerances(mem, rtol, av);
    IDASetUserData(mem, user);
    SUNMatrix A = SUNDenseMatrix(n, n, ctx);
    SUNLinearSolver LS = SUNLinSol_Dense(y, A, ctx);
    IDASetLinearSolver(mem, LS, A);
    IDASetJacFn(mem, jacobian);
    IDASetMaxNumSteps(mem, 1000000);
    double t = 0.0;
    // In IDA_NORMAL mode IDASolve integrates up to t_end, and a negative return is a failure.
    // Steps are still read after a failure.
    const bool ok = IDASolve(mem, t_end, &t, y, yp, IDA_NORMAL) >= 0;
    IDAGetNumSteps(mem, steps);
    if (residuals) IDAGetNumResEvals(mem, residuals);
    std::vector<double> out;
    if (ok) out.assign(N_VGetArrayPointer(y), N_VGetArrayPointer(y) + y0.size());
    IDAFree(&mem);
    SUNLinSolFree(LS);
    SUNMatDestroy(A);
    N_VDestroy(y), N_VDestroy(yp), N_VDestroy(av);
    SUNContext_Free(&ctx);
    return out;
}

// y at t_end from y0 (made consistent by the record's initial solve from given states),
// with the record's state derivatives as the initial rates; empty when a step fails.
inline std::vector<double> integrate(Engine& e, std::vector<double> y0, double t_end, double rtol,
                                     const std::vector<double>& atol, long* steps,
                                     long* residuals = nullptr) {
    // y0 is a local copy, so whatever the initial solve writes stays here and becomes IDA's
    // starting point.
    NeDaeArgs a = e.block(0.0, y0.data());
    // A non-null result from either record call means failure, and the empty vector reports it.
    if (e.r->op112_initial_solve_from_states(e.r, &a, e.tree) != nullptr) return {};
    std::vector<double> yp0(e.n);
    PmRealVector ypv{e.n, yp0.data()};
    if (e.r->output[NE_SOLVER_OUT19_STATE_DERIVATIVES](e.r, &a, &ypv, e.tree) != nullptr) return {};
    return ida_run(&e, &Engine::residual, &Engine::jacobian, y0, yp0, t_end, rtol, atol, steps,
                   residuals);
}

}  // namespace msp_test
