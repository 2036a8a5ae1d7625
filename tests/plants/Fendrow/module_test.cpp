// The Fendrow module through the driver: its registration, the input filter ahead of the
// network, the outputs and the switch signal, the independent model's table, SimState and
// two blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/mx.h"
#include "plants/Fendrow/fendrow_model.h"
#include "tests/plants/identifier_table.h"
#include "tests/plants/module_run.h"

namespace {

std::shared_ptr<msp::Module> module() {
    static auto m = std::make_shared<msp::Module>(FENDROW_MODULE);
    return m;
}

struct FendrowBlock : plant_test::Block {
    FendrowBlock() : plant_test::Block(module(), "Fendrow_msp") {}
    MrFendrowWork& work() { return *mr_target_plant<MrFendrowWork>(&records()); }
    // One call in a given step kind; the module's one continuous task hits in a major step.
    void at(double t, bool major) {
        host.set_time(t);
        host.set_major(major);
        host.set_sample_hit(0, major);
    }
    void outputs(double t, bool major, double u0, double u1) {
        at(t, major);
        *host.input(0) = u0;
        *host.input(1) = u1;
        host.call(kSsFlagOutputs);
    }
};

// The scenarios of oracle_fendrow.py in the driver's input syntax; 2 and 3 step the switch
// signal, opening at 1.5 s and closing at 0.2 s.
const char* const kScenario[] = {
    "--input 0=const:6 --input 1=const:1", "--input 0=step:0.5,0,6 --input 1=sine:1,0.25,0",
    "--input 0=const:5 --input 1=step:1.5,1,0", "--input 0=const:1e5 --input 1=step:0.2,0,1"};

TEST(FendrowModule, RegistrationAsDescribed) {
    EXPECT_EQ(mr_target_model_check(Fendrow_target_model()), nullptr);
    FendrowBlock b;
    std::ostringstream out;
    msp::describe(b.host, out);
    const std::string expected =
        "module: Fendrow_msp\n"
        "model name: Fendrow_msp\n"
        "input ports: 2\n"
        "  0: width 1, data type 0, unit \"V\", direct feedthrough 1\n"
        "  1: width 1, data type 0, unit \"1\", direct feedthrough 1\n"
        "output ports: 2\n"
        "  0: width 1, data type 0, unit \"rad\"\n"
        "  1: width 1, data type 0, unit \"A\"\n"
        "continuous states: 7\n"
        "discrete states: 0\n"
        "sample times: port-based (-1)\n"
        "zero-crossing signals: 1\n"
        "  0: \"SPST_Switch.zc_1\", width 1, event mask 29\n"
        "work memory: 1 entry, index 0, " +
        std::to_string(mr_target_instance_size(Fendrow_target_model(), sizeof(MrFendrowWork))) +
        " bytes\n"
        "work vectors: iwork 0, rwork 0, pwork 0, modes 0\n"
        "option word: 0x60002022\n"
        "SimState compliance: 3\n"
        "SimState checksum: 0x37E4D53B 0x6224125C 0xEDDFED59 0x9AFEFFA2\n"
        "identifier table: 43 entries (model \"Fendrow\")\n"
        "host version: \"10.2\"\n"
        "registered methods: system initialize yes, system reset yes, periodic output/update "
        "yes\n";
    EXPECT_EQ(out.str().substr(0, expected.size()), expected);
    for (const char* method : {"zero crossings (108)", "process parameters (118)",
                               "derivatives (106)", "update (105)", "start (117)"})
        EXPECT_NE(out.str().find(method), std::string::npos) << method;
    EXPECT_EQ(out.str().find("projection"), std::string::npos);

    // 33 block I/O words; the instance's 13-real and one-int work areas lie in the records.
    const MrTargetModel& m = Fendrow_target_model();
    EXPECT_EQ(m.block_io_size, 33);
    double* modes = mr_target_slot_modes(&b.records(), 0);
    EXPECT_GE(reinterpret_cast<char*>(modes), reinterpret_cast<char*>(b.io() + 33));
    EXPECT_LE(reinterpret_cast<char*>(modes + 13),
              reinterpret_cast<char*>(&b.work()));  // before the plant's record
    EXPECT_EQ(mr_target_slot_ints(&b.records(), 0), &b.records().slots[0].int_work);

    const auto& r = b.host.registration();
    plant_test::expect_identifier_table(r, "Fendrow", 28);
}

// The module has no projection method: the host's projection flag is an invalid flag.
TEST(FendrowModule, ProjectionFlagIsInvalid) {
    FendrowBlock b;
    b.outputs(0.0, true, 6.0, 1.0);
    ASSERT_EQ(b.host.take_error(), "");
    const std::vector<double> x(b.host.states(), b.host.states() + 7);
    b.host.call(kSsFlagProjection);
    EXPECT_NE(b.host.take_error().find("Host:SFunctions:SimStructInvalidFlagInHostC"),
              std::string::npos);
    EXPECT_EQ(std::vector<double>(b.host.states(), b.host.states() + 7), x);
}

TEST(FendrowModule, FilterNetworkInputsAndPorts) {
    FendrowBlock b;
    double* x = b.host.states();
    double* io = b.io();
    x[0] = 3.0;  // whatever the host started the filter at
    x[1] = -7.0;
    b.outputs(0.0, true, 6.0, 0.8);
    ASSERT_EQ(b.host.take_error(), "");
    EXPECT_EQ(b.work().first_output, 1.0);
    EXPECT_EQ(x[0], 6.0);
    EXPECT_EQ(x[1], 0.0);
    EXPECT_EQ((std::vector<double>(io, io + 8)),
              (std::vector<double>{6.0, 0.0, 0.0, 0.0, 0.8, 0.0, 0.0, 0.0}));
    // A's outputs are its packed state: the five network states first, then x* and u*.
    for (int k = 0; k < 5; ++k) EXPECT_EQ(io[kFendrowOutA + k], x[2 + k]) << k;
    EXPECT_EQ(io[kFendrowOutA + 5 + 11], 6.0);  // u0 in u*
    EXPECT_EQ(io[kFendrowOutA + 5 + 12], 0.8);  // u1 in u*
    EXPECT_EQ(io[kFendrowOutA + 18], 1.0);      // the switch mode: closed
    // The disk angle and the motor current reach the ports; y5 is the sensed voltage.
    x[6] = 0.25;  // disk angle
    x[4] = 10.0;  // motor angle
    b.outputs(0.001, false, 6.0, 0.8);
    EXPECT_EQ(*b.host.output(0), 0.25);
    EXPECT_EQ(io[kFendrowDiskAngle], 0.25);
    EXPECT_EQ(io[kFendrowOutB + 1], 10.0);
    EXPECT_EQ(*b.host.output(1), io[kFendrowCurrent]);
    // A constant command leaves the filter at rest; the network's own derivatives follow.
    b.host.call(kSsFlagDerivatives);
    EXPECT_EQ(b.host.derivatives()[0], 0.0);
    EXPECT_EQ(b.host.derivatives()[1], 0.0);
    EXPECT_EQ(b.host.derivatives()[6], x[5]);  // the disk angle turns at the disk speed
    // A later command is filtered: word 2 is the filter's acceleration.
    b.outputs(0.002, false, 7.0, 0.8);
    EXPECT_EQ(x[0], 6.0);
    EXPECT_EQ(io[2], 1e6);
    // The switch's zero-crossing signal is u1 - 0.5.
    b.host.call(kSsFlagZeroCrossings);
    EXPECT_DOUBLE_EQ(b.host.zc_signals()[0], 0.3);
    b.outputs(0.003, false, 7.0, 0.2);
    b.host.call(kSsFlagZeroCrossings);
    EXPECT_DOUBLE_EQ(b.host.zc_signals()[0], -0.3);
    EXPECT_EQ(b.host.take_error(), "");
}

// oracle_fendrow.csv: scenario, t, disk angle, motor current.
std::vector<std::vector<double>> oracle() {
    std::vector<std::vector<double>> rows;
    std::ifstream in(FENDROW_ORACLE);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        double k, t, a, c;
        if (std::sscanf(line.c_str(), "%lf,%lf,%lf,%lf", &k, &t, &a, &c) == 4)
            rows.push_back({k, t, a, c});
    }
    return rows;
}

