// A small network system built from closed-form equations M·x' = f(x), for the initial-condition
// tests: constant mass entries, a dense Jacobian of f, target expressions c(x) (optionally with
// a constant xdot term), variable targets and priorities, bounds and discrete states that only
// enter through their targets. Optional integer arguments (argument vector 1), which method 64
// sets, may switch f and its Jacobian.
#pragma once
#include <cmath>
#include <functional>
#include <utility>
#include <vector>

#include "runtime/engine/ne_solver_config.h"
#include "runtime/engine/ne_system.h"
#include "runtime/foundation/sparse/pm_pattern.h"

namespace msp_test {

// The configuration values the modules use: continuation budget 100, tolerance 1e-9.
inline NeSolverConfig modules_config() {
    // c{} value-initializes, so every field not set below is zero.
    NeSolverConfig c{};
    c.continuation_budget = 100;
    c.tolerance = 1e-9;
    return c;
}

// n is both the variable and the equation count, nd the differential count, mw the real discrete
// state count and nt the target count. Optional vectors shorter than their count are padded by the
// methods below: priorities and flags with 0, free_of_xdot with 1, and bounds with infinities.
struct DaeModel {
    size_t n = 0, nd = 0, mw = 0, nt = 0;
    // mass_pattern writes rows in the listed order while counting entries per column, so the list
    // must already be grouped by ascending column for ir to line up with jc.
    std::vector<std::pair<int, int>> mass_entries;  // (row, column), column order
    std::vector<double> mass_values;
    std::function<void(const double* x, double* f)> f;
    std::function<void(const double* x, double* J)> dfdx;  // row-major n x n
    std::function<void(const double* x, double* c)> c;
    std::function<void(const double* x, double* J)> dcdx;  // row-major nt x n
    std::vector<double> dcdxdot;                           // row-major nt x n, or empty
    std::vector<double> targets;                           // method 47
    std::vector<int32_t> var_priority, w_priority, target_priority;
    std::vector<uint8_t> target_bit0, free_of_xdot;
    std::vector<double> lower, upper;  // empty: unbounded
    std::vector<double> w_start;       // what the discrete update writes
    std::vector<uint8_t> eq_flag66;    // flagged equations (empty: none)
    std::vector<uint8_t> eq_flag13;    // flagged by method 13 (empty: none)
    std::vector<int32_t> int_args;     // what method 64 writes (empty: no integer arguments)
    // f and its Jacobian under the integer arguments; used in place of f and dfdx when set.
    std::function<void(const double* x, const int32_t* m, double* f)> f_int;
    std::function<void(const double* x, const int32_t* m, double* J)> dfdx_int;
    uint8_t mass_constant = 1, index_reduction = 0;
    double eq_tol = 1e-10;
};

// Owns the system record and the storage its pointers refer to. sys.w416_private points at this
// object, and the static methods recover the model through of(). Copying is deleted, and with no
// move constructor declared a DaeSystem cannot be moved either, so that pointer stays valid.
struct DaeSystem {
    NeSystem sys{};
    DaeModel model;
    std::vector<NeVariableRecord> vars, discrete;
    std::vector<NeTargetRecord> targets;
    std::vector<double> dense;

