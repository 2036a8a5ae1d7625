// The Pellisand module through the driver: its registration, the force law with its held
// sign, the assembly and swing of the link, the oracle's table, SimState and two blocks.
#include "plants/Pellisand/pellisand_model.h"
#include "tests/plants/identifier_table.h"
#include "tests/plants/module_run.h"
#include "tests/plants/saved_work_piece.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

using plant_test::Block;

std::shared_ptr<msp::Module> module() {
    static auto m = std::make_shared<msp::Module>(PELLISAND_MODULE);
    return m;
}

struct PellisandBlock : Block {
    PellisandBlock() : Block(module(), "Pellisand_msp") {}
    MrPellisandWork& work() { return *mr_target_plant<MrPellisandWork>(&records()); }
    void outputs(double t, bool major, double u) {
        at(t, major);
        *host.input(0) = u;
        host.call(kSsFlagOutputs);
    }
};

constexpr double kLower = 0.3490658503988659, kUpper = 2.792526803190927;

TEST(PellisandModule, RegistrationAsDescribed) {
    EXPECT_EQ(mr_target_model_check(Pellisand_target_model()), nullptr);
    const auto c = plant_test::run_command("describe " + plant_test::sh(PELLISAND_MODULE));
    ASSERT_EQ(c.status, 0) << c.out;
    const std::string bytes =
        std::to_string(mr_target_instance_size(Pellisand_target_model(), sizeof(MrPellisandWork)));
    const std::string expected =
        "input ports: 1\n"
        "  0: width 1, data type 0, unit \"\", direct feedthrough 1\n"
        "output ports: 1\n"
        "  0: width 1, data type 0, unit \"rad\"\n"
        "continuous states: 2\n"
        "discrete states: 0\n"
        "sample times: 2\n"
        "  0: period 0, offset 0\n"
        "  1: period 0, offset 1\n"
        "zero-crossing signals: 1\n"
        "  0: \"Input\", width 1, event mask 63\n"
        "work memory: 1 entry, index 0, " +
        bytes +
        " bytes\n"
        "work vectors: iwork 0, rwork 0, pwork 0, modes 0\n"
        "option word: 0x60002822\n"
        "SimState compliance: 3\n"
        "SimState checksum: 0x42748300 0x8478E524 0xB92AC07B 0x94A0530F\n"
        "identifier table: 44 entries (model \"Pellisand\")\n"
        "host version: \"10.2\"\n"
        "registered methods: system initialize yes, system reset yes, periodic output/update "
        "yes\n";
    EXPECT_NE(c.out.find(expected), std::string::npos) << c.out;
    for (const char* method : {"projection (129)", "zero crossings (108)", "process parameters"})
        EXPECT_NE(c.out.find(method), std::string::npos) << method;

    // The input port's attribute bits 1 and 2 are set, unlike the yaw axis's.
    PellisandBlock b;
    EXPECT_EQ(b.host.block().inputs[0].attr1 & 0x06, 0x06);
    plant_test::expect_identifier_table(b.host.registration(), "Pellisand", 29);
}

