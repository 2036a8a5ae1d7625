// The Tarnwick module through the driver: its registration, the input filters, the switch
// and its events, the motor against the independent model, SimState and two blocks.
#include "plants/Tarnwick/tarnwick_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bridge/sfcn_services.h"
#include "host/sim/simstate_file.h"
#include "runtime/simulator/ne_instance.h"
#include "tests/plants/identifier_table.h"
#include "tests/plants/module_run.h"

namespace {

using plant_test::Block;

std::shared_ptr<msp::Module> module() {
    static auto m = std::make_shared<msp::Module>(TARNWICK_MODULE);
    return m;
}

struct TarnwickBlock : Block {
    TarnwickBlock() : Block(module(), "Tarnwick_msp") {}
    MrTarnwickWork& work() { return *mr_target_plant<MrTarnwickWork>(&records()); }
    double* x() { return host.states(); }
    // One outputs call; the block has one (port-based) rate.
    void outputs(double t, bool major, double u0, double u1) {
        host.set_time(t);
        host.set_major(major);
        host.set_sample_hit(0, major);
        *host.input(0) = u0;
        *host.input(1) = u1;
        host.call(kSsFlagOutputs);
    }
    double output(int k) { return *host.output(k); }
};

// The oracle's rows: scenario, t, q, current, motor torque, back-emf.
std::vector<std::vector<double>> oracle() {
    std::vector<std::vector<double>> out;
    std::FILE* f = std::fopen(TARNWICK_ORACLE, "r");
    EXPECT_NE(f, nullptr);
    if (f == nullptr) return out;
    char line[512];
    // Without its header line the table is unreadable, and the row loops would pass on none.
    if (std::fgets(line, sizeof line, f) == nullptr) {
        ADD_FAILURE() << "no header line in " << TARNWICK_ORACLE;
        std::fclose(f);
        return out;
    }
    std::vector<double> r(6);
    while (std::fscanf(f, "%lf,%lf,%lf,%lf,%lf,%lf", &r[0], &r[1], &r[2], &r[3], &r[4], &r[5]) == 6)
        out.push_back(r);
    std::fclose(f);
    return out;
}

// Scenarios 2 to 5 step the switch signal: opening at 1.5 s, closing at 0.2 s, opening at 0.2 s
// on a step to exactly 0.5, and closing at 0.2 s as the voltage steps up at the same time.
const char* const kScenarioInputs[6][2] = {
    {"0=const:5", "1=const:1"},        {"0=const:6", "1=sine:1,1,0"},
    {"0=const:6", "1=step:1.5,1,0"},   {"0=const:6", "1=step:0.2,0,1"},
    {"0=const:6", "1=step:0.2,1,0.5"}, {"0=step:0.2,0,6", "1=step:0.2,0,1"}};

TEST(TarnwickModule, RegistrationAsDescribed) {
    EXPECT_EQ(mr_target_model_check(Tarnwick_target_model()), nullptr);
    const auto c = plant_test::run_command("describe " + plant_test::sh(TARNWICK_MODULE));
    ASSERT_EQ(c.status, 0) << c.out;
    const std::string bytes =
        std::to_string(mr_target_instance_size(Tarnwick_target_model(), sizeof(MrTarnwickWork)));
    const std::string expected =
        "input ports: 2\n"
        "  0: width 1, data type 0, unit \"V\", direct feedthrough 1\n"
        "  1: width 1, data type 0, unit \"1\", direct feedthrough 1\n"
        "output ports: 2\n"
        "  0: width 1, data type 0, unit \"rad\"\n"
        "  1: width 1, data type 0, unit \"A\"\n"
        "continuous states: 8\n"
        "discrete states: 0\n"
        "sample times: port-based (-1)\n"
        "zero-crossing signals: 1\n"
        "  0: \"SPST_Switch.zc_1\", width 1, event mask 29\n"
        "work memory: 1 entry, index 0, " +
        bytes +
        " bytes\n"
        "work vectors: iwork 0, rwork 0, pwork 0, modes 0\n"
        "option word: 0x60002022\n"
        "SimState compliance: 3\n"
        "SimState checksum: 0x8A3F61D2 0x2E97C04B 0xD15B7A38 0x64C0E9F1\n"
        "identifier table: 44 entries (model \"Tarnwick\")\n"
        "host version: \"10.2\"\n"
        "registered methods: system initialize yes, system reset yes, periodic output/update "
        "yes\n";
    EXPECT_NE(c.out.find(expected), std::string::npos) << c.out;
    for (const char* method : {"projection (129)", "zero crossings (108)", "derivatives (106)"})
        EXPECT_NE(c.out.find(method), std::string::npos) << method;
    TarnwickBlock b;
    plant_test::expect_identifier_table(b.host.registration(), "Tarnwick", 29);
}

// The four simulators in lease order, the network instance with its three states, 13-real
// mode area and the switch mode, and the filters started by the first outputs pass.
TEST(TarnwickModule, SimulatorsAndFirstPass) {
    TarnwickBlock b;
    MrTargetRecords& r = b.records();
    ASSERT_EQ(r.simulator_count, 4);
    NeSimInstance* network = r.slots[2].simulator;
    ASSERT_NE(network, nullptr);
    NeInstanceSizes sizes{};
    network->op17_sizes(&sizes, network);
    EXPECT_EQ(sizes.states, 3u);
    EXPECT_EQ(sizes.discrete_real_width, 13u);
    EXPECT_EQ(sizes.discrete_int_width, 1u);
    EXPECT_EQ(sizes.output_width, 17u);
    EXPECT_EQ(sizes.zero_crossings, 1u);

    for (int i = 2; i < 5; ++i) b.x()[i] = 7.0;  // whatever the host gave the filters
    b.outputs(0.0, true, 4.0, 1.0);
    EXPECT_EQ(b.work().first_voltage, 1.0);
    EXPECT_EQ(b.work().first_rate, 1.0);
    EXPECT_EQ(b.x()[kTarnwickFilteredVoltage], 4.0);
    EXPECT_EQ(b.x()[kTarnwickFilteredVoltage + 1], 0.0);
    EXPECT_EQ(b.x()[kTarnwickFilteredRate], b.io()[kTarnwickW]);
    EXPECT_EQ(b.io()[kTarnwickVoltage + 2], 0.0);
    EXPECT_EQ(b.io()[kTarnwickVelocity + 1], 0.0);
    EXPECT_EQ(b.io()[kTarnwickSwitch], 1.0);
    EXPECT_EQ(b.work().ints_c, 1);  // closed: 1 > 0.5
    EXPECT_EQ(b.output(0), b.io()[kTarnwickQ]);
    EXPECT_EQ(b.output(1), b.io()[kTarnwickOutD]);
    EXPECT_EQ(b.io()[kTarnwickTorque], b.io()[kTarnwickOutD + 3]);
    // The network's start: the motor at rest, no current yet.
    EXPECT_EQ(b.x()[kTarnwickNetworkStates], 0.0);

    // A constant command leaves the filters at rest.
    b.host.call(kSsFlagDerivatives);
    const double* dx = b.host.block().statesInfo->dX;
    EXPECT_EQ(dx[kTarnwickFilteredVoltage], 0.0);
    EXPECT_EQ(dx[kTarnwickFilteredVoltage + 1], 0.0);
    EXPECT_EQ(dx[kTarnwickFilteredRate], 0.0);
    // The inductor current rises at V / L from rest.
    EXPECT_NEAR(dx[kTarnwickNetworkStates], 4.0 / 1.2e-5, 1.0);
}

// The switch's signal is its control voltage less 0.5; at exactly 0.5 it stays open.
TEST(TarnwickModule, ZeroCrossingSignalIsTheSwitchThreshold) {
    TarnwickBlock b;
    for (double u1 : {0.0, 0.5, 0.5000001, 2.0}) {
        b.outputs(0.0, false, 5.0, u1);
        b.host.call(kSsFlagZeroCrossings);
        EXPECT_EQ(b.host.block().statesInfo->nonsampledZCs[0], u1 - 0.5) << u1;
    }
}

// Event steps (the host's event bit set) with the switch's control crossing its threshold:
// the mode follows there, every state stays as it was, the inductor's current goes on through
// the switch, which is what drives the open switch's voltage up to i / 1e-6.
TEST(TarnwickModule, SwitchFollowsItsControlAtEventsWithContinuousStates) {
    TarnwickBlock b;
    b.outputs(0.0, true, 5.0, 1.0);
    b.host.call(kSsFlagUpdate);
    b.x()[kTarnwickNetworkStates] = 0.5;  // the inductor's current
    b.x()[kTarnwickArm] = 0.3;
    b.x()[kTarnwickArm + 1] = -1.5;
    struct Step {
        double u1;
        int mode;
    };
    for (const Step& s : {Step{0.2, 0}, Step{0.9, 1}, Step{0.5, 0}}) {
        SCOPED_TRACE(s.u1);
        const std::vector<double> before(b.x(), b.x() + kTarnwickStates);
        b.host.model_info().simDataBits |= kSsSimDataBitE;
        b.outputs(0.01, true, 5.0, s.u1);
        b.host.model_info().simDataBits = 0;
        ASSERT_TRUE(ne_status_is_unset(b.host.block().errorStatus));
        EXPECT_EQ(b.work().ints_c, s.mode);
        EXPECT_EQ(std::vector<double>(b.x(), b.x() + kTarnwickStates), before);
        // The current through the switch is the inductor's, less what the motor's 1e-9 S
        // conductance takes at the switch's voltage (half a megavolt when open).
        const double switch_voltage = 5.0 - b.io()[kTarnwickOutD + 4];
        EXPECT_NEAR(b.output(1), 0.5 - 1e-9 * switch_voltage, 1e-8);
        EXPECT_NEAR(switch_voltage, s.mode == 1 ? 0.01 * b.output(1) : b.output(1) / 1e-6,
                    s.mode == 1 ? 1e-10 : 1e-4);
        b.host.call(kSsFlagUpdate);
        b.host.call(kSsFlagDerivatives);
        const double di = b.host.block().statesInfo->dX[kTarnwickNetworkStates];
        // Closed: (5 - 6.91 * 0.5) / 1.2e-5; open: the switch's voltage drives it down.
        if (s.mode == 1)
            EXPECT_NEAR(di, (5.0 - 6.91 * 0.5) / 1.2e-5, 1e-3 * std::fabs(di));
        else
            EXPECT_LT(di, -1e10);
    }
}

// Through the driver: the located crossings of a sine control are the events that open and
// close the switch, each restarting the integrator.
TEST(TarnwickModule, LocatedCrossingsSwitchAndRestart) {
    const auto c = plant_test::run_command("run " + plant_test::sh(TARNWICK_MODULE) +
                                           " --stop 1.1 --input 0=const:6 --input 1=sine:1,1,0"
                                           " --rtol 1e-8 --stats");
    ASSERT_EQ(c.status, 0) << c.out;
    EXPECT_NE(c.out.find("events 3\n"), std::string::npos) << c.out;
    long restarts = 0;
    ASSERT_EQ(std::sscanf(c.out.c_str() + c.out.find("restarts "), "restarts %ld", &restarts), 1);
    EXPECT_GE(restarts, 3);
    // Open, the current is the leakage of about 1e-6 S; closed, amperes.
    double t, q, i;
    for (size_t at = c.out.find('\n') + 1;
         std::sscanf(c.out.c_str() + at, "%lf,%lf,%lf", &t, &q, &i) == 3;
         at = c.out.find('\n', at) + 1) {
        // Closed from 1/12 to 5/12 and after 13/12 (a millisecond for the current to rise).
        if ((t > 0.09 && t < 5.0 / 12) || t > 13.0 / 12 + 1e-3) {
            EXPECT_GT(i, 0.1) << t;
        } else if ((t > 0.0 && t < 1.0 / 12) || (t > 5.0 / 12 + 1e-6 && t < 13.0 / 12)) {
            EXPECT_LT(std::fabs(i), 2e-5) << t;
        }
    }
}

// The reduced system's algebraic constraint ties the network's third state to its velocity
// input (x2 = u1, the filtered arm rate): it holds through a run with the switch opening and
// closing, and the projection pass keeps it, leaving consistent states where they are.
TEST(TarnwickModule, ProjectionKeepsTheReducedConstraint) {
    TarnwickBlock b;
    msp::sim::RunOptions opt;
    opt.integrator.rtol = 1e-8;
    const auto run = plant_test::simulate(b, {"0=const:6", "1=sine:1,1,0"}, 1.1, opt);
    ASSERT_TRUE(run.result.ok) << run.result.error;
    const double rate = b.x()[kTarnwickFilteredRate];
    ASSERT_GT(std::fabs(rate), 0.1);
    EXPECT_NEAR(b.x()[kTarnwickNetworkStates + 2], rate, 1e-9 * std::fabs(rate));

    TarnwickBlock c;
    c.outputs(0.0, true, 6.0, 1.0);
    c.host.call(kSsFlagUpdate);
    // The arm turning at 1.3 rad/s, its filtered rate and the network's copy at that rate.
    for (int i : {kTarnwickArm + 1, kTarnwickFilteredRate + 0, kTarnwickNetworkStates + 2})
        c.x()[i] = 1.3;
    const std::vector<double> before(c.x(), c.x() + kTarnwickStates);
    c.outputs(0.01, false, 6.0, 1.0);
    c.host.call(kSsFlagProjection);
    ASSERT_TRUE(ne_status_is_unset(c.host.block().errorStatus));
    EXPECT_EQ(std::vector<double>(c.x(), c.x() + kTarnwickStates), before);
}

// The motor's equations: current, torque and back-emf of the independent model, before the
// switch opens and after it closed again.
TEST(TarnwickModule, MotorMatchesIndependentModel) {
    for (const auto& row : oracle()) {
        SCOPED_TRACE("scenario " + std::to_string(row[0]) + " t " + std::to_string(row[1]));
        TarnwickBlock b;
        msp::sim::RunOptions opt;
        opt.integrator.rtol = 1e-8;
        opt.integrator.atol = 1e-12;
        const int k = static_cast<int>(row[0]);
        const auto run =
            plant_test::simulate(b, {kScenarioInputs[k][0], kScenarioInputs[k][1]}, row[1], opt);
        ASSERT_TRUE(run.result.ok) << run.result.error;
        const double* io = b.io();
        const double current = io[kTarnwickOutD], torque = -io[kTarnwickOutD + 3] / 25.0;
        const double emf = 0.06 / M_PI * io[kTarnwickOutD + 2];
        EXPECT_NEAR(current, row[3], 1e-6 * std::fabs(row[3]));
        EXPECT_NEAR(torque, row[4], 1e-6 * std::fabs(row[4]));
        EXPECT_NEAR(emf, row[5], 1e-6 * std::fabs(row[5]));
    }
}

TEST(TarnwickModule, MatchesIndependentModel) {
    const auto table = oracle();
    ASSERT_EQ(table.size(), 15u);
    for (const auto& row : table) {
        const int k = static_cast<int>(row[0]);
        char args[512];
        // A switch step wakes a current transient far shorter than the resolution of t: its
        // jump is taken once, so the run needs neither many steps nor more than one restart.
        std::snprintf(args, sizeof args,
                      " --stop %.17g --input %s --input %s --rtol 1e-8 --atol 1e-12 --stats "
                      "--max-steps 100000",
                      row[1], kScenarioInputs[k][0], kScenarioInputs[k][1]);
        const auto c = plant_test::run_command("run " + plant_test::sh(TARNWICK_MODULE) + args);
        ASSERT_EQ(c.status, 0) << c.out;
        const size_t end = c.out.find("major steps");
        const size_t last = c.out.rfind('\n', end - 2);
        double t = 0, q = 0, i = 0;
        ASSERT_EQ(std::sscanf(c.out.c_str() + last + 1, "%lf,%lf,%lf", &t, &q, &i), 3) << c.out;
        EXPECT_EQ(t, row[1]);
        EXPECT_NEAR(q, row[2], 1e-6 * std::fabs(row[2])) << "scenario " << k << " t " << row[1];
        EXPECT_NEAR(i, row[3], 1e-6 * std::fabs(row[3])) << "scenario " << k << " t " << row[1];
        if (k >= 2) {
            EXPECT_NE(c.out.find("restarts 1\n"), std::string::npos) << c.out;
        }
    }
}

// A switch signal ramped from 1 to 0 over 1 ms through a CSV table: the switch opens at the
// located crossing (1.0005 s), where the current's transient asks for a first step below the
// resolution of t. The crossing is one event with one restart, and every row has its own time.
TEST(TarnwickModule, RampedSwitchOpensAtOneEvent) {
    const std::string table = ::testing::TempDir() + "tarnwick_ramp.csv";
    std::FILE* f = std::fopen(table.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("0,1\n1,1\n1.001,0\n3,0\n", f);
    std::fclose(f);
    const auto c = plant_test::run_command(
        "run " + plant_test::sh(TARNWICK_MODULE) + " --stop 1.5 --input 0=const:6 --input " +
        plant_test::sh("1=csv:" + table) + " --stats --max-steps 100000");
    ASSERT_EQ(c.status, 0) << c.out.substr(c.out.size() > 2000 ? c.out.size() - 2000 : 0);
    EXPECT_NE(c.out.find("events 1\n"), std::string::npos) << c.out;
    EXPECT_NE(c.out.find("restarts 1\n"), std::string::npos) << c.out;
    double last = -1.0;
    size_t rows = 0;
    for (size_t p = c.out.find('\n'); p != std::string::npos && p + 1 < c.out.size();
         p = c.out.find('\n', p + 1)) {
        double t = 0.0, q = 0.0;
        if (std::sscanf(c.out.c_str() + p + 1, "%lf,%lf", &t, &q) != 2) break;
        EXPECT_GT(t, last) << "row " << rows;
        last = t;
        ++rows;
    }
    EXPECT_EQ(last, 1.5);
    EXPECT_GT(rows, 100u);
}

// A slow sine on the voltage over a long run takes few steps: see slow_sine_steps.
TEST(TarnwickModule, LongSlowSineTakesFewSteps) {
    const long steps = plant_test::slow_sine_steps(TARNWICK_MODULE);
    EXPECT_GT(steps, 0);
    EXPECT_LT(steps, 20000);
}

TEST(TarnwickModule, SimStateContinuesBitForBitInAFreshProcess) {
    const std::string file = ::testing::TempDir() + "tarnwick_state.txt";
    const std::string base = "run " + plant_test::sh(TARNWICK_MODULE) +
                             " --stop 1.1 --input 0=const:6 --input 1=sine:1,1,0 --rtol 1e-8";
    // Saved with the switch closed, and again with it open.
    plant_test::expect_restore_continues(base, "0.25", file);
    plant_test::expect_restore_continues(base, "0.5", file);

    // Another plant's SimState and a damaged file are refused with a reason.
    plant_test::expect_restore_refuses(base, file,
                                       "run " + plant_test::sh(CRAVENNA_MODULE) + " --stop 1",
                                       ::testing::TempDir() + "cravenna_for_tarnwick.txt");
}

// A value the block could not run from changes nothing: a filter's first-pass flag that is
// not 0 or 1, a switch mode that is not 0 or 1.
TEST(TarnwickModule, RestoreRefusesFlagsAndModesOutOfRange) {
    struct Case {
        size_t offset;
        int32_t size;
        double real;
        int32_t mode;
        const char* why;
    };
    const Case cases[] = {
        {offsetof(MrTarnwickWork, first_voltage), 8, 0.5, 0, "first-pass flag"},
        {offsetof(MrTarnwickWork, first_rate), 8, 2.0, 0, "first-pass flag"},
        {offsetof(MrTarnwickWork, ints_c), 4, 0.0, 3, "switch mode"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.why);
        TarnwickBlock b;
        b.outputs(0.0, true, 5.0, 1.0);
        b.host.call(kSsFlagUpdate);
        msp::sim::HostTarget target(b.host);
        auto* saved = const_cast<mxArray*>(target.get_simstate());
        ASSERT_NE(saved, nullptr);
        // The piece that holds the field, in the "rtdw" struct.
        const MrTargetSimState& l = Tarnwick_simstate_layout();
        int piece = -1;
        for (int i = 0; i < l.piece_count; ++i)
            if (l.pieces[i].at == static_cast<int32_t>(k.offset)) piece = i;
        ASSERT_GE(piece, 0);
        mxArray* rtdw = mxGetFieldByNumber_800(mxGetFieldByNumber_800(saved, 0, 1), 0, 1);
        void* bytes = mxGetData_800(mxGetFieldByNumber_800(rtdw, 0, piece));
        if (k.size == 8)
            std::memcpy(bytes, &k.real, 8);
        else
            std::memcpy(bytes, &k.mode, 4);
        b.x()[0] = 9.0;
        EXPECT_FALSE(target.set_simstate(saved));
        EXPECT_NE(target.error_text().find(k.why), std::string::npos) << target.error_text();
        EXPECT_EQ(b.x()[0], 9.0);  // nothing restored
    }
}

// A host may restore a state one block saved with its switch closed into another that has run on
// with it open: it goes on as the saving block did, since the network linearises again at the
// restored point instead of keeping the point of the restoring block's own run.
TEST(TarnwickModule, RestoreIntoARunningBlockContinuesAsTheSavingBlock) {
    // Major steps of 1 us from step `from`, the states moved on by their derivatives.
    const auto run = [](TarnwickBlock& b, int from, int to, double control) {
        std::vector<double> seen;
        for (int k = from; k < to; ++k) {
            b.outputs(1e-6 * k, true, 6.0, control);
            seen.push_back(b.output(0));
            seen.push_back(b.output(1));
            b.host.call(kSsFlagUpdate);
            b.host.call(kSsFlagDerivatives);
            for (int i = 0; i < b.host.num_states(); ++i)
                b.x()[i] += 1e-6 * b.host.derivatives()[i];
            EXPECT_EQ(b.host.take_error(), "") << "step " << k;
        }
        return seen;
    };
    const std::string file = ::testing::TempDir() + "tarnwick_moved_state.txt";
    TarnwickBlock saving, restoring;
    run(saving, 0, 10, 1.0);
    msp::sim::HostTarget from(saving.host);
    const mxArray* value = from.get_simstate();
    ASSERT_NE(value, nullptr) << from.error_text();
    msp::sim::write_simstate_file(file, {from.identity(), 0.0, const_cast<mxArray*>(value)});
    const std::vector<double> states(saving.x(), saving.x() + saving.host.num_states());
    const std::vector<double> expected = run(saving, 10, 20, 1.0);

    run(restoring, 0, 4, 0.0);
    msp::sim::HostTarget to(restoring.host);
    ASSERT_TRUE(to.set_simstate(msp::sim::read_simstate_file(file).value)) << to.error_text();
    ASSERT_TRUE(std::equal(states.begin(), states.end(), restoring.x()));
    EXPECT_EQ(run(restoring, 10, 20, 1.0), expected);
}

TEST(TarnwickModule, TwoBlocksShareNothing) {
    msp::sim::RunOptions opt;
    const auto alone = [&](int k) {
        Block b(module(), "Tarnwick_msp");
        return plant_test::simulate(b, {kScenarioInputs[k][0], kScenarioInputs[k][1]}, 0.7, opt)
            .csv;
    };
    const std::string a_alone = alone(0), b_alone = alone(1);
    Block a(module(), "Tarnwick_msp"), b(module(), "Tarnwick_msp");
    const auto ra = plant_test::simulate(a, {kScenarioInputs[0][0], kScenarioInputs[0][1]}, 0.7);
    const auto rb = plant_test::simulate(b, {kScenarioInputs[1][0], kScenarioInputs[1][1]}, 0.7);
    ASSERT_TRUE(ra.result.ok) << ra.result.error;
    ASSERT_TRUE(rb.result.ok) << rb.result.error;
    EXPECT_EQ(ra.csv, a_alone);
    EXPECT_EQ(rb.csv, b_alone);
}

}  // namespace