// Closed switch: the disk settles where the spring holds the motor's stall torque. Switch
// driven by a sine: it closes at 1/3 s, opens at 5/3 s, closes at 13/3 s and opens at 17/3 s,
// each at its located zero crossing.
TEST(FendrowModule, MatchesIndependentModel) {
    const auto table = oracle();
    ASSERT_EQ(table.size(), 12u);
    for (const auto& row : table) {
        char args[256];
        std::snprintf(args, sizeof args, " --stop %.17g %s --rtol 1e-8 --stats --max-steps 100000",
                      row[1], kScenario[static_cast<int>(row[0])]);
        const auto c = plant_test::run_command("run " + plant_test::sh(FENDROW_MODULE) + args);
        ASSERT_EQ(c.status, 0) << c.out;
        const size_t end = c.out.find("major steps");
        const size_t last = c.out.rfind('\n', end - 2);
        double t = 0, angle = 0, current = 0;
        ASSERT_EQ(std::sscanf(c.out.c_str() + last + 1, "%lf,%lf,%lf", &t, &angle, &current), 3);
        EXPECT_EQ(t, row[1]);
        EXPECT_NEAR(angle, row[2], 1e-6 * std::fabs(row[2])) << "scenario " << row[0] << " t " << t;
        EXPECT_NEAR(current, row[3], 1e-6 * std::fabs(row[3]))
            << "scenario " << row[0] << " t " << t;
        if (row[0] == 0 && t == 30) {
            // The spring's torque balances the motor's: k i = 0.005 phi at rest.
            EXPECT_NEAR(0.019098592844441504 * current, 0.005000000000000001 * angle, 1e-8);
        }
        if (row[0] == 1 && t == 6) {
            EXPECT_NE(c.out.find("events 4"), std::string::npos) << c.out;
        }
        // The switch step's jump is taken once: one restart, whatever transient it wakes.
        if (row[0] >= 2) {
            EXPECT_NE(c.out.find("restarts 1\n"), std::string::npos) << c.out;
        }
    }
}

