// Restored SimStates and work pieces the run refuses.
#include <gtest/gtest.h>

#include "tests/host/sim/cli_fixture.h"

namespace {

using namespace msp_cli_test;

// Line n (from 1) of a SimState file replaced, then sealed with a fresh checksum as a
// deliberate edit would be, or left with the old one as damage would.
void edit_line(const std::string& from, const std::string& to, size_t n, const std::string& text,
               bool reseal, const char* expect_start = nullptr) {
    std::vector<std::string> lines;
    std::istringstream in(slurp(from));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ASSERT_LT(n, lines.size());
    if (expect_start) {
        ASSERT_EQ(lines[n - 1].rfind(expect_start, 0), 0u) << lines[n - 1];
    }
    lines[n - 1] = text;
    std::string body;
    for (size_t i = 0; i + 1 < lines.size(); ++i) body += lines[i] + "\n";
    const std::string last =
        reseal ? "checksum " + msp::sim::simstate_checksum(body) : lines.back();
    std::ofstream(to, std::ios::binary) << body << last << "\n";
}

std::string hex_of(std::initializer_list<double> v) {
    std::string out;
    char b[3];
    for (double d : v) {
        const auto* p = reinterpret_cast<const unsigned char*>(&d);
        for (int i = 0; i < 8; ++i) {
            std::snprintf(b, sizeof b, "%02x", p[i]);
            out += b;
        }
    }
    return out;
}

// A Norvanth SimState saved at t = 1, edited line by line: every change is refused as an input
// (exit status 2) before a row is written, naming the file and the line or field.
TEST(MspSimRun, RestoreRefusesWhatTheFileCannotBackUp) {
    const std::string saved = tmp("n1.txt"), edited = tmp("edited.txt");
    ASSERT_EQ(run(kNorvanth + " --stop 1 --save-state-at 1 " + sh(saved), ".", "/dev/null").status,
              0);
    const double nan = std::nan(""), inf = INFINITY;
    const struct {
        const char* why;
        size_t line;
        const char* was;  // start of the line replaced
        std::string text;
        bool reseal;
        const char* mention;
    } cases[] = {
        {"damaged time", 3, "time", "time 0x1p-1", false, "is damaged"},
        {"time before the start", 3, "time", "time -1", true,
         "holds the time -1, before the start time 0"},
        {"time 0", 3, "time", "time 0", true,
         "holds the time 0, which does not fit its next sample hit 1 (the block's next hit after "
         "that time is 0.001)"},
        {"time 0.5", 3, "time", "time 0.5", true, "holds the time 0.5, which does not fit"},
        {"time 1e-301", 3, "time", "time 1e-301", true,
         "holds the time 1e-301, which does not fit"},
        {"time at the stop", 3, "time", "time 2", true, "at or after the stop time 2"},
        {"text after the time", 3, "time", "time 0x1p+0 extra", true,
         "line 3: unexpected \"extra\""},
        {"text after the version", 1, "msp-simstate", "msp-simstate 2 junk", true,
         "line 1: unexpected \"junk\""},
        {"class id past 32 bits", 10, "num 9 1 32", "num 4294967305 1 32 " + hex_of({0, 0, 0, 0}),
         true, "line 10: bad numeric class \"4294967305\""},
        {"NaN state", 10, "num 9 1 32", "num 9 1 32 " + hex_of({nan, 0, 0, 0}), true,
         "\"localX\" holds the non-finite value nan in state 0"},
        {"infinite state", 10, "num 9 1 32", "num 9 1 32 " + hex_of({0, 0, 0, -inf}), true,
         "\"localX\" holds the non-finite value -inf in state 3"},
        {"x past its limit", 10, "num 9 1 32", "num 9 1 32 " + hex_of({1e300, 0, 0, 0}), true,
         "state x = 1e+300 lies outside its limits [0, 0.8]"},
        {"NaN held noise", 15, "num 9 1 32", "num 9 1 32 " + hex_of({nan, 0, 0, 0}), true,
         "block I/O \"rtb\" holds the non-finite value nan in word 0"},
        {"infinite signal", 15, "num 9 1 32", "num 9 1 32 " + hex_of({0, 0, inf, 0}), true,
         "block I/O \"rtb\" holds the non-finite value inf in word 2"},
        {"NaN next noise", 26, "num 9 1 8", "num 9 1 8 " + hex_of({nan}), true,
         "work piece \"mdlrefDW->rtdw.Lk8sPe2R\" holds the non-finite value nan in word 0"},
        {"NaN next hit", 35, "num 6 1 1", "num 6 1 1 " + hex_of({nan}), true,
         "\"tNext\" holds the non-finite time nan"},
        {"infinite next hit", 35, "num 6 1 1", "num 6 1 1 " + hex_of({-inf}), true,
         "\"tNext\" holds the non-finite time -inf"},
        {"fractional task id", 36, "num 6 1 1", "num 6 1 1 " + hex_of({0.5}), true,
         "\"tNextTid\" holds 0.5, not a task id (a whole number from 0 to 2147483647)"},
        {"negative task id", 36, "num 6 1 1", "num 6 1 1 " + hex_of({-1}), true,
         "\"tNextTid\" holds -1"},
        {"task id just past a whole number", 36, "num 6 1 1", "num 6 1 1 " + hex_of({1.0000000001}),
         true, "\"tNextTid\" holds 1.0000000001, not a task id"},
        // The module leaves the task id to the host, which has three tasks here.
        {"task id past the rates", 36, "num 6 1 1", "num 6 1 1 " + hex_of({5}), true,
         "the next sample hit names task 5"},
    };
    for (const auto& c : cases) {
        edit_line(saved, edited, c.line, c.text, c.reseal, c.was);
        const Result r = run(kNorvanth + " --stop 2 --restore-state " + sh(edited));
        EXPECT_EQ(r.status, 2) << c.why << ": " << r.err;
        EXPECT_NE(r.err.find(c.mention), std::string::npos) << c.why << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.why << ": rows written";
    }

    const std::string early =
        "--save-state-at 0.5 must lie after the time 1 of the restored SimState file " +
        msp::quote_path(saved);
    expect({"save before the restored time", "", 2, early.c_str()},
           run(kNorvanth + " --stop 2 --restore-state " + sh(saved) + " --save-state-at 0.5 " +
               sh(edited)));

    // A state that passes every check but whose rates are too large to integrate, or that the
    // solver cannot go on from, fails the run as an input's rates would: the failure names the
    // file the run went on from.
    edit_line(saved, edited, 10, "num 9 1 32 " + hex_of({0, 0, 1e300, 0}), true, "num 9 1 32");
    expect({"huge free state", "", 1, "too large to integrate (state 3"},
           run(kNorvanth + " --stop 2 --restore-state " + sh(edited)));
    edit_line(saved, edited, 10, "num 9 1 32 " + hex_of({0.5, 1e200, 0, 0}), true, "num 9 1 32");
    expect({"solver failure", "", 1, "(the run went on from SimState file \""},
           run(kNorvanth + " --stop 2 --restore-state " + sh(edited)));
    // Rates too large at the restored time under a given input: the message names both.
    const std::string both = "from the state restored from SimState file \"" + saved +
                             "\" and input 0 = 1e+200 (--input 0=const:1e200)";
    expect({"restored state and input", "", 1, both.c_str()},
           run(kNorvanth + " --stop 2 --restore-state " + sh(saved) + " --input 0=const:1e200"));

    // The same file with CR LF line ends continues the run identically.
    std::string crlf;
    for (char ch : slurp(saved)) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    std::ofstream(edited, std::ios::binary) << crlf;
    const Result lf = run(kNorvanth + " --stop 1.01 --restore-state " + sh(saved));
    const Result cr = run(kNorvanth + " --stop 1.01 --restore-state " + sh(edited));
    ASSERT_EQ(lf.status, 0) << lf.err;
    EXPECT_EQ(cr.status, 0) << cr.err;
    EXPECT_EQ(cr.out, lf.out);
}

// A Samquist state edited to a temperature of 1e9 K, which the consistent start at the restored
// time cannot solve from: the failure names the file the run went on from and its time.
TEST(MspSimRun, RestoredStateTheStartCannotSolveIsNamed) {
    const std::string saved = tmp("samquist1.txt"), edited = tmp("samquist_hot.txt");
    const std::string samquist = sh(SAMQUIST_MODULE) + " --input 0=const:10";
    ASSERT_EQ(run(samquist + " --stop 1 --save-state-at 1 " + sh(saved), ".", "/dev/null").status,
              0);
    // The first of the states (the temperature of Thermal Mass1) in the localX line.
    std::istringstream in(slurp(saved));
    std::string line;
    for (int n = 0; n < 10; ++n) std::getline(in, line);
    const std::string head = "num 9 1 72 ";
    ASSERT_EQ(line.rfind(head, 0), 0u) << line;
    edit_line(saved, edited, 10, head + hex_of({1e9}) + line.substr(head.size() + 16), true);
    const Result r = run(samquist + " --stop 2 --restore-state " + sh(edited));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("msp-sim run: integrator: consistent initialisation failed"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(" (the run went on from SimState file " + msp::quote_path(edited) +
                         ", saved at t = 1)\n"),
              std::string::npos)
        << r.err;
}

// A SimState whose network mode area (a work piece of the model's work memory) holds NaN or
// infinity, sealed with a fresh checksum, is refused before a row is written: the frame checks
// every restored real of every plant.
TEST(MspSimRun, NonFiniteWorkPiecesAreRefused) {
    const std::string fendrow = sh(FENDROW_MODULE);
    const std::string saved = tmp("fendrow.st"), edited = tmp("fendrow_edited.st");
    const std::string args = " --stop 1 --input 0=const:6 --input 1=const:1";
    ASSERT_EQ(run(fendrow + args + " --save-state-at 0.5 " + sh(saved), ".", "/dev/null").status,
              0);
    const struct {
        size_t word;
        double value;
        const char* mention;
    } cases[] = {
        {0, std::nan(""), "holds the non-finite value nan in word 0"},
        {12, INFINITY, "holds the non-finite value inf in word 12"},
        {5, -INFINITY, "holds the non-finite value -inf in word 5"},
    };
    for (const auto& c : cases) {
        msp::sim::SimStateFile f = msp::sim::read_simstate_file(saved);
        mxArray* rtdw = mxGetFieldByNumber_800(mxGetFieldByNumber_800(f.value, 0, 1), 0, 1);
        mxArray* modes = mxGetFieldByNumber_800(rtdw, 0, 3);  // the network's mode area
        ASSERT_EQ(mxGetN_800(modes), 13u * 8u);
        std::memcpy(static_cast<char*>(mxGetData_800(modes)) + 8 * c.word, &c.value, 8);
        msp::sim::write_simstate_file(edited, f);
        mxDestroyArray(f.value);
        const Result r = run(fendrow + args + " --restore-state " + sh(edited));
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(
            r.err.find("SimState work piece \"mdlrefDW->rtdw.quk9X7k5\" " + std::string(c.mention)),
            std::string::npos)
            << r.err;
        EXPECT_EQ(r.out.find('\n', r.out.find('\n') + 1), std::string::npos) << "rows written";
    }
}

// The test module refuses a damaged or foreign SimState as the plants do, instead of reading
// through it.
TEST(MspSimRun, FixtureRefusesDamagedAndForeignStates) {
    const std::string tp = sh(TESTPLANT_MODULE);
    const std::string saved = tmp("tp.txt"), edited = tmp("tp_edited.txt");
    ASSERT_EQ(run(tp + " --stop 1 --save-state-at 0.5 " + sh(saved), ".", "/dev/null").status, 0);
    edit_line(saved, edited, 10, "num 9 0 8 -", true, "num 9 1 8");
    expect({"empty states", "", 2, "Testplant: SimState field \"localX\" is not a uint8 array"},
           run(tp + " --stop 1 --restore-state " + sh(edited)));

    const std::string norvanth = tmp("n_for_tp.txt");
    ASSERT_EQ(
        run(kNorvanth + " --stop 0.5 --save-state-at 0.5 " + sh(norvanth), ".", "/dev/null").status,
        0);
    std::string block_line;
    {
        std::istringstream in(slurp(saved));
        for (int i = 0; i < 2; ++i) std::getline(in, block_line);
    }
    edit_line(norvanth, edited, 2, block_line, true, "block Norvanth_msp");
    expect({"foreign state", "", 2, "Testplant: SimState field \"localX\" is not a uint8 array"},
           run(tp + " --stop 1 --restore-state " + sh(edited)));
}

}  // namespace
