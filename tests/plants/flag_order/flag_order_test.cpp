// Method flags out of order. A host calls run-time set-up (151) before any SimState request or
// restore (144, 145), outputs or update, and system initialise before the first update; a
// block called otherwise must not read records it does not have yet or spin in a draw.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "host/driver/host_block.h"
#include "host/sim/host_target.h"
#include "host/sim/simstate_file.h"
#include "plants/Norvanth/norvanth_model.h"

namespace {

struct Plant {
    const char* name;
    const char* module;
};

const Plant kNetworkPlants[] = {{"Cravenna", CRAVENNA_MODULE}, {"Pellisand", PELLISAND_MODULE},
                                {"Ludmere", LUDMERE_MODULE},   {"Samquist", SAMQUIST_MODULE},
                                {"Obrelle", OBRELLE_MODULE},   {"Fendrow", FENDROW_MODULE},
                                {"Tarnwick", TARNWICK_MODULE}};

// The network plants and Norvanth: every plant.
std::vector<Plant> all_plants() {
    std::vector<Plant> plants(std::begin(kNetworkPlants), std::end(kNetworkPlants));
    plants.push_back({"Norvanth", NORVANTH_MODULE});
    return plants;
}

// A block through flag 0 with its run buffers, as a host has it before run-time set-up.
std::unique_ptr<msp::HostBlock> at_flag_zero(const char* module,
                                             const msp::HostBlock::Options& options = {}) {
    auto b = std::make_unique<msp::HostBlock>(std::make_shared<msp::Module>(module), options);
    b->initialize();
    b->allocate_run_buffers();
    return b;
}

// A block started as a run starts it.
std::unique_ptr<msp::HostBlock> started(const char* module) {
    auto b = std::make_unique<msp::HostBlock>(std::make_shared<msp::Module>(module),
                                              msp::HostBlock::Options{});
    msp::sim::start_block(*b);
    return b;
}

// Outputs and derivatives of a few major steps under a sine input, with the errors reported.
std::vector<double> steps(msp::HostBlock& b) {
    std::vector<double> seen;
    for (int k = 0; k < 10; ++k) {
        const double t = 0.01 * k;
        b.set_time(t);
        b.set_major(true);
        for (int task = 0; task < b.model_info().numTasks; ++task) b.set_sample_hit(task, true);
        for (int i = 0; i < b.num_inputs(); ++i) b.input(i)[0] = std::sin(3.0 * t + i);
        b.call(kSsFlagOutputs);
        for (int i = 0; i < b.num_outputs(); ++i) seen.push_back(b.output(i)[0]);
        b.call(kSsFlagUpdate);
        b.call(kSsFlagDerivatives);
        for (int i = 0; i < b.num_states(); ++i) {
            seen.push_back(b.derivatives()[i]);
            b.states()[i] += 0.01 * b.derivatives()[i];
        }
        EXPECT_EQ(b.take_error(), "") << "step " << k;
    }
    return seen;
}

// A started block after a few steps, with the SimState taken there.
struct Saved {
    explicit Saved(const char* module)
        : block([module] {
              auto b = started(module);
              steps(*b);
              return b;
          }()),
          target(*block),
          state(const_cast<mxArray*>(target.get_simstate())) {}
    std::unique_ptr<msp::HostBlock> block;
    msp::sim::HostTarget target;
    mxArray* state = nullptr;
};

// The block runs its steps as a fresh block of the module started once, then both terminate.
void expect_runs_as_one_started_once(msp::HostBlock& b, const char* module) {
    auto once = started(module);
    EXPECT_EQ(steps(b), steps(*once));
    once->call(kSsFlagTerminate);
    b.call(kSsFlagTerminate);
}

TEST(FlagOrder, SimStateBeforeRunTimeSetUpIsRefused) {
    for (const Plant& p : kNetworkPlants) {
        auto b = at_flag_zero(p.module);
        b->call(kSsFlagGetSimState);
        EXPECT_EQ(b->simstate(), nullptr) << p.name;
        EXPECT_NE(b->take_error().find("SimState requested before the block has its work memory"),
                  std::string::npos)
            << p.name;
        b->call(kSsFlagSetSimState);
        EXPECT_NE(b->take_error().find("SimState restored before the block has its work memory"),
                  std::string::npos)
            << p.name;
    }
}

// A restore between set-up and start would be undone by start, one after terminate goes
// nowhere: both are refused, with the value the block itself saved.
TEST(FlagOrder, RestoreOutsideStartAndTerminateIsRefused) {
    for (const Plant& p : kNetworkPlants) {
        SCOPED_TRACE(p.name);
        auto b = at_flag_zero(p.module);
        b->call(kSsFlagSetupRuntimeResources);
        b->call(kSsFlagStart);
        b->system_initialize();
        b->call(kSsFlagGetSimState);
        ASSERT_NE(b->simstate(), nullptr);
        b->call(kSsFlagSetSimState);
        EXPECT_EQ(b->take_error(), "");
        b->call(kSsFlagTerminate);
        b->call(kSsFlagSetSimState);
        EXPECT_NE(b->take_error().find("SimState restored while the block is not started"),
                  std::string::npos);
        b->call(kSsFlagSetupRuntimeResources);
        b->call(kSsFlagSetSimState);
        EXPECT_NE(b->take_error().find("SimState restored while the block is not started"),
                  std::string::npos);
        b->call(kSsFlagStart);
        b->system_initialize();
        b->call(kSsFlagSetSimState);
        EXPECT_EQ(b->take_error(), "");
        b->call(kSsFlagTerminate);
    }
}

// A second start or run-time set-up before terminate is refused, and the block runs on as one
// started once: a second start would lease the simulators again over those the block holds, and
// terminate would give back only the new ones; a second set-up would lay the records out afresh,
// dropping the leased simulators, and the block would run without them.
TEST(FlagOrder, StartOrSetUpOfAStartedBlockIsRefused) {
    const struct {
        int flag;
        const char* text;
    } cases[] = {{kSsFlagStart, "started already"},
                 {kSsFlagSetupRuntimeResources, "Run-time set-up of a started block is refused"}};
    for (const Plant& p : kNetworkPlants) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(p.name) + ", flag " + std::to_string(c.flag));
            auto again = started(p.module);
            again->call(c.flag);
            EXPECT_NE(again->take_error().find(c.text), std::string::npos);
            expect_runs_as_one_started_once(*again, p.module);
        }
    }
}

