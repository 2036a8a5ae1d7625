// The output file: never destroyed, never taken through another mount, kept where a run fails.
#include <gtest/gtest.h>

#include "tests/host/sim/cli_fixture.h"

namespace {

using namespace msp_cli_test;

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

// Two paths to one folder (a bind mount) name one file not made yet: the CSV may not take the
// place of the SimState saved there.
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
        // A long run, ended once it holds its output file open in the folder, named or not (or
        // after 20 s, when it never does).
        const Result r = capture(
            "(" + sh(MSP_SIM) + " run " + kNorvanth +
                " --stop 10000 --input 0=sine:5,50,0 --max-steps 1e9 --out run.csv & pid=$!; "
                "here=$(pwd -P); n=0; while ! ls -l /proc/$pid/fd 2>/dev/null | "
                "grep -qF \"$here/\" && [ $n -lt 400 ]; do sleep 0.05; n=$((n+1)); done; kill -" +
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
    // Past the file-size limit at the save time: the run stops there and says so (named from
    // its folder, so that its messages stay within the limit too).
    const Result failed =
        capture("trap '' XFSZ; ulimit -f 1; " + sh(MSP_SIM) + " run " + kNorvanth +
                    " --stop 0.5 --save-state-at 0.25 " + sh(fs::path(file).filename()),
                fs::path(file).parent_path(), "/dev/null");
    expect({"failed save", "", 1, "cannot write SimState file"}, failed);
    expect({"failed save", "", 1,
            "the run stopped at the save time 0.25 s: the CSV on standard output ends there"},
           failed);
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
    const Result piped =
        capture("({ " + sh(MSP_SIM) + " run " + kNorvanth +
                    " --stop 0.01 --input 0=const:0 --out /dev/stdout; echo $? >&2; } | cat)",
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

}  // namespace
