// msp-sim run as a user runs it: exit status and message for arguments and files it must
// refuse, and nothing reported as success that was not.
#include <gtest/gtest.h>

#include "tests/host/sim/cli_fixture.h"

namespace {

using namespace msp_cli_test;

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
        {"save past the stop", "--stop 1 --save-state-at 2 s.txt", 2,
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

// A refusal exits 2, whether the command line alone shows the fault, which then comes with the
// usage, or a file the run reads or the block does: an input table and a SimState to restore
// that are missing alike. Nothing is written to standard output.
TEST(MspSimRun, RefusalsExitTwo) {
    const std::string missing = tmp("no_such_input"), table = tmp("bad_row.csv");
    fs::remove(missing);
    std::ofstream(table) << "0,1\n1,x\n";
    const struct {
        const char* why;
        std::string args;
        const char* mention;
        bool usage;
    } cases[] = {
        {"save after the stop", "--stop 1 --input 0=const:5 --save-state-at 2 s.simstate",
         "--save-state-at 2 lies after the stop time 1", true},
        {"missing input table", "--stop 1 --input " + sh("0=csv:" + missing),
         "cannot be read: No such file or directory", false},
        {"missing SimState", "--stop 1 --input 0=const:5 --restore-state " + sh(missing),
         "cannot read SimState file", false},
        {"malformed input", "--stop 1 --input 0=const:abc", "\"abc\" is not a finite number", true},
        {"sine too fast", "--stop 10 --input 0=sine:1,1e17,0", "a period of 1e-17 s", true},
        {"port given twice", "--stop 1 --input 0=const:1 --input 0=const:2", "given twice", true},
        {"port the block lacks", "--stop 1 --input 3=const:1", "the block has 1 input port", false},
        {"table row", "--stop 1 --input " + sh("0=csv:" + table), "not a finite number", false},
    };
    for (const auto& c : cases) {
        const Result r = run(kNorvanth + " " + c.args);
        expect({c.why, "", 2, c.mention}, r);
        EXPECT_EQ(r.err.find("\nusage: msp-sim run ") != std::string::npos, c.usage)
            << c.why << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.why;
    }
    EXPECT_FALSE(fs::exists("s.simstate"));
}

// A SimState file that cannot be written is found before the first step, as an --out file is:
// the run writes no row, not even the header, and --out keeps what it held.
TEST(MspSimRun, AnUnwritableSaveFileStopsTheRunBeforeItsFirstStep) {
    const std::string lost = tmp("no_such_dir") + "/state.simstate", csv = tmp("kept.csv");
    fs::remove_all(tmp("no_such_dir"));
    const std::string cannot =
        "cannot write SimState file \"" + lost + "\": No such file or directory";
    const std::string args =
        kNorvanth + " --stop 1 --input 0=const:5 --save-state-at 0.5 " + sh(lost);
    const Result r = run(args);
    expect({"rows to standard output", "", 1, cannot.c_str()}, r);
    EXPECT_EQ(r.out, "");
    std::ofstream(csv) << "old\n";
    expect({"rows to --out", "", 1, cannot.c_str()}, run(args + " --out " + sh(csv)));
    EXPECT_EQ(slurp(csv), "old\n");
    // The check leaves the file a run restores from as it was, which the run then saves over:
    // beside it and where no file can be made beside it (its name leaves no room).
    const std::string prefix = fs::path(tmp("")).filename().string();
    for (const std::string& chain :
         {tmp("chain.simstate"), tmp(std::string(250 - prefix.size(), 'c'))}) {
        const std::string norvanth = kNorvanth + " --input 0=const:5";
        ASSERT_EQ(
            run(norvanth + " --stop 0.5 --save-state-at 0.5 " + sh(chain), ".", "/dev/null").status,
            0);
        const std::string at_half = slurp(chain);
        ASSERT_EQ(run(norvanth + " --stop 1 --restore-state " + sh(chain) +
                          " --save-state-at 0.8 " + sh(chain),
                      ".", "/dev/null")
                      .status,
                  0)
            << chain;
        EXPECT_NE(slurp(chain), at_half);
        EXPECT_EQ(run(norvanth + " --stop 1 --restore-state " + sh(chain), ".", "/dev/null").status,
                  0)
            << chain;
        fs::remove(chain);
    }
}

// An input whose value is fine where the run starts but whose rate is not (a sine of amplitude
// 1e300 is 0 at t = 0): the rates the integrator starts from, which the block's network takes
// from the input's rate, are too large for its error norm. The run says so in the block's and
// the input's terms, also where it would save its state later, not in the solver's own about
// its stop time.
TEST(MspSimRun, RatesTooLargeWhereAnInputRestsAreNamed) {
    const std::string samquist = sh(SAMQUIST_MODULE) + " --stop 2 --input 0=sine:1e300,1,0";
    for (const std::string& save : {std::string(), " --save-state-at 0.8 " + sh(tmp("sine.ss"))}) {
        const Result r = run(samquist + save);
        const std::string why = "rates at the start" + save;
        expect({why.c_str(), "", 1,
                "msp-sim run: the block's derivatives at t = 0 are too large to integrate (state "},
               r);
        expect({why.c_str(), "", 1, "per second) with input 0 = 0 (--input 0=sine:1e300,1,0)\n"},
               r);
        EXPECT_EQ(r.err.find("integrator:"), std::string::npos) << r.err;
    }
}

TEST(MspSimRun, FailedWritesFail) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // A long run's rows fail the write while it runs; a short one's, all still in the buffer,
    // the last flush: both name the system's reason.
    for (const std::string stop : {"1", "0.01"}) {
        const std::string out = "--out, --stop " + stop, std_out = "stdout, --stop " + stop;
        expect({out.c_str(), "", 1, "writing \"/dev/full\" failed: No space left on device"},
               run(kNorvanth + " --stop " + stop + " --out /dev/full"));
        expect({std_out.c_str(), "", 1, "writing standard output failed: No space left on device"},
               run(kNorvanth + " --stop " + stop, ".", "/dev/full"));
    }
    // A run that also stops for a reason of its own says both: that the rows were lost and why
    // it stopped.
    const Result both = run(kNorvanth + " --stop 1 --max-steps 5", ".", "/dev/full");
    expect({"rows of a failed run", "", 1, "writing standard output failed"}, both);
    expect({"failed run without rows", "", 1, "more than --max-steps allows (5)"}, both);
    // Statistics asked for that cannot be written fail the run too, with the rows on standard
    // output or in --out, which keeps what it held.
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

// So are the paths of files and modules, and a name the module echoes in its error: a path of
// 100,000 bytes was quoted whole, twice where the loader repeated it.
TEST(MspSimRun, LongPathsAreCutInMessages) {
    const std::string absent = "/nonexistent/" + std::string(100000, 'a');
    const std::string model = std::string(100000, 'm');
    std::string deep = tmp("deep");
    for (int i = 0; i < 16; ++i) deep += "/" + std::string(200, 'd');
    fs::create_directories(deep);
    const std::string text = deep + "/text_msp.so", table = deep + "/table.csv";
    std::ofstream(text) << "not a module\n";
    std::ofstream(table) << "0,1\nno row\n";
    const std::string run = "run " + kNorvanth + " --stop 1 ";
    const struct {
        const char* why;
        std::string args;
        int status;
        const std::string& path;
        const char* mention;
    } cases[] = {
        {"--out", run + "--out " + absent, 1, absent, "cannot write \""},
        {"--restore-state", run + "--restore-state " + absent, 2, absent,
         "cannot read SimState file \""},
        {"--save-state-at", run + "--save-state-at 0.5 " + absent, 1, absent,
         "cannot write SimState file \""},
        {"--out a folder", run + "--out " + sh(deep), 2, deep, "is a directory"},
        {"input table", run + "--input " + sh("0=csv:" + table), 2, table, ":2: expected"},
        {"run's module", "run " + sh(text) + " --stop 1", 1, text, "cannot load module \""},
        {"describe's module", "describe " + sh(text), 1, text, "cannot load module \""},
        {"init's module", "init " + sh(text), 1, text, "cannot load module \""},
        {"model name", "init " + kNorvanth + " --model-name " + model, 1, model,
         "SimStructSFunctionNameMismatch: Norvanth_msp, \""},
        {"absent module file", "run " + absent + " --stop 1", 1, absent, "module file \""},
        {"module name not found", "describe " + model, 1, model, "module \""},
        {"unknown command", model, 2, model, "unknown command \""},
    };
    for (const auto& c : cases) {
        const Result r = msp_sim(c.args);
        const std::string shown = r.err.substr(0, 2000);
        EXPECT_EQ(r.status, c.status) << c.why << ": " << shown;
        EXPECT_NE(r.err.find(c.mention), std::string::npos) << c.why << ": " << shown;
        EXPECT_NE(r.err.find("...\" (" + std::to_string(c.path.size()) + " bytes)"),
                  std::string::npos)
            << c.why << ": " << shown;
        EXPECT_LT(r.err.size(), 2500u) << c.why;
    }
}

// The usage, asked for, is printed on standard output with success.
TEST(MspSimRun, HelpPrintsTheUsage) {
    for (const char* args : {"--help", "-h", "help"}) {
        const Result r = msp_sim(args);
        EXPECT_EQ(r.status, 0) << args << ": " << r.err;
        EXPECT_NE(r.out.find("usage: msp-sim <command>"), std::string::npos) << args;
        EXPECT_NE(r.out.find("run <module> --stop T"), std::string::npos) << args;
    }
    // The run's help: an option a line, with its units and default, and the exit statuses.
    for (const char* args : {"run --help", "run -h", "run Norvanth --stop 1 --help"}) {
        const Result r = msp_sim(args);
        EXPECT_EQ(r.status, 0) << args << ": " << r.err;
        EXPECT_EQ(r.out.rfind("usage: msp-sim run <module> --stop T [options]\n", 0), 0u)
            << args << r.out;
        for (const char* line :
             {"\n  --stop T                stop time in s (required, > 0)\n",
              "\n      sine:A,F,PHASE      A sin(2 pi F t + PHASE): F in Hz, PHASE in rad\n",
              "\n                          a port that no --input names is held at 0 (the run "
              "warns)\n",
              "\n  --rtol R                relative tolerance (default 1e-6; from 1e-15, below "
              "1)\n",
              "\n  --max-steps N           most integrator steps of the run (default 10000000)\n",
              "\nExit status: 0 the run reached T; 1 the run failed (the module, the integrator, "
              "or "
              "writing\nthe CSV, the statistics or the SimState); 2 the command line or an input "
              "(an input table, the\nSimState to restore) was refused.\n"})
            EXPECT_NE(r.out.find(line), std::string::npos) << args << ": " << line;
    }
    // A usage error gives the short usage and where the help is, not the help.
    const Result bad = msp_sim("run Norvanth --stop 1 --bogus");
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err,
              "msp-sim run: unknown option \"--bogus\"\n"
              "usage: msp-sim run <module> --stop T [options] (see 'msp-sim run --help')\n");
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

// A port that no --input names is held at 0: the run says so once for each such port, and
// its rows are those of the port given 0.
TEST(MspSimRun, WarnsOfAPortNoInputNames) {
    const std::string fendrow = sh(FENDROW_MODULE) + " --stop 0.01";
    const std::string port = "msp-sim run: warning: input port ";
    const std::string unnamed = " receives 0 throughout: no --input names it\n";
    const Result one = run(fendrow + " --input 0=const:6");
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.err, port + "1" + unnamed);
    const Result named = run(fendrow + " --input 0=const:6 --input 1=const:0");
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(named.err, "");
    EXPECT_EQ(one.out, named.out);
    const Result none = run(fendrow);
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(none.err, port + "0" + unnamed + port + "1" + unnamed);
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

// A block whose terminate fails at the end of a run that went well fails the run with its
// error, with and without a SimState saved or restored, and --out keeps no rows.
TEST(MspSimRun, FailedTerminateFailsTheRun) {
    const std::string module = sh(FAILING_TERMINATE_MODULE), saved = tmp("ft.st");
    const std::string rows = tmp("ft.csv");
    const Result save = run(module + " --stop 0.5 --save-state-at 0.25 " + sh(saved));
    expect({"save", "", 1, "msp-sim run: at the end: could not release"}, save);
    ASSERT_TRUE(fs::exists(saved)) << save.err;
    const Case cases[] = {
        {"plain", " --stop 0.5", 1, "msp-sim run: at the end: could not release"},
        {"restore", " --stop 0.5 --restore-state " + sh(saved), 1,
         "msp-sim run: at the end: could not release"},
        {"out", " --stop 0.5 --out " + sh(rows), 1, "msp-sim run: at the end: could not release"},
    };
    for (const Case& c : cases) expect(c, run(module + c.args));
    EXPECT_FALSE(fs::exists(rows));
}

}  // namespace
