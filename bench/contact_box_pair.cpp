// Box-pair proximity: the brick on the seesaw board (apart, resting, pressed in) and rotated
// pairs apart and overlapping, with and without witnesses and normals.
#include "runtime/contact/sm_contact_law.h"
#include "runtime/contact/sm_proximity.h"

#include <benchmark/benchmark.h>

namespace {
const double kBrick[3] = {0.04, 0.02, 0.02}, kBoard[3] = {1.0, 0.01, 0.01};
const double kIdentity[7] = {1, 0, 0, 0, 0, 0, 0};

// Brick height above the board: 0 apart by 1 mm, 1 resting, 2 pressed 66.5 micrometres in.
void BM_BrickOnBoard(benchmark::State& st) {
    const double py[3] = {1e-3, 0.0, -6.65e-5};
    const double pose[7] = {-1, 0, 0, 0, 0.1234, py[st.range(0)] + 0.015, 0};
    double w1[3], w2[3], n1[3], n2[3];
    for (auto _ : st) {
        benchmark::DoNotOptimize(
            sm_box_pair_proximity(kBrick, kBoard, pose, kIdentity, w1, w2, n1, n2));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BrickOnBoard)->Arg(0)->Arg(1)->Arg(2);

// Rotated unit-ish boxes: 0 apart, 1 overlapping; distance only when range(1) is 1.
void BM_RotatedPair(benchmark::State& st) {
    const double e1[3] = {1.0, 0.7, 0.4}, e2[3] = {0.8, 1.1, 0.5};
    const double p1[7] = {0.9, 0.1, -0.3, 0.2, 0.0, 0.0, 0.0};
    const double x = st.range(0) == 0 ? 1.6 : 0.7;
    const double p2[7] = {0.4, -0.5, 0.6, 0.3, x, 0.2, -0.1};
    double w1[3], w2[3], n1[3], n2[3];
    for (auto _ : st) {
        if (st.range(1) == 1)
            benchmark::DoNotOptimize(sm_box_pair_distance(e1, e2, p1, p2));
        else
            benchmark::DoNotOptimize(sm_box_pair_proximity(e1, e2, p1, p2, w1, w2, n1, n2));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RotatedPair)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1});

// The contact law on the resting brick with sliding friction.
void BM_ContactWrenches(benchmark::State& st) {
    const double p1[3] = {0.1, 0.005, 0}, p2[3] = {-0.0234, -0.01, 0};
    const double nb[3] = {0, 1, 0}, nr[3] = {0, -1, 0};
    const double pose[7] = {-1, 0, 0, 0, 0.1234, 0.015 - 6.65e-5, 0};
    const double vboard[6] = {0, 0, 0.1, 0, 0, 0}, vbrick[6] = {0, 0, 0.1, 0.002, 0.0123, 0};
    double w2[6];
    for (auto _ : st) {
        sm_contact_wrenches(-6.65e-5, p1, p2, nb, nr, kIdentity, kIdentity, kIdentity, pose, vboard,
                            vbrick, 1, 1e6, 1000, 1e-4, 0.35, 0.07940214386913855,
                            0.000847920166570733, nullptr, w2);
        benchmark::DoNotOptimize(w2);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ContactWrenches);
}  // namespace