// A start before run-time set-up is refused: it would do nothing while the host took the block for
// started. After set-up the block starts and runs as any other.
TEST(FlagOrder, StartBeforeRunTimeSetUpIsRefused) {
    for (const Plant& p : kNetworkPlants) {
        SCOPED_TRACE(p.name);
        auto b = at_flag_zero(p.module);
        b->call(kSsFlagStart);
        EXPECT_NE(b->take_error().find("started before its run-time set-up"), std::string::npos);
        b->call(kSsFlagSetupRuntimeResources);
        b->call(kSsFlagStart);
        b->system_initialize();
        ASSERT_EQ(b->take_error(), "");
        expect_runs_as_one_started_once(*b, p.module);
    }
}

// Outputs, update, derivatives and zero crossings before run-time set-up find no laid-out
// records (the host gave the work memory at flag 0) and do nothing, rather than crash.
TEST(FlagOrder, RunTimeCallsBeforeSetUpDoNothing) {
    for (const Plant& p : kNetworkPlants) {
        SCOPED_TRACE(p.name);
        auto b = at_flag_zero(p.module);
        b->set_major(true);
        b->set_sample_hit(0, true);
        for (int flag : {kSsFlagOutputs, kSsFlagUpdate, kSsFlagDerivatives, kSsFlagZeroCrossings})
            b->call(flag);
        b->periodic_output_update(0);
        // A module without zero crossings refuses flag 108 as always.
        const std::string error = b->take_error();
        EXPECT_TRUE(error.empty() || error.find("SimStructNoMdlZeroCrossings") != std::string::npos)
            << error;
        // The mass-matrix methods of the one plant that has them likewise.
        if (std::string(p.name) == "Samquist") {
            for (int flag : {kSsFlagMassMatrix, kSsFlagForcingFunction}) b->call(flag);
            EXPECT_EQ(b->take_error(), "");
        }
    }
}

