// The test module driven through HostBlock: flag 0 both ways, registration, dispatch.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/driver/host_block.h"
#include "tests/fixtures/testmodule/testplant.h"

namespace {

using msp::HostBlock;
using msp::host::HostError;

// One module for the whole test binary: the static shared pointer loads the library at
// TESTPLANT_PATH on first use, and every test and block after that shares it.
std::shared_ptr<msp::Module> module() {
    static auto m = std::make_shared<msp::Module>(TESTPLANT_PATH);
    return m;
}

// Expected take_error text for a host diagnostic that carries no arguments.
std::string diag(const char* id) {
    return std::string("<diag_root><diag id=\"") + id +
           "\"><arguments></arguments></diag></diag_root>";
}
// Expected take_error text when a flag reaches a method the block does not provide: the method
// name is the diagnostic's single string argument.
std::string unexpected(const char* method) {
    return std::string(
               "<diag_root><diag id=\"Host:SFunctions:SimStructUnexpectedFunctionCall\"><arguments>"
               "<arg type=\"string\">") +
           method + "</arg></arguments></diag></diag_root>";
}

// A started block: flag 0, buffers, 101, 111, 151, 117 and system initialise.
struct Started {
    // Default options, so the host answers every registration request. The constructor runs flag 0
    // before the run buffers exist, then the four flags in start order, then system initialise.
    HostBlock b{module(), {}};
    TestplantInstance* in = nullptr;
    Started() {
        b.initialize();
        b.allocate_run_buffers();
        for (int f : {kSsFlagInitializeSampleTimes, kSsFlagSetWorkWidths,
                      kSsFlagSetupRuntimeResources, kSsFlagStart})
            b.call(f);
        // System initialise comes after start. The instance pointer taken next is the block's work
        // memory, whose call counters the tests read directly.
        b.system_initialize();
        in = static_cast<TestplantInstance*>(b.work_memory());
        // Any host error raised while starting leaves its text here, so an empty string means
        // every step passed.
        EXPECT_EQ(b.take_error(), "");
    }
};

TEST(Driver, LoadsModuleAndChecksInterfaceVersion) {
    EXPECT_EQ(module()->default_model_name(), "Testplant_msp");
    // A path with no library behind it, and a version pair the constructor does not accept, both
    // fail with DriverError instead of giving a Module.
    EXPECT_THROW(msp::Module("/nonexistent/Nothing_msp.so"), msp::DriverError);
    auto bad = [](uint32_t* a, uint32_t* b) {
        *a = 0x0002020A;
        *b = 0x08000000;
    };
    EXPECT_THROW(msp::Module("bad", module()->mex_function(), bad), msp::DriverError);
}

TEST(Driver, Flag0WithHostRecordRegistersTheBlock) {
    HostBlock b(module(), {});
    const auto v = b.initialize();
    // Flag 0 with the host's record registers the block and still returns the 40-entry sizes
    // vector that the checks below index.
    ASSERT_EQ(v.size(), 40u);
    EXPECT_EQ(v[0], 1);   // states
    EXPECT_EQ(v[2], 1);   // outputs
    EXPECT_EQ(v[3], 1);   // inputs
    EXPECT_EQ(v[6], -1);  // port-based sample times
    EXPECT_EQ(v[19], 8480229);
    EXPECT_EQ(v[23], 0x60002022);  // option word read back unsigned, with 0x2000
    EXPECT_EQ(v[30], 2);
    SimStruct& S = b.block();
    EXPECT_EQ(static_cast<uint32_t>(S.sizes[kSizesOptions]), 0x60002022u);
    EXPECT_EQ(ssGetCompliance(&S), 3);

    // The registration record keeps what registration passed to the host: units, zero-crossing
    // signals, the identifier table and each call code with its integer.
    const auto& r = b.registration();
    ASSERT_EQ(r.units.size(), 2u);
    // Unit ids are 1-based indices into the registered units, hence the minus one.
    EXPECT_EQ(r.units[static_cast<size_t>(S.inputs[0].unitId) - 1], "V");
    EXPECT_EQ(r.units[static_cast<size_t>(S.outputs[0].unitId) - 1], "rad");
    EXPECT_EQ(S.inputs[0].width, 1);
    EXPECT_EQ(S.outputs[0].width, 1);
    EXPECT_EQ(S.inputs[0].directFeedthrough, 1);
    ASSERT_EQ(r.zc.size(), 1u);
    EXPECT_EQ(r.zc[0].name, "Threshold.zc_1");
    EXPECT_EQ(r.zc[0].width, 1);
    EXPECT_EQ(r.zc[0].event_mask, 63);
    EXPECT_EQ(r.zc[0].option184, 0);
    EXPECT_EQ(r.zc[0].option188, 0);
    EXPECT_EQ(r.id_table_model, "Testplant");
    ASSERT_EQ(r.id_table.size(), 19u);  // 3 + model + 1 + 12 routines + 2 files
    EXPECT_EQ(r.id_table[0].kind, 16);
    EXPECT_EQ(r.id_table[3].text, "Testplant");
    EXPECT_EQ(r.id_table[3].word, 0);
    EXPECT_EQ(r.id_table[5].text, "mr_Testplant_GetSimStateDisallowedBlocks");
    EXPECT_EQ(r.id_table[17].text, "Testplant.h");
    EXPECT_EQ(r.id_table[17].model, "");
    EXPECT_EQ(r.version, "10.2");
    EXPECT_EQ(r.option302, 1);
    EXPECT_EQ(r.work_mem_size, static_cast<int64_t>(sizeof(TestplantInstance)));
    EXPECT_EQ(S.workMem.count, 1);
    EXPECT_NE(S.registered.systemInitialize, nullptr);
    EXPECT_NE(S.registered.periodicOutputUpdate, nullptr);
    EXPECT_EQ(S.registered.checksum[0], 0x1A2B3C4Du);
    // Flag 0 talks to the host first with 280, then registration opens with 362.
    ASSERT_GE(r.calls.size(), 2u);
    EXPECT_EQ(r.calls[0], std::make_pair(280, 1));
    EXPECT_EQ(r.calls[1], std::make_pair(362, -1));
    EXPECT_EQ(r.calls.back().first, 299);
    EXPECT_EQ(r.count(kSsGcbExtensionByteOn), 1);
    EXPECT_EQ(r.count(kSsGcbOutputPortTriple), 1);
    EXPECT_EQ(S.flags[2] & 0x1A, 0x12);  // bits 3-4 = 0x10, final bit 1
    EXPECT_EQ(S.flags[3] & 0x06, 0x02);
    // Dimensions of a port the block does not have are refused, not stored past its ports.
    int dims[2] = {2, 3};
    DimsInfo d{6, 2, dims};
    for (int port : {-1, 1}) {
        EXPECT_EQ(S.setInputPortDims(&S, port, &d), 0) << port;
        EXPECT_EQ(S.setOutputPortDims(&S, port, &d), 0) << port;
    }
    EXPECT_EQ(S.setOutputPortDims(&S, 0, &d), 1);
    EXPECT_EQ(S.outputs[0].width, 6);
    EXPECT_EQ(S.outputs[0].numDims, 2);
}

TEST(Driver, Flag0CommandLineCallReturnsSizesWithoutTheHost) {
    for (double version : {0.0, 8480228.0}) {
        HostBlock b(module(), {});
        HostBlock::Flag0Args a;
        a.host_record = version == 0.0 ? false : true;
        a.version_word =
            version;  // a 3-row argument with another version word is a command-line call
        const auto v = b.initialize(a);
        ASSERT_EQ(v.size(), 40u);
        EXPECT_EQ(v[2], 1);
        EXPECT_EQ(v[3], 1);
        EXPECT_EQ(v[19], 8480229);
        EXPECT_EQ(v[23], 0x60002022);
        // The host's record and callback were never used.
        EXPECT_TRUE(b.registration().calls.empty());
        // A zero input count shows that registration never ran on this block.
        EXPECT_EQ(b.block().sizes[kSizesInputs], 0);
    }
}

// Record words with the version word that name no record (a half that is no whole 32-bit
// value, a record argument without a column) make a command-line call: a half cut to its whole
// part would have named a record at a made-up address.
TEST(Driver, Flag0RecordWordsThatNameNoRecordAreACommandLineCall) {
    const double version = kSsVersionWord;
    const struct {
        const char* why;
        size_t cols;
        double low, high;
    } cases[] = {{"fractional low half", 1, 4096.5, 0.0},
                 {"fractional high half", 1, 0.0, 1.25},
                 {"high half past 32 bits", 1, 4096.0, 4294967296.0},
                 {"NaN low half", 1, std::nan(""), 0.0},
                 {"no column", 0, 4096.0, 0.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // A 3-row record with cols columns. The no-column case has no words to fill, so only the
        // other cases write the low half, the high half and the version word.
        mxArray* rec = mxCreateDoubleMatrix_800(3, c.cols, mxREAL);
        if (c.cols > 0) {
            double* w = mxGetPr_800(rec);
            w[0] = c.low;
            w[1] = c.high;
            w[2] = version;
        }
        mxArray* flag = mxCreateDoubleScalar_800(0.0);
        mxArray* none = mxCreateDoubleMatrix_800(0, 0, mxREAL);
        // Flag 0 is the fourth right-hand argument, the first and third are empty, and one result
        // is expected.
        const mxArray* prhs[4] = {none, rec, none, flag};
        mxArray* plhs[1] = {nullptr};
        module()->call(1, plhs, 4, prhs);
        ASSERT_NE(plhs[0], nullptr);
        ASSERT_EQ(mxGetM_800(plhs[0]) * mxGetN_800(plhs[0]), 40u);
        EXPECT_EQ(mxGetPr_800(plhs[0])[19], 8480229);
        // The test created the record, flag and empty arrays and owns the returned one, so it
        // destroys all four each round.
        for (mxArray* a : {plhs[0], rec, flag, none}) mxDestroyArray(a);
    }
}

TEST(Driver, Flag0WithoutLeftHandCountStillHandsBackSizes) {
    // nlhs 0 still leaves room for one result, which must outlive the call.
    HostBlock b(module(), {});
    HostBlock::Flag0Args a;
    a.nlhs = 0;
    const auto v = b.initialize(a);
    ASSERT_EQ(v.size(), 40u);
    EXPECT_EQ(v[19], 8480229);
    EXPECT_EQ(v[23], 0x60002022);
}

// A flag-0 result of another class than double holds no sizes to read: a module handing back a
// text or a byte vector gives no sizes vector, and the block is refused.
TEST(Driver, Flag0ResultOfAnotherClassIsNoSizesVector) {
    // A version pair the Module constructor accepts, so initialize gets as far as the mex function
    // and its result.
    auto version = [](uint32_t* a, uint32_t* b) {
        *a = 0x0002020B;
        *b = 0x08000000;
    };
    const msp::MexFunctionFn returns[] = {
        [](int, mxArray* plhs[], int, const mxArray**) { plhs[0] = mxCreateString_800("40"); },
        [](int, mxArray* plhs[], int, const mxArray**) {
            plhs[0] = mxCreateNumericMatrix_800(40, 1, mxUINT8_CLASS, mxREAL);
        },
    };
    for (const auto mex : returns) {
        HostBlock b(std::make_shared<msp::Module>("other_class", mex, version), {});
        const auto v = b.initialize();
        // A char or uint8 result gives an empty sizes vector instead of having its bytes read as
        // doubles, and require_block refuses that vector.
        EXPECT_TRUE(v.empty());
        EXPECT_THROW(b.require_block(v, true), msp::DriverError);
    }
}

TEST(Driver, Flag0ArgumentErrors) {
    const std::string desc = "MEX level2 S-function \"Testplant_msp\"";
    struct Case {
        const char* name;
        HostBlock::Flag0Args args;
        std::string model_name;
        const char* id;
        std::vector<std::string> expect_args;
    };
    // Flag0Args from its defaults with one field changed by f, so each case differs from a valid
    // call in a single way.
    auto with = [](auto f) {
        HostBlock::Flag0Args a;
        f(a);
        return a;
    };
    // Too few right-hand arguments names the required count 4 after the block's description. The
    // name case makes a valid call with a model name other than the module's, and its arguments
    // are the module's name, then the name asked for.
    const Case cases[] = {
        {"three rhs",
         with([](auto& a) { a.nrhs = 3; }),
         "",
         "Host:SFunctions:SimStructTooFewRHSArguments",
         {desc, "4"}},
        {"two lhs",
         with([](auto& a) { a.nlhs = 2; }),
         "",
         "Host:SFunctions:SimStructTooManyLHSArguments",
         {desc}},
        {"fraction",
         with([](auto& a) { a.flag = 0.5; }),
         "",
         "Host:SFunctions:SimStructForthRHSArgIsNotInteger",
         {desc}},
        {"1x2",
         with([](auto& a) { a.flag_cols = 2; }),
         "",
         "Host:SFunctions:SimStructForthRHSArgIsNotInteger",
         {desc}},
        {"complex",
         with([](auto& a) { a.flag_complex = true; }),
         "",
         "Host:SFunctions:SimStructForthRHSArgIsNotInteger",
         {desc}},
        {"text",
         with([](auto& a) { a.flag_numeric = false; }),
         "",
         "Host:SFunctions:SimStructForthRHSArgIsNotInteger",
         {desc}},
        {"huge",
         with([](auto& a) { a.flag = 1e300; }),
         "",
         "Host:SFunctions:SimStructForthRHSArgIsNotInteger",
         {desc}},
        {"nan",
         with([](auto& a) { a.flag = std::nan(""); }),
         "",
         "Host:SFunctions:SimStructForthRHSArgIsNotInteger",
         {desc}},
        {"flag 3",
         with([](auto& a) { a.flag = 3; }),
         "",
         "Host:SFunctions:SimStructInvalidFlagPassedToSfcn",
         {desc}},
        {"name",
         HostBlock::Flag0Args{},
         "Other_msp",
         "Host:SFunctions:SimStructSFunctionNameMismatch",
         {"Testplant_msp", "Other_msp"}},
    };
    // Each case gets a fresh block, so one failed call leaves nothing behind for the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostBlock::Options opt;
        opt.model_name = c.model_name;
        HostBlock b(module(), opt);
        try {
            b.initialize(c.args);
            ADD_FAILURE() << "no error raised";
        } catch (const HostError& e) {
            EXPECT_EQ(e.id(), c.id);
            EXPECT_EQ(e.args(), c.expect_args);
        }
        // Nothing was registered, nothing was installed.
        EXPECT_EQ(b.block().methods.outputs, nullptr);
    }
}

TEST(Driver, RegistrationEndsEarly) {
    // Each case changes one host answer and records how far registration got before stopping: the
    // ports registered, whether work memory was granted, and whether the system methods were
    // installed.
    struct Case {
        const char* name;
        void (*configure)(HostBlock::Options&);
        int inputs, outputs;
        bool work_memory, methods;
    } cases[] = {
        {"362 answers 0", [](auto& o) { o.answer362 = 0; }, 0, 0, false, false},
        {"port dims refused", [](auto& o) { o.port_dims_answer = 0; }, 1, 0, false, false},
        {"unit rejected", [](auto& o) { o.reject_unit = "rad"; }, 1, 1, false, false},
        {"table rejected", [](auto& o) { o.answer72 = 0; }, 1, 1, false, false},
        {"work memory index -10", [](auto& o) { o.answer132 = -10; }, 1, 1, false, false},
        {"no work-memory methods", [](auto& o) { o.work_memory = false; }, 1, 1, false, true},
        {"no generic callback", [](auto& o) { o.generic_callback = false; }, 1, 1, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostBlock::Options opt;
        c.configure(opt);
        HostBlock b(module(), opt);
        b.initialize();
        EXPECT_EQ(b.num_inputs(), c.inputs);
        EXPECT_EQ(b.num_outputs(), c.outputs);
        EXPECT_EQ(b.block().workMem.count == 1, c.work_memory);
        EXPECT_EQ(b.block().registered.systemInitialize != nullptr, c.methods);
        // Ending registration early is silent and leaves no error text.
        EXPECT_EQ(b.take_error(), "");
    }
    // A rejected "rad" leaves the output port without a unit.
    HostBlock::Options opt;
    opt.reject_unit = "rad";
    HostBlock b(module(), opt);
    b.initialize();
    EXPECT_EQ(b.block().outputs[0].unitId, 0);
    // No output-port byte call follows the rejected unit.
    EXPECT_EQ(b.registration().count(kSsGcbOutputPortByte), 0);
}

TEST(Driver, DispatchedFlags) {
    Started s;
    HostBlock& b = s.b;
    // Started ran setup, start and system initialise once each, and the single state reads 1
    // afterwards.
    EXPECT_EQ(s.in->setup_calls, 1);
    EXPECT_EQ(s.in->start_calls, 1);
    EXPECT_EQ(s.in->init_calls, 1);
    EXPECT_EQ(b.states()[0], 1.0);
    EXPECT_EQ(b.registration().count(kSsGcbWorkWidthsBegin), 1);
    EXPECT_EQ(b.registration().count(kSsGcbWorkWidthsText), 1);  // 74 answered nonzero
    std::vector<std::pair<int, int>> widths;  // the work-width calls with their integers
    for (const auto& c : b.registration().calls)
        if (c.first == kSsGcbWorkWidthsBegin || c.first == kSsGcbWorkWidthsQuery ||
            c.first == kSsGcbWorkWidthsText)
            widths.push_back(c);
    EXPECT_EQ(widths, (std::vector<std::pair<int, int>>{{kSsGcbWorkWidthsBegin, 1},
                                                        {kSsGcbWorkWidthsQuery, 0},
                                                        {kSsGcbWorkWidthsText, 0}}));

    *b.input(0) = 2.0;
    // With x = 1 and u = 2, the output is 1 + 2/2 = 2.
    b.call(kSsFlagOutputs);
    EXPECT_EQ(*b.output(0), 2.0);  // x + u/2
    b.call(kSsFlagOutputs, -2);    // task -2: the model is skipped
    EXPECT_EQ(s.in->outputs_calls, 1);
    b.call(kSsFlagUpdate);
    EXPECT_EQ(s.in->update_calls, 1);
    // The state is still 1 and the input 2, so the derivative is -1 + 2 = 1.
    b.call(kSsFlagDerivatives);
    EXPECT_EQ(b.derivatives()[0], 1.0);  // -x + u
    b.call(kSsFlagZeroCrossings);
    EXPECT_EQ(b.zc_signals()[0], 0.5);
    b.states()[0] = 42.0;
    // The module's projection brings a state of 42 back to 10.
    b.call(kSsFlagProjection);
    EXPECT_EQ(b.states()[0], 10.0);
    for (int f : {kSsFlagProcessParameters, kSsFlagCleanupRuntimeResources}) b.call(f);
    EXPECT_EQ(b.take_error(), "");
    // System reset and periodic output update go through the registered methods. The periodic call
    // for task 0 runs an update, which is the second one counted.
    b.system_reset();
    EXPECT_EQ(s.in->reset_calls, 1);
    b.periodic_output_update(0);
    EXPECT_EQ(s.in->update_calls, 2);

    // Each of these flags must leave exactly this error text. take_error empties it, so every case
    // starts with no error.
    struct Case {
        int flag;
        std::string text;
    } cases[] = {
        {kSsFlagTimeOfNextVarHit, diag("Host:SFunctions:SimStructNoMdlGetTimeOfNextVarHit")},
        {kSsFlagCheckParameters, unexpected("mdlCheckParameters")},
        {kSsFlagSetInputPortDataType, unexpected("mdlSetInputPortDataType")},
        {kSsFlagSetInputPortWidth, unexpected("mdlSetInputPortWidth")},
        {kSsFlagSetInputPortSampleTime, unexpected("mdlSetInputPortSampleTime")},
        {kSsFlagSetInputPortFrameData, unexpected("mdlSetInputPortFrameData")},
        {kSsFlagSetDefaultPortComplexSignals, unexpected("mdlSetDefaultPortComplexSignals")},
        {kSsFlagInitializePropagationPass, unexpected("mdlInitializePropagationPass")},
        {102, diag("Host:SFunctions:SimStructInvalidFlagInHostC")},
        {kSsFlagSetInputPortDimensionInfo,
         diag("Host:SFunctions:SimStructInvalidFlagInHostC")},  // dimension-info mode is off
        {130, diag("Host:SFunctions:SimStructInvalidFlagInHostC")},
        {kSsFlagMassMatrix,
         diag("Host:SFunctions:SimStructInvalidFlagInHostC")},  // no mass matrix in this module
        {200, diag("Host:SFunctions:SimStructInvalidFlagInHostC")},
        {-5, diag("Host:SFunctions:SimStructInvalidFlagInHostC")},
    };
    for (const auto& c : cases) {
        b.call(c.flag);
        EXPECT_EQ(b.take_error(), c.text) << c.flag;
    }

    // Terminate goes last because every earlier call needs the started block.
    b.call(kSsFlagTerminate);
    EXPECT_EQ(msp::host::plugin_events().back(),
              "Testplant:SIMSTATUS_TERMINATING_MODELREF_ACCEL_EVENT");
}

// A minor step's context writes only what changed since the last one: every other way of setting
// the task times and hits must still show in the next minor step.
TEST(Driver, MinorContextFollowsEveryOtherWriter) {
    Started s;
    HostBlock& b = s.b;
    const SsModelInfo& info = b.model_info();
    const int tasks = info.numTasks;
    ASSERT_GE(tasks, 1);
    // Task times are compared bytewise, so -0.0 after 0.0 counts as a change that the minor
    // context must write.
    auto expect = [&](double t, int hit, int step, const char* what) {
        for (int k = 0; k < tasks; ++k) {
            EXPECT_EQ(std::memcmp(&info.taskTimes[k], &t, sizeof t), 0) << what << ", task " << k;
            EXPECT_EQ(info.sampleHits[k], hit) << what << ", task " << k;
        }
        EXPECT_EQ(info.simStep, step) << what;
    };
    const std::vector<int> all(static_cast<size_t>(tasks), 1);
    // A major context with every task hit sets hits to 1 and simStep to 1. Each minor context
    // after it must clear both, whatever wrote them in between.
    b.set_context(0.5, true, all);
    expect(0.5, 1, 1, "major context");
    b.set_minor_context(0.5);
    expect(0.5, 0, 0, "minor context at the same time");
    b.set_sample_hit(0, true);
    b.set_minor_context(0.5);
    expect(0.5, 0, 0, "minor context after a hit was set");
    b.set_time(0.75);
    b.set_minor_context(0.5);
    expect(0.5, 0, 0, "minor context after the time was set");
    // 0.0 and -0.0 compare equal as doubles but differ in their bits, and the minor context at -0
    // must still be written.
    b.set_minor_context(0.0);
    b.set_minor_context(-0.0);
    expect(-0.0, 0, 0, "minor context at -0 after 0");
    b.set_context(1.0, true, all);
    b.set_minor_context(1.0);
    expect(1.0, 0, 0, "minor context after a major one");
    // A cleared, non-major context followed by a hit on the last task alone.
    b.set_context(2.0, false, std::vector<int>(static_cast<size_t>(tasks), 0));
    b.set_sample_hit(tasks - 1, true);
    b.set_minor_context(2.0);
    expect(2.0, 0, 0, "minor context after a cleared context and a hit");
}

TEST(Driver, SimStateRoundTripAndCompliance) {
    Started s;
    HostBlock& b = s.b;
    b.states()[0] = 3.25;
    b.call(kSsFlagUpdate);
    b.call(kSsFlagGetSimState);
    ASSERT_NE(b.simstate(), nullptr);
    EXPECT_EQ(b.registration().count(kSsGcbSimStateHandover), 1);
    b.states()[0] = -1.0;
    // The counter is cleared so the check below counts only the update run by setting the
    // SimState.
    s.in->update_calls = 0;
    b.call(kSsFlagSetSimState);
    EXPECT_EQ(b.states()[0], 3.25);
    EXPECT_EQ(s.in->update_calls, 1);
    EXPECT_EQ(b.take_error(), "");

    // Outside compliance 3 the SimState methods are reported missing and not called.
    ssSetCompliance(&b.block(), 1);
    b.call(kSsFlagGetSimState);
    EXPECT_EQ(b.take_error(), unexpected("mdlGetSimState"));
    b.call(kSsFlagSetSimState);
    EXPECT_EQ(b.take_error(), unexpected("mdlSetSimState"));
    // The refused set leaves the state where the successful one put it.
    EXPECT_EQ(b.states()[0], 3.25);
}

TEST(Driver, SimStateWithoutGenericCallbackStaysWithTheHost) {
    // Without code 152 the value reaches the host only through the record's slot.
    HostBlock::Options opt;
    opt.generic_callback = false;
    HostBlock b(module(), opt);
    b.initialize();
    b.allocate_run_buffers();
    // Only runtime setup and start are needed for the SimState calls here. The sample-time and
    // work-width flags are skipped.
    for (int f : {kSsFlagSetupRuntimeResources, kSsFlagStart}) b.call(f);
    b.states()[0] = 2.5;
    b.call(kSsFlagGetSimState);
    ASSERT_NE(b.simstate(), nullptr);
    // The value handed back is the same pointer that the block's simState slot holds.
    EXPECT_EQ(b.simstate(), b.block().simState);
    b.states()[0] = 0.0;
    b.call(kSsFlagSetSimState);
    EXPECT_EQ(b.states()[0], 2.5);
    EXPECT_EQ(b.take_error(), "");
}

TEST(Driver, InputsWithoutSignalRaiseTheHostError) {
    HostBlock b(module(), {});
    b.initialize();
    // Work memory exists, but no input signal was set: outputs must not read through NULL.
    try {
        b.call(kSsFlagOutputs);
        ADD_FAILURE() << "no error raised";
    } catch (const HostError& e) {
        EXPECT_EQ(e.id(),
                  "Host:SFunctions:SimStructLevel2InvalidAccessToNonDirectFeedthroughInputSignal");
        // The arguments are the module name, the block path and the 1-based port number.
        EXPECT_EQ(e.args(), (std::vector<std::string>{"Testplant_msp", "top/block", "1"}));
    }
}

TEST(Driver, SolverMismatchShowsAsErrorStatus) {
    HostBlock::Options opt;
    opt.solver = "ode45";
    HostBlock b(module(), opt);
    b.initialize();
    b.allocate_run_buffers();
    b.call(kSsFlagSetupRuntimeResources);
    b.system_initialize();
    // The solver mismatch arrives as the block's error text, while error_status stays null.
    EXPECT_EQ(b.take_error(), "solver ode45 is not daessc");
    EXPECT_EQ(b.error_status(), nullptr);
}

}  // namespace
