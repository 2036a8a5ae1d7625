#pragma once
// A hand-written generated network over a small DAE whose Jacobians are known in closed
// form. With variables (n = 3 variables and equations, x0 and x1 differential):
//   M = diag(2, 1, 0)               (the zero is stored: a constant mass drops it)
//   F0 = sin(x0) x1 - x0 + 3 x1 + u + t/2 (+ z, the delayed value, with a delay)
//   F1 = q x2^2 + t^2 + x0 - 2 x1         q = 1 + 2 p, p the real run-time parameter
//   F2 = -x0 u + x2
//   y  = (x0 + x2 u, x1^2)
// split into constant parts (dF/dx, dF/du, dF/dt, with one stored zero at (0, 2)) and
// variable parts the network evaluates. Without variables the network has no variables,
// equations or delays and y = (2u, 0). One mode, one real discrete state, one integer
// argument, one zero crossing x0 - 1, start values (1, 0.5, 2). The delay is 0.5, or
// 0.5 + x0 / 10 with a state-dependent delay (aux[0] set). With a moving mass (aux[1] 'd' or
// 'p') M00 = 2 + d, d the real discrete state, or 2 + p: it moves with nothing but that.

#include <cmath>
#include <cstring>
#include <utility>

#include "runtime/engine/ne_generated_network_fill.h"
#include "runtime/foundation/sparse/pm_pattern.h"

