// Host arrays and messages as the modules use them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "host/mx.h"
#include "host/slmr.h"

namespace {

TEST(HostArrays, StructFieldsTakeAnyTextAndOwnTheirValues) {
    const char* names[] = {"localX", "mdlrefDW->rtdw.tok_9f", "NULL->rtzce"};
    mxArray* s = mxCreateStructMatrix_800(1, 1, 3, names);
    EXPECT_EQ(mxGetNumberOfFields(s), 3);
    EXPECT_STREQ(mxGetFieldNameByNumber(s, 1), "mdlrefDW->rtdw.tok_9f");
    EXPECT_EQ(mxGetFieldByNumber_800(s, 0, 2), nullptr);  // empty field
    EXPECT_EQ(mxGetFieldByNumber_800(s, 0, 3), nullptr);  // no such field
    mxArray* bytes = mxCreateNumericMatrix_800(1, 16, mxUINT8_CLASS, mxREAL);
    const auto* d = static_cast<const unsigned char*>(mxGetData_800(bytes));
    for (int k = 0; k < 16; ++k) EXPECT_EQ(d[k], 0);
    mxSetFieldByNumber_800(s, 0, 0, bytes);
    EXPECT_EQ(mxGetFieldByNumber_800(s, 0, 0), bytes);
    EXPECT_EQ(mxGetCell_800(s, 0), nullptr);  // a struct's values are no cells
    // Replacing a field frees the old value; destroying the struct frees the rest.
    mxSetFieldByNumber_800(s, 0, 0, mxCreateDoubleScalar_800(7.0));
    EXPECT_EQ(mxGetScalar_800(mxGetFieldByNumber_800(s, 0, 0)), 7.0);
    mxDestroyArray(s);
}

// A field number or element index out of range sets nothing, rather than the slot of another
// element's field or one past the end; the value stays the caller's.
TEST(HostArrays, SettingAFieldOutOfRangeTouchesNoSlot) {
    const char* names[] = {"a", "b"};
    mxArray* s = mxCreateStructMatrix_800(2, 1, 2, names);
    const struct {
        size_t elem;
        int field;
    } bad[] = {{0, 2}, {1, 2}, {2, 0}, {0, -1}};
    for (const auto& c : bad) {
        mxArray* v = mxCreateDoubleScalar_800(1.0);
        mxSetFieldByNumber_800(s, c.elem, c.field, v);
        EXPECT_EQ(mxGetFieldByNumber_800(s, c.elem, c.field), nullptr);
        for (size_t e = 0; e < 2; ++e)
            for (int f = 0; f < 2; ++f)
                EXPECT_EQ(mxGetFieldByNumber_800(s, e, f), nullptr)
                    << "set (" << c.elem << ", " << c.field << ") reached (" << e << ", " << f
                    << ")";
        mxDestroyArray(v);
    }
    mxDestroyArray(s);
}

TEST(HostArrays, CellSubscriptsAndClassIds) {
    mxArray* c = mxCreateCellMatrix_800(4, 3);
    const size_t subs[2] = {2, 1};
    EXPECT_EQ(mxCalcSingleSubscript_800(c, 2, subs), 6u);  // row + col*M
    mxSetCell_800(c, 6, mxCreateString_800("QuellanRtp"));
    EXPECT_EQ(msp::host::text_of(mxGetCell_800(c, 6)), "QuellanRtp");
    EXPECT_EQ(mxGetCell_800(c, 0), nullptr);
    mxArray* past = mxCreateDoubleScalar_800(12.0);
    mxSetCell_800(c, 12, past);  // one past the end: set nowhere, still ours
    EXPECT_EQ(mxGetCell_800(c, 12), nullptr);
    mxDestroyArray(past);
    // A member destroyed by itself leaves its slot empty and the other members in place.
    mxSetCell_800(c, 5, mxCreateDoubleScalar_800(5.0));
    mxDestroyArray(mxGetCell_800(c, 6));
    EXPECT_EQ(mxGetCell_800(c, 6), nullptr);
    EXPECT_EQ(mxGetScalar_800(mxGetCell_800(c, 5)), 5.0);

    struct Case {
        mxArray* a;
        mxClassID id;
        bool numeric;
    } cases[] = {
        {mxCreateDoubleMatrix_800(40, 1, mxREAL), mxDOUBLE_CLASS, true},
        {mxCreateNumericMatrix_800(1, 8, mxUINT8_CLASS, mxREAL), mxUINT8_CLASS, true},
        {mxCreateString_800("rad"), mxCHAR_CLASS, false},
        {c, mxCELL_CLASS, false},
    };
    for (auto& k : cases) {
        EXPECT_EQ(mxGetClassID_800(k.a), k.id);
        EXPECT_EQ(mxIsNumeric_800(k.a), k.numeric);
        mxDestroyArray(k.a);
    }
    EXPECT_EQ(mxDOUBLE_CLASS, 6);
    EXPECT_EQ(mxUINT8_CLASS, 9);
    EXPECT_TRUE(mxGetInf() > 1e308);
}

// A module reads a flag or a parameter of any numeric class as a double: each class's element
// is read at its own width and signedness.
TEST(HostArrays, ScalarOfEveryClassReadsItsOwnElement) {
    const auto scalar = [](mxClassID cls, const auto value) {
        mxArray* a = mxCreateNumericMatrix_800(1, 1, cls, mxREAL);
        EXPECT_EQ(mxGetElementSize(a), sizeof value) << cls;
        std::memcpy(mxGetData_800(a), &value, sizeof value);
        const double v = mxGetScalar_800(a);
        mxDestroyArray(a);
        return v;
    };
    EXPECT_EQ(scalar(mxDOUBLE_CLASS, -2.5), -2.5);
    EXPECT_EQ(scalar(mxSINGLE_CLASS, 1.5f), 1.5);
    EXPECT_EQ(scalar(mxLOGICAL_CLASS, uint8_t{1}), 1.0);
    EXPECT_EQ(scalar(mxCHAR_CLASS, uint16_t{'A'}), 65.0);
    EXPECT_EQ(scalar(mxINT8_CLASS, int8_t{-100}), -100.0);
    EXPECT_EQ(scalar(mxUINT8_CLASS, uint8_t{200}), 200.0);
    EXPECT_EQ(scalar(mxINT16_CLASS, int16_t{-30000}), -30000.0);
    EXPECT_EQ(scalar(mxUINT16_CLASS, uint16_t{60000}), 60000.0);
    EXPECT_EQ(scalar(mxINT32_CLASS, int32_t{-2000000000}), -2000000000.0);
    EXPECT_EQ(scalar(mxUINT32_CLASS, uint32_t{4000000000u}), 4000000000.0);
    EXPECT_EQ(scalar(mxINT64_CLASS, int64_t{-(int64_t{1} << 40)}), -1099511627776.0);
    EXPECT_EQ(scalar(mxUINT64_CLASS, uint64_t{1} << 63), 9223372036854775808.0);
    // An empty array reads as 0, not past its end.
    mxArray* empty = mxCreateNumericMatrix_800(0, 0, mxINT32_CLASS, mxREAL);
    EXPECT_EQ(mxGetScalar_800(empty), 0.0);
    mxDestroyArray(empty);
}

// Sizes whose element count or byte count does not fit make no array: the products wrapped
// around to a small buffer (or none) under an array that claimed the whole size.
TEST(HostArrays, CreationRefusesSizesThatDoNotFit) {
    constexpr size_t kMax = std::numeric_limits<size_t>::max();
    constexpr size_t k32 = size_t{1} << 32;
    static const char* names[] = {"a", "b"};
    struct Case {
        const char* what;
        mxArray* (*make)();
    } cases[] = {
        {"double bytes wrap to 16",
         [] { return mxCreateDoubleMatrix_800(kMax / 8 + 3, 1, mxREAL); }},
        {"complex double", [] { return mxCreateDoubleMatrix_800(1, kMax / 16 + 1, mxCOMPLEX); }},
        {"element count wraps to 0",
         [] { return mxCreateNumericMatrix_800(k32, k32, mxUINT8_CLASS, mxREAL); }},
        {"int16 bytes wrap",
         [] { return mxCreateUninitNumericMatrix_800(k32 + 1, k32 - 1, mxINT16_CLASS, mxREAL); }},
        {"bytes beyond the storage's size",
         [] { return mxCreateNumericMatrix_800(kMax / 2 + 1, 1, mxUINT8_CLASS, mxREAL); }},
        {"struct values wrap to 0",
         [] { return mxCreateStructMatrix_800(kMax / 2 + 1, 1, 2, names); }},
        {"struct elements wrap, no fields",
         [] { return mxCreateStructMatrix_800(k32, k32, 0, names); }},
        {"cell elements wrap to 0", [] { return mxCreateCellMatrix_800(k32, k32); }},
        {"cell beyond the storage's size", [] { return mxCreateCellMatrix_800(kMax / 4, 1); }},
    };
    for (const Case& c : cases) {
        mxArray* made = nullptr;
        EXPECT_NO_THROW(made = c.make()) << c.what;
        EXPECT_EQ(made, nullptr) << c.what;
        mxDestroyArray(made);
    }
    // An empty array of any extent still is one.
    mxArray* empty = mxCreateDoubleMatrix_800(0, kMax, mxREAL);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(mxGetN_800(empty), kMax);
    EXPECT_EQ(mxGetData_800(empty), nullptr);
    mxDestroyArray(empty);
}

TEST(HostArrays, CallScopeFreesTemporariesButKeepsHandedOverArrays) {
    msp::host::scope_begin();
    mxArray* temp = mxCreateDoubleScalar_800(1.0);
    mxArray* kept = mxCreateDoubleScalar_800(2.0);
    void* block = mxCalloc_800(4, 8);
    static_cast<double*>(block)[3] = 1.0;
    (void)temp;
    msp::host::keep(kept);
    msp::host::scope_end();  // temp and block are gone (the sanitizer build checks the rest)
    EXPECT_EQ(mxGetScalar_800(kept), 2.0);
    mxDestroyArray(kept);
    // The next call's temporary, made in a nested scope, goes when the outer scope ends.
    msp::host::scope_begin();
    msp::host::scope_begin();
    mxCreateDoubleScalar_800(3.0);
    msp::host::scope_end();
    msp::host::scope_end();
    // A block made outside any scope is the caller's: a later scope leaves it alone.
    void* own = mxCalloc_800(2, 8);
    msp::host::scope_begin();
    msp::host::scope_end();
    static_cast<double*>(own)[1] = 5.0;
    mxFree_800(own);
}

// The checksum a module registers lands in its record; a call without a record or without the
// words is ignored rather than followed.
TEST(HostTargetServices, ChecksumNeedsARecordAndItsWords) {
    const uint32_t words[4] = {11, 22, 33, 44};
    SimStruct S{};
    slmrModelRefRegisterSimStateChecksum(&S, "m", nullptr);
    slmrModelRefRegisterSimStateChecksum(nullptr, "m", words);
    EXPECT_EQ(S.registered.checksumSet, 0);
    slmrModelRefRegisterSimStateChecksum(&S, "m", words);
    EXPECT_EQ(S.registered.checksumSet, 1);
    EXPECT_EQ(S.registered.checksum[3], 44u);
}

// Blocks on several threads raise plug-in events and make diagnostics at once: every one is kept
// whole, the event list stays bounded, and each thread's latest events stay in its order.
TEST(HostMessages, EventsAndDiagnosticsFromSeveralThreadsAtOnce) {
    constexpr int kThreads = 4, kEach = 4000;
    std::vector<std::string> ids[kThreads];
    std::vector<const SlmrDiagnostic*> made[kThreads];
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < kEach; ++k) {
                const std::string model = "m" + std::to_string(t);
                const std::string event = "e" + std::to_string(k);
                slmrRunPluginEvent(nullptr, model.c_str(), event.c_str());
                if (k % 8 != 0) continue;
                ids[t].push_back(model + ":" + event);
                made[t].push_back(static_cast<const SlmrDiagnostic*>(
                    slmrCreateDiagnostic(nullptr, ids[t].back().c_str())));
            }
        });
    for (auto& t : threads) t.join();
    for (int t = 0; t < kThreads; ++t)
        for (size_t k = 0; k < made[t].size(); ++k) ASSERT_EQ(made[t][k]->id, ids[t][k]);
    const auto& events = msp::host::plugin_events();
    ASSERT_EQ(events.size(), msp::host::kKeptTexts);
    int last[kThreads] = {-1, -1, -1, -1};
    for (const std::string& e : events) {
        int t = -1, k = -1, n = 0;
        ASSERT_EQ(std::sscanf(e.c_str(), "m%d:e%d%n", &t, &k, &n), 2) << e;
        ASSERT_EQ(static_cast<size_t>(n), e.size()) << e;
        ASSERT_TRUE(t >= 0 && t < kThreads) << e;
        EXPECT_GT(k, last[t]) << e;
        last[t] = k;
    }
}

