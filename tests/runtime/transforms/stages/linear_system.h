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
        case 0:
            return linear_pattern(r, L.M, n, n), 0;
        case 1:
            return linear_values(r, L.M), 0;
        case 12: {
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
        case 13:
            return flags(L.f13);
        case 14:
            return flags(L.f14);
        case 15:
            return flags(L.f15);
        case 16:
            return flags(L.f16);
        case 17:
            return linear_pattern(r, L.Jx, n, n), 0;
        case 18:
            return linear_values(r, L.Jx, L.dfdx_scale), 0;
        case 22:
            return linear_pattern(r, L.Ju, n, p), 0;
        case 23:
            return linear_values(r, L.Ju), 0;
        case 25:
            return linear_pattern(r, L.Jt, n, 1), 0;
        case 26:
            return linear_values(r, L.Jt), 0;
        case 31:
            return sum(static_cast<PmRealVector*>(r)->data, o, L.Cx, L.Du, L.yt, L.yc, 1.0);
        case 32:
            return linear_pattern(r, L.Cx, o, n), 0;
        case 33:
            return linear_values(r, L.Cx), 0;
        case 36:
            return linear_pattern(r, L.Du, o, p), 0;
        case 37:
            return linear_values(r, L.Du), 0;
        case 40:
            return linear_pattern(r, L.yt, o, 1), 0;
        case 41:
            return linear_values(r, L.yt), 0;
        case 47:
            for (size_t i = 0; i < L.start.size(); ++i)
                static_cast<PmRealVector*>(r)->data[i] = L.start[i];
            return 0;
        case 87:
            for (size_t i = 0; i < static_cast<PmRealVector*>(r)->count && i < n; ++i)
                static_cast<PmRealVector*>(r)->data[i] = a->vars.data[i];
            return 0;
        case 66:
            return flags(L.f66);
        case 67:
            return flags(L.f67);
        case 68:
            return flags(L.f68);
        case 69:
            return flags(L.f69);
        case 72:
            return flags(L.f72);
        case 73:
            return flags(L.f73);
        case 74:
            return linear_values(r, L.RegK), 0;
        case 75:
            return linear_pattern(r, L.RegK, n, n), 0;
        case 76:
            return linear_values(r, L.RegL), 0;
        case 77:
            return linear_pattern(r, L.RegL, n, p), 0;
        case 78:
            return linear_values(r, L.RegM), 0;
        case 79:
            return linear_pattern(r, L.RegM, n, 1), 0;
        case 80:
            return linear_values(r, L.RegN), 0;
        case 81:
            return linear_pattern(r, L.RegN, n, 1), 0;
        case 89:
        case 90: {
            const std::vector<double>& tol = K == 89 ? L.tol89 : L.tol90;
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
