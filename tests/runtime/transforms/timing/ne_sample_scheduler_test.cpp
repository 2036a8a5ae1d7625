// Sample schedulers: hit steps and sample times worked by hand from the periods and offsets.
#include "runtime/transforms/timing/ne_sample_scheduler.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/engine/ne_message_table.h"
#include "tests/runtime/foundation/alloc_fixture.h"

namespace {

struct Rates {
    std::vector<double> p, o;
    PmRealVector pv, ov;
    Rates(std::vector<double> periods, std::vector<double> offsets)
        : p(std::move(periods)), o(std::move(offsets)) {
        pv = {p.size(), p.empty() ? nullptr : p.data()};
        ov = {o.size(), o.empty() ? nullptr : o.data()};
    }
};

struct Owned {
    NeSampleScheduler* s = nullptr;
    ~Owned() {
        if (s) s->destroy(s);
    }
};

TEST(FixedSampleScheduler, WarnsWhenTheStepDoesNotDivideTheRates) {
    Rates r({0.2, 0.3}, {0.0, 0.0});
    Owned a, b;
    EXPECT_EQ(ne_sample_scheduler_create_fixed(&a.s, &r.pv, &r.ov, 0.1, 0, pm_default_allocator()),
              nullptr);
    ASSERT_NE(a.s, nullptr);
    const char* m =
        ne_sample_scheduler_create_fixed(&b.s, &r.pv, &r.ov, 0.25, 0, pm_default_allocator());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(std::string(m), ne_message(64));
    // Built all the same, with rounded steps.
    ASSERT_NE(b.s, nullptr);
    EXPECT_EQ(b.s->rate_count(b.s), 0u);
    EXPECT_EQ(b.s->rate_offsets(b.s)->count, 0u);
    EXPECT_EQ(b.s->rate_periods(b.s)->count, 0u);
}

TEST(FixedSampleScheduler, CountsStepsWithAndWithoutLookAhead) {
    // Offset 0.05, period 0.1, h 0.05: offset step 1, period step 2.
    Rates r({0.1}, {0.05});
    Owned plain, ahead;
    ne_sample_scheduler_create_fixed(&plain.s, &r.pv, &r.ov, 0.05, 0, pm_default_allocator());
    ne_sample_scheduler_create_fixed(&ahead.s, &r.pv, &r.ov, 0.05, 1, pm_default_allocator());
    ASSERT_NE(plain.s, nullptr);
    ASSERT_NE(ahead.s, nullptr);
    std::vector<int> got_plain, got_ahead;
    for (int k = 0; k < 8; ++k) {
        plain.s->set_time(plain.s, nullptr, 0.05 * k);
        got_plain.push_back(plain.s->update_hits(plain.s));
        EXPECT_EQ(plain.s->hits(plain.s)->data[0], got_plain.back());
        plain.s->end_step(plain.s);
        ahead.s->set_time(ahead.s, nullptr, 0.05 * k);
        got_ahead.push_back(ahead.s->update_hits(ahead.s));
        ahead.s->end_step(ahead.s);
    }
    EXPECT_EQ(got_plain, (std::vector<int>{0, 1, 0, 1, 0, 1, 0, 1}));
    // Rates due at the end of the step, except on the first step.
    EXPECT_EQ(got_ahead, (std::vector<int>{0, 0, 1, 0, 1, 0, 1, 0}));
    // set step makes the next step a first step again and rescales the counts.
    ahead.s->set_step(ahead.s, 1, 0.025);
    ahead.s->set_time(ahead.s, nullptr, 0.075);  // count 3 = offset 2 + period 4 * 0.25
    EXPECT_EQ(ahead.s->update_hits(ahead.s), 0);
    ahead.s->set_time(ahead.s, nullptr, 0.05);  // count 2: the offset
    EXPECT_EQ(ahead.s->update_hits(ahead.s), 1);
}

TEST(FixedSampleScheduler, KeepsHittingPastTwoToThe31Steps) {
    // h 1 ms, period 10 steps: 2^31 steps is 24.8 days; the step count must not saturate.
    Rates r({0.01, 0.001}, {0.0, 0.0});
    Owned f;
    ne_sample_scheduler_create_fixed(&f.s, &r.pv, &r.ov, 0.001, 0, pm_default_allocator());
    ASSERT_NE(f.s, nullptr);
    f.s->end_step(f.s);
    int every_tenth = 0, every_step = 0;
    for (int64_t k = 2147483600; k < 2147483900; ++k) {
        f.s->set_time(f.s, nullptr, 0.001 * static_cast<double>(k));
        f.s->update_hits(f.s);
        EXPECT_EQ(f.s->hits(f.s)->data[0], k % 10 == 0 ? 1 : 0) << k;
        every_tenth += f.s->hits(f.s)->data[0];
        every_step += f.s->hits(f.s)->data[1];
    }
    EXPECT_EQ(every_tenth, 30);
    EXPECT_EQ(every_step, 300);
}

TEST(VariableSampleScheduler, SearchWalksTheSampleTimesInsideTheInterval) {
    Rates r({0.25}, {0.0});
    Owned v;
    EXPECT_EQ(
        ne_sample_scheduler_create_variable(&v.s, &r.pv, &r.ov, 0, 0.75, 0, pm_default_allocator()),
        nullptr);
    ASSERT_NE(v.s, nullptr);
    v.s->set_time(v.s, nullptr, 1.0);  // interval [0.25, 1.0]; 0.25 itself is not reported
    std::vector<int> hits;
    for (int k = 0; k < 4; ++k) hits.push_back(v.s->update_hits(v.s));
    EXPECT_EQ(hits, (std::vector<int>{1, 1, 1, 0}));
}

TEST(VariableSampleScheduler, PointModeAndCommittedIntervals) {
    Rates r({0.25, 0.1}, {0.0, 0.05});
    Owned v;
    ne_sample_scheduler_create_variable(&v.s, &r.pv, &r.ov, 1, 0.1, 0, pm_default_allocator());
    ASSERT_NE(v.s, nullptr);
    v.s->set_time(v.s, nullptr, 0.5);  // the point 0.5: only the first rate
    EXPECT_EQ(v.s->update_hits(v.s), 1);
    EXPECT_EQ(v.s->hits(v.s)->data[0], 1);
    EXPECT_EQ(v.s->hits(v.s)->data[1], 0);
    EXPECT_EQ(v.s->update_hits(v.s), 0);  // nothing more at that point
    // Once a step is committed the interval runs from the last end to t.
    v.s->end_step(v.s);
    v.s->set_time(v.s, nullptr, 0.6);  // (0.5, 0.6]: 0.55 of the second rate
    EXPECT_EQ(v.s->update_hits(v.s), 1);
    EXPECT_EQ(v.s->hits(v.s)->data[0], 0);
    EXPECT_EQ(v.s->hits(v.s)->data[1], 1);
    EXPECT_EQ(v.s->update_hits(v.s), 0);
}

TEST(VariableSampleScheduler, SampleBeyondTheEndOnlyByRoundingIsInside) {
    Rates r({0.1}, {0.0});
    Owned v;
    ne_sample_scheduler_create_variable(&v.s, &r.pv, &r.ov, 0, 0.1, 0, pm_default_allocator());
    v.s->set_time(v.s, nullptr, 0.2);
    v.s->end_step(v.s);
    v.s->set_time(v.s, nullptr, 0.3);  // (0.2, 0.3]; the sample 3 * 0.1 exceeds 0.3 by one ulp
    EXPECT_EQ(v.s->update_hits(v.s), 1);
    EXPECT_EQ(v.s->update_hits(v.s), 0);
}

// Host steps t_k = k h, a few thousand of them from k0, against the exact count of the
// rate's samples (all multiples of h here) in the run; each sample once, none lost.
TEST(VariableSampleScheduler, ReportsEachSampleOnceOverLongRuns) {
    struct Case {
        double h;
        int64_t period_steps, offset_steps;
        int64_t k0;
        int32_t look_ahead;
    };
    const Case cases[] = {
        {0.001, 1, 0, 0, 0},           // 9 * 0.001 is no multiple of 0.001; 0.01 still hits
        {0.001, 100, 50, 0, 0},        // 0.15000000000000002 just past 0.15, then again
        {0.001, 100, 50, 0, 1},        // look-ahead ends t + h that are not the next t
        {0.001, 10, 0, 100000000, 0},  // t near 1e5 s
        {0.0007, 20, 3, 1000000, 1},  {0.25, 3, 1, 0, 0},
    };
    for (const Case& c : cases) {
        Rates r({c.h * static_cast<double>(c.period_steps)},
                {c.h * static_cast<double>(c.offset_steps)});
        Owned v;
        ne_sample_scheduler_create_variable(&v.s, &r.pv, &r.ov, 0, c.h, c.look_ahead,
                                            pm_default_allocator());
        ASSERT_NE(v.s, nullptr);
        // Committed from k0 on: intervals (t - h, t], or (t, t + h] looking ahead.
        v.s->set_time(v.s, nullptr, c.h * static_cast<double>(c.k0));
        v.s->end_step(v.s);
        const int64_t steps = 3000;
        int64_t got = 0;
        for (int64_t k = c.k0 + 1; k <= c.k0 + steps; ++k) {
            v.s->set_time(v.s, nullptr, c.h * static_cast<double>(c.look_ahead ? k - 1 : k));
            while (v.s->update_hits(v.s) != 0) ++got;
            v.s->end_step(v.s);
        }
        int64_t want = 0;
        for (int64_t k = c.k0 + 1; k <= c.k0 + steps; ++k)
            want += (k - c.offset_steps) % c.period_steps == 0 ? 1 : 0;
        EXPECT_EQ(got, want) << "h " << c.h << " period steps " << c.period_steps << " from "
                             << c.k0 << (c.look_ahead ? " looking ahead" : "");
    }
}

// Two rates whose samples meet at one instant, rounded one ulp apart (14 * 0.001 is 0.014, while
// 0.013 + 0.001 is 0.014000000000000002): the search stops at the lower one for the first rate,
// and the other rate's sample still lies after it and must hit. Counts worked from the steps.
TEST(VariableSampleScheduler, RatesMeetingAtOneInstantEachHit) {
    struct Rate {
        int64_t period_steps, offset_steps;
    };
    struct Case {
        double u;            // the step unit
        Rate a, b;           // periods ascending, offsets below them
        int64_t from, to;    // the interval (from u, to u]
        int32_t look_ahead;  // (t, t + h] with t = from u, h = (to - from) u
    };
    const Case cases[] = {
        {0.001, {1, 0}, {13, 1}, 4, 16, 0},  // meet at 0.014
        {0.001, {1, 0}, {13, 1}, 4, 16, 1},
        {0.001, {15, 5}, {20, 15}, 154, 156, 0},  // meet at 0.155
        {0.001, {15, 5}, {20, 15}, 100, 400, 1},
    };
    for (const Case& c : cases) {
        Rates r({c.u * static_cast<double>(c.a.period_steps),
                 c.u * static_cast<double>(c.b.period_steps)},
                {c.u * static_cast<double>(c.a.offset_steps),
                 c.u * static_cast<double>(c.b.offset_steps)});
        Owned v;
        const double h = c.u * static_cast<double>(c.to - c.from);
        ne_sample_scheduler_create_variable(&v.s, &r.pv, &r.ov, 0, h, c.look_ahead,
                                            pm_default_allocator());
        ASSERT_NE(v.s, nullptr);
        const double from = c.u * static_cast<double>(c.from);
        v.s->set_time(v.s, nullptr, from);
        v.s->end_step(v.s);
        v.s->set_time(v.s, nullptr, c.look_ahead ? from : c.u * static_cast<double>(c.to));
        int64_t got[2] = {0, 0};
        for (int calls = 0; calls < 1000 && v.s->update_hits(v.s) != 0; ++calls)
            for (int i = 0; i < 2; ++i) got[i] += v.s->hits(v.s)->data[i];
        int64_t want[2] = {0, 0};
        for (int64_t k = c.from + 1; k <= c.to; ++k) {
            want[0] += (k - c.a.offset_steps) % c.a.period_steps == 0 ? 1 : 0;
            want[1] += (k - c.b.offset_steps) % c.b.period_steps == 0 ? 1 : 0;
        }
        EXPECT_EQ(got[0], want[0]) << c.from << " to " << c.to << " look-ahead " << c.look_ahead;
        EXPECT_EQ(got[1], want[1]) << c.from << " to " << c.to << " look-ahead " << c.look_ahead;
    }
}

TEST(SampleSchedulerWithoutRates, FollowsTheHostFlags) {
    Rates r({0.1, 0.2, 0.1}, {0.0, 0.0, 0.0});
    Owned w;
    EXPECT_EQ(ne_sample_scheduler_create(&w.s, &r.pv, &r.ov, false, true, 1, 0, 0.0,
                                         pm_default_allocator()),
              nullptr);
    ASSERT_NE(w.s, nullptr);
    EXPECT_EQ(w.s->rate_count(w.s), 2u);
    EXPECT_EQ(w.s->rate_periods(w.s)->data[1], 0.2);
    std::vector<int32_t> host{0, 1};
    PmIntVector hv{host.size(), host.data()};
    w.s->set_time(w.s, &hv, 0.4);
    const PmIntVector* h = w.s->hits(w.s);
    ASSERT_EQ(h->count, 3u);
    EXPECT_EQ(h->data[0], 0);
    EXPECT_EQ(h->data[1], 1);
    EXPECT_EQ(h->data[2], 0);
    EXPECT_EQ(w.s->update_hits(w.s), 0);
    EXPECT_EQ(w.s->hits(w.s)->data[1], 0);
}

TEST(SampleScheduler, DispatchAndCleanFailure) {
    Rates r({0.2, 0.3}, {0.0, 0.0});
    Owned f, v;
    EXPECT_NE(ne_sample_scheduler_create(&f.s, &r.pv, &r.ov, true, true, 0, 0, 0.25,
                                         pm_default_allocator()),
              nullptr);  // the fixed-step scheduler's message
    EXPECT_EQ(ne_sample_scheduler_create(&v.s, &r.pv, &r.ov, true, false, 0, 0, 0.25,
                                         pm_default_allocator()),
              nullptr);
    ASSERT_NE(v.s, nullptr);
    EXPECT_EQ(v.s->rate_count(v.s), 0u);
    for (int kind = 0; kind < 3; ++kind) {
        EXPECT_TRUE(msp_test::fails_cleanly(
            [&](PmAllocator* a) {
                NeSampleScheduler* s = nullptr;
                ne_sample_scheduler_create(&s, &r.pv, &r.ov, kind != 2, kind != 1, 0, 0, 0.1, a);
                return s;
            },
            [](NeSampleScheduler* s, PmAllocator*) { s->destroy(s); }))
            << kind;
    }
}

}  // namespace
