#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <new>

#include <sys/resource.h>
#include <unistd.h>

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
    mxArray* c = mxCreateCellMatrix_800(3, 1);
    mxSetCell_800(c, 0, mxCreateString_800("Quellan block"));
    mxSetCell_800(c, 1, mxCreateNumericMatrix_800(0, 0, mxINT32_CLASS, mxREAL));
    // The last numeric class the file carries, with its largest value.
    mxArray* u64 = mxCreateNumericMatrix_800(1, 1, mxUINT64_CLASS, mxREAL);
    const uint64_t big = ~uint64_t{0};
    std::memcpy(mxGetData_800(u64), &big, 8);
    mxSetCell_800(c, 2, u64);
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
    ASSERT_EQ(mxGetClassID_800(mxGetCell_800(gc, 2)), mxUINT64_CLASS);
    EXPECT_EQ(std::memcmp(mxGetData_800(mxGetCell_800(gc, 2)), &big, 8), 0);
    // Writing the read value again gives the same file.
    msp::sim::write_simstate_file(path_of("msp_state_rt2.txt"), g);
    std::ifstream a(path), b(path_of("msp_state_rt2.txt"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(a), {}),
              std::string(std::istreambuf_iterator<char>(b), {}));
    mxDestroyArray(s);
    mxDestroyArray(g.value);
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The lines with their checksum line added, as the writer closes a file.
std::string sealed(const std::string& lines) {
    return lines + "checksum " + msp::sim::simstate_checksum(lines) + "\n";
}

// Expects the file to be refused with a text that holds `mention`.
void expect_refused(const std::string& path, const char* mention, const std::string& why) {
    try {
        SimStateFile f = msp::sim::read_simstate_file(path);
        mxDestroyArray(f.value);
        ADD_FAILURE() << why << " accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(mention), std::string::npos)
            << why << ": " << e.what();
    }
}

// The checksum is the common CRC-32: its published check value.
TEST(SimStateFile, ChecksumIsTheCommonCrc32) {
    EXPECT_EQ(msp::sim::simstate_checksum("123456789"), "cbf43926");
    EXPECT_EQ(msp::sim::simstate_checksum(""), "00000000");
}

TEST(SimStateFile, MalformedFilesAreRefused) {
    const std::string head = "msp-simstate 2\nblock B\ntime 0x1p+0\n";
    const struct {
        const char* why;
        std::string text;
        const char* mention;
    } cases[] = {
        {"other file", "hello\n", "not a SimState file"},
        {"empty", "", "is empty"},
        {"older version", "msp-simstate 1\nblock B\ntime 0x1p+0\nempty\n", "version 1"},
        {"unknown version", sealed("msp-simstate 3\nblock B\ntime 0x1p+0\nempty\n"),
         "version \"3\""},
        {"no checksum", head + "empty\n", "does not end in its checksum line"},
        {"truncated", head, "does not end in its checksum line"},
        {"damaged", sealed(head + "num 6 1 1 3f\n").replace(head.size() + 10, 1, "4"),
         "is damaged"},
        {"wrong checksum", head + "empty\nchecksum 00000000\n", "is damaged"},
        {"text after the version", sealed("msp-simstate 2 junk\nblock B\ntime 0x1p+0\nempty\n"),
         "line 1: unexpected \"junk\""},
        {"text after the time", sealed("msp-simstate 2\nblock B\ntime 0x1p+0 extra\nempty\n"),
         "line 3: unexpected \"extra\""},
        {"bad time", sealed("msp-simstate 2\nblock B\ntime soon\nempty\n"), "time"},
        {"value missing", sealed(head), "line 4: unexpected end of file"},
        {"short bytes", sealed(head + "num 9 1 4 0001\n"), "wrong length"},
        {"bad digit", sealed(head + "num 9 1 2 zz00\n"), "hexadecimal"},
        {"bad class", sealed(head + "num 2 1 1 00\n"), "numeric class"},
        // 2^32 + 9 must not wrap round to class 9.
        {"class past 32 bits", sealed(head + "num 4294967305 1 1 0000000000000000\n"),
         "bad numeric class \"4294967305\""},
        {"signed class", sealed(head + "num +9 1 1 00\n"), "numeric class"},
        {"fractional count", sealed(head + "cell 1.5 1\n"), "row count \"1.5\""},
        {"huge", sealed(head + "num 6 100000 100000 00\n"), "too large"},
        // Sizes a file cannot back are refused before anything is allocated for them.
        {"big array, little data", sealed(head + "num 6 16384 16384 00\n"), "wrong length"},
        {"many cells", sealed(head + "cell 16384 16384\nempty\n"), "more values"},
        {"many fields", sealed(head + "struct 4096 4096 1\nfield 1 61\nempty\n"), "more values"},
        {"negative", sealed(head + "cell -1 1\n"), "row count"},
        {"missing values", sealed(head + "struct 1 1 2\nfield 1 61\nfield 1 62\nempty\n"),
         "end of file"},
        {"trailing", sealed(head + "empty\nempty\n"), "line 5: data after the value"},
        {"text after a value", sealed(head + "empty now\n"), "unexpected \"now\""},
        {"unknown", sealed(head + "matrix 1 1\n"), "unknown value kind"},
        // A zero byte would cut the text or name short when the value is made: refused.
        {"zero byte in a text", sealed(head + "char 3 610062\n"), "line 4: text with a zero byte"},
        {"zero byte in a field name", sealed(head + "struct 1 1 1\nfield 2 6100\nempty\n"),
         "line 5: field name with a zero byte"},
    };
    const std::string path = path_of("msp_state_bad.txt");
    for (const auto& c : cases) {
        write_text(path, c.text);
        expect_refused(path, c.mention, c.why);
    }
    // Nesting through cells or through struct fields alike.
    for (const char* level : {"cell 1 1\n", "struct 1 1 1\nfield 1 61\n"}) {
        std::string deep = head;
        for (int i = 0; i < 100; ++i) deep += level;
        write_text(path_of("msp_state_deep.txt"), sealed(deep + "empty\n"));
        expect_refused(path_of("msp_state_deep.txt"), "nested too deeply", level);
    }
    expect_refused(path_of("no_such_state_file"), "cannot read SimState file", "missing file");
    expect_refused(::testing::TempDir(), "is a directory", "directory");
    // A regular file whose read fails was taken for an empty or a damaged one.
    expect_refused("/proc/self/mem", "\"/proc/self/mem\": read error", "read failure");
}

