#pragma once
// msp-sim run through the shell from the tests: its status, messages and the files it leaves.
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

namespace msp_cli_test {

namespace fs = std::filesystem;

struct Result {
    int status = -1;
    std::string err;
    std::string out;
};

std::string slurp(const std::string& path);

// One shell word that holds s as it is: a build or temporary path may hold spaces, quotes or $.
std::string sh(const std::string& s);

// The names in a folder, sorted: what a run left there.
std::vector<std::string> names_in(const std::string& dir);

std::string tmp(const std::string& name);

// Runs the shell command in dir; stdout goes to `out` unless that is empty, where it is kept
// in Result::out.
Result capture(const std::string& command, const std::string& dir, const std::string& out);

// Runs msp-sim run with the arguments (shell words) in dir, as capture does.
Result run(const std::string& args, const std::string& dir = ".", const std::string& out = "");

// Runs msp-sim with the whole command line (shell words) given, under a time limit: a check
// that blocks shows as a failure, not a hung suite.
Result msp_sim(const std::string& args);

struct Case {
    const char* why;
    std::string args;
    int status;
    const char* mention;
};

void expect(const Case& c, const Result& r);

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

}  // namespace msp_cli_test
