#pragma once
// A hand-made network system given by dense matrices:
//   M x' = F = Jx x + Ju u + Jt t + c,    y = Cx x + Du u + yt t + yc
// with per-equation flag vectors (methods 13 to 16, 66 to 69), per-variable masks
// (72, 73), tolerances (89, 90) and the constant matrices K, L, M, N of methods 74 to 81
// (variables x variables, x inputs, x 1, x 1). With a frequency f the network also carries a
// periodic source: equation i gains src[i] cos(2 pi f s + phase[i]), s its last discrete state
// (the phase time), and f is that state after operation 402. Patterns hold the
// non-zero entries of the dense matrices. The residual and outputs are summed in the
// order the caching stage sums them (state, input, time terms by columns, then the
// constant), so a cached affine sum must match them bit for bit. Matrices are
// column-major.

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>
#include <vector>

#include "runtime/engine/ne_system.h"
#include "runtime/foundation/sparse/pm_pattern.h"

namespace msp_test {

struct LinearSpec {
    size_t n = 0, k = 0, p = 0, o = 0;     // variables (= equations), differential, inputs, outputs
    std::vector<double> M, Jx, Ju, Jt, c;  // n x n, n x n, n x p, n, n
    std::vector<double> Cx, Du, yt, yc;    // o x n, o x p, o, o
    std::vector<uint8_t> f13, f14, f15, f16, f66, f67, f68, f69;  // one per equation (empty: 0)
    std::vector<uint8_t> f72, f73;                                // one per variable
    std::vector<double> RegK, RegL, RegM, RegN;                   // n x n, n x p, n, n
    std::vector<double> tol89, tol90;                             // n each
    uint8_t outputs_affine = 1;
    uint8_t mass_constant = 1;
    double dfdx_scale = 1.0;                  // a value the caller may change to make Jx move
    double frequency = 0.0;                   // > 0: one discrete state, the periodic source below
    std::vector<double> src, phase;           // one per equation (empty: 0)
    std::vector<double> start;                // method 47 (empty: left untouched)
    std::vector<NeQuantityRecord> records;    // record table; method 87 gives the states
    double fail_after_phase_time = INFINITY;  // residual status 1 past this phase time
    std::vector<NeEquationRecord> equations;  // empty: no equation table
    std::vector<NeVariableRecord> variables;  // empty: no variable table
};

struct LinearPrivate {
    LinearSpec spec;
    PmAllocator* allocator;
};

inline LinearSpec& linear_spec(NeSystem* s) {
    return static_cast<LinearPrivate*>(s->w416_private)->spec;
}

inline size_t linear_nnz(const std::vector<double>& d) {
    size_t z = 0;
    for (double v : d) z += v != 0.0;
    return z;
}

inline void linear_pattern(void* r, const std::vector<double>& d, size_t rows, size_t cols) {
    auto* p = static_cast<PmSparsityPattern*>(r);
    int32_t e = 0;
    p->jc[0] = 0;
    for (size_t j = 0; j < cols; ++j) {
        for (size_t i = 0; i < rows; ++i)
            if (d[j * rows + i] != 0.0) p->ir[e++] = static_cast<int32_t>(i);
        p->jc[j + 1] = e;
    }
}
inline void linear_values(void* r, const std::vector<double>& d, double scale = 1.0) {
    double* v = static_cast<PmRealVector*>(r)->data;
    for (double x : d)
        if (x != 0.0) *v++ = x * scale;
}
// y = 0; y += A x by columns over the stored entries.
inline void linear_mul_add(double* y, const std::vector<double>& A, size_t rows, size_t cols,
                           const double* x, double scale = 1.0) {
    for (size_t j = 0; j < cols; ++j)
        for (size_t i = 0; i < rows; ++i)
            if (A[j * rows + i] != 0.0) y[i] += A[j * rows + i] * scale * x[j];
}

template <int K>
int32_t linear_method(NeSystem* s, const NeDaeArgs* a, void* r) {
    LinearSpec& L = linear_spec(s);
    const size_t n = L.n, p = L.p, o = L.o;
    auto flags = [&](const std::vector<uint8_t>& f) {
        auto* v = static_cast<PmBoolVector*>(r);
        for (size_t i = 0; i < v->count && i < f.size(); ++i) v->data[i] = f[i];
        return 0;
    };
    auto sum = [&](double* y, size_t m, const std::vector<double>& X, const std::vector<double>& U,
                   const std::vector<double>& T, const std::vector<double>& C, double sx) {
        std::fill_n(y, m, 0.0);  // y is null when m is 0, which memset may not be given
        linear_mul_add(y, X, m, n, a->vars.data, sx);
        linear_mul_add(y, U, m, p, a->inputs.data);
        linear_mul_add(y, T, m, 1, a->time.data);
        for (size_t i = 0; i < m; ++i) y[i] += C[i];
        return 0;
    };
    switch (K) {
        case NE_M0_MASS_PATTERN:
            return linear_pattern(r, L.M, n, n), 0;
        case NE_M1_MASS_VALUES:
            return linear_values(r, L.M), 0;
        case NE_M12_RESIDUAL: {
            double* y = static_cast<PmRealVector*>(r)->data;
            sum(y, n, L.Jx, L.Ju, L.Jt, L.c, L.dfdx_scale);
            const double s_last = a->real_discrete.count > 0
                                      ? a->real_discrete.data[a->real_discrete.count - 1]
                                      : 0.0;
            for (size_t i = 0; i < L.src.size() && i < n; ++i)
                y[i] += L.src[i] * std::cos(6.283185307179586 * L.frequency * s_last +
                                            (i < L.phase.size() ? L.phase[i] : 0.0));
            return s_last > L.fail_after_phase_time ? 1 : 0;
        }
        case NE_M13_EQUATION_FLAGS_A:
            return flags(L.f13);
        case NE_M14_EQUATION_FLAGS_B:
            return flags(L.f14);
        case NE_M15_EQUATION_FLAGS_C:
            return flags(L.f15);
        case NE_M16_EQUATION_FLAGS_D:
            return flags(L.f16);
        case NE_M17_DFDX_PATTERN:
            return linear_pattern(r, L.Jx, n, n), 0;
        case NE_M18_DFDX_VALUES:
            return linear_values(r, L.Jx, L.dfdx_scale), 0;
        case NE_M22_DFDU_PATTERN:
            return linear_pattern(r, L.Ju, n, p), 0;
        case NE_M23_DFDU_VALUES:
            return linear_values(r, L.Ju), 0;
        case NE_M25_DFDT_PATTERN:
            return linear_pattern(r, L.Jt, n, 1), 0;
        case NE_M26_DFDT_VALUES:
            return linear_values(r, L.Jt), 0;
        case NE_M31_OUTPUTS:
            return sum(static_cast<PmRealVector*>(r)->data, o, L.Cx, L.Du, L.yt, L.yc, 1.0);
        case NE_M32_DYDX_PATTERN:
            return linear_pattern(r, L.Cx, o, n), 0;
        case NE_M33_DYDX_VALUES:
            return linear_values(r, L.Cx), 0;
        case NE_M36_DYDU_PATTERN:
            return linear_pattern(r, L.Du, o, p), 0;
        case NE_M37_DYDU_VALUES:
            return linear_values(r, L.Du), 0;
        case NE_M40_DYDT_PATTERN:
            return linear_pattern(r, L.yt, o, 1), 0;
        case NE_M41_DYDT_VALUES:
            return linear_values(r, L.yt), 0;
        case NE_M47_START_VALUES:
            for (size_t i = 0; i < L.start.size(); ++i)
                static_cast<PmRealVector*>(r)->data[i] = L.start[i];
            return 0;
        case NE_M87_RECORD_VALUES:
            for (size_t i = 0; i < static_cast<PmRealVector*>(r)->count && i < n; ++i)
                static_cast<PmRealVector*>(r)->data[i] = a->vars.data[i];
            return 0;
        case NE_M66_NONCONST_DFDX:
            return flags(L.f66);
        case NE_M67_NONCONST_DFDU:
            return flags(L.f67);
        case NE_M68_NONCONST_DFDT:
            return flags(L.f68);
        case NE_M69_EQUATION_FLAGS_E:
            return flags(L.f69);
        case NE_M72_FIXED_VARIABLES:
            return flags(L.f72);
        case NE_M73_SELECTED_VARIABLES:
            return flags(L.f73);
        case NE_M74_CONST_A_VALUES:
            return linear_values(r, L.RegK), 0;
        case NE_M75_CONST_A_PATTERN:
            return linear_pattern(r, L.RegK, n, n), 0;
        case NE_M76_CONST_B_VALUES:
            return linear_values(r, L.RegL), 0;
        case NE_M77_CONST_B_PATTERN:
            return linear_pattern(r, L.RegL, n, p), 0;
        case NE_M78_CONST_C_VALUES:
            return linear_values(r, L.RegM), 0;
        case NE_M79_CONST_C_PATTERN:
            return linear_pattern(r, L.RegM, n, 1), 0;
        case NE_M80_CONST_D_VALUES:
            return linear_values(r, L.RegN), 0;
        case NE_M81_CONST_D_PATTERN:
            return linear_pattern(r, L.RegN, n, 1), 0;
        case NE_M89_VARIABLE_TOLERANCES:
        case NE_M90_EQUATION_TOLERANCES: {
            const std::vector<double>& tol = K == NE_M89_VARIABLE_TOLERANCES ? L.tol89 : L.tol90;
            auto* v = static_cast<PmRealVector*>(r);
            for (size_t i = 0; i < v->count && i < tol.size(); ++i) v->data[i] = tol[i];
            return 0;
        }
        default:
            return 0;  // empty patterns and untouched vectors
    }
}

template <size_t... K>
void linear_install(NeSystem* s, std::index_sequence<K...>) {
    ((s->method[K] = linear_method<static_cast<int>(K)>), ...);
}

// Operation 402 of a periodic network: the frequency into the last discrete state.
inline int32_t linear_discrete_update(NeSystem* s, NeDaeArgs* a) {
    if (a->real_discrete.count > 0)
        a->real_discrete.data[a->real_discrete.count - 1] = linear_spec(s).frequency;
    return 0;
}

// Frees through the allocator the record was made with, whatever the caller passes.
inline void linear_destroy(NeSystem* s, PmAllocator*) {
    auto* p = static_cast<LinearPrivate*>(s->w416_private);
    PmAllocator* a = p->allocator;
    p->~LinearPrivate();
    a->release(a, p);
    a->release(a, s);
}

// The record with reference count 1; every piece comes from the allocator.
inline NeSystem* linear_system_create(const LinearSpec& spec, PmAllocator* a) {
    auto* s = static_cast<NeSystem*>(a->allocate(a, sizeof(NeSystem), 1));
    void* mem = a->allocate(a, sizeof(LinearPrivate), 1);
    auto* p = new (mem) LinearPrivate{spec, a};
    LinearSpec& L = p->spec;
    auto fill = [&](std::vector<double>& v, size_t size) { v.resize(size, 0.0); };
    fill(L.M, L.n * L.n), fill(L.Jx, L.n * L.n), fill(L.Ju, L.n * L.p), fill(L.Jt, L.n);
    fill(L.c, L.n), fill(L.Cx, L.o * L.n), fill(L.Du, L.o * L.p), fill(L.yt, L.o), fill(L.yc, L.o);
    fill(L.RegK, L.n * L.n), fill(L.RegL, L.n * L.p), fill(L.RegM, L.n), fill(L.RegN, L.n);
    s->w416_private = p;
    s->w1_variables = s->w2_equations = L.n;
    s->w3_differential = L.k;
    s->w4_inputs = L.p;
    s->w5_outputs = L.o;
    s->w24_mass_nnz = linear_nnz(L.M);
    s->w25_dfdx_nnz = linear_nnz(L.Jx);
    s->w27_dfdu_nnz = linear_nnz(L.Ju);
    s->w29_dfdt_nnz = linear_nnz(L.Jt);
    s->w34_dydx_nnz = linear_nnz(L.Cx);
    s->w37_dydu_nnz = linear_nnz(L.Du);
    s->w40_dydt_nnz = linear_nnz(L.yt);
    s->w54_const_a_nnz = linear_nnz(L.RegK);
    s->w55_const_b_nnz = linear_nnz(L.RegL);
    s->w56_const_c_nnz = linear_nnz(L.RegM);
    s->w57_const_d_nnz = linear_nnz(L.RegN);
    s->f0_outputs_affine = L.outputs_affine;
    s->f2_mass_constant = L.mass_constant;
    s->f7_no_post_update = 1;
    if (!L.equations.empty()) s->w62_equations = L.equations.data();
    if (!L.variables.empty()) s->w64_variables = L.variables.data();
    if (!L.records.empty()) {
        s->w58_records = L.records.size();
        s->w59_record_values = L.n;
        s->w77_records = L.records.data();
    }
    ne_system_record_init_defaults(s);
    if (L.frequency > 0.0) {
        s->w6_discrete_states = 1;
        s->op402_discrete_update = linear_discrete_update;
    }
    linear_install(s, std::make_index_sequence<NE_SYSTEM_METHOD_COUNT>{});
    s->op405_destroy = linear_destroy;
    s->w0_ref_count = 1;
    return s;
}

}  // namespace msp_test
