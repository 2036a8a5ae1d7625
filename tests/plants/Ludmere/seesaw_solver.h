// The seesaw's solver record under test: built by the plant's factory, its outputs evaluated
// at chosen states and board motion, its assembly run, and a fixed-step integrator over its
// dynamics slot for the physical checks.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "plants/Ludmere/ludmere_mechanism.h"
#include "runtime/foundation/core/pm_allocator.h"
#include "runtime/multibody/sm_mechanism_slots.h"
#include "runtime/multibody/sm_mechanism_system.h"

using State = std::array<double, 4>;  // Px, Py, vx, vy

// The board's angle with its rate and acceleration.
struct Board {
    double angle = 0.0, rate = 0.0, accel = 0.0;
};

struct SeesawSolver {
    NeSolver* s = nullptr;
    SeesawSolver() {
        Ludmere_mechanism_create(&s, nullptr, nullptr);
        EXPECT_NE(s, nullptr);
    }
    ~SeesawSolver() { ne_solver_release(s); }
    SeesawSolver(const SeesawSolver&) = delete;
    SeesawSolver& operator=(const SeesawSolver&) = delete;

    SmGeneratedMechanism* mechanism() const { return sm_mechanism_of(s); }

    // Output k at state x with the board's motion as the input and its derivatives.
    std::vector<double> eval(int k, State x, Board b) const {
        double u[2] = {b.angle, b.rate}, du[2] = {b.rate, b.accel};
        NeDaeArgs a{};
        a.vars = {4, x.data()};
        a.inputs = {2, u};
        a.input_derivs = {2, du};
        auto* r = static_cast<PmRealVector*>(s->allocate[k](s, pm_default_allocator()));
        EXPECT_EQ(s->output[k](s, &a, r, nullptr), nullptr);
        std::vector<double> out(r->data, r->data + r->count);
        s->free[k](r, pm_default_allocator());
        return out;
    }
    State derivatives(State x, Board b) const {
        const std::vector<double> d = eval(SM_OUTPUT_DERIVATIVES, x, b);
        return {d[0], d[1], d[2], d[3]};
    }
    std::vector<double> outputs(State x, Board b) const { return eval(SM_OUTPUT_OUTPUTS, x, b); }

    // Classical Runge-Kutta steps of h over the board held at b; returns the end state.
    State integrate(State x, Board b, double duration, double h = 2e-5) const {
        const int n = static_cast<int>(duration / h + 0.5);
        for (int i = 0; i < n; ++i) {
            const State k1 = derivatives(x, b);
            const State k2 = derivatives(shift(x, k1, h / 2), b);
            const State k3 = derivatives(shift(x, k2, h / 2), b);
            const State k4 = derivatives(shift(x, k3, h), b);
            for (int j = 0; j < 4; ++j) x[j] += h / 6 * (k1[j] + 2 * k2[j] + 2 * k3[j] + k4[j]);
        }
        return x;
    }
    static State shift(State x, const State& d, double h) {
        for (int j = 0; j < 4; ++j) x[j] += h * d[j];
        return x;
    }
};