// A host that offers no work memory at flag 0: every later call is refused with an error that
// says so, none reads the missing instance.
TEST(FlagOrder, BlockWithoutWorkMemoryIsRefused) {
    for (const Plant& p : all_plants()) {
        SCOPED_TRACE(p.name);
        msp::HostBlock::Options options;
        options.work_memory = false;
        auto b = at_flag_zero(p.module, options);
        b->set_major(true);
        b->set_sample_hit(0, true);
        const auto refused = [&](const std::string& call) {
            EXPECT_NE(b->take_error().find("work memory"), std::string::npos) << call;
        };
        for (int flag : {kSsFlagSetupRuntimeResources, kSsFlagOutputs, kSsFlagUpdate,
                         kSsFlagDerivatives, kSsFlagGetSimState, kSsFlagSetSimState}) {
            b->call(flag);
            refused("flag " + std::to_string(flag));
        }
        b->periodic_output_update(0);
        refused("periodic output/update");
        b->call(kSsFlagTerminate);
        refused("flag 107");
    }
}

// An outputs call for task -2 (the call-argument word -2) evaluates nothing: the ports keep
// what the host holds there and the block runs on as one never called for that task.
TEST(FlagOrder, OutputsForTaskMinusTwoLeaveTheBlockAlone) {
    for (const Plant& p : kNetworkPlants) {
        SCOPED_TRACE(p.name);
        auto b = started(p.module);
        b->set_time(0.0);
        b->set_major(true);
        for (int task = 0; task < b->model_info().numTasks; ++task) b->set_sample_hit(task, true);
        for (int i = 0; i < b->num_inputs(); ++i) b->input(i)[0] = 0.7;
        for (int i = 0; i < b->num_outputs(); ++i) b->output(i)[0] = 42.0;
        b->call(kSsFlagOutputs, -2);
        for (int i = 0; i < b->num_outputs(); ++i) EXPECT_EQ(b->output(i)[0], 42.0) << i;
        EXPECT_EQ(b->take_error(), "");
        expect_runs_as_one_started_once(*b, p.module);
    }
}

// A host record holding fewer continuous states than the block declared at flag 0 (its arrays sized
// by that count): run-time set-up, start, every run-time method, SimState and Norvanth's system
// methods are refused, naming both counts, since the model would read and write past the arrays'
// end.
TEST(FlagOrder, RecordWithFewerStatesThanDeclaredIsRefused) {
    for (const Plant& p : all_plants()) {
        SCOPED_TRACE(p.name);
        msp::HostBlock b(std::make_shared<msp::Module>(p.module), msp::HostBlock::Options{});
        b.initialize();
        const int declared = b.num_states();
        b.block().sizes[kSizesContStates] = declared - 1;
        b.allocate_run_buffers();
        b.call(kSsFlagSetWorkWidths);
        const std::string why = std::string(p.name) + " declares " + std::to_string(declared) +
                                " continuous states, the host's record holds " +
                                std::to_string(declared - 1);
        b.set_major(true);
        b.set_sample_hit(0, true);
        for (int flag : {kSsFlagSetupRuntimeResources, kSsFlagStart, kSsFlagOutputs, kSsFlagUpdate,
                         kSsFlagDerivatives, kSsFlagZeroCrossings, kSsFlagGetSimState}) {
            b.call(flag);
            EXPECT_NE(b.take_error().find(why), std::string::npos) << flag;
        }
        // The periodic and system methods come from the host directly, not by flag.
        b.periodic_output_update(0);
        EXPECT_NE(b.take_error().find(why), std::string::npos) << "periodic";
        if (p.name == std::string("Norvanth")) {
            b.system_initialize();
            EXPECT_NE(b.take_error().find(why), std::string::npos) << "system initialise";
            b.system_reset();
            EXPECT_NE(b.take_error().find(why), std::string::npos) << "system reset";
        }
        b.call(kSsFlagTerminate);
        b.take_error();
    }
}

