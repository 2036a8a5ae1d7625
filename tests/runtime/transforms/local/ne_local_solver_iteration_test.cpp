// The iteration object over a hand-built relay: x' = +1 while off (mode 0), x' = -1 while on;
// the network switches the relay on once x reaches 1. Its settled mode after a step across
// the threshold is on, and the state is the one stepped with the relay on.
#include "runtime/transforms/local/ne_local_solver_iteration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/runtime/foundation/alloc_fixture.h"

namespace {

struct Relay {
    NeLocalSolverCallbacks cb{};
    double h = 0.1;
    int steps = 0, fine_steps = 0, commits = 0, fine_builds = 0, releases = 0;
    int fail_code = 0;
    double fine_factor = 0.0;        // when set, the fine step gives x_main * factor
    std::vector<double> jumps_seen;  // x as pair 95/96 sees it
    double history = 0.0;            // the step object's state, moved by every step
    std::vector<double> history_seen;
    double u_seen = -1.0, t_seen = -1.0;

    double x[1] = {0}, d[1] = {0}, t[1] = {0}, u[1] = {0}, reals[1] = {0};
    int32_t m[1] = {0}, ip[1] = {0}, hits[1] = {1}, ints[1] = {0};
    NeDaeArgs args{};

    static Relay* of(NeLocalSolverCallbacks* c) { return static_cast<Relay*>(c->handle); }

