// Code-generation writers: argument checks and the work-vector define sequence.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge/sfcn_cg_writer.h"

namespace {

// Every write the writer accepts, in order: text records as given, pairs as name=value with a
// shape suffix.
std::vector<std::string> g_log;
int g_refuse_at = -1;  // the writer refuses its write of this number (from 0), -1 none

int writer(void*, int kind, const void* rec) {
    // The refusal is counted against the accepted writes, so write number g_refuse_at is refused
    // and leaves no entry. Every later write is refused too, because the log no longer grows.
    if (static_cast<int>(g_log.size()) == g_refuse_at) return 0;
    if (kind == kSsCgText) {
        g_log.push_back(static_cast<const char*>(rec));
    } else {
        const auto* p = static_cast<const SsCgPair*>(rec);
        // Only types 3 and 1 have their values shown; any other type logs an empty value, which is
        // why the settings below log k=.
        std::string v = p->type == 3 ? std::to_string(*static_cast<const int*>(p->value))
                                     : (p->type == 1 ? static_cast<const char*>(p->value) : "");
        // A pair's shape shows only where it is not a scalar.
        if (p->rows != 1 || p->cols != 1)
            v += "[" + std::to_string(p->rows) + "x" + std::to_string(p->cols) + "]";
        g_log.push_back(std::string(p->name) + "=" + v);
    }
    return 1;
}

// A root record whose model information points at the logging writer and at a message buffer for
// the error texts.
struct Rec {
    SsModelInfo info{};
    SimStruct S{};
    char buffer[1024] = {};
    Rec() {
        info.msgBuffer = buffer;
        info.cgWriter = writer;
        S.mdlInfo = &info;
        S.root = &S;
    }
};

// The error text expected for a diagnostic id that takes no arguments.
std::string diag(const char* id) {
    return std::string("<diag_root><diag id=\"Host:SFunctions:") + id +
           "\"><arguments></arguments></diag></diag_root>";
}

TEST(CgWriter, PairChecks) {
    const double v[4] = {1, 2, 3, 4};
    struct Case {
        int type;
        const char* name;
        const void* value;
        int rows, cols;
        const char* error;  // nullptr: written
    } cases[] = {
        {11, "p", v, 1, 1, "SimStructInvalidCGPairValueType"},
        {4, "", v, 1, 1, "SimStructInvalidCGPairName"},
        {4, "p", v, -1, 1, "SimStructInvalidCGPairDimension"},
        {9, "p", v, 0, 2, "SimStructInvalidCGPairDimension"},
        {9, "p", nullptr, 2, 2, "SimStructNullCGPair"},
        {9, "p", v, 2, 2, nullptr},
        {4, "p", v, 0, 1, nullptr},  // a zero in one dimension is fine for a real scalar type
    };
    for (const auto& c : cases) {
        // A fresh record for each case, so errorStatus starts unset and an earlier case's error
        // cannot carry into the next.
        Rec r;
        g_log.clear();
        const int res = sfcn_cg_write_pair(&r.S, c.type, c.name, c.value, c.rows, c.cols);
        if (c.error) {
            EXPECT_EQ(res, 0);
            ASSERT_NE(r.S.errorStatus, nullptr);
            EXPECT_EQ(std::string(r.S.errorStatus), diag(c.error));
            EXPECT_TRUE(g_log.empty());
        } else {
            EXPECT_EQ(res, 1);
            EXPECT_EQ(r.S.errorStatus, nullptr);
            EXPECT_EQ(g_log.size(), 1u);
        }
    }
}

TEST(CgWriter, WorkVectorDefines) {
    Rec r;
    r.S.sizes[kSizesRWork] = 5;
    const SfcnCgDefine defs[] = {{"a", 2}, {"b", 3}};
    g_log.clear();
    // The declared size 5 equals the widths 2 + 3. Each define's StartIndex is the sum of the
    // widths before it: 0, then 2.
    EXPECT_EQ(sfcn_cg_write_work_vector(&r.S, "RWork", 2, defs), 1);
    EXPECT_EQ(g_log, (std::vector<std::string>{"NumRWorkDefines=2", "RWorkDefine {", "Name=a",
                                               "Width=2", "StartIndex=0", "}", "RWorkDefine {",
                                               "Name=b", "Width=3", "StartIndex=2", "}"}));
    EXPECT_EQ(r.S.errorStatus, nullptr);

    // One less than the widths' sum. The mismatch text carries the name with the sum (5), then the
    // name with the declared size (4).
    r.S.sizes[kSizesRWork] = 4;
    EXPECT_EQ(sfcn_cg_write_work_vector(&r.S, "RWork", 2, defs), 0);
    EXPECT_STREQ(
        r.S.errorStatus,
        "<diag_root><diag id=\"Host:SFunctions:SimStructCGWorkVectorSizeMismatch\"><arguments>"
        "<arg type=\"string\">RWork</arg><arg type=\"numeric\">5</arg><arg "
        "type=\"string\">RWork</arg>"
        "<arg type=\"numeric\">4</arg></arguments></diag></diag_root>");
    Rec bad;
    EXPECT_EQ(sfcn_cg_write_work_vector(&bad.S, "DWork", 2, defs), 0);
    EXPECT_EQ(std::string(bad.S.errorStatus), diag("SimStructInvalidCGWorkVectorName"));
    Rec none;
    EXPECT_EQ(sfcn_cg_write_work_vector(&none.S, "IWork", 0, defs), 0);
    EXPECT_EQ(std::string(none.S.errorStatus), diag("SimStructInvalidCGWorkVectorNumArgs"));
}

// A write the host's writer refuses ends the sequence as failed, wherever it comes: the count,
// a define's opening text, one of its pairs or its closing text.
TEST(CgWriter, RefusedWriteFailsTheWorkVectorDefines) {
    const SfcnCgDefine defs[] = {{"a", 2}, {"b", 3}};
    // Write numbers: 0 is the count, 1 the first opening text, 2 and 4 pairs of the first define,
    // 5 its closing text, 10 the last closing text.
    for (const int at : {0, 1, 2, 4, 5, 10}) {
        SCOPED_TRACE(at);
        Rec r;
        r.S.sizes[kSizesRWork] = 5;
        g_log.clear();
        g_refuse_at = at;
        EXPECT_EQ(sfcn_cg_write_work_vector(&r.S, "RWork", 2, defs), 0);
        EXPECT_EQ(g_log.size(), static_cast<size_t>(at));  // nothing written after it
    }
    // g_refuse_at is shared by every test in this file; left set, it would refuse the writes of
    // the tests that follow.
    g_refuse_at = -1;
}

TEST(CgWriter, ParamsAndSettings) {
    const double v = 1.0;
    Rec r;
    g_log.clear();
    const SfcnCgEntry good[] = {{4, "k", &v, 1, 1}, {9, "m", &v, 1, 1}};
    EXPECT_EQ(sfcn_cg_write_params(&r.S, 2, good), 1);
    EXPECT_EQ(g_log.size(), 2u);
    const SfcnCgEntry wrong_type[] = {{4, "k", &v, 1, 1}, {6, "m", &v, 1, 1}};
    EXPECT_EQ(sfcn_cg_write_params(&r.S, 2, wrong_type), 0);
    EXPECT_EQ(std::string(r.S.errorStatus), diag("SimStructInvalidCGParamValueType"));
    Rec r2;
    const SfcnCgEntry unnamed[] = {{4, "", &v, 1, 1}};
    EXPECT_EQ(sfcn_cg_write_params(&r2.S, 1, unnamed), 0);
    EXPECT_EQ(std::string(r2.S.errorStatus), diag("SimStructInvalidCGParamArgument"));

    Rec r3;
    g_log.clear();
    // A zero settings count returns 0 with nothing written.
    EXPECT_EQ(sfcn_cg_write_param_settings(&r3.S, 0, good), 0);
    EXPECT_TRUE(g_log.empty());
    // The settings are wrapped in an opening and a closing text. The pair logs as k= because the
    // writer renders no value for type 4.
    EXPECT_EQ(sfcn_cg_write_param_settings(&r3.S, 1, good), 1);
    EXPECT_EQ(g_log, (std::vector<std::string>{"SFcnParamSettings {", "k=", "}"}));
    const SfcnCgEntry bad_setting[] = {{12, "k", &v, 1, 1}};
    EXPECT_EQ(sfcn_cg_write_param_settings(&r3.S, 1, bad_setting), 0);
    EXPECT_EQ(std::string(r3.S.errorStatus), diag("SimStructInvalidCGParamSetting"));
}

}  // namespace