// A host record without its continuous-state array or its next-hit record: a SimState request or
// restore is refused, saying so, rather than copying the states from or to the null array.
TEST(FlagOrder, SimStateWithoutTheStateArrayIsRefused) {
    for (const Plant& p : all_plants()) {
        SCOPED_TRACE(p.name);
        Saved s(p.module);
        ASSERT_NE(s.state, nullptr) << s.target.error_text();
        SsStatesInfo* const info = s.block->block().statesInfo;
        double* const x = info->contStates;
        SsStatesAux* const aux = info->aux;
        const std::string no_states = "while the host's record has no array for the block's " +
                                      std::to_string(s.block->num_states()) + " continuous states";
        const std::string no_hit = "while the host's record has no next hit";
        // Restores first: a refused request hands over no value, and the host drops s.state.
        info->contStates = nullptr;
        EXPECT_FALSE(s.target.set_simstate(s.state));
        EXPECT_NE(s.target.error_text().find("SimState restored " + no_states), std::string::npos)
            << s.target.error_text();
        info->contStates = x;
        info->aux = nullptr;
        EXPECT_FALSE(s.target.set_simstate(s.state));
        EXPECT_NE(s.target.error_text().find("SimState restored " + no_hit), std::string::npos)
            << s.target.error_text();
        s.block->call(kSsFlagGetSimState);
        EXPECT_NE(s.block->take_error().find("SimState requested " + no_hit), std::string::npos);
        info->aux = aux;
        info->contStates = nullptr;
        s.block->call(kSsFlagGetSimState);
        EXPECT_NE(s.block->take_error().find("SimState requested " + no_states), std::string::npos);
        info->contStates = x;
        s.block->call(kSsFlagTerminate);
    }
}

// A host record without its input port records: a restore, whose settling outputs passes read the
// inputs, is refused, saying so, rather than reading through the null port records.
TEST(FlagOrder, SimStateRestoreWithoutTheInputPortsIsRefused) {
    for (const Plant& p : kNetworkPlants) {
        SCOPED_TRACE(p.name);
        Saved s(p.module);
        ASSERT_NE(s.state, nullptr) << s.target.error_text();
        const double moved = s.block->states()[0] += 0.5;
        SsPortRecord* const inputs = s.block->block().inputs;
        s.block->block().inputs = nullptr;
        EXPECT_FALSE(s.target.set_simstate(s.state));
        EXPECT_NE(
            s.target.error_text().find("SimState restored while the host's record holds 0 of "
                                       "the block's " +
                                       std::to_string(s.block->num_inputs()) + " input ports"),
            std::string::npos)
            << s.target.error_text();
        EXPECT_EQ(s.block->states()[0], moved);
        s.block->block().inputs = inputs;
        s.block->call(kSsFlagTerminate);
    }
}

// A Norvanth record without its state array, or without the derivatives' for flag 106: outputs,
// derivatives, zero crossings and system initialise are refused, saying so, rather than letting the
// model read and write through the null array.
TEST(FlagOrder, NorvanthWithoutItsStateArraysIsRefused) {
    auto b = started(NORVANTH_MODULE);
    steps(*b);
    SsStatesInfo& info = *b->block().statesInfo;
    double* x = info.contStates;
    double* dx = info.dX;
    info.dX = nullptr;
    b->call(kSsFlagDerivatives);
    EXPECT_NE(b->take_error().find("no array for the block's states or for their derivatives"),
              std::string::npos);
    info.dX = dx;
    info.contStates = nullptr;
    for (int flag : {kSsFlagOutputs, kSsFlagDerivatives, kSsFlagZeroCrossings}) {
        b->call(flag);
        EXPECT_NE(b->take_error().find("Norvanth: the host's record has no array"),
                  std::string::npos)
            << flag;
    }
    b->system_initialize();
    EXPECT_NE(b->take_error().find("no array for the block's states"), std::string::npos);
    info.contStates = x;
    b->call(kSsFlagTerminate);
}

