#pragma once
// What the driver benchmarks share: a sink for the CSV rows, the thread's CPU time, and the
// alternating timing of a hand-coded run and a driver run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>

namespace msp_bench {

inline std::FILE* null_file() {
    static std::FILE* f = std::fopen("/dev/null", "w");
    return f;
}

inline double thread_seconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// What one run reports: its step count (a plain count), or a stats record's steps and residual
// evaluations.
inline void count(benchmark::State& state, const char* side, long steps) {
    state.counters[std::string(side) + "_steps"] = static_cast<double>(steps);
}
template <class Stats>
inline void count(benchmark::State& state, const char* side, const Stats& s) {
    state.counters[std::string(side) + "_steps"] = static_cast<double>(s.steps);
    state.counters[std::string(side) + "_residuals"] = static_cast<double>(s.residual_evals);
}

// A run's solver work as counters.
template <class Stats>
inline void stats_counters(benchmark::State& state, const Stats& s) {
    state.counters["steps"] = static_cast<double>(s.steps);
    state.counters["residuals"] = static_cast<double>(s.residual_evals);
    state.counters["jacobians"] = static_cast<double>(s.jacobian_evals);
    state.counters["restarts"] = static_cast<double>(s.restarts);
}

// One kind of run alone up to the stop time state.range(0), with its solver work.
template <class Stats>
inline void time_run(benchmark::State& state, Stats (*run)(double)) {
    Stats s{};
    for (auto _ : state) s = run(static_cast<double>(state.range(0)));
    stats_counters(state, s);
}

// Both runs alternately up to the stop time state.range(0), each timed in thread CPU time;
// "ratio" is the least driver time over the least hand-coded time (the ones least disturbed by
// other load on the machine), with both sides' counts.
template <class R>
inline void compare(benchmark::State& state, R (*hand)(double), R (*driver)(double)) {
    const double stop = static_cast<double>(state.range(0));
    double best_driver = 1e300, best_hand = 1e300;
    R hand_result{}, driver_result{};
    for (auto _ : state) {
        double t0 = thread_seconds();
        hand_result = hand(stop);
        double t1 = thread_seconds();
        best_hand = std::min(best_hand, t1 - t0);
        driver_result = driver(stop);
        t0 = thread_seconds();
        best_driver = std::min(best_driver, t0 - t1);
    }
    state.counters["ratio"] = best_driver / best_hand;
    count(state, "hand", hand_result);
    count(state, "driver", driver_result);
}

}  // namespace msp_bench
