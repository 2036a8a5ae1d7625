// Stiffness indicator.

#include "runtime/engine/ne_stiffness_indicator.h"

#include <cmath>
#include <initializer_list>

#include "runtime/engine/ne_diag_tree.h"
#include "runtime/engine/ne_message_table.h"
#include "runtime/engine/ne_stiffness_settings.h"
#include "runtime/foundation/kernels/pm_kernels.h"
#include "runtime/foundation/kernels/pm_two_norm.h"
#include "runtime/foundation/sparse/pm_pattern_ops.h"

namespace {

// Per the system record, method 17 fills the dF/dx pattern and method 18 its values; 50 is the
// message reported on any failure.
constexpr int kMethodPattern = 17;
constexpr int kMethodValues = 18;
constexpr int kMessageFailed = 50;

// The ten counts follow the argument-vector order; slot 2 has one entry and slots 3 and 4 both
// take the input count. The block serves as the pattern's evaluation point and as the fallback
// when compute gets no arguments.
NeDaeArgs* zero_args_of(const NeSystem* s, PmAllocator* a) {
    NeDaeSizes sizes;
    const size_t counts[10] = {s->w8_modes,           s->w7_int_args,      1,
                               s->w4_inputs,          s->w4_inputs,        s->w1_variables,
                               s->w6_discrete_states, s->w21_sample_rates, s->w9_real_extras,
                               s->w10_int_extras};
    for (int k = 0; k < 10; ++k) sizes.count[k] = counts[k];
    return ne_dae_args_create(&sizes, a);
}

// Each member is checked before it is freed, so this serves both a half-built state from create
// and a full one from destroy.
void free_state(NeStiffnessIndicatorState* s) {
    PmAllocator* a = pm_default_allocator();
    pm_linear_solver_destroy(s->a22_solver);
    pm_linear_solver_destroy(s->a22t_solver);
    for (PmSparsityPattern* p : {s->jacobian, s->a22, s->a22t, s->a21, s->a12})
        if (p != nullptr) pm_pattern_free(p, a);
    for (PmRealVector* v : {s->jacobian_values, s->a22_values, s->a22t_values, s->a21_values,
                            s->a12_values, s->r, s->z, s->y})
        if (v != nullptr) pm_real_vector_free(v, a);
    if (s->zero_args != nullptr) ne_dae_args_free(s->zero_args, a);
    a->release(a, s);
}

void destroy(NeStiffnessIndicator* self) {
    free_state(self->state);
    pm_release(pm_default_allocator(), self);
}

const char* failed(NeDiagTree* tree) {
    if (tree == nullptr) return ne_message(kMessageFailed);
    return ne_diag_add(tree, 0, ne_message(kMessageFailed));
}

void zero(PmRealVector* v) {
    for (size_t i = 0; i < v->count; ++i) v->data[i] = 0.0;
}

// For each differential column c, compute forms z = A12 A22^-1 A21(:, c) and scores d = -z[c] -
// sum of |z[j]| over j != c. It keeps the lowest d below the threshold. For example, with the
// default threshold of -100000, z = (200000, 10) for c = 0 gives d = -200010, so column 0
// qualifies.
const char* compute(NeStiffnessIndicator* self, const NeDaeArgs* args, PmIntVector* result,
                    NeDiagTree* tree) {
    NeStiffnessIndicatorState* s = self->state;
    const size_t n = s->n, k = s->k;
    // Flags are written at k + j for j below n - k, so the result must hold at least n entries.
    if (result == nullptr || result->count < n) return failed(tree);
    NeStiffnessSettings settings;
    ne_stiffness_settings_get(&settings);

    NeSystem* sys = s->system;
    sys->method[kMethodValues](sys, args != nullptr ? args : s->zero_args, s->jacobian_values);
    pm_values_block(s->a22_values, s->jacobian_values, s->jacobian, k, n, k, n);
    pm_values_block(s->a21_values, s->jacobian_values, s->jacobian, k, n, 0, k);
    pm_values_block(s->a12_values, s->jacobian_values, s->jacobian, 0, k, k, n);

    PmLinearSolver* lu = s->a22_solver;
    // A status of 1 means the factorisation succeeded; anything else means A22 could not be
    // factored, and message 50 is reported.
    if (lu == nullptr || lu->factor(lu, s->a22_values->data) != 1) return failed(tree);

    bool found = false;
    double best = settings.threshold;
    size_t cand = 0, largest = 0;
    double diag = 0.0, largest_mag = 0.0;
    for (size_t c = 0; c < k; ++c) {
        zero(s->r);
        // Column c of A21 is stored with jc as column starts and ir as rows. Its entries are
        // scattered into the dense vector r, which has one entry per algebraic variable.
        for (int32_t e = s->a21->jc[c]; e < s->a21->jc[c + 1]; ++e)
            s->r->data[s->a21->ir[e]] = s->a21_values->data[e];
        if (lu->solve(lu, s->a22_values->data, s->y->data, s->r->data) != 1) return failed(tree);
        zero(s->z);
        pm_sparse_mul_add(s->z, s->a12_values, s->a12, s->y);
        double off = 0.0;
        for (size_t j = 0; j < k; ++j)
            if (j != c) off += std::fabs(s->z->data[j]);
        const double d = -s->z->data[c] - off;
        // The negated comparison also skips a NaN d. A tie keeps the earlier column.
        if (!(d < best)) continue;
        found = true;
        best = d;
        cand = c;
        diag = s->z->data[c];
        largest = c;
        // The largest off-diagonal entry of z is tracked for the current candidate only. It starts
        // at c with magnitude 0, so when every other entry is zero it stays c.
        largest_mag = 0.0;
        for (size_t j = 0; j < k; ++j) {
            const double m = std::fabs(s->z->data[j]);
            if (j != c && m > largest_mag) largest = j, largest_mag = m;
        }
    }
    if (!found) return nullptr;

    // The candidate itself is chosen when its diagonal is positive and larger than every
    // off-diagonal magnitude. Otherwise the row of largest magnitude is chosen. For example, z =
    // (5, -7) with c = 0 picks 1.
    const size_t chosen = (diag > 0.0 && largest_mag < std::fabs(diag)) ? cand : largest;
    // Row `chosen` of A12, over the algebraic variables.
    zero(s->y);
    // Scanning every column of A12 for entries in row `chosen` yields that row, transposed into y.
    for (size_t j = 0; j < n - k; ++j)
        for (int32_t e = s->a12->jc[j]; e < s->a12->jc[j + 1]; ++e)
            if (static_cast<size_t>(s->a12->ir[e]) == chosen)
                s->y->data[j] = s->a12_values->data[e];

    // No failure is reported from here: an A22' that does not factor leaves r zero, which
    // flags nothing, and the solve's status is not looked at.
    zero(s->r);
    PmLinearSolver* lut = s->a22t_solver;
    if (lut != nullptr) {
        // The A22' values are rebuilt from the A22 values on each call, because method 18
        // refreshes A22 every time.
        pm_values_transpose(s->a22t_values, s->a22t, s->a22_values, s->a22);
        if (lut->factor(lut, s->a22t_values->data) == 1)
            lut->solve(lut, s->a22t_values->data, s->r->data, s->y->data);
    }

    // This gives r = A22^-T A12(chosen, :)^T. An algebraic variable is flagged when |r[j]| exceeds
    // the relative tolerance times the two-norm of r. For example, r = (3, 4) with tolerance 1e-5
    // gives a bound of 5e-5, and both entries are flagged.
    double norm2 = 0.0;
    for (size_t j = 0; j < n - k; ++j) norm2 += s->r->data[j] * s->r->data[j];
    // A sum of squares past the double range would flag nothing (Inf) or everything (0).
    const double bound =
        settings.relative_tolerance *
        pm_two_norm_from_sum(norm2, n - k, [s](size_t j) { return s->r->data[j]; });
    // All result entries are cleared first, including the differential ones, which are never set
    // to 1.
    for (size_t i = 0; i < result->count; ++i) result->data[i] = 0;
    for (size_t j = 0; j < n - k; ++j)
        if (std::fabs(s->r->data[j]) > bound) result->data[k + j] = 1;
    return nullptr;
}

}  // namespace

