#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>

#include "host/sim/sim_loop.h"
#include "tests/plants/Norvanth/module_fixture.h"
#include "tests/host/sim/run_to_csv.h"

namespace {

using norvanth_test::Block;

std::string simulate(double u, double stop, msp::sim::RunOptions opt = {},
                     msp::sim::RunStats* stats = nullptr) {
    Block b;
    msp::sim::HostTarget target(b.host);
    msp::sim::InputSet in(1);
    char spec[64];
    std::snprintf(spec, sizeof spec, "0=const:%.17g", u);
    in.add(spec);
    opt.stop = stop;
    opt.identity = target.identity();
    std::string csv;
    const msp::sim::RunResult r = msp::sim::test_support::run_to_csv(target, in, opt, csv);
    EXPECT_TRUE(r.ok) << r.error;
    if (stats) *stats = r.stats;
    return csv;
}

// Rows by their time text's value.
std::map<double, std::pair<double, double>> rows(const std::string& csv) {
    std::map<double, std::pair<double, double>> out;
    std::istringstream in(csv);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        double t, y1, y2;
        if (std::sscanf(line.c_str(), "%lf,%lf,%lf", &t, &y1, &y2) == 3) out[t] = {y1, y2};
    }
    return out;
}

// Reference values from oracle_norvanth.py (scipy with event handling and an independent
// copy of the noise generator). u = 5 rises off the lower limit, reaches the upper one near
// t = 2.21 with too little lift and falls back at once, then arrives again near 2.53 and
// stays; u = 8 reaches the upper limit near t = 1.1 and stays there. Event times from the
// same script.
TEST(NorvanthSimulation, MatchesIndependentReference) {
    const struct {
        double u, t, y1, y2;
    } ref[] = {
        {5.0, 0.5, 0.802935941727, 2.1632193555},     {5.0, 1.0, 0.750460080689, 1.9959808055},
        {5.0, 1.5, 0.415540886952, 1.92725604667},    {5.0, 2.0, 0.0872938521729, 1.82684724229},
        {5.0, 2.4, 0.00430941321257, 1.76540058774},  {5.0, 2.6, 0.0071949724861, 1.74646045786},
        {5.0, 3.0, -0.0076073899394, 1.70488377378},  {8.0, 0.4, 0.801049972478, 3.55461561967},
        {8.0, 0.8, 0.574192633147, 3.24502550352},    {8.0, 1.2, -0.00328550122137, 3.04676612161},
        {8.0, 1.6, -0.00767624317535, 2.87575168363}, {8.0, 2.4, 0.00261039207641, 2.74177881637},
        {8.0, 3.0, -0.0076073899394, 2.70166815203},
    };
    msp::sim::RunOptions opt;
    opt.integrator = {1e-9, 1e-11, 0.0};
    std::map<double, std::map<double, std::pair<double, double>>> runs;
    runs[5.0] = rows(simulate(5.0, 3.0, opt));
    runs[8.0] = rows(simulate(8.0, 3.0, opt));
    // The three zero-crossing signals put major steps where the model switches: the release
    // from the lower limit (a rises through 0) and the arrivals at the upper limit.
    const struct {
        double u, t;
    } events[] = {{5.0, 0.667693101054},
                  {5.0, 2.20860194609},
                  {5.0, 2.53231490877},
                  {8.0, 0.404592022704},
                  {8.0, 1.10693913828}};
    for (const auto& e : events) {
        const auto& run = runs[e.u];
        const auto it = run.lower_bound(e.t - 1e-6);
        ASSERT_NE(it, run.end());
        EXPECT_LT(it->first, e.t + 1e-6)
            << "no major step at the event " << e.t << " for u " << e.u;
    }
    for (const auto& r : ref) {
        const auto& run = runs[r.u];
        // Sample hits are k * 0.001 from the integer k.
        const auto it = run.find(std::round(r.t / 0.001) * 0.001);
        ASSERT_NE(it, run.end()) << "no row at " << r.t;
        EXPECT_NEAR(it->second.first, r.y1, 2e-6) << "u " << r.u << " t " << r.t;
        EXPECT_NEAR(it->second.second, r.y2, 2e-6) << "u " << r.u << " t " << r.t;
    }
}

// The held noise only reaches the outputs: the integrator restarts at the mode changes alone
// (release from the lower limit; for u = 8, where the release is located exactly on its
// signal's zero, also that signal's departure from zero just after, and the arrival at the
// upper limit), not at the 1 ms sample hits, and takes about one step per hit.
TEST(NorvanthSimulation, RestartsOnlyWhereTheModeChanges) {
    const struct {
        double u, stop;
        long events;
    } cases[] = {{5.0, 2.0, 1}, {8.0, 3.0, 3}};
    for (const auto& c : cases) {
        msp::sim::RunStats s;
        simulate(c.u, c.stop, {}, &s);
        EXPECT_EQ(s.events, c.events) << "u " << c.u;
        // A crossing that lands exactly on zero beside an event may restart it once more.
        EXPECT_GE(s.restarts, c.events) << "u " << c.u;
        EXPECT_LE(s.restarts, 2 * c.events) << "u " << c.u;
        const long hits = static_cast<long>(std::lround(c.stop / 0.001));
        EXPECT_LT(s.steps, 2 * hits) << "u " << c.u;
    }
}

// A large negative command drives w, and with it the lift, far below zero: x stays held at the
// lower limit from the first major step on. The solver's rounding moves the held x by about 1e-22;
// read as leaving the limit, that would make the mode chatter between free and held, an event every
// few steps. Held, x stays at 0 and y1 shows 0.8 plus the noise alone.
TEST(NorvanthSimulation, LargeNegativeCommandStaysHeldAtTheLowerLimit) {
    msp::sim::RunOptions opt;
    opt.max_steps = 100000;
    msp::sim::RunStats s;
    const auto run = rows(simulate(-1e6, 2.0, opt, &s));
    EXPECT_EQ(s.events, 0);
    ASSERT_FALSE(run.empty());
    EXPECT_EQ(run.rbegin()->first, 2.0);
    // Noise 1 has the standard deviation 0.007.
    for (const auto& [t, y] : run) EXPECT_NEAR(y.first, 0.8, 0.05) << "t " << t;
}

// A run restored from the saved state continues exactly like the run that saved it; saving
// restarts the integrator there, so the saving run itself only follows the plain run closely.
TEST(NorvanthSimulation, SavedStateContinuesBitForBit) {
    const std::string file = ::testing::TempDir() + "norvanth_state.txt";
    msp::sim::RunOptions save;
    save.save_at = 1.0;
    save.save_file = file;
    const std::string whole = simulate(5.0, 2.0, save);
    const auto plain = rows(simulate(5.0, 2.0));
    for (const auto& [t, y] : rows(whole)) {
        const auto it = plain.find(t);
        if (it == plain.end()) continue;
        EXPECT_NEAR(y.first, it->second.first, 1e-6) << t;
        EXPECT_NEAR(y.second, it->second.second, 1e-6) << t;
    }

    msp::sim::RunOptions restore;
    restore.restore_file = file;
    const std::string rest = simulate(5.0, 2.0, restore);
    const size_t at1 = whole.find("\n1,");
    ASSERT_NE(at1, std::string::npos);
    const std::string after = whole.substr(whole.find('\n', at1 + 1));
    const std::string rest_rows = rest.substr(rest.find('\n'));
    ASSERT_GT(rest_rows.size(), 100u);
    EXPECT_EQ(after, rest_rows);
}

}  // namespace