// A struct array without fields holds no values, however many elements it has: the file the
// writer makes of one reads back (it was refused as declaring more values than it holds).
TEST(SimStateFile, StructWithoutFieldsRoundTrips) {
    mxArray* s = mxCreateStructMatrix_800(1, 100, 0, nullptr);
    const std::string path = path_of("msp_state_nofields.txt");
    msp::sim::write_simstate_file(path, SimStateFile{"Toy_msp 1 2 3 4", 0.0, s});
    SimStateFile g = msp::sim::read_simstate_file(path);
    ASSERT_EQ(mxGetClassID_800(g.value), mxSTRUCT_CLASS);
    EXPECT_EQ(mxGetM_800(g.value), 1u);
    EXPECT_EQ(mxGetN_800(g.value), 100u);
    EXPECT_EQ(mxGetNumberOfFields(g.value), 0);
    mxDestroyArray(s);
    mxDestroyArray(g.value);
}

// A file past the size any SimState comes near is refused before it is read (a sparse file
// here: nothing is written or allocated for its gigabyte).
TEST(SimStateFile, OversizeFileIsRefusedUnread) {
    const std::string path = path_of("msp_state_huge.txt");
    write_text(path, "msp-simstate 2\n");
    std::filesystem::resize_file(path, (std::uintmax_t{1} << 30) + 1);
    expect_refused(path, "larger than 1073741824 bytes", "oversize");
    std::filesystem::remove(path);
}

#if !defined(MSP_SANITIZER_ALLOCATOR)  // the one test that reads within a limit skips there
// Reads a SimState file within `extra` bytes of address space over what the process has: 0 when
// it is refused as having no checksum line, 2 when memory ran out.
int read_within(const std::string& path, rlim_t extra) {
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t limit = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + extra;
    const rlimit r{limit, limit};
    setrlimit(RLIMIT_AS, &r);
    try {
        msp::sim::read_simstate_file(path);
    } catch (const std::runtime_error& e) {
        return std::string(e.what()).find("checksum line") != std::string::npos ? 0 : 1;
    } catch (const std::bad_alloc&) {
        return 2;
    }
    return 3;
}
#endif

// A file of many short lines is read in place: 16 MB of line ends are refused within 192 MB
// over what the process has (a string for each line took 768 MB).
TEST(SimStateFile, ManyShortLinesReadInPlace) {
#if defined(MSP_SANITIZER_ALLOCATOR)
    GTEST_SKIP() << "the sanitizer's allocator reserves address space past any such limit";
#else
    const std::string path = path_of("msp_state_lines.txt");
    write_text(path, "msp-simstate 2\n" + std::string(size_t{16} << 20, '\n'));
    EXPECT_EXIT(std::exit(read_within(path, rlim_t{192} << 20)), ::testing::ExitedWithCode(0), "");
    std::filesystem::remove(path);
#endif
}

