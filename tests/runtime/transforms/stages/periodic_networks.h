#pragma once
// Periodic networks whose steady harmonics are known in closed form, as linear systems with
// a periodic source (see linear_system.h): a first-order lag driven by a sinusoid and a
// three-phase RL load with a neutral conductor behind a time-domain first-order lag.

#include <complex>
#include <utility>

#include "tests/runtime/transforms/stages/linear_system.h"

namespace msp_test {

inline constexpr double kTwoPi = 6.283185307179586;

inline NeEquationRecord equation(uint32_t flags) {
    NeEquationRecord e{};
    e.flags = flags;
    return e;
}
inline NeVariableRecord variable(const char* name) {
    NeVariableRecord v{};
    v.name = name;
    return v;
}

// x' = -a x + c + b cos(w t): steady offset c/a, amplitudes ab/(a^2+w^2), wb/(a^2+w^2).
inline LinearSpec lag(double a, double b, double c, double f) {
    LinearSpec s;
    s.n = 1;
    s.k = 1;
    s.M = {1.0};
    s.Jx = {-a};
    s.c = {c};
    s.src = {b};
    s.frequency = f;
    s.equations = {equation(0)};
    s.variables = {variable("x")};
    return s;
}

// y' = -y + u (time domain), then three RL branches L i_k' = -R i_k + V cos(w t - 2 pi k/3)
// and the neutral 0 = i_a + i_b + i_c - i_n.
inline constexpr double kR = 2.0, kL = 0.05, kV = 10.0, kF = 50.0;
inline LinearSpec three_phase_load() {
    LinearSpec s;
    s.n = 5;
    s.k = 4;
    s.p = 1;
    s.M.assign(25, 0.0);
    s.Jx.assign(25, 0.0);
    s.Ju.assign(5, 0.0);
    auto at = [](size_t i, size_t j) { return j * 5 + i; };
    s.M[at(0, 0)] = 1.0;
    s.Jx[at(0, 0)] = -1.0;
    s.Ju[0] = 1.0;
    s.src.assign(5, 0.0);
    s.phase.assign(5, 0.0);
    for (size_t k = 1; k <= 3; ++k) {
        s.M[at(k, k)] = kL;
        s.Jx[at(k, k)] = -kR;
        s.Jx[at(4, k)] = 1.0;
        s.src[k] = kV;
        s.phase[k] = -kTwoPi * static_cast<double>(k - 1) / 3.0;
    }
    s.Jx[at(4, 4)] = -1.0;
    s.frequency = kF;
    s.equations = {equation(NE_EQUATION_TIME_DOMAIN), equation(0), equation(0), equation(0),
                   equation(0)};
    s.variables = {variable("y"), variable("ia"), variable("ib"), variable("ic"), variable("in")};
    return s;
}

// The steady branch currents: (cosine, sine) amplitude of branch k (0..2).
inline std::pair<double, double> branch_amplitudes(size_t k) {
    const double w = kTwoPi * kF;
    const std::complex<double> e = std::polar(kV, -kTwoPi * static_cast<double>(k) / 3.0);
    const std::complex<double> i = e / std::complex<double>(kR, w * kL);
    return {i.real(), -i.imag()};
}

}  // namespace msp_test