TEST(HostMessages, ErrorUnwindsWarningReturns) {
    mxArray* args[3] = {mxCreateString_800("Host:SFunctions:SimStructTooFewRHSArguments"),
                        mxCreateString_800("MEX level2 S-function \"X_msp\""),
                        mxCreateDoubleScalar_800(4)};
    mxArray* msg = nullptr;
    ASSERT_EQ(mexCallHost_800(1, &msg, 3, args, "message"), 0);
    ASSERT_NE(msg, nullptr);
    const size_t before = msp::host::warnings().size();
    EXPECT_EQ(mexCallHost_800(0, nullptr, 1, &msg, "warning"), 0);
    EXPECT_EQ(msp::host::warnings().size(), before + 1);
    try {
        mexCallHost_800(0, nullptr, 1, &msg, "error");
        ADD_FAILURE() << "error returned";
    } catch (const msp::host::HostError& e) {
        EXPECT_EQ(e.id(), "Host:SFunctions:SimStructTooFewRHSArguments");
        EXPECT_EQ(e.args(), (std::vector<std::string>{"MEX level2 S-function \"X_msp\"", "4"}));
        EXPECT_STREQ(
            e.what(),
            "Host:SFunctions:SimStructTooFewRHSArguments: MEX level2 S-function \"X_msp\", 4");
    }
    // "error" with something that is not a message object still does not return.
    EXPECT_THROW(mexCallHost_800(0, nullptr, 1, args, "error"), msp::host::HostError);
    EXPECT_NE(mexCallHost_800(0, nullptr, 1, &msg, "nosuchfunction"), 0);
    for (auto* a : args) mxDestroyArray(a);
    mxDestroyArray(msg);
}

