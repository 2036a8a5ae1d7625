#pragma once
// What the driver benchmarks share: a sink for the CSV rows, the thread's CPU time, and the
// alternating timing of a hand-coded run and a driver run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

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

// Both runs (each returning its step count) alternately up to the stop time state.range(0),
// each timed in thread CPU time; "ratio" is the least driver time over the least hand-coded
// time (the ones least disturbed by other load on the machine), with both step counts.
inline void compare(benchmark::State& state, long (*hand)(double), long (*driver)(double)) {
    const double stop = static_cast<double>(state.range(0));
    double best_driver = 1e300, best_hand = 1e300;
    long hand_steps = 0, driver_steps = 0;
    for (auto _ : state) {
        double t0 = thread_seconds();
        hand_steps = hand(stop);
        double t1 = thread_seconds();
        best_hand = std::min(best_hand, t1 - t0);
        driver_steps = driver(stop);
        t0 = thread_seconds();
        best_driver = std::min(best_driver, t0 - t1);
    }
    state.counters["ratio"] = best_driver / best_hand;
    state.counters["hand_steps"] = static_cast<double>(hand_steps);
    state.counters["driver_steps"] = static_cast<double>(driver_steps);
}

}  // namespace msp_bench
