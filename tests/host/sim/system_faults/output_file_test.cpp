// A run's output file and a saved SimState written while each system call they make fails in
// turn: a failure is reported with the call's reason, never a success; the file holds what it
// held (or is absent, as it was) unless the whole new output was kept; nothing is left beside it
// and no descriptor stays open. (Staged output cut short after its copy, a failing ftruncate,
// is left mixed: nothing beside the target holds the old content to put back.) A signal that
// ends the run leaves no temporary file, nor a target half copied over.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/mx.h"
#include "host/sim/output_file.h"
#include "host/sim/simstate_file.h"
#include "tests/host/sim/system_faults/scratch_dir.h"
#include "tests/host/sim/system_faults/sys_faults.h"

namespace {

namespace fs = std::filesystem;
using sys_faults::Call;
using sys_faults::text_of;

long open_descriptors() {
    long n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    return names;
}

class SystemFaults : public ::testing::Test {
protected:
    void TearDown() override { sys_faults::reset(); }
    void clear() {
        for (const auto& e : fs::directory_iterator(dir_)) fs::remove(e.path());
    }
    sys_faults::ScratchDir scratch_{"msp_sys_faults"};
    const fs::path& dir_ = scratch_.path();
    const fs::path target_ = dir_ / "out.csv";
};

// Opens, writes "new" and keeps the file: whether all of it succeeded, and why not.
bool write_new(const std::string& path, std::string* why) {
    msp::sim::OutputFile file;
    if (!file.open(path, why)) return false;
    std::fputs("new\n", file.get());
    return file.finish(true, why);
}

// Longer than the new output: a copy over it that was not cut to size shows.
constexpr const char* kOld = "old, longer\n";

// How the output reaches the target: through an unnamed file beside it, a named temporary
// file beside it (the file system makes no unnamed ones), or staged elsewhere and copied over
// it (no file can be made beside it).
enum class Way { unnamed, named, staged };

// Arms the calls that take the ways before `way` away, every use.
void take_to(Way way) {
    if (way != Way::unnamed) sys_faults::arm(Call::OpenUnnamed, EOPNOTSUPP, 0, -1);
    if (way == Way::staged) sys_faults::arm(Call::Mkstemp, EACCES, 0, -1);
}

struct Case {
    Call call;
    int error;
    bool exists;  // the target holds kOld before
    Way way;
};

TEST_F(SystemFaults, EachFailingCallFailsTheWriteAndLeavesTheFileAsItWas) {
    SYS_FAULTS_NEED_CALLS();
    // A failed unnamed file falls back to a named one, and a link that meets a name taken
    // meanwhile tries another: both writes succeed.
    const Case cases[] = {
        {Call::OpenUnnamed, EOPNOTSUPP, true, Way::unnamed},
        {Call::Fdopen, ENOMEM, true, Way::unnamed},
        {Call::Fflush, EIO, true, Way::unnamed},
        {Call::Linkat, EEXIST, true, Way::unnamed},
        {Call::Linkat, ENOSPC, true, Way::unnamed},
        {Call::Linkat, EIO, false, Way::unnamed},
        {Call::Fclose, EIO, true, Way::unnamed},
        {Call::Rename, EXDEV, true, Way::unnamed},
        {Call::Rename, EACCES, false, Way::unnamed},
        {Call::Mkstemp, EIO, true, Way::named},
        {Call::Fdopen, ENOMEM, true, Way::named},
        {Call::Fflush, EIO, true, Way::named},
        {Call::Fclose, EIO, true, Way::named},
        {Call::Rename, EXDEV, true, Way::named},
        {Call::Rename, EACCES, false, Way::named},
        {Call::Open, EACCES, true, Way::staged},
        {Call::Open, EIO, false, Way::staged},
        {Call::Tmpfile, EMFILE, true, Way::staged},
        {Call::Tmpfile, ENOSPC, false, Way::staged},
        {Call::Fflush, EIO, true, Way::staged},
        {Call::Fallocate, EIO, true, Way::staged},
        {Call::Write, EIO, true, Way::staged},
        {Call::Write, EIO, false, Way::staged},
        {Call::Close, EIO, true, Way::staged},
        {Call::Close, EIO, false, Way::staged},
        {Call::Fclose, EIO, true, Way::staged},
    };
    const char* const ways[] = {"unnamed", "named", "staged"};
    const std::string path = target_.string();
    auto prepare = [&](const Case& c) {
        clear();
        if (c.exists) std::ofstream(target_) << kOld;
        sys_faults::reset();
        take_to(c.way);
    };
    for (const Case& c : cases) {
        prepare(c);
        std::string why;
        ASSERT_TRUE(write_new(path, &why)) << why;
        const long uses = sys_faults::uses(c.call);
        ASSERT_GT(uses, 0) << sys_faults::name(c.call);
        sys_faults::reset();
        ASSERT_EQ(text_of(target_), "new\n");
        for (long nth = 0; nth < uses; ++nth) {
            const std::string at = std::string(sys_faults::name(c.call)) + " use " +
                                   std::to_string(nth) + ", " + ways[static_cast<int>(c.way)] +
                                   (c.exists ? "" : ", new file");
            prepare(c);
            sys_faults::arm(c.call, c.error, nth);
            const long before = open_descriptors();
            why.clear();
            const bool ok = write_new(path, &why);
            ASSERT_EQ(sys_faults::failures(c.call), 1) << at;
            sys_faults::reset();
            EXPECT_EQ(open_descriptors(), before) << at;
            const bool there = fs::exists(target_);
            if (ok) {
                EXPECT_EQ(text_of(target_), "new\n") << at;
            } else {
                EXPECT_NE(why.find(std::strerror(c.error)), std::string::npos) << at << ": " << why;
                // Where the output was staged, a close that fails after it was copied over the
                // target is reported all the same.
                const std::string now = text_of(target_);
                if (c.way != Way::staged || now != "new\n") {
                    EXPECT_EQ(there, c.exists) << at;
                    if (c.exists) {
                        EXPECT_EQ(now, kOld) << at;
                    }
                }
            }
            EXPECT_EQ(names_in(dir_),
                      there ? std::vector<std::string>{"out.csv"} : std::vector<std::string>{})
                << at;
        }
    }
}

// The temporary file that cannot be removed after a failed move stays, but the failure and its
// reason are the move's.
TEST_F(SystemFaults, AFailedRemovalKeepsTheMovesReason) {
    SYS_FAULTS_NEED_CALLS();
    std::ofstream(target_) << kOld;
    sys_faults::reset();
    sys_faults::arm(Call::Rename, EXDEV, 0, -1);
    sys_faults::arm(Call::Unlink, EIO, 0, -1);
    std::string why;
    EXPECT_FALSE(write_new(target_.string(), &why));
    EXPECT_EQ(sys_faults::failures(Call::Unlink), 1);
    sys_faults::reset();
    EXPECT_EQ(why, std::strerror(EXDEV));
    EXPECT_EQ(text_of(target_), kOld);
}

// In a forked child: `file` opened over target the given way, with `text` written and flushed;
// the child ends with status 3 where it cannot be opened.
void open_in_child(msp::sim::OutputFile& file, const fs::path& target, Way way,
                   const std::string& text) {
    sys_faults::reset();
    take_to(way);
    std::string why;
    if (!file.open(target.string(), &why)) _exit(3);
    std::fputs(text.c_str(), file.get());
    std::fflush(file.get());
}

// The status of the forked child `pid` once it is gone.
int status_of(pid_t pid) {
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    return status;
}

// A signal that would end the process, arriving while the staged output is copied over the
// target, waits until the copy is whole, then ends the run as it would have: the target holds
// the new rows alone, never the new rows followed by the old bytes or a new file cut mid-row.
// Every such signal is held, the real-time ones at both ends of their range too.
TEST_F(SystemFaults, ASignalDuringTheCopyActsOnceTheCopyIsWhole) {
    SYS_FAULTS_NEED_CALLS();
    // Three chunks of the copy over a file longer than them.
    std::string rows;
    for (int i = 0; rows.size() < (size_t{3} << 16); ++i) rows += std::to_string(i) + ",0.5\n";
    const std::string old(size_t{1} << 20, 'O');
    for (const int sig : {SIGTERM, SIGPWR, SIGSTKFLT, SIGRTMIN, SIGRTMAX})
        for (const bool exists : {true, false}) {
            SCOPED_TRACE(std::string(exists ? "existing file" : "new file") + ", signal " +
                         std::to_string(sig));
            clear();
            if (exists) std::ofstream(target_) << old;
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                msp::sim::OutputFile file;
                open_in_child(file, target_, Way::staged, rows);
                // The copy's second write, in its middle.
                sys_faults::reset();
                sys_faults::signal_at(Call::Write, sig, 1);
                std::string why;
                file.finish(true, &why);
                _exit(4);
            }
            const int status = status_of(pid);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
            const std::string now = text_of(target_);
            EXPECT_EQ(now.size(), rows.size());
            EXPECT_TRUE(now == rows) << now.substr(now.size() > 16 ? now.size() - 16 : 0);
            EXPECT_EQ(names_in(dir_), std::vector<std::string>{"out.csv"});
        }
}