namespace msp_test {

struct NetShape {
    char kind;  // 'P', 'R', 'I', 'B'
    size_t m, n, nnz;
};

inline uint64_t net_count(const NeGeneratedNetwork* g, int k) { return g->counts[k - 4]; }

inline NetShape net_shape(const NeGeneratedNetwork* g, int j) {
    const size_t n = net_count(g, 4), m = net_count(g, 7), d = net_count(g, 26);
    const size_t p = net_count(g, 30);
    const bool v = n > 0;
    auto P = [](size_t rows, size_t cols, size_t nnz) { return NetShape{'P', rows, cols, nnz}; };
    auto R = [](size_t c) { return NetShape{'R', c, 0, 0}; };
    auto I = [](size_t c) { return NetShape{'I', c, 0, 0}; };
    auto B = [](size_t c) { return NetShape{'B', c, 0, 0}; };
    switch (j) {
        case 0:
            return P(m, n, n);
        case 1:
            return R(n);
        case 2:
            return B(n);
        case 3:
            return P(n, n, 0);
        case 5:
            return P(n, net_count(g, 5), g->aux[1] == 'd' ? 1 : 0);
        case 6:
            return R(g->aux[1] == 'd' ? 1 : 0);
        case 7:
            return P(n, 1, 0);
        case 9:
            return P(n, 1, 0);
        case 11:
            return P(n, p, g->aux[1] == 'p' ? 1 : 0);
        case 12:
            return R(g->aux[1] == 'p' ? 1 : 0);
        case 13:
            return P(m, n, v ? 6 : 0);
        case 14:
            return R(v ? 6 : 0);
        case 15:
            return P(m, 1, v ? 1 : 0);
        case 16:
            return R(v ? 1 : 0);
        case 17:
            return P(m, 1, v ? 1 : 0);
        case 18:
            return R(v ? 1 : 0);
        case 19:
            return R(m);
        case 20:
        case 21:
        case 22:
        case 23:
            return B(m);
        case 24:
            return P(m, n, v ? 4 : 0);
        case 25:
            return R(v ? 4 : 0);
        case 26:
            return P(m, 1, v ? 1 : 0);
        case 27:
            return R(v ? 1 : 0);
        case 28:
            return P(m, 1, v ? 1 : 0);
        case 29:
            return R(v ? 1 : 0);
        case 30:
            return P(m, net_count(g, 5), 0);
        case 32:
            return P(v ? 4 : 0, p, v && p ? 1 : 0);
        case 33:
            return R(v && p ? 1 : 0);
        case 34:
            return P(m, d, d);
        case 35:
            return R(d);
        case 36:
            return P(m, 1, v ? 1 : 0);
        case 37:
            return P(m, n, v ? 1 : 0);
        case 38:
            return P(m, 2, v ? 2 : 0);
        case 39:
            return R(v ? 2 : 0);
        case 40:
            return B(m);
        case 41:
            return R(n);
        case 42:
        case 46:
        case 48:
        case 52:
        case 54:
        case 56:
            return R(0);
        case 43:
            return I(0);
        case 44:
        case 45:
            return B(0);
        case 47:
        case 51:
        case 53:
            return P(0, n, 0);
        case 49:
        case 55:
            return P(0, net_count(g, 5), 0);
        case 50:
            return P(0, 1, 0);
        case 57:
        case 59:
            return P(2, 1, 1);
        case 58:
        case 60:
        case 62:
            return P(2, n, v ? 3 : 0);
        case 61:
            return R(2);
        case 63:
            return R(v ? 3 : 0);
        case 64:
            return P(2, 1, 1);
        case 65:
            return R(1);
        case 66:
            return P(2, 1, 0);
        case 68:
            return I(net_count(g, 9));
        case 69:
            return R(1);
        case 72:
        case 74:
            return R(net_count(g, 5));
        case 73:
        case 75:
            return I(net_count(g, 10));
        case 76:
        case 78:
            return B(net_count(g, 5));
        case 77:
        case 79:
            return B(net_count(g, 10));
        case 82:
            return R(net_count(g, 5));
        case 83:
            return I(net_count(g, 10));
        case 88:
        case 89:
        case 90:
        case 91:
            return R(d);
        case 92:
            return P(d, n, g->aux[0] != 0 ? d : 0);
        case 93:
            return R(g->aux[0] != 0 ? d : 0);
        case 94:
        case 96:
            return P(d, 1, 0);
        case 105:
            return R(net_count(g, 34));
        case 106:
            return R(v ? 2 : 0);
        case 110:
            return P(n, n, v ? 2 : 0);
        case 111:
            return P(n, 1, 0);
        case 112:
        case 113:
            return P(n, 1, 0);
        case 114:
        case 118:
        case 119:
            return R(n);
        case 115:
            return R(m);
        case 116:
        case 117:
            return B(n);
        default:
            return R(0);  // every other result is empty
    }
}

template <int J>
void* net_allocate(NeGeneratedNetwork* g, PmAllocator* a) {
    const NetShape s = net_shape(g, J);
    const NeNetworkResultShape shape{s.kind, static_cast<uint32_t>(s.m), static_cast<uint32_t>(s.n),
                                     static_cast<uint32_t>(s.nnz)};
    return ne_generated_network_result_new(shape, a);
}

inline void net_fill(void* r, std::initializer_list<std::initializer_list<int32_t>> cols) {
    ne_generated_network_fill_pattern(r, cols);
}
inline void net_set(void* r, std::initializer_list<double> v) {
    ne_generated_network_set_reals(r, v);
}

inline double net_q(const NeDaeArgsExt* a) {
    return a->derived_r.count ? a->derived_r.data[0] : 1.0;
}

// The entry of a moving mass's M00 beyond 2.
inline double net_mass_shift(const NeGeneratedNetwork* g, const NeDaeArgsExt* a) {
    if (g->aux[1] == 'd') return a->real_discrete.data[0];
    if (g->aux[1] == 'p') return a->param_r.data[0];
    return 0.0;
}

inline int32_t net_method(NeGeneratedNetwork* g, int j, const NeDaeArgsExt* a, void* r) {
    const bool v = net_count(g, 4) > 0;
    const bool delay = net_count(g, 26) > 0;
    const double* x = a->vars.data;
    const double u = a->inputs.data[0];
    const double t = a->time.data[0];
    if (!v) {
        switch (j) {
            case 57:
            case 59:
            case 64:
                net_fill(r, {{0}});
                return 0;
            case 61:
                net_set(r, {2 * u, 0});
                return 0;
            case 65:
                net_set(r, {2});
                return 0;
            default:
                return 0;
        }
    }
    switch (j) {
        case 0:
            net_fill(r, {{0}, {1}, {2}});
            return 0;
        case 1:
            net_set(r, {2 + net_mass_shift(g, a), 1, 0});
            return 0;
        case 5:
            if (g->aux[1] == 'd') net_fill(r, {{0}});
            return 0;
        case 6:
            if (g->aux[1] == 'd') net_set(r, {1});
            return 0;
        case 11:
            if (g->aux[1] == 'p') net_fill(r, {{0}});
            return 0;
        case 12:
            if (g->aux[1] == 'p') net_set(r, {1});
            return 0;
        case 13:
            net_fill(r, {{0, 1}, {0, 1}, {0, 2}});
            return 0;
        case 14:
            net_set(r, {-1, 1, 3, -2, 0, 1});
            return 0;
        case 15:
        case 17:
            net_fill(r, {{0}});
            return 0;
        case 16:
            net_set(r, {1});
            return 0;
        case 18:
            net_set(r, {0.5});
            return 0;
        case 19:
            net_set(r, {std::sin(x[0]) * x[1] + (delay ? a->delayed.data[0] : 0.0),
                        net_q(a) * x[2] * x[2] + t * t, -x[0] * u});
            return 0;
        case 20:
            static_cast<PmBoolVector*>(r)->data[0] = 1;
            return 0;
        case 21:
            static_cast<PmBoolVector*>(r)->data[1] = 1;
            return 0;
        case 24:
            net_fill(r, {{0, 2}, {0}, {1}});
            return 0;
        case 25:
            net_set(r, {std::cos(x[0]) * x[1], -u, std::sin(x[0]), 2 * net_q(a) * x[2]});
            return 0;
        case 26:
            net_fill(r, {{2}});
            return 0;
        case 27:
            net_set(r, {-x[0]});
            return 0;
        case 28:
            net_fill(r, {{1}});
            return 0;
        case 29:
            net_set(r, {2 * t});
            return 0;
        case 32:
            if (net_count(g, 30) > 0) net_fill(r, {{3}});
            return 0;
        case 33:
            if (net_count(g, 30) > 0) net_set(r, {4 * x[2]});
            return 0;
        case 34:
            if (delay) net_fill(r, {{0}});
            return 0;
        case 35:
            if (delay) net_set(r, {1});
            return 0;
        case 36:
            net_fill(r, {{1}});
            return 0;
        case 37:
            net_fill(r, {{}, {2}, {}});
            return 0;
        case 38:
            net_fill(r, {{0}, {1}});
            return 0;
        case 39:
            net_set(r, {x[0], t});
            return 0;
        case 41:
            net_set(r, {1, 0.5, 2});
            return 0;
        case 57:
        case 59:
        case 64:
            net_fill(r, {{0}});
            return 0;
        case 58:
        case 60:
        case 62:
            net_fill(r, {{0}, {1}, {0}});
            return 0;
        case 61:
            net_set(r, {x[0] + x[2] * u, x[1] * x[1]});
            return 0;
        case 63:
            net_set(r, {1, 2 * x[1], u});
            return 0;
        case 65:
            net_set(r, {x[2]});
            return 0;
        case 68:
            if (net_count(g, 9))
                static_cast<PmIntVector*>(r)->data[0] = static_cast<int32_t>(std::floor(t));
            return 0;
        case 69:
            net_set(r, {x[0] - 1});
            return 0;
        case 74:
            if (net_count(g, 5)) net_set(r, {x[0]});
            return 0;
        case 75:
            if (net_count(g, 10)) static_cast<PmIntVector*>(r)->data[0] = 3;
            return 0;
        case 82:
            if (net_count(g, 5)) net_set(r, {0.75});
            return 0;
        case 83:
            if (net_count(g, 10)) static_cast<PmIntVector*>(r)->data[0] = 2;
            return 0;
        case 88:
        case 89:
            if (delay) net_set(r, {x[1]});
            return 0;
        case 90:
        case 91:
            if (delay) net_set(r, {0.5 + (g->aux[0] != 0 ? x[0] / 10 : 0.0)});
            return 0;
        case 92:
            if (delay && g->aux[0] != 0) net_fill(r, {{0}, {}, {}});
            return 0;
        case 93:
            if (delay && g->aux[0] != 0) net_set(r, {0.1});
            return 0;
        case 105:
            if (net_count(g, 34) > 0) net_set(r, {1 + 2 * a->param_r.data[0]});
            return 0;
        case 106:
            net_set(r, {5, 0});
            return 0;
        case 110:
            net_fill(r, {{0}, {1}, {}});
            return 0;
        case 118:
            net_set(r, {-10, -10, -10});
            return 0;
        case 119:
            net_set(r, {10, 10, 10});
            return 0;
        default:
            return 0;
    }
}

template <int J>
int32_t net_method_slot(NeGeneratedNetwork* g, const NeDaeArgsExt* a, void* r) {
    return net_method(g, J, a, r);
}

template <size_t... J>
void net_install(NeGeneratedNetwork* g, std::index_sequence<J...>) {
    ((g->methods[J] = net_method_slot<J>), ...);
    ((g->allocators[J] = net_allocate<J>), ...);
}

inline const NeIoVariable kNetInputs[1] = {{"u", 1, 1, "V", "u"}};
inline const NeIoVariable kNetOutputs[1] = {{"y", 2, 1, "m", "y"}};

struct TestNetworkOptions {
    bool variables = true;
    bool delays = false;
    bool state_delay = false;  // with delays: the delay moves with x0
    bool parameters = true;
    bool discrete = true;                         // a mode, a discrete state, ...
    char mass_moves_with = 0;                     // 'd' (discrete state), 'p' (parameter)
    const NeEquationRecord* equations = nullptr;  // table 0
};

// The network record with reference count 1, freed through the given allocator (which
// must not depend on its own address: the record keeps a copy).
inline NeGeneratedNetwork* test_network_create(PmAllocator* a, TestNetworkOptions o = {}) {
    NeGeneratedNetwork* g = ne_generated_network_new(a);
    const uint64_t n = o.variables ? 3 : 0;
    g->input_count = 1;
    g->output_count = 1;
    g->inputs = kNetInputs;
    g->outputs = kNetOutputs;
    g->counts[4 - 4] = n;
    g->counts[5 - 4] = o.discrete ? 1 : 0;
    g->counts[6 - 4] = o.variables ? 2 : 0;
    g->counts[7 - 4] = n;
    g->counts[9 - 4] = o.discrete ? 1 : 0;
    g->counts[10 - 4] = o.discrete ? 1 : 0;
    g->counts[15 - 4] = 1;
    g->tables[0] = o.equations;
    g->counts[26 - 4] = o.variables && o.delays ? 1 : 0;
    g->counts[30 - 4] = o.parameters ? 1 : 0;
    g->counts[34 - 4] = o.parameters ? 1 : 0;
    g->flags[0] = 1;
    g->aux[0] = o.state_delay ? 1 : 0;
    g->aux[1] = static_cast<uint64_t>(o.mass_moves_with);
    net_install(g, std::make_index_sequence<NE_NETWORK_METHOD_COUNT>{});
    return g;
}

}  // namespace msp_test
