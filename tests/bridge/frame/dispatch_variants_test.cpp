// Frames that differ in their optional methods answer the optional flags differently.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/sfcn_errors.h"
#include "bridge/sfcn_frame.h"
#include "host/driver/host_block.h"
#include "tests/fixtures/testmodule/testplant.h"

namespace {

SfcnFrame g_frame;
int g_mass_calls, g_deriv_calls;

void entry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    sfcn_mex_function(g_frame, nlhs, plhs, nrhs, prhs);
}

std::unique_ptr<msp::HostBlock> started(const SfcnFrame& f) {
    g_frame = f;
    auto mod = std::make_shared<msp::Module>("Testplant_msp", entry, sfcn_api_version);
    auto b = std::make_unique<msp::HostBlock>(mod, msp::HostBlock::Options{});
    b->initialize();
    b->allocate_run_buffers();
    b->call(kSsFlagSetupRuntimeResources);
    return b;
}

const std::string kInvalid =
    "<diag_root><diag "
    "id=\"Host:SFunctions:SimStructInvalidFlagInHostC\"><arguments></arguments></diag></diag_root>";
std::string unexpected(const char* method) {
    return std::string(
               "<diag_root><diag id=\"Host:SFunctions:SimStructUnexpectedFunctionCall\"><arguments>"
               "<arg type=\"string\">") +
           method + "</arg></arguments></diag></diag_root>";
}

