// The target frame over the two-state module, in process: the driver starts the
// block and its loop integrates the network through the frame's methods.
#include <gtest/gtest.h>

#include "tests/bridge/target/target_fixture.h"

namespace {

using namespace target_test;

// Outputs and states follow the closed form; the initial solve ran once. With
// the explicit-linear record the derivatives and the output block's outputs come
// from the linear models.
TEST(TargetFrame, OutputsFollowTheClosedForm) {
    for (bool linear : {false, true}) {
        for (double u : {0.0, 3.0}) {
            twostate::script().reset();
            twostate::script().explicit_linear = linear;
            char spec[64];
            std::snprintf(spec, sizeof spec, "0=const:%g", u);
            const RunOutcome r = simulate(spec, 2.0);
            ASSERT_TRUE(r.result.ok) << r.result.error;
            EXPECT_EQ(twostate::script().calls[111], 1);
            EXPECT_EQ(twostate::script().calls[twostate::kSlotDerivatives] > 0, !linear);
            EXPECT_EQ(twostate::script().calls[twostate::kSlotOutputs13] > 1, !linear);
            std::istringstream lines(r.csv);
            std::string line;
            std::getline(lines, line);
            int rows = 0;
            while (std::getline(lines, line)) {
                double t, y1, y2;
                ASSERT_EQ(std::sscanf(line.c_str(), "%lf,%lf,%lf", &t, &y1, &y2), 3) << line;
                double x[2];
                twostate::closed_form(t, u, x);
                EXPECT_NEAR(y1, x[0], 1e-7) << t << " linear " << linear;
                EXPECT_NEAR(y2, x[1] + 0.5 * u, 1e-7) << t << " linear " << linear;
                ++rows;
            }
            EXPECT_GT(rows, 10);
        }
    }
}

// After the first pass, outputs, derivatives and update passes of the frame and
// the simulators allocate nothing.
TEST(TargetFrame, StepPassesDoNotAllocate) {
    twostate::script().reset();
    auto b = block();
    msp::sim::start_block(*b);
    *b->input(0) = 2.0;
    b->call(kSsFlagOutputs, 0);
    {
        msp_test::DefaultAllocCounter counter;
        for (int k = 1; k <= 5; ++k) {
            b->set_time(0.01 * k);
            b->set_major(k % 2 == 0);
            b->call(kSsFlagOutputs, 0);
            b->call(kSsFlagDerivatives);
            b->call(kSsFlagUpdate);
        }
        EXPECT_EQ(counter.allocations(), 0);
    }
    EXPECT_FALSE(b->has_error());
    b->call(kSsFlagTerminate);
}

// The host's status bits become the simulation-data flags: with bit E at a major
// step the instance pre-solves and re-initialises; a re-initialisation that moved
// the states asks the host for a solver reset. Minor steps handle no events.
TEST(TargetFrame, HostBitsDriveEventHandling) {
    const struct {
        bool major;
        uint8_t bits;
        int presolves, reinits;
        bool reset;
    } cases[] = {{true, kSsSimDataBitE, 1, 1, true},
                 {false, kSsSimDataBitE, 0, 0, false},
                 {true, 0, 0, 0, false},
                 {true, kSsSimDataFlag0 | kSsSimDataBitE, 0, 1, true}};
    for (const auto& c : cases) {
        twostate::script().reset();
        twostate::script().reinit_shift = 0.25;
        auto b = block();
        msp::sim::start_block(*b);
        b->call(kSsFlagOutputs, 0);  // the initial solve
        auto& reset_byte = b->model_info().statusBytes[kSsMiResetByte];
        reset_byte = 0;
        b->set_major(c.major);
        b->model_info().simDataBits = c.bits;
        b->call(kSsFlagOutputs, 0);
        EXPECT_EQ(twostate::script().calls[118], c.presolves) << int(c.bits) << c.major;
        EXPECT_EQ(twostate::script().calls[114], c.reinits) << int(c.bits) << c.major;
        EXPECT_EQ((reset_byte & kSsMiSolverReset) != 0, c.reset) << int(c.bits) << c.major;
        if (c.reinits > 0) {
            EXPECT_EQ(*b->output(0), 1.25);
        }
        b->model_info().simDataBits = 0;
        b->call(kSsFlagTerminate);
    }
    twostate::script().reset();
}

// A module that keeps its records at file scope asks the host for no work
// memory and simulates the same.
TEST(TargetFrame, FileScopeRecords) {
    const OwnDescriptionAfter restore;
    twostate::script().reset();
    static MrTargetModel model = twostate::target_model();
    alignas(8) static unsigned char records[1024];
    ASSERT_LE(mr_target_work_size_of(model), static_cast<int64_t>(sizeof records));
    model.file_scope_records = records;
    g_frame = twostate::module_frame();
    mr_target_set_model(&model);
    g_frame.instance_size = 0;
    auto mod = std::make_shared<msp::Module>("Twostate_msp", entry, sfcn_api_version);
    msp::HostBlock::Options o;
    o.model_name = "Twostate_msp";
    msp::HostBlock b(mod, o);
    msp::sim::start_block(b);
    b.call(kSsFlagOutputs, 0);
    EXPECT_EQ(*b.output(0), 1.0);
    EXPECT_EQ(reinterpret_cast<MrTargetRecords*>(records)->simulator_count, 2);
    b.call(kSsFlagTerminate);
}

// The records hold every simulator's port starts and room for the widest input: for the two-state
// description, two simulators, 8 block I/O values, widest input 6 (B) and 2 + 3 port starts.
TEST(TargetFrame, WorkSizeCoversEverySimulator) {
    EXPECT_EQ(mr_target_work_size_of(twostate::target_model()), mr_target_work_size(2, 8, 6, 5));
    MrTargetModel m = twostate::target_model();
    const MrSimulatorDecl wide_first[] = {m.simulators[1], m.simulators[0]};
    m.simulators = wide_first;
    EXPECT_EQ(mr_target_work_size_of(m), mr_target_work_size(2, 8, 6, 5));
}

// The module's input enters the block I/O as a signal: its value, then three words cleared
// whatever they held, on the installed description's path and on the walked one.
TEST(TargetFrame, InputSignalClearsTheThreeWordsAfterItsValue) {
    static MrTargetModel other = twostate::target_model();
    for (const bool walked : {false, true}) {
        SCOPED_TRACE(walked ? "walked" : "installed");
        const OwnDescriptionAfter restore;
        twostate::script().reset();
        auto b = block();
        msp::sim::start_block(*b);
        if (walked) mr_target_set_model(&other);
        b->input(0)[0] = 0.5;
        auto* r = static_cast<MrTargetRecords*>(b->work_memory());
        for (int k = 0; k < 4; ++k) r->block_io[k] = 9.0;
        b->call(kSsFlagOutputs, 0);
        EXPECT_EQ(r->block_io[0], 0.5);
        for (int k = 1; k < 4; ++k) EXPECT_EQ(r->block_io[k], 0.0) << k;
        b->call(kSsFlagTerminate);
    }
}

}  // namespace
