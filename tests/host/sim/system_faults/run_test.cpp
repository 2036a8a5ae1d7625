// msp-sim run, in process, while a call reading its module or writing its CSV or its SimState
// fails: the run fails with a message that names the file and the reason, and the CSV keeps what
// it held.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/driver/commands.h"
#include "tests/host/sim/system_faults/scratch_dir.h"
#include "tests/host/sim/system_faults/sys_faults.h"

namespace {

namespace fs = std::filesystem;
using sys_faults::Call;
using sys_faults::text_of;

// The run command on these arguments: its status, with standard error's text in *err.
int run(std::vector<std::string> args, std::string* err) {
    msp::CommandFn fn = nullptr;
    for (const auto& c : msp::commands())
        if (c.name == "run") fn = c.fn;
    if (fn == nullptr) throw std::logic_error("no run command");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::ostringstream captured;
    std::streambuf* const was = std::cerr.rdbuf(captured.rdbuf());
    int rc = 1;
    try {
        rc = fn(static_cast<int>(args.size()), argv.data());
    } catch (const std::exception& e) {
        captured << e.what();
    }
    std::cerr.rdbuf(was);
    // A lost standard output fails this run, not the next.
    std::cout.clear();
    std::clearerr(stdout);
    *err = captured.str();
    return rc;
}

TEST(SystemFaultsRun, AFailedWriteFailsTheRunAndNamesTheFile) {
    SYS_FAULTS_NEED_CALLS();
    const sys_faults::ScratchDir scratch("msp_sys_faults_run");
    const fs::path& dir = scratch.path();
    const std::string csv = (dir / "out.csv").string(), state = (dir / "state.txt").string();
    const std::vector<std::string> args = {TESTPLANT_MODULE,  "--stop", "1",  "--out", csv,
                                           "--save-state-at", "0.5",    state};
    auto prepare = [&] {
        std::ofstream(csv) << "old\n";
        std::ofstream(state) << "old\n";
        sys_faults::reset();
    };
    prepare();
    std::string err;
    ASSERT_EQ(run(args, &err), 0) << err;
    const std::string rows = text_of(csv), saved = text_of(state);
    ASSERT_NE(rows, "old\n");
    for (const Call call :
         {Call::Rename, Call::Fflush, Call::Fclose, Call::Linkat, Call::Mkstemp}) {
        // Temporary files made by name only where the file system makes no unnamed ones.
        const bool named = call == Call::Mkstemp;
        prepare();
        if (named) sys_faults::arm(Call::OpenUnnamed, EOPNOTSUPP, 0, -1);
        ASSERT_EQ(run(args, &err), 0) << err;
        const long uses = sys_faults::uses(call);
        sys_faults::reset();
        ASSERT_GT(uses, 0) << sys_faults::name(call);
        for (long nth = 0; nth < uses; ++nth) {
            const std::string at =
                std::string(sys_faults::name(call)) + " use " + std::to_string(nth);
            prepare();
            sys_faults::arm(call, EIO, nth);
            // With no file beside them, the files are not opened in their place either.
            if (named) {
                sys_faults::arm(Call::OpenUnnamed, EOPNOTSUPP, 0, -1);
                sys_faults::arm(Call::Open, EIO, 0, -1);
            }
            const int rc = run(args, &err);
            sys_faults::reset();
            if (rc == 0) {
                EXPECT_EQ(text_of(csv), rows) << at;
                EXPECT_EQ(text_of(state), saved) << at;
                continue;
            }
            EXPECT_NE(err.find(std::strerror(EIO)), std::string::npos) << at << ": " << err;
            EXPECT_TRUE(err.find("\"" + csv + "\"") != std::string::npos ||
                        err.find("\"" + state + "\"") != std::string::npos ||
                        err.find("standard output") != std::string::npos)
                << at << ": " << err;
            EXPECT_EQ(text_of(csv), "old\n") << at;
            const std::string now = text_of(state);
            EXPECT_TRUE(now == "old\n" || now == saved) << at << ": " << now;
        }
    }
}

// A SimState that cannot be written at its time (its folder took files at the start) stops the
// run there, and the message says that the CSV was not written: --out keeps what it held.
TEST(SystemFaultsRun, ASaveThatFailsAtItsTimeSaysTheCsvWasNotWritten) {
    SYS_FAULTS_NEED_CALLS();
    const sys_faults::ScratchDir scratch("msp_sys_faults_save");
    const std::string csv = (scratch.path() / "out.csv").string(),
                      state = (scratch.path() / "state.txt").string();
    std::ofstream(csv) << "old\n";
    sys_faults::reset();
    // The save's move into place is the run's first.
    sys_faults::arm(Call::Rename, ENOSPC, 0);
    std::string err;
    const int rc =
        run({TESTPLANT_MODULE, "--stop", "1", "--out", csv, "--save-state-at", "0.5", state}, &err);
    sys_faults::reset();
    EXPECT_EQ(rc, 1) << err;
    EXPECT_NE(err.find("cannot write SimState file \"" + state + "\": " + std::strerror(ENOSPC)),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("the run stopped at the save time 0.5 s: the CSV was not written, and \"" +
                       csv + "\" is as it was"),
              std::string::npos)
        << err;
    EXPECT_EQ(text_of(csv), "old\n");
    EXPECT_FALSE(fs::exists(state));
}

// The module file's headers are read before the loader maps it; a read the system refuses is
// reported with its reason, not as a file cut short.
TEST(SystemFaultsRun, AModuleFileThatCannotBeReadIsRefusedWithTheReason) {
    SYS_FAULTS_NEED_CALLS();
    const sys_faults::ScratchDir scratch("msp_sys_faults_module");
    const std::vector<std::string> args = {TESTPLANT_MODULE, "--stop", "0.1", "--out",
                                           (scratch.path() / "out.csv").string()};
    std::string err;
    sys_faults::reset();
    ASSERT_EQ(run(args, &err), 0) << err;
    const long uses = sys_faults::uses(Call::Pread);
    ASSERT_GE(uses, 2);  // the identification, the file header, then the segment headers
    const std::string want =
        std::string("module file '") + TESTPLANT_MODULE + "' cannot be read: " + std::strerror(EIO);
    for (long nth = 0; nth < uses; ++nth) {
        sys_faults::reset();
        sys_faults::arm(Call::Pread, EIO, nth);
        EXPECT_NE(run(args, &err), 0) << "pread use " << nth;
        sys_faults::reset();
        EXPECT_NE(err.find(want), std::string::npos) << "pread use " << nth << ": " << err;
    }
}

}  // namespace
