#pragma once
// A system method's result read back as plain numbers: a values method as a dense matrix
// over its pattern, a vector method as a std::vector.

#include <vector>

#include "runtime/engine/ne_system.h"
#include "runtime/foundation/sparse/pm_pattern.h"

namespace msp_test {

struct Dense {
    size_t m, n;
    std::vector<double> v;  // column-major
    double operator()(size_t i, size_t j) const { return v[j * m + i]; }
};

// Values method k over its pattern method k - 1.
inline Dense dense_of(NeSystem* s, const NeDaeArgs* args, int values_method, PmAllocator* a) {
    auto* p = static_cast<PmSparsityPattern*>(s->w400_eval_into_new(s, args, a, values_method - 1));
    auto* v = static_cast<PmRealVector*>(s->w400_eval_into_new(s, args, a, values_method));
    Dense d{p->m, p->n, std::vector<double>(p->m * p->n, 0.0)};
    for (size_t j = 0; j < p->n; ++j)
        for (int32_t e = p->jc[j]; e < p->jc[j + 1]; ++e) d.v[j * p->m + p->ir[e]] += v->data[e];
    s->free[values_method - 1](p, a);
    s->free[values_method](v, a);
    return d;
}

// Vector method k (V the vector type of its result) as numbers of type T.
template <class V = PmRealVector, class T = double>
std::vector<T> vector_of(NeSystem* s, const NeDaeArgs* args, int k, PmAllocator* a) {
    auto* v = static_cast<V*>(s->w400_eval_into_new(s, args, a, k));
    std::vector<T> out(v->data, v->data + v->count);
    s->free[k](v, a);
    return out;
}

}  // namespace msp_test