// Run-time set-up maps the host's state array for the mapping record: a Norvanth record without it,
// or without its states record at all, is refused, saying so, since the model would map null
// pointers or read through the missing record; set-up goes on once the record is whole.
TEST(FlagOrder, NorvanthSetUpWithoutItsStateArrayIsRefused) {
    auto b = at_flag_zero(NORVANTH_MODULE);
    SsStatesInfo* info = b->block().statesInfo;
    double* x = info->contStates;
    info->contStates = nullptr;
    b->call(kSsFlagSetupRuntimeResources);
    EXPECT_NE(
        b->take_error().find("Norvanth: the host's record has no array for the block's states"),
        std::string::npos);
    b->block().statesInfo = nullptr;
    b->call(kSsFlagSetupRuntimeResources);
    EXPECT_NE(
        b->take_error().find("Norvanth: the host's record has no array for the block's states"),
        std::string::npos);
    b->block().statesInfo = info;
    info->contStates = x;
    b->call(kSsFlagSetupRuntimeResources);
    b->system_initialize();
    b->call(kSsFlagGetSimState);
    EXPECT_NE(b->simstate(), nullptr);
    EXPECT_EQ(b->take_error(), "");
}

// A host record without its model-information record, through which Norvanth's outputs read the
// step kind: a call is then no major step, as for the network plants, and gives the outputs of a
// minor step.
TEST(FlagOrder, NorvanthWithoutModelInformationGivesMinorStepOutputs) {
    auto b = started(NORVANTH_MODULE);
    steps(*b);
    SimStruct& S = b->block();
    b->set_major(false);
    b->call(kSsFlagOutputs);
    ASSERT_EQ(b->take_error(), "");
    auto out = [&S](int k) { return static_cast<double*>(S.outputs[k].signal); };
    const double minor[2] = {*out(0), *out(1)};
    *out(0) = *out(1) = -1.0;
    SsModelInfo* info = S.mdlInfo;
    S.mdlInfo = nullptr;
    b->call(kSsFlagOutputs);
    S.mdlInfo = info;
    EXPECT_EQ(b->take_error(), "");
    EXPECT_EQ(*out(0), minor[0]);
    EXPECT_EQ(*out(1), minor[1]);
    b->call(kSsFlagTerminate);
}

// A host record whose ports are not those the block declared at flag 0: an output port without its
// signal, fewer output ports, a port of another width or data type. Start is refused, naming the
// port, since a plant would write through the null signal, or read and write one double in arrays
// of another size; the block starts once the record is whole again.
TEST(FlagOrder, RecordWithOtherPortsThanDeclaredIsRefused) {
    struct Case {
        const char* what;
        void (*damage)(SimStruct&);
        const char* why;
    };
    const Case cases[] = {
        {"output without signal", [](SimStruct& S) { S.outputs[0].signal = nullptr; },
         ": the host's record has no signal for output port 1"},
        {"fewer outputs", [](SimStruct& S) { S.sizes[kSizesOutputs] -= 1; },
         "output ports, the host's record holds"},
        {"no output records", [](SimStruct& S) { S.outputs = nullptr; },
         "output ports, the host's record holds 0"},
        {"output width", [](SimStruct& S) { S.outputs[0].width = 0; },
         "declares output port 1 as one double, the host's record holds 0 values of data type 0"},
        {"input width", [](SimStruct& S) { S.inputs[0].width = 3; },
         "declares input port 1 as one double, the host's record holds 3 values of data type 0"},
        {"input data type", [](SimStruct& S) { S.inputs[0].dataType = 1; },
         "declares input port 1 as one double, the host's record holds 1 values of data type 1"},
    };
    for (const Plant& p : all_plants()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(p.name) + ", " + c.what);
            auto b = at_flag_zero(p.module);
            b->call(kSsFlagSetupRuntimeResources);
            ASSERT_EQ(b->take_error(), "");
            SimStruct& S = b->block();
            const SimStruct whole = S;
            const std::vector<SsPortRecord> inputs(S.inputs, S.inputs + b->num_inputs());
            const std::vector<SsPortRecord> outputs(S.outputs, S.outputs + b->num_outputs());
            c.damage(S);
            b->call(kSsFlagStart);
            EXPECT_NE(b->take_error().find(c.why), std::string::npos);
            S.sizes[kSizesOutputs] = whole.sizes[kSizesOutputs];
            S.outputs = whole.outputs;
            std::copy(inputs.begin(), inputs.end(), S.inputs);
            std::copy(outputs.begin(), outputs.end(), S.outputs);
            b->call(kSsFlagStart);
            EXPECT_EQ(b->take_error(), "");
            b->call(kSsFlagTerminate);
        }
    }
}

