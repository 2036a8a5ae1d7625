// Output files opened on several threads at once: a signal that ends the process removes every
// one's temporary file, where two threads could take one clean-up slot and leave a file behind,
// and each new file gets the process mask's permissions, which stays as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "host/sim/output_file.h"

namespace {

namespace fs = std::filesystem;

// The names left in dir once the forked child, which must end by SIGTERM, is gone.
std::vector<std::string> left_after_sigterm(pid_t pid, const std::string& dir) {
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename());
    return left;
}

TEST(OutputFile, SignalRemovesTheFilesOfSeveralThreads) {
    constexpr int kThreads = 4;  // as many as a signal's clean-up has room for
    const std::string dir = ::testing::TempDir() + "output_file_threads";
    for (int round = 0; round < 20; ++round) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            std::vector<msp::sim::OutputFile> files(kThreads);
            std::latch go(kThreads), opened(kThreads + 1);
            std::vector<std::thread> threads;
            for (int i = 0; i < kThreads; ++i)
                threads.emplace_back([&, i] {
                    std::string why;
                    go.arrive_and_wait();
                    if (!files[i].open(dir + "/f" + std::to_string(i) + ".csv", &why)) _exit(3);
                    opened.count_down();
                });
            opened.arrive_and_wait();
            std::raise(SIGTERM);
            _exit(4);
        }
        const std::vector<std::string> left = left_after_sigterm(pid, dir);
        EXPECT_TRUE(left.empty()) << "round " << round << ": " << left.size() << " left, "
                                  << left.front();
    }
    fs::remove_all(dir);
}

// A slot reused for a shorter path after a longer one: the signal removes the shorter
// temporary file, not a name with the longer one's tail still after it.
TEST(OutputFile, SignalRemovesAShorterFileInAReusedSlot) {
    const std::string dir = ::testing::TempDir() + "output_file_reused";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::string why;
        msp::sim::OutputFile file;
        if (!file.open(dir + "/" + std::string(200, 'l') + ".csv", &why)) _exit(3);
        if (!file.finish(false, &why)) _exit(4);
        if (!file.open(dir + "/s.csv", &why)) _exit(5);
        std::raise(SIGTERM);
        _exit(6);
    }
    const std::vector<std::string> left = left_after_sigterm(pid, dir);
    EXPECT_TRUE(left.empty()) << left.size() << " left, " << left.front();
    fs::remove_all(dir);
}

// A run killed while it writes leaves nothing beside its target, which keeps what it held: the
// output has no name until it is whole (where the file system makes unnamed files), where a
// named temporary file stayed behind.
TEST(OutputFile, AKillLeavesNothingBesideTheTarget) {
    const std::string dir = ::testing::TempDir() + "output_file_killed";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const int probe = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (probe < 0) GTEST_SKIP() << "the file system makes no unnamed files";
    ::close(probe);
    const std::string target = dir + "/out.csv";
    { std::ofstream(target) << "old\n"; }
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        msp::sim::OutputFile file;
        std::string why;
        if (!file.open(target, &why)) _exit(3);
        for (int i = 0; i < 100000; ++i) std::fprintf(file.get(), "%d,0.5\n", i);
        std::fflush(file.get());
        std::raise(SIGKILL);
        _exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"out.csv"});
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old\n");
    fs::remove_all(dir);
}

// Runs on several threads make new files at once: each gets the permissions the process's mask
// gives, and the mask stays as it was. Reading the mask by setting it let one thread see another's
// momentary 0, make a file anyone may write, and leave the process with no mask.
TEST(OutputFile, NewFilesOnSeveralThreadsKeepTheProcessMask) {
    constexpr int kThreads = 4, kFiles = 1000;
    const std::string dir = ::testing::TempDir() + "output_file_mask";
    fs::remove_all(dir);
    fs::create_directories(dir);
    EXPECT_EXIT(
        {
            ::umask(022);
            std::latch go(kThreads);
            std::vector<std::thread> threads;
            for (int i = 0; i < kThreads; ++i)
                threads.emplace_back([&, i] {
                    go.arrive_and_wait();
                    for (int k = 0; k < kFiles; ++k) {
                        const std::string path =
                            dir + "/f" + std::to_string(i) + "_" + std::to_string(k) + ".csv";
                        msp::sim::OutputFile f;
                        std::string why;
                        if (!f.open(path, &why) || !f.finish(true, &why)) _exit(3);
                        struct stat st {};
                        if (::stat(path.c_str(), &st) != 0 || (st.st_mode & 07777) != 0644)
                            _exit(4);
                    }
                });
            for (auto& t : threads) t.join();
            _exit(::umask(022) == 022 ? 0 : 5);
        },
        ::testing::ExitedWithCode(0), "");
    fs::remove_all(dir);
}

}  // namespace
