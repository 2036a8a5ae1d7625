// Output copied over a file: on a full file system, and racing other runs that copy to it.
#include <gtest/gtest.h>

#include "tests/host/sim/cli_fixture.h"

namespace {

using namespace msp_cli_test;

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
    const Result r =
        capture("unshare -m sh -c '" + kSmallTmpfs +
                    " && cd \"$0\" && for stop in 0.3 0.01 1; do \"$1\" run \"$2\" --stop $stop "
                    "--input 0=const:0 --out "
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
                    "\"$1\" run \"$2\" --stop 0.01 --input 0=const:0 --out \"$3\"; echo $? >&2; "
                    "wait; cat \"$3\"' " +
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

}  // namespace
