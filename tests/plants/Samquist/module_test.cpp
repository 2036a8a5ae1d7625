// The Samquist module through the driver: its registration, the mass-matrix form, the unit
// delay and where the driver restarts, the run-time parameters, the oracle's table, SimState
// and two blocks.
#include "plants/Samquist/samquist_model.h"
#include "host/sim/simstate_file.h"
#include "tests/plants/identifier_table.h"
#include "tests/plants/module_run.h"
#include "tests/plants/saved_work_piece.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using plant_test::Block;
using plant_test::stat;

std::shared_ptr<msp::Module> module() {
    static auto m = std::make_shared<msp::Module>(SAMQUIST_MODULE);
    return m;
}

const std::string kRun = "run " + plant_test::sh(SAMQUIST_MODULE);

struct SamquistBlock : Block {
    SamquistBlock() : Block(module(), "Samquist_msp") {}
    MrSamquistWorkData& work() { return *mr_target_plant<MrSamquistWorkData>(&records()); }
    // One step at t: the continuous tasks hit in a major step, the 0.01 s task when `hit`.
    void step(double t, bool major, bool hit, double u) {
        at(t, major);
        host.set_sample_hit(2, major && hit);
        *host.input(0) = u;
        host.call(kSsFlagOutputs);
        if (major) host.call(kSsFlagUpdate);
    }
    bool take_reset() { return msp::sim::HostTarget(host).take_reset_request(); }
};

// The last CSV row before `end`: time and the three outputs.
bool last_row(const std::string& out, double row[4], size_t end = std::string::npos) {
    const size_t stop = end == std::string::npos ? out.size() : end;
    const size_t last = out.rfind('\n', stop - 2);
    return last != std::string::npos && std::sscanf(out.c_str() + last + 1, "%lf,%lf,%lf,%lf",
                                                    &row[0], &row[1], &row[2], &row[3]) == 4;
}

// The first CSV row: time and the three outputs.
bool first_row(const std::string& out, double row[4]) {
    const size_t header = out.find("time [s],");
    const size_t first = out.find('\n', header);
    return header != std::string::npos && first != std::string::npos &&
           std::sscanf(out.c_str() + first + 1, "%lf,%lf,%lf,%lf", &row[0], &row[1], &row[2],
                       &row[3]) == 4;
}

TEST(SamquistModule, RegistrationAsDescribed) {
    EXPECT_EQ(mr_target_model_check(Samquist_target_model()), nullptr);
    const auto c = plant_test::run_command("describe " + plant_test::sh(SAMQUIST_MODULE));
    ASSERT_EQ(c.status, 0) << c.out;
    const std::string bytes = std::to_string(
        mr_target_instance_size(Samquist_target_model(), sizeof(MrSamquistWorkData)));
    const std::string expected =
        "input ports: 1\n"
        "  0: width 1, data type 0, unit \"1\", direct feedthrough 1\n"
        "output ports: 3\n"
        "  0: width 1, data type 0, unit \"deltaK\"\n"
        "  1: width 1, data type 0, unit \"deltaK\"\n"
        "  2: width 1, data type 0, unit \"A\"\n"
        "continuous states: 9\n"
        "discrete states: 0\n"
        "sample times: 4\n"
        "  0: period 0, offset 0\n"
        "  1: period 0, offset 1\n"
        "  2: period 0.01, offset 0\n"
        "  3: period inf, offset 0\n"
        "zero-crossing signals: 3\n"
        "  0: \"Thermal_Resistor.zc_1\", width 1, event mask 29\n"
        "  1: \"Thermal_Mass.zc_1\", width 1, event mask 29\n"
        "  2: \"Thermal_Mass1.zc_1\", width 1, event mask 29\n"
        "work memory: 1 entry, index 0, " +
        bytes +
        " bytes\n"
        "work vectors: iwork 0, rwork 0, pwork 0, modes 0\n"
        "mass matrix: kind 1, at most 2 entries\n"
        "option word: 0x68002822\n"
        "SimState compliance: 3\n"
        "SimState checksum: 0x5A3C9E17 0x2B84D0F6 0x9C17E45A 0x03F6B2C8\n"
        "identifier table: 45 entries (model \"Samquist\")\n"
        "host version: \"10.2\"\n"
        "registered methods: system initialize yes, system reset yes, periodic output/update "
        "yes\n";
    EXPECT_NE(c.out.find(expected), std::string::npos) << c.out;
    for (const char* method :
         {"mass matrix (136)", "forcing function (137)", "init system matrices (146)",
          "zero crossings (108)", "process parameters (118)"})
        EXPECT_NE(c.out.find(method), std::string::npos) << method;
    EXPECT_EQ(c.out.find("projection (129)"), std::string::npos) << c.out;
    SamquistBlock b;
    plant_test::expect_identifier_table(b.host.registration(), "Samquist", 30);
}

