/*
 * Builds an NeSolver record whose output slots, solve hooks and destroy hook are plain functions
 * over a SwitchedSpec. The spec is copied into allocator-owned state that every call reaches
 * through w70_private. Each matrix is dense and column-major. Patterns and values are both derived
 * from it by scanning in that same order, so the k-th written value belongs to the k-th pattern
 * entry. The mode s is read on every call and changes only Jx values, never which entries are
 * stored. switched_solver_create must run before any slot; switched_destroy returns state and
 * record to the allocator kept in the state.
 */
#pragma once
// A hand-made solver record over a network that is linear in each switch state s (the
// one mode): M x' = Jx(s) x + Ju u, y = Cx x + Du u, its last n - nd variables
// algebraic. The default spec is the network of gen_switched_linear_oracle.py: three
// differential states and one algebraic variable z, whose solves make z consistent,
// z = (x0 - x2 + u) / (2 + s). Counts the calls of its derivative and outputs.

#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "runtime/engine/ne_solver.h"
#include "runtime/foundation/sparse/pm_pattern.h"

namespace msp_test {

// Dense column-major matrices; Jx(s) = Jx + s Js.
struct SwitchedSpec {
    // n counts all variables, nd the leading differential ones, m the inputs and o the outputs.
    // The vectors below are sized from these: M, Jx and Js hold n*n = 16 entries, Ju holds n*m =
    // 4, Cx holds o*n = 8 and Du holds o*m = 2.
    size_t n = 4, nd = 3, m = 1, o = 2;
    // Mass diag(1, 2, 0.5, 0): the zero on row 3 makes z algebraic, and since zeros are not stored
    // the mass pattern has 3 entries.
    std::vector<double> M = {1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 0};
    // Row 3 reads x0 - x2 - 2 z. With Js it becomes x0 - x2 - (2 + s) z, and with Ju's 1 on that
    // row it gives the z that switched_solve writes.
    std::vector<double> Jx = {-1, -1, 0, 1, 1, -3, 0, 0, 0, 0.5, -1, -1, 1, 0, 1, -2};
    // Js moves only (1, 1) to -3 - 2s and (3, 3) to -2 - s. Both are already non-zero in Jx, so
    // the default Jx(s) keeps 11 stored entries.
    std::vector<double> Js = {0, 0, 0, 0, 0, -2, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1};
    std::vector<double> Ju = {0, 1, 0, 1};
    // Cx is o x n, so with Du: y0 = x0 + z + 0.25 u and y1 = x1 - 0.5 x2.
    std::vector<double> Cx = {1, 0, 0, 1, 0, -0.5, 1, 0};
    std::vector<double> Du = {0.25, 0};
};

struct SwitchedSolverState {
    // Kept so switched_destroy can release both blocks from the state alone.
    PmAllocator* allocator;
    // Owned copy; switched_stored recognises its Jx member by address.
    SwitchedSpec spec;
    // Raised only by the state-derivative and outputs slots; pattern and Jacobian slots leave both
    // counters alone.
    int derivative_calls = 0;
    int output_calls = 0;
};

inline SwitchedSolverState* switched_state(NeSolver* s) {
    return static_cast<SwitchedSolverState*>(s->w70_private);
}

// Mode 0 when the call passes no arguments or an empty mode vector.
inline int switched_mode(const NeDaeArgs* a) {
    return a != nullptr && a->modes.count > 0 ? a->modes.data[0] : 0;
}

// Entries stored where either part of Jx(s) is non-zero, so the pattern never moves.
inline bool switched_stored(const SwitchedSpec& S, const std::vector<double>& D, size_t k) {
    // The check is by address. Only the spec's own Jx member is stored where Jx or Js is non-zero;
    // any other vector, even a copy of Jx, is stored by its own non-zeros.
    return &D == &S.Jx ? (S.Jx[k] != 0.0 || S.Js[k] != 0.0) : D[k] != 0.0;
}

inline size_t switched_nnz(const SwitchedSpec& S, const std::vector<double>& D) {
    size_t z = 0;
    for (size_t k = 0; k < D.size(); ++k) z += switched_stored(S, D, k);
    return z;
}

// Writes the compressed-column pattern of an m x n column-major matrix: jc[j] is where column j
// starts in ir, and ir holds each stored row. For example, Ju (4 x 1) gives jc = {0, 2}, ir = {1,
// 3}.
inline void switched_pattern(const SwitchedSpec& S, void* r, const std::vector<double>& D, size_t m,
                             size_t n) {
    auto* p = static_cast<PmSparsityPattern*>(r);
    int32_t e = 0;
    p->jc[0] = 0;
    for (size_t j = 0; j < n; ++j) {
        for (size_t i = 0; i < m; ++i)
            if (switched_stored(S, D, j * m + i)) p->ir[e++] = static_cast<int32_t>(i);
        p->jc[j + 1] = e;
    }
}

// Same scan order as switched_pattern, so each value matches its row index there. s affects only
// the Jx branch, where an entry that is 0 in some mode is still written and keeps its slot.
inline void switched_values(const SwitchedSpec& S, void* r, const std::vector<double>& D, int s) {
    double* v = static_cast<PmRealVector*>(r)->data;
    for (size_t k = 0; k < D.size(); ++k)
        if (switched_stored(S, D, k)) *v++ = &D == &S.Jx ? S.Jx[k] + s * S.Js[k] : D[k];
}

// One specialization per output slot K. Slots with no case write nothing, and every slot returns
// nullptr.
template <int K>
const char* switched_output(NeSolver* self, const NeDaeArgs* a, void* r, NeDiagTree*) {
    SwitchedSolverState* st = switched_state(self);
    const SwitchedSpec& S = st->spec;
    const int s = switched_mode(a);
    const size_t n = S.n, m = S.m, o = S.o;
    switch (K) {
        case NE_SOLVER_OUT0_MASS_PATTERN:
            switched_pattern(S, r, S.M, n, n);
            break;
        case NE_SOLVER_OUT1_MASS_VALUES:
            switched_values(S, r, S.M, s);
            break;
        case NE_SOLVER_OUT7_DFDX_PATTERN:
            switched_pattern(S, r, S.Jx, n, n);
            break;
        case NE_SOLVER_OUT8_DFDX_VALUES:
            switched_values(S, r, S.Jx, s);
            break;
        case NE_SOLVER_OUT9_DFDU_PATTERN:
            switched_pattern(S, r, S.Ju, n, m);
            break;
        case NE_SOLVER_OUT10_DFDU_VALUES:
            switched_values(S, r, S.Ju, s);
            break;
        case NE_SOLVER_OUT14_DYDX_PATTERN:
            switched_pattern(S, r, S.Cx, o, n);
            break;
        case NE_SOLVER_OUT15_DYDX_VALUES:
            switched_values(S, r, S.Cx, s);
            break;
        case NE_SOLVER_OUT16_DYDU_PATTERN:
        case NE_SOLVER_OUT17_Y_BLOCKS_PATTERN:
            switched_pattern(S, r, S.Du, o, m);
            break;
        case NE_SOLVER_OUT18_DYDU_VALUES:
            switched_values(S, r, S.Du, s);
            break;
        case NE_SOLVER_OUT13_OUTPUTS: {
            ++st->output_calls;
            double* y = static_cast<PmRealVector*>(r)->data;
            for (size_t i = 0; i < o; ++i) {
                y[i] = 0.0;
                // Entry (i, j) of Cx sits at j * o + i, so y[i] is row i of Cx against the
                // variables plus row i of Du against the inputs.
                for (size_t j = 0; j < n; ++j) y[i] += S.Cx[j * o + i] * a->vars.data[j];
                for (size_t j = 0; j < m; ++j) y[i] += S.Du[j * o + i] * a->inputs.data[j];
            }
            break;
        }
        case NE_SOLVER_OUT19_STATE_DERIVATIVES: {
            // Differential rows with a diagonal mass; algebraic entries 0.
            ++st->derivative_calls;
            double* v = static_cast<PmRealVector*>(r)->data;
            for (size_t i = 0; i < n; ++i) {
                double f = 0.0;
                for (size_t j = 0; j < n; ++j)
                    f += (S.Jx[j * n + i] + s * S.Js[j * n + i]) * a->vars.data[j];
                for (size_t j = 0; j < m; ++j) f += S.Ju[j * n + i] * a->inputs.data[j];
                // Dividing row by row solves M x' = F only for a diagonal mass. z's mass row is
                // zero, so its entry is set to 0 rather than divided.
                v[i] = i < S.nd ? f / S.M[i * n + i] : 0.0;
            }
            break;
        }
        default:
            break;
    }
    return nullptr;
}

// The default network's consistent z; other specs have no algebraic variable.
inline const char* switched_solve(NeSolver* self, NeDaeArgs* a, NeDiagTree*) {
    // With no algebraic variable there is nothing to make consistent.
    if (switched_state(self)->spec.n == switched_state(self)->spec.nd) return nullptr;
    const int s = switched_mode(a);
    double* x = a->vars.data;
    // Indices 3 and input 0 are those of the default network. For example, x0 = 1, x2 = 0.5, u =
    // 0.5, s = 1 gives z = 1 / 3.
    x[3] = (x[0] - x[2] + a->inputs.data[0]) / (2.0 + s);
    return nullptr;
}
inline int32_t switched_event(NeSolver*, NeDaeArgs*) { return 0; }

inline void switched_destroy(NeSolver* s) {
    SwitchedSolverState* st = switched_state(s);
    PmAllocator* a = st->allocator;
    // The allocator is read before the destructor frees the spec's vectors. The raw blocks are
    // then released, state before record.
    st->~SwitchedSolverState();
    a->release(a, st);
    a->release(a, s);
}

// A fold expression assigns every slot index its own specialization of switched_output.
template <size_t... K>
void switched_install(NeSolver* s, std::index_sequence<K...>) {
    ((s->output[K] = switched_output<static_cast<int>(K)>), ...);
}

inline NeSolver* switched_solver_create(PmAllocator* a, const SwitchedSpec& spec = {}) {
    auto* s = static_cast<NeSolver*>(a->allocate(a, sizeof(NeSolver), 1));
    // Placement new copies spec into the allocator's block, so later changes to the caller's spec
    // do not reach the record.
    auto* st = new (a->allocate(a, sizeof(SwitchedSolverState), 1)) SwitchedSolverState{a, spec};
    const SwitchedSpec& S = st->spec;
    // Defaults come first so the counts and slots written below override them.
    ne_solver_record_init_defaults(s);
    s->w0_variables = S.n;
    s->w1_differential = S.nd;
    s->w3_inputs = S.m;
    s->w4_input_blocks = 1;
    s->w5_outputs = S.o;
    // Every nnz is counted with switched_stored, the rule the pattern and value slots use, so the
    // sizes agree with what they write.
    s->w6_mass_nnz = switched_nnz(S, S.M);
    s->w10_modes = 1;
    s->w24_dfdx_nnz = switched_nnz(S, S.Jx);
    s->w25_dfdu_nnz = switched_nnz(S, S.Ju);
    s->w27_dydx_nnz = switched_nnz(S, S.Cx);
    s->w28_dydu_nnz = s->w29_y_blocks_nnz = switched_nnz(S, S.Du);
    s->w38_ref_count = 1;
    s->w70_private = st;
    s->op71_destroy = switched_destroy;
    switched_install(s, std::make_index_sequence<NE_SOLVER_OUTPUT_COUNT>{});
    // All six solve hooks share the consistent-z solve; the two event hooks report 0.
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
