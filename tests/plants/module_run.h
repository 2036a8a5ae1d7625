#pragma once
// A plant module loaded from its library and driven by the driver's block and simulation loop,
// for the module tests: single calls on a started block, whole runs into CSV text, the rows
// of such a run, and the driver's command line for runs in a fresh process.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bridge/mr_target.h"
#include "host/driver/host_block.h"
#include "host/sim/host_target.h"
#include "host/sim/sim_loop.h"
#include "tests/host/sim/run_to_csv.h"

namespace plant_test {

struct Block {
    msp::HostBlock host;
    Block(const std::shared_ptr<msp::Module>& module, const char* model_name)
        : host(module, options(model_name)) {
        msp::sim::start_block(host);
    }
    // A block that ran no whole simulation (which ends in terminate) gives its simulators back.
    ~Block() {
        if (!terminated) host.call(kSsFlagTerminate);
    }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    bool terminated = false;
    static msp::HostBlock::Options options(const char* model_name) {
        msp::HostBlock::Options o;
        o.model_name = model_name;
        return o;
    }
    MrTargetRecords& records() { return *static_cast<MrTargetRecords*>(host.work_memory()); }
    double* io() { return records().block_io; }
    // One call in a given step kind; every continuous task hits in a major step.
    void at(double t, bool major) {
        host.set_time(t);
        host.set_major(major);
        for (int k = 0; k < 2; ++k) host.set_sample_hit(k, major);
    }
    bool take_mode_change() {
        auto& b = host.model_info().statusBytes[kSsMiModeChangeByte];
        const bool changed = b != 0;
        b = 0;
        return changed;
    }
};

struct Run {
    msp::sim::RunResult result;
    std::string csv;
};

// Runs a started block from 0 to stop with the given input specifications.
inline Run simulate(Block& b, const std::vector<std::string>& inputs, double stop,
                    msp::sim::RunOptions opt = {}) {
    msp::sim::HostTarget target(b.host);
    msp::sim::InputSet in(static_cast<int>(inputs.size()));
    for (const auto& spec : inputs) in.add(spec);
    opt.stop = stop;
    opt.identity = target.identity();
    Run r;
    r.result = msp::sim::test_support::run_to_csv(target, in, opt, r.csv);
    b.terminated = true;
    return r;
}

// Rows of a one-output run by time.
inline std::map<double, double> rows(const std::string& csv) {
    std::map<double, double> out;
    std::istringstream in(csv);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        double t, y;
        if (std::sscanf(line.c_str(), "%lf,%lf", &t, &y) == 2) out[t] = y;
    }
    return out;
}

// One shell word that holds s as it is: a build or temporary path may hold spaces, quotes or $.
inline std::string sh(const std::string& s) {
    std::string word = "'";
    for (const char c : s) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

// Runs the driver's command line in a fresh process: its standard output and standard error
// joined, and the exit status.
struct Command {
    std::string out;
    int status;
};
inline Command run_command(const std::string& args) {
    const std::string cmd = sh(MSP_SIM) + " " + args + " 2>&1";
    std::FILE* p = popen(cmd.c_str(), "r");
    Command c{{}, -1};
    if (p == nullptr) return c;
    char buf[8192];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) c.out.append(buf, n);
    c.status = pclose(p);
    return c;
}

// A count that --stats prints as "label N" on a line of its own; -1 when there is none.
inline long stat(const std::string& out, const std::string& label) {
    const std::string text = "\n" + out;
    const size_t at = text.find("\n" + label + " ");
    return at == std::string::npos ? -1 : std::atol(text.c_str() + at + label.size() + 2);
}

// A file of the test's temporary directory holding `rows` (an input table): its path.
inline std::string table_file(const std::string& name, const std::string& rows) {
    const std::string path = ::testing::TempDir() + name;
    std::ofstream(path) << rows;
    return path;
}

// The major steps of a motor plant's long run under a slow sine voltage with its switch closed
// (-1 when the run fails). The rate of the voltage's 1 ms filter would have the solver double its
// step and fail in turn at every step; the step's growth is held back after a failure, so the run
// takes few steps.
inline long slow_sine_steps(const char* module) {
    const Command c = run_command("run " + sh(module) +
                                  " --stop 100 --input 0=sine:6,0.2,0 --input 1=const:1"
                                  " --stats --out /dev/null");
    return c.status == 0 ? stat(c.out, "major steps") : -1;
}

// The last CSV row before end (the whole text by default): its time and value.
inline bool last_row(const std::string& out, double* t, double* y, size_t end = std::string::npos) {
    const size_t stop = end == std::string::npos ? out.size() : end;
    if (stop < 2) return false;
    const size_t last = out.rfind('\n', stop - 2);
    if (last == std::string::npos) return false;
    return std::sscanf(out.c_str() + last + 1, "%lf,%lf", t, y) == 2;
}

