/*
 * Shared test helpers: a stepping loop that asserts each stop lands exactly, and two toy systems
 * with closed-form solutions.
 */
#include "tests/host/sim/integrator_fixture.h"

namespace ida_test {

void run_to(IdaIntegrator& in, double tstop) {
    for (;;) {
        StepResult r = in.step(tstop);
        if (r.at_stop) {
            ASSERT_EQ(r.t, tstop);
            return;
        }
    }
}

void make_coupled(Toy& sys) {
    sys.n = 2;
    // Column-major storage, so these entries give the header's M = [1 1; 0 1].
    sys.mass = {1.0, 0.0, 1.0, 1.0};
    sys.f = [](double, const double* x, double* f) {
        f[0] = -x[0];
        f[1] = -x[1];
    };
}

Toy forced_oscillator() {
    Toy sys;
    sys.n = 2;
    sys.f = [](double t, const double* x, double* f) {
        f[0] = x[1];
        f[1] = -x[0] - 0.1 * x[1] + std::sin(3 * t);
    };
    return sys;
}

}  // namespace ida_test