// Where the file system makes no unnamed file, the temporary file beside the target has a name
// from the start: a signal that ends the run removes it, and the target stays as it was.
TEST_F(SystemFaults, ASignalRemovesTheNamedTemporaryFile) {
    SYS_FAULTS_NEED_CALLS();
    for (const int sig : {SIGTERM, SIGPWR, SIGRTMAX}) {
        SCOPED_TRACE("signal " + std::to_string(sig));
        clear();
        std::ofstream(target_) << kOld;
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            msp::sim::OutputFile file;
            open_in_child(file, target_, Way::named, "new\n");
            if (names_in(dir_).size() != 2) _exit(4);  // the temporary file has its name
            std::raise(sig);
            _exit(5);
        }
        const int status = status_of(pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_EQ(names_in(dir_), std::vector<std::string>{"out.csv"});
        EXPECT_EQ(text_of(target_), kOld);
    }
}

TEST_F(SystemFaults, AFailedSaveNamesTheFileAndTheReason) {
    SYS_FAULTS_NEED_CALLS();
    mxArray* v = mxCreateDoubleScalar_800(2.5);
    const std::string path = target_.string();
    for (const Call call :
         {Call::Linkat, Call::Mkstemp, Call::Fwrite, Call::Fflush, Call::Fclose, Call::Rename}) {
        clear();
        std::ofstream(target_) << "old\n";
        sys_faults::reset();
        // Every use fails: no second way out.
        sys_faults::arm(call, EIO, 0, -1);
        if (call == Call::Mkstemp) {
            sys_faults::arm(Call::OpenUnnamed, EIO, 0, -1);
            sys_faults::arm(Call::Open, EIO, 0, -1);
        }
        std::string message;
        try {
            msp::sim::write_simstate_file(path, {"B 1 2 3 4", 0.5, v});
        } catch (const std::runtime_error& e) {
            message = e.what();
        }
        sys_faults::reset();
        EXPECT_NE(message.find("\"" + path + "\""), std::string::npos) << sys_faults::name(call);
        EXPECT_NE(message.find(std::strerror(EIO)), std::string::npos)
            << sys_faults::name(call) << ": " << message;
        EXPECT_EQ(text_of(target_), "old\n") << sys_faults::name(call);
        EXPECT_EQ(names_in(dir_), std::vector<std::string>{"out.csv"}) << sys_faults::name(call);
    }
    mxDestroyArray(v);
}

}  // namespace
