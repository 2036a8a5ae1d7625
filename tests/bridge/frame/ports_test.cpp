// Port functions, range-tested work-vector accessors, tolerances and type mapping.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "bridge/sfcn_frame.h"
#include "bridge/sfcn_ports.h"
#include "host/mx.h"

namespace {

// Each record lives inside one host call scope, which frees the message temporaries.
struct Rec {
    // Declared first, so it is constructed before, and destroyed after, every other member of the
    // record.
    msp::host::ScopeGuard scope;
    SsModelInfo info{};
    SimStruct S{};
    // Message buffer that the model info points at; zero-filled, so it starts as an empty string.
    char buffer[1024] = {};
    SsPortRecord in[2]{}, out[1]{};
    // The three values differ, so a clamped read shows which end it used: index 5 reads 12 (the
    // last entry) and index -1 reads 10 (the first).
    int iwork[3] = {10, 11, 12};
    Rec() {
        info.msgBuffer = buffer;
        S.mdlInfo = &info;
        S.root = &S;
        S.modelName = "M_msp";
        S.path = "top/M";
        S.inputs = in;
        S.outputs = out;
        // The counts match the arrays above, so input ports 0 and 1, output port 0 and work
        // indexes 0 to 2 are in range.
        S.sizes[kSizesInputs] = 2;
        S.sizes[kSizesOutputs] = 1;
        S.iwork = iwork;
        S.sizes[kSizesIWork] = 3;
    }
};

int g_dims_calls;
// Counts each call and hands the requested width back unchanged, so a test sees both whether the
// host method was asked and that its answer is returned.
int count_dims(SimStruct*, int, DimsInfo* d) {
    ++g_dims_calls;
    return d->width;
}

TEST(WorkAccessors, OutOfRangeIndexIsClampedAndReportedOnce) {
    Rec r;
    // Index 5 is past the three entries, so the read clamps to index 2. The diagnostic carries the
    // file, line, index and accessor name, then the valid range 0 to 2.
    EXPECT_EQ(ssGetIWorkValue("f.c", 7, &r.S, 5), 12);
    const std::string first = r.S.errorStatus;
    EXPECT_EQ(
        first,
        "<diag_root><diag id=\"Host:SFunctions:SimStructIndexOutOfBound\"><arguments>"
        "<arg type=\"string\">f.c</arg><arg type=\"numeric\">7</arg><arg type=\"numeric\">5</arg>"
        "<arg type=\"string\">ssGetIWorkValue</arg><arg type=\"numeric\">0</arg>"
        "<arg type=\"numeric\">2</arg></arguments></diag></diag_root>");
    // -1 clamps to index 0 and is reported too, but it does not overwrite the text already in
    // errorStatus.
    EXPECT_EQ(ssGetIWorkValue("g.c", 9, &r.S, -1), 10);
    EXPECT_EQ(std::string(r.S.errorStatus), first);  // the first report stays
    ssSetIWorkValue("f.c", 1, &r.S, 1, 99);
    EXPECT_EQ(r.iwork[1], 99);
    // Empty vectors: the access is skipped, not made.
    EXPECT_EQ(ssGetRWorkValue("f.c", 1, &r.S, 0), 0.0);
    EXPECT_EQ(ssGetPWorkValue("f.c", 1, &r.S, 0), nullptr);
    // An in-range port, read straight from its record.
    r.in[1].bufferDstPort = 4;
    EXPECT_EQ(ssGetInputPortBufferDstPort("f.c", 1, &r.S, 1), 4);
}

// A host may hand a vector of no entries with an address (one past its neighbour in a shared
// area, say): an index on either side of the empty range reports and touches nothing there.
TEST(WorkAccessors, EmptyVectorsWithAnAddressAreNotTouched) {
    // With a count of zero, both -1 and 0 fall outside the range, so each runs the whole check on
    // a fresh record.
    for (const int index : {-1, 0}) {
        SCOPED_TRACE(index);
        Rec r;
        int ints[1] = {5};
        double reals[1] = {6.0};
        void* pointers[1] = {&r};
        SsPortRecord port{};
        port.bufferDstPort = 7;
        r.S.iwork = ints;
        r.S.rwork = reals;
        r.S.pwork = pointers;
        r.S.inputs = &port;
        // Every count is zero, while each pointer still addresses one live entry that must keep
        // its value.
        r.S.sizes[kSizesIWork] = r.S.sizes[kSizesRWork] = r.S.sizes[kSizesPWork] = 0;
        r.S.sizes[kSizesInputs] = 0;
        ssSetIWorkValue("f.c", 1, &r.S, index, 1);
        ssSetRWorkValue("f.c", 1, &r.S, index, 1.0);
        ssSetPWorkValue("f.c", 1, &r.S, index, nullptr);
        EXPECT_EQ(ints[0], 5);
        EXPECT_EQ(reals[0], 6.0);
        EXPECT_EQ(pointers[0], &r);
        EXPECT_EQ(ssGetIWorkValue("f.c", 1, &r.S, index), 0);
        EXPECT_EQ(ssGetRWorkValue("f.c", 1, &r.S, index), 0.0);
        EXPECT_EQ(ssGetPWorkValue("f.c", 1, &r.S, index), nullptr);
        // A port that is not there reads as -1, not as 0.
        EXPECT_EQ(ssGetInputPortBufferDstPort("f.c", 1, &r.S, index), -1);
        EXPECT_NE(std::string(r.S.errorStatus).find("SimStructIndexOutOfBound"), std::string::npos);
    }
}

TEST(PortFunctions, InputSignalAndFeedthroughErrors) {
    Rec r;
    double u = 3.0;
    r.in[0].signal = &u;
    // Port 0 is in range and has a signal, so its address comes back unchanged.
    EXPECT_EQ(sfcn_get_input_port_signal(&r.S, 0), &u);
    struct Case {
        const char* name;
        int port;
        uint32_t options;
        const char* id;
        std::vector<std::string> args;
    } cases[] = {
        {"range",
         2,
         0,
         "Host:SFunctions:SimStructLevel2InvalidInputPortNumber",
         {"M_msp", "top/M", "3", "1"}},
        {"negative",
         -1,
         0,
         "Host:SFunctions:SimStructLevel2InvalidInputPortNumber",
         {"M_msp", "top/M", "0", "1"}},
        {"reusable",
         1,
         kSsPortReuse4,
         "Host:SFunctions:SimStructLevel2InvalidAccessToReusableInputSignal",
         {"M_msp", "top/M", "2"}},
        {"not feedthrough",
         1,
         0,
         "Host:SFunctions:SimStructLevel2InvalidAccessToNonDirectFeedthroughInputSignal",
         {"M_msp", "top/M", "2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case writes only port 1's option bits. The loop reuses one record, so the last case
        // runs with the bits cleared again.
        r.in[1].optionBits = c.options;
        try {
            // Each case must throw. The expected arguments show the port one-based: port 2 appears
            // as "3" and port -1 as "0".
            sfcn_get_input_port_signal(&r.S, c.port);
            ADD_FAILURE() << "no error";
        } catch (const msp::host::HostError& e) {
            EXPECT_EQ(e.id(), c.id);
            EXPECT_EQ(e.args(), c.args);
        }
    }
    // Port 1 is in range, so the flag is stored on its record.
    sfcn_set_input_port_direct_feedthrough(&r.S, 1, 1);
    EXPECT_EQ(r.in[1].directFeedthrough, 1);
    try {
        // The setter has its own range check and its own error id, separate from the signal
        // getter's.
        sfcn_set_input_port_direct_feedthrough(&r.S, 2, 1);
        ADD_FAILURE() << "no error";
    } catch (const msp::host::HostError& e) {
        EXPECT_EQ(e.id(),
                  "Host:SFunctions:SimStructLevel2InvalidInputPortNumberForDirectFeedThrough");
        EXPECT_EQ(e.args(), (std::vector<std::string>{"M_msp", "top/M", "3", "1"}));
    }
}

TEST(PortFunctions, DimensionsAndWidths) {
    Rec r;
    EXPECT_EQ(sfcn_set_input_port_dims(&r.S, 0, 1), 1);  // no host method: accepted
    r.S.setInputPortDims = count_dims;
    r.S.setOutputPortDims = count_dims;
    g_dims_calls = 0;
    // With count_dims installed, the width comes from the host method: 7 as asked, then 3 x 4 =
    // 12.
    EXPECT_EQ(sfcn_set_input_port_dims(&r.S, 0, 7), 7);
    EXPECT_EQ(sfcn_set_output_port_matrix_dims(&r.S, 0, 3, 4), 12);
    // A negative row count is not refused here. The host is still asked, and its answer of -1
    // comes back.
    EXPECT_EQ(sfcn_set_output_port_matrix_dims(&r.S, 0, -1, 4), -1);
    EXPECT_EQ(g_dims_calls, 3);
    // 65536 x 65536 = 2^32 does not fit an int, so the call returns 0 before the host method runs.
    EXPECT_EQ(sfcn_set_input_port_matrix_dims(&r.S, 0, 65536, 65536), 0);
    EXPECT_EQ(g_dims_calls, 3);  // refused without asking the host

    int dims[2] = {2, 5};
    r.out[0] = SsPortRecord{};
    r.out[0].width = 3;
    r.out[0].numDims = 2;
    r.out[0].dims = dims;
    // With no dims flags, the stored width of 3 is returned.
    EXPECT_EQ(sfcn_get_output_port_width(&r.S, 0), 3);
    r.out[0].dimsFlags = kSsDimsFlagA;
    // Flag A alone makes the width the product of the dims: 2 x 5 = 10. With both flags set, the
    // stored 3 is used again.
    EXPECT_EQ(sfcn_get_output_port_width(&r.S, 0), 10);
    r.out[0].dimsFlags = kSsDimsFlagA | kSsDimsFlagB;
    EXPECT_EQ(sfcn_get_output_port_width(&r.S, 0), 3);
    r.out[0].width = kSsWidthFromDims;
    // This width value also sends the getter to the dims, giving 10.
    EXPECT_EQ(sfcn_get_output_port_width(&r.S, 0), 10);
    // A port the record does not have has width 0; its neighbours in memory are not read.
    r.in[1].width = 4;
    EXPECT_EQ(sfcn_get_input_port_width(&r.S, 1), 4);
    // Input ports -1 and 2 and output ports -1 and 1 are outside their counts.
    for (const int port : {-1, 2}) EXPECT_EQ(sfcn_get_input_port_width(&r.S, port), 0) << port;
    for (const int port : {-1, 1}) EXPECT_EQ(sfcn_get_output_port_width(&r.S, port), 0) << port;
}

TEST(PortFunctions, ReusableSettersWarnThenSet) {
    // Static, so the frame handed to sfcn_set_frame stays alive. The test clears the frame again
    // at its end.
    static SfcnFrame frame{};
    frame.module = "M_msp";
    sfcn_set_frame(&frame);
    Rec r;
    // Warnings build up across tests, so the check counts from the size taken before the call.
    const size_t before = msp::host::warnings().size();
    // The deprecated setter first issues one warning naming the module, then sets the port's
    // option bits.
    sfcn_set_output_port_reusable(&r.S, 0, 1);
    ASSERT_EQ(msp::host::warnings().size(), before + 1);
    EXPECT_EQ(
        msp::host::warnings().back(),
        "Host:SFunctions:SimStructReplace_ssSetOutputPortReusable_With_ssSetOutputPortOptimOpts: "
        "MEX level2 S-function \"M_msp\"");
    EXPECT_NE(r.out[0].optionBits, 0u);
    // A zero clears the bits it set.
    sfcn_set_output_port_reusable(&r.S, 0, 0);
    EXPECT_EQ(r.out[0].optionBits, 0u);
    // A port past the record's count is not written: the record after it stays as it was.
    sfcn_set_input_port_reusable(&r.S, 2, 1);
    EXPECT_EQ(r.out[0].optionBits, 0u);
    sfcn_set_input_port_reusable(&r.S, 1, 1);
    EXPECT_NE(r.in[1].optionBits, 0u);
    // With a block path, the warning is prefixed with "block '<path>': ". With a null path, the
    // text is passed on as it is.
    sfcn_warning(&r.S, "careful");
    EXPECT_EQ(msp::host::warnings().back(), "block 'top/M': careful");
    r.S.path = nullptr;
    sfcn_warning(&r.S, "plain");
    EXPECT_EQ(msp::host::warnings().back(), "plain");
    sfcn_set_frame(nullptr);
}

TEST(StateTolerances, SetAndGet) {
    Rec r;
    // One entry more than the record's states, which no state index may reach.
    double tol[3] = {0, 0, 0};
    uint8_t ctl[3] = {0, 0, 0};
    SsAbsTolInfo info{tol, ctl};
    SsStatesInfo si{};
    si.absTolInfo = &info;
    r.S.statesInfo = &si;
    r.S.sizes[kSizesContStates] = 2;
    // -1.0 leaves the control mark at 0 and reports nothing, unlike -0.5 further on, which is
    // refused.
    sfcn_set_state_abs_tol(&r.S, 0, -1.0);
    EXPECT_EQ(ctl[0], 0);
    // A valid tolerance is stored, and its control entry is set to 1.
    sfcn_set_state_abs_tol(&r.S, 1, 1e-6);
    EXPECT_EQ(tol[1], 1e-6);
    EXPECT_EQ(ctl[1], 1);
    EXPECT_EQ(r.S.errorStatus, nullptr);
    // Indexes -1 and 2 are outside the two states, so tol[2] and ctl[2] stay 0.
    for (const int state : {-1, 2}) sfcn_set_state_abs_tol(&r.S, state, 1e-3);
    EXPECT_EQ(tol[2], 0.0);
    EXPECT_EQ(ctl[2], 0);
    info.absTol = nullptr;  // no tolerance array: nothing is written, nothing refused
    sfcn_set_state_abs_tol(&r.S, 0, 1e-3);
    EXPECT_EQ(ctl[0], 0);
    si.absTolInfo = nullptr;
    sfcn_set_state_abs_tol(&r.S, 0, 1e-3);
    EXPECT_EQ(r.S.errorStatus, nullptr);
    si.absTolInfo = &info;
    info.absTol = tol;
    // errorStatus is cleared before each value, so each of NaN, -0.5 and infinity must report on
    // its own.
    for (double bad : {std::nan(""), -0.5, static_cast<double>(INFINITY)}) {
        r.S.errorStatus = nullptr;
        sfcn_set_state_abs_tol(&r.S, 0, bad);
        ASSERT_NE(r.S.errorStatus, nullptr);
        EXPECT_STREQ(r.S.errorStatus, "Incorrect absolute tolerance value.");
    }
    // The getter returns the tolerance array itself and marks control entries 0 and 1. ctl[0],
    // still 0 before, becomes 1.
    EXPECT_EQ(sfcn_get_state_abs_tol(&r.S), tol);
    EXPECT_EQ(ctl[0], 1);
    EXPECT_EQ(ctl[2], 0);  // the get marks the states' entries alone
}

TEST(DataTypes, ClassMapping) {
    // Each class maps to its data type id. Int64 has no mapping and gives -10, the same as the
    // cell array below.
    const std::pair<mxClassID, int> table[] = {
        {mxLOGICAL_CLASS, 8}, {mxDOUBLE_CLASS, 0}, {mxSINGLE_CLASS, 1}, {mxINT8_CLASS, 2},
        {mxUINT8_CLASS, 3},   {mxINT16_CLASS, 4},  {mxUINT16_CLASS, 5}, {mxINT32_CLASS, 6},
        {mxUINT32_CLASS, 7},  {mxINT64_CLASS, -10}};
    for (auto [cls, id] : table) {
        mxArray* a = mxCreateNumericMatrix_800(1, 1, cls, mxREAL);
        EXPECT_EQ(sfcn_data_type_of_class(a), id) << cls;
        mxDestroyArray(a);
    }
    mxArray* c = mxCreateCellMatrix_800(1, 1);
    EXPECT_EQ(sfcn_data_type_of_class(c), -10);
    mxDestroyArray(c);
}

}  // namespace