    explicit DaeSystem(DaeModel s) : model(std::move(s)) {
        ne_system_record_init_defaults(&sys);
        sys.w0_ref_count = 1;
        sys.w416_private = this;
        const size_t n = model.n, nt = model.nt;
        sys.w1_variables = n;
        sys.w2_equations = n;
        sys.w3_differential = model.nd;
        sys.w6_discrete_states = model.mw;
        sys.w7_int_args = model.int_args.size();
        sys.w22_targets = nt;
        sys.w24_mass_nnz = model.mass_entries.size();
        // Every Jacobian is dense: n·n for dF/dx and nt·n for the target Jacobians. The xdot
        // Jacobian has 0 entries when dcdxdot is empty.
        sys.w25_dfdx_nnz = n * n;
        sys.w41_dgdx_nnz = 0;
        sys.w43_target_dx_nnz = nt * n;
        sys.w45_target_dxdot_nnz = model.dcdxdot.empty() ? 0 : nt * n;
        sys.f2_mass_constant = model.mass_constant;
        sys.f6_dynamic_index_reduction = model.index_reduction;
        vars.resize(n);
        for (size_t i = 0; i < n; ++i)
            vars[i].priority = i < model.var_priority.size() ? model.var_priority[i] : 0;
        discrete.resize(model.mw);
        for (size_t j = 0; j < model.mw; ++j)
            discrete[j].priority = j < model.w_priority.size() ? model.w_priority[j] : 0;
        targets.resize(nt);
        for (size_t k = 0; k < nt; ++k)
            targets[k].flags = k < model.target_bit0.size() ? model.target_bit0[k] : 0;
        // The vectors are not resized after this point, so these record pointers stay valid.
        sys.w63_targets = targets.data();
        sys.w64_variables = vars.data();
        sys.w65_discrete_states = discrete.data();
        // The scratch holds (n + nt + 1)(n + 1) doubles, at least both n·n and nt·n, which
        // dfdx_values and dcdx_values write before transposing.
        dense.resize((n + nt + 1) * (n + 1));
        sys.method[NE_M0_MASS_PATTERN] = mass_pattern;
        sys.method[NE_M1_MASS_VALUES] = mass_values;
        sys.method[NE_M12_RESIDUAL] = rhs;
        sys.method[NE_M17_DFDX_PATTERN] = dense_pattern;
        sys.method[NE_M18_DFDX_VALUES] = dfdx_values;
        sys.method[NE_M42_G_RESIDUAL] = zero_vector;
        sys.method[NE_M47_START_VALUES] = target_values;
        sys.method[NE_M90_EQUATION_TOLERANCES] = tolerances;
        sys.method[NE_M91_LOWER_BOUNDS] = lower;
        sys.method[NE_M92_UPPER_BOUNDS] = upper;
        sys.method[NE_M66_NONCONST_DFDX] = eq_flags;
        sys.method[NE_M13_EQUATION_FLAGS_A] = eq_flags13;
        // Method 64 is set only with integer arguments, methods 48 to 56 only with targets, and 57
        // and 58 only with a dcdxdot matrix. Otherwise those slots keep what
        // ne_system_record_init_defaults left.
        if (!model.int_args.empty()) sys.method[NE_M64_INT_ARGS] = int_args_values;
        if (nt > 0) {
            sys.method[NE_M48_TARGET_RESIDUALS] = c_values;
            sys.method[NE_M49_TARGET_DX_PATTERN] = dense_pattern;
            sys.method[NE_M50_TARGET_DX_VALUES] = dcdx_values;
            sys.method[NE_M54_TARGET_CLASSES] = priorities;
            sys.method[NE_M56_TARGET_FLAGS_NO_XDOT] = free_flags;
            if (!model.dcdxdot.empty()) {
                sys.method[NE_M57_TARGET_DXDOT_PATTERN] = dense_pattern;
                sys.method[NE_M58_TARGET_DXDOT_VALUES] = dcdxdot_values;
            }
        }
        // The discrete update goes into its own operation field, not a method slot.
        sys.op402_discrete_update = discrete_update;
    }
    DaeSystem(const DaeSystem&) = delete;
    DaeSystem& operator=(const DaeSystem&) = delete;
    NeSystem* get() { return &sys; }

    static DaeSystem* of(NeSystem* s) { return static_cast<DaeSystem*>(s->w416_private); }
    static double* real(void* r) { return static_cast<PmRealVector*>(r)->data; }

