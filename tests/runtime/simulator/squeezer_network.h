#pragma once
// The squeezing mechanism of the public test set for IVP solvers (seven rigid bodies in the
// plane, a motor torque against a spring; seven angle coordinates q, six holonomic position
// constraints g(q) = 0) in index-1 form as a hand-made generated network of 27 variables:
// positions q and velocities v (differential), accelerations w and multipliers lambda
// (algebraic),
//   q' = v,  v' = w,  0 = f(q, v) - M(q) w - G(q)^T lambda,  0 = G(q) w + gqq(q, v),
// G = dg/dq and gqq = (d/dt G(q)) v, so that the last rows say g'' = 0: g stays at 0 up to
// the integration error from the consistent start at rest. q and v are held by the initial
// solve, w and lambda follow.
// Linear terms with constant coefficients are the constant Jacobian, the rest the network's
// variable part. Its rows are one template evaluated over doubles (values), dual numbers
// (an exact Jacobian) and dependency sets (the structural pattern, at compile time).

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

#include "runtime/engine/ne_generated_network_fill.h"
#include "tests/runtime/simulator/small_network.h"

namespace msp_test {

// Variables q 0-6, v 7-13, w 14-20, lambda 21-26; equations q' = v 0-6, v' = w 7-13, force
// balances 14-20, acceleration constraints 21-26.
inline constexpr int kSqueezerSize = 27;
// The problem's consistent initial positions.
inline constexpr double kSqueezerStart[7] = {
    -0.0617138900142764496358948458001, 0.0,
    0.455279819163070380255912382449,   0.222668390165885884674473185609,
    0.487364979543842550225598953530,   -0.222668390165885884674473185609,
    1.23054744454982119249735015568};

namespace squeezer_detail {

constexpr int N = kSqueezerSize, kV = 7, kW = 14, kL = 21;

// Masses, moments of inertia, geometry and the spring, in the problem's own names (SI).
constexpr double m1 = .04325, m2 = .00365, m3 = .02373, m4 = .00706, m5 = .07050, m6 = .00706,
                 m7 = .05498;
constexpr double xa = -.06934, ya = -.00227, xb = -.03635, yb = .03273, xc = .014, yc = .072;
constexpr double d = 28e-3, da = 115e-4, e = 2e-2, ea = 1421e-5, rr = 7e-3, ra = 92e-5,
                 l0 = 7785e-5;
constexpr double ss = 35e-3, sa = 1874e-5, sb = 1043e-5, sc = 18e-3, sd = 2e-2, ta = 2308e-5,
                 tb = 916e-5;
constexpr double u = 4e-2, ua = 1228e-5, ub = 449e-5, zf = 2e-2, zt = 4e-2, fa = 1421e-5,
                 mom = 33e-3;
constexpr double c0 = 4530.0;
constexpr double I1 = 2.194e-6, I2 = 4.410e-7, I3 = 5.255e-6, I4 = 5.667e-7, I5 = 1.169e-5,
                 I6 = 5.667e-7, I7 = 1.912e-5;
// The mass matrix's entries that do not depend on q (all on the diagonal).
constexpr double M11 = m2 * da * da + I2, M22 = m3 * (sa * sa + sb * sb) + I3,
                 M33 = m4 * (e - ea) * (e - ea) + I4, M55 = m6 * (zf - fa) * (zf - fa) + I6;

// A value with its gradient over the 27 variables.
struct Dual {
    double v = 0.0;
    std::array<double, N> d{};
    Dual() = default;
    Dual(double x) : v(x) {}  // a constant
};
inline Dual operator+(const Dual& a, const Dual& b) {
    Dual r(a.v + b.v);
    for (int i = 0; i < N; ++i) r.d[i] = a.d[i] + b.d[i];
    return r;
}
inline Dual operator-(const Dual& a, const Dual& b) {
    Dual r(a.v - b.v);
    for (int i = 0; i < N; ++i) r.d[i] = a.d[i] - b.d[i];
    return r;
}
inline Dual operator-(const Dual& a) { return Dual(0.0) - a; }
inline Dual operator*(const Dual& a, const Dual& b) {
    Dual r(a.v * b.v);
    for (int i = 0; i < N; ++i) r.d[i] = a.d[i] * b.v + a.v * b.d[i];
    return r;
}
inline Dual operator/(const Dual& a, const Dual& b) {
    Dual r(a.v / b.v);
    for (int i = 0; i < N; ++i) r.d[i] = (a.d[i] - r.v * b.d[i]) / b.v;
    return r;
}
// Value f(a.v), gradient slope * a.d.
inline Dual chain(const Dual& a, double value, double slope) {
    Dual r(value);
    for (int i = 0; i < N; ++i) r.d[i] = slope * a.d[i];
    return r;
}
inline Dual sin(const Dual& a) { return chain(a, std::sin(a.v), std::cos(a.v)); }
inline Dual cos(const Dual& a) { return chain(a, std::cos(a.v), -std::sin(a.v)); }
inline Dual sqrt(const Dual& a) {
    const double s = std::sqrt(a.v);
    return chain(a, s, 0.5 / s);
}

// The variables a value depends on (bit k: variable k); a constant 0 annihilates products.
struct Deps {
    uint32_t on = 0;
    bool zero = false;
    constexpr Deps() = default;
    constexpr Deps(double x) : zero(x == 0.0) {}  // a constant
    static constexpr Deps variable(int k) {
        Deps r;
        r.on = 1u << k;
        return r;
    }
};
constexpr Deps operator+(Deps a, Deps b) {
    a.on |= b.on;
    a.zero = a.zero && b.zero;
    return a;
}
constexpr Deps operator-(Deps a, Deps b) { return a + b; }
constexpr Deps operator-(Deps a) { return a; }
constexpr Deps operator*(Deps a, Deps b) { return a.zero ? a : b.zero ? b : a + b; }
constexpr Deps operator/(Deps a, Deps b) { return a + b; }
constexpr Deps sin(Deps a) { return a; }
constexpr Deps cos(Deps a) { return a; }
constexpr Deps sqrt(Deps a) { return a; }

// The variable part of the residual F (G = M y' - F): rows 14 to 26, the others untouched.
template <class T>
constexpr void variable_rows(const T* y, T* F) {
    using std::cos, std::sin, std::sqrt;
    const T *q = y, *v = y + kV, *w = y + kW, *l = y + kL;
    const T sin_b = sin(q[0]), cos_b = cos(q[0]), sin_t = sin(q[1]), cos_t = cos(q[1]);
    const T sin_bt = sin(q[0] + q[1]), cos_bt = cos(q[0] + q[1]);
    const T sin_g = sin(q[2]), cos_g = cos(q[2]), sin_p = sin(q[3]), cos_p = cos(q[3]);
    const T sin_pd = sin(q[3] + q[4]), cos_pd = cos(q[3] + q[4]);
    const T sin_d = sin(q[4]), cos_d = cos(q[4]), sin_o = sin(q[5]), cos_o = cos(q[5]);
    const T sin_oe = sin(q[5] + q[6]), cos_oe = cos(q[5] + q[6]);
    const T sin_e = sin(q[6]), cos_e = cos(q[6]);

    // M(q) w without the constant diagonal terms.
    const T m00 = m1 * ra * ra + m2 * (rr * rr - 2 * da * rr * cos_t + da * da) + I1 + I2;
    const T m01 = m2 * (da * da - da * rr * cos_t) + I2;
    const T m34 = m4 * ((e - ea) * (e - ea) + zt * (e - ea) * sin_p) + I4;
    const T m44 = m4 * (zt * zt + 2 * zt * (e - ea) * sin_p + (e - ea) * (e - ea)) +
                  m5 * (ta * ta + tb * tb) + I4 + I5;
    const T m56 = m6 * ((zf - fa) * (zf - fa) - u * (zf - fa) * sin_o) + I6;
    const T m66 = m6 * ((zf - fa) * (zf - fa) - 2 * u * (zf - fa) * sin_o + u * u) +
                  m7 * (ua * ua + ub * ub) + I6 + I7;
    const T mw[7] = {m00 * w[0] + m01 * w[1],
                     m01 * w[0],
                     T(0.0),
                     m34 * w[4],
                     m34 * w[3] + m44 * w[4],
                     m56 * w[6],
                     m56 * w[5] + m66 * w[6]};

    // Applied and velocity-dependent forces: the motor torque, the spring on body 3.
    const T xd = sd * cos_g + sc * sin_g + xb, yd = sd * sin_g - sc * cos_g + yb;
    const T len = sqrt((xd - xc) * (xd - xc) + (yd - yc) * (yd - yc));
    const T spring = -c0 * (len - l0) / len;
    const T f[7] = {
        mom - m2 * da * rr * v[1] * (v[1] + 2 * v[0]) * sin_t,
        m2 * da * rr * v[0] * v[0] * sin_t,
        spring * ((xd - xc) * (sc * cos_g - sd * sin_g) + (yd - yc) * (sd * cos_g + sc * sin_g)),
        m4 * zt * (e - ea) * v[4] * v[4] * cos_p,
        -m4 * zt * (e - ea) * v[3] * (v[3] + 2 * v[4]) * cos_p,
        -m6 * u * (zf - fa) * v[6] * v[6] * cos_o,
        m6 * u * (zf - fa) * v[5] * (v[5] + 2 * v[6]) * cos_o};

    // G = dg/dq.
    const T gx = d * sin_bt - rr * sin_b, gy = rr * cos_b - d * cos_bt;
    const T z(0.0);
    const T G[6][7] = {{gx, d * sin_bt, -ss * cos_g, z, z, z, z},
                       {gy, -d * cos_bt, -ss * sin_g, z, z, z, z},
                       {gx, d * sin_bt, z, -e * cos_pd, -e * cos_pd + zt * sin_d, z, z},
                       {gy, -d * cos_bt, z, -e * sin_pd, -e * sin_pd - zt * cos_d, z, z},
                       {gx, d * sin_bt, z, z, z, zf * sin_oe, zf * sin_oe - u * cos_e},
                       {gy, -d * cos_bt, z, z, z, -zf * cos_oe, -zf * cos_oe - u * sin_e}};

    // gqq = (d/dt G) v.
    const T bt2 = (v[0] + v[1]) * (v[0] + v[1]), b2 = v[0] * v[0], g2 = v[2] * v[2];
    const T pd2 = (v[3] + v[4]) * (v[3] + v[4]), d2 = v[4] * v[4];
    const T oe2 = (v[5] + v[6]) * (v[5] + v[6]), e2 = v[6] * v[6];
    const T cx = d * cos_bt * bt2 - rr * cos_b * b2, cy = d * sin_bt * bt2 - rr * sin_b * b2;
    const T gqq[6] = {cx + ss * sin_g * g2,
                      cy - ss * cos_g * g2,
                      cx + e * sin_pd * pd2 + zt * cos_d * d2,
                      cy - e * cos_pd * pd2 + zt * sin_d * d2,
                      cx + zf * cos_oe * oe2 + u * sin_e * e2,
                      cy + zf * sin_oe * oe2 - u * cos_e * e2};

    for (int i = 0; i < 7; ++i) {
        T r = f[i] - mw[i];
        for (int k = 0; k < 6; ++k) r = r - G[k][i] * l[k];
        F[kW + i] = r;
    }
    for (int k = 0; k < 6; ++k) {
        T r = gqq[k];
        for (int j = 0; j < 7; ++j) r = r + G[k][j] * w[j];
        F[kL + k] = r;
    }
}

// Patterns as row sets per column (bit r: row r).
using Columns = std::array<uint32_t, N>;

struct Entry {
    int row, col;
    double value;
};
// The constant Jacobian: q' = v, v' = w and the constant mass-matrix terms of the balances.
constexpr std::array<Entry, 18> kConstantEntries = [] {
    std::array<Entry, 18> t{};
    for (int i = 0; i < 7; ++i) {
        t[i] = {i, kV + i, 1.0};
        t[7 + i] = {kV + i, kW + i, 1.0};
    }
    t[14] = {kW + 1, kW + 1, -M11};
    t[15] = {kW + 2, kW + 2, -M22};
    t[16] = {kW + 3, kW + 3, -M33};
    t[17] = {kW + 5, kW + 5, -M55};
    return t;
}();
constexpr Columns kConstant = [] {
    Columns c{};
    for (const Entry& x : kConstantEntries) c[x.col] |= 1u << x.row;
    return c;
}();
constexpr Columns kVariable = [] {
    Deps y[N], F[N];
    for (int k = 0; k < N; ++k) y[k] = Deps::variable(k);
    variable_rows(y, F);
    Columns c{};
    for (int r = 0; r < N; ++r)
        for (int k = 0; k < N; ++k)
            if (F[r].on >> k & 1u) c[k] |= 1u << r;
    return c;
}();
constexpr Columns kStructure = [] {
    Columns c{};
    for (int k = 0; k < N; ++k) c[k] = kConstant[k] | kVariable[k];
    return c;
}();
constexpr uint32_t nnz(const Columns& c) {
    uint32_t n = 0;
    for (uint32_t x : c) n += std::popcount(x);
    return n;
}
static_assert(nnz(kConstant) == kConstantEntries.size());

inline constexpr auto kShapes =
    small_network_shapes(N, nnz(kConstant), nnz(kVariable), nnz(kStructure));

// A pattern result from its row sets.
inline void fill_pattern(void* result, const Columns& c) {
    auto* p = static_cast<PmSparsityPattern*>(result);
    int32_t e = 0;
    p->jc[0] = 0;
    for (int k = 0; k < N; ++k) {
        for (int r = 0; r < N; ++r)
            if (c[k] >> r & 1u) p->ir[e++] = r;
        p->jc[k + 1] = e;
    }
}

inline double* reals(void* result) { return static_cast<PmRealVector*>(result)->data; }

inline int32_t evaluate(int j, const NeDaeArgsExt* a, void* r) {
    const double* s = a->vars.data;
    double* out = nullptr;
    switch (j) {
        case NE_G0_MASS_PATTERN: {
            Columns diagonal{};
            for (int k = 0; k < N; ++k) diagonal[k] = 1u << k;
            fill_pattern(r, diagonal);
            return 0;
        }
        case NE_G1_MASS_VALUES:
            out = reals(r);
            for (int k = 0; k < N; ++k) out[k] = k < kW ? 1.0 : 0.0;
            return 0;
        case NE_G13_DFDX_CONST_PATTERN:
            fill_pattern(r, kConstant);
            return 0;
        case NE_G14_DFDX_CONST_VALUES:  // in pattern order: by column, rows ascending
            out = reals(r);
            for (int k = 0; k < N; ++k)
                for (int row = 0; row < N; ++row)
                    for (const Entry& x : kConstantEntries)
                        if (x.col == k && x.row == row) *out++ = x.value;
            return 0;
        case NE_G19_RESIDUAL_REST: {
            out = reals(r);
            for (int k = 0; k < kW; ++k) out[k] = 0.0;
            variable_rows(s, out);
            return 0;
        }
        case NE_G24_DFDX_VAR_PATTERN:
            fill_pattern(r, kVariable);
            return 0;
        case NE_G25_DFDX_VAR_VALUES: {
            std::array<Dual, N> y, F;
            for (int k = 0; k < N; ++k) {
                y[k] = Dual(s[k]);
                y[k].d[k] = 1.0;
            }
            variable_rows(y.data(), F.data());
            out = reals(r);
            for (int k = 0; k < N; ++k)
                for (int row = 0; row < N; ++row)
                    if (kVariable[k] >> row & 1u) *out++ = F[row].d[k];
            return 0;
        }
        case NE_G37_DFDX_EXT_PATTERN:
            fill_pattern(r, kStructure);
            return 0;
        case NE_G41_START_VALUES:
            out = reals(r);
            for (int k = 0; k < N; ++k) out[k] = k < 7 ? kSqueezerStart[k] : 0.0;
            return 0;
        default:
            small_network_common_result(j, r);
            return 0;
    }
}

#define MSP_SQUEEZER_VAR(name, d, prio) \
    { name, nullptr, 0, 0, "Squeezer", 1.0, "1", 0.0, d, 0, {}, 1, 1, prio, 0, name }
#define MSP_SQUEEZER_VARS(n, d, prio)                                       \
    MSP_SQUEEZER_VAR(n "1", d, prio), MSP_SQUEEZER_VAR(n "2", d, prio),     \
        MSP_SQUEEZER_VAR(n "3", d, prio), MSP_SQUEEZER_VAR(n "4", d, prio), \
        MSP_SQUEEZER_VAR(n "5", d, prio), MSP_SQUEEZER_VAR(n "6", d, prio)
inline const NeVariableRecord kVariables[N] = {
    MSP_SQUEEZER_VARS("q", 1, 3),     MSP_SQUEEZER_VAR("q7", 1, 3),  // positions
    MSP_SQUEEZER_VARS("v", 1, 3),     MSP_SQUEEZER_VAR("v7", 1, 3),  // velocities
    MSP_SQUEEZER_VARS("w", 0, 0),     MSP_SQUEEZER_VAR("w7", 0, 0),  // accelerations
    MSP_SQUEEZER_VARS("lambda", 0, 0)};
#undef MSP_SQUEEZER_VARS
#undef MSP_SQUEEZER_VAR
// Bit 3 with the marker declares an equation linear.
#define MSP_SQUEEZER_EQ(name, linear) \
    { name, 0, linear ? 8u : 0u, 0, "Squeezer", 0, 0, linear, {}, 1.0, "1" }
#define MSP_SQUEEZER_EQS(n, linear)                                     \
    MSP_SQUEEZER_EQ(n "1", linear), MSP_SQUEEZER_EQ(n "2", linear),     \
        MSP_SQUEEZER_EQ(n "3", linear), MSP_SQUEEZER_EQ(n "4", linear), \
        MSP_SQUEEZER_EQ(n "5", linear), MSP_SQUEEZER_EQ(n "6", linear)
inline const NeEquationRecord kEquations[N] = {
    MSP_SQUEEZER_EQS("q'", 1),         MSP_SQUEEZER_EQ("q7'", 1),  // q' = v
    MSP_SQUEEZER_EQS("v'", 1),         MSP_SQUEEZER_EQ("v7'", 1),  // v' = w
    MSP_SQUEEZER_EQS("balance ", 0),   MSP_SQUEEZER_EQ("balance 7", 0),
    MSP_SQUEEZER_EQS("constraint ", 0)};
#undef MSP_SQUEEZER_EQS
#undef MSP_SQUEEZER_EQ

}  // namespace squeezer_detail

// The six position constraints g(q), zero on the mechanism's configurations.
inline void squeezer_position_constraints(const double* q, double* g) {
    using namespace squeezer_detail;
    const double x = rr * std::cos(q[0]) - d * std::cos(q[0] + q[1]);
    const double y = rr * std::sin(q[0]) - d * std::sin(q[0] + q[1]);
    g[0] = x - ss * std::sin(q[2]) - xb;
    g[1] = y + ss * std::cos(q[2]) - yb;
    g[2] = x - e * std::sin(q[3] + q[4]) - zt * std::cos(q[4]) - xa;
    g[3] = y + e * std::cos(q[3] + q[4]) - zt * std::sin(q[4]) - ya;
    g[4] = x - zf * std::cos(q[5] + q[6]) - u * std::sin(q[6]) - xa;
    g[5] = y - zf * std::sin(q[5] + q[6]) + u * std::cos(q[6]) - ya;
}

// Reference count 1; NULL when the allocation fails.
inline NeGeneratedNetwork* squeezer_network_create(PmAllocator* allocator) {
    NeGeneratedNetwork* g = ne_generated_network_new(allocator);
    if (g == nullptr) return nullptr;
    g->counts[4 - 4] = squeezer_detail::N;  // variables
    g->counts[6 - 4] = 14;                  // differential
    g->counts[7 - 4] = squeezer_detail::N;  // equations
    g->tables[0] = squeezer_detail::kEquations;
    g->tables[2] = squeezer_detail::kVariables;
    NeGeneratedNetworkSlots<squeezer_detail::evaluate, squeezer_detail::kShapes>::install(g);
    return g;
}

}  // namespace msp_test
