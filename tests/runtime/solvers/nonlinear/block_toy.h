#pragma once
// Methods that turn the toy network into one whose differential move disturbs the
// algebraic variable: M = [2 .; . .], dF/dx = [-1 J01; -2 .] (no algebraic-algebraic
// entry), dg/dx = I. Shared by the block-system and mode-iteration tests.

#include "tests/runtime/engine/toy_system.h"

namespace msp_test {

inline double block_toy_j01 = 4.0;

inline int32_t block_toy_mass_values(NeSystem*, const NeDaeArgs*, void* r) {
    static_cast<PmRealVector*>(r)->data[0] = 2.0;
    return 0;
}
inline int32_t block_toy_jac_pattern(NeSystem*, const NeDaeArgs*, void* r) {
    auto* p = static_cast<PmSparsityPattern*>(r);
    p->jc[0] = 0, p->jc[1] = 2, p->jc[2] = 3;
    p->ir[0] = 0, p->ir[1] = 1, p->ir[2] = 0;
    return 0;
}
inline int32_t block_toy_jac_values(NeSystem*, const NeDaeArgs*, void* r) {
    double* v = static_cast<PmRealVector*>(r)->data;
    v[0] = -1.0, v[1] = -2.0, v[2] = block_toy_j01;
    return 0;
}
inline int32_t block_toy_identity_pattern(NeSystem*, const NeDaeArgs*, void* r) {
    auto* p = static_cast<PmSparsityPattern*>(r);
    p->jc[0] = 0, p->jc[1] = 1, p->jc[2] = 2;
    p->ir[0] = 0, p->ir[1] = 1;
    return 0;
}

inline void block_toy_install(NeSystem* s) {
    s->method[NE_M1_MASS_VALUES] = block_toy_mass_values;
    s->method[NE_M17_DFDX_PATTERN] = block_toy_jac_pattern;
    s->method[NE_M18_DFDX_VALUES] = block_toy_jac_values;
    s->method[NE_M43_DGDX_PATTERN] = block_toy_identity_pattern;
    s->method[NE_M44_DGDX_VALUES] = toy_unit_values;
    s->w41_dgdx_nnz = 2;
}

}  // namespace msp_test
