// msp-sim run as a user runs it: exit status and message for arguments and files it must
// refuse, and nothing reported as success that was not.
#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host/mx.h"
#include "host/sim/sim_inputs.h"
#include "host/sim/simstate_file.h"

namespace {

namespace fs = std::filesystem;

struct Result {
    int status = -1;
    std::string err;
    std::string out;
};

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One shell word that holds s as it is: a build or temporary path may hold spaces, quotes or $.
std::string sh(const std::string& s) {
    std::string word = "'";
    for (const char c : s) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

// The names in a folder, sorted: what a run left there.
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Per process: CTest runs the cases of this file side by side.
std::string tmp_prefix() { return "msp_cli_" + std::to_string(getpid()) + "_"; }
std::string tmp(const std::string& name) { return ::testing::TempDir() + tmp_prefix() + name; }

// What this process wrote under TempDir() goes when it ends: the names carry the process id, so
// each run would otherwise leave a new set (megabytes of tables and module copies) behind.
class RemoveScratch : public ::testing::Environment {
    void TearDown() override {
        std::error_code ec;
        std::vector<fs::path> mine;
        for (const auto& e : fs::directory_iterator(::testing::TempDir(), ec))
            if (e.path().filename().string().starts_with(tmp_prefix())) mine.push_back(e.path());
        for (const fs::path& p : mine) fs::remove_all(p, ec);
    }
};
[[maybe_unused]] ::testing::Environment* const kRemoveScratch =
    ::testing::AddGlobalTestEnvironment(new RemoveScratch);

// Runs the shell command in dir; stdout goes to `out` unless that is empty, where it is kept
// in Result::out.
Result capture(const std::string& command, const std::string& dir, const std::string& out) {
    const std::string err_file = tmp("stderr.txt"), out_file = tmp("stdout.txt");
    const std::string cmd = "cd " + sh(dir) + " && " + command + " >" +
                            (out.empty() ? sh(out_file) : out) + " 2>" + sh(err_file);
    const int s = std::system(cmd.c_str());
    Result r;
    r.status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    r.err = slurp(err_file);
    if (out.empty()) r.out = slurp(out_file);
    return r;
}

// Runs msp-sim run with the arguments (shell words) in dir, as capture does.
Result run(const std::string& args, const std::string& dir = ".", const std::string& out = "") {
    return capture(sh(MSP_SIM) + " run " + args, dir, out);
}

// Runs msp-sim with the whole command line (shell words) given, under a time limit: a check
// that blocks shows as a failure, not a hung suite.
Result msp_sim(const std::string& args) {
    return capture("timeout 60 " + sh(MSP_SIM) + " " + args, ".", "");
}

// Shell text that waits until `file` exists, up to 10 s: a run that never makes it fails its
// test rather than hanging the suite.
std::string await_file(const std::string& file) {
    return "n=0; while [ ! -e " + file + " ] && [ $n -lt 1000 ]; do sleep 0.01; n=$((n+1)); done; ";
}

// Shell text that starts a run writing `out` for hours in the background, its process id in
// $pid, and waits until it has made the file.
std::string long_run_making(const std::string& out) {
    return sh(MSP_SIM) + " run " + sh(NORVANTH_MODULE) +
           " --stop 10000 --input 0=sine:5,50,0 --max-steps 1e9 --out " + out + " & pid=$!; " +
           await_file(out);
}

// A tmpfs of 32 KiB mounted at "$0" (for `sh -c` in a mount namespace of its own), and whether
// this machine can make one at dir.
const std::string kSmallTmpfs = "mount -t tmpfs -o size=32k none \"$0\"";
bool small_tmpfs_mountable(const std::string& dir) {
    return std::system(
               ("unshare -m sh -c '" + kSmallTmpfs + "' " + sh(dir) + " 2>/dev/null").c_str()) == 0;
}

struct Case {
    const char* why;
    std::string args;
    int status;
    const char* mention;
};

void expect(const Case& c, const Result& r) {
    EXPECT_EQ(r.status, c.status) << c.why << ": " << r.err;
    EXPECT_NE(r.err.find(c.mention), std::string::npos) << c.why << ": " << r.err;
}

const std::string kNorvanth = sh(NORVANTH_MODULE);

// A case refused where standard output appends to the file it reads (its restored SimState
// kept.st, or its input table table.csv, in dir), run by `go` with that redirection: the file
// must be left as it was.
template <class Go>
void expect_read_file_kept(const Case& c, const std::string& dir, Go go) {
    const std::string file = c.args.find("csv:") != std::string::npos ? "table.csv" : "kept.st";
    const std::string before = slurp(dir + "/" + file);
    expect(c, go(">" + file));
    EXPECT_TRUE(slurp(dir + "/" + file) == before) << c.why;
}

TEST(MspSimRun, RefusesArgumentsItCannotUse) {
    const Case cases[] = {
        {"tiny stop", "--stop 1e-300", 2, "--stop 1e-300 is too short for the integrator"},
        {"subnormal stop", "--stop 5e-324", 2, "--stop 5e-324 is too short for the integrator"},
        {"stop twice", "--stop 1 --stop 0.5", 2, "--stop given more than once"},
        {"out twice", "--stop 1 --out a.csv --out b.csv", 2, "--out given more than once"},
        {"huge rtol", "--stop 1 --rtol 1e300", 2, "--rtol 1e+300 lies outside [1e-15, 1)"},
        {"rtol of one", "--stop 1 --rtol 1", 2, "--rtol 1 lies outside [1e-15, 1)"},
        {"tiny save time", "--stop 1 --save-state-at 1e-300 s.txt", 2,
         "--save-state-at 1e-300 is too close to the start"},
        {"tiny input time", "--stop 1 --input 0=step:1e-300,0,1", 2,
         "--input \"0=step:1e-300,0,1\": the time 1e-300 is too close to the start"},
        {"state file a directory", "--stop 1 --restore-state /", 2,
         "--restore-state \"/\" is a directory"},
        {"zero step bound", "--stop 1 --max-steps 0", 2, "--max-steps \"0\" is not a whole number"},
        {"parameter index past the range", "--stop 1 --param 64=1", 2,
         "--param \"64=1\" is not K=V with K a parameter index from 0 to 63"},
        {"fractional step bound", "--stop 1 --max-steps 2.5", 2, "--max-steps \"2.5\""},
        {"step bound past 1e15", "--stop 1 --max-steps 2e15", 2,
         "--max-steps \"2e15\" is not a whole number from 1 to 1e15"},
        {"parameter without its value", "--stop 1 --param 3", 2, "--param \"3\" is not K=V"},
        {"parameter named, not numbered", "--stop 1 --param a=1", 2, "--param \"a=1\" is not K=V"},
        {"parameter twice", "--stop 1 --param 3=1 --param 3=2", 2,
         "--param 3 given more than once"},
        {"tiny rtol", "--stop 1 --rtol 1e-16", 2, "--rtol 1e-16 lies outside [1e-15, 1)"},
        {"input without its port", "--stop 1 --input csv:t.csv", 2,
         "--input \"csv:t.csv\": expected PORT=SPEC"},
        // Inputs the block cannot be integrated with: named with the values they gave.
        {"huge input", "--stop 1 --input 0=const:1e308", 1,
         "derivatives at t = 0 are too large to integrate (state 3 = 0 changes at inf per "
         "second) with input 0 = 1e+308 (--input 0=const:1e308)"},
        // A finite rate whose square, which the error norm takes, overflows.
        {"large input", "--stop 1 --input 0=const:1e200", 1,
         "derivatives at t = 0 are too large to integrate (state 3 = 0 changes at "
         "5.358426724294898e+201 per second) with input 0 = 1e+200 (--input 0=const:1e200)"},
        {"input jump", "--stop 1 --input 0=step:0.5,0,1e308", 1,
         "derivatives at t = 0.5 are too large to integrate (state 3 = 0 changes at inf per "
         "second) with input 0 = 1e+308 (--input 0=step:0.5,0,1e308)"},
        // A sine the step bound does not let the run follow is refused before the first step.
        {"runaway input", "--stop 1 --input 0=sine:1,1e12,0 --max-steps 2000", 1,
         "a sine input of period 1e-12 s is followed in steps of at most 2.5e-13 s: at least "
         "4e+12 steps to the stop time, more than --max-steps allows (2000)"},
        {"sample hits past counting", "--stop 1e308 --max-steps 100", 1,
         "hits more than 1.7976931348623157e+308 times before the stop time"},
        {"step bound below a fiftieth", "--stop 2 --max-steps 49", 1,
         "the run takes steps of at most 0.04 s: at least 50 steps to the stop time, more than "
         "--max-steps allows (49)"},
        // At the largest double, whose spacing lies below it: the fiftieth still bounds the
        // steps, and a slow sine is no faster than the times there (it read an infinite spacing:
        // no bound, and every sine refused as faster than 0 Hz).
        {"fiftieth of the largest stop", "--stop 1.7976931348623157e308 --max-steps 49", 1,
         "the run takes steps of at most 3.595386269724631e+306 s: at least 50 steps"},
        {"slow sine to the largest stop", "--stop 1.7976931348623157e308 --input 0=sine:1,1e-300,0",
         1, "a sine input of period 9.999999999999999e+299 s is followed in steps of at most"},
        // Tolerances the integrator cannot honour.
        {"huge atol", "--stop 1 --atol 1e300", 2, "--atol 1e+300 lies outside [1e-100, 1e+10]"},
        {"tiny atol", "--stop 1 --atol 1e-300", 2, "--atol 1e-300 lies outside [1e-100, 1e+10]"},
        // A sine whose period the run's times cannot resolve.
        {"sine past the time resolution", "--stop 1 --input 0=sine:1,1e300,0", 2,
         "a period of 1e-300 s is shorter than the run's time resolution 2.220446049250313e-16 s "
         "(the spacing of times at the stop time): the frequency must be at most "
         "4503599627370496 Hz"},
        {"empty output path", "--stop 1 --out ''", 2, "--out needs a file name, not an empty one"},
        {"empty state path", "--stop 1 --restore-state ''", 2, "--restore-state needs a file name"},
        // Refusals name the value, and a spec's refusal its --input argument.
        {"negative stop", "--stop -1", 2, "--stop \"-1\" must be a positive time"},
        {"zero rtol", "--stop 1 --rtol -0", 2, "--rtol \"-0\" must be positive"},
        {"negative save time", "--stop 1 --save-state-at -1 s.txt", 2,
         "--save-state-at \"-1\" must not be negative"},
        {"empty const", "--stop 1 --input 0=const:", 2,
         "--input \"0=const:\": const input: empty number"},
        {"save past the stop", "--stop 1 --save-state-at 2 s.txt", 1,
         "--save-state-at 2 lies after the stop time 1"},
        // A file option followed by another option lacks its file: "--out --stats" wrote the
        // rows to a file named "--stats".
        {"save time without its file", "--stop 1 --save-state-at 0.5", 2,
         "--save-state-at needs a time and a file name"},
        {"option for --out", "--stop 1 --out --stats", 2,
         "--out needs a file name, not the option --stats (a file of that name is ./--stats)"},
        {"option for --restore-state", "--restore-state --stop 1", 2,
         "--restore-state needs a file name, not the option --stop"},
        {"option for the SimState file", "--stop 1 --save-state-at 0.5 --out x.csv", 2,
         "--save-state-at needs a file name after its time, not the option --out"},
        // A stray word after the module, say a second module: refused, not run on the first.
        {"second module", "--stop 1 Norvanth", 2, "unexpected argument \"Norvanth\""},
    };
    for (const Case& c : cases) expect(c, run(kNorvanth + " " + c.args));
    // Command lines short of the module, the stop time, or the value of their last option.
    const Case whole[] = {
        {"no module", "--stop 1", 2, "no module given"},
        {"no stop time", kNorvanth, 2, "--stop is required"},
        {"stop time last", kNorvanth + " --stop", 2, "--stop needs a value"},
        {"output file last", kNorvanth + " --stop 1 --out", 2, "--out needs a file name"},
    };
    for (const Case& c : whole) expect(c, run(c.args));
    // The tolerances' and the step bound's own bounds are taken.
    for (const char* bound : {"--rtol 1e-15", "--atol 1e-100", "--atol 1e10", "--max-steps 1e15"})
        expect({bound, "", 0, ""}, run(kNorvanth + " --stop 0.001 --out /dev/null " + bound));
}

TEST(MspSimRun, FailedWritesFail) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // A long run's rows fail the write while it runs; a short one's, all still in the buffer,
    // the last flush: both name the system's reason, which the short run's left out.
    for (const std::string stop : {"1", "0.01"}) {
        const std::string out = "--out, --stop " + stop, std_out = "stdout, --stop " + stop;
        expect({out.c_str(), "", 1, "writing \"/dev/full\" failed: No space left on device"},
               run(kNorvanth + " --stop " + stop + " --out /dev/full"));
        expect({std_out.c_str(), "", 1, "writing standard output failed: No space left on device"},
               run(kNorvanth + " --stop " + stop, ".", "/dev/full"));
    }
    // A run that also stops for a reason of its own says both: that the rows were lost and why
    // it stopped, which the message on the rows alone left out.
    const Result both = run(kNorvanth + " --stop 1 --max-steps 5", ".", "/dev/full");
    expect({"rows of a failed run", "", 1, "writing standard output failed"}, both);
    expect({"failed run without rows", "", 1, "more than --max-steps allows (5)"}, both);
    // Statistics asked for that cannot be written fail the run too (they were lost under a
    // success), with the rows on standard output or in --out, which keeps what it held.
    const std::string kept = tmp("stats_lost.csv");
    std::ofstream(kept) << "old\n";
    for (const std::string& to : {std::string(), " --out " + sh(kept)}) {
        const Result r = capture(
            "(" + sh(MSP_SIM) + " run " + kNorvanth + " --stop 0.01 --stats" + to + " 2>/dev/full)",
            ".", "/dev/null");
        EXPECT_EQ(r.status, 1) << "--stats" << to;
    }
    EXPECT_EQ(slurp(kept), "old\n");
    // A SimState file that cannot be written fails the run (a device such as /dev/full is
    // refused before the run: SimState files are regular files).
    const std::string lost = tmp("no_such_dir") + "/state.txt";
    const std::string cannot = "cannot write SimState file \"" + lost + "\"";
    expect({"save", "", 1, cannot.c_str()},
           run(kNorvanth + " --stop 0.01 --save-state-at 0.005 " + sh(lost) + " --out /dev/null"));
    // A CSV that cannot be created stops the run before its first step.
    const std::string csv = tmp("no_such_dir") + "/out.csv";
    expect({"out", "", 1, ("cannot write \"" + csv + "\": No such file or directory").c_str()},
           run(kNorvanth + " --stop 0.01 --out " + sh(csv)));
    // Every command's printed answer must reach its reader.
    expect({"describe", "", 1, "msp-sim: writing standard output failed: No space left on device"},
           capture(sh(MSP_SIM) + " describe " + kNorvanth, ".", "/dev/full"));
    // The usage too, asked for as a command of its own or as an option.
    for (const char* help : {"help", "--help", "-h"})
        expect({help, "", 1, "msp-sim: writing standard output failed: No space left on device"},
               capture(sh(MSP_SIM) + " " + help, ".", "/dev/full"));
}

// The same file through a "." in its path.
std::string dotted_path(const std::string& file) {
    return fs::path(file).parent_path().string() + "/./" + fs::path(file).filename().string();
}

// The CSV never takes the place of a SimState the run reads or saves, or of a table it reads,
// and a failed run leaves the file named by --out as it was.
TEST(MspSimRun, OutputNeverDestroysAFile) {
    const std::string state = tmp("keep.st"), out = tmp("keep.csv");
    ASSERT_EQ(
        run(kNorvanth + " --stop 0.5 --save-state-at 0.25 " + sh(state), ".", "/dev/null").status,
        0);
    const std::string saved = slurp(state);
    // The same file under other names: a path through "." and a symbolic link.
    const std::string dotted = dotted_path(state);
    const std::string link = tmp("link.st");
    fs::remove(link);
    fs::create_symlink(state, link);
    for (const std::string& alias : {state, dotted, link}) {
        expect({"restore into --out", "", 2, "is the SimState file of --restore-state"},
               run(kNorvanth + " --stop 1 --restore-state " + sh(state) + " --out " + sh(alias)));
        expect(
            {"save into --out", "", 2, "is the SimState file of --save-state-at"},
            run(kNorvanth + " --stop 1 --save-state-at 0.25 " + sh(alias) + " --out " + sh(state)));
        EXPECT_EQ(slurp(state), saved) << alias;
    }
    // Nor an input table or the module the run loads, and neither does a saved SimState (one
    // written over the loaded module took its code from under the run: a bus error).
    const std::string table = tmp("keep_table.csv");
    std::ofstream(table) << "0,0\n1,5\n";
    const std::string dir = tmp("modules");
    fs::create_directories(dir);
    const std::string module = dir + "/" + fs::path(NORVANTH_MODULE).filename().string();
    fs::copy_file(NORVANTH_MODULE, module, fs::copy_options::overwrite_existing);
    const std::string image = slurp(module);
    const std::string on_table = kNorvanth + " --stop 1 --input " + sh("0=csv:" + table);
    const std::string on_copy = sh(module) + " --stop 1";
    const Case writers[] = {
        {"table into --out", on_table + " --out " + sh(dotted_path(table)), 2,
         "is the table of --input \"0=csv:"},
        {"table into the SimState", on_table + " --save-state-at 0.5 " + sh(table), 2,
         "is the table of --input \"0=csv:"},
        {"module into --out", on_copy + " --out " + sh(dotted_path(module)), 2,
         "is the module's file: the CSV would destroy it"},
        {"module into the SimState", on_copy + " --save-state-at 0.5 " + sh(module), 2,
         "is the module's file: the SimState would destroy it"},
    };
    for (const Case& c : writers) expect(c, run(c.args, ".", "/dev/null"));
    EXPECT_EQ(slurp(table), "0,0\n1,5\n");
    // Two names of one file that neither run has made yet.
    const std::string unborn = tmp("unborn.csv");
    fs::remove(unborn);
    expect({"CSV into a SimState not yet saved", "", 2,
            "is the SimState file of --save-state-at: the CSV would destroy it"},
           run(kNorvanth + " --stop 1 --out " + sh(unborn) + " --save-state-at 0.5 " +
               sh(dotted_path(unborn))));
    EXPECT_FALSE(fs::exists(unborn));
    EXPECT_EQ(slurp(module), image);
    // A SimState saved before stays whole when a later save fails: here at a limit of one block
    // on the size of the process's files (512 bytes or 1 KiB, by shell), below a SimState's
    // size (it was cut to that size).
    expect({"failed save", "", 1, "cannot write SimState file"},
           capture("trap '' XFSZ; ulimit -f 1; " + sh(MSP_SIM) + " run " + kNorvanth +
                       " --stop 0.5 --save-state-at 0.25 " + sh(state),
                   ".", "/dev/null"));
    EXPECT_EQ(slurp(state), saved);
    // A good result stays in place when a later run fails or is refused.
    ASSERT_EQ(run(kNorvanth + " --stop 0.01 --out " + sh(out)).status, 0);
    const std::string good = slurp(out);
    ASSERT_GT(good.size(), 100u);
    // (Steps of at most a fiftieth of the run: 51 passes the check before the first, not the run.)
    expect({"failing run", "", 1, "more steps than --max-steps allows"},
           run(kNorvanth + " --stop 0.003 --max-steps 51 --out " + sh(out)));
    expect({"refused input", "", 2, "input port"},
           run(kNorvanth + " --stop 1 --input 7=const:1 --out " + sh(out)));
    EXPECT_EQ(slurp(out), good);
    // No temporary file is left beside it.
    for (const auto& e : fs::directory_iterator(fs::path(out).parent_path()))
        EXPECT_EQ(e.path().filename().string().find(".msp_cli_" + std::to_string(getpid())),
                  std::string::npos)
            << e.path();
    // A new file gets the process's usual permissions, not a temporary file's.
    const std::string fresh = tmp("fresh.csv"), usual = tmp("usual.txt");
    fs::remove(fresh);
    std::ofstream(usual) << "x";
    ASSERT_EQ(run(kNorvanth + " --stop 0.01 --out " + sh(fresh)).status, 0);
    EXPECT_EQ(fs::status(fresh).permissions(), fs::status(usual).permissions());
}

// Two paths to one folder (a bind mount) name one file not made yet: the CSV took the place of
// the SimState saved there, which was lost under a success.
TEST(MspSimRun, OutputNeverTakesASimStateThroughAnotherMount) {
    const std::string dir = tmp("bound");
    fs::remove_all(dir);
    fs::create_directories(dir + "/real");
    fs::create_directories(dir + "/alias");
    const std::string bind = "mount --bind \"$0/real\" \"$0/alias\"";
    if (std::system(("unshare -m sh -c '" + bind + "' " + sh(dir) + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "no mount namespace to bind a folder in";
    const Result r = capture("unshare -m sh -c '" + bind +
                                 " && cd \"$0\" && exec \"$1\" run \"$2\" --stop 0.5 --out "
                                 "alias/n.csv --save-state-at 0.25 real/n.csv' " +
                                 sh(dir) + " " + sh(MSP_SIM) + " " + kNorvanth,
                             ".", "");
    expect({"CSV into a SimState not yet saved", "", 2,
            "--out \"alias/n.csv\" is the SimState file of --save-state-at: the CSV would destroy "
            "it"},
           r);
    EXPECT_TRUE(fs::is_empty(dir + "/real"));
    fs::remove_all(dir);
}

// A run that a signal ends leaves no temporary file beside its --out target, which keeps what
// it held, and ends as the signal ends a process. (A shell's background job ignores interrupts,
// so the table sends only signals that reach it; the user and alarm signals end a process as
// a kill does.)
TEST(MspSimRun, SignalsLeaveNoTemporaryFile) {
    const std::pair<const char*, int> signals[] = {{"TERM", SIGTERM},
                                                   {"HUP", SIGHUP},
                                                   {"USR1", SIGUSR1},
                                                   {"USR2", SIGUSR2},
                                                   {"ALRM", SIGALRM}};
    for (const auto& [sig, number] : signals) {
        const std::string dir = tmp(std::string("signalled_") + sig);
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::ofstream(dir + "/run.csv") << "old\n";
        // The run keeps a signal its caller ignores (nohup ignores HUP) ignored, and would go on
        // to its stop time writing gigabytes: it gets the signal as it would end a process.
        struct sigaction ends = {};
        struct sigaction was = {};
        ends.sa_handler = SIG_DFL;
        ASSERT_EQ(sigaction(number, &ends, &was), 0);
        // A long run, ended once its temporary file is there (or after 20 s, when it never is).
        const Result r = capture(
            "(" + sh(MSP_SIM) + " run " + kNorvanth +
                " --stop 10000 --input 0=sine:5,50,0 --max-steps 1e9 --out run.csv & pid=$!; "
                "n=0; while [ -z \"$(ls -A | grep '^[.]run[.]csv[.]')\" ] && [ $n -lt 400 ]; do "
                "sleep 0.05; n=$((n+1)); done; kill -" +
                sig + " $pid; wait $pid; echo $?)",
            dir, "");
        sigaction(number, &was, nullptr);
        EXPECT_EQ(r.out, std::to_string(128 + number) + "\n") << sig << ": " << r.err;
        EXPECT_EQ(names_in(dir), std::vector<std::string>{"run.csv"}) << sig;
        EXPECT_EQ(slurp(dir + "/run.csv"), "old\n") << sig;
    }
}

// Where no file can be made beside the one a run writes (here its name leaves no room for a
// temporary name beside it), a failed run or save still leaves it as it was, and a refused run
// makes none where there was none.
TEST(MspSimRun, OutputKeptWhereNoFileCanBeMadeBesideIt) {
    const std::string prefix = fs::path(tmp("")).filename().string();
    const std::string file = tmp(std::string(250 - prefix.size(), 'n'));
    ASSERT_EQ(fs::path(file).filename().string().size(), 250u);
    fs::remove(file);
    expect({"refused run, no file", "", 1, "more than --max-steps allows"},
           run(kNorvanth + " --stop 1 --max-steps 1 --out " + sh(file)));
    EXPECT_FALSE(fs::exists(file));
    ASSERT_EQ(run(kNorvanth + " --stop 0.01 --out " + sh(file)).status, 0);
    const Result whole = run(kNorvanth + " --stop 0.01");
    ASSERT_EQ(whole.status, 0);
    EXPECT_EQ(slurp(file), whole.out);
    expect({"refused run over a CSV", "", 1, "more than --max-steps allows"},
           run(kNorvanth + " --stop 1 --max-steps 1 --out " + sh(file)));
    EXPECT_EQ(slurp(file), whole.out);
    ASSERT_EQ(
        run(kNorvanth + " --stop 0.5 --save-state-at 0.25 " + sh(file), ".", "/dev/null").status,
        0);
    const std::string saved = slurp(file);
    expect({"failed save", "", 1, "cannot write SimState file"},
           capture("trap '' XFSZ; ulimit -f 1; " + sh(MSP_SIM) + " run " + kNorvanth +
                       " --stop 0.5 --save-state-at 0.25 " + sh(file),
                   ".", "/dev/null"));
    EXPECT_EQ(slurp(file), saved);
    fs::remove(file);
}

// Where neither the folder of the file a run writes (here its name leaves no room for a
// temporary name beside it) nor the system's temporary folder takes a file, the run is refused
// before its first step: written in place, a failed run cut the file.
TEST(MspSimRun, OutputRefusedWhereItCannotBeStaged) {
    const std::string dir =
        (fs::current_path() / ("msp_cli_" + std::to_string(getpid()) + "_unstaged")).string();
    // /tmp is replaced by a read-only file system in a mount namespace of the run's own.
    const std::string no_tmp =
        "unshare -m sh -c 'mount -t tmpfs -o ro none /tmp && exec \"$0\" \"$@\"' ";
    if (dir.rfind("/tmp", 0) == 0 || std::system((no_tmp + "true 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "no mount namespace to take /tmp away in";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string file = dir + "/" + std::string(250, 'n');
    const std::string cannot = "cannot write \"" + file + "\": no temporary file can be made";
    expect({"new file", "", 1, cannot.c_str()},
           capture(no_tmp + sh(MSP_SIM) + " run " + kNorvanth + " --stop 1 --max-steps 1 --out " +
                       sh(file),
                   ".", ""));
    EXPECT_FALSE(fs::exists(file));
    std::ofstream(file) << "old\n";
    expect({"existing file", "", 1, cannot.c_str()},
           capture(no_tmp + sh(MSP_SIM) + " run " + kNorvanth + " --stop 1 --max-steps 1 --out " +
                       sh(file),
                   ".", ""));
    EXPECT_EQ(slurp(file), "old\n");
    fs::remove_all(dir);
}

// Where a run's output is copied over its file: a folder of the test's own, a name that leaves
// no room for a temporary name beside it, and what a plain run to `stop` writes.
struct CopyOver {
    std::string dir;
    std::string name = std::string(250, 'n');
    Result plain;
    explicit CopyOver(const std::string& folder, const std::string& stop = "0.01")
        : dir(tmp(folder)) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        plain = run(kNorvanth + " --stop " + stop);
    }
    ~CopyOver() { fs::remove_all(dir); }
    bool holds_plain_rows() const {
        const std::string file = dir + "/" + name;
        return fs::exists(file) && slurp(file) == plain.out;
    }
};

// Where no file can be made beside the one a run writes (its name leaves no room for a temporary
// name beside it), the output is copied over it: on a file system with no room for the copy (a
// tmpfs of 32 KiB, for rows of 62 KiB), the failed run leaves it as it was. The copy cut the file
// first, and left it cut where the disk filled. A shorter output that fits takes the place of a
// longer one whole.
TEST(MspSimRun, OutputKeptOnAFullFileSystem) {
    const CopyOver c("full_fs");
    if (!small_tmpfs_mountable(c.dir))
        GTEST_SKIP() << "no mount namespace to mount a small file system in";
    ASSERT_EQ(c.plain.status, 0);
    // The runs, the file and what the folder holds, all within the namespace of the mount.
    const Result r = capture(
        "unshare -m sh -c '" + kSmallTmpfs +
            " && cd \"$0\" && for stop in 0.3 0.01 1; do \"$1\" run \"$2\" --stop $stop --out "
            "\"$3\"; echo \"status $stop $?\" >&2; done; cat \"$3\"; ls -A' " +
            sh(c.dir) + " " + sh(MSP_SIM) + " " + kNorvanth + " " + c.name,
        ".", "");
    EXPECT_EQ(r.err, "status 0.3 0\nstatus 0.01 0\nmsp-sim run: writing \"" + c.name +
                         "\" failed: No space left on device\nstatus 1 1\n");
    EXPECT_EQ(r.out, c.plain.out + c.name + "\n");
}

// Where the output is copied over the file (its name leaves no room for a temporary name beside
// it), a run waits for another copying into it to finish: here the other has written its 20000
// bytes and cuts the file to them a second later. The run's copy went in between and the file
// ended as the run's rows followed by the other's bytes, both runs reporting success.
TEST(MspSimRun, OutputCopiedOverAFileWaitsForAnotherCopy) {
    if (std::system("command -v flock >/dev/null && command -v truncate >/dev/null") != 0)
        GTEST_SKIP() << "no flock or truncate command to play the other run";
    const CopyOver c("copied_twice");
    ASSERT_EQ(c.plain.status, 0);
    std::ofstream(c.dir + "/other") << std::string(20000, 'x');
    ASSERT_LT(c.plain.out.size(), 20000u);
    // The other run holds the file locked while it copies, as a run does.
    const std::string other = "flock -o " + c.name +
                              " sh -c 'dd if=other of=\"$0\" conv=notrunc status=none && touch "
                              "locked && sleep 1 && truncate -s 20000 \"$0\" && touch done' " +
                              c.name;
    const Result r =
        capture("(touch " + c.name + " && (" + other + " &) && " + await_file("locked") +
                    sh(MSP_SIM) + " run " + kNorvanth + " --stop 0.01 --out " + c.name +
                    "; s=$?; " + await_file("done") + "exit $s)",
                c.dir, "");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(c.holds_plain_rows());
}

// Where the output is copied over the file (its name leaves no room for a temporary name beside
// it), a failed run that made the file leaves it where another run has since copied its rows
// into it: it removed the file, which the other run had reported written.
TEST(MspSimRun, FailedRunKeepsAFileAnotherRunCopiedInto) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full to lose the statistics in";
    const CopyOver c("made_then_copied");
    ASSERT_EQ(c.plain.status, 0);
    // The first run makes the file at its start and fails at its end, its statistics lost.
    const std::string first = sh(MSP_SIM) + " run " + kNorvanth + " --stop 400 --stats --out " +
                              c.name + " 2>/dev/full; echo $? >d && mv d done";
    const Result r = capture("(({ " + first + "; } &) && " + await_file(c.name) + sh(MSP_SIM) +
                                 " run " + kNorvanth + " --stop 0.01 --out " + c.name + "; s=$?; " +
                                 await_file("done") + "cat done; exit $s)",
                             c.dir, "");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1\n");
    EXPECT_TRUE(c.holds_plain_rows());
}

// Likewise a run that made the file and whose own copy then fails (on a tmpfs of 32 KiB, too
// small for its rows): it removed the file that held the other run's rows.
TEST(MspSimRun, RunFailingItsCopyKeepsAFileAnotherRunCopiedInto) {
    const CopyOver c("made_then_full");
    if (!small_tmpfs_mountable(c.dir))
        GTEST_SKIP() << "no mount namespace to mount a small file system in";
    ASSERT_EQ(c.plain.status, 0);
    const Result r =
        capture("unshare -m sh -c '" + kSmallTmpfs +
                    " && cd \"$0\" && { \"$1\" run \"$2\" --stop 400 --out \"$3\" 2>/dev/null; "
                    "echo $? >&2; } & " +
                    await_file("\"$3\"") +
                    "\"$1\" run \"$2\" --stop 0.01 --out \"$3\"; echo $? >&2; wait; cat \"$3\"' " +
                    sh(c.dir) + " " + sh(MSP_SIM) + " " + kNorvanth + " " + c.name,
                ".", "");
    // The second run succeeds and the first fails, in whichever order they end.
    EXPECT_TRUE(r.err == "0\n1\n" || r.err == "1\n0\n") << r.err;
    EXPECT_TRUE(r.out == c.plain.out) << r.out.size();
}

// Likewise a run that made the file and a signal ends: it removed the file in its clean-up,
// after the other run had copied its rows in and reported success.
TEST(MspSimRun, SignalledRunKeepsAFileAnotherRunCopiedInto) {
    const CopyOver c("made_then_signalled");
    ASSERT_EQ(c.plain.status, 0);
    // The first run makes the file at its start and is ended once the second has written it.
    const Result r = capture("(" + long_run_making(c.name) + sh(MSP_SIM) + " run " + kNorvanth +
                                 " --stop 0.01 --out " + c.name +
                                 "; s=$?; kill -TERM $pid; wait $pid; " + "echo $?; exit $s)",
                             c.dir, "");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::to_string(128 + SIGTERM) + "\n");
    EXPECT_TRUE(c.holds_plain_rows());
    // Alone, the run still removes the file it made.
    fs::remove(c.dir + "/" + c.name);
    const Result alone =
        capture("(" + long_run_making(c.name) + "kill -TERM $pid; wait $pid; echo $?)", c.dir, "");
    EXPECT_EQ(alone.out, std::to_string(128 + SIGTERM) + "\n");
    EXPECT_EQ(names_in(c.dir), std::vector<std::string>{});
}

// Where the output is copied over the file (its name leaves no room for a temporary name beside
// it), a run that opened the file another run made, which that one removed, still empty, as a
// signal ended it, copies its rows to the name again: they went into the removed file and the
// run reported success with no file left.
TEST(MspSimRun, CopyGoesToTheNameAfterTheRunThatMadeItRemovedIt) {
    const CopyOver c("made_then_removed", "400");
    ASSERT_EQ(c.plain.status, 0);
    // The second run opens the file the first made, which a signal ends before the second's
    // copy (a second later); in any other order the second run's rows end in the file too.
    const Result r = capture("(" + long_run_making(c.name) + "{ " + sh(MSP_SIM) + " run " +
                                 kNorvanth + " --stop 400 --out " + c.name +
                                 "; echo $? >s; } & sleep 0.3; kill -TERM $pid; wait; cat s)",
                             c.dir, "");
    EXPECT_EQ(r.out, "0\n") << r.err;
    EXPECT_TRUE(c.holds_plain_rows());
}

// A run writes through a symbolic link to the file it names, also to one not made yet or to a
// pipe, and the link stays; a file it replaces keeps its mode, owner and group.
TEST(MspSimRun, OutputFollowsLinksAndKeepsOwnership) {
    const std::string dir = tmp("links");
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::create_symlink("made.csv", dir + "/ahead.csv");
    fs::create_symlink("made2.csv", dir + "/ahead2.csv");
    fs::create_symlink("loop.csv", dir + "/loop.csv");
    const Result whole = run(kNorvanth + " --stop 0.01");
    ASSERT_EQ(whole.status, 0);
    ASSERT_EQ(run(kNorvanth + " --stop 0.01 --out ahead.csv", dir).status, 0);
    EXPECT_TRUE(fs::is_symlink(dir + "/ahead.csv"));
    EXPECT_EQ(slurp(dir + "/made.csv"), whole.out);
    expect({"CSV and SimState in one file through a link", "", 2,
            "is the SimState file of --save-state-at"},
           run(kNorvanth + " --stop 1 --out ahead2.csv --save-state-at 0.5 made2.csv", dir));
    expect({"looping link", "", 1, "cannot write \"loop.csv\": Too many levels of symbolic links"},
           run(kNorvanth + " --stop 0.01 --out loop.csv", dir));
    // A SimState file named through a looping link is no clash with the CSV: its save says why
    // it fails.
    expect({"SimState through a looping link", "", 1,
            "cannot write SimState file \"loop.csv\": Too many levels of symbolic links"},
           run(kNorvanth + " --stop 1 --out run.csv --save-state-at 0.5 loop.csv", dir));
    // /dev/stdout in a pipeline is a link to what no path names: written as it stands (it
    // failed after the run, "No such file or directory").
    const Result piped = capture("({ " + sh(MSP_SIM) + " run " + kNorvanth +
                                     " --stop 0.01 --out /dev/stdout; echo $? >&2; } | cat)",
                                 ".", "");
    EXPECT_EQ(piped.err, "0\n");
    EXPECT_EQ(piped.out, whole.out);
    EXPECT_EQ(names_in(dir),
              (std::vector<std::string>{"ahead.csv", "ahead2.csv", "loop.csv", "made.csv"}));
    const std::string owned = dir + "/owned.csv";
    std::ofstream(owned) << "old\n";
    fs::permissions(owned, fs::perms(0640));
    if (::chown(owned.c_str(), 4321, 4322) != 0) GTEST_SKIP() << "files cannot be given away";
    ASSERT_EQ(run(kNorvanth + " --stop 0.01 --out owned.csv", dir).status, 0);
    struct stat st {};
    ASSERT_EQ(::stat(owned.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(slurp(owned), whole.out);
}

// A file its user may not write is not replaced, in a folder that takes new files or not.
TEST(MspSimRun, OutputRefusedOverAFileTheUserMayNotWrite) {
    // Root may write any file: the run goes as another user.
    std::string as_user;
    const std::string dir = tmp("read_only");
    fs::remove_all(dir);
    fs::create_directories(dir + "/closed");
    if (::geteuid() == 0) {
        as_user = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
        if (std::system(("chown -R 65534 " + sh(dir) + " && " + as_user + sh(MSP_SIM) + " run " +
                         kNorvanth + " --stop 0.001 --out /dev/null >/dev/null 2>&1")
                            .c_str()) != 0)
            GTEST_SKIP() << "no other user to run as";
    }
    for (const std::string name : {"kept.csv", "closed/kept.csv"}) {
        const std::string file = dir + "/" + name;
        std::ofstream(file) << "old\n";
        fs::permissions(file, fs::perms(0444));
        if (name.find('/') != std::string::npos) fs::permissions(dir + "/closed", fs::perms(0555));
        expect({name.c_str(), "", 1, ("cannot write \"" + name + "\": Permission denied").c_str()},
               capture(as_user + sh(MSP_SIM) + " run " + kNorvanth + " --stop 0.01 --out " + name,
                       dir, ""));
        EXPECT_EQ(slurp(file), "old\n") << name;
        EXPECT_EQ(fs::status(file).permissions(), fs::perms(0444)) << name;
    }
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"closed", "kept.csv"}));
    fs::permissions(dir + "/closed", fs::perms(0755));
}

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
    // Nor do the rows reach a closed standard output by its names (they went to /dev/null under
    // a success); /dev/null by its own name still takes them.
    for (const char* name : {"/dev/stdout", "/dev/fd/1"}) {
        const Result named = capture("(" + runs + " --out " + name + " >&-)", ".", "");
        expect({name, "", 1, ("writing \"" + std::string(name) + "\" failed").c_str()}, named);
        EXPECT_EQ(named.err.find("time,"), std::string::npos) << named.err;
    }
    EXPECT_EQ(capture("(" + runs + " --out /dev/null >&-)", ".", "").status, 0);
    // Nor a closed standard error or input by theirs, also through a link (the rows went to
    // the /dev/null they hold, under a success); the message to a closed standard error is
    // lost with it, and /dev/null by its own name still takes the rows.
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

// What an error quotes is cut to a readable length.
TEST(MspSimRun, LongTokensAreCutInMessages) {
    const std::string table = tmp("long.csv");
    std::ofstream(table) << "time,value\n0,1\n1," << std::string(1000000, '7') << "x\n";
    const Result r = run(kNorvanth + " --stop 1 --input " + sh("0=csv:" + table));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("...\" (1000001 bytes) is not a finite number"), std::string::npos)
        << r.err.substr(0, 300);
    EXPECT_LT(r.err.size(), 1000u);
    const Result option = run(kNorvanth + " --stop 1 --" + std::string(5000, 'x'));
    EXPECT_EQ(option.status, 2);
    EXPECT_LT(option.err.size(), 1500u);
}

// The usage, asked for, is printed on standard output with success.
TEST(MspSimRun, HelpPrintsTheUsage) {
    for (const char* args : {"--help", "-h", "help"}) {
        const Result r = msp_sim(args);
        EXPECT_EQ(r.status, 0) << args << ": " << r.err;
        EXPECT_NE(r.out.find("usage: msp-sim <command>"), std::string::npos) << args;
        EXPECT_NE(r.out.find("run <module> --stop T"), std::string::npos) << args;
    }
    for (const char* args : {"run --help", "run -h", "run Norvanth --stop 1 --help"}) {
        const Result r = msp_sim(args);
        EXPECT_EQ(r.status, 0) << args << ": " << r.err;
        EXPECT_EQ(r.out.rfind("usage: msp-sim run <module> --stop T", 0), 0u) << args << r.out;
        EXPECT_NE(r.out.find("[--rtol R] [--atol A]"), std::string::npos) << args;
    }
    EXPECT_EQ(msp_sim("frobnicate").status, 2);
    for (const char* args : {"describe --help", "init -h"}) {
        const Result r = msp_sim(args);
        EXPECT_EQ(r.status, 0) << args << ": " << r.err;
        EXPECT_EQ(r.out.rfind("usage: msp-sim ", 0), 0u) << args << r.out;
    }
    // Without a command, or a command without its module or with more, the usage goes to
    // standard error.
    for (const std::string& args : {std::string(), std::string("describe"), std::string("init"),
                                    "describe " + kNorvanth + " extra"}) {
        const Result r = msp_sim(args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_NE(r.err.find("usage: msp-sim"), std::string::npos) << args << ": " << r.err;
        EXPECT_EQ(r.out, "") << args;
    }
}

// init hands back the module's sizes vector whichever record the module registered in: the
// host's, or its own for a command-line call or a record of another version word.
TEST(MspSimRun, InitPrintsTheSizesVector) {
    for (const char* how : {"", " --command-line", " --version-word 8480228"}) {
        SCOPED_TRACE(how);
        const Result r = msp_sim("init " + kNorvanth + how);
        EXPECT_EQ(r.status, 0) << r.err;
        std::istringstream in(r.out);
        std::string head;
        in >> head;
        EXPECT_EQ(head, "sizes:");
        std::vector<long long> v;
        for (long long x; in >> x;) v.push_back(x);
        ASSERT_EQ(v.size(), 40u) << r.out;
        EXPECT_EQ(v[19], 8480229);
    }
}

// init's arguments reach the module as the host would pass them, and the module's checks
// answer with the host's error; arguments init cannot form are refused by it.
TEST(MspSimRun, InitProbesTheModulesArgumentChecks) {
    const Case cases[] = {
        {"two outputs asked for", "--nlhs 2", 1, "Host:SFunctions:SimStructTooManyLHSArguments"},
        {"three inputs", "--nrhs 3", 1, "Host:SFunctions:SimStructTooFewRHSArguments"},
        {"complex flag", "--complex", 1, "Host:SFunctions:SimStructForthRHSArgIsNotInteger"},
        {"text flag", "--text-flag", 1, "Host:SFunctions:SimStructForthRHSArgIsNotInteger"},
        {"flag of two values", "--flag-size 2x1", 1,
         "Host:SFunctions:SimStructForthRHSArgIsNotInteger"},
        {"flag of no method", "--flag 3", 1, "Host:SFunctions:SimStructInvalidFlagPassedToSfcn"},
        {"other model name", "--model-name Other", 1,
         "Host:SFunctions:SimStructSFunctionNameMismatch: Norvanth_msp, Other"},
        {"flag size not RxC", "--flag-size 2", 1, "option --flag-size needs RxC, got '2'"},
        {"fractional count", "--nlhs 1.5", 1,
         "option --nlhs needs a whole number in 0..64, got '1.5'"},
        {"count past its bound", "--nrhs 65", 1, "needs a whole number in 0..64"},
        {"no number", "--flag x", 1, "option --flag needs a number, got 'x'"},
        {"empty number", "--flag ''", 1, "option --flag needs a number, got ''"},
        {"negative count", "--nlhs -1", 1, "option --nlhs needs a whole number in 0..64, got '-1'"},
        {"NaN count", "--nrhs nan", 1, "option --nrhs needs a whole number in 0..64, got 'nan'"},
        {"missing value", "--nlhs", 1, "option --nlhs needs a value"},
        {"unknown option", "--bogus", 1, "unknown option '--bogus'"},
        // The call takes one value per argument: the last of two was passed alone.
        {"count given twice", "--nlhs 1 --nlhs 2", 1, "option --nlhs given more than once"},
    };
    for (const Case& c : cases) {
        const Result r = msp_sim("init " + kNorvanth + " " + c.args);
        expect(c, r);
        EXPECT_EQ(r.out, "") << c.why;  // no sizes vector for a refused call
    }
}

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
        // Named as messages quote a token: a long temporary folder's path is cut.
        EXPECT_NE(r.err.find("--save-state-at " + msp::sim::quote_cut(target) +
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
        EXPECT_NE(r.err.find("--save-state-at file " + msp::sim::quote_cut(named) +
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
        EXPECT_NE(r.err.find("--save-state-at file " + msp::sim::quote_cut(named) +
                             " is the file of standard output: the SimState would destroy it"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(slurp(dir + "/log.txt"), log);
        EXPECT_EQ(names_in(dir), (std::vector<std::string>{"log.txt", "rows.txt"}));
    }
    // Rows appended to a file the run reads would damage it (a restored SimState no longer
    // ended in its checksum line).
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

// A module is a whole regular file that registers a block; anything else is refused before or
// at loading by every command, without blocking or crashing.
TEST(MspSimRun, ModuleFilesThatAreNoModules) {
    const std::string fifo = tmp("module.fifo");
    fs::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string cut = tmp("cut_msp.so");
    {
        const std::string whole = slurp(NORVANTH_MODULE);
        std::ofstream(cut, std::ios::binary) << whole.substr(0, whole.size() / 2);
    }
    const std::string not_block = "module '" + fs::absolute(NOT_A_BLOCK).string() +
                                  "' is not a block: its flag-0 call returned no sizes vector";
    for (const char* command : {"run", "describe", "init"}) {
        const std::string tail = std::string(command) == "run" ? " --stop 1" : "";
        SCOPED_TRACE(command);
        const Result f = msp_sim(std::string(command) + " " + sh(fifo) + tail);
        EXPECT_EQ(f.status, 1) << f.err;
        EXPECT_NE(f.err.find("' is not a regular file"), std::string::npos) << f.err;
        const Result c = msp_sim(std::string(command) + " " + sh(cut) + tail);
        EXPECT_EQ(c.status, 1) << c.err;
        EXPECT_NE(c.err.find("' is cut short: its headers describe"), std::string::npos) << c.err;
        const Result n = msp_sim(std::string(command) + " " + sh(NOT_A_BLOCK) + tail);
        EXPECT_EQ(n.status, 1) << n.err;
        EXPECT_NE(n.err.find(not_block), std::string::npos) << n.err;
    }
}

// A module file whose headers the loader would read past its end is refused before loading:
// a loadable segment cut short faults when the loader touches it, whether or not the section
// table (the usual last part of the file) is still there. A file that is no 64-bit object is
// left to the loader, which refuses it.
TEST(MspSimRun, ModuleFilesCutShortOrForeignAreRefused) {
    const std::string whole = slurp(NORVANTH_MODULE);
    ASSERT_GT(whole.size(), sizeof(Elf64_Ehdr));
    const auto put16 = [](std::string& f, size_t at, uint16_t v) { std::memcpy(&f[at], &v, 2); };
    const auto put64 = [](std::string& f, size_t at, uint64_t v) { std::memcpy(&f[at], &v, 8); };
    // Without its section table, cut in the middle of its segments (the debugging sections
    // after them may be the larger part of the file).
    Elf64_Ehdr eh;
    std::memcpy(&eh, whole.data(), sizeof eh);
    uint64_t segments_end = 0;
    for (uint16_t i = 0; i < eh.e_phnum; ++i) {
        Elf64_Phdr ph;
        std::memcpy(&ph, whole.data() + eh.e_phoff + i * sizeof ph, sizeof ph);
        if (ph.p_type == PT_LOAD) segments_end = std::max(segments_end, ph.p_offset + ph.p_filesz);
    }
    ASSERT_GT(segments_end, eh.e_phoff + eh.e_phnum * sizeof(Elf64_Phdr));
    std::string no_sections = whole.substr(0, segments_end / 2);
    put64(no_sections, offsetof(Elf64_Ehdr, e_shoff), 0);
    put16(no_sections, offsetof(Elf64_Ehdr, e_shnum), 0);
    put16(no_sections, offsetof(Elf64_Ehdr, e_shstrndx), 0);
    std::string thirty_two = whole;
    thirty_two[EI_CLASS] = ELFCLASS32;
    const struct {
        const char* why;
        std::string bytes;
        const char* mention;
    } cases[] = {
        {"segments cut, no section table", no_sections, "' is cut short: its headers describe"},
        {"header cut", whole.substr(0, 40), "' is cut short: its headers describe 64 bytes"},
        {"empty file", "", "cannot load module"},
        {"text file", "not a module\n", "cannot load module"},
        {"32-bit object", thirty_two, "cannot load module"},
    };
    const std::string file = tmp("foreign_msp.so");
    for (const auto& c : cases) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
        const Result r = msp_sim("init " + sh(file));
        EXPECT_EQ(r.status, 1) << c.why << ": " << r.err;
        EXPECT_NE(r.err.find(c.mention), std::string::npos) << c.why << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.why;
    }
}

// A bare name is a file of the current directory or a module of the modules folder, never a
// library of the system loader's search path.
TEST(MspSimRun, ModuleNamesResolveToFilesOfTheProject) {
    const std::string modules = fs::path(NORVANTH_MODULE).parent_path().string();
    const Result here = run("Norvanth_msp.so --stop 0.002", modules);
    EXPECT_EQ(here.status, 0) << here.err;
    EXPECT_EQ(here.out.substr(0, 5), "time,");
    const Result by_name = run("Norvanth --stop 0.002", ::testing::TempDir());
    EXPECT_EQ(by_name.status, 0) << by_name.err;
    EXPECT_EQ(by_name.out, here.out);
    expect({"system library", "", 1, "module 'libm.so.6' not found"},
           run("libm.so.6 --stop 1", ::testing::TempDir()));
    expect({"empty name before the module", "", 2, "empty module name"},
           run("'' '" NORVANTH_MODULE "' --stop 1"));
    expect({"missing path", "", 1, "module file './nothing.so' does not exist"},
           run("./nothing.so --stop 1"));
    expect({"directory", "", 1, "' is a directory, not a module file"},
           run(sh(modules) + " --stop 1"));
    // A file that is no shared object at all goes to the loader, which says why.
    const std::string text = tmp("text_msp.so");
    std::ofstream(text) << "hello\n";
    expect({"text file", "", 1, ("cannot load module '" + text + "'").c_str()},
           run(sh(text) + " --stop 1"));
    expect({"not a module", "", 1,
            (std::string("module file '") + HOST_LIBRARY + "' was loaded but does not export")
                .c_str()},
           run(sh(HOST_LIBRARY) + " --stop 1"));
}

// $MSP_MODULE_DIR is searched for a bare name before the build's modules; set empty it names
// no folder and leaves the default search, where it made the current directory the folder.
TEST(MspSimRun, ModuleFolderFromTheEnvironment) {
    const std::string decoys = tmp("decoys");
    fs::create_directories(decoys);
    std::ofstream(decoys + "/Norvanth_msp.so") << "not a module\n";
    const std::string run_norvanth = sh(MSP_SIM) + " run Norvanth --stop 0.002";
    expect({"folder set", "", 1, ("cannot load module '" + decoys + "/Norvanth_msp.so'").c_str()},
           capture("MSP_MODULE_DIR=" + sh(decoys) + " " + run_norvanth, ".", ""));
    const Result empty = capture("MSP_MODULE_DIR= " + run_norvanth, decoys, "");
    EXPECT_EQ(empty.status, 0) << empty.err;
    EXPECT_TRUE(empty.out == run("Norvanth --stop 0.002", decoys).out);
}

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

// A Norvanth SimState saved at t = 1, edited line by line: every change is refused before a
// row is written, naming the file and the line or field.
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
        {"huge free state", 10, "num 9 1 32", "num 9 1 32 " + hex_of({0, 0, 1e300, 0}), true,
         "too large to integrate (state 3"},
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
        // The module leaves the task id to the host, which has three tasks here.
        {"task id past the rates", 36, "num 6 1 1", "num 6 1 1 " + hex_of({5}), true,
         "the next sample hit names task 5"},
    };
    for (const auto& c : cases) {
        edit_line(saved, edited, c.line, c.text, c.reseal, c.was);
        const Result r = run(kNorvanth + " --stop 2 --restore-state " + sh(edited));
        EXPECT_EQ(r.status, 1) << c.why << ": " << r.err;
        EXPECT_NE(r.err.find(c.mention), std::string::npos) << c.why << ": " << r.err;
        EXPECT_EQ(r.out.find('\n', r.out.find('\n') + 1), std::string::npos)
            << c.why << ": rows written";
    }

    const std::string early =
        "--save-state-at 0.5 must lie after the time 1 of the restored SimState file " +
        msp::sim::quote_cut(saved);
    expect({"save before the restored time", "", 1, early.c_str()},
           run(kNorvanth + " --stop 2 --restore-state " + sh(saved) + " --save-state-at 0.5 " +
               sh(edited)));

    // A state that passes every check but that the solver cannot go on from: its failure
    // names the file the run went on from.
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

// A block whose terminate fails at the end of a run that went well fails the run with its
// error, with and without a SimState saved or restored, and --out keeps no rows.
TEST(MspSimRun, FailedTerminateFailsTheRun) {
    const std::string module = sh(FAILING_TERMINATE_MODULE), saved = tmp("ft.st");
    const std::string rows = tmp("ft.csv");
    const Result save = run(module + " --stop 0.5 --save-state-at 0.25 " + sh(saved));
    expect({"save", "", 1, "msp-sim run: could not release"}, save);
    ASSERT_TRUE(fs::exists(saved)) << save.err;
    const Case cases[] = {
        {"plain", " --stop 0.5", 1, "msp-sim run: could not release"},
        {"restore", " --stop 0.5 --restore-state " + sh(saved), 1,
         "msp-sim run: could not release"},
        {"out", " --stop 0.5 --out " + sh(rows), 1, "msp-sim run: could not release"},
    };
    for (const Case& c : cases) expect(c, run(module + c.args));
    EXPECT_FALSE(fs::exists(rows));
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
        EXPECT_EQ(r.status, 1) << r.err;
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
    expect({"empty states", "", 1, "Testplant: SimState field \"localX\" is not a uint8 array"},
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
    expect({"foreign state", "", 1, "Testplant: SimState field \"localX\" is not a uint8 array"},
           run(tp + " --stop 1 --restore-state " + sh(edited)));
}

}  // namespace
