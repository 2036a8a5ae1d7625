// The Ludmere module in the driver's block: its registration, the input filter ahead of the
// mechanism, the task ids that leave the output alone, independent blocks and SimState values
// it must refuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "host/mx.h"
#include "tests/plants/identifier_table.h"
#include "tests/plants/Ludmere/module_fixture.h"

namespace {

using ludmere_test::Block;

TEST(LudmereModule, RegistrationAsDescribed) {
    EXPECT_EQ(mr_target_model_check(Ludmere_target_model()), nullptr);
    Block b;
    std::ostringstream out;
    msp::describe(b.host, out);
    const std::string expected =
        "module: Ludmere_msp\n"
        "model name: Ludmere_msp\n"
        "input ports: 1\n"
        "  0: width 1, data type 0, unit \"rad\", direct feedthrough 1\n"
        "output ports: 1\n"
        "  0: width 1, data type 0, unit \"m\"\n"
        "continuous states: 6\n"
        "discrete states: 0\n"
        "sample times: port-based (-1)\n"
        "zero-crossing signals: 0\n"
        "work memory: 1 entry, index 0, " +
        std::to_string(b.host.registration().work_mem_size) +
        " bytes\n"
        "work vectors: iwork 0, rwork 0, pwork 0, modes 0\n"
        "option word: 0x60002022\n"
        "SimState compliance: 3\n"
        "SimState checksum: 0x5D1E0A37 0xC3B48F12 0x7A90E6D4 0x1F2C8B65\n"
        "identifier table: 43 entries (model \"Ludmere\")\n"
        "host version: \"10.2\"\n"
        "registered methods: system initialize yes, system reset yes, periodic output/update "
        "yes\n";
    EXPECT_EQ(out.str().substr(0, expected.size()), expected);
    for (const char* method : {"projection (129)", "process parameters (118)", "derivatives (106)",
                               "update (105)", "start (117)", "terminate (107)"})
        EXPECT_NE(out.str().find(method), std::string::npos) << method;

    // The work memory holds the frame's records, two simulators, 13 block I/O words and the
    // plant's record.
    const auto& r = b.host.registration();
    EXPECT_EQ(r.work_mem_size,
              mr_target_instance_size(Ludmere_target_model(), sizeof(MrLudmereWork)));
    EXPECT_EQ(Ludmere_target_model().block_io_size, 13);
    EXPECT_EQ(r.option302, 1);
    plant_test::expect_identifier_table(r, "Ludmere", 28);
}

TEST(LudmereModule, InputFilterStartsAtTheFirstInput) {
    Block b;
    double* x = b.host.states();
    *b.host.input(0) = 0.3;
    b.at(0.0, true);
    b.host.call(kSsFlagOutputs);
    ASSERT_EQ(b.host.take_error(), "");
    EXPECT_EQ(x[0], 0.3);
    EXPECT_EQ(x[1], 0.0);
    EXPECT_EQ(b.work().first_output, 1.0);
    EXPECT_EQ(std::vector<double>(b.block_io(), b.block_io() + 4),
              (std::vector<double>{0.3, 0.0, 0.0, 0.0}));
    // The brick starts at rest on the board at the joint's origin.
    for (int i = 2; i < 6; ++i) EXPECT_EQ(x[i], 0.0) << i;
    EXPECT_EQ(*b.host.output(0), 0.0);

    // A step of 0.01 rad: the filter's acceleration 1000 * 1000 * 0.01 at that instant, and the
    // filter is not started again.
    *b.host.input(0) = 0.31;
    b.at(0.0, false);
    b.host.call(kSsFlagOutputs);
    EXPECT_EQ(x[0], 0.3);
    EXPECT_NEAR(b.block_io()[2], 10000.0, 1e-9);
    b.host.call(kSsFlagDerivatives);
    const double* dx = b.host.derivatives();
    EXPECT_EQ(dx[0], 0.0);
    EXPECT_NEAR(dx[1], 10000.0, 1e-9);
    // The brick resting on the board: gravity down the board and the board's angular
    // acceleration acting at the brick's height above the pivot.
    EXPECT_EQ(dx[2], 0.0);
    EXPECT_NEAR(dx[4], -9.81 * std::sin(0.3) + 10000.0 * 0.015, 1e-6);
    EXPECT_EQ(b.host.take_error(), "");
}

TEST(LudmereModule, OutputsOfOtherTasksLeaveThePortAlone) {
    Block b;
    *b.host.input(0) = 0.2;
    b.at(0.0, true);
    // The dispatcher passes -2 on; -5 reaches the method only from the host's own calls.
    for (int tid : {-2, -5}) {
        *b.host.output(0) = 42.0;
        if (tid == -2)
            b.host.call(kSsFlagOutputs, tid);
        else
            b.host.block().methods.outputs(&b.host.block(), tid);
        EXPECT_EQ(*b.host.output(0), 42.0) << tid;
        EXPECT_EQ(b.work().first_output, 0.0) << tid;
    }
    b.host.call(kSsFlagOutputs, 0);
    EXPECT_EQ(*b.host.output(0), 0.0);
}

// Explicit Euler steps of a block (outputs, derivatives); the outputs at each step. The other
// block, when given, takes a step with its own input between every two of this one's.
std::vector<double> euler_run(Block& b, double u, int steps, Block* other = nullptr,
                              double u_other = 0) {
    std::vector<double> ys;
    auto one = [](Block& k, double in, int i) {
        *k.host.input(0) = in;
        k.at(i * 1e-4, true);
        k.host.call(kSsFlagOutputs);
        k.host.call(kSsFlagDerivatives);
        double* x = k.host.states();
        const double* dx = k.host.derivatives();
        for (int j = 0; j < 6; ++j) x[j] += 1e-4 * dx[j];
        return *k.host.output(0);
    };
    for (int i = 0; i < steps; ++i) {
        ys.push_back(one(b, u, i));
        if (other) one(*other, u_other, i);
    }
    return ys;
}

TEST(LudmereModule, TwoBlocksShareNothing) {
    Block solo;
    const std::vector<double> alone = euler_run(solo, 0.5, 600);
    EXPECT_LT(alone.back(), 0.0);
    Block a, c;
    EXPECT_NE(a.host.work_memory(), c.host.work_memory());
    EXPECT_EQ(euler_run(a, 0.5, 600, &c, -0.4), alone);
    EXPECT_GT(*c.host.output(0), 0.0);  // the other board tilts the other way
}

TEST(LudmereModule, SimStateValuesItCannotRunFromAreRefused) {
    Block b;
    euler_run(b, 0.4, 50);
    b.host.call(kSsFlagGetSimState);
    ASSERT_EQ(b.host.take_error(), "");
    const mxArray* saved = b.host.simstate();
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(mxGetN_800(mxGetFieldByNumber_800(saved, 0, 0)), 48u);  // six states
    const mxArray* dw = mxGetFieldByNumber_800(saved, 0, 1);
    EXPECT_EQ(mxGetN_800(mxGetFieldByNumber_800(dw, 0, 0)), 13u * 8u);  // the block I/O
    EXPECT_EQ(mxGetNumberOfFields(mxGetFieldByNumber_800(dw, 0, 1)), 8);
    const mxArray* disallowed = mxGetFieldByNumber_800(saved, 0, 2);
    ASSERT_NE(disallowed, nullptr);
    EXPECT_EQ(mxGetM_800(disallowed), 4u);

    // A first-output flag of 0.5 would leave the filter neither started nor startable.
    mxArray* v = const_cast<mxArray*>(saved);
    mxArray* flag = mxGetFieldByNumber_800(mxGetFieldByNumber_800(dw, 0, 1), 0, 1);
    const double half = 0.5;
    std::memcpy(mxGetData_800(flag), &half, 8);
    const std::vector<double> x(b.host.states(), b.host.states() + 6);
    const std::vector<double> io(b.block_io(), b.block_io() + 13);
    b.host.set_simstate(v);
    b.host.call(kSsFlagSetSimState);
    EXPECT_NE(b.host.take_error().find("first-output flag"), std::string::npos);
    EXPECT_EQ(std::vector<double>(b.host.states(), b.host.states() + 6), x);
    EXPECT_EQ(std::vector<double>(b.block_io(), b.block_io() + 13), io);
    EXPECT_EQ(b.work().first_output, 1.0);
}

}  // namespace
