// The Cravenna module through the driver: its registration, the two force laws with their
// held signs, rest under a zero command, the oracle's table, SimState and two blocks.
#include "plants/Cravenna/cravenna_model.h"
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
    static auto m = std::make_shared<msp::Module>(CRAVENNA_MODULE);
    return m;
}

struct CravennaBlock : Block {
    CravennaBlock() : Block(module(), "Cravenna_msp") {}
    MrCravennaWork& work() { return *mr_target_plant<MrCravennaWork>(&records()); }
    void outputs(double t, bool major, double u) {
        at(t, major);
        *host.input(0) = u;
        host.call(kSsFlagOutputs);
    }
};

TEST(CravennaModule, RegistrationAsDescribed) {
    EXPECT_EQ(mr_target_model_check(Cravenna_target_model()), nullptr);
    const auto c = plant_test::run_command("describe " + plant_test::sh(CRAVENNA_MODULE));
    ASSERT_EQ(c.status, 0) << c.out;
    const std::string bytes =
        std::to_string(mr_target_instance_size(Cravenna_target_model(), sizeof(MrCravennaWork)));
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
        "zero-crossing signals: 2\n"
        "  0: \"Input\", width 1, event mask 63\n"
        "  1: \"Input\", width 1, event mask 63\n"
        "work memory: 1 entry, index 0, " +
        bytes +
        " bytes\n"
        "work vectors: iwork 0, rwork 0, pwork 0, modes 0\n"
        "option word: 0x60002822\n"
        "SimState compliance: 3\n"
        "SimState checksum: 0x1211EA49 0xEE4CF373 0x4BF318D5 0x12A41623\n"
        "identifier table: 44 entries (model \"Cravenna\")\n"
        "host version: \"10.2\"\n"
        "registered methods: system initialize yes, system reset yes, periodic output/update "
        "yes\n";
    EXPECT_NE(c.out.find(expected), std::string::npos) << c.out;
    for (const char* method : {"projection (129)", "zero crossings (108)", "process parameters"})
        EXPECT_NE(c.out.find(method), std::string::npos) << method;
    CravennaBlock b;
    EXPECT_EQ(b.host.block().inputs[0].attr1 & 0x06, 0);
    plant_test::expect_identifier_table(b.host.registration(), "Cravenna", 29);
}

TEST(CravennaModule, ForceLawsAndHeldSigns) {
    CravennaBlock b;
    double* io = b.io();
    // The first pass runs both simulators with zero forces; a minor step holds the signs at 0.
    b.outputs(0.0, false, 2.0);
    EXPECT_EQ(io[kCravennaSignU], 0.0);
    EXPECT_EQ(io[kCravennaPropeller], 0.0);
    EXPECT_EQ(io[kCravennaDrag], 0.0);

    // A major step takes the sign of u: the propeller pushes with 0.0028 u^2.
    b.outputs(0.0, true, 2.0);
    EXPECT_EQ(b.work().sign_u, 1);
    EXPECT_EQ(io[kCravennaPropeller], 0.0028 * 4.0);
    for (int k = 1; k < 4; ++k) EXPECT_EQ(io[kCravennaPropeller + k], 0.0);
    b.host.call(kSsFlagUpdate);
    EXPECT_TRUE(b.take_mode_change());
    b.outputs(0.001, true, 3.0);
    b.host.call(kSsFlagUpdate);
    EXPECT_FALSE(b.take_mode_change());

    // u turns negative in a minor step: the held sign stays, the zero crossing shows u.
    b.outputs(0.002, false, -3.0);
    EXPECT_EQ(io[kCravennaPropeller], 0.0028 * 9.0);
    b.host.call(kSsFlagZeroCrossings);
    EXPECT_EQ(b.host.zc_signals()[0], -3.0);
    b.outputs(0.002, true, -3.0);
    EXPECT_EQ(io[kCravennaPropeller], -0.0028 * 9.0);
    b.host.call(kSsFlagUpdate);
    EXPECT_TRUE(b.take_mode_change());
    b.outputs(0.003, true, 0.0);
    EXPECT_EQ(io[kCravennaPropeller], 0.0);
    EXPECT_EQ(b.work().sign_u, 0);

    // The drag opposes w, whatever its sign.
    for (double w : {0.5, -0.5}) {
        double* x = b.host.block().statesInfo->contStates;
        x[0] = 0.1;
        x[1] = w;
        b.outputs(0.004, true, 0.0);
        EXPECT_EQ(io[kCravennaW], w);
        EXPECT_EQ(b.work().sign_w, w > 0 ? 1 : -1);
        const double v = 1.2 * w;
        EXPECT_EQ(io[kCravennaDrag], v * v * -0.645 * 0.16000000000000003 * 1.2 * (w > 0 ? 1 : -1));
        EXPECT_LT(io[kCravennaDrag] * w, 0.0);
        b.host.call(kSsFlagZeroCrossings);
        EXPECT_EQ(b.host.zc_signals()[1], w);
        EXPECT_EQ(*b.host.output(0), 0.1);
    }

    const double before = io[kCravennaSignU];
    *b.host.input(0) = 7.0;
    b.host.call(kSsFlagOutputs, -2);
    EXPECT_EQ(io[kCravennaSignU], before);
    EXPECT_EQ(b.host.take_error(), "");
}