// The host gets the constant two-entry pattern at start and the network's two values from the
// mass-matrix method; at rest the forcing is zero, and M x' = F holds for the rates the
// derivatives method gives.
TEST(SamquistModule, MassMatrixFormOfTheNetwork) {
    SamquistBlock b;
    const SsMassMatrix& m = b.host.block().massMatrix;
    EXPECT_EQ(std::vector<int>(m.ir, m.ir + 2), (std::vector<int>{1, 0}));
    EXPECT_EQ(std::vector<int>(m.jc, m.jc + 10), (std::vector<int>{0, 1, 2, 2, 2, 2, 2, 2, 2, 2}));
    EXPECT_EQ(std::vector<double>(m.pr, m.pr + 2), (std::vector<double>{1.0, 1.0}));

    b.step(0.0, true, true, 0.0);
    b.host.call(kSsFlagMassMatrix);
    EXPECT_EQ(std::vector<double>(m.pr, m.pr + 2), (std::vector<double>{-0.13103805, -1.0}));
    b.host.call(kSsFlagForcingFunction);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(b.host.derivatives()[i], 0.0, 1e-12) << i;
}

// A host whose mass-matrix record has no arrays, or room for fewer than the pattern's two entries:
// the mass-matrix and pattern methods are refused, saying so, rather than writing past the host's
// array, or writing nothing while the call seems to have worked.
TEST(SamquistModule, MassMatrixRecordWithoutRoomIsRefused) {
    SamquistBlock b;
    b.step(0.0, true, true, 0.0);
    SsMassMatrix& m = b.host.block().massMatrix;
    const SsMassMatrix whole = m;
    std::vector<double> one(1, 7.0);
    const struct {
        const char* what;
        SsMassMatrix record;
        const char* why;
    } cases[] = {
        {"one entry",
         {whole.kind, 1, whole.ir, whole.jc, one.data()},
         "Samquist: the host's mass-matrix record holds 1 entries, the block writes entries 0 "
         "and 1"},
        {"no values", {whole.kind, 2, whole.ir, whole.jc, nullptr}, "no mass-matrix arrays"},
        {"no rows", {whole.kind, 2, nullptr, whole.jc, whole.pr}, "no mass-matrix arrays"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m = c.record;
        for (int flag : {kSsFlagMassMatrix, kSsFlagInitSystemMatrices}) {
            if (flag == kSsFlagMassMatrix && c.record.pr != nullptr && c.record.nzmax >= 2)
                continue;
            b.host.call(flag);
            EXPECT_NE(b.host.take_error().find(c.why), std::string::npos) << flag;
        }
        EXPECT_EQ(one[0], 7.0);
    }
    m = whole;
    b.host.call(kSsFlagMassMatrix);
    EXPECT_EQ(b.host.take_error(), "");
    EXPECT_EQ(std::vector<double>(m.pr, m.pr + 2), (std::vector<double>{-0.13103805, -1.0}));
}

// Driven by 10 V from the start: the resistor's current is 10 / f at 293.15 K, the forcing's
// row 0 gives the resistor's rate as x8, and flag 137 without a forcing method would be the
// plain derivatives.
TEST(SamquistModule, DrivenStartAndForcing) {
    SamquistBlock b;
    b.step(0.0, true, true, 10.0);
    const double* x = b.host.states();
    EXPECT_NEAR(*b.host.output(2), 10.0 / ((293.15 - 298.15) * 0.005 + 1), 1e-9);
    EXPECT_EQ(*b.host.output(0), x[3]);
    EXPECT_EQ(*b.host.output(1), x[0]);
    EXPECT_EQ(x[1], x[3]);
    EXPECT_GT(x[8], 0.5);  // the resistor heats its mass
    b.host.call(kSsFlagForcingFunction);
    EXPECT_NEAR(b.host.derivatives()[0], -x[8], 1e-12);
    EXPECT_EQ(b.host.take_error(), "");
}

// The held heat flow changes only at the 0.01 s hits, one hit late: the power computed at a
// hit enters at the next. Its change flag is 1 exactly at the major step where it changed, and
// that change asks the host for a solver reset.
TEST(SamquistModule, UnitDelayHoldsThePowerBetweenHits) {
    SamquistBlock b;
    double* io = b.io();
    b.step(0.0, true, true, 10.0);
    EXPECT_EQ(io[kSamquistDelayOut], 0.0);  // system initialise left 0
    EXPECT_EQ(io[kSamquistHeatIn + 3], 0.0);
    const double p0 = io[kSamquistPower];
    EXPECT_EQ(p0, 10.0 * io[kSamquistCurrent]);
    EXPECT_GT(p0, 100.0);
    EXPECT_EQ(b.work().delay_state, p0);
    b.take_reset();

    b.step(0.005, true, false, 10.0);  // no hit: nothing moves
    b.step(0.007, false, false, 10.0);
    EXPECT_EQ(io[kSamquistDelayOut], 0.0);
    EXPECT_EQ(io[kSamquistHeatIn], 0.0);
    EXPECT_EQ(b.work().delay_state, p0);
    EXPECT_FALSE(b.take_reset());

    b.step(0.01, true, true, 10.0);
    EXPECT_EQ(io[kSamquistDelayOut], p0);
    EXPECT_EQ(io[kSamquistHeatIn], p0);
    EXPECT_EQ(io[kSamquistHeatIn + 3], 1.0);
    EXPECT_TRUE(b.take_reset());
    b.step(0.012, false, false, 10.0);  // a minor step keeps the flag
    EXPECT_EQ(io[kSamquistHeatIn + 3], 1.0);
    b.step(0.015, true, false, 10.0);
    EXPECT_EQ(io[kSamquistHeatIn + 3], 0.0);
    EXPECT_FALSE(b.take_reset());
    EXPECT_EQ(b.host.take_error(), "");

    // A major step in which the block's own task has no hit runs neither pass.
    const double held = b.work().delay_state;
    b.at(0.02, true);
    b.host.set_sample_hit(0, false);
    b.host.set_sample_hit(2, true);
    b.host.call(kSsFlagOutputs);
    b.host.call(kSsFlagUpdate);
    EXPECT_EQ(io[kSamquistDelayOut], p0);
    EXPECT_EQ(b.work().delay_state, held);
    // The periodic method runs both passes all the same: the hit moves the delay.
    b.host.periodic_output_update(0);
    EXPECT_EQ(io[kSamquistDelayOut], held);
    EXPECT_EQ(b.work().delay_state, io[kSamquistPower]);
    EXPECT_EQ(b.host.take_error(), "");

    // Without a projection method, flag 129 is an invalid flag.
    b.host.call(kSsFlagProjection);
    EXPECT_NE(b.host.take_error().find("SimStructInvalidFlagInHostC"), std::string::npos);
}

// The driver restarts the integrator only where the continuous part's forcing changes: never
// without input (the held power stays 0), at the hits where the held power changes, and at an
// input step.
TEST(SamquistModule, RestartsOnlyWhereTheForcingChanges) {
    const auto rest = plant_test::run_command(kRun + " --stop 1 --input 0=const:0 --stats");
    ASSERT_EQ(rest.status, 0) << rest.out;
    EXPECT_EQ(stat(rest.out, "restarts"), 0) << rest.out;
    EXPECT_LT(stat(rest.out, "major steps"), 200) << rest.out;

    const auto driven = plant_test::run_command(kRun + " --stop 0.1 --input 0=const:10 --stats");
    ASSERT_EQ(driven.status, 0) << driven.out;
    EXPECT_EQ(stat(driven.out, "restarts"), 9) << driven.out;  // the hits 0.01 to 0.09
    // A hit changes only the heat flow into a thermal mass: the algebraic equations hold as
    // they stand, and the restart takes the consistent rates alone, no consistent-start
    // iteration with Jacobians of its own (the solver's first steps take one or two each).
    EXPECT_LT(stat(driven.out, "Jacobian evaluations"), 3 * 10) << driven.out;

    // 10 V from 0.045: the input step, then every hit from 0.06 on (the first power is taken
    // at 0.05).
    const auto step =
        plant_test::run_command(kRun + " --stop 0.1 --input 0=step:0.045,0,10 --stats");
    ASSERT_EQ(step.status, 0) << step.out;
    EXPECT_EQ(stat(step.out, "restarts"), 5) << step.out;
}

// A table that jumps at the run's start time starts after the jump, as a step there does: started
// before it, the resistor's current, an algebraic variable, would not match the voltage, and the
// integrator would fail at once.
TEST(SamquistModule, TableJumpingAtTheStartRunsLikeAStepThere) {
    const std::string table =
        plant_test::table_file("samquist_jump_at_start.csv", "0,5\n0,-10\n1,-10\n");
    const auto tab =
        plant_test::run_command(kRun + " --stop 0.5 --input " + plant_test::sh("0=csv:" + table));
    const auto step = plant_test::run_command(kRun + " --stop 0.5 --input 0=step:0,5,-10");
    ASSERT_EQ(tab.status, 0) << tab.out;
    ASSERT_EQ(step.status, 0) << step.out;
    EXPECT_EQ(tab.out, step.out);
}

// An input that rises by a volt within a picosecond moves the heater current, an algebraic
// state the error test weighs, so fast that the integrator's step falls below the spacing of
// times at 0.1 and stays there: the run fails where it stalls, with the reason, not after
// --max-steps steps that never move t.
TEST(SamquistModule, InputTooSteepToFollowFailsWhereItStalls) {
    const std::string table =
        plant_test::table_file("samquist_steep_ramp.csv", "0.1,5\n0.100000000001,6\n");
    const auto c =
        plant_test::run_command(kRun + " --stop 0.2 --input " + plant_test::sh("0=csv:" + table) +
                                " --max-steps 100000 --stats");
    EXPECT_NE(c.status, 0);
    EXPECT_NE(c.out.find("msp-sim run: stopped at t = 0.1: 1000 steps in a row were shorter than "
                         "the spacing of times there"),
              std::string::npos)
        << c.out.substr(c.out.size() > 2000 ? c.out.size() - 2000 : 0);
    EXPECT_LT(stat(c.out, "integrator steps"), 5000);
    // A step over it that is a million times longer is followed.
    const std::string gentle =
        plant_test::table_file("samquist_gentle_ramp.csv", "0.1,5\n0.100001,6\n");
    EXPECT_EQ(
        plant_test::run_command(kRun + " --stop 0.2 --input " + plant_test::sh("0=csv:" + gentle))
            .status,
        0);
}

// Dialog parameters 0 and 1 set the start temperature of Thermal Mass1 and of the resistor,
// which sits on it and shares it: either one alone sets both, both must agree. Thermal Mass
// keeps 293.15 K.
TEST(SamquistModule, RuntimeParametersSetTheStartTemperatures) {
    const struct {
        const char* params;
        double mass1;
    } cases[] = {{"", 293.15},
                 {" --param 0=300", 300.0},
                 {" --param 1=280", 280.0},
                 {" --param 0=300 --param 1=300", 300.0},
                 {" --param 1=250.5 --param 0=250.5", 250.5}};
    for (const auto& k : cases) {
        const auto c = plant_test::run_command(kRun + " --stop 0.05" + k.params);
        ASSERT_EQ(c.status, 0) << k.params << c.out;
        // A start that the network can take as given: no failed first solve.
        EXPECT_EQ(c.out.find("Warning"), std::string::npos) << k.params << c.out;
        double row[4];
        ASSERT_TRUE(first_row(c.out, row)) << c.out;
        EXPECT_EQ(row[0], 0.0);
        EXPECT_NEAR(row[1], k.mass1, 1e-9) << k.params;
        EXPECT_EQ(row[2], 293.15) << k.params;
        // Without input the mass relaxes towards the sources' 293.15 K.
        ASSERT_TRUE(last_row(c.out, row)) << c.out;
        EXPECT_LE(std::fabs(row[1] - 293.15), std::fabs(k.mass1 - 293.15)) << k.params;
        EXPECT_GE((row[1] - 293.15) * (k.mass1 - 293.15), 0.0) << k.params;
    }
}

// The start temperatures only start the run: a state saved under one continues bit for bit
// under another, the saved temperatures standing, whichever parameter the restoring run sets.
TEST(SamquistModule, RestoreUnderOtherStartTemperaturesContinuesTheSavedRun) {
    plant_test::expect_restore_continues(kRun + " --stop 1 --input 0=step:0.3,5,10", "0.5",
                                         ::testing::TempDir() + "samquist_param_state.txt",
                                         " --param 0=350",
                                         {"", " --param 0=250", " --param 1=400.5"});
}

// A run restored from a SimState starts from the saved temperatures: its --param values have no
// effect (see above), and it says so for each, naming it.
TEST(SamquistModule, RestoredRunWarnsOfItsParameters) {
    const std::string file = ::testing::TempDir() + "samquist_warned_state.txt";
    const std::string base = kRun + " --stop 1 --input 0=const:10 --out /dev/null";
    ASSERT_EQ(plant_test::run_command(base + " --save-state-at 0.5 " + plant_test::sh(file)).status,
              0);
    const std::string restore = base + " --restore-state " + plant_test::sh(file);
    const auto warned = plant_test::run_command(restore + " --param 1=250 --param 0=250");
    EXPECT_EQ(warned.status, 0) << warned.out;
    const std::string no_effect =
        " has no effect: the run starts from the SimState of --restore-state, which replaces the "
        "start values the block's parameters set\n";
    EXPECT_EQ(warned.out, "msp-sim run: warning: --param 0=250" + no_effect +
                              "msp-sim run: warning: --param 1=250" + no_effect);
    const auto plain = plant_test::run_command(restore);
    EXPECT_EQ(plain.status, 0) << plain.out;
    EXPECT_EQ(plain.out, "");
}

// A start temperature at or below absolute zero stops with the masses' assertion text; two
// different start values, or a parameter past the two, stop with what is wrong. Values that are
// not numbers never reach the block.
TEST(SamquistModule, BadParametersAreRefused) {
    const struct {
        const char* args;
        int status;
        const char* says;
    } cases[] = {
        {" --param 0=-5 --param 1=-5", 1,
         "Samquist parameter 0 (start temperature of Thermal Mass1) is -5 K: Temperature must be "
         "greater than absolute zero"},
        {" --param 0=-5", 1,
         "Samquist parameter 0 (start temperature of Thermal Mass1) is -5 K: Temperature must be "
         "greater than absolute zero"},
        {" --param 1=0", 1,
         "Samquist parameter 1 (start temperature of the Thermal Resistor) is 0 K: Temperature "
         "must be greater than absolute zero"},
        {" --param 0=300 --param 1=293.15", 1,
         "Samquist parameters 0 and 1 differ (300 K and 293.15 K)"},
        {" --param 0=warm", 2, "--param"},
        {" --param 0=inf", 2, "finite"},
        {" --param x=1", 2, "parameter index"},
        {" --param 0=1 --param 0=2", 2, "more than once"},
        {" --param 2=300", 1, "Samquist has no dialog parameter 2: it takes parameters 0 to 1"}};
    for (const auto& k : cases) {
        const auto c = plant_test::run_command(kRun + " --stop 1" + k.args);
        EXPECT_EQ(WEXITSTATUS(c.status), k.status) << k.args << c.out;
        EXPECT_NE(c.out.find(k.says), std::string::npos) << k.args << c.out;
        EXPECT_EQ(c.out.find("\n0,"), std::string::npos) << k.args << c.out;  // no rows
    }
}

// Values the driver never passes (it refuses non-finite numbers and hands scalars alone) but
// a host can: a NaN, a row of two, a complex or an integer scalar. Refused at start with the
// parameter named, before any simulator is leased.
TEST(SamquistModule, NonFiniteParameterFromTheHostIsRefused) {
    const std::function<mxArray*()> bad[] = {
        [] { return mxCreateDoubleScalar_800(std::numeric_limits<double>::quiet_NaN()); },
        [] {
            mxArray* a = mxCreateDoubleMatrix_800(1, 2, mxREAL);
            mxGetPr_800(a)[0] = mxGetPr_800(a)[1] = 300.0;
            return a;
        },
        [] {
            mxArray* a = mxCreateDoubleMatrix_800(1, 1, mxCOMPLEX);
            mxGetPr_800(a)[0] = 300.0;
            return a;
        },
        [] { return mxCreateNumericMatrix_800(1, 1, mxINT32_CLASS, mxREAL); },
    };
    for (int k = 0; k < 2; ++k)
        for (size_t i = 0; i < std::size(bad); ++i) {
            SCOPED_TRACE(i);
            // Outlives the block, which holds it as its parameter k.
            std::unique_ptr<mxArray, void (*)(mxArray*)> value(bad[i](), mxDestroyArray);
            msp::HostBlock::Options o = Block::options("Samquist_msp");
            o.params.resize(2);
            msp::HostBlock host(module(), o);
            host.block().params[k] = value.get();
            try {
                msp::sim::start_block(host);
                ADD_FAILURE() << "parameter " << k << " was taken";
            } catch (const std::runtime_error& e) {
                const std::string want = "Samquist parameter " + std::to_string(k);
                EXPECT_NE(std::string(e.what()).find(want), std::string::npos) << e.what();
                EXPECT_NE(std::string(e.what()).find("must be a finite real scalar"),
                          std::string::npos)
                    << e.what();
            }
        }
}

// A start temperature above absolute zero that the network's equations cannot meet: both
// relaxed retries are announced, then the run fails with the component named and no rows.
TEST(SamquistModule, StartTheNetworkCannotMeetFailsAfterBothRetries) {
    const auto c = plant_test::run_command(kRun + " --stop 1 --input 0=const:10 --param 0=1e-5");
    EXPECT_EQ(WEXITSTATUS(c.status), 1) << c.out;
    const size_t first = c.out.find("Warning: First solve for initial conditions failed");
    const size_t second = c.out.find("Warning: Second solve for initial conditions failed");
    const size_t failed = c.out.find("Initial conditions solve failed to converge.");
    ASSERT_NE(first, std::string::npos) << c.out;
    ASSERT_NE(second, std::string::npos) << c.out;
    ASSERT_NE(failed, std::string::npos) << c.out;
    EXPECT_LT(first, second);
    EXPECT_LT(second, failed);
    EXPECT_NE(c.out.find("'Samquist/Thermal Resistor'"), std::string::npos) << c.out;
    EXPECT_EQ(c.out.find("\n0,"), std::string::npos) << c.out;  // no rows
    // As a terminal shows it: when it failed, in words, and the host's links as their texts, the
    // component's name and the equation's file and line.
    EXPECT_NE(c.out.find("msp-sim run: at t = 0 s: Initial conditions solve failed to converge."),
              std::string::npos)
        << c.out;
    EXPECT_NE(c.out.find("\n'Samquist/Thermal Resistor'\nEquation location is:\n '"),
              std::string::npos)
        << c.out;
    EXPECT_NE(c.out.find("/thermal_resistor' (line 61)"), std::string::npos) << c.out;
    EXPECT_EQ(c.out.find("<a "), std::string::npos) << c.out;
    EXPECT_EQ(c.out.find("</a>"), std::string::npos) << c.out;
}

// The table of oracle_samquist.py (scenario, t, three outputs): u = 10 V, and 10 V from 1.005.
TEST(SamquistModule, MatchesIndependentModel) {
    const auto table = plant_test::read_table(SAMQUIST_ORACLE);
    ASSERT_EQ(table.size(), 8u);
    for (const auto& oracle : table) {
        ASSERT_EQ(oracle.size(), 5u);
        const double s = oracle[0], t = oracle[1];
        const double* want = &oracle[2];
        char args[256];
        std::snprintf(args, sizeof args, " --stop %.17g --input %s --rtol 1e-8 --stats", t,
                      s == 0 ? "0=const:10" : "0=step:1.005,0,10");
        const auto c = plant_test::run_command(kRun + args);
        ASSERT_EQ(c.status, 0) << c.out;
        double row[4];
        ASSERT_TRUE(last_row(c.out, row, c.out.find("major steps"))) << c.out;
        EXPECT_EQ(row[0], t);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(row[1 + k], want[k], 1e-6 * std::fabs(want[k]))
                << "scenario " << s << " t " << t << " output " << k;
    }
}

// Tight tolerances: every restart at a hit starts from rates consistent with the states, or the
// error test fails down to the smallest step right after the first hit. Then the run meets the
// independent model far closer. Under an absolute tolerance of 1e-14 the algebraic heat flows'
// rounding alone is more than the consistent start can reduce: a restart whose states hold their
// equations to that rounding must not fail it.
TEST(SamquistModule, TightTolerancesMeetTheIndependentModel) {
    struct Case {
        int row;  // of the oracle's first scenario
        const char* tolerances;
    };
    for (const Case& k :
         {Case{0, "--rtol 1e-12 --atol 1e-12"}, Case{3, "--rtol 1e-12 --atol 1e-14"}}) {
        SCOPED_TRACE(k.tolerances);
        const auto oracle = plant_test::read_table(SAMQUIST_ORACLE).at(k.row);
        ASSERT_EQ(oracle.size(), 5u);
        ASSERT_EQ(oracle[0], 0);
        const double t = oracle[1];
        const double* want = &oracle[2];
        char args[128];
        std::snprintf(args, sizeof args, " --stop %.17g --input 0=const:10 %s", t, k.tolerances);
        const auto c = plant_test::run_command(kRun + args);
        ASSERT_EQ(c.status, 0) << c.out;
        double row[4];
        ASSERT_TRUE(last_row(c.out, row)) << c.out;
        EXPECT_EQ(row[0], t);
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(row[1 + j], want[j], 1e-10 * std::fabs(want[j])) << j;
    }
}

// Longer runs under tight tolerances meet hits whose consistent start leaves a thermal mass's rate
// off its equation (a port temperature moved by 1e-10 K, enough for the error test under rtol 1e-10
// to fail down to the smallest step) or fails its line search on the heat flows' rounding (atol
// 1e-13): both runs reach the stop and agree with a run whose restarts meet neither.
TEST(SamquistModule, LongRunsUnderTightTolerancesReachTheStop) {
    const std::string base = kRun + " --stop 30 --input 0=const:3 ";
    const auto reference = plant_test::run_command(base + "--rtol 1e-12 --atol 1e-12");
    ASSERT_EQ(reference.status, 0) << reference.out;
    double want[4];
    ASSERT_TRUE(last_row(reference.out, want)) << reference.out;
    for (const char* tolerances : {"--rtol 1e-10 --atol 1e-12", "--rtol 1e-11 --atol 1e-13"}) {
        SCOPED_TRACE(tolerances);
        const auto c = plant_test::run_command(base + tolerances);
        ASSERT_EQ(c.status, 0) << c.out;
        double row[4];
        ASSERT_TRUE(last_row(c.out, row)) << c.out;
        EXPECT_EQ(row[0], 30.0);
        for (int j = 1; j < 4; ++j) EXPECT_NEAR(row[j], want[j], 1e-9 * std::fabs(want[j])) << j;
    }
}

TEST(SamquistModule, SimStateContinuesBitForBitInAFreshProcess) {
    const std::string file = ::testing::TempDir() + "samquist_state.txt";
    const std::string base = kRun + " --stop 1 --input 0=step:0.3,5,10 --rtol 1e-8";
    plant_test::expect_restore_continues(base, "0.5", file);
    // Between two hits, with the held power mid-way.
    plant_test::expect_restore_continues(base, "0.3125", file);

    // Another plant's SimState and a damaged file are refused with a reason.
    const std::string other = ::testing::TempDir() + "cravenna_for_samquist.txt";
    const auto c =
        plant_test::run_command("run " + plant_test::sh(CRAVENNA_MODULE) +
                                " --stop 1 --save-state-at 0.5 " + plant_test::sh(other));
    ASSERT_EQ(c.status, 0) << c.out;
    const auto wrong = plant_test::run_command(base + " --restore-state " + plant_test::sh(other));
    EXPECT_NE(wrong.status, 0);
    EXPECT_NE(wrong.out.find("was saved by block"), std::string::npos) << wrong.out;

    ASSERT_EQ(plant_test::run_command(base + " --save-state-at 0.5 " + plant_test::sh(file)).status,
              0);
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    const size_t digit = s.find_last_of("0123456789", s.size() / 2);
    ASSERT_NE(digit, std::string::npos);
    s[digit] = s[digit] == '1' ? '2' : '1';
    std::ofstream(file) << s;
    const auto damaged = plant_test::run_command(base + " --restore-state " + plant_test::sh(file));
    EXPECT_NE(damaged.status, 0);
    EXPECT_NE(damaged.out.find("damaged"), std::string::npos) << damaged.out;
}

// A restored state the network cannot be made consistent with fails at the time the state was saved
// at, which the message names: the block takes it back at that time, not at the host's start time.
TEST(SamquistModule, FailedRestoreNamesTheRestoredTime) {
    const std::string file = ::testing::TempDir() + "samquist_inconsistent_state.txt";
    const std::string base = kRun + " --stop 1 --input 0=const:6";
    ASSERT_EQ(plant_test::run_command(base + " --save-state-at 0.6 " + plant_test::sh(file)).status,
              0);
    msp::sim::SimStateFile f = msp::sim::read_simstate_file(file);
    const std::unique_ptr<mxArray, void (*)(mxArray*)> value(f.value, mxDestroyArray);
    // A temperature of 20 K beside the others near 293 K.
    static_cast<double*>(mxGetData_800(mxGetFieldByNumber_800(f.value, 0, 0)))[1] = 20.0;
    msp::sim::write_simstate_file(file, f);
    const auto r = plant_test::run_command(base + " --restore-state " + plant_test::sh(file));
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.out.find("Transient initialization at time 0.6, solving for consistent states"),
              std::string::npos)
        << r.out;
}