    Relay() {
        args.modes = {1, m};
        args.int_discrete = {1, ip};
        args.time = {1, t};
        args.inputs = {1, u};
        args.vars = {1, x};
        args.real_discrete = {1, d};
        args.sample_hits = {1, hits};
        args.reals = {1, reals};
        args.ints = {1, ints};
        cb.handle = this;
        cb.n = cb.inputs = cb.int_count = cb.p = cb.q = cb.real_count = cb.int_count2 = 1;
        cb.snapshot_size = 1;
        cb.vars = [](NeDaeArgs* a) { return &a->vars; };
        cb.inputs_of = [](NeDaeArgs* a) { return &a->inputs; };
        cb.time = [](NeDaeArgs* a) { return &a->time; };
        cb.int_args = [](NeDaeArgs* a) { return &a->int_discrete; };
        cb.discrete = [](NeDaeArgs* a) { return &a->real_discrete; };
        cb.modes = [](NeDaeArgs* a) { return &a->modes; };
        cb.reals = [](NeDaeArgs* a) { return &a->reals; };
        cb.ints = [](NeDaeArgs* a) { return &a->ints; };
        cb.hits = [](NeDaeArgs* a) { return &a->sample_hits; };
        // The relay's decision: on from x >= 1, the discrete state mirrors it.
        cb.pair_99_100 = [](NeLocalSolverCallbacks*, const NeDaeArgs* a, void* r, void* i) {
            const int32_t on = a->vars.data[0] >= 1.0 ? 1 : a->modes.data[0];
            static_cast<PmRealVector*>(r)->data[0] = on;
            static_cast<PmIntVector*>(i)->data[0] = on;
        };
        cb.pair_93_94 = [](NeLocalSolverCallbacks*, const NeDaeArgs*, void* r, void* i) {
            static_cast<PmBoolVector*>(r)->data[0] = 1;
            static_cast<PmBoolVector*>(i)->data[0] = 1;
        };
        cb.pair_95_96 = [](NeLocalSolverCallbacks* c, const NeDaeArgs* a, void* r, void* i) {
            of(c)->jumps_seen.push_back(a->vars.data[0]);
            of(c)->u_seen = a->inputs.data[0], of(c)->t_seen = a->time.data[0];
            static_cast<PmBoolVector*>(r)->data[0] = 0;
            static_cast<PmBoolVector*>(i)->data[0] = 0;
        };
        cb.pair_101_102 = cb.pair_99_100;
        cb.pair_97_98 = [](NeLocalSolverCallbacks*, const NeDaeArgs* a, void* r, void* i) {
            static_cast<PmRealVector*>(r)->data[0] = 10.0 + a->vars.data[0];
            static_cast<PmIntVector*>(i)->data[0] = 7;
        };
        cb.step = [](NeLocalSolverCallbacks* c, NeDaeArgs* a, NeDiagTree*) {
            Relay* r = of(c);
            ++r->steps;
            r->history_seen.push_back(r->history);
            r->history += 1.0;
            if (r->fail_code) return r->fail_code;
            a->vars.data[0] += r->h * (a->modes.data[0] ? -1.0 : 1.0);
            return 0;
        };
        cb.fine_step = [](NeLocalSolverCallbacks* c, NeDaeArgs* a, NeDiagTree*) {
            Relay* r = of(c);
            ++r->fine_steps;
            a->vars.data[0] += r->h / 100.0 * (a->modes.data[0] ? -1.0 : 1.0);
            if (r->fine_factor != 0.0) a->vars.data[0] = r->fine_factor * r->main_x;
            return 0;
        };
        cb.commit = [](NeLocalSolverCallbacks* c, NeDaeArgs*, PmRealVector*) { ++of(c)->commits; };
        cb.take_state = [](NeLocalSolverCallbacks* c, PmRealVector* out) {
            out->data[0] = of(c)->history;
        };
        cb.restore_state = [](NeLocalSolverCallbacks* c, const PmRealVector* saved) {
            of(c)->history = saved->data[0];
        };
        cb.restore_fine_state = [](NeLocalSolverCallbacks*, const PmRealVector*) {};
        cb.build_fine_step = [](NeLocalSolverCallbacks* c) { ++of(c)->fine_builds; };
        cb.release = [](NeLocalSolverCallbacks* c) { ++of(c)->releases; };
    }
    double main_x = 0.0;
};

NeSolverConfig config(uint8_t fixed, uint8_t override_flag, int64_t rounds) {
    NeSolverConfig c{};
    c.local_step = 0.1;
    c.fixed_iteration = fixed;
    c.mode_iteration_override = override_flag;
    c.mode_rounds = rounds;
    return c;
}

struct Case {
    const char* name;
    NeSolverConfig config;
    double x0;
    int steps, fine_steps, fine_builds;
    double x, mode;
};

TEST(LocalSolverIteration, PassesSettleTheRelay) {
    const Case cases[] = {
        // Without the iteration switch: one pass, no fine step object at all.
        {"single pass", config(1, 0, 5), 0.98, 1, 0, 0, 1.08, 1},
        // The step crosses the threshold: a second pass with the relay on, then nothing new.
        {"settles", config(0, 0, 0), 0.98, 2, 1, 1, 0.88, 1},
        // The step stays below the threshold: its result is what the network reports.
        {"already settled", config(0, 0, 0), 0.5, 1, 0, 1, 0.6, 0},
        // Fixed iteration with the override: exactly L + 1 passes.
        {"fixed rounds", config(1, 1, 3), 0.98, 4, 3, 1, 0.88, 1},
        {"no rounds", config(1, 1, 0), 0.98, 1, 0, 1, 1.08, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        msp_test::CountingAllocator alloc;
        Relay r;
        NeLocalSolverIteration* it =
            ne_local_solver_iteration_create(&r.cb, &c.config, alloc.get());
        ASSERT_NE(it, nullptr);
        r.x[0] = c.x0;
        double vout[1];
        int32_t mout[1];
        PmRealVector values{1, vout};
        PmIntVector modes{1, mout};
        ASSERT_EQ(it->run(it, &r.args, &values, &modes, nullptr), 0);
        EXPECT_EQ(r.steps, c.steps);
        EXPECT_EQ(r.fine_steps, c.fine_steps);
        EXPECT_EQ(r.fine_builds, c.fine_builds);
        EXPECT_EQ(r.commits, c.steps);
        // Every pass starts from the step object's state before the first.
        EXPECT_EQ(r.history_seen, std::vector<double>(c.steps, 0.0));
        EXPECT_NEAR(r.x[0], c.x, 1e-15);
        EXPECT_EQ(r.m[0], c.mode);
        EXPECT_EQ(r.d[0], c.mode);
        EXPECT_EQ(r.hits[0], 0);
        // The second record of the first pass goes to vectors 8 and 9.
        EXPECT_NEAR(r.reals[0], 10.0 + c.x0 + 0.1, 1e-14);
        EXPECT_EQ(r.ints[0], 7);
        it->destroy(it);
        EXPECT_EQ(r.releases, 1);
        EXPECT_EQ(alloc.live(), 0);
    }
}

TEST(LocalSolverIteration, NegativeRoundsTakeNoStepAndStepFailuresPassThrough) {
    Relay r;
    NeSolverConfig c = config(1, 1, -1);
    NeLocalSolverIteration* it =
        ne_local_solver_iteration_create(&r.cb, &c, pm_default_allocator());
    r.x[0] = 0.98;
    r.reals[0] = -1.0;
    it->initialise(it, &r.args);  // the second record: 10.98 and 7
    EXPECT_EQ(r.reals[0], 10.98);
    r.reals[0] = -1.0, r.ints[0] = 0;
    ASSERT_EQ(it->run(it, &r.args, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(r.steps, 0);
    EXPECT_EQ(r.x[0], 0.98);
    EXPECT_EQ(r.reals[0], 10.98);
    EXPECT_EQ(r.ints[0], 7);
    it->destroy(it);

    Relay f;
    f.fail_code = 3;
    c = config(0, 0, 0);
    it = ne_local_solver_iteration_create(&f.cb, &c, pm_default_allocator());
    EXPECT_EQ(it->run(it, &f.args, nullptr, nullptr, nullptr), 3);
    EXPECT_EQ(f.steps, 1);
    EXPECT_EQ(f.commits, 0);
    it->destroy(it);
}

TEST(LocalSolverIteration, FineStepFlagsOnlyLargeJumpsOfStatesThatMatter) {
    for (double x0 : {0.98, 1e7}) {
        SCOPED_TRACE(x0);
        Relay r;
        NeSolverConfig c = config(0, 0, 0);
        NeLocalSolverIteration* it =
            ne_local_solver_iteration_create(&r.cb, &c, pm_default_allocator());
        r.x[0] = x0;
        // The first run raises the scale to |x0|; the second starts near zero.
        ASSERT_EQ(it->run(it, &r.args, nullptr, nullptr, nullptr), 0);
        r.x[0] = 0.98, r.m[0] = 0;
        r.fine_factor = 100.0;
        r.jumps_seen.clear();
        r.u[0] = 3.0, r.t[0] = 0.5;
        r.cb.step = [](NeLocalSolverCallbacks* cb, NeDaeArgs* a, NeDiagTree*) {
            Relay* s = Relay::of(cb);
            a->vars.data[0] += s->h * (a->modes.data[0] ? -1.0 : 1.0);
            s->main_x = a->vars.data[0];
            return 0;
        };
        ASSERT_EQ(it->run(it, &r.args, nullptr, nullptr, nullptr), 0);
        ASSERT_FALSE(r.jumps_seen.empty());
        // Main step 0.88 (relay on); the fine step 88: a jump of (88 - 0.88) h / 99, unless
        // 0.88 is below 1e-6 of the largest magnitude seen.
        const double expected = x0 > 1e6 ? 0.0 : (88.0 - 0.88) * 0.1 / 99.0;
        EXPECT_NEAR(r.jumps_seen.back(), expected, 1e-12);
        // The jumps are seen at zero input and time; both come back afterwards.
        EXPECT_EQ(r.u_seen, 0.0);
        EXPECT_EQ(r.t_seen, 0.0);
        EXPECT_EQ(r.u[0], 3.0);
        EXPECT_EQ(r.t[0], 0.5);
        it->destroy(it);
    }
}

}  // namespace
