// A run's output file and a saved SimState written while each system call they make fails in
// turn: a failure is reported with the call's reason, never a success; the file holds what it
// held (or is absent, as it was) unless the whole new output was kept; nothing is left beside it
// and no descriptor stays open. (Staged output cut short after its copy, a failing ftruncate,
// is left mixed: nothing beside the target holds the old content to put back.)
#include <gtest/gtest.h>

#include <cerrno>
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

struct Case {
    Call call;
    int error;
    bool exists;  // the target holds kOld before
    bool staged;  // no file can be made beside the target
};

TEST_F(SystemFaults, EachFailingCallFailsTheWriteAndLeavesTheFileAsItWas) {
    SYS_FAULTS_NEED_CALLS();
    const Case cases[] = {
        {Call::Mkstemp, EIO, true, false},   {Call::Fdopen, ENOMEM, true, false},
        {Call::Fflush, EIO, true, false},    {Call::Fclose, EIO, true, false},
        {Call::Rename, EXDEV, true, false},  {Call::Rename, EACCES, false, false},
        {Call::Open, EACCES, true, true},    {Call::Open, EIO, false, true},
        {Call::Tmpfile, EMFILE, true, true}, {Call::Tmpfile, ENOSPC, false, true},
        {Call::Fflush, EIO, true, true},     {Call::Fallocate, EIO, true, true},
        {Call::Write, EIO, true, true},      {Call::Write, EIO, false, true},
        {Call::Close, EIO, true, true},      {Call::Close, EIO, false, true},
        {Call::Fclose, EIO, true, true},
    };
    const std::string path = target_.string();
    auto prepare = [&](const Case& c) {
        clear();
        if (c.exists) std::ofstream(target_) << kOld;
        sys_faults::reset();
        if (c.staged) sys_faults::arm(Call::Mkstemp, EACCES, 0, -1);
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
                                   std::to_string(nth) + (c.staged ? ", staged" : "") +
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
                if (!c.staged || now != "new\n") {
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

TEST_F(SystemFaults, AFailedSaveNamesTheFileAndTheReason) {
    SYS_FAULTS_NEED_CALLS();
    mxArray* v = mxCreateDoubleScalar_800(2.5);
    const std::string path = target_.string();
    for (const Call call :
         {Call::Mkstemp, Call::Fwrite, Call::Fflush, Call::Fclose, Call::Rename}) {
        clear();
        std::ofstream(target_) << "old\n";
        sys_faults::reset();
        // Every use fails: no second way out.
        sys_faults::arm(call, EIO, 0, -1);
        if (call == Call::Mkstemp) sys_faults::arm(Call::Open, EIO, 0, -1);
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