TEST(DispatchVariants, OptionalMethods) {
    struct Case {
        const char* name;
        void (*edit)(SfcnFrame&);
        SsMethodFlag flag;
        std::string text;  // "" = dispatched without error
    } cases[] = {
        {"projection", [](SfcnFrame&) {}, kSsFlagProjection, ""},
        {"no projection flag", [](SfcnFrame& f) { f.has_projection = false; }, kSsFlagProjection,
         kInvalid},
        {"projection slot empty", [](SfcnFrame& f) { f.methods.projection = nullptr; },
         kSsFlagProjection, unexpected("mdlProjection")},
        {"process parameters", [](SfcnFrame&) {}, kSsFlagProcessParameters, ""},
        {"no process parameters", [](SfcnFrame& f) { f.has_process_parameters = false; },
         kSsFlagProcessParameters, kInvalid},
        {"no zero crossings", [](SfcnFrame& f) { f.methods.zero_crossings = nullptr; },
         kSsFlagZeroCrossings,
         "<diag_root><diag "
         "id=\"Host:SFunctions:SimStructNoMdlZeroCrossings\"><arguments></arguments></diag></"
         "diag_root>"},
        {"no derivatives", [](SfcnFrame& f) { f.methods.derivatives = nullptr; },
         kSsFlagDerivatives, unexpected("mdlDerivatives")},
        {"no start", [](SfcnFrame& f) { f.methods.start = nullptr; }, kSsFlagStart, ""},
        {"no mass matrix flags", [](SfcnFrame&) {}, kSsFlagInitSystemMatrices, kInvalid},
        {"mass matrix empty", [](SfcnFrame& f) { f.has_mass_matrix = true; }, kSsFlagMassMatrix,
         unexpected("mdlMassMatrix")},
        {"init matrices empty", [](SfcnFrame& f) { f.has_mass_matrix = true; },
         kSsFlagInitSystemMatrices, unexpected("mdlInitSystemMatrices")},
        {"no simstate", [](SfcnFrame& f) { f.methods.get_simstate = nullptr; }, kSsFlagGetSimState,
         unexpected("mdlGetSimState")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SfcnFrame f = testplant_frame();
        c.edit(f);
        auto b = started(f);
        b->call(c.flag);
        EXPECT_EQ(b->take_error(), c.text);
    }
}

// A block given a parameter index past those its module declares is refused at start, before
// the module's start runs; empty entries below the index count as given.
TEST(DispatchVariants, StartRefusesUndeclaredParameters) {
    static int starts;
    struct Case {
        int declared;
        std::vector<std::optional<double>> params;
        std::string text;  // "" = started
    } cases[] = {
        {0, {}, ""},
        {0, {3.0}, "Testplant has no dialog parameter 0: it takes none"},
        {0,
         {std::nullopt, std::nullopt, 3.0},
         "Testplant has no dialog parameter 2: it takes none"},
        {2, {std::nullopt, 3.0}, ""},
        {2, {1.0, 2.0, 3.0}, "Testplant has no dialog parameter 2: it takes parameters 0 to 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        SfcnFrame f = testplant_frame();
        f.num_params = c.declared;
        f.methods.start = [](SimStruct*) { ++starts; };
        g_frame = f;
        auto mod = std::make_shared<msp::Module>("Testplant_msp", entry, sfcn_api_version);
        msp::HostBlock::Options o;
        o.params = c.params;
        msp::HostBlock b(mod, o);
        b.initialize();
        b.allocate_run_buffers();
        starts = 0;
        b.call(kSsFlagStart);
        EXPECT_EQ(b.take_error(), c.text);
        EXPECT_EQ(starts, c.text.empty() ? 1 : 0);
    }
}

TEST(DispatchVariants, MassMatrixFlagsAndForcingFallback) {
    SfcnFrame f = testplant_frame();
    f.has_mass_matrix = true;
    f.mass_matrix_nzmax = 2;
    f.methods.mass_matrix = [](SimStruct*) { ++g_mass_calls; };
    f.methods.init_system_matrices = [](SimStruct* S) { S->massMatrix.pr[0] = 1.0; };
    f.methods.derivatives = [](SimStruct*) { ++g_deriv_calls; };
    g_mass_calls = g_deriv_calls = 0;
    auto b = started(f);
    EXPECT_EQ(b->block().massMatrix.kind, 1);
    EXPECT_EQ(b->block().massMatrix.nzmax, 2);
    b->call(kSsFlagInitSystemMatrices);
    EXPECT_EQ(b->block().massMatrix.pr[0], 1.0);
    b->call(kSsFlagMassMatrix);
    EXPECT_EQ(g_mass_calls, 1);
    b->call(kSsFlagForcingFunction);  // no forcing function: the derivatives method serves
    EXPECT_EQ(g_deriv_calls, 1);
    EXPECT_EQ(b->take_error(), "");
}

TEST(DispatchVariants, MissingUpdateGoesToTheBlockRecord) {
    SfcnFrame f = testplant_frame();
    f.methods.update = nullptr;
    auto b = started(f);
    b->block().blockError.diagFlag = 1;
    b->call(kSsFlagUpdate);
    EXPECT_EQ(b->error_status(), nullptr);  // the root's status stays empty
    EXPECT_EQ(b->block().blockError.diagFlag, 0);
    EXPECT_EQ(std::string(b->block().blockError.status), unexpected("mdlUpdate"));
}

TEST(DispatchVariants, ExplicitRatesAndDimensionModeFlags) {
    static const SfcnRateDecl rates[] = {
        {0, 0}, {0, 1}, {0.01, 0}, {std::numeric_limits<double>::infinity(), 0}};
    SfcnFrame f = testplant_frame();
    f.rates = rates;
    f.num_rates = 4;
    auto b = started(f);
    EXPECT_EQ(b->sizes_vector()[kSizesSampleTimes], 4);
    b->call(kSsFlagInitializeSampleTimes);
    const SimStruct& S = b->block();
    EXPECT_EQ(S.sampleTimes[2], 0.01);
    EXPECT_EQ(S.offsetTimes[1], 1.0);
    EXPECT_EQ(S.sampleTimes[3], mxGetInf());
    // With the dimension-information mode set, the width flags have no case and the
    // dimension-record flags reach their (empty) slots.
    b->block().flags[0] |= kSsDimsInfoMode;
    b->call(kSsFlagSetInputPortWidth);
    EXPECT_EQ(b->take_error(), kInvalid);
    b->call(kSsFlagSetOutputPortDimensionInfo);
    EXPECT_EQ(b->take_error(), unexpected("mdlSetOutputPortDimensionInfo"));
    b->call(kSsFlagSetOutputPortSymbolicDimensions);
    EXPECT_EQ(b->take_error(), unexpected("mdlSetOutputPortSymbolicDimensions"));
}

// A registration that the host ended early (it refused the port dimensions) declared no rates, and
// the host sized its rate arrays by that: the sample-times flag writes none, since every rate of
// the frame would lie past them.
TEST(DispatchVariants, SampleTimesStayWithinTheRegisteredRates) {
    static const SfcnRateDecl rates[] = {{0, 0}, {0, 1}, {0.01, 0}};
    g_frame = testplant_frame();
    g_frame.rates = rates;
    g_frame.num_rates = 3;
    msp::HostBlock::Options o;
    o.port_dims_answer = 0;
    msp::HostBlock b(std::make_shared<msp::Module>("Testplant_msp", entry, sfcn_api_version), o);
    b.initialize();
    ASSERT_EQ(b.block().sizes[kSizesSampleTimes], 0);
    std::vector<double> periods(3, -1.0), offsets(3, -1.0);
    b.block().sampleTimes = periods.data();
    b.block().offsetTimes = offsets.data();
    b.call(kSsFlagInitializeSampleTimes);
    EXPECT_EQ(periods, std::vector<double>(3, -1.0));
    EXPECT_EQ(offsets, std::vector<double>(3, -1.0));
}

// The host's propagation flags reach their slots, which no module fills: each call names
// the missing method; a width or dimension flag of the other dimension mode is invalid.
TEST(DispatchVariants, PropagationFlagsNameTheirEmptySlots) {
    const struct {
        int flag;
        bool dims_mode;
        const char* method;  // nullptr: the flag is invalid in that mode
    } cases[] = {
        {kSsFlagSetInputPortDataType, false, "mdlSetInputPortDataType"},
        {kSsFlagSetOutputPortDataType, false, "mdlSetOutputPortDataType"},
        {kSsFlagSetInputPortWidth, false, "mdlSetInputPortWidth"},
        {kSsFlagSetOutputPortWidth, false, "mdlSetOutputPortWidth"},
        {kSsFlagSetOutputPortWidth, true, nullptr},
        {kSsFlagSetInputPortComplexSignal, false, "mdlSetInputPortComplexSignal"},
        {kSsFlagSetOutputPortComplexSignal, false, "mdlSetOutputPortComplexSignal"},
        {kSsFlagSetInputPortSampleTime, false, "mdlSetInputPortSampleTime"},
        {kSsFlagSetOutputPortSampleTime, false, "mdlSetOutputPortSampleTime"},
        {kSsFlagSetInputPortDimensionInfo, true, "mdlSetInputPortDimensionInfo"},
        {kSsFlagSetInputPortDimensionInfo, false, nullptr},
        {kSsFlagSetInputPortFrameData, false, "mdlSetInputPortFrameData"},
        {kSsFlagSetDefaultPortDimensionInfo, false, "mdlSetDefaultPortDimensionInfo"},
        {kSsFlagSetDefaultPortDataTypes, false, "mdlSetDefaultPortDataTypes"},
        {kSsFlagSetDefaultPortComplexSignals, false, "mdlSetDefaultPortComplexSignals"},
        {kSsFlagSetInputPortSymbolicDimensions, true, "mdlSetInputPortSymbolicDimensions"},
        {kSsFlagSetInputPortSymbolicDimensions, false, nullptr},
    };
    auto b = started(testplant_frame());
    for (const auto& c : cases) {
        if (c.dims_mode)
            b->block().flags[0] |= kSsDimsInfoMode;
        else
            b->block().flags[0] &= ~kSsDimsInfoMode;
        b->call(c.flag);
        EXPECT_EQ(b->take_error(), c.method ? unexpected(c.method) : kInvalid) << c.flag;
    }
}

TEST(DispatchVariants, MessageBufferKeeps1023Characters) {
    SfcnFrame f = testplant_frame();
    auto b = started(f);
    const std::string longname(2000, 'm');
    sfcn_set_error_formatted(&b->block(), "%s", longname.c_str());
    const std::string got = b->error_status();
    EXPECT_EQ(got, longname.substr(0, 1023));
    EXPECT_EQ(b->block().mdlInfo->msgBuffer[1023], '\0');
    // Setting a text status clears the diagnostic-mode bit.
    b->model_info().statusBytes[kSsMiResetByte] |= kSsMiDiagMode;
    sfcn_set_error_status(&b->block(), "x");
    EXPECT_EQ(b->model_info().statusBytes[kSsMiResetByte] & kSsMiDiagMode, 0);
}

}  // namespace

namespace {

// A flag-0 call from the command line: six right-hand arguments, no host record. The
// record and the call's arrays live in one host call scope.
class CommandLineRecord : public testing::Test {
protected:
    void SetUp() override {
        msp::host::scope_begin();
        sfcn_set_frame(&frame_);
        for (int k = 0; k < 6; ++k) prhs[k] = args[k] = mxCreateDoubleScalar_800(0.0);
    }
    void TearDown() override {
        msp::host::fail_calloc_after(-1);
        sfcn_set_frame(nullptr);
        msp::host::scope_end();  // frees the records with the call's temporaries
    }
    const SfcnFrame frame_ = testplant_frame();
    mxArray* args[6] = {};
    const mxArray* prhs[6] = {};
};

TEST_F(CommandLineRecord, RegistersPortsButNoHostData) {
    SimStruct* S = sfcn_create_simstruct(6, prhs);
    EXPECT_EQ(S->root, S);
    EXPECT_EQ(S->mdlInfo->simMode, 1);
    EXPECT_STREQ(S->modelName, "Testplant_msp");
    EXPECT_STREQ(S->path, "Testplant_msp");
    ASSERT_EQ(S->numParams, 2);
    EXPECT_EQ(S->params[1], args[5]);
    EXPECT_EQ(sfcn_set_num_input_ports(S, -1), 0);

    EXPECT_EQ(sfcn_initialize_sizes(S), 1);
    EXPECT_EQ(S->sizes[kSizesInputs], 1);
    EXPECT_EQ(S->sizes[kSizesOutputs], 1);
    EXPECT_EQ(S->inputs[0].directFeedthrough, 1);
    EXPECT_EQ(S->inputs[0].unitId, 0);  // no units on the sizes-only path
    EXPECT_EQ(S->workMem.count, 0);     // no work memory without the host's methods
    EXPECT_NE(S->registered.systemInitialize, nullptr);
    EXPECT_NE(S->registered.systemReset, nullptr);
    EXPECT_NE(S->registered.periodicOutputUpdate, nullptr);
    EXPECT_EQ(S->methods.outputs, nullptr);  // nothing installed
}

}  // namespace

namespace {

// Out of memory while building the command-line record or its ports: nothing is half made;
// flag 0 then raises a host error instead of writing through a null record.
TEST_F(CommandLineRecord, OutOfMemoryIsReportedNotDereferenced) {
    int built_after = -1;
    for (int k = 0; k < 16 && built_after < 0; ++k) {
        msp::host::fail_calloc_after(k);
        SimStruct* S = sfcn_create_simstruct(6, prhs);
        msp::host::fail_calloc_after(-1);
        if (S != nullptr) built_after = k;
    }
    EXPECT_EQ(built_after, 7) << "record, model and states information, two sub-records, "
                                 "message buffer and parameters";

    SimStruct* S = sfcn_create_simstruct(6, prhs);
    ASSERT_NE(S, nullptr);
    // Port records that cannot be had raise too: a 0 would end the registration early and
    // hand back a sizes vector without the ports as if it were whole.
    msp::host::fail_calloc_after(0);
    try {
        sfcn_set_num_input_ports(S, 2);
        ADD_FAILURE() << "no error raised";
    } catch (const msp::host::HostError& e) {
        EXPECT_EQ(e.id(), "Host:SFunctions:SimStructOutOfMemory");
    }
    msp::host::fail_calloc_after(-1);
    EXPECT_EQ(S->sizes[kSizesInputs], 0);
    EXPECT_EQ(S->inputs, nullptr);

    mxArray* plhs[1] = {nullptr};
    msp::host::fail_calloc_after(0);
    try {
        sfcn_initialize_block(1, plhs, 4, prhs);
        ADD_FAILURE() << "no error raised";
    } catch (const msp::host::HostError& e) {
        EXPECT_EQ(e.id(), "Host:SFunctions:SimStructOutOfMemory");
    }
}

TEST(HostRecordFlag0, OptionBitReachesTheRecordWithoutAResultSlot) {
    // A host record whose host offers no port methods: registration ends at the ports,
    // yet flag 0 still marks the option word, with no vector asked for.
    msp::host::scope_begin();
    SsModelInfo info{};
    char buffer[1024] = {};
    info.msgBuffer = buffer;
    SimStruct S{};
    S.mdlInfo = &info;
    S.root = &S;
    S.modelName = S.path = "Testplant_msp";
    const auto bits = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&S));
    mxArray* rec = mxCreateDoubleMatrix_800(3, 1, mxREAL);
    mxGetPr_800(rec)[0] = static_cast<int32_t>(static_cast<uint32_t>(bits & 0xFFFFFFFFu));
    mxGetPr_800(rec)[1] = static_cast<int32_t>(static_cast<uint32_t>(bits >> 32));
    mxGetPr_800(rec)[2] = kSsVersionWord;
    mxArray* zero = mxCreateDoubleScalar_800(0.0);
    const mxArray* prhs[4] = {zero, rec, zero, zero};
    const SfcnFrame f = testplant_frame();
    sfcn_mex_function(f, 0, nullptr, 4, prhs);
    EXPECT_EQ(S.sizes[kSizesVersion], kSsVersionWord);
    EXPECT_EQ(static_cast<uint32_t>(S.sizes[kSizesOptions]), 0x2000u);
    EXPECT_NE(S.methods.outputs, nullptr);
    sfcn_set_frame(nullptr);
    msp::host::scope_end();
}