// A network plant's record without its state array, without the derivatives' array or without its
// states record at all: every method that hands the model the states is refused, saying so, as
// Norvanth's are, rather than reporting success with nothing computed (outputs left as they were or
// written from no states) or reading through the missing record.
TEST(FlagOrder, NetworkPlantWithoutItsStateArraysIsRefused) {
    const std::string states = ": the host's record has no array for the block's states";
    const std::string both = states + " or for their derivatives";
    struct Case {
        const char* what;
        void (*damage)(SimStruct&);
        std::vector<std::pair<int, std::string>> refused;  // flag (-1: periodic), text
    };
    const Case cases[] = {
        {"no state array",
         [](SimStruct& S) { S.statesInfo->contStates = nullptr; },
         {{kSsFlagOutputs, states},
          {kSsFlagUpdate, states},
          {kSsFlagDerivatives, both},
          {-1, states}}},
        {"no derivatives' array",
         [](SimStruct& S) { S.statesInfo->dX = nullptr; },
         {{kSsFlagDerivatives, both}}},
        {"no states record",
         [](SimStruct& S) { S.statesInfo = nullptr; },
         {{kSsFlagOutputs, states}, {kSsFlagDerivatives, both}, {kSsFlagZeroCrossings, states}}},
    };
    for (const Plant& p : kNetworkPlants) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(p.name) + ", " + c.what);
            auto b = started(p.module);
            steps(*b);
            SsStatesInfo* info = b->block().statesInfo;
            const SsStatesInfo whole = *info;
            for (int i = 0; i < b->num_outputs(); ++i) b->output(i)[0] = -777.0;
            c.damage(b->block());
            for (const auto& [flag, why] : c.refused) {
                if (flag == -1)
                    b->periodic_output_update(0);
                else
                    b->call(flag);
                const std::string error = b->take_error();
                // A module without zero crossings refuses flag 108 as always.
                if (error.find("SimStructNoMdlZeroCrossings") != std::string::npos) continue;
                EXPECT_NE(error.find(p.name + why), std::string::npos) << flag << ": " << error;
            }
            for (int i = 0; i < b->num_outputs(); ++i) EXPECT_EQ(b->output(i)[0], -777.0);
            b->block().statesInfo = info;
            *info = whole;
            b->call(kSsFlagOutputs);
            EXPECT_EQ(b->take_error(), "");
            b->call(kSsFlagTerminate);
        }
    }
}

// A host without the generic callback registers no zero-crossing signals and gives the block no
// buffer for them: a zero-crossing call writes nothing, rather than writing through the null
// buffer, and the block runs on.
TEST(FlagOrder, ZeroCrossingsWithoutTheirBufferWriteNothing) {
    for (const Plant& p : all_plants()) {
        SCOPED_TRACE(p.name);
        msp::HostBlock::Options o;
        o.generic_callback = false;
        auto b = at_flag_zero(p.module, o);
        ASSERT_EQ(b->zc_signals(), nullptr);
        for (int flag : {kSsFlagSetupRuntimeResources, kSsFlagStart}) b->call(flag);
        b->system_initialize();
        b->set_major(true);
        b->call(kSsFlagOutputs);
        b->call(kSsFlagZeroCrossings);
        // A module without zero crossings refuses the call as always.
        const std::string error = b->take_error();
        EXPECT_TRUE(error.empty() || error.find("SimStructNoMdlZeroCrossings") != std::string::npos)
            << error;
        b->call(kSsFlagOutputs);
        EXPECT_EQ(b->take_error(), "");
        b->call(kSsFlagTerminate);
    }
}