NeStiffnessIndicator* ne_stiffness_indicator_create(NeSystem* system) {
    // Since n - k sizes r and y, k must not exceed n, or the unsigned difference would wrap.
    if (system == nullptr || system->w3_differential > system->w1_variables) return nullptr;
    if (system->method[kMethodPattern] == nullptr || system->method[kMethodValues] == nullptr)
        return nullptr;
    PmAllocator* a = pm_default_allocator();
    auto* self = pm_alloc<NeStiffnessIndicator>(a, 1);
    auto* s = pm_alloc<NeStiffnessIndicatorState>(a, 1);
    if (self == nullptr || s == nullptr) {
        pm_release(a, s);
        pm_release(a, self);
        return nullptr;
    }
    const size_t n = system->w1_variables, k = system->w3_differential;
    s->n = n;
    s->k = k;
    s->system = system;
    s->zero_args = zero_args_of(system, a);
    // Slot 17's allocator supplies the pattern object, which is then filled by evaluating method
    // 17 once at the zero block.
    s->jacobian = static_cast<PmSparsityPattern*>(system->allocate[kMethodPattern](system, a));
    if (s->zero_args != nullptr && s->jacobian != nullptr) {
        system->method[kMethodPattern](system, s->zero_args, s->jacobian);
        s->jacobian_values = pm_real_vector_new(pm_pattern_nnz(s->jacobian), a);
        // The three blocks are cut from the filled pattern using the same row and column ranges
        // that compute later uses for the values.
        s->a22 = pm_pattern_block(s->jacobian, k, n, k, n, a);
        s->a21 = pm_pattern_block(s->jacobian, k, n, 0, k, a);
        s->a12 = pm_pattern_block(s->jacobian, 0, k, k, n, a);
    }
    if (s->a22 != nullptr) s->a22t = pm_pattern_transpose(s->a22, a);
    if (s->a22 != nullptr && s->a21 != nullptr && s->a12 != nullptr && s->a22t != nullptr) {
        s->a22_values = pm_real_vector_new(pm_pattern_nnz(s->a22), a);
        s->a22t_values = pm_real_vector_new(pm_pattern_nnz(s->a22t), a);
        s->a21_values = pm_real_vector_new(pm_pattern_nnz(s->a21), a);
        s->a12_values = pm_real_vector_new(pm_pattern_nnz(s->a12), a);
    }
    // The work vectors are allocated regardless of earlier failures, so one check below covers
    // every piece.
    s->r = pm_real_vector_new(n - k, a);
    s->z = pm_real_vector_new(k, a);
    s->y = pm_real_vector_new(n - k, a);
    if (s->jacobian_values == nullptr || s->a22_values == nullptr || s->a22t_values == nullptr ||
        s->a21_values == nullptr || s->a12_values == nullptr || s->r == nullptr ||
        s->z == nullptr || s->y == nullptr) {
        // Any missing piece releases everything built so far and yields NULL.
        free_state(s);
        a->release(a, self);
        return nullptr;
    }
    // A block the sparse LU cannot take (empty, say) leaves its solver absent:
    // compute then reports the failed factorisation.
    const PmLinearSolverKind* kind = pm_lu_solver_factory();
    // A create status other than 1 counts as failure.
    if (kind->create(kind, &s->a22_solver, s->a22) != 1) s->a22_solver = nullptr;
    if (kind->create(kind, &s->a22t_solver, s->a22t) != 1) s->a22t_solver = nullptr;
    self->state = s;
    self->compute = compute;
    self->destroy = destroy;
    return self;
}
