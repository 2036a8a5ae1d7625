// The Obrelle module through the driver: its registration, the simulators' chain, the oracle's
// table, SimState (also restored before the first outputs call), the work-record copies and
// two blocks.
#include "plants/Obrelle/obrelle_model.h"
#include "tests/plants/identifier_table.h"
#include "tests/plants/module_run.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/mx.h"

namespace {

using plant_test::Block;

std::shared_ptr<msp::Module> module() {
    static auto m = std::make_shared<msp::Module>(OBRELLE_MODULE);
    return m;
}

struct ObrelleBlock : Block {
    ObrelleBlock() : Block(module(), "Obrelle_msp") {}
    // The block has one (continuous) task.
    void at(double t, bool major) {
        host.set_time(t);
        host.set_major(major);
        host.set_sample_hit(0, major);
    }
    void outputs(double t, bool major, double u) {
        at(t, major);
        *host.input(0) = u;
        host.call(kSsFlagOutputs);
    }
    std::vector<double> derivatives() {
        host.call(kSsFlagDerivatives);
        return std::vector<double>(host.derivatives(), host.derivatives() + 4);
    }
};

TEST(ObrelleModule, RegistrationAsDescribed) {
    EXPECT_EQ(mr_target_model_check(Obrelle_target_model()), nullptr);
    const auto c = plant_test::run_command("describe " + plant_test::sh(OBRELLE_MODULE));
    ASSERT_EQ(c.status, 0) << c.out;
    const std::string bytes =
        std::to_string(mr_target_instance_size(Obrelle_target_model(), sizeof(MrObrelleWork)));
    const std::string expected =
        "input ports: 1\n"
        "  0: width 1, data type 0, unit \"N*m\", direct feedthrough 1\n"
        "output ports: 2\n"
        "  0: width 1, data type 0, unit \"rad\"\n"
        "  1: width 1, data type 0, unit \"rad\"\n"
        "continuous states: 4\n"
        "discrete states: 0\n"
        "sample times: port-based (-1)\n"
        "zero-crossing signals: 0\n"
        "work memory: 1 entry, index 0, " +
        bytes +
        " bytes\n"
        "work vectors: iwork 0, rwork 0, pwork 0, modes 0\n"
        "option word: 0x60002022\n"
        "SimState compliance: 3\n"
        "SimState checksum: 0x5B9162E3 0x6620819F 0xFC096D25 0x93E57940\n"
        "identifier table: 59 entries (model \"Obrelle\")\n"
        "host version: \"10.2\"\n"
        "registered methods: system initialize yes, system reset yes, periodic output/update "
        "yes\n";
    EXPECT_NE(c.out.find(expected), std::string::npos) << c.out;
    EXPECT_NE(c.out.find("projection (129)"), std::string::npos) << c.out;
    ObrelleBlock b;
    plant_test::expect_identifier_table(b.host.registration(), "Obrelle", 44);
}

// One pass chains the four simulators: the mechanism's states, its outputs to the ports, w1
// to the lookup, and the friction and the input to the mechanism's torques for the next pass.
TEST(ObrelleModule, OutputsPassChainsTheSimulators) {
    ObrelleBlock b;
    double* io = b.io();
    b.outputs(0.0, true, 0.002);  // the first pass: the mechanism's torques are still 0
    EXPECT_EQ(io[kObrelleTorque2], 0.002);
    EXPECT_EQ(io[kObrelleTorque1], 0.0);  // f(0) = -0.0
    b.host.call(kSsFlagUpdate);

    double* x = b.host.states();
    x[0] = 0.25;
    x[1] = -0.021;  // the friction's peak
    x[2] = 0.3;
    x[3] = 0.0;
    b.outputs(0.001, false, 0.002);
    EXPECT_EQ(*b.host.output(0), 0.25);
    EXPECT_EQ(*b.host.output(1), 0.3);
    EXPECT_EQ(io[kObrelleLookupIn], -0.021);
    EXPECT_EQ(io[kObrelleFriction], 0.0026438761502767215);
    EXPECT_EQ(io[kObrelleTorque1], 0.0026438761502767215);
    for (int k = 1; k < 4; ++k) EXPECT_EQ(io[kObrelleTorque1 + k], 0.0);
    // The derivatives see both torques: the arm's as at rest at q2 = 0.3 with tau on it.
    const auto d = b.derivatives();
    EXPECT_EQ(d[0], -0.021);
    EXPECT_EQ(d[2], 0.0);
    const double tau = 0.002 + 0.0026438761502767215;
    const double s = std::sin(0.3), c = std::cos(0.3);
    const double m11 = 0.00144 + 3.025e-4 * s * s, m12 = 0.00044 * c, m22 = 3.025e-4;
    const double r1 = tau, r2 = 3.025e-4 * s * c * 0.021 * 0.021 - 0.053955 * s;
    const double det = m11 * m22 - m12 * m12;
    EXPECT_NEAR(d[1], (r1 * m22 - m12 * r2) / det, 1e-12 * 30);
    EXPECT_NEAR(d[3], (m11 * r2 - m12 * r1) / det, 1e-12 * 100);
    EXPECT_EQ(b.host.take_error(), "");
}

// The scipy model of oracle_obrelle.py: a torque step above the friction's peak, and a sine
// under which the arm turns back and forth through the friction's sign change.
TEST(ObrelleModule, MatchesIndependentModel) {
    std::FILE* f = std::fopen(OBRELLE_ORACLE, "r");
    ASSERT_NE(f, nullptr);
    char line[256];
    ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
    std::vector<std::vector<double>> table;
    double k, t, q1, q2;
    while (std::fscanf(f, "%lf,%lf,%lf,%lf", &k, &t, &q1, &q2) == 4)
        table.push_back({k, t, q1, q2});
    std::fclose(f);
    ASSERT_EQ(table.size(), 6u);
    // Under the sine the arm turns back between t = 1.5 and 2: w1 passes through 0 there.
    EXPECT_LT(table[5][2], table[4][2]);
    EXPECT_GT(table[4][2], table[3][2]);
    for (const auto& row : table) {
        const char* input = row[0] == 0 ? "0=step:0.5,0,0.004" : "0=sine:0.006,0.5,0";
        char args[256];
        std::snprintf(args, sizeof args, " --stop %.17g --input %s --rtol 1e-8 --atol 1e-12",
                      row[1], input);
        const auto c = plant_test::run_command("run " + plant_test::sh(OBRELLE_MODULE) + args);
        ASSERT_EQ(c.status, 0) << c.out;
        const size_t last = c.out.rfind('\n', c.out.size() - 2);
        double tt = 0, a = 0, b = 0;
        ASSERT_EQ(std::sscanf(c.out.c_str() + last + 1, "%lf,%lf,%lf", &tt, &a, &b), 3) << c.out;
        EXPECT_EQ(tt, row[1]);
        EXPECT_NEAR(a, row[2], 1e-6 * std::fabs(row[2])) << "scenario " << row[0] << " t " << tt;
        EXPECT_NEAR(b, row[3], 1e-6 * std::fabs(row[3])) << "scenario " << row[0] << " t " << tt;
    }
}

TEST(ObrelleModule, SimStateContinuesBitForBitInAFreshProcess) {
    const std::string file = ::testing::TempDir() + "obrelle_state.txt";
    const std::string base = "run " + plant_test::sh(OBRELLE_MODULE) +
                             " --stop 3 --input 0=sine:0.006,0.5,0 --rtol 1e-8";
    plant_test::expect_restore_continues(base, "1.25", file);
    // Saved right after the first outputs call: the restored block has run none of its own.
    plant_test::expect_restore_continues(base, "0", file);

    // Another plant's SimState and a damaged file are refused with a reason.
    plant_test::expect_foreign_and_damaged_refused(base, file, CRAVENNA_MODULE);
}

// A fresh block restored while the host is in a minor step settles its simulators at a major
// step, as a run's first outputs call is, and then goes on exactly like the block that saved:
// the mechanism does not assemble the restored states away, and the host's step is kept.
TEST(ObrelleModule, RestoreBeforeTheFirstOutputsCall) {
    ObrelleBlock a;
    a.outputs(0.0, true, 0.004);
    a.host.call(kSsFlagUpdate);
    const double moving[4] = {0.7, -0.4, 0.2, 1.1};
    std::memcpy(a.host.states(), moving, sizeof moving);
    a.outputs(0.5, true, 0.004);
    a.host.call(kSsFlagUpdate);
    mxArray* copy = mr_target_get_simstate(&a.host.block(), Obrelle_simstate_layout());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(mxGetN_800(mxGetFieldByNumber_800(copy, 0, 0)), 32u);  // "localX": 4 raw doubles
    EXPECT_EQ(mxGetM_800(mxGetFieldByNumber_800(copy, 0, 2)), 8u);   // disallowed blocks

    ObrelleBlock b;
    b.at(0.5, false);
    msp::sim::HostTarget tb(b.host);
    ASSERT_TRUE(tb.set_simstate(copy)) << tb.error_text();
    EXPECT_EQ(b.host.model_info().simStep, 0);
    EXPECT_EQ(std::vector<double>(b.host.states(), b.host.states() + 4),
              std::vector<double>(moving, moving + 4));
    EXPECT_EQ(std::memcmp(a.io(), b.io(), sizeof(double) * kObrelleSaved), 0);
    for (ObrelleBlock* blk : {&a, &b}) blk->outputs(0.5005, false, 0.004);
    EXPECT_EQ(a.derivatives(), b.derivatives());
    EXPECT_EQ(*a.host.output(1), *b.host.output(1));
}

// The work record's value and heap copy: a round trip leaves block I/O and pieces unchanged; a
// value of another shape is refused without a change.
TEST(ObrelleModule, WorkRecordCopies) {
    ObrelleBlock b;
    b.outputs(0.0, true, 0.003);
    b.host.call(kSsFlagUpdate);
    SimStruct* S = &b.host.block();
    auto* w = mr_target_plant<MrObrelleWork>(&b.records());
    w->kept1[3] = 9;
    b.records().slots[2].real_work = 1.5;

    mxArray* dwork = mr_Obrelle_GetDWork(S);
    ASSERT_NE(dwork, nullptr);
    EXPECT_EQ(mxGetNumberOfFields(mxGetFieldByNumber_800(dwork, 0, 1)), 15);
    // The third field keeps this model's own name (the other plants' is "NULL->rtzce") and no value.
    EXPECT_STREQ(mxGetFieldNameByNumber(dwork, 2), "NULL_PrevZCX");
    EXPECT_EQ(mxGetFieldByNumber_800(dwork, 0, 2), nullptr);
    MrDWorkBackup* backup = mr_Obrelle_BackupDWork(S);
    ASSERT_NE(backup, nullptr);
    const std::vector<double> io(b.io(), b.io() + kObrelleSaved);
    w->kept1[3] = 0;
    b.records().slots[2].real_work = 0.0;
    b.io()[kObrelleTorque2] = 42.0;

    EXPECT_EQ(mr_Obrelle_SetDWork(S, dwork), nullptr);
    EXPECT_EQ(w->kept1[3], 9);
    EXPECT_EQ(b.records().slots[2].real_work, 1.5);
    EXPECT_EQ(std::vector<double>(b.io(), b.io() + kObrelleSaved), io);

    w->kept1[3] = 0;
    b.records().slots[2].real_work = 0.0;
    EXPECT_TRUE(mr_Obrelle_RestoreDWork(S, backup));
    EXPECT_EQ(w->kept1[3], 9);
    EXPECT_EQ(b.records().slots[2].real_work, 1.5);
    EXPECT_NE(b.records().slots[2].simulator, nullptr);  // the live lease is kept
    {
        // Into another block: the pieces go over, the model record stays that block's own.
        ObrelleBlock c;
        auto* wc = mr_target_plant<MrObrelleWork>(&c.records());
        EXPECT_TRUE(mr_Obrelle_RestoreDWork(&c.host.block(), backup));
        EXPECT_EQ(wc->kept1[3], 9);
        EXPECT_EQ(wc->model_record.mapping.core.info.dataAddresses[0], wc->kept2);
        EXPECT_EQ(wc->model_record.mapping.core.info.dataAddresses[3], c.host.states());
    }
    mr_Obrelle_FreeDWorkBackup(backup);

    mxArray* wrong = mxCreateDoubleScalar_800(1.0);
    b.io()[kObrelleTorque2] = 42.0;
    EXPECT_NE(mr_Obrelle_SetDWork(S, wrong), nullptr);
    EXPECT_EQ(b.io()[kObrelleTorque2], 42.0);
    mxDestroyArray(wrong);
    mxDestroyArray(dwork);
}

TEST(ObrelleModule, TwoBlocksShareNothing) {
    const auto alone = [](const char* spec) {
        Block b(module(), "Obrelle_msp");
        return plant_test::simulate(b, {spec}, 1.5).csv;
    };
    const std::string a_alone = alone("0=const:0.004"), b_alone = alone("0=sine:0.006,0.5,0");
    // Both started before either runs: each has its own simulators and records.
    Block a(module(), "Obrelle_msp"), b(module(), "Obrelle_msp");
    for (int k = 0; k < 4; ++k)
        EXPECT_NE(a.records().slots[k].simulator, b.records().slots[k].simulator) << k;
    const auto ra = plant_test::simulate(a, {"0=const:0.004"}, 1.5);
    const auto rb = plant_test::simulate(b, {"0=sine:0.006,0.5,0"}, 1.5);
    ASSERT_TRUE(ra.result.ok) << ra.result.error;
    ASSERT_TRUE(rb.result.ok) << rb.result.error;
    EXPECT_EQ(ra.csv, a_alone);
    EXPECT_EQ(rb.csv, b_alone);
}

}  // namespace
