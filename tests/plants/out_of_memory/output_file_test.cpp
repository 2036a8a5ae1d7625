// A run's output file opened and kept with memory short at each allocation in turn: the file holds
// what it held or the whole new output, and nothing is left beside it, not even a temporary file
// made before the memory ran out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/sim/output_file.h"
#include "tests/plants/out_of_memory/alloc_faults.h"

namespace {

namespace fs = std::filesystem;

TEST(OutputFileOutOfMemory, NothingIsLeftBesideTheFile) {
    ALLOC_FAULTS_NEED_HEAP();
    const fs::path dir =
        fs::path(::testing::TempDir()) / ("msp_oom_output_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string path = (dir / "out.csv").string();
    auto write = [&] {
        msp::sim::OutputFile file;
        std::string why;
        if (!file.open(path, &why)) return;
        std::fputs("new\n", file.get());
        file.finish(true, &why);
    };
    alloc_faults::reset(-1);
    {
        alloc_faults::Window heap;
        write();
    }
    const long all = alloc_faults::allocations();
    ASSERT_GT(all, 0);
    for (long k = 0; k <= all; ++k) {
        std::ofstream(path) << "old\n";
        alloc_faults::run_failing(k, write);
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
        EXPECT_EQ(names, std::vector<std::string>{"out.csv"}) << "allocation " << k;
        std::ifstream in(path);
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        EXPECT_TRUE(text == "old\n" || text == "new\n") << "allocation " << k << ": " << text;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename() != "out.csv") fs::remove(e.path());
    }
    fs::remove_all(dir);
}

}  // namespace