// A host that refuses a port count ends the registration there: nothing after the ports is
// registered, and the sizes say 0 for the ports that were refused.
TEST_F(CommandLineRecord, RefusedPortCountEndsTheRegistration) {
    using SetCount = int (*)(SimStruct*, int);
    const SetCount refuse = [](SimStruct*, int) { return 0; };
    for (const bool inputs : {true, false}) {
        SCOPED_TRACE(inputs ? "inputs" : "outputs");
        SimStruct* S = sfcn_create_simstruct(6, prhs);
        ASSERT_NE(S, nullptr);
        (inputs ? S->setNumInputPorts : S->setNumOutputPorts) = refuse;
        EXPECT_EQ(sfcn_initialize_sizes(S), 0);
        EXPECT_EQ(S->sizes[kSizesOutputs], 0);
        EXPECT_EQ(S->registered.systemInitialize, nullptr);
    }
}

// The work-memory query tells the host whether the block wants an entry: 0 for a frame without
// instance data, 1 with it; only then is an entry's index asked for and the entry sized. A host
// that offers the query but no sizing method ends the registration there.
TEST(DispatchVariants, WorkMemoryRegistration) {
    static std::vector<int> asked;
    struct Case {
        bool wants, sizing;
        int entries;
        bool registered;
    } cases[] = {{false, true, 0, true}, {true, true, 1, true}, {true, false, 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.wants << c.sizing);
        asked.clear();
        g_frame = testplant_frame();
        if (!c.wants) g_frame.instance_size = 0;
        auto mod = std::make_shared<msp::Module>("Testplant_msp", entry, sfcn_api_version);
        msp::HostBlock b(mod, msp::HostBlock::Options{});
        b.block().workMemQuery = [](SimStruct*, int arg) {
            asked.push_back(arg);
            return arg;
        };
        if (!c.sizing) b.block().workMemSize = nullptr;
        b.initialize();
        EXPECT_EQ(asked, std::vector<int>{c.wants ? 1 : 0});
        EXPECT_EQ(b.registration().count(kSsGcbWorkMemIndex), c.wants ? 1 : 0);
        EXPECT_EQ(b.block().workMem.count, c.entries);
        EXPECT_EQ(b.block().registered.systemInitialize != nullptr, c.registered);
    }
}

}  // namespace
