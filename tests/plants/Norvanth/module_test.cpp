#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "host/mx.h"
#include "host/sim/simstate_file.h"
#include "tests/plants/identifier_table.h"
#include "tests/plants/Norvanth/module_fixture.h"

namespace {

using norvanth_test::Block;

TEST(NorvanthModule, Registration) {
    Block b;
    const SimStruct& S = b.host.block();
    EXPECT_EQ(S.sizes[kSizesContStates], 4);
    EXPECT_EQ(S.sizes[kSizesInputs], 1);
    EXPECT_EQ(S.sizes[kSizesOutputs], 2);
    EXPECT_EQ(S.sizes[kSizesSampleTimes], 3);
    EXPECT_EQ(static_cast<uint32_t>(S.sizes[kSizesOptions]), 0x68000822u | 0x2000u);
    const auto& r = b.host.registration();
    ASSERT_EQ(r.zc.size(), 3u);
    const struct {
        const char* name;
        int mask;
    } zc[] = {{"Input Port Signal", 63}, {"x Lower Saturation", 56}, {"x Upper Saturation", 7}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(r.zc[i].name, zc[i].name);
        EXPECT_EQ(r.zc[i].event_mask, zc[i].mask);
        EXPECT_EQ(r.zc[i].width, 1);
    }
    plant_test::expect_identifier_table(r, "Norvanth", 28);
    EXPECT_EQ(r.work_mem_size, static_cast<int64_t>(sizeof(MrNorvanthInstance)));
    // Both held noise signals described: the host reads them through these addresses.
    ASSERT_EQ(r.held_signals.size(), 2u);
    EXPECT_EQ(r.held_signals[0].address, &b.inst().signals.held1);
    EXPECT_EQ(r.held_signals[1].address, &b.inst().signals.held2);
    for (const SsHeldSignal& h : r.held_signals) EXPECT_EQ(h.elemSize, 8);
    EXPECT_EQ(S.sampleTimes[1], 0.001);
    EXPECT_TRUE(std::isinf(S.sampleTimes[2]));
    EXPECT_EQ(S.sampleTimes[0], 0.0);
}

// Run-time set-up sends the start event and terminate the terminating one, each once, in order.
TEST(NorvanthModule, PluginEventsAtSetUpAndTerminate) {
    auto& events = msp::host::plugin_events();
    events.clear();
    Block b;
    const std::vector<std::string> start = {"Norvanth:START_OF_SIM_MODEL_MODELREF_ACCEL_EVENT"};
    EXPECT_EQ(events, start);
    b.host.call(kSsFlagTerminate);
    const std::vector<std::string> both = {start[0],
                                           "Norvanth:SIMSTATUS_TERMINATING_MODELREF_ACCEL_EVENT"};
    EXPECT_EQ(events, both);
}

// After system initialise: x = dx = w = dw = 0 and the first noise values are drawn but not
// shown. A minor-step outputs shows no noise; the first major step clamps x at the lower
// limit, holds it and asks for a solver reset.
TEST(NorvanthModule, FirstStepsHoldAtTheLowerLimit) {
    Block b;
    MrNorvanthInstance& inst = b.inst();
    EXPECT_NEAR(inst.work.next1, 0.0081546746, 1e-10);
    EXPECT_NEAR(inst.work.next2, 0.0069897211, 1e-10);
    *b.host.input(0) = 5.0;
    b.at(0.0, false, false);
    b.host.call(kSsFlagOutputs);
    EXPECT_EQ(b.y(0), 0.8);
    EXPECT_EQ(b.y(1), 5.0 / 2.0449);
    EXPECT_EQ(inst.work.mode, 0);

    b.at(0.0, true, true);
    b.host.call(kSsFlagOutputs);
    EXPECT_EQ(inst.work.mode, 1);
    EXPECT_TRUE(b.reset_requested());
    EXPECT_EQ(b.y(0), 0.8 + inst.work.next1);  // the hit latched the first noise value
    b.host.call(kSsFlagUpdate);
    EXPECT_EQ(inst.work.mode, 1);                    // a = -9.81 points into the limit
    EXPECT_NE(inst.signals.held1, inst.work.next1);  // the update drew the next value

    b.at(0.0, false, false);
    b.host.call(kSsFlagOutputs);
    b.host.call(kSsFlagDerivatives);
    b.host.call(kSsFlagZeroCrossings);
    const double* dx = b.host.derivatives();
    EXPECT_EQ(dx[0], 0.0);
    EXPECT_EQ(dx[1], 0.0);
    EXPECT_GT(dx[3], 0.0);
    const double* z = b.host.zc_signals();
    EXPECT_EQ(z[0], -9.81);
    EXPECT_EQ(z[1], 0.0);
    EXPECT_EQ(z[2], -0.8);
    EXPECT_EQ(b.host.take_error(), "");
}

TEST(NorvanthModule, DispatcherAnswers) {
    Block b;
    for (int flag : {kSsFlagProcessParameters, kSsFlagProjection}) {
        b.host.call(flag);
        EXPECT_NE(b.host.take_error().find("SimStructInvalidFlagInHostC"), std::string::npos)
            << flag;
    }
    // Task id -2 skips the model: outputs keep their values.
    *b.host.output(0) = 123.0;
    b.at(0.0, false, false);
    b.host.call(kSsFlagOutputs, -2);
    EXPECT_EQ(b.y(0), 123.0);
    b.host.call(kSsFlagOutputs);
    EXPECT_EQ(b.y(0), 0.8);
    // So does a major step in which rate 0 has no hit.
    *b.host.output(0) = 123.0;
    b.at(0.0, true, false);
    b.host.set_sample_hit(0, false);
    b.host.call(kSsFlagOutputs);
    EXPECT_EQ(b.y(0), 123.0);
}

// The same fixed-step sequence of host calls on one block.
std::vector<double> euler_run(Block& b, double u, int steps, Block* other = nullptr,
                              double u_other = 0, int terminate_other_at = -1) {
    std::vector<double> trace;
    const double h = 0.001;
    auto one = [&](Block& blk, double uu, int k) {
        const double t = k * h;
        *blk.host.input(0) = uu;
        blk.at(t, true, true);
        blk.host.call(kSsFlagOutputs);
        blk.host.call(kSsFlagUpdate);
        blk.at(t, false, false);
        blk.host.call(kSsFlagOutputs);
        blk.host.call(kSsFlagDerivatives);
        for (int i = 0; i < 4; ++i) blk.host.states()[i] += h * blk.host.derivatives()[i];
    };
    for (int k = 0; k < steps; ++k) {
        one(b, u, k);
        trace.push_back(b.y(0));
        trace.push_back(b.y(1));
        if (other) {
            if (k == terminate_other_at) {
                other->host.call(kSsFlagTerminate);
                other = nullptr;
            } else {
                one(*other, u_other, k);
            }
        }
    }
    return trace;
}

TEST(NorvanthModule, TwoBlocksShareNoState) {
    Block solo;
    const std::vector<double> alone = euler_run(solo, 5.0, 1500);
    Block a, c;
    EXPECT_NE(a.host.work_memory(), c.host.work_memory());
    const std::vector<double> together = euler_run(a, 5.0, 1500, &c, 8.0, 700);
    EXPECT_EQ(alone, together);
    // Both blocks drew the same noise sequence from the shipped seeds.
    Block d, e;
    EXPECT_EQ(euler_run(d, 5.0, 50), euler_run(e, 5.0, 50));
}

// Puts a 4-byte value into work piece k of a saved value.
void set_piece(mxArray* s, int k, uint32_t v) {
    mxArray* rtdw = mxGetFieldByNumber_800(mxGetFieldByNumber_800(s, 0, 1), 0, 1);
    std::memcpy(mxGetData_800(mxGetFieldByNumber_800(rtdw, 0, k)), &v, 4);
}

// A system reset mid-run puts the states, the integrator modes and both noise generators back
// where the start left them: the run that follows is a fresh block's, draw for draw.
TEST(NorvanthModule, SystemResetRestartsStatesAndNoise) {
    Block fresh;
    const MrNorvanthWork start = fresh.inst().work;
    double x0[4];
    std::memcpy(x0, fresh.host.states(), sizeof x0);
    const std::vector<double> first = euler_run(fresh, 5.0, 50);

    Block b;
    euler_run(b, 5.0, 300);
    ASSERT_NE(b.inst().work.s1, start.s1);
    b.host.system_reset();
    ASSERT_EQ(b.host.take_error(), "");
    EXPECT_EQ(std::memcmp(x0, b.host.states(), sizeof x0), 0);
    EXPECT_EQ(b.inst().work.s1, start.s1);
    EXPECT_EQ(b.inst().work.s2, start.s2);
    EXPECT_EQ(b.inst().work.next1, start.next1);
    EXPECT_EQ(b.inst().work.next2, start.next2);
    EXPECT_EQ(b.inst().work.mode, start.mode);
    EXPECT_EQ(b.inst().work.mode2, start.mode2);
    EXPECT_EQ(euler_run(b, 5.0, 50), first);
}

// A malformed SimState is refused with a text and leaves the block untouched.
TEST(NorvanthModule, MalformedSimStateLeavesTheBlockUnchanged) {
    Block b;
    euler_run(b, 5.0, 20);
    b.host.call(kSsFlagGetSimState);
    ASSERT_NE(b.host.simstate(), nullptr);
    const mxArray* good = b.host.simstate();
    EXPECT_EQ(mxGetFieldByNumber_800(good, 0, 2), nullptr) << "no disallowed-state list";

    using Edit = void (*)(mxArray*);
    const struct {
        const char* why;
        Edit edit;
        const char* mention;
    } cases[] = {
        {"missing localX", [](mxArray* s) { mxSetFieldByNumber_800(s, 0, 0, nullptr); }, "localX"},
        {"short localX",
         [](mxArray* s) {
             mxSetFieldByNumber_800(s, 0, 0,
                                    mxCreateNumericMatrix_800(1, 24, mxUINT8_CLASS, mxREAL));
         },
         "localX"},
        {"double tNext vector",
         [](mxArray* s) {
             mxSetFieldByNumber_800(s, 0, 3, mxCreateDoubleMatrix_800(1, 2, mxREAL));
         },
         "tNext"},
        {"rtb of wrong class",
         [](mxArray* s) {
             mxSetFieldByNumber_800(mxGetFieldByNumber_800(s, 0, 1), 0, 0,
                                    mxCreateDoubleMatrix_800(1, 4, mxREAL));
         },
         "rtb"},
        {"short mode piece",
         [](mxArray* s) {
             mxArray* rtdw = mxGetFieldByNumber_800(mxGetFieldByNumber_800(s, 0, 1), 0, 1);
             mxSetFieldByNumber_800(rtdw, 0, 4,
                                    mxCreateNumericMatrix_800(1, 2, mxUINT8_CLASS, mxREAL));
         },
         "rtdw"},
        {"missing work struct",
         [](mxArray* s) { mxSetFieldByNumber_800(mxGetFieldByNumber_800(s, 0, 1), 0, 1, nullptr); },
         "work data"},
        {"mdlrefDW a string",
         [](mxArray* s) { mxSetFieldByNumber_800(s, 0, 1, mxCreateString_800("x")); }, "mdlrefDW"},
        // Well-formed bytes the model cannot run from: a generator state of 0 would never
        // leave 0 (the polar draw would loop forever), a mode of 3 has no derivatives.
        {"generator state 0", [](mxArray* s) { set_piece(s, 2, 0u); }, "noise generator state 0"},
        {"generator state 2^31 - 1", [](mxArray* s) { set_piece(s, 3, 2147483647u); },
         "noise generator state 2147483647"},
        {"mode 3", [](mxArray* s) { set_piece(s, 4, 3u); }, "modes 3 and 0"},
        {"mode -1", [](mxArray* s) { set_piece(s, 4, 0xffffffffu); }, "modes -1 and 0"},
        {"second mode 1", [](mxArray* s) { set_piece(s, 5, 1u); }, "modes"},
        // Values the outputs would show as NaN, or a limited state outside its limits.
        {"NaN held noise",
         [](mxArray* s) {
             const double nan = std::nan("");
             std::memcpy(
                 mxGetData_800(mxGetFieldByNumber_800(mxGetFieldByNumber_800(s, 0, 1), 0, 0)), &nan,
                 8);
         },
         "block I/O \"rtb\" holds the non-finite value nan in word 0"},
        {"infinite next noise",
         [](mxArray* s) {
             const double inf = HUGE_VAL;
             mxArray* rtdw = mxGetFieldByNumber_800(mxGetFieldByNumber_800(s, 0, 1), 0, 1);
             std::memcpy(mxGetData_800(mxGetFieldByNumber_800(rtdw, 0, 0)), &inf, 8);
         },
         "\"mdlrefDW->rtdw.qz4Hn0Wc\" holds the non-finite value inf in word 0"},
        {"x above its limit",
         [](mxArray* s) {
             const double x = 0.9;
             std::memcpy(mxGetData_800(mxGetFieldByNumber_800(s, 0, 0)), &x, 8);
         },
         "state x = 0.9 lies outside its limits [0, 0.8]"},
        {"x below its limit",
         [](mxArray* s) {
             const double x = -0.25;
             std::memcpy(mxGetData_800(mxGetFieldByNumber_800(s, 0, 0)), &x, 8);
         },
         "state x = -0.25 lies outside its limits [0, 0.8]"},
    };
    for (const auto& c : cases) {
        // A fresh copy of the good value, through a save of the same block.
        b.host.call(kSsFlagGetSimState);
        mxArray* v = const_cast<mxArray*>(b.host.simstate());
        c.edit(v);
        const MrNorvanthInstance before_inst = b.inst();
        double before_x[4];
        std::memcpy(before_x, b.host.states(), sizeof before_x);
        const double tnext = b.host.block().statesInfo->aux->tNext;
        b.host.call(kSsFlagSetSimState);
        const std::string err = b.host.take_error();
        EXPECT_NE(err.find(c.mention), std::string::npos) << c.why << ": " << err;
        EXPECT_EQ(std::memcmp(&before_inst, &b.inst(), sizeof before_inst), 0) << c.why;
        EXPECT_EQ(std::memcmp(before_x, b.host.states(), sizeof before_x), 0) << c.why;
        EXPECT_EQ(tnext, b.host.block().statesInfo->aux->tNext) << c.why;
    }
    mxArray* scalar = mxCreateDoubleScalar_800(1.0);
    b.host.set_simstate(scalar);
    b.host.call(kSsFlagSetSimState);
    EXPECT_NE(b.host.take_error().find("not a 1 x 1 struct"), std::string::npos);
}

// Save, disturb, restore: states, held and next noise, seeds and modes come back.
TEST(NorvanthModule, SimStateRoundTrip) {
    Block b;
    euler_run(b, 5.0, 30);
    b.inst().work.flag1 = 7;
    b.host.block().statesInfo->aux->tNext = 0.031;
    b.host.block().statesInfo->aux->tNextTid = 1;
    const MrNorvanthInstance saved = b.inst();
    double x[4];
    std::memcpy(x, b.host.states(), sizeof x);
    b.host.call(kSsFlagGetSimState);
    ASSERT_EQ(b.host.take_error(), "");
    const mxArray* v = b.host.simstate();
    EXPECT_EQ(mxGetN_800(mxGetFieldByNumber_800(v, 0, 0)), 32u);
    const mxArray* rtdw = mxGetFieldByNumber_800(mxGetFieldByNumber_800(v, 0, 1), 0, 1);
    EXPECT_EQ(mxGetNumberOfFields(rtdw), 8);
    EXPECT_EQ(std::string(mxGetFieldNameByNumber(rtdw, 0)).rfind("mdlrefDW->rtdw.", 0), 0u);

    // A deep copy through the file form, for another block.
    const std::string file = ::testing::TempDir() + "norvanth_rt.txt";
    msp::sim::write_simstate_file(file, {"x", 0.0, const_cast<mxArray*>(v)});
    Block fresh;
    fresh.host.set_simstate(msp::sim::read_simstate_file(file).value);
    fresh.host.call(kSsFlagSetSimState);
    ASSERT_EQ(fresh.host.take_error(), "");
    EXPECT_EQ(std::memcmp(&saved.signals, &fresh.inst().signals, sizeof saved.signals), 0);
    EXPECT_EQ(saved.work.next1, fresh.inst().work.next1);
    EXPECT_EQ(saved.work.s1, fresh.inst().work.s1);
    EXPECT_EQ(saved.work.s2, fresh.inst().work.s2);
    EXPECT_EQ(saved.work.mode, fresh.inst().work.mode);
    EXPECT_EQ(fresh.inst().work.flag1, 7);
    EXPECT_EQ(std::memcmp(x, fresh.host.states(), sizeof x), 0);
    EXPECT_EQ(fresh.host.block().statesInfo->aux->tNext, 0.031);
    EXPECT_EQ(fresh.host.block().statesInfo->aux->tNextTid, 1);
}

}  // namespace
