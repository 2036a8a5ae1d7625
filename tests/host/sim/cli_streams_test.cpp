// Closed standard streams, warnings kept out of the rows and of the files a run reads.
#include <gtest/gtest.h>

#include "tests/host/sim/cli_fixture.h"

namespace {

using namespace msp_cli_test;

// Standard streams closed by the caller: nothing but rows reaches the CSV, and rows never go
// to standard error.
TEST(MspSimRun, ClosedStandardStreams) {
    const Result whole = run(kNorvanth + " --stop 0.01");
    ASSERT_EQ(whole.status, 0);
    const std::string csv = tmp("closed_streams.csv");
    const std::string runs = sh(MSP_SIM) + " run " + kNorvanth + " --stop 0.01";
    const Result no_err = capture("(" + runs + " --stats --out " + sh(csv) + " 2>&-)", ".", "");
    EXPECT_EQ(no_err.status, 0);
    EXPECT_EQ(slurp(csv), whole.out);
    const Result no_out = capture("(" + runs + " >&-)", ".", "");
    EXPECT_EQ(no_out.status, 1);
    EXPECT_NE(no_out.err.find("writing standard output failed"), std::string::npos) << no_out.err;
    EXPECT_EQ(no_out.err.find("time,"), std::string::npos) << no_out.err;
    // Nor do the rows reach a closed standard output by its names: the run fails; /dev/null by
    // its own name still takes them.
    for (const char* name : {"/dev/stdout", "/dev/fd/1"}) {
        const Result named = capture("(" + runs + " --out " + name + " >&-)", ".", "");
        expect({name, "", 1, ("writing \"" + std::string(name) + "\" failed").c_str()}, named);
        EXPECT_EQ(named.err.find("time,"), std::string::npos) << named.err;
    }
    EXPECT_EQ(capture("(" + runs + " --out /dev/null >&-)", ".", "").status, 0);
    // Nor a closed standard error or input by theirs, also through a link: the run fails and
    // the rows reach no stream; the message to a closed standard error is lost with it, and
    // /dev/null by its own name still takes the rows.
    const std::string link = tmp("closed_streams_link");
    fs::remove(link);
    fs::create_symlink("/dev/stderr", link);
    for (const std::string name : {"/dev/stderr", "/dev/fd/2", "/proc/self/fd/2", link.c_str()}) {
        const Result named = capture("(" + runs + " --out " + sh(name) + " 2>&-)", ".", "");
        EXPECT_EQ(named.status, 1) << name;
        EXPECT_EQ(named.out, "") << name;
    }
    for (const char* name : {"/dev/stdin", "/dev/fd/0", "/proc/self/fd/0"}) {
        const Result named = capture("(" + runs + " --out " + name + " <&-)", ".", "");
        expect({name, "", 1,
                ("cannot write \"" + std::string(name) + "\": it names standard input").c_str()},
               named);
    }
    EXPECT_EQ(capture("(" + runs + " --stats --out /dev/null 2>&- <&-)", ".", "").status, 0);
    const Result no_in = capture("(" + runs + " <&-)", ".", "");
    EXPECT_EQ(no_in.status, 0) << no_in.err;
    EXPECT_EQ(no_in.out, whole.out);
}

// With --out, the module's warnings go to standard output: a run that could not write one
// there fails, and its CSV does not take the place of the file (it did, under a failed status).
TEST(MspSimRun, LostWarningLeavesTheOutputAsItWas) {
    const std::string dir = tmp("warned");
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The brick leaves the board at about 0.06 s, which the runtime warns of.
    const std::string runs = sh(MSP_SIM) + " run " + sh(LUDMERE_MODULE) +
                             " --stop 0.1 --input 0=sine:3,5,0 --out run.csv";
    const Result told = capture(runs, dir, "");
    ASSERT_EQ(told.status, 0) << told.err;
    ASSERT_NE(told.out.find("Warning: "), std::string::npos) << told.out;
    std::vector<std::string> losses = {">&-"};
    if (fs::exists("/dev/full")) losses.push_back(">/dev/full");
    for (const std::string& lost : losses) {
        std::ofstream(dir + "/run.csv") << "old\n";
        const Result r = capture("(" + runs + " " + lost + ")", dir, "");
        EXPECT_EQ(r.status, 1) << lost << ": " << r.err;
        EXPECT_NE(r.err.find("msp-sim run: writing standard output failed"), std::string::npos)
            << lost << ": " << r.err;
        EXPECT_EQ(slurp(dir + "/run.csv"), "old\n") << lost;
        EXPECT_EQ(names_in(dir), std::vector<std::string>{"run.csv"}) << lost;
    }
}

// Nor do they go into a file the run reads that standard output appends to: a restored SimState
// took the warning after its checksum line (the next restore refused it) and a table took it
// as a row, under a success.
TEST(MspSimRun, WarningsNeverGoIntoAFileTheRunReads) {
    const std::string dir = tmp("warned_read");
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string runs =
        sh(MSP_SIM) + " run " + sh(LUDMERE_MODULE) + " --stop 0.1 --out run.csv ";
    ASSERT_EQ(capture(runs + "--input 0=sine:3,5,0 --save-state-at 0.01 kept.st", dir, "/dev/null")
                  .status,
              0);
    std::ofstream(dir + "/table.csv") << "0,3\n0.1,-3\n";
    const Case cases[] = {
        {"restored SimState", "--input 0=sine:3,5,0 --restore-state kept.st", 2,
         "--restore-state file \"kept.st\" is the file of standard output: the module's "
         "messages would damage it"},
        {"input table", "--input 0=csv:table.csv", 2,
         "the table of --input \"0=csv:table.csv\" is the file of standard output: the module's "
         "messages would damage it"},
    };
    for (const Case& c : cases)
        expect_read_file_kept(
            c, dir, [&](const std::string& out) { return capture(runs + c.args, dir, out); });
}

// --out naming standard output itself (a pipe reached through /dev/stdout or /dev/fd/1, or the
// regular file it writes to, by any name) gets the rows alone, as standard output does without
// --out: the module's warnings go to standard error (they were mixed into the CSV, or lost with
// the log the file held when the CSV took its place).
TEST(MspSimRun, OutputToStandardOutputKeepsWarningsOut) {
    const std::string runs =
        sh(MSP_SIM) + " run " + sh(LUDMERE_MODULE) + " --stop 0.1 --input 0=sine:3,5,0";
    const Result plain = capture(runs, ".", "");
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_NE(plain.err.find("Warning: "), std::string::npos) << plain.err;
    ASSERT_EQ(plain.out.find("Warning: "), std::string::npos);
    for (const char* named : {"/dev/stdout", "/dev/fd/1"}) {
        if (!fs::exists(named)) continue;
        const Result piped = capture("(" + runs + " --out " + named + " | cat)", ".", "");
        EXPECT_EQ(piped.status, 0) << named << ": " << piped.err;
        EXPECT_EQ(piped.out.find("Warning: "), std::string::npos) << named;
        EXPECT_TRUE(piped.out == plain.out) << named;
        EXPECT_EQ(piped.err, plain.err) << named;
    }
    const std::string dir = tmp("output_on_stdout");
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const char* named : {"log.txt", "/dev/stdout"}) {
        const std::string log = "earlier run\n";
        std::ofstream(dir + "/log.txt") << log;
        const Result appended = capture(runs + " --out " + named, dir, ">log.txt");
        EXPECT_EQ(appended.status, 0) << named << ": " << appended.err;
        EXPECT_EQ(appended.err, plain.err) << named;
        EXPECT_TRUE(slurp(dir + "/log.txt") == log + plain.out) << named;
        EXPECT_EQ(names_in(dir), std::vector<std::string>{"log.txt"}) << named;
    }
    // Standard error on the same log (>log 2>&1): the rows are still appended there as without
    // --out, and take no file's place.
    for (const char* named : {"log.txt", "/dev/stdout", "/dev/stderr", "/dev/fd/2"}) {
        const std::string log = "earlier run\n";
        std::ofstream(dir + "/log.txt") << log;
        const int s = std::system(
            ("cd " + sh(dir) + " && " + runs + " --out " + named + " >>log.txt 2>&1").c_str());
        const std::string both = slurp(dir + "/log.txt");
        EXPECT_EQ(WIFEXITED(s) ? WEXITSTATUS(s) : -1, 0) << named << ": " << both;
        EXPECT_EQ(both.substr(0, log.size()), log) << named;
        // Rows and warnings may interleave where a buffer fills; none of either is lost.
        EXPECT_EQ(both.size(), log.size() + plain.out.size() + plain.err.size()) << named;
        EXPECT_NE(both.find(plain.out.substr(0, plain.out.find('\n'))), std::string::npos) << named;
        EXPECT_EQ(names_in(dir), std::vector<std::string>{"log.txt"}) << named;
    }
}

}  // namespace
