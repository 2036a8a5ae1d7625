// msp-sim init with the heap running out at each allocation in turn, for every plant: it prints the
// whole sizes vector and succeeds, or it fails on the error status a module sets for its lack of
// memory, never printing "sizes:" alone under a success.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/driver/commands.h"
#include "tests/plants/out_of_memory/alloc_faults.h"

namespace {

// Standard output goes to a file for its lifetime.
class StdoutToFile {
public:
    explicit StdoutToFile(std::string file) : file_(std::move(file)) {
        flush();
        saved_ = ::dup(STDOUT_FILENO);
        const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDOUT_FILENO);
        ::close(fd);
    }
    ~StdoutToFile() {
        flush();
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
        std::remove(file_.c_str());
    }
    StdoutToFile(const StdoutToFile&) = delete;
    StdoutToFile& operator=(const StdoutToFile&) = delete;
    void restart() {
        flush();
        static_cast<void>(::ftruncate(STDOUT_FILENO, 0));
        ::lseek(STDOUT_FILENO, 0, SEEK_SET);
    }
    std::string text() {
        flush();
        std::ifstream in(file_);
        return {std::istreambuf_iterator<char>(in), {}};
    }

private:
    static void flush() {
        std::cout.flush();
        std::fflush(stdout);
    }
    std::string file_;
    int saved_ = -1;
};

// init on the module: its result, with main's failure for an output the stream lost.
int init(const char* module) {
    msp::CommandFn fn = nullptr;
    for (const auto& c : msp::commands())
        if (c.name == "init") fn = c.fn;
    std::string arg = module;
    char* argv[] = {arg.data(), nullptr};
    int rc = 1;
    try {
        rc = fn(1, argv);
    } catch (const std::runtime_error&) {}
    std::cout.flush();
    if (!std::cout) rc = 1;
    std::cout.clear();
    return rc;
}

TEST(InitOutOfMemory, PrintsTheWholeSizesVectorOrFails) {
    ALLOC_FAULTS_NEED_HEAP();
    const char* modules[] = {NORVANTH_MODULE, CRAVENNA_MODULE, PELLISAND_MODULE, LUDMERE_MODULE,
                             SAMQUIST_MODULE, OBRELLE_MODULE,  FENDROW_MODULE,   TARNWICK_MODULE};
    std::vector<std::string> wrong;
    {
        StdoutToFile out(::testing::TempDir() + "msp_oom_init_" + std::to_string(getpid()));
        for (const char* module : modules) {
            out.restart();
            alloc_faults::reset(-1);
            int rc = 1;
            {
                alloc_faults::Window heap;
                rc = init(module);
            }
            const long all = alloc_faults::allocations();
            const std::string whole = out.text();
            if (rc != 0 || whole.size() < 20) {
                wrong.push_back(std::string(module) + ": " + whole);
                continue;
            }
            for (long k = 0; k < all; ++k) {
                out.restart();
                rc = 1;
                alloc_faults::run_failing(k, [&] { rc = init(module); });
                if (const std::string text = out.text(); rc == 0 && text != whole)
                    wrong.push_back(std::string(module) + " allocation " + std::to_string(k) +
                                    ": " + text);
            }
        }
    }
    EXPECT_EQ(wrong, std::vector<std::string>{});
}

}  // namespace
