// The SimState, the rows and standard error never share a file or a descriptor.
#include <gtest/gtest.h>

#include "tests/host/sim/cli_fixture.h"

namespace {

using namespace msp_cli_test;

// A SimState is saved to a regular file only: a pipe blocked the run at the save time until a
// reader came, and a device threw the state away with the run reported done.
TEST(MspSimRun, SimStateSavedToRegularFilesOnly) {
    const std::string fifo = tmp("state.fifo");
    fs::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& target : {fifo, std::string("/dev/null")}) {
        SCOPED_TRACE(target);
        const Result r = msp_sim("run " + kNorvanth +
                                 " --stop 1 --out /dev/null --save-state-at 0.5 " + sh(target));
        EXPECT_EQ(r.status, 2) << r.err;
        // Named as messages quote a path: a very long temporary folder's path is cut.
        EXPECT_NE(r.err.find("--save-state-at " + msp::quote_path(target) +
                             " is not a regular file: a pipe would block the run"),
                  std::string::npos)
            << r.err;
    }
    fs::remove(fifo);
}

// Nor is a SimState saved over the file the rows go to on standard output: it replaced them
// (the run reported done without its CSV), and /dev/stdout, read once standard output had moved
// to standard error, replaced the file of standard error.
TEST(MspSimRun, SimStateNeverTakesTheRowsStandardOutput) {
    const std::string dir = tmp("state_on_stdout");
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const std::string& named : {std::string("rows.txt"), std::string("/dev/stdout")}) {
        SCOPED_TRACE(named);
        const Result r =
            run(kNorvanth + " --stop 1 --save-state-at 0.5 " + sh(named), dir, "rows.txt");
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find("--save-state-at file " + msp::quote_path(named) +
                             " is the standard output of the CSV: the SimState would destroy it"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(slurp(dir + "/rows.txt"), "");
        EXPECT_EQ(names_in(dir), std::vector<std::string>{"rows.txt"});
    }
    // With --out, standard output carries the module's messages: a SimState saved over its file
    // took the log they were appended to.
    for (const std::string& named : {std::string("log.txt"), std::string("/dev/stdout")}) {
        SCOPED_TRACE(named);
        const std::string log = "earlier run\n";
        std::ofstream(dir + "/log.txt") << log;
        const Result r =
            run(kNorvanth + " --stop 1 --out rows.csv --save-state-at 0.5 " + sh(named), dir,
                ">log.txt");
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find("--save-state-at file " + msp::quote_path(named) +
                             " is the file of standard output: the SimState would destroy it"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(slurp(dir + "/log.txt"), log);
        EXPECT_EQ(names_in(dir), (std::vector<std::string>{"log.txt", "rows.txt"}));
    }
    // Rows appended to a file the run reads would damage it (a restored SimState would not
    // end in its checksum line).
    ASSERT_EQ(run(kNorvanth + " --stop 1 --out /dev/null --save-state-at 0.5 kept.st", dir).status,
              0);
    std::ofstream(dir + "/table.csv") << "0,1\n1,2\n";
    const std::string state = slurp(dir + "/kept.st");
    const Case cases[] = {
        {"restored SimState", "--restore-state kept.st", 2,
         "--restore-state file \"kept.st\" is the standard output of the CSV: the CSV would "
         "destroy it"},
        {"input table", "--input 0=csv:table.csv", 2,
         "the table of --input \"0=csv:table.csv\" is the standard output of the CSV: the CSV "
         "would destroy it"},
    };
    for (const Case& c : cases) {
        expect_read_file_kept(c, dir, [&](const std::string& out) {
            return run(kNorvanth + " --stop 1 " + c.args, dir, out);
        });
    }
    EXPECT_TRUE(slurp(dir + "/kept.st") == state);
}

// Nor by the descriptor the rows go to, which no name reaches before the run opens it: the
// SimState took the place of the --out file or of standard output's, or went in among the rows
// on a pipe, under a success.
TEST(MspSimRun, SimStateNeverTakesTheRowsDescriptor) {
    const std::string dir = tmp("state_on_rows_fd");
    // With the numbers above the standard streams free, the rows' file is the first opened: 3.
    const std::string runs = "(exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-; " + sh(MSP_SIM) + " run " +
                             kNorvanth + " --stop 1 ";
    for (const char* named : {"/proc/self/fd/3", "/dev/fd/3"}) {
        for (const char* out : {"--out rows.csv", ""}) {
            SCOPED_TRACE(std::string(named) + " " + out);
            fs::remove_all(dir);
            fs::create_directories(dir);
            const Result r = capture(runs + out + " --save-state-at 0.5 " + named + ")", dir,
                                     *out ? "" : "rows.txt");
            expect({named, "", 2,
                    ("--save-state-at file \"" + std::string(named) +
                     "\" is the file the CSV is written to: the SimState would destroy it")
                        .c_str()},
                   r);
            EXPECT_EQ(names_in(dir),
                      *out ? std::vector<std::string>{} : std::vector<std::string>{"rows.txt"});
            if (!*out) {
                EXPECT_EQ(slurp(dir + "/rows.txt"), "");
            }
        }
    }
    // Where no file can be made beside the --out file (its name leaves no room for a temporary
    // name), the descriptor open first is that file's, which the rows overwrote the SimState in.
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string unstaged = std::string(250, 'n');
    expect({"staged rows", "", 2, "is the file the CSV is written to"},
           capture(runs + "--out " + unstaged + " --save-state-at 0.5 /proc/self/fd/3)", dir, ""));
    EXPECT_EQ(names_in(dir), std::vector<std::string>{});
    const Result piped =
        capture(runs + "--save-state-at 0.5 /dev/fd/3 | grep -c msp-simstate)", ".", "");
    EXPECT_EQ(piped.out, "0\n");
    EXPECT_NE(piped.err.find("is the file the CSV is written to"), std::string::npos) << piped.err;
}

// Nor do the rows go into a file the run reads by the descriptor they are written to (standard
// output appending to it): a restored SimState or an input table took them after its own text,
// under a success.
TEST(MspSimRun, RowsNeverGoIntoAFileReadByTheirDescriptor) {
    const std::string dir = tmp("read_on_rows_fd");
    fs::remove_all(dir);
    fs::create_directories(dir);
    ASSERT_EQ(run(kNorvanth + " --stop 1 --out /dev/null --save-state-at 0.5 kept.st", dir).status,
              0);
    std::ofstream(dir + "/table.csv") << "0,1\n1,2\n";
    const Case cases[] = {
        {"restored SimState", "--restore-state /dev/fd/3", 2,
         "--restore-state file \"/dev/fd/3\" is the file the CSV is written to: the CSV would "
         "destroy it"},
        {"input table", "--input 0=csv:/proc/self/fd/3", 2,
         "the table of --input \"0=csv:/proc/self/fd/3\" is the file the CSV is written to: the "
         "CSV would destroy it"},
    };
    // With the numbers above the standard streams free, the rows' descriptor is 3.
    for (const Case& c : cases)
        expect_read_file_kept(c, dir, [&](const std::string& out) {
            return capture("(exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-; " + sh(MSP_SIM) + " run " +
                               kNorvanth + " --stop 1 " + c.args + ")",
                           dir, out);
        });
}

// Nor does the CSV or a SimState take the place of the regular file that standard error writes
// to: it replaced the log a run's messages were appended to, and the messages with it.
TEST(MspSimRun, OutputNeverTakesTheFileOfStandardError) {
    const std::string dir = tmp("output_on_stderr");
    fs::remove_all(dir);
    fs::create_directories(dir);
    const Case cases[] = {
        {"CSV", "--out log.txt", 2,
         "--out \"log.txt\" is the file of standard error: the CSV would destroy it"},
        {"SimState", "--save-state-at 0.25 log.txt", 2,
         "--save-state-at file \"log.txt\" is the file of standard error: the SimState would "
         "destroy it"},
        {"SimState by the stream's name", "--save-state-at 0.25 /dev/stderr", 2,
         "--save-state-at file \"/dev/stderr\" is the file of standard error"},
    };
    for (const Case& c : cases) {
        const std::string log = "earlier run\n";
        std::ofstream(dir + "/log.txt") << log;
        const int s = std::system(("cd " + sh(dir) + " && " + sh(MSP_SIM) + " run " + kNorvanth +
                                   " --stop 0.5 " + c.args + " >/dev/null 2>>log.txt")
                                      .c_str());
        Result r;
        r.status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
        r.err = slurp(dir + "/log.txt");
        expect(c, r);
        EXPECT_EQ(r.err.substr(0, log.size()), log) << c.why;
        EXPECT_EQ(names_in(dir), std::vector<std::string>{"log.txt"}) << c.why;
    }
}

}  // namespace