// The switch opens where its control reaches 0.5 exactly, on a table row at 805 s: the motor
// current's fall is faster than the time resolution there, and steps too short to move t find the
// signal still on zero. None of them is a new crossing: it is one event, one CSV row at t = 805,
// and t moves on.
TEST(FendrowModule, SwitchOpeningLateInARunIsOneEvent) {
    const std::string table =
        plant_test::table_file("fendrow_switch.csv", "0,1\n800,1\n805,0.5\n810,0\n");
    const auto c = plant_test::run_command("run " + plant_test::sh(FENDROW_MODULE) +
                                           " --stop 806 --input 0=const:6 --input " +
                                           plant_test::sh("1=csv:" + table) + " --stats");
    ASSERT_EQ(c.status, 0) << c.out;
    EXPECT_EQ(plant_test::stat(c.out, "events"), 1);
    size_t rows_at_805 = 0;
    for (size_t at = c.out.find("\n805,"); at != std::string::npos;
         at = c.out.find("\n805,", at + 1))
        ++rows_at_805;
    EXPECT_EQ(rows_at_805, 1u);
    double t = 0, angle = 0;
    ASSERT_TRUE(plant_test::last_row(c.out, &t, &angle, c.out.find("major steps")));
    EXPECT_EQ(t, 806.0);
}

// A control voltage that passes 0.5 between two rows rests exactly on it for a few hundred units in
// the last place of t. Where the switch opens there, the motor current's fall cuts the next steps
// to a few units in the last place, shorter than the solver's look past the point it started from;
// a step that still finds the signal on zero does not take that look's sign for a new crossing: one
// event for an opening, two for a closing and an opening.
TEST(FendrowModule, ControlPassingItsThresholdBetweenRowsSwitchesOnce) {
    const struct {
        const char* rows;
        long events;
    } cases[] = {{"0,0.501\n0.01,0.499\n", 1}, {"0,0.499\n0.01,0.501\n0.02,0.499\n", 2}};
    for (const auto& c : cases) {
        const std::string table = plant_test::table_file("fendrow_passing.csv", c.rows);
        const auto r = plant_test::run_command("run " + plant_test::sh(FENDROW_MODULE) +
                                               " --stop 0.03 --input 0=const:6 --input " +
                                               plant_test::sh("1=csv:" + table) + " --stats");
        ASSERT_EQ(r.status, 0) << c.rows << r.out;
        EXPECT_EQ(plant_test::stat(r.out, "events"), c.events) << c.rows;
    }
}

// A jump of the voltage written as two rows a unit in the last place apart, not as one time given
// twice: no restart, and the step grown long at rest meets it and is cut to it, without the error
// test failing repeatedly.
TEST(FendrowModule, JumpBetweenAdjacentRowsIsCutTo) {
    const std::string table = plant_test::table_file("fendrow_adjacent_rows.csv",
                                                     "0,0\n1,0\n1.0000000000000002,24\n3,24\n");
    const auto c =
        plant_test::run_command("run " + plant_test::sh(FENDROW_MODULE) + " --stop 2 --input " +
                                plant_test::sh("0=csv:" + table) + " --input 1=const:1");
    ASSERT_EQ(c.status, 0) << c.out;
    double t = 0, angle = 0;
    ASSERT_TRUE(plant_test::last_row(c.out, &t, &angle));
    EXPECT_EQ(t, 2.0);
}

// A slow sine on the voltage over a long run takes few steps: see slow_sine_steps.
TEST(FendrowModule, LongSlowSineTakesFewSteps) {
    const long steps = plant_test::slow_sine_steps(FENDROW_MODULE);
    EXPECT_GT(steps, 0);
    EXPECT_LT(steps, 20000);
}