TEST(CravennaModule, ZeroCommandHoldsStill) {
    Block b(module(), "Cravenna_msp");
    const auto run = plant_test::simulate(b, {"0=const:0"}, 5.0);
    ASSERT_TRUE(run.result.ok) << run.result.error;
    const auto rows = plant_test::rows(run.csv);
    ASSERT_GT(rows.size(), 1u);
    for (const auto& [t, q] : rows) EXPECT_EQ(q, 0.0) << t;
}

// The scipy model of oracle_cravenna.py: u = 20, and u = 20 sin(pi t / 2), whose command
// and rate change sign (the held signs switch at located zero crossings). Both signs start at
// 0 and take their first value where u and w leave zero, just after the start (two events
// more); the absolute tolerance lies below the angles' 1e-6, to which they are compared. In
// the third, both signs rest at 0 until u steps to 20 at 0.5 s.
TEST(CravennaModule, MatchesIndependentModel) {
    const auto table = plant_test::read_table(CRAVENNA_ORACLE);
    ASSERT_EQ(table.size(), 12u);
    const char* const inputs[] = {"0=const:20", "0=sine:20,0.25,0", "0=step:0.5,0,20"};
    for (const auto& row : table) {
        const char* input = inputs[static_cast<int>(row[0])];
        char args[256];
        std::snprintf(args, sizeof args,
                      " --stop %.17g --input %s --rtol 1e-8 --atol 1e-12 --stats", row[1], input);
        const auto c = plant_test::run_command("run " + plant_test::sh(CRAVENNA_MODULE) + args);
        ASSERT_EQ(c.status, 0) << c.out;
        double t = 0, q = 0;
        ASSERT_TRUE(plant_test::last_row(c.out, &t, &q, c.out.find("major steps"))) << c.out;
        EXPECT_EQ(t, row[1]);
        EXPECT_NEAR(q, row[2], 1e-6 * std::fabs(row[2]))
            << "scenario " << row[0] << " t " << row[1];
        if (row[0] == 1 && row[1] > 3) {  // both signs switched by then
            EXPECT_NE(c.out.find("events 4"), std::string::npos) << c.out;
        }
    }
}

TEST(CravennaModule, SimStateContinuesBitForBitInAFreshProcess) {
    const std::string file = ::testing::TempDir() + "cravenna_state.txt";
    const std::string base =
        "run " + plant_test::sh(CRAVENNA_MODULE) + " --stop 4 --input 0=sine:20,0.25,0 --rtol 1e-8";
    plant_test::expect_restore_continues(base, "2.5", file);
}

TEST(CravennaModule, RestoreRefusesHeldSignsThatAreNotSigns) {
    // Each held sign in the saved block I/O ("rtb") becomes 0.5 in turn; then its held mode
    // (a work piece) and word together become one outside -1..1.
    const struct {
        int word;
        const char* piece;  // null: the mode as saved
        int32_t mode;
        const char* says;
    } cases[] = {{kCravennaSignU, nullptr, 0, "held sign of u"},
                 {kCravennaSignW, nullptr, 0, "held sign of w"},
                 {kCravennaSignU, "FZ34s97A", 2, "held sign of u"},
                 {kCravennaSignW, "5TjXpBJu", -2, "held sign of w"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        CravennaBlock b;
        b.outputs(0.0, true, 2.0);
        b.host.call(kSsFlagUpdate);
        msp::sim::HostTarget target(b.host);
        auto* saved = const_cast<mxArray*>(target.get_simstate());
        ASSERT_NE(saved, nullptr);
        mxArray* rtb = mxGetFieldByNumber_800(mxGetFieldByNumber_800(saved, 0, 1), 0, 0);
        const double bad = c.piece ? static_cast<double>(c.mode) : 0.5;
        const double before = b.io()[c.word];
        std::memcpy(static_cast<char*>(mxGetData_800(rtb)) + 8 * c.word, &bad, 8);
        if (c.piece) {
            mxArray* piece = plant_test::saved_work_piece(saved, c.piece);
            ASSERT_NE(piece, nullptr);
            std::memcpy(mxGetData_800(piece), &c.mode, sizeof c.mode);
        }
        b.host.states()[1] = 9.0;
        EXPECT_FALSE(target.set_simstate(saved)) << c.says;
        EXPECT_NE(target.error_text().find(c.says), std::string::npos) << target.error_text();
        EXPECT_EQ(b.host.states()[1], 9.0) << c.says;  // nothing restored
        EXPECT_EQ(b.io()[c.word], before) << c.says;
    }
}

TEST(CravennaModule, TwoBlocksShareNothing) {
    const auto alone = [](const char* spec) {
        Block b(module(), "Cravenna_msp");
        return plant_test::simulate(b, {spec}, 2.0).csv;
    };
    const std::string a_alone = alone("0=const:20"), b_alone = alone("0=sine:20,0.25,0");
    Block a(module(), "Cravenna_msp"), b(module(), "Cravenna_msp");
    const auto ra = plant_test::simulate(a, {"0=const:20"}, 2.0);
    const auto rb = plant_test::simulate(b, {"0=sine:20,0.25,0"}, 2.0);
    ASSERT_TRUE(ra.result.ok) << ra.result.error;
    ASSERT_TRUE(rb.result.ok) << rb.result.error;
    EXPECT_EQ(ra.csv, a_alone);
    EXPECT_EQ(rb.csv, b_alone);
}

}  // namespace
