/*
 * Builds Robertson's stiff kinetics DAE as an NeSystem test object whose callbacks fill results in
 * place. robertson_system_create allocates the record, sets its sizes and tables, lets
 * ne_system_record_init_defaults fill the remaining fields, then points every method slot at a
 * no-op before overriding the flag, pattern, value, residual and tolerance slots. Patterns are
 * compressed column: jc holds column starts and ir row indices, and the value callbacks write in
 * that same column order.
 */
#pragma once
// Robertson's chemical kinetics in its index-1 DAE form, as a network system:
//   y1' = -0.04 y1 + 1e4 y2 y3
//   y2' =  0.04 y1 - 1e4 y2 y3 - 3e7 y2^2
//   0   =  y1 + y2 + y3 - 1
// M = diag(1, 1, 0) stored on its two differential entries; dF/dx stored dense.

#include "runtime/engine/ne_system.h"
#include "runtime/foundation/sparse/pm_pattern.h"

namespace msp_test {

inline int32_t rob_nothing(NeSystem*, const NeDaeArgs*, void*) { return 0; }
inline int32_t rob_mass_pattern(NeSystem*, const NeDaeArgs*, void* r) {
    auto* p = static_cast<PmSparsityPattern*>(r);
    // Column starts 0, 1, 2, 2: y1 and y2 each hold one diagonal entry and y3's column is empty,
    // so the constraint row has no mass term.
    p->jc[0] = 0, p->jc[1] = 1, p->jc[2] = 2, p->jc[3] = 2;
    p->ir[0] = 0, p->ir[1] = 1;
    return 0;
}
inline int32_t rob_mass_values(NeSystem*, const NeDaeArgs*, void* r) {
    double* v = static_cast<PmRealVector*>(r)->data;
    v[0] = 1.0, v[1] = 1.0;
    return 0;
}
inline int32_t rob_residual(NeSystem*, const NeDaeArgs* a, void* r) {
    const double* y = a->vars.data;
    double* f = static_cast<PmRealVector*>(r)->data;
    f[0] = -0.04 * y[0] + 1e4 * y[1] * y[2];
    f[1] = 0.04 * y[0] - 1e4 * y[1] * y[2] - 3e7 * y[1] * y[1];
    f[2] = y[0] + y[1] + y[2] - 1.0;
    return 0;
}
inline int32_t rob_dense_pattern(NeSystem*, const NeDaeArgs*, void* r) {
    auto* p = static_cast<PmSparsityPattern*>(r);
    // Every column holds three entries, so column c starts at 3c (0, 3, 6, 9), and ir cycles rows
    // 0, 1, 2 within each column.
    for (int c = 0; c <= 3; ++c) p->jc[c] = 3 * c;
    for (int e = 0; e < 9; ++e) p->ir[e] = e % 3;
    return 0;
}
inline int32_t rob_jacobian(NeSystem*, const NeDaeArgs* a, void* r) {
    const double* y = a->vars.data;
    double* v = static_cast<PmRealVector*>(r)->data;
    // column y1, column y2, column y3
    v[0] = -0.04, v[1] = 0.04, v[2] = 1.0;
    // Column y2: the derivative of 1e4 y2 y3 is 1e4 y3 and of -3e7 y2^2 is -6e7 y2; at y = (1, 0,
    // 0) this column is 0, 0, 1.
    v[3] = 1e4 * y[2], v[4] = -1e4 * y[2] - 6e7 * y[1], v[5] = 1.0;
    v[6] = 1e4 * y[1], v[7] = -1e4 * y[1], v[8] = 1.0;
    return 0;
}
inline int32_t rob_tolerances(NeSystem*, const NeDaeArgs*, void* r) {
    auto* v = static_cast<PmRealVector*>(r);
    for (size_t i = 0; i < v->count; ++i) v->data[i] = 1e-12;
    return 0;
}
inline int32_t rob_flags_clear(NeSystem*, const NeDaeArgs*, void* r) {
    auto* v = static_cast<PmBoolVector*>(r);
    for (size_t i = 0; i < v->count; ++i) v->data[i] = 0;
    return 0;
}
// The two kinetic equations have state-dependent Jacobian entries.
inline int32_t rob_nonconstant_jacobian(NeSystem*, const NeDaeArgs*, void* r) {
    auto* v = static_cast<PmBoolVector*>(r);
    // Indices 0 and 1 are set and every later index is cleared.
    for (size_t i = 0; i < v->count; ++i) v->data[i] = i < 2;
    return 0;
}
inline void rob_destroy(NeSystem* s, PmAllocator* a) { a->release(a, s); }

template <class Record>
inline Record named_record(const char* name) {
    // Value-initialises every other field before the name is set.
    Record r{};
    r.name = name;
    return r;
}
inline const NeVariableRecord kRobVariables[3] = {named_record<NeVariableRecord>("y1"),
                                                  named_record<NeVariableRecord>("y2"),
                                                  named_record<NeVariableRecord>("y3")};
inline const NeEquationRecord kRobEquations[3] = {named_record<NeEquationRecord>("r1"),
                                                  named_record<NeEquationRecord>("r2"),
                                                  named_record<NeEquationRecord>("c")};

// Reference count 1, freed through a.
inline NeSystem* robertson_system_create(PmAllocator* a) {
    auto* s = static_cast<NeSystem*>(a->allocate(a, sizeof(NeSystem), 1));
    s->w1_variables = s->w2_equations = 3;
    s->w3_differential = 2;
    s->w24_mass_nnz = 2;
    s->w25_dfdx_nnz = 9;
    s->w26_dfdx_ext_nnz = 9;
    s->w62_equations = kRobEquations;
    s->w64_variables = kRobVariables;
    s->f2_mass_constant = s->f3_mass_constant_b = 1;
    ne_system_record_init_defaults(s);
    // Every slot first gets the no-op, so callbacks not overridden below return 0 without writing
    // their result.
    for (auto& m : s->method) m = rob_nothing;
    for (NeSystemMethodId k :
         {NE_M13_EQUATION_FLAGS_A, NE_M14_EQUATION_FLAGS_B, NE_M15_EQUATION_FLAGS_C,
          NE_M16_EQUATION_FLAGS_D, NE_M66_NONCONST_DFDX, NE_M67_NONCONST_DFDU, NE_M68_NONCONST_DFDT,
          NE_M69_EQUATION_FLAGS_E})
        s->method[k] = rob_flags_clear;
    // Must follow the loop above, which cleared this same slot.
    s->method[NE_M66_NONCONST_DFDX] = rob_nonconstant_jacobian;
    s->method[NE_M0_MASS_PATTERN] = rob_mass_pattern;
    s->method[NE_M1_MASS_VALUES] = rob_mass_values;
    s->method[NE_M12_RESIDUAL] = rob_residual;
    // The extended pattern reuses the dense one, matching w26_dfdx_ext_nnz = 9.
    s->method[NE_M17_DFDX_PATTERN] = s->method[NE_M21_DFDX_EXT_PATTERN] = rob_dense_pattern;
    s->method[NE_M18_DFDX_VALUES] = rob_jacobian;
    s->method[NE_M90_EQUATION_TOLERANCES] = rob_tolerances;
    s->op405_destroy = rob_destroy;
    s->op407_options_check = [](NeSystem*, const NeSolverOptions*) -> int32_t { return 0; };
    // Set last; the caller holds this single reference and op405_destroy releases the record
    // through its allocator.
    s->w0_ref_count = 1;
    return s;
}

}  // namespace msp_test