// A block one step in and the SimState it hands over, for the restore checks: a refused
// restore leaves the state the test moves on `b` as it stands.
struct SavedSamquist {
    SamquistBlock b;
    msp::sim::HostTarget target{b.host};
    mxArray* saved = nullptr;
    SavedSamquist() {
        b.step(0.0, true, true, 10.0);
        saved = const_cast<mxArray*>(target.get_simstate());
    }
};

// A SimState the block cannot run from is refused before anything is restored: a change flag
// that is no flag (in the block I/O alone, or in its work piece with the word agreeing or not), a
// network mode other than 0 or 1, another mass matrix than the block's one, a parameter-push flag
// other than 0 or 1.
TEST(SamquistModule, RestoreRefusesWhatItCannotRunFrom) {
    const double half = 0.5;
    const int32_t two = 2, one = 1;
    const uint8_t push = 2;
    const struct {
        const char* piece;  // nullptr: no work piece changed
        const void* value;
        size_t bytes;
        bool word;  // the heat-flow input's change flag in the block I/O ("rtb" word 4) as well
        const char* says;
    } cases[] = {
        {nullptr, &half, sizeof half, true, "change flag"},
        {"Jk2VxL0p", &half, sizeof half, true, "change flag"},
        {"Hn5sYc1e", &half, sizeof half, false, "change flag"},
        {"Zt4kNa2c", &two, sizeof two, false, "network modes are not 0 or 1"},
        {"Ge1hXo5u", &one, sizeof one, false, "mass-matrix index"},
        {"Mw6pSf0i", &push, sizeof push, false, "parameter-push flag"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.piece != nullptr ? c.piece : "block I/O");
        SavedSamquist f;
        auto& [b, target, saved] = f;
        ASSERT_NE(saved, nullptr);
        if (c.piece != nullptr) {
            mxArray* piece = plant_test::saved_work_piece(saved, c.piece);
            ASSERT_NE(piece, nullptr);
            std::memcpy(mxGetData_800(piece), c.value, c.bytes);
        }
        if (c.word) {
            mxArray* rtb = mxGetFieldByNumber_800(mxGetFieldByNumber_800(saved, 0, 1), 0, 0);
            std::memcpy(static_cast<char*>(mxGetData_800(rtb)) + 8 * (kSamquistHeatIn + 3), c.value,
                        8);
        }
        b.host.states()[0] = 400.0;
        EXPECT_FALSE(target.set_simstate(saved));
        EXPECT_NE(target.error_text().find(c.says), std::string::npos) << target.error_text();
        EXPECT_EQ(b.host.states()[0], 400.0);  // nothing restored
    }
}

TEST(SamquistModule, TwoBlocksShareNothing) {
    const auto alone = [](const char* spec) {
        Block b(module(), "Samquist_msp");
        return plant_test::simulate(b, {spec}, 0.5).csv;
    };
    const std::string a_alone = alone("0=const:10"), b_alone = alone("0=sine:5,2,0");
    Block a(module(), "Samquist_msp"), b(module(), "Samquist_msp");
    const auto ra = plant_test::simulate(a, {"0=const:10"}, 0.5);
    const auto rb = plant_test::simulate(b, {"0=sine:5,2,0"}, 0.5);
    ASSERT_TRUE(ra.result.ok) << ra.result.error;
    ASSERT_TRUE(rb.result.ok) << rb.result.error;
    EXPECT_EQ(ra.csv, a_alone);
    EXPECT_EQ(rb.csv, b_alone);
}

}  // namespace
