// SimStates saved within a run and runs restored from them.
#include <gtest/gtest.h>

#include "tests/host/sim/loop_fixture.h"

namespace {

using namespace sim_loop_test;

// A lag that notes the host's time when it takes a SimState back.
struct RestoreTimedLag : Lag {
    double restored_at = NAN;
    bool set_simstate(mxArray* value) override {
        restored_at = t;
        return Lag::set_simstate(value);
    }
};

// A run restored from the saved state continues exactly like the run that saved it, whether
// the save time is a sample hit or not, whether the forcing changes at the hits or not, and
// where a switch's signal (mask 29) lands exactly on zero at the save time: the saving run met
// it there as a located crossing, a restored run meets it resting on zero.
// (Saving restarts the integrator, so the saving run itself may differ from a plain run.)
TEST(SimLoop, SavedStateContinuesBitForBit) {
    const std::string file = ::testing::TempDir() + "msp_lag_state.txt";
    enum class Kind { plain, hold, threshold };
    for (double at : {0.5, 0.55}) {
        for (Kind kind : {Kind::plain, Kind::hold, Kind::threshold}) {
            const auto make = [&](Lag& lag) {
                lag.hold = kind == Kind::hold;
                if (kind == Kind::threshold) {
                    lag.mask = 29;
                    lag.zc_at = at;
                }
            };
            const int k = static_cast<int>(kind);
            RunOptions opt;
            opt.stop = 1.0;
            opt.save_at = at;
            opt.save_file = file;
            Lag a;
            make(a);
            Outcome whole = run(a, {"0=sine:1,1,0"}, opt);
            ASSERT_TRUE(whole.result.ok) << whole.result.error;
            if (kind == Kind::threshold) {
                EXPECT_EQ(whole.result.stats.events, 1) << at;
            }

            RestoreTimedLag b;
            make(b);
            const std::string tail = rows_after(whole.csv, at);
            ASSERT_GT(tail.size(), 1u) << at;
            EXPECT_EQ(resumed_rows(b, {"0=sine:1,1,0"}, opt), tail) << at << " " << k;
            // The block takes the state back at the time it was saved at, as its failure there
            // names it.
            EXPECT_EQ(b.restored_at, at);

            // The save only restarts the saving run: it still follows the plain run.
            Lag p;
            make(p);
            RunOptions plain = opt;
            plain.save_at.reset();
            const auto plain_rows = rows_of(run(p, {"0=sine:1,1,0"}, plain).csv);
            EXPECT_NEAR(rows_of(whole.csv).back()[1], plain_rows.back()[1], 1e-5) << at;
        }
    }
    RunOptions cont;
    cont.stop = 1.0;
    cont.restore_file = file;

    // Saving again at or before the restored time (0.55, the last save above) cannot happen:
    // refused before the run.
    for (double at : {0.25, 0.5, 0.55}) {
        RunOptions again = cont;
        again.save_at = at;
        again.save_file = ::testing::TempDir() + "msp_lag_again.txt";
        Lag d;
        Outcome early = run(d, {"0=sine:1,1,0"}, again);
        EXPECT_FALSE(early.result.ok) << at;
        EXPECT_NE(early.result.error.find("--save-state-at"), std::string::npos)
            << early.result.error;
        EXPECT_EQ(early.csv, "") << at;
    }

    // Saving again after the restored time (that of the switch's case at 0.55, saved last): a
    // run restored from the second file continues as the run that saved it.
    const auto threshold = [](Lag& lag) {
        lag.mask = 29;
        lag.zc_at = 0.55;
    };
    RunOptions later = cont;
    later.save_at = 0.8;
    later.save_file = ::testing::TempDir() + "msp_lag_later.txt";
    Lag e;
    threshold(e);
    Outcome second = run(e, {"0=sine:1,1,0"}, later);
    ASSERT_TRUE(second.result.ok) << second.result.error;
    const std::string second_tail = rows_after(second.csv, 0.8);
    ASSERT_GT(second_tail.size(), 1u);
    Lag g;
    threshold(g);
    EXPECT_EQ(resumed_rows(g, {"0=sine:1,1,0"}, later), second_tail);

    // A file of another block is refused before anything is restored.
    RunOptions other = cont;
    other.identity = "Other_msp 9 9 9 9";
    Lag c;
    Outcome bad = run(c, {}, other);
    EXPECT_FALSE(bad.result.ok);
    EXPECT_NE(bad.result.error.find("saved by block \"Lag_msp 1 2 3 4\""), std::string::npos)
        << bad.result.error;
    EXPECT_EQ(c.x[0], 0.0);
    EXPECT_TRUE(c.terminated);

    // A long saved identity (a damaged or foreign file) is quoted cut, not whole.
    RunOptions long_save;
    long_save.stop = 0.5;
    long_save.save_at = 0.25;
    long_save.save_file = ::testing::TempDir() + "msp_lag_long_identity.txt";
    long_save.identity = std::string(100000, 'x');
    Lag l;
    ASSERT_TRUE(run(l, {}, long_save).result.ok);
    RunOptions long_restore = cont;
    long_restore.restore_file = long_save.save_file;
    Lag m;
    Outcome cut = run(m, {}, long_restore);
    EXPECT_FALSE(cut.result.ok);
    EXPECT_NE(cut.result.error.find("(100000 bytes)"), std::string::npos) << cut.result.error;
    EXPECT_LT(cut.result.error.size(), 400u);
}

// A block that carries its next sample hit in its SimState: restoring sets the hit the file held.
struct HitLag : Lag {
    std::pair<double, int> held_hit{NAN, 0}, restores{NAN, 0};
    void set_next_hit(double tn, int tid) override { held_hit = {tn, tid}; }
    std::optional<std::pair<double, int>> next_hit() const override { return held_hit; }
    bool set_simstate(mxArray* value) override {
        held_hit = restores;
        return Lag::set_simstate(value);
    }
};

// Saved at 0.55, the next hit is the 0.1 s rate's at 6 * 0.1, or 0.55 itself where the saving
// run stopped there. A hit outside that span, or one naming a task the block does not have, is
// refused before a row is written; the hits that fit go on as the saving run did.
TEST(SimLoop, RestoredNextHitMustFitTheSavedTime) {
    RunOptions saving;
    saving.stop = 1.0;
    saving.save_at = 0.55;
    saving.save_file = ::testing::TempDir() + "msp_lag_hit.txt";
    Lag a;
    const Outcome whole = run(a, {"0=sine:1,1,0"}, saving);
    ASSERT_TRUE(whole.result.ok) << whole.result.error;
    const double hit = 6 * 0.1;
    const struct {
        double tn;
        int tid;
        const char* mention;  // nullptr: restored
    } cases[] = {
        {hit, 1, nullptr},
        {0.55, 1, nullptr},
        {std::nextafter(hit, INFINITY), 1,
         "holds the time 0.55, which does not fit its next sample hit 0.6000000000000002 (the "
         "block's next hit after that time is 0.6000000000000001)"},
        {std::nextafter(0.55, 0.0), 1, "which does not fit its next sample hit 0.5499999999999999"},
        {hit, 3, "the next sample hit names task 3, but the block has 3 rate(s)"},
        {hit, -1, "the next sample hit names task -1"},
    };
    for (const auto& c : cases) {
        HitLag b;
        b.restores = {c.tn, c.tid};
        RunOptions opt = saving;
        opt.restore_file = saving.save_file;
        opt.save_at.reset();
        const Outcome r = run(b, {"0=sine:1,1,0"}, opt);
        if (!c.mention) {
            ASSERT_TRUE(r.result.ok) << c.tn << ": " << r.result.error;
            EXPECT_EQ(r.csv.substr(r.csv.find('\n') + 1), rows_after(whole.csv, 0.55)) << c.tn;
            continue;
        }
        EXPECT_FALSE(r.result.ok) << c.tn << " " << c.tid;
        EXPECT_NE(r.result.error.find(c.mention), std::string::npos) << r.result.error;
        EXPECT_EQ(r.csv, "") << c.tn << " " << c.tid;
        EXPECT_TRUE(b.terminated);
    }
}

TEST(SimLoop, SaveTimeOutsideTheRunIsAnError) {
    Lag lag;
    RunOptions opt;
    opt.stop = 1.0;
    opt.save_at = 2.0;
    opt.save_file = ::testing::TempDir() + "never.txt";
    Outcome r = run(lag, {}, opt);
    EXPECT_FALSE(r.result.ok);
    EXPECT_NE(r.result.error.find("--save-state-at"), std::string::npos);
}

// A SimState file edited to a time no run of the block reaches: where the shortest step exceeds
// the 0.1 s rate, its hits fell together (twenty a time at 1e16) with the state standing still,
// and past 2^63 periods (1e19) the hit count does not fit. Where the rate lies within the
// distance the solver takes a stop as reached (0.102 s at 4.6e12, 2.2 s at 1e14), each hit was
// reached without a step, and the lag, moving from 0.25 toward 1, ended two seconds on at 0.77
// and 1.67 (0.90 in closed form). Refused before the block is restored or a row written.
TEST(SimLoop, RestoredTimeBeyondTheRateIsRefused) {
    const std::string file = ::testing::TempDir() + "msp_lag_far.txt";
    const std::string shortest =
        "the block's sample time of 0.1 s is no longer than the shortest step";
    const std::string reached =
        "the block's sample time of 0.1 s is no longer than the integrator's round-off";
    const std::pair<double, std::string> cases[] = {
        {4.6e12, reached}, {1e14, reached}, {1e16, shortest}, {1e19, shortest}};
    for (const auto& [at, why] : cases) {
        SimStateFile f;
        f.identity = "Lag_msp 1 2 3 4";
        f.time = at;
        Lag saver;
        saver.x[0] = 0.25;
        f.value = const_cast<mxArray*>(saver.get_simstate());
        write_simstate_file(file, f);
        RunOptions opt;
        opt.stop = std::max(at + 2.0, at + 8 * (std::nextafter(at, INFINITY) - at));
        opt.restore_file = file;
        Lag lag;
        lag.x[0] = 0.5;
        lag.fail_after = INFINITY;
        Outcome r = run(lag, {"0=const:1"}, opt);
        EXPECT_FALSE(r.result.ok) << at;
        EXPECT_NE(r.result.error.find(why), std::string::npos) << at << ": " << r.result.error;
        EXPECT_TRUE(lag.update_hit_times.empty()) << at;
        EXPECT_EQ(lag.x[0], 0.5) << at;
        EXPECT_EQ(r.csv, "") << at;
        EXPECT_TRUE(lag.terminated) << at;
    }
}

}  // namespace
