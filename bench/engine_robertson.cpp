// Robertson's index-1 DAE to t = 1e11 through the standard solver record (transform chain,
// record outputs for the mass matrix, residual and Jacobian) and as hand-coded equations,
// both integrated by the same dense IDA with the same tolerances. Counters: steps and residual
// evaluations of each run and "ratio", the engine's time over the hand-coded run's.
#include <benchmark/benchmark.h>

#include <ctime>

#include "tests/runtime/simulator/ida_harness.h"
#include "tests/runtime/simulator/robertson_system.h"

namespace {

constexpr double kEnd = 1e11;
constexpr double kRtol = 1e-10;
const std::vector<double> kAtol = {1e-16, 1e-20, 1e-12};
const std::vector<double> kY0 = {1.0, 0.0, 0.0};

double cpu_seconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// G = M y' - F(y) and its Jacobian, written out.
int hand_residual(double, N_Vector y, N_Vector yp, N_Vector g, void*) {
    const double* Y = N_VGetArrayPointer(y);
    const double* P = N_VGetArrayPointer(yp);
    double* G = N_VGetArrayPointer(g);
    G[0] = P[0] - (-0.04 * Y[0] + 1e4 * Y[1] * Y[2]);
    G[1] = P[1] - (0.04 * Y[0] - 1e4 * Y[1] * Y[2] - 3e7 * Y[1] * Y[1]);
    G[2] = -(Y[0] + Y[1] + Y[2] - 1.0);
    return 0;
}
int hand_jacobian(double, double cj, N_Vector y, N_Vector, N_Vector, SUNMatrix J, void*, N_Vector,
                  N_Vector, N_Vector) {
    const double* Y = N_VGetArrayPointer(y);
    SM_ELEMENT_D(J, 0, 0) = cj + 0.04;
    SM_ELEMENT_D(J, 0, 1) = -1e4 * Y[2];
    SM_ELEMENT_D(J, 0, 2) = -1e4 * Y[1];
    SM_ELEMENT_D(J, 1, 0) = -0.04;
    SM_ELEMENT_D(J, 1, 1) = cj + 1e4 * Y[2] + 6e7 * Y[1];
    SM_ELEMENT_D(J, 1, 2) = 1e4 * Y[1];
    SM_ELEMENT_D(J, 2, 0) = SM_ELEMENT_D(J, 2, 1) = SM_ELEMENT_D(J, 2, 2) = -1.0;
    return 0;
}

void BM_RobertsonEngineVsHandCoded(benchmark::State& state) {
    msp_test::Engine engine(msp_test::robertson_system_create);
    double engine_time = 0.0, hand_time = 0.0;
    long engine_steps = 0, hand_steps = 0, engine_residuals = 0, hand_residuals = 0;
    for (auto _ : state) {
        double t0 = cpu_seconds();
        benchmark::DoNotOptimize(
            msp_test::integrate(engine, kY0, kEnd, kRtol, kAtol, &engine_steps, &engine_residuals));
        double t1 = cpu_seconds();
        benchmark::DoNotOptimize(msp_test::ida_run(nullptr, hand_residual, hand_jacobian, kY0,
                                                   {-0.04, 0.04, 0.0}, kEnd, kRtol, kAtol,
                                                   &hand_steps, &hand_residuals));
        double t2 = cpu_seconds();
        engine_time += t1 - t0;
        hand_time += t2 - t1;
    }
    state.counters["engine_steps"] = static_cast<double>(engine_steps);
    state.counters["hand_steps"] = static_cast<double>(hand_steps);
    state.counters["engine_residuals"] = static_cast<double>(engine_residuals);
    state.counters["hand_residuals"] = static_cast<double>(hand_residuals);
    state.counters["ratio"] = hand_time > 0.0 ? engine_time / hand_time : 0.0;
}
BENCHMARK(BM_RobertsonEngineVsHandCoded)->Unit(benchmark::kMillisecond);

}  // namespace
