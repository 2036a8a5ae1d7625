/*
 * Builds an NeSolver whose matrices are fixed constants. The mode enters only through switched_jx,
 * which rebuilds Jx(s) on each output call. Patterns and values come from dense column-major
 * arrays scanned in the same order. Jx's pattern comes from switched_jx_for_pattern, so the count
 * set at creation matches what is written in every mode. The state behind w70_private holds the
 * allocator and call counters, and switched_destroy frees state and record through that allocator.
 */
#pragma once
// A hand-made solver record over a network that is linear in each switch state s (the
// one mode): M x' = Jx(s) x + Ju u, y = Cx x + Du u, with three differential states and
// one algebraic variable z (the matrices of gen_switched_linear_oracle.py). Its solves
// make z consistent: z = (x0 - x2 + u) / (2 + s). Counts the calls of its outputs.

#include <cstring>

#include "runtime/engine/ne_solver.h"
#include "runtime/foundation/sparse/pm_pattern.h"

namespace msp_test {

struct SwitchedSolverState {
    PmAllocator* allocator;
    int derivative_calls = 0;
    int output_calls = 0;
    int destroyed = 0;
};

// Mode 0 when the call passes no arguments or an empty mode vector.
inline int switched_mode(const NeDaeArgs* a) {
    return a != nullptr && a->modes.count > 0 ? a->modes.data[0] : 0;
}

// Dense matrices, column-major.
inline void switched_jx(int s, double J[16]) {
    // Entry 5 is (1, 1) and entry 15 is (3, 3), the two that depend on s; at s = 1 they are -5 and
    // -3.
    const double v[16] = {-1, -1, 0, 1, 1, -3.0 - 2.0 * s, 0, 0, 0, 0.5,
                          -1, -1, 1, 0, 1, -(2.0 + s)};
    std::memcpy(J, v, sizeof v);
}
// Mass diag(1, 2, 0.5, 0): z's zero is not stored, leaving three entries.
inline constexpr double kSwitchedM[16] = {1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 0};
inline constexpr double kSwitchedJu[4] = {0, 1, 0, 1};
inline constexpr double kSwitchedCx[8] = {1, 0, 0, 1, 0, -0.5, 1, 0};
inline constexpr double kSwitchedDu[2] = {0.25, 0};

// Stores exactly the non-zeros, as a compressed-column pattern of an m x n column-major array.
inline void switched_pattern(void* r, const double* D, size_t m, size_t n) {
    auto* p = static_cast<PmSparsityPattern*>(r);
    int32_t e = 0;
    p->jc[0] = 0;
    for (size_t j = 0; j < n; ++j) {
        for (size_t i = 0; i < m; ++i)
            if (D[j * m + i] != 0.0) p->ir[e++] = static_cast<int32_t>(i);
        p->jc[j + 1] = e;
    }
}
// Same scan order as switched_pattern, so the k-th non-zero is the k-th value.
inline void switched_values(void* r, const double* D, size_t size) {
    double* v = static_cast<PmRealVector*>(r)->data;
    for (size_t k = 0; k < size; ++k)
        if (D[k] != 0.0) *v++ = D[k];
}
// Stored entries of Jx for every s: the pattern must not change with the mode.
inline void switched_jx_for_pattern(double J[16]) {
    // Built at s = 0 with (1, 1) forced non-zero. The stored set is the same 11 entries for every
    // s; (3, 3) stays stored even at s = -2, where its value is 0.
    switched_jx(0, J);
    J[5] = 1;  // (1, 1) holds -3 - 2s
}

inline SwitchedSolverState* switched_state(NeSolver* s) {
    return static_cast<SwitchedSolverState*>(s->w70_private);
}

template <int K>
const char* switched_output(NeSolver* self, const NeDaeArgs* a, void* r, NeDiagTree*) {
    const int s = switched_mode(a);
    double J[16];
    switched_jx(s, J);
    switch (K) {
        case 0:
            switched_pattern(r, kSwitchedM, 4, 4);
            break;
        case 1:
            switched_values(r, kSwitchedM, 16);
            break;
        case 7:
            switched_jx_for_pattern(J), switched_pattern(r, J, 4, 4);
            break;
        // Positions come from the fixed pattern P and values from J for the current mode, so an
        // entry that is 0 in this mode still fills its slot.
        case 8: {
            double* v = static_cast<PmRealVector*>(r)->data;
            double P[16];
            switched_jx_for_pattern(P);
            for (int k = 0; k < 16; ++k)
                if (P[k] != 0.0) *v++ = J[k];
            break;
        }
        case 9:
            switched_pattern(r, kSwitchedJu, 4, 1);
            break;
        case 10:
            switched_values(r, kSwitchedJu, 4);
            break;
        case 14:
            switched_pattern(r, kSwitchedCx, 2, 4);
            break;
        case 15:
            switched_values(r, kSwitchedCx, 8);
            break;
        case 16:
        case 17:
            switched_pattern(r, kSwitchedDu, 2, 1);
            break;
        case 18:
            switched_values(r, kSwitchedDu, 2);
            break;
        case 13: {
            ++switched_state(self)->output_calls;
            const double* x = a->vars.data;
            double* y = static_cast<PmRealVector*>(r)->data;
            // Cx x + Du u written out: y0 = x0 + z + 0.25 u, y1 = x1 - 0.5 x2.
            y[0] = x[0] + x[3] + 0.25 * a->inputs.data[0];
            y[1] = x[1] - 0.5 * x[2];
            break;
        }
        case 19: {
            ++switched_state(self)->derivative_calls;
            const double* x = a->vars.data;
            const double u = a->inputs.data[0];
            double* v = static_cast<PmRealVector*>(r)->data;
            double F[4] = {0, 0, 0, 0};
            for (int j = 0; j < 4; ++j)
                for (int i = 0; i < 4; ++i) F[i] += J[j * 4 + i] * x[j];
            for (int i = 0; i < 4; ++i) F[i] += kSwitchedJu[i] * u;
            // Divides by the mass diagonal 1, 2, 0.5; z's row is algebraic and gets 0.
            v[0] = F[0] / 1.0, v[1] = F[1] / 2.0, v[2] = F[2] / 0.5, v[3] = 0.0;
            break;
        }
        default:
            break;
    }
    return nullptr;
}

inline const char* switched_solve(NeSolver*, NeDaeArgs* a, NeDiagTree*) {
    const int s = switched_mode(a);
    double* x = a->vars.data;
    // Row 3 of F set to zero and solved for z; for example, x0 = 2, x2 = 1, u = 0, s = 0 gives
    // 0.5.
    x[3] = (x[0] - x[2] + a->inputs.data[0]) / (2.0 + s);
    return nullptr;
}
inline int32_t switched_event(NeSolver*, NeDaeArgs*) { return 0; }

inline void switched_destroy(NeSolver* s) {
    SwitchedSolverState* st = switched_state(s);
    PmAllocator* a = st->allocator;
    // The allocator is read before the state is destroyed; the state block is released before the
    // record.
    st->~SwitchedSolverState();
    a->release(a, st);
    a->release(a, s);
}

template <size_t... K>
void switched_install(NeSolver* s, std::index_sequence<K...>) {
    ((s->output[K] = switched_output<static_cast<int>(K)>), ...);
}

inline NeSolver* switched_solver_create(PmAllocator* a) {
    auto* s = static_cast<NeSolver*>(a->allocate(a, sizeof(NeSolver), 1));
    auto* st = new (a->allocate(a, sizeof(SwitchedSolverState), 1)) SwitchedSolverState{a};
    ne_solver_record_init_defaults(s);
    s->w0_variables = 4;
    s->w1_differential = 3;
    s->w3_inputs = 1;
    s->w4_input_blocks = 1;
    s->w5_outputs = 2;
    s->w6_mass_nnz = 3;
    s->w10_modes = 1;
    double P[16];
    // The dF/dx count comes from the same matrix that slot 7's pattern uses, 11 entries.
    switched_jx_for_pattern(P);
    size_t nnz = 0;
    for (double v : P) nnz += v != 0.0;
    s->w24_dfdx_nnz = nnz;
    s->w25_dfdu_nnz = 2;
    s->w27_dydx_nnz = 5;
    s->w28_dydu_nnz = s->w29_y_blocks_nnz = 1;
    s->w38_ref_count = 1;
    s->w70_private = st;
    s->op71_destroy = switched_destroy;
    switched_install(s, std::make_index_sequence<NE_SOLVER_OUTPUT_COUNT>{});
    s->op111_initial_solve = switched_solve;
    s->op112_initial_solve_from_states = switched_solve;
    s->op113_restart = switched_solve;
    s->op114_reinitialize = switched_solve;
    s->op115_resolve_modes_fixed = switched_solve;
    s->op116_resolve_discrete_fixed = switched_solve;
    s->op117_post_update = switched_event;
    s->op118_event_presolve = switched_event;
    return s;
}

}  // namespace msp_test