// A run of base (with `saving` appended) saves its SimState at the time text `at`; a fresh process
// of base with each of `restoring` appended, restored from it, writes, row for row, what the
// saving run wrote after that time, and the module warns of nothing. (The driver's own warnings
// come before the CSV header.)
inline void expect_restore_continues(const std::string& base, const std::string& at,
                                     const std::string& file, const std::string& saving = "",
                                     const std::vector<std::string>& restoring = {""}) {
    const auto saved = run_command(base + saving + " --save-state-at " + at + " " + sh(file));
    ASSERT_EQ(saved.status, 0) << saved.out;
    const size_t row = saved.out.find("\n" + at + ",");
    ASSERT_NE(row, std::string::npos);
    const std::string after = saved.out.substr(saved.out.find('\n', row + 1));
    for (const std::string& args : restoring) {
        const auto restored = run_command(base + args + " --restore-state " + sh(file));
        ASSERT_EQ(restored.status, 0) << args << restored.out;
        const size_t warning = restored.out.find("Warning");
        EXPECT_EQ(warning, std::string::npos)
            << args << restored.out.substr(warning, restored.out.find('\n', warning) - warning);
        const std::string rest =
            restored.out.substr(restored.out.find('\n', restored.out.find("time [s],")));
        ASSERT_GT(rest.size(), 1000u) << args;
        EXPECT_EQ(after, rest) << args;
    }
}

// A run of base refuses, with a reason, the SimState another module saved (the run of
// other_run saving at 0.5 into other_file) and the file of base's own SimState once damaged.
inline void expect_restore_refuses(const std::string& base, const std::string& file,
                                   const std::string& other_run, const std::string& other_file) {
    const auto c = run_command(other_run + " --save-state-at 0.5 " + sh(other_file));
    ASSERT_EQ(c.status, 0) << c.out;
    const auto wrong = run_command(base + " --restore-state " + sh(other_file));
    EXPECT_NE(wrong.status, 0);
    EXPECT_NE(wrong.out.find("was saved by block"), std::string::npos) << wrong.out;
    std::FILE* f = std::fopen(file.c_str(), "r+");
    ASSERT_NE(f, nullptr);
    std::fseek(f, 40, SEEK_SET);
    std::fputc('#', f);
    std::fclose(f);
    const auto damaged = run_command(base + " --restore-state " + sh(file));
    EXPECT_NE(damaged.status, 0);
    EXPECT_NE(damaged.out.find("SimState file"), std::string::npos) << damaged.out;
}

// The same with the other module's SimState saved by a plain run of it (inputs at rest).
inline void expect_foreign_and_damaged_refused(const std::string& base, const std::string& file,
                                               const std::string& other_module) {
    expect_restore_refuses(base, file, "run " + sh(other_module) + " --stop 1", file + ".foreign");
}

// A run (driver arguments `run`) refuses a state saved by another plant (the air-levitation
// module `foreign`, named in the refusal) and one of its own states with one digit changed.
inline void expect_norvanth_state_and_edit_refused(const std::string& run,
                                                   const std::string& foreign,
                                                   const std::string& name) {
    const std::string theirs = ::testing::TempDir() + "norvanth_for_" + name + ".txt";
    const auto saved = run_command(
        "run " + sh(foreign) + " --stop 0.2 --input 0=const:5 --save-state-at 0.1 " + sh(theirs));
    ASSERT_EQ(saved.status, 0) << saved.out;
    const auto refused = run_command(run + " --restore-state " + sh(theirs));
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.out.find("Norvanth"), std::string::npos) << refused.out;

    const std::string own = ::testing::TempDir() + name + "_damaged.txt";
    ASSERT_EQ(run_command(run + " --save-state-at 0.5 " + sh(own)).status, 0);
    std::ifstream in(own);
    std::stringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    const size_t digit = s.find_last_of("0123456789", s.size() / 2);
    ASSERT_NE(digit, std::string::npos);
    s[digit] = s[digit] == '1' ? '2' : '1';
    std::ofstream(own) << s;
    const auto damaged = run_command(run + " --restore-state " + sh(own));
    EXPECT_NE(damaged.status, 0);
    EXPECT_NE(damaged.out.find("damaged"), std::string::npos) << damaged.out;
}

// The table of an oracle script: rows of comma-separated numbers after a header line.
inline std::vector<std::vector<double>> read_table(const std::string& path) {
    std::vector<std::vector<double>> out;
    std::ifstream in(path);
    EXPECT_TRUE(in) << path;
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::vector<double> row;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, ',');)
            row.push_back(std::strtod(field.c_str(), nullptr));
        if (!row.empty()) out.push_back(std::move(row));
    }
    return out;
}

}  // namespace plant_test