TEST(PellisandModule, HeldSignOfTheForce) {
    PellisandBlock b;
    double* io = b.io();
    // A minor step shows -u but keeps the held sign 0: no force yet.
    b.outputs(0.0, false, 2.0);
    EXPECT_EQ(io[kPellisandNegU], -2.0);
    EXPECT_EQ(io[kPellisandSign], 0.0);
    EXPECT_EQ(io[kPellisandForce], 0.0);
    b.host.call(kSsFlagZeroCrossings);
    EXPECT_EQ(b.host.zc_signals()[0], -2.0);

    // A major step takes the sign of -u: a positive command gives -0.0028 u^2.
    b.outputs(0.0, true, 2.0);
    EXPECT_EQ(b.work().sign, -1);
    EXPECT_EQ(io[kPellisandForce], -0.0028 * 4.0);
    b.host.call(kSsFlagUpdate);
    EXPECT_TRUE(b.take_mode_change());
    b.outputs(0.001, true, 3.0);
    b.host.call(kSsFlagUpdate);
    EXPECT_FALSE(b.take_mode_change());  // the same sign: no mode change

    // u changes sign in a minor step: the force keeps the held sign.
    b.outputs(0.002, false, -3.0);
    EXPECT_EQ(io[kPellisandForce], -0.0028 * 9.0);
    b.outputs(0.002, true, -3.0);
    EXPECT_EQ(io[kPellisandForce], 0.0028 * 9.0);
    b.host.call(kSsFlagUpdate);
    EXPECT_TRUE(b.take_mode_change());
    b.outputs(0.003, true, 0.0);
    EXPECT_EQ(io[kPellisandForce], 0.0);
    EXPECT_EQ(b.work().sign, 0);

    // Task id -2 leaves everything untouched.
    const double before = io[kPellisandNegU];
    *b.host.input(0) = 7.0;
    b.host.call(kSsFlagOutputs, -2);
    EXPECT_EQ(io[kPellisandNegU], before);
    EXPECT_EQ(b.host.take_error(), "");
}

TEST(PellisandModule, AssemblesLevelThenSwingsDownOntoTheLowerStop) {
    Block b(module(), "Pellisand_msp");
    msp::sim::RunOptions opt;
    opt.integrator = {1e-10, 1e-12, 0.0};
    const auto run = plant_test::simulate(b, {"0=const:0"}, 3.0, opt);
    ASSERT_TRUE(run.result.ok) << run.result.error;
    const auto rows = plant_test::rows(run.csv);
    ASSERT_GT(rows.size(), 20u);
    EXPECT_EQ(rows.begin()->second, M_PI / 2);  // the first outputs call assembled the link
    // Early on the fall from rest follows the series q = pi/2 - a t^2 / 2 + d a t^3 / 6 with
    // a = 33.354 / J and the damping rate d = 2.3 / J (the next terms are below 1e-8).
    const double a = 33.354 / 5.779999999999999, d = 2.3 / 5.779999999999999;
    int early = 0;
    for (const auto& [t, q] : rows) {
        if (t > 0.02) break;
        EXPECT_NEAR(q, M_PI / 2 - a * t * t / 2 + d * a * t * t * t / 6, 1e-8) << t;
        ++early;
    }
    EXPECT_GT(early, 3);
    double low = M_PI;
    for (const auto& [t, q] : rows) low = std::min(low, q);
    EXPECT_LT(low, kLower);           // it reaches the stop ...
    EXPECT_GT(low, kLower - 0.0175);  // ... which holds it within a degree
    for (const auto& [t, q] : rows) EXPECT_LT(q, M_PI / 2 + 1e-12) << t;
}

TEST(PellisandModule, ForceOfTheLevelLinkHoldsIt) {
    // 1.7 * 0.0028 u^2 = 33.354 balances gravity at q = pi/2.
    const double u = std::sqrt(33.354 / (1.7 * 0.0028));
    Block b(module(), "Pellisand_msp");
    char spec[64];
    std::snprintf(spec, sizeof spec, "0=const:%.17g", u);
    const auto run = plant_test::simulate(b, {spec}, 2.0);
    ASSERT_TRUE(run.result.ok) << run.result.error;
    for (const auto& [t, q] : plant_test::rows(run.csv)) EXPECT_NEAR(q, M_PI / 2, 1e-9) << t;
}

