#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <limits>

#include "host/mx.h"
#include "host/sim/simstate_file.h"

namespace {

using msp::sim::SimStateFile;

std::string path_of(const char* name) { return ::testing::TempDir() + name; }

void write_text(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// A nested value of every kind the file carries survives exactly.
TEST(SimStateFile, RoundTripIsExact) {
    const char* names[] = {"localX", "NULL->rtzce", "mdlrefDW->rtdw.x y", "cells"};
    mxArray* s = mxCreateStructMatrix_800(1, 1, 4, names);
    mxArray* x = mxCreateNumericMatrix_800(1, 16, mxUINT8_CLASS, mxREAL);
    const double v[2] = {-0.0, std::numeric_limits<double>::denorm_min()};
    std::memcpy(mxGetData_800(x), v, 16);
    mxSetFieldByNumber_800(s, 0, 0, x);
    mxSetFieldByNumber_800(s, 0, 2, mxCreateDoubleScalar_800(0.1));
    mxArray* c = mxCreateCellMatrix_800(2, 1);
    mxSetCell_800(c, 0, mxCreateString_800("Quellan block"));
    mxSetCell_800(c, 1, mxCreateNumericMatrix_800(0, 0, mxINT32_CLASS, mxREAL));
    mxSetFieldByNumber_800(s, 0, 3, c);
    SimStateFile f{"Toy_msp 1 2 3 4", 0x1.0000000000001p+0, s};
    const std::string path = path_of("msp_state_rt.txt");
    msp::sim::write_simstate_file(path, f);
    SimStateFile g = msp::sim::read_simstate_file(path);
    EXPECT_EQ(g.identity, f.identity);
    EXPECT_EQ(g.time, f.time);
    ASSERT_EQ(mxGetNumberOfFields(g.value), 4);
    EXPECT_STREQ(mxGetFieldNameByNumber(g.value, 2), "mdlrefDW->rtdw.x y");
    EXPECT_EQ(mxGetFieldByNumber_800(g.value, 0, 1), nullptr);
    const mxArray* gx = mxGetFieldByNumber_800(g.value, 0, 0);
    ASSERT_EQ(mxGetClassID_800(gx), mxUINT8_CLASS);
    EXPECT_EQ(std::memcmp(mxGetData_800(gx), v, 16), 0);
    EXPECT_EQ(mxGetScalar_800(mxGetFieldByNumber_800(g.value, 0, 2)), 0.1);
    const mxArray* gc = mxGetFieldByNumber_800(g.value, 0, 3);
    EXPECT_EQ(msp::host::text_of(mxGetCell_800(gc, 0)), "Quellan block");
    EXPECT_EQ(mxGetClassID_800(mxGetCell_800(gc, 1)), mxINT32_CLASS);
    // Writing the read value again gives the same file.
    msp::sim::write_simstate_file(path_of("msp_state_rt2.txt"), g);
    std::ifstream a(path), b(path_of("msp_state_rt2.txt"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(a), {}),
              std::string(std::istreambuf_iterator<char>(b), {}));
    mxDestroyArray(s);
    mxDestroyArray(g.value);
}

TEST(SimStateFile, MalformedFilesAreRefused) {
    const std::string head = "msp-simstate 1\nblock B\ntime 0x1p+0\n";
    const struct {
        const char* why;
        std::string text;
        const char* mention;
    } cases[] = {
        {"other file", "hello\n", "not a SimState file"},
        {"truncated", head, "unexpected end of file"},
        {"short bytes", head + "num 9 1 4 0001\n", "wrong length"},
        {"bad digit", head + "num 9 1 2 zz00\n", "hexadecimal"},
        {"bad class", head + "num 2 1 1 00\n", "numeric class"},
        {"huge", head + "num 6 100000 100000 00\n", "too large"},
        // Sizes a file cannot back are refused before anything is allocated for them.
        {"big array, little data", head + "num 6 16384 16384 00\n", "wrong length"},
        {"many cells", head + "cell 16384 16384\nempty\n", "more values"},
        {"many fields", head + "struct 4096 4096 1\nfield 1 61\nempty\n", "more values"},
        {"negative", head + "cell -1 1\n", "row count"},
        {"missing values", head + "struct 1 1 2\nfield 1 61\nfield 1 62\nempty\n", "end of file"},
        {"trailing", head + "empty\nempty\n", "after the value"},
        {"bad time", "msp-simstate 1\nblock B\ntime soon\nempty\n", "time"},
        {"unknown", head + "matrix 1 1\n", "unknown value kind"},
    };
    for (const auto& c : cases) {
        const std::string path = path_of("msp_state_bad.txt");
        write_text(path, c.text);
        try {
            SimStateFile f = msp::sim::read_simstate_file(path);
            mxDestroyArray(f.value);
            ADD_FAILURE() << c.why << " accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.mention), std::string::npos)
                << c.why << ": " << e.what();
        }
    }
    std::string deep = head;
    for (int i = 0; i < 100; ++i) deep += "cell 1 1\n";
    write_text(path_of("msp_state_deep.txt"), deep + "empty\n");
    EXPECT_THROW(msp::sim::read_simstate_file(path_of("msp_state_deep.txt")), std::runtime_error);
    EXPECT_THROW(msp::sim::read_simstate_file(path_of("no_such_state_file")), std::runtime_error);
}

}  // namespace
