/*
 * Builds a heap-allocated network system record whose method table computes the toy model's
 * equations. Every sizing method checks w1_variables first, so a record built without variables
 * writes nothing into its empty results. ne_system_record_init_defaults runs before the toy fills
 * the method table, so the toy's methods replace the defaults. A private block, reached through
 * w416_private, counts destroy calls and may hold one wrapped record. toy_destroy releases the
 * wrapped record, then the private block, then the record itself.
 */
#pragma once
// A small hand-built network system shared by the engine tests:
//   x0' = -x0 + u      (differential)
//   0   = x1 - 2 x0    (algebraic)
//   y   = x1
// with Jacobians dF/dx = [-1 0; -2 1], dF/du = [1; 0], dy/dx = [0 1],
// one mode (start 3), one real discrete state (start 0.25), start values
// x = (1, 2). With variables = false it has no variables or equations and only
// its output y = 2u carries a value.

#include <cstring>

#include "runtime/engine/ne_system.h"
#include "runtime/foundation/sparse/pm_pattern.h"

namespace msp_test {

// Per-record test state, reached through w416_private.
struct ToyPrivate {
    int* destroyed;   // incremented by the destroy operation
    NeSystem* inner;  // a wrapped record (stage toys), released on destroy
    // The allocator that made this block; destroy releases the block through it rather than
    // through the allocator it is given.
    PmAllocator* allocator;
};

inline ToyPrivate* toy_private(NeSystem* s) { return static_cast<ToyPrivate*>(s->w416_private); }

// Fills every method slot that has no toy-specific method: it writes nothing and reports success.
inline int32_t toy_nothing(NeSystem*, const NeDaeArgs*, void*) { return 0; }

inline int32_t toy_mass_pattern(NeSystem* s, const NeDaeArgs*, void* r) {
    auto* p = static_cast<PmSparsityPattern*>(r);
    if (s->w1_variables == 0) return 0;
    // Column-compressed: jc = {0, 1, 1} gives column 0 one entry at row 0 and column 1 none. So
    // only x0, the differential variable, has a mass entry.
    p->jc[0] = 0, p->jc[1] = 1, p->jc[2] = 1;
    p->ir[0] = 0;
    return 0;
}
inline int32_t toy_mass_values(NeSystem* s, const NeDaeArgs*, void* r) {
    if (s->w1_variables != 0) static_cast<PmRealVector*>(r)->data[0] = 1.0;
    return 0;
}
inline int32_t toy_residual(NeSystem* s, const NeDaeArgs* a, void* r) {
    // Returns before touching the result when there are no variables.
    if (s->w1_variables == 0) return 0;
    double* f = static_cast<PmRealVector*>(r)->data;
    f[0] = -a->vars.data[0] + a->inputs.data[0];
    f[1] = a->vars.data[1] - 2.0 * a->vars.data[0];
    return 0;
}
// dF/dx: column 0 holds rows 0 and 1, column 1 holds row 1.
inline int32_t toy_dfdx_pattern(NeSystem* s, const NeDaeArgs*, void* r) {
    auto* p = static_cast<PmSparsityPattern*>(r);
    if (s->w1_variables == 0) return 0;
    p->jc[0] = 0, p->jc[1] = 2, p->jc[2] = 3;
    p->ir[0] = 0, p->ir[1] = 1, p->ir[2] = 1;
    return 0;
}
inline int32_t toy_dfdx_values(NeSystem* s, const NeDaeArgs*, void* r) {
    if (s->w1_variables == 0) return 0;
    double* v = static_cast<PmRealVector*>(r)->data;
    // Values are in pattern order: (0,0) = -1, (1,0) = -2 and (1,1) = 1.
    v[0] = -1.0, v[1] = -2.0, v[2] = 1.0;
    return 0;
}
inline int32_t toy_dfdu_pattern(NeSystem* s, const NeDaeArgs*, void* r) {
    auto* p = static_cast<PmSparsityPattern*>(r);
    if (s->w1_variables == 0) return 0;
    // The single entry in column 0 is at row 0.
    p->jc[0] = 0, p->jc[1] = 1;
    p->ir[0] = 0;
    return 0;
}
inline int32_t toy_dydx_pattern(NeSystem* s, const NeDaeArgs*, void* r) {
    auto* p = static_cast<PmSparsityPattern*>(r);
    if (s->w1_variables == 0) return 0;
    // jc = {0, 0, 1} leaves column 0 empty and puts the single entry of column 1 at row 0.
    p->jc[0] = 0, p->jc[1] = 0, p->jc[2] = 1;
    p->ir[0] = 0;
    return 0;
}
inline int32_t toy_unit_values(NeSystem*, const NeDaeArgs*, void* r) {
    auto* v = static_cast<PmRealVector*>(r);
    // Sets every entry to 1.0; this serves as the values for both dF/du and dy/dx.
    for (size_t i = 0; i < v->count; ++i) v->data[i] = 1.0;
    return 0;
}
inline int32_t toy_outputs(NeSystem* s, const NeDaeArgs* a, void* r) {
    double* y = static_cast<PmRealVector*>(r)->data;
    // Without variables there is no x1 to read, so the output is computed from the input instead.
    y[0] = s->w1_variables == 0 ? 2.0 * a->inputs.data[0] : a->vars.data[1];
    return 0;
}
inline int32_t toy_start_values(NeSystem* s, const NeDaeArgs*, void* r) {
    if (s->w1_variables == 0) return 0;
    double* x = static_cast<PmRealVector*>(r)->data;
    x[0] = 1.0, x[1] = 2.0;
    return 0;
}
// Flag method k writes (k + i) % 3 into entry i: values 0, 1 and 2 all occur.
template <int K>
int32_t toy_flags(NeSystem*, const NeDaeArgs*, void* r) {
    auto* v = static_cast<PmBoolVector*>(r);
    // For K = 13 the entries run 1, 2, 0, 1 and so on.
    for (size_t i = 0; i < v->count; ++i) v->data[i] = static_cast<uint8_t>((K + i) % 3);
    return 0;
}

inline void toy_destroy(NeSystem* s, PmAllocator* a) {
    ToyPrivate* p = toy_private(s);
    ++*p->destroyed;
    // The wrapped record is released through the allocator passed to destroy.
    if (p->inner != nullptr) ne_system_release(p->inner, a);
    p->allocator->release(p->allocator, p);
    // The private block is freed before the record because it was read through the record's
    // pointer, and its fields were needed until then.
    a->release(a, s);
}

// Ignores the index and always returns the single wrapped record.
inline NeSystem* toy_inner(NeSystem* s, int32_t) { return toy_private(s)->inner; }

inline NeVariableRecord toy_discrete_record() {
    // Every field not set below stays zero.
    NeVariableRecord r{};
    r.name = "d";
    r.block_path = "toy/D";
    r.nominal = 1.0;
    r.start = 0.25;
    return r;
}
// Declared inline at namespace scope, so every test that includes this header points at the same
// records.
inline const NeVariableRecord kToyDiscrete[1] = {toy_discrete_record()};
inline const NeModeRecord kToyModes[1] = {{"m", 0, "toy/M", 3, 0, "m"}};

// The toy record, built the way every builder builds (count 1, defaults first).
inline NeSystem* toy_system_create(PmAllocator* a, int* destroyed, bool variables = true,
                                   NeSystem* inner = nullptr) {
    auto* s = static_cast<NeSystem*>(a->allocate(a, sizeof(NeSystem), 1));
    auto* p = static_cast<ToyPrivate*>(a->allocate(a, sizeof(ToyPrivate), 1));
    *p = {destroyed, inner, a};
    // The same count is used for both variables and equations.
    const uint64_t n = variables ? 2 : 0;
    s->w1_variables = n;
    s->w2_equations = n;
    s->w3_differential = variables ? 1 : 0;
    s->w4_inputs = 1;
    s->w5_outputs = 1;
    s->w6_discrete_states = 1;
    s->w8_modes = 1;
    s->w24_mass_nnz = variables ? 1 : 0;
    s->w25_dfdx_nnz = variables ? 3 : 0;
    s->w27_dfdu_nnz = variables ? 1 : 0;
    s->w34_dydx_nnz = variables ? 1 : 0;
    s->w65_discrete_states = kToyDiscrete;
    s->w66_modes = kToyModes;
    s->f7_no_post_update = 1;
    ne_system_record_init_defaults(s);
    // Overwrites every slot that the defaults filled before the toy methods are assigned.
    for (auto& m : s->method) m = toy_nothing;
    s->method[NE_M0_MASS_PATTERN] = toy_mass_pattern;
    s->method[NE_M1_MASS_VALUES] = toy_mass_values;
    s->method[NE_M12_RESIDUAL] = toy_residual;
    s->method[NE_M17_DFDX_PATTERN] = toy_dfdx_pattern;
    s->method[NE_M18_DFDX_VALUES] = toy_dfdx_values;
    s->method[NE_M22_DFDU_PATTERN] = toy_dfdu_pattern;
    s->method[NE_M23_DFDU_VALUES] = toy_unit_values;
    s->method[NE_M32_DYDX_PATTERN] = toy_dydx_pattern;
    s->method[NE_M33_DYDX_VALUES] = toy_unit_values;
    s->method[NE_M31_OUTPUTS] = toy_outputs;
    s->method[NE_M47_START_VALUES] = toy_start_values;
    s->method[NE_M13_EQUATION_FLAGS_A] = toy_flags<NE_M13_EQUATION_FLAGS_A>;
    s->method[NE_M14_EQUATION_FLAGS_B] = toy_flags<NE_M14_EQUATION_FLAGS_B>;
    s->method[NE_M15_EQUATION_FLAGS_C] = toy_flags<NE_M15_EQUATION_FLAGS_C>;
    s->method[NE_M16_EQUATION_FLAGS_D] = toy_flags<NE_M16_EQUATION_FLAGS_D>;
    s->method[NE_M66_NONCONST_DFDX] = toy_flags<NE_M66_NONCONST_DFDX>;
    s->method[NE_M67_NONCONST_DFDU] = toy_flags<NE_M67_NONCONST_DFDU>;
    s->method[NE_M68_NONCONST_DFDT] = toy_flags<NE_M68_NONCONST_DFDT>;
    s->method[NE_M69_EQUATION_FLAGS_E] = toy_flags<NE_M69_EQUATION_FLAGS_E>;
    s->op401_initialise = ne_system_initialise_default;
    s->op405_destroy = toy_destroy;
    // The inner-system hook is set only when a record is wrapped.
    if (inner != nullptr) s->op408_inner_system = toy_inner;
    s->w416_private = p;
    // The record starts with one reference, held by the caller.
    s->w0_ref_count = 1;
    return s;
}

}  // namespace msp_test
