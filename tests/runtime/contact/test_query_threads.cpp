// Queries without a workspace of their own, from several threads at once: each thread expands
// its polytopes in a workspace of its own and gets the answers it gets alone, to the bit. The
// threads end with their workspaces: the address-sanitizer build's leak check sees one left.
#include "runtime/contact/sm_proximity.h"

#include "tests/runtime/contact/same_bits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace {

// Overlapping box pairs, each turned its own way, so that every query runs the expansion.
struct Pair {
    double e1[3], e2[3], p1[7], p2[7];
};

std::vector<Pair> overlapping_pairs(int count, double phase) {
    std::vector<Pair> pairs;
    for (int k = 0; k < count; ++k) {
        const double a = phase + 0.37 * k, b = 0.5 * a + 0.2;
        const double axis[3] = {std::cos(a), std::sin(a) * std::cos(b), std::sin(a) * std::sin(b)};
        const double s = std::sin(0.3 + 0.11 * k), c = std::cos(0.3 + 0.11 * k);
        Pair p{{1.0, 0.6 + 0.01 * k, 0.8},
               {0.5 + 0.02 * k, 1.2, 0.7},
               {1, 0, 0, 0, 0.1, -0.2, 0.05 * k},
               {c, s * axis[0], s * axis[1], s * axis[2], 0.4 * std::cos(b), 0.3, 0.05 * k + 0.2}};
        pairs.push_back(p);
    }
    return pairs;
}

struct Answer {
    double sep, w1[3], w2[3], n1[3], n2[3];
};

Answer ask(const Pair& p) {
    Answer a;
    a.sep = sm_box_pair_proximity(p.e1, p.e2, p.p1, p.p2, a.w1, a.w2, a.n1, a.n2);
    return a;
}

bool same(const Answer& x, const Answer& y) {
    bool s = same_bits(x.sep, y.sep);
    for (int i = 0; i < 3; ++i)
        s = s && same_bits(x.w1[i], y.w1[i]) && same_bits(x.w2[i], y.w2[i]) &&
            same_bits(x.n1[i], y.n1[i]) && same_bits(x.n2[i], y.n2[i]);
    return s;
}

TEST(BoxProximityThreads, EachThreadQueriesInItsOwnWorkspace) {
    const std::vector<Pair> pairs[2] = {overlapping_pairs(48, 0.0), overlapping_pairs(48, 1.7)};
    std::vector<Answer> alone[2];
    for (int t = 0; t < 2; ++t)
        for (const Pair& p : pairs[t]) {
            alone[t].push_back(ask(p));
            ASSERT_LT(alone[t].back().sep, 0.0);
        }

    struct Seen {
        int mismatches = 0;
        SmEpaWorkspace* first = nullptr;
        bool kept = true;  // the same workspace after every query
    } seen[2];
    std::atomic<int> ready{0};
    auto run = [&](int t) {
        ready.fetch_add(1);
        while (ready.load() < 2) {}
        seen[t].first = sm_epa_thread_workspace();
        for (int round = 0; round < 150; ++round)
            for (size_t k = 0; k < pairs[t].size(); ++k) {
                if (!same(ask(pairs[t][k]), alone[t][k])) ++seen[t].mismatches;
                seen[t].kept = seen[t].kept && sm_epa_thread_workspace() == seen[t].first;
            }
    };
    std::thread one(run, 0), two(run, 1);
    one.join();
    two.join();
    for (int t = 0; t < 2; ++t) {
        EXPECT_EQ(seen[t].mismatches, 0) << "thread " << t;
        EXPECT_TRUE(seen[t].kept) << "thread " << t;
    }
    EXPECT_NE(seen[0].first, seen[1].first);
    EXPECT_NE(seen[0].first, sm_epa_thread_workspace());
}
}  // namespace