    // Every dense pattern of the fixture: all rows of all columns.
    static int32_t dense_pattern(NeSystem*, const NeDaeArgs*, void* r) {
        auto* p = static_cast<PmSparsityPattern*>(r);
        size_t k = 0;
        for (size_t j = 0; j < p->n; ++j) {
            p->jc[j] = static_cast<int32_t>(k);
            for (size_t i = 0; i < p->m; ++i) p->ir[k++] = static_cast<int32_t>(i);
        }
        p->jc[p->n] = static_cast<int32_t>(k);
        return 0;
    }
    // Rewrites a row-major m × n matrix in column order to match dense_pattern. For example, a 2 ×
    // 2 {a, b, c, d} becomes {a, c, b, d}.
    static void to_columns(const double* rowmajor, size_t m, size_t n, double* out) {
        for (size_t j = 0; j < n; ++j)
            for (size_t i = 0; i < m; ++i) out[j * m + i] = rowmajor[i * n + j];
    }
    // Counts each column's entries into jc[column + 1], then turns the counts into starts with a
    // running sum. For the pendulum's diagonal entries that gives jc = {0, 1, 2, 3, 4, 4}, and for
    // the circuit it gives jc = {0, 1, 1}.
    static int32_t mass_pattern(NeSystem* s, const NeDaeArgs*, void* r) {
        auto* p = static_cast<PmSparsityPattern*>(r);
        const auto& e = of(s)->model.mass_entries;
        for (size_t j = 0; j <= p->n; ++j) p->jc[j] = 0;
        for (size_t k = 0; k < e.size(); ++k) {
            p->ir[k] = e[k].first;
            ++p->jc[e[k].second + 1];
        }
        for (size_t j = 0; j < p->n; ++j) p->jc[j + 1] += p->jc[j];
        return 0;
    }
    // The values follow mass_entries, entry for entry.
    static int32_t mass_values(NeSystem* s, const NeDaeArgs*, void* r) {
        const auto& v = of(s)->model.mass_values;
        for (size_t k = 0; k < v.size(); ++k) real(r)[k] = v[k];
        return 0;
    }
    // When f_int is set it takes precedence over f and is passed the block's integer discrete
    // data.
    static int32_t rhs(NeSystem* s, const NeDaeArgs* a, void* r) {
        const DaeModel& m = of(s)->model;
        if (m.f_int)
            m.f_int(a->vars.data, a->int_discrete.data, real(r));
        else
            m.f(a->vars.data, real(r));
        return 0;
    }
    // Writes the row-major Jacobian into the shared dense scratch and then transposes it into the
    // output. Calls on the same DaeSystem therefore must not overlap.
    static int32_t dfdx_values(NeSystem* s, const NeDaeArgs* a, void* r) {
        DaeSystem* d = of(s);
        if (d->model.dfdx_int)
            d->model.dfdx_int(a->vars.data, a->int_discrete.data, d->dense.data());
        else
            d->model.dfdx(a->vars.data, d->dense.data());
        to_columns(d->dense.data(), d->model.n, d->model.n, real(r));
        return 0;
    }
    static int32_t c_values(NeSystem* s, const NeDaeArgs* a, void* r) {
        of(s)->model.c(a->vars.data, real(r));
        return 0;
    }
    static int32_t dcdx_values(NeSystem* s, const NeDaeArgs* a, void* r) {
        DaeSystem* d = of(s);
        d->model.dcdx(a->vars.data, d->dense.data());
        to_columns(d->dense.data(), d->model.nt, d->model.n, real(r));
        return 0;
    }
    // dcdxdot is constant, so the block is ignored.
    static int32_t dcdxdot_values(NeSystem* s, const NeDaeArgs*, void* r) {
        DaeSystem* d = of(s);
        to_columns(d->model.dcdxdot.data(), d->model.nt, d->model.n, real(r));
        return 0;
    }
    // Serves as the residual of method 42. With w41_dgdx_nnz at 0 there are no dg/dx entries.
    static int32_t zero_vector(NeSystem*, const NeDaeArgs*, void* r) {
        auto* v = static_cast<PmRealVector*>(r);
        for (size_t i = 0; i < v->count; ++i) v->data[i] = 0.0;
        return 0;
    }
    static int32_t target_values(NeSystem* s, const NeDaeArgs*, void* r) {
        const auto& t = of(s)->model.targets;
        for (size_t i = 0; i < t.size(); ++i) real(r)[i] = t[i];
        return 0;
    }
    static int32_t tolerances(NeSystem* s, const NeDaeArgs*, void* r) {
        auto* v = static_cast<PmRealVector*>(r);
        // Every equation gets the same tolerance, eq_tol.
        for (size_t i = 0; i < v->count; ++i) v->data[i] = of(s)->model.eq_tol;
        return 0;
    }
    // Positions past the given bounds become -INFINITY (lower) or INFINITY (upper). An empty
    // vector therefore leaves every variable unbounded on that side.
    static int32_t bounds(NeSystem* s, void* r, bool upper_bound) {
        auto* v = static_cast<PmRealVector*>(r);
        const auto& b = upper_bound ? of(s)->model.upper : of(s)->model.lower;
        for (size_t i = 0; i < v->count; ++i)
            v->data[i] = i < b.size() ? b[i] : (upper_bound ? INFINITY : -INFINITY);
        return 0;
    }
    static int32_t lower(NeSystem* s, const NeDaeArgs*, void* r) { return bounds(s, r, false); }
    static int32_t upper(NeSystem* s, const NeDaeArgs*, void* r) { return bounds(s, r, true); }
    static int32_t eq_flags(NeSystem* s, const NeDaeArgs*, void* r) {
        auto* v = static_cast<PmBoolVector*>(r);
        const auto& f = of(s)->model.eq_flag66;
        for (size_t i = 0; i < v->count; ++i) v->data[i] = i < f.size() ? f[i] : 0;
        return 0;
    }
    static int32_t eq_flags13(NeSystem* s, const NeDaeArgs*, void* r) {
        auto* v = static_cast<PmBoolVector*>(r);
        const auto& f = of(s)->model.eq_flag13;
        for (size_t i = 0; i < v->count; ++i) v->data[i] = i < f.size() ? f[i] : 0;
        return 0;
    }
    static int32_t int_args_values(NeSystem* s, const NeDaeArgs*, void* r) {
        auto* v = static_cast<PmIntVector*>(r);
        const auto& m = of(s)->model.int_args;
        // Copies only up to the shorter of the output and int_args, leaving any further output
        // entries untouched.
        for (size_t i = 0; i < v->count && i < m.size(); ++i) v->data[i] = m[i];
        return 0;
    }
    static int32_t priorities(NeSystem* s, const NeDaeArgs*, void* r) {
        auto* v = static_cast<PmIntVector*>(r);
        const auto& p = of(s)->model.target_priority;
        for (size_t i = 0; i < v->count; ++i) v->data[i] = i < p.size() ? p[i] : 0;
        return 0;
    }
    static int32_t free_flags(NeSystem* s, const NeDaeArgs*, void* r) {
        auto* v = static_cast<PmBoolVector*>(r);
        const auto& f = of(s)->model.free_of_xdot;
        // Targets past free_of_xdot default to 1, not 0.
        for (size_t i = 0; i < v->count; ++i) v->data[i] = i < f.size() ? f[i] : 1;
        return 0;
    }
    // Overwrites the block's real discrete states with w_start, stopping at whichever of the two
    // is shorter.
    static int32_t discrete_update(NeSystem* s, NeDaeArgs* a) {
        const auto& w = of(s)->model.w_start;
        for (size_t j = 0; j < a->real_discrete.count && j < w.size(); ++j)
            a->real_discrete.data[j] = w[j];
        return 0;
    }
};

// An RC circuit with an algebraic node: source 1 V, R1 = 1 between source and node, R2 = 3
// between node and capacitor, C = 2. x = (capacitor voltage, node voltage).
inline DaeModel rc_circuit() {
    DaeModel s;
    s.n = 2;
    s.nd = 1;
    s.mass_entries = {{0, 0}};
    s.mass_values = {2.0};
    // Row 0 is the capacitor current (vn - vC)/R2 with R2 = 3, and its mass entry 2.0 is C. Row 1
    // is the current balance at the node, which has no mass entry and so is algebraic.
    s.f = [](const double* x, double* f) {
        f[0] = (x[1] - x[0]) / 3.0;
        f[1] = (1.0 - x[1]) / 1.0 - (x[1] - x[0]) / 3.0;
    };
    // Row-major partials: row 0 is (-1/3, 1/3) and row 1 is (1/3, -1 - 1/3).
    s.dfdx = [](const double*, double* J) {
        J[0] = -1.0 / 3.0, J[1] = 1.0 / 3.0;
        J[2] = 1.0 / 3.0, J[3] = -1.0 - 1.0 / 3.0;
    };
    s.targets = {0.5, 0.5};
    s.var_priority = {3, 0};
    return s;
}

// The pendulum of length 1 in index-1 form: x = (px, py, u, v, lambda), gravity 9.81.
inline DaeModel pendulum() {
    DaeModel s;
    s.n = 5;
    s.nd = 4;
    s.mass_entries = {{0, 0}, {1, 1}, {2, 2}, {3, 3}};
    s.mass_values = {1.0, 1.0, 1.0, 1.0};
    // Rows 0 to 3 are the kinematics and dynamics with unit mass. Row 4 is the length constraint
    // differentiated twice: u² + v² - λ(px² + py²) - 9.81·py = 0.
    s.f = [](const double* x, double* f) {
        f[0] = x[2];
        f[1] = x[3];
        f[2] = -x[4] * x[0];
        f[3] = -x[4] * x[1] - 9.81;
        f[4] = x[2] * x[2] + x[3] * x[3] - x[4] * (x[0] * x[0] + x[1] * x[1]) - 9.81 * x[1];
    };
    s.dfdx = [](const double* x, double* J) {
        // Row-major 5 × 5. For example, row 4 holds -2λ·px for px and -2λ·py - 9.81 for py.
        const double rows[25] = {0,
                                 0,
                                 1,
                                 0,
                                 0,  //
                                 0,
                                 0,
                                 0,
                                 1,
                                 0,  //
                                 -x[4],
                                 0,
                                 0,
                                 0,
                                 -x[0],  //
                                 0,
                                 -x[4],
                                 0,
                                 0,
                                 -x[1],  //
                                 -2 * x[4] * x[0],
                                 -2 * x[4] * x[1] - 9.81,
                                 2 * x[2],
                                 2 * x[3],
                                 -(x[0] * x[0] + x[1] * x[1])};
        for (int i = 0; i < 25; ++i) J[i] = rows[i];
    };
    // The position (0.6, -0.8) lies on the unit circle, and the velocity (0.8, 0.6) is tangent to
    // it, since 0.6·0.8 - 0.8·0.6 = 0.
    s.targets = {0.6, -0.8, 0.8, 0.6, 0.0};
    s.var_priority = {3, 3, 3, 3, 0};
    return s;
}

}  // namespace msp_test
