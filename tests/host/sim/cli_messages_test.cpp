// Messages that echo what they were given stay short and free of control bytes, whatever it was.
#include <gtest/gtest.h>

#include "tests/host/sim/cli_fixture.h"
#include "tests/host/terminal_safe.h"

namespace {

using namespace msp_cli_test;

// The longest line a message may take: a path shown up to its bound (1024 bytes, escaped) with
// the words around it, or a list of modules.
constexpr size_t kLongestLine = 2048;

// Every line of standard error within the bound, and nothing a terminal would take for a control.
void expect_short_and_safe(const std::string& why, const Result& r) {
    EXPECT_TRUE(msp_test::terminal_safe(r.err, true)) << why << ": " << r.err;
    size_t longest = 0;
    for (size_t at = 0; at < r.err.size();) {
        const size_t end = std::min(r.err.find('\n', at), r.err.size());
        longest = std::max(longest, end - at);
        at = end + 1;
    }
    EXPECT_LE(longest, kLongestLine) << why << ": " << r.err.substr(0, 4096);
    EXPECT_LE(r.err.size(), 2 * kLongestLine) << why;
}

// Long tokens and tokens of control bytes (a colour and a title sequence, a line break, bytes of
// no character) at each place a message echoes one.
TEST(MspSimRun, EchoedTokensAreShortAndEscaped) {
    const std::string dir = tmp("echoed");
    fs::create_directories(dir);
    const std::string esc = "\x1b[31mX\x1b]0;t\x07\n\x9b\xff";
    const std::string long_esc(3000, '\x1b');
    // Within a file name's 255 bytes.
    const std::string table = "r" + esc + ".csv", bad_row = "b" + esc + ".csv", binary = "bin.csv";
    std::ofstream(dir + "/" + table) << "0,1e300\n";
    std::ofstream(dir + "/" + bad_row) << "0,1\nbad\n";
    // A row ends at its line break.
    const std::string in_row = "\x1b[31mX\x1b]0;t\x07\r\x9b\xff";
    std::ofstream(dir + "/" + binary, std::ios::binary) << "0,1\n1,x" << in_row << long_esc << "\n";
    const std::string norvanth = kNorvanth + " --stop 1";
    const struct {
        const char* why;
        std::string args;  // after "msp-sim"
        int status;
        std::string mention;
    } cases[] = {
        {"--input text, long, in a failure's message",
         "run " + norvanth + " --input " + sh("0=const:" + std::string(100000, ' ') + "1e300"), 1,
         "with input 0 = 1e+300 (--input \"0=const: "},
        {"--input text, refused", "run " + norvanth + " --input " + sh("0=const:" + esc + long_esc),
         2, "--input \"0=const:\\x1b[31mX\\x1b]0;t\\x07\\n\\x9b\\xff\\x1b"},
        {"--input kind", "run " + norvanth + " --input " + sh("0=" + esc + ":1"), 2,
         "input kind \"\\x1b[31mX"},
        {"table name, in a failure's message",
         "run " + norvanth + " --input " + sh("0=csv:" + table), 1,
         "(--input 0=csv:r\\x1b[31mX\\x1b]0;t\\x07\\n\\x9b\\xff.csv)"},
        {"table name, in a row's refusal", "run " + norvanth + " --input " + sh("0=csv:" + bad_row),
         2, "input table b\\x1b[31mX\\x1b]0;t\\x07\\n\\x9b\\xff.csv:2: expected \"time,value\""},
        {"table name, long", "run " + norvanth + " --input " + sh("0=csv:" + long_esc), 2,
         "cannot be read"},
        {"table row contents", "run " + norvanth + " --input " + sh("0=csv:" + binary), 2,
         "input table bin.csv:2: value: \"x\\x1b[31mX\\x1b]0;t\\x07\\x0d\\x9b\\xff\\x1b"},
        {"module name", "run " + sh(esc + long_esc) + " --stop 1", 1,
         "module \"\\x1b[31mX\\x1b]0;t\\x07\\n\\x9b\\xff\\x1b"},
        {"module name, short", "run " + sh(esc) + " --stop 1", 1,
         "module '\\x1b[31mX\\x1b]0;t\\x07\\n\\x9b\\xff' not found"},
        {"module path", "describe " + sh("./" + esc), 1,
         "module file './\\x1b[31mX\\x1b]0;t\\x07\\n\\x9b\\xff' does not exist"},
        {"command", sh(esc), 2, "unknown command '\\x1b[31mX"},
        {"--out path", "run " + norvanth + " --out " + sh("none/" + esc + long_esc), 1,
         "cannot write \"none/\\x1b[31mX\\x1b]0;t\\x07\\n\\x9b\\xff\\x1b"},
        {"--save-state-at path",
         "run " + norvanth + " --save-state-at 0.01 " + sh("none/" + esc + long_esc), 1,
         "cannot write SimState file \"none/\\x1b[31mX"},
        {"--restore-state path", "run " + norvanth + " --restore-state " + sh(esc + long_esc), 2,
         "cannot read SimState file \"\\x1b[31mX"},
        {"option", "run " + norvanth + " " + sh("--" + esc), 2, "unknown option \"--\\x1b[31mX"},
        {"number", "run " + kNorvanth + " --stop " + sh(esc + long_esc), 2, "--stop: \"\\x1b[31mX"},
    };
    for (const auto& c : cases) {
        const Result r = capture("timeout 60 " + sh(MSP_SIM) + " " + c.args, dir, "/dev/null");
        EXPECT_EQ(r.status, c.status) << c.why << ": " << r.err.substr(0, 4096);
        EXPECT_NE(r.err.find(c.mention), std::string::npos)
            << c.why << ": " << r.err.substr(0, 4096);
        expect_short_and_safe(c.why, r);
    }
}

// A name found nowhere lists a bounded number of the modules there, and how many more: a
// folder of thousands gave a message of as many names.
TEST(MspSimRun, ModulesListedAreBounded) {
    const std::string modules = tmp("many_modules");
    fs::create_directories(modules);
    for (int i = 0; i < 2000; ++i)
        std::ofstream(modules + "/M" + std::to_string(10000 + i) + "_msp.so");
    // Names that sort first: control bytes, and a name of 240 of them.
    std::ofstream(modules + "/\x1b[31mred_msp.so");
    std::ofstream(modules + "/" + std::string(240, '\x1b') + "_msp.so");
    const Result r =
        capture("MSP_MODULE_DIR=" + sh(modules) + " " + sh(MSP_SIM) + " run Nimbus --stop 1",
                ::testing::TempDir(), "");
    EXPECT_EQ(r.status, 1) << r.err;
    expect_short_and_safe("many modules", r);
    size_t plants = 0;
    for (const auto& e : fs::directory_iterator(fs::path(NORVANTH_MODULE).parent_path()))
        plants += e.path().filename().string().ends_with("_msp.so");
    std::string cut_name = "\"";
    for (int i = 0; i < 16; ++i) cut_name += "\\x1b";
    const size_t at = r.err.find("\nmodules there: ");
    ASSERT_NE(at, std::string::npos) << r.err;
    const std::string list = r.err.substr(at + 1);
    EXPECT_EQ(list.rfind("modules there: " + cut_name + "...\" (240 bytes), \\x1b[31mred, ", 0), 0u)
        << list;
    size_t listed = 1;
    for (size_t k = list.find(", "); k != std::string::npos; k = list.find(", ", k + 1)) ++listed;
    EXPECT_EQ(listed, 24u) << list;
    EXPECT_TRUE(list.ends_with(" and " + std::to_string(2002 + plants - listed) + " more\n"))
        << list;
}

}  // namespace