// "error" and "warning" take only a message object: a text, a struct (whose field names are no
// message texts) or a missing array is refused, by the bad-message error or a failed warning.
TEST(HostMessages, ErrorAndWarningRefuseWhatIsNotAMessage) {
    const char* names[] = {"Host:Looks:LikeAnId", "arg"};
    mxArray* text = mxCreateString_800("Host:Some:Id");
    mxArray* record = mxCreateStructMatrix_800(1, 1, 2, names);
    const struct {
        mxArray* arg;
        const char* why;
    } bad[] = {{text, "text"}, {record, "struct"}, {nullptr, "null"}};
    for (const auto& c : bad) {
        mxArray* args[1] = {c.arg};
        const size_t before = msp::host::warnings().size();
        EXPECT_NE(mexCallHost_800(0, nullptr, 1, args, "warning"), 0) << c.why;
        EXPECT_EQ(msp::host::warnings().size(), before) << c.why;
        try {
            mexCallHost_800(0, nullptr, 1, args, "error");
            ADD_FAILURE() << c.why << ": error returned";
        } catch (const msp::host::HostError& e) {
            EXPECT_EQ(e.id(), "Host:mexCallHost:BadMessageObject") << c.why;
        }
    }
    mxDestroyArray(text);
    mxDestroyArray(record);
}

