#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

#include "host/sim/sim_inputs.h"

namespace {

using msp::sim::InputSet;
using msp::sim::InputSignal;

TEST(SimInputs, Kinds) {
    EXPECT_EQ(InputSignal::parse("const:5").value(3.0), 5.0);
    const InputSignal step = InputSignal::parse("step:1.5,2,-3");
    EXPECT_EQ(step.value(1.4999), 2.0);
    EXPECT_EQ(step.value(1.5), -3.0);
    EXPECT_EQ(step.breakpoints(), std::vector<double>{1.5});
    const InputSignal sine = InputSignal::parse("sine:2,0.25,0.5");
    EXPECT_NEAR(sine.value(1.0), 2.0 * std::sin(M_PI / 2 + 0.5), 1e-15);
    // Only a sine has a period, which caps the run's steps: a step's values are none.
    EXPECT_EQ(sine.period(), 4.0);
    EXPECT_EQ(step.period(), INFINITY);

    const std::string path = ::testing::TempDir() + "msp_input_table.csv";
    {
        std::ofstream f(path);
        f << "# by hand\n\nt,u\n0,0\n1,10\n1,20\n3,0\n";
    }
    const InputSignal tab = InputSignal::parse("csv:" + path);
    const struct {
        double t, v;
    } cases[] = {{-1, 0}, {0.25, 2.5}, {0.999, 9.99}, {1.0, 20}, {2.0, 10}, {5, 0}};
    for (const auto& c : cases) EXPECT_NEAR(tab.value(c.t), c.v, 1e-12) << c.t;
    EXPECT_EQ(tab.breakpoints(), std::vector<double>{1.0});

    // A jump at the first time: from that time on the value after it, like step:0,5,-10.
    // The value before it there would start a run at 0 before the jump and integrate after it
    // from a start that does not hold.
    {
        std::ofstream f(path);
        f << "0,5\n0,-10\n1,-10\n";
    }
    const InputSignal jump0 = InputSignal::parse("csv:" + path);
    EXPECT_EQ(jump0.value(-1e-9), 5.0);
    EXPECT_EQ(jump0.value(0.0), -10.0);
    EXPECT_EQ(jump0.value(0.5), -10.0);

    // A byte-order mark before the first line (as some spreadsheets save) is no part of it: the
    // first row was taken for a header and dropped, so a ramp from 0 started at its second row.
    for (const char* first : {"", "t,u\n"}) {
        {
            std::ofstream f(path);
            f << "\xEF\xBB\xBF" << first << "0,0\n1,10\n";
        }
        const InputSignal marked = InputSignal::parse("csv:" + path);
        EXPECT_EQ(marked.value(0.0), 0.0) << first;
        EXPECT_EQ(marked.value(0.5), 5.0) << first;
    }
}

// Finite rows whose difference in value or time overflows still interpolate to the finite
// value between them: the value's gave an infinite input (a switch's control that never fell
// through its threshold, a SimState its own run could not restore), the time's the first row's
// value all along.
TEST(SimInputs, RowsFurtherApartThanTheLargestDouble) {
    const std::string path = ::testing::TempDir() + "msp_far_table.csv";
    const struct {
        const char* rows;
        double t, v;
    } cases[] = {
        {"0,1.7e308\n1,-1.7e308\n", 0.25, 0.85e308},
        {"0,1.7e308\n1,-1.7e308\n", 0.5, 0.0},
        {"0,-1.7e308\n1,1.7e308\n", 0.75, 0.85e308},
        {"-1.7e308,0\n1.7e308,10\n", 0.0, 5.0},
        {"-1.7e308,0\n1.7e308,10\n", 0.85e308, 7.5},
        {"-1.7e308,1.7e308\n1.7e308,-1.7e308\n", 0.0, 0.0},
    };
    for (const auto& c : cases) {
        std::ofstream(path) << c.rows;
        const double v = InputSignal::parse("csv:" + path).value(c.t);
        EXPECT_NEAR(v, c.v, 1e-15 * std::fabs(c.v)) << c.rows << "at " << c.t;
    }
}

TEST(SimInputs, BadSpecsGiveClearErrors) {
    const std::string path = ::testing::TempDir() + "msp_bad_table.csv";
    // With a table, the file holds it and the argument is "0=csv:" and its path.
    const struct {
        const char* arg;
        const char* table;
        const char* mention;
    } cases[] = {
        {"0=const:abc", nullptr, "not a finite number"},
        {"0=const:", nullptr, "empty number"},
        {"0=const:inf", nullptr, "not a finite number"},
        {"0=step:1,2", nullptr, "3 comma-separated"},
        {"0=step:1,2,3,", nullptr, "3 comma-separated"},
        {"0=ramp:1", nullptr, "unknown"},
        {"0=5", nullptr, "expected const:"},
        {"const:5", nullptr, "expected PORT=SPEC"},
        {"1=const:5", nullptr, "1 input port"},
        {"-1=const:5", nullptr, "1 input port"},
        {"0.5=const:5", nullptr, "1 input port"},
        {"0=csv:/nonexistent/file.csv", nullptr, "cannot be read: No such file"},
        // A device without line breaks was read as one endless line until memory ran out.
        {"0=csv:/dev/zero", nullptr, "cannot be read: it is not a regular file"},
        {"0=csv:/tmp", nullptr, "cannot be read: it is a directory"},
        // A regular file whose read fails (at its first byte here) lost the rows after it.
        {"0=csv:/proc/self/mem", nullptr, "cannot be read: read error"},
        {"0=csv:", "0,1\n2,3\n1,4\n", ":3: times must not decrease"},
        // A damaged first row was taken for a header and dropped.
        {"0=csv:", "0,5x\n1,7\n", ":1: value: \"5x\" is not a finite number"},
        // So was a first row whose time reads as a number that is not finite.
        {"0=csv:", "nan,5\n1,7\n", ":1: time: \"nan\" is not a finite number"},
        {"0=csv:", "\xEF\xBB\xBFInfinity,5\n1,7\n", ":1: time: \"Infinity\" is not"},
        {"0=csv:", "2\n0,1\n", ":1: expected \"time,value\""},
        {"0=csv:", "t,u\nv,w\n0,1\n", ":2: time: \"v\" is not a finite number"},
        {"0=csv:", "t,u\n# none\n", "has no rows"},
    };
    for (const auto& c : cases) {
        std::string arg = c.arg;
        if (c.table) {
            std::ofstream(path) << c.table;
            arg += path;
        }
        InputSet set(1);
        try {
            set.add(arg);
            ADD_FAILURE() << arg << " accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.mention), std::string::npos)
                << arg << ": " << e.what();
        }
    }
    InputSet twice(1);
    twice.add("0=const:1");
    EXPECT_THROW(twice.add("0=const:2"), std::invalid_argument);
}

// The times the integrator lands on: every table row and every jump, merged over the ports.
// One after the start but closer to it than the integrator can step to is refused, named: the
// run failed with the solver's own text ("tstop = 1e-300 is behind current t = 0").
TEST(SimInputs, LandingTimes) {
    const std::string path = ::testing::TempDir() + "msp_landing_table.csv";
    std::ofstream(path) << "0,0\n1,10\n1,20\n3,0\n";
    InputSet set(2);
    set.add("0=csv:" + path);
    set.add("1=step:2,0,1");
    EXPECT_EQ(set.landing_times(), (std::vector<double>{0, 1, 2, 3}));
    EXPECT_EQ(set.breakpoints(), (std::vector<double>{1, 2}));
    EXPECT_NO_THROW(set.check_times());

    const std::string tiny = ::testing::TempDir() + "msp_tiny_table.csv";
    std::ofstream(tiny) << "0,0\n1e-300,1\n1,0\n";
    for (const std::string& arg : {std::string("0=step:1e-300,0,1"), "0=csv:" + tiny}) {
        InputSet early(1);
        early.add(arg);
        try {
            early.check_times();
            ADD_FAILURE() << arg << " accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(
                          "the time 1e-300 is too close to the start for the integrator to step: "
                          "give 0 or at least 1e-150"),
                      std::string::npos)
                << e.what();
        }
    }
}