TEST(FlagOrder, NorvanthRunsOnlyAfterSetUpAndSystemInitialise) {
    {
        auto b = at_flag_zero(NORVANTH_MODULE);
        b->set_major(true);
        b->set_sample_hit(0, true);
        for (int flag : {kSsFlagOutputs, kSsFlagUpdate}) {
            b->call(flag);
            EXPECT_NE(b->take_error().find("Norvanth: called before its run-time set-up"),
                      std::string::npos)
                << flag;
        }
    }
    auto b = at_flag_zero(NORVANTH_MODULE);
    b->call(kSsFlagSetupRuntimeResources);
    ASSERT_EQ(b->take_error(), "");
    b->set_major(true);
    b->set_sample_hit(0, true);
    b->set_sample_hit(1, true);
    // Unseeded, the noise draw would never return.
    b->call(kSsFlagUpdate);
    EXPECT_NE(b->take_error().find("before system initialise seeded its noise"), std::string::npos);
    b->periodic_output_update(0);
    EXPECT_NE(b->take_error().find("before system initialise seeded its noise"), std::string::npos);
    b->system_initialize();
    b->call(kSsFlagOutputs);
    b->call(kSsFlagUpdate);
    EXPECT_EQ(b->take_error(), "");
    b->call(kSsFlagTerminate);
}

// Before run-time set-up and system initialise Norvanth's noise generators hold 0, which no restore
// takes: a SimState requested then is refused, since the block would hand over one that the module
// itself refuses to restore.
TEST(FlagOrder, NorvanthSimStateBeforeSystemInitialiseIsRefused) {
    auto b = at_flag_zero(NORVANTH_MODULE);
    const auto expect_refused = [&](const char* when) {
        b->call(kSsFlagGetSimState);
        EXPECT_EQ(b->simstate(), nullptr) << when;
        EXPECT_NE(b->take_error().find("Norvanth: SimState requested before system initialise"),
                  std::string::npos)
            << when;
    };
    expect_refused("before set-up");
    b->call(kSsFlagSetupRuntimeResources);
    expect_refused("before system initialise");
    b->system_initialize();
    b->call(kSsFlagGetSimState);
    EXPECT_NE(b->simstate(), nullptr);
    EXPECT_EQ(b->take_error(), "");
    b->call(kSsFlagTerminate);
}

// Run-time set-up zeroes Norvanth's instance and system initialise gives its states, modes and
// noise their start values: a restore before either would be lost while the host took it as
// done, so it is refused.
TEST(FlagOrder, NorvanthRestoreBeforeSystemInitialiseIsRefused) {
    auto b = at_flag_zero(NORVANTH_MODULE);
    b->call(kSsFlagSetupRuntimeResources);
    b->call(kSsFlagStart);
    b->system_initialize();
    b->set_major(true);
    b->set_sample_hit(0, true);
    b->set_sample_hit(1, true);
    b->call(kSsFlagOutputs);
    b->call(kSsFlagUpdate);  // a draw: the generator states move on from their seeds
    b->states()[2] = 1.5;
    b->call(kSsFlagGetSimState);
    ASSERT_NE(b->simstate(), nullptr);
    ASSERT_EQ(b->take_error(), "");
    const std::string file = ::testing::TempDir() + "flag_order_norvanth.txt";
    msp::sim::write_simstate_file(file, {"x", 0.0, const_cast<mxArray*>(b->simstate())});
    const auto& saved = *static_cast<const MrNorvanthInstance*>(b->work_memory());

    auto fresh = at_flag_zero(NORVANTH_MODULE);
    fresh->set_simstate(msp::sim::read_simstate_file(file).value);
    const std::string refused = "Norvanth: SimState restored before system initialise";
    fresh->call(kSsFlagSetSimState);
    EXPECT_NE(fresh->take_error().find(refused), std::string::npos) << "before set-up";
    fresh->call(kSsFlagSetupRuntimeResources);
    fresh->call(kSsFlagSetSimState);
    EXPECT_NE(fresh->take_error().find(refused), std::string::npos) << "before system initialise";
    fresh->system_initialize();
    const auto& inst = *static_cast<const MrNorvanthInstance*>(fresh->work_memory());
    ASSERT_NE(inst.work.s1, saved.work.s1);
    fresh->call(kSsFlagSetSimState);
    EXPECT_EQ(fresh->take_error(), "");
    EXPECT_EQ(inst.work.s1, saved.work.s1);
    EXPECT_EQ(inst.work.s2, saved.work.s2);
    EXPECT_EQ(fresh->states()[2], 1.5);
    fresh->call(kSsFlagTerminate);
    b->call(kSsFlagTerminate);
}

}  // namespace