TEST(FendrowModule, SimStateContinuesBitForBitInAFreshProcess) {
    const std::string base =
        "run " + plant_test::sh(FENDROW_MODULE) + " --stop 6 " + kScenario[1] + " --rtol 1e-8";
    plant_test::expect_restore_continues(base, "2", ::testing::TempDir() + "fendrow_state.txt");
    // Saved where the rising switch signal lands exactly on its threshold (0.5 at a row of the
    // table): the saving run found a crossing there, a restored run finds the signal at rest on it.
    const std::string ramp = plant_test::table_file("fendrow_switch_rest.csv", "0,0\n1,0.5\n3,1\n");
    plant_test::expect_restore_continues("run " + plant_test::sh(FENDROW_MODULE) +
                                             " --stop 3 --input 0=const:6 --input " +
                                             plant_test::sh("1=csv:" + ramp),
                                         "1", ::testing::TempDir() + "fendrow_switch_state.txt");
    // Saved on the switch input's jump, where under tight tolerances the first step after the
    // restart is cut below the spacing of times: the restored run counts the jump as taken at its
    // start time and does not take it again there.
    plant_test::expect_restore_continues("run " + plant_test::sh(FENDROW_MODULE) +
                                             " --stop 3 --input 0=sine:6,1,0 --input 1=step:1,1,0"
                                             " --rtol 1e-10 --atol 1e-12",
                                         "1", ::testing::TempDir() + "fendrow_jump_state.txt");
}

TEST(FendrowModule, ForeignOrDamagedStatesAreRefused) {
    plant_test::expect_norvanth_state_and_edit_refused(
        "run " + plant_test::sh(FENDROW_MODULE) + " --stop 1 " + kScenario[0], NORVANTH_MODULE,
        "fendrow");
}

// A first-output flag that is neither 0 nor 1 is refused before anything is restored.
TEST(FendrowModule, SimStateWithABadFilterFlagIsRefused) {
    FendrowBlock b;
    b.outputs(0.0, true, 6.0, 1.0);
    b.host.call(kSsFlagUpdate);
    b.host.call(kSsFlagGetSimState);
    ASSERT_EQ(b.host.take_error(), "");
    auto* saved = const_cast<mxArray*>(b.host.simstate());
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(mxGetN_800(mxGetFieldByNumber_800(saved, 0, 0)), 56u);
    const mxArray* dw = mxGetFieldByNumber_800(saved, 0, 1);
    EXPECT_EQ(mxGetN_800(mxGetFieldByNumber_800(dw, 0, 0)), 33u * 8u);
    const mxArray* rtdw = mxGetFieldByNumber_800(dw, 0, 1);
    ASSERT_EQ(mxGetNumberOfFields(rtdw), 9);
    EXPECT_EQ(mxGetN_800(mxGetFieldByNumber_800(rtdw, 0, 3)), 104u);  // x* and u*
    // The saved mode area holds u* = (6, 1) at its end.
    double u_star[2];
    std::memcpy(u_star, static_cast<char*>(mxGetData_800(mxGetFieldByNumber_800(rtdw, 0, 3))) + 88,
                16);
    EXPECT_EQ(u_star[0], 6.0);
    EXPECT_EQ(u_star[1], 1.0);
    EXPECT_EQ(mxGetM_800(mxGetFieldByNumber_800(saved, 0, 2)), 4u);

    const double half = 0.5;
    std::memcpy(mxGetData_800(mxGetFieldByNumber_800(rtdw, 0, 1)), &half, 8);
    const std::vector<double> x(b.host.states(), b.host.states() + 7);
    b.host.set_simstate(saved);
    b.host.call(kSsFlagSetSimState);
    EXPECT_NE(b.host.take_error().find("first-output flag"), std::string::npos);
    EXPECT_EQ(std::vector<double>(b.host.states(), b.host.states() + 7), x);
    EXPECT_EQ(b.work().first_output, 1.0);
}

TEST(FendrowModule, TwoBlocksShareNothing) {
    const auto alone = [](const std::vector<std::string>& in) {
        FendrowBlock b;
        return plant_test::simulate(b, in, 2.0).csv;
    };
    const std::vector<std::string> in_a = {"0=const:6", "1=const:1"};
    const std::vector<std::string> in_b = {"0=step:0.5,0,6", "1=sine:1,0.25,0"};
    const std::string a_alone = alone(in_a), b_alone = alone(in_b);
    FendrowBlock a, b;
    EXPECT_NE(a.host.work_memory(), b.host.work_memory());
    const auto ra = plant_test::simulate(a, in_a, 2.0);
    const auto rb = plant_test::simulate(b, in_b, 2.0);
    ASSERT_TRUE(ra.result.ok) << ra.result.error;
    ASSERT_TRUE(rb.result.ok) << rb.result.error;
    EXPECT_EQ(ra.csv, a_alone);
    EXPECT_EQ(rb.csv, b_alone);
}

}  // namespace
