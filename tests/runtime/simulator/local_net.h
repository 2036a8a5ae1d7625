// Networks for the local-solver record, all variables differential (M = I) unless
// `differential` says how many lead (M = the identity on them, the other rows algebraic):
//   linear      M x' = A x + b u   (n = 1 or 2)
//   Van der Pol x0' = x1, x1' = mu (1 - x0^2) x1 - x0
// Built on the toy system with its methods replaced. `nonconstant` flags the Jacobian as
// varying (method 66), which keeps the caching stage from freezing it and clears the
// record's linear flag. Inside the band (lo, hi) of x0 the residual is a huge constant, so
// a Newton iteration that lands there cannot reduce it: steps that end in the band fail.
// A positive `period` gives the network one sample rate of that period and offset 0.
// LocalRecord is the local-solver record over such a network with an argument block.
#pragma once
#include <gtest/gtest.h>

#include <cmath>

#include "runtime/engine/ne_diag_tree.h"
#include "runtime/engine/ne_system.h"
#include "runtime/simulator/ne_local_solver_record.h"
#include "tests/runtime/foundation/alloc_fixture.h"
#include "tests/runtime/engine/toy_system.h"

namespace msp_test {

struct LocalNetModel {
    size_t n = 2;
    double A[2][2] = {{0, 0}, {0, 0}};
    double b[2] = {0, 0};
    bool van_der_pol = false;
    double mu = 0;
    bool nonconstant = false;
    double band_lo = 0, band_hi = 0;
    double start[2] = {0, 0};
    size_t differential = 0;  // 0: every variable
    double period = 0;        // 0: no sample rate
};
// The methods are plain functions: the model they read is the one of the running test.
inline LocalNetModel g_net;

inline int32_t ln_mass_pattern(NeSystem* s, const NeDaeArgs*, void* r) {
    auto* p = static_cast<PmSparsityPattern*>(r);
    const size_t d = s->w3_differential;
    for (size_t j = 0; j <= s->w1_variables; ++j) p->jc[j] = static_cast<int32_t>(j < d ? j : d);
    for (size_t j = 0; j < d; ++j) p->ir[j] = static_cast<int32_t>(j);
    return 0;
}
inline int32_t ln_full_pattern(NeSystem* s, const NeDaeArgs*, void* r) {
    auto* p = static_cast<PmSparsityPattern*>(r);
    const auto n = static_cast<int32_t>(s->w1_variables);
    for (int32_t j = 0; j <= n; ++j) p->jc[j] = j * n;
    for (int32_t e = 0; e < n * n; ++e) p->ir[e] = e % n;
    return 0;
}
inline int32_t ln_input_pattern(NeSystem* s, const NeDaeArgs*, void* r) {
    auto* p = static_cast<PmSparsityPattern*>(r);
    const auto n = static_cast<int32_t>(s->w1_variables);
    p->jc[0] = 0, p->jc[1] = n;
    for (int32_t i = 0; i < n; ++i) p->ir[i] = i;
    return 0;
}
inline int32_t ln_input_values(NeSystem* s, const NeDaeArgs*, void* r) {
    for (size_t i = 0; i < s->w1_variables; ++i)
        static_cast<PmRealVector*>(r)->data[i] = g_net.b[i];
    return 0;
}
inline int32_t ln_residual(NeSystem* s, const NeDaeArgs* a, void* r) {
    const double* x = a->vars.data;
    double* f = static_cast<PmRealVector*>(r)->data;
    const LocalNetModel& m = g_net;
    if (m.van_der_pol) {
        f[0] = x[1];
        f[1] = m.mu * (1.0 - x[0] * x[0]) * x[1] - x[0];
    } else {
        const double u = a->inputs.data[0];
        const size_t n = s->w1_variables;
        for (size_t i = 0; i < n; ++i) {
            f[i] = m.b[i] * u;
            for (size_t j = 0; j < n; ++j) f[i] += m.A[i][j] * x[j];
        }
    }
    if (x[0] > m.band_lo && x[0] < m.band_hi)
        for (size_t i = 0; i < s->w1_variables; ++i) f[i] = 1e30;
    return 0;
}
inline int32_t ln_jacobian(NeSystem* s, const NeDaeArgs* a, void* r) {
    const double* x = a->vars.data;
    double* v = static_cast<PmRealVector*>(r)->data;  // column major
    const LocalNetModel& m = g_net;
    const size_t n = s->w1_variables;
    if (m.van_der_pol) {
        v[0] = 0.0, v[1] = -2.0 * m.mu * x[0] * x[1] - 1.0;
        v[2] = 1.0, v[3] = m.mu * (1.0 - x[0] * x[0]);
        return 0;
    }
    for (size_t j = 0; j < n; ++j)
        for (size_t i = 0; i < n; ++i) v[j * n + i] = m.A[i][j];
    return 0;
}
inline int32_t ln_start(NeSystem* s, const NeDaeArgs*, void* r) {
    for (size_t i = 0; i < s->w1_variables; ++i)
        static_cast<PmRealVector*>(r)->data[i] = g_net.start[i];
    return 0;
}
inline int32_t ln_tolerances(NeSystem*, const NeDaeArgs*, void* r) {
    auto* g = static_cast<PmRealVector*>(r);
    for (size_t i = 0; i < g->count; ++i) g->data[i] = 1e-12;
    return 0;
}
inline int32_t ln_outputs(NeSystem*, const NeDaeArgs* a, void* r) {
    static_cast<PmRealVector*>(r)->data[0] = a->vars.data[0];
    return 0;
}
inline int32_t ln_all_set(NeSystem*, const NeDaeArgs*, void* r) {
    auto* v = static_cast<PmBoolVector*>(r);
    for (size_t i = 0; i < v->count; ++i) v->data[i] = 1;
    return 0;
}
inline int32_t ln_period(NeSystem*, const NeDaeArgs*, void* r) {
    static_cast<PmRealVector*>(r)->data[0] = g_net.period;
    return 0;
}
inline int32_t ln_zero_offset(NeSystem*, const NeDaeArgs*, void* r) {
    static_cast<PmRealVector*>(r)->data[0] = 0.0;
    return 0;
}
inline int32_t ln_accept_options(NeSystem*, const NeSolverOptions*) { return 0; }

inline NeVariableRecord ln_variable(const char* name) {
    NeVariableRecord v{};
    v.name = name;
    v.block_path = "net/C";
    v.nominal = 1.0;
    return v;
}
inline NeEquationRecord ln_equation(const char* name) {
    NeEquationRecord e{};
    e.name = name;
    e.block_path = "net/C";
    return e;
}
inline const NeVariableRecord kLnVariables[2] = {ln_variable("x0"), ln_variable("x1")};
inline const NeEquationRecord kLnEquations[2] = {ln_equation("e0"), ln_equation("e1")};

// The base system (count 1) of the model; p discrete states and q modes as the toy has them
// (at most one each), all of whose methods leave them unchanged.
inline NeSystem* local_net_create(const LocalNetModel& model, PmAllocator* a, int* destroyed,
                                  size_t p = 0, size_t q = 0) {
    g_net = model;
    NeSystem* s = toy_system_create(a, destroyed);
    const size_t n = model.van_der_pol ? 2 : model.n;
    const size_t d = model.differential != 0 ? model.differential : n;
    s->w1_variables = s->w2_equations = n;
    s->w3_differential = d;
    s->w6_discrete_states = p;
    s->w8_modes = q;
    s->w24_mass_nnz = d;
    s->w25_dfdx_nnz = n * n;
    s->w27_dfdu_nnz = n;
    s->w34_dydx_nnz = 0;
    s->f2_mass_constant = 1;
    for (auto& m : s->method) m = toy_nothing;
    s->method[NE_M0_MASS_PATTERN] = ln_mass_pattern;
    s->method[NE_M1_MASS_VALUES] = toy_unit_values;
    s->method[NE_M12_RESIDUAL] = ln_residual;
    s->method[NE_M17_DFDX_PATTERN] = ln_full_pattern;
    s->method[NE_M18_DFDX_VALUES] = ln_jacobian;
    s->method[NE_M22_DFDU_PATTERN] = ln_input_pattern;
    s->method[NE_M23_DFDU_VALUES] = ln_input_values;
    s->method[NE_M31_OUTPUTS] = ln_outputs;
    s->method[NE_M47_START_VALUES] = ln_start;
    s->method[NE_M90_EQUATION_TOLERANCES] = ln_tolerances;
    if (model.nonconstant || model.van_der_pol || model.band_hi > model.band_lo)
        s->method[NE_M66_NONCONST_DFDX] = ln_all_set;
    if (model.period > 0) {
        s->w21_sample_rates = 1;
        s->method[NE_M71_SAMPLE_PERIODS] = ln_period;
        s->method[NE_M70_SAMPLE_OFFSETS] = ln_zero_offset;
    }
    s->op407_options_check = ln_accept_options;
    s->w64_variables = kLnVariables;
    s->w62_equations = kLnEquations;
    return s;
}

// A local-solver configuration of the given choice and step.
inline NeSolverConfig local_config(int32_t choice, double h = 0.1) {
    NeSolverConfig c = ne_solver_config_template();
    c.local_solver = 1;
    c.local_solver_choice = choice;
    c.local_step = h;
    return c;
}

// The record over a network, with an argument block of the record's sizes.
struct LocalRecord {
    CountingAllocator alloc;
    int destroyed = 0;
    NeSolver* r = nullptr;
    const char* text = nullptr;
    NeDiagTree* tree = nullptr;
    NeDaeArgs* args = nullptr;

    LocalRecord(const LocalNetModel& model, const NeSolverConfig& config, size_t p = 0,
                size_t q = 0, int32_t setup_mode = 0) {
        tree = ne_diag_tree_create(alloc.get());
        NeSystem* base = local_net_create(model, alloc.get(), &destroyed, p, q);
        text = ne_local_solver_create(&r, base, nullptr, &config, pm_lu_solver_factory(),
                                      setup_mode, nullptr, nullptr, nullptr, alloc.get());
        if (r) {
            NeDaeSizes sizes;
            args = ne_dae_args_create(ne_solver_args_sizes(&sizes, r), alloc.get());
        }
    }
    ~LocalRecord() {
        if (args) ne_dae_args_free(args, alloc.get());
        if (r) ne_solver_release(r);
        tree->destroy(tree);
        EXPECT_EQ(destroyed, 1);
        EXPECT_EQ(alloc.live(), 0);
    }
    NeLocalSolverData* data() const { return static_cast<NeLocalSolverData*>(r->w70_private); }
    double* x() const { return args->real_discrete.data; }
    double& t() const { return args->time.data[0]; }
    const char* advance() { return r->op114_reinitialize(r, args, tree); }
};

}  // namespace msp_test