// A "message" call without an id text is refused and hands back nothing, even where the
// argument array it was given has a valid id past the count.
TEST(HostMessages, MessageWithoutAnIdIsRefused) {
    mxArray* id = mxCreateString_800("Host:Some:Id");
    mxArray* number = mxCreateDoubleScalar_800(1);
    mxArray* with_id[1] = {id};
    mxArray* with_number[1] = {number};
    mxArray* with_null[1] = {nullptr};
    const struct {
        int nlhs;
        bool plhs;
        int nrhs;
        mxArray** prhs;
        const char* why;
    } bad[] = {
        {0, true, 1, with_id, "no output asked"},      {1, false, 1, with_id, "no output array"},
        {1, true, 0, with_id, "no arguments counted"}, {1, true, -1, with_id, "negative count"},
        {1, true, 1, nullptr, "no argument array"},    {1, true, 1, with_null, "null id"},
        {1, true, 1, with_number, "id not a text"}};
    for (const auto& c : bad) {
        mxArray* out = nullptr;
        EXPECT_NE(mexCallHost_800(c.nlhs, c.plhs ? &out : nullptr, c.nrhs, c.prhs, "message"), 0)
            << c.why;
        EXPECT_EQ(out, nullptr) << c.why;
    }
    mxDestroyArray(id);
    mxDestroyArray(number);
}

}  // namespace