// What the writer refuses (no value at all, one the form cannot carry, an identity the block
// line would not give back) is refused before the file is opened, with the file named: absent
// stays absent, a state saved there before stays.
TEST(SimStateFile, RefusedValueKeepsTheTarget) {
    const std::string path = path_of("msp_state_refused.txt");
    const std::string before = "a state saved before\n";
    mxArray* complex = mxCreateDoubleMatrix_800(1, 1, mxCOMPLEX);
    mxArray* scalar = mxCreateDoubleScalar_800(1.0);
    const char* id = "Toy_msp 1 2 3 4";
    const struct {
        const char* name;
        const char* identity;
        mxArray* value;
        const char* mention;
    } cases[] = {{"no value", id, nullptr, "no SimState value"},
                 {"complex", id, complex, "which the file form does not carry"},
                 {"line break", "Toy_msp\n1 2 3 4", scalar, "block identity"},
                 {"carriage return", "Toy_msp 1 2 3 4\r", scalar, "block identity"},
                 {"leading blank", " Toy_msp 1 2 3 4", scalar, "block identity"}};
    for (const auto& c : cases) {
        for (const bool existing : {false, true}) {
            std::filesystem::remove(path);
            if (existing) write_text(path, before);
            try {
                msp::sim::write_simstate_file(path, SimStateFile{c.identity, 0.0, c.value});
                ADD_FAILURE() << c.name << " written";
            } catch (const std::runtime_error& e) {
                const std::string what = e.what();
                EXPECT_NE(what.find(c.mention), std::string::npos) << c.name << ": " << what;
                EXPECT_NE(what.find("\"" + path + "\""), std::string::npos)
                    << c.name << ": " << what;
            }
            if (existing)
                EXPECT_EQ(read_text(path), before) << c.name;
            else
                EXPECT_FALSE(std::filesystem::exists(path)) << c.name;
        }
    }
    std::filesystem::remove(path);
    mxDestroyArray(complex);
    mxDestroyArray(scalar);
}

// The writer nests no deeper than the reader reads: a value 32 containers deep (through struct
// fields or through cells) reads back, one a level deeper is refused and leaves no file, where
// writing it made a file no restore could read.
TEST(SimStateFile, WriterRefusesNestingTheReaderRefuses) {
    const char* name[] = {"a"};
    for (const bool cells : {false, true}) {
        for (const int levels : {32, 33}) {
            mxArray* v = mxCreateDoubleScalar_800(1.0);
            for (int i = 0; i < levels; ++i) {
                mxArray* outer =
                    cells ? mxCreateCellMatrix_800(1, 1) : mxCreateStructMatrix_800(1, 1, 1, name);
                if (cells)
                    mxSetCell_800(outer, 0, v);
                else
                    mxSetFieldByNumber_800(outer, 0, 0, v);
                v = outer;
            }
            const std::string path = path_of("msp_state_nest.txt");
            std::filesystem::remove(path);
            const std::string what = (cells ? "cells " : "structs ") + std::to_string(levels);
            try {
                msp::sim::write_simstate_file(path, SimStateFile{"Toy_msp 1 2 3 4", 0.0, v});
                EXPECT_EQ(levels, 32) << what << " written";
                SimStateFile g = msp::sim::read_simstate_file(path);
                mxDestroyArray(g.value);
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(levels, 33) << what << ": " << e.what();
                EXPECT_NE(std::string(e.what()).find("nested too deeply"), std::string::npos)
                    << what << ": " << e.what();
                EXPECT_FALSE(std::filesystem::exists(path)) << what;
            }
            mxDestroyArray(v);
        }
    }
}

// A saved file whose lines end in CR LF reads as the same value; one damaged byte anywhere
// (a digit, a letter, a line end) is refused, never read as another value.
TEST(SimStateFile, LineEndsAndDamage) {
    mxArray* v = mxCreateDoubleMatrix_800(1, 3, mxREAL);
    mxGetPr_800(v)[0] = 0.25;
    mxGetPr_800(v)[2] = -7.5;
    const std::string path = path_of("msp_state_ends.txt");
    msp::sim::write_simstate_file(path, {"B 1 2 3 4", 0.5, v});
    const std::string lf = read_text(path);
    std::string crlf;
    for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    // So does one with blank lines after its checksum line.
    for (const std::string& text : {crlf, lf + "\n\n", crlf + "\r\n"}) {
        write_text(path_of("msp_state_crlf.txt"), text);
        SimStateFile g = msp::sim::read_simstate_file(path_of("msp_state_crlf.txt"));
        EXPECT_EQ(g.identity, "B 1 2 3 4");
        EXPECT_EQ(g.time, 0.5);
        ASSERT_EQ(mxGetN_800(g.value), 3u);
        EXPECT_EQ(mxGetPr_800(g.value)[2], -7.5);
        mxDestroyArray(g.value);
    }

    const std::string damaged = path_of("msp_state_damaged.txt");
    for (size_t i = 0; i < lf.size(); ++i) {
        std::string text = lf;
        text[i] = text[i] == '1' ? '2' : '1';
        write_text(damaged, text);
        EXPECT_THROW(msp::sim::read_simstate_file(damaged), std::runtime_error) << "byte " << i;
    }
    mxDestroyArray(v);
}

}  // namespace