// The scipy model of oracle_pellisand.py: u = 0 falls onto the lower stop, u = 100 lifts the
// link onto the upper stop.
TEST(PellisandModule, MatchesIndependentModel) {
    const auto table = plant_test::read_table(PELLISAND_ORACLE);
    ASSERT_EQ(table.size(), 10u);
    for (const auto& row : table) {
        char args[256];
        std::snprintf(args, sizeof args, " --stop %.17g --input 0=const:%.17g --rtol 1e-8", row[1],
                      row[0]);
        const auto c = plant_test::run_command("run " + plant_test::sh(PELLISAND_MODULE) + args);
        ASSERT_EQ(c.status, 0) << c.out;
        double t = 0, q = 0;
        ASSERT_TRUE(plant_test::last_row(c.out, &t, &q)) << c.out;
        EXPECT_EQ(t, row[1]);
        EXPECT_NEAR(q, row[2], 1e-6 * std::fabs(row[2])) << "u " << row[0] << " t " << row[1];
    }
    // The second scenario runs into the upper stop and back between its table times.
    Block b(module(), "Pellisand_msp");
    double high = 0.0;
    for (const auto& [t, q] : plant_test::rows(plant_test::simulate(b, {"0=const:100"}, 3).csv))
        high = std::max(high, q);
    EXPECT_GT(high, kUpper);
}

TEST(PellisandModule, SimStateContinuesBitForBitInAFreshProcess) {
    const std::string file = ::testing::TempDir() + "pellisand_state.txt";
    const std::string base =
        "run " + plant_test::sh(PELLISAND_MODULE) + " --stop 2 --input 0=sine:90,0.5,0 --rtol 1e-8";
    plant_test::expect_restore_continues(base, "0.75", file);
    // At the input's sign change, where the zero crossing is located and the block's modes flip.
    plant_test::expect_restore_continues(base, "1", file);

    // Another plant's SimState and a damaged file are refused with a reason.
    plant_test::expect_foreign_and_damaged_refused(base, file, CRAVENNA_MODULE);
}

// A held sign in the block I/O that is no sign, or disagrees with the held mode, would run a
// force that is not the model's: refused, nothing restored. So is a held mode outside -1..1
// whose word agrees with it.
TEST(PellisandModule, RestoreRefusesAHeldSignThatIsNoSignMode) {
    const struct {
        double word;
        int32_t mode;  // 0: the mode as saved
    } cases[] = {{0.5, 0}, {2.0, 0}, {2.0, 2}, {-2.0, -2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        PellisandBlock b;
        b.outputs(0.0, true, 10.0);
        msp::sim::HostTarget target(b.host);
        auto* saved = const_cast<mxArray*>(target.get_simstate());
        ASSERT_NE(saved, nullptr);
        mxArray* rtb = mxGetFieldByNumber_800(mxGetFieldByNumber_800(saved, 0, 1), 0, 0);
        std::memcpy(static_cast<char*>(mxGetData_800(rtb)) + 8 * kPellisandSign, &c.word, 8);
        if (c.mode != 0) {
            mxArray* piece = plant_test::saved_work_piece(saved, "0rKC7Chi");
            ASSERT_NE(piece, nullptr);
            std::memcpy(mxGetData_800(piece), &c.mode, sizeof c.mode);
        }
        b.host.states()[0] = 1.0;
        EXPECT_FALSE(target.set_simstate(saved));
        EXPECT_NE(target.error_text().find("held sign of the force is not a sign mode"),
                  std::string::npos)
            << target.error_text();
        EXPECT_EQ(b.host.states()[0], 1.0);
    }
}

TEST(PellisandModule, TwoBlocksShareNothing) {
    const auto alone = [](const char* spec) {
        Block b(module(), "Pellisand_msp");
        return plant_test::simulate(b, {spec}, 1.0).csv;
    };
    const std::string a_alone = alone("0=const:0"), b_alone = alone("0=const:100");
    // Both started before either runs: each has its own simulators and records.
    Block a(module(), "Pellisand_msp"), b(module(), "Pellisand_msp");
    EXPECT_NE(a.records().slots[0].simulator, b.records().slots[0].simulator);
    const auto ra = plant_test::simulate(a, {"0=const:0"}, 1.0);
    const auto rb = plant_test::simulate(b, {"0=const:100"}, 1.0);
    ASSERT_TRUE(ra.result.ok) << ra.result.error;
    ASSERT_TRUE(rb.result.ok) << rb.result.error;
    EXPECT_EQ(ra.csv, a_alone);
    EXPECT_EQ(rb.csv, b_alone);
}

}  // namespace