// A quoted text carries no control bytes (a damaged file's bytes could otherwise drive the
// user's terminal) and reads back unambiguously; other bytes, UTF-8 included, stay as they are.
TEST(SimInputs, QuotedTextsEscapeControlBytes) {
    using msp::sim::quote_cut;
    const struct {
        std::string text, shown;
    } cases[] = {
        {"plain 1.5e-3", "\"plain 1.5e-3\""},
        {"Tarn\x1b[31mwick", "\"Tarn\\x1b[31mwick\""},
        {std::string("a\0b\n\t\x7f", 6), "\"a\\x00b\\n\\x09\\x7f\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"C:\\dir", "\"C:\\\\dir\""},
        {"donn\u00e9es.csv", "\"donn\u00e9es.csv\""},
    };
    for (const auto& c : cases) EXPECT_EQ(quote_cut(c.text), c.shown) << c.shown;
    // A long text is escaped, then cut: the bound holds for what is shown.
    std::string cut = "\"";
    for (int i = 0; i < 16; ++i) cut += "\\x1b";
    EXPECT_EQ(quote_cut(std::string(64, '\x1b') + "tail"), cut + "...\" (68 bytes)");
}

TEST(SimInputs, UngivenPortsAreZero) {
    InputSet set(3);
    set.add("1=const:4");
    set.add("2=step:0.5,1,2");
    double u[3] = {9, 9, 9};
    set.values(1.0, u);
    EXPECT_EQ(u[0], 0.0);
    EXPECT_EQ(u[1], 4.0);
    EXPECT_EQ(u[2], 2.0);
}

// The run's steps are capped by the fastest given sine, whatever its port or the sign of its
// frequency; too fast a sine for the resolution is named, not another one.
TEST(SimInputs, ShortestPeriodIsTheFastestSines) {
    InputSet set(4);
    EXPECT_EQ(set.shortest_period(), INFINITY);
    set.add("0=sine:1,2,0");
    set.add("1=step:0.1,0,1");
    EXPECT_EQ(set.shortest_period(), 0.5);
    set.add("3=sine:1,-8,0");
    EXPECT_EQ(set.shortest_period(), 0.125);
    EXPECT_NO_THROW(set.check_periods(0.125));
    try {
        set.check_periods(0.2);
        ADD_FAILURE() << "a period of 0.125 s passed a resolution of 0.2 s";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("3=sine:1,-8,0\": a period of 0.125 s"),
                  std::string::npos)
            << e.what();
    }
}

}  // namespace
