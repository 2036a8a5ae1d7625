/*
 * Runs msp-sim and other shell commands for the CLI tests and reads back what they left. capture
 * builds one command line that changes to a folder and redirects standard output and error to
 * per-process temporary files, then decodes the exit status; run and msp_sim build on it.
 * Arguments pass through sh so that paths stay single words, and a global test environment deletes
 * this process's scratch files when the tests end.
 */
#include "tests/host/sim/cli_fixture.h"

namespace msp_cli_test {

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string sh(const std::string& s) {
    std::string word = "'";
    // Each quote closes the word, adds an escaped quote and reopens it: a'b becomes 'a'\''b'.
    for (const char c : s) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    // Sorted, so a comparison with an expected list does not depend on the folder's listing order.
    std::sort(names.begin(), names.end());
    return names;
}

// Per process: CTest runs the cases of this file side by side.
std::string tmp_prefix() { return "msp_cli_" + std::to_string(getpid()) + "_"; }
std::string tmp(const std::string& name) { return ::testing::TempDir() + tmp_prefix() + name; }

// What this process wrote under TempDir() goes when it ends: the names carry the process id, so
// each run would otherwise leave a new set (megabytes of tables and module copies) behind.
class RemoveScratch : public ::testing::Environment {
    void TearDown() override {
        std::error_code ec;
        std::vector<fs::path> mine;
        // With the error_code overloads, a missing folder or a failed removal ends the loop
        // quietly instead of throwing during teardown.
        for (const auto& e : fs::directory_iterator(::testing::TempDir(), ec))
            if (e.path().filename().string().starts_with(tmp_prefix())) mine.push_back(e.path());
        // Removal starts only after the scan, so the iterator never walks a folder that is being
        // emptied.
        for (const fs::path& p : mine) fs::remove_all(p, ec);
    }
};
[[maybe_unused]] ::testing::Environment* const kRemoveScratch =
    ::testing::AddGlobalTestEnvironment(new RemoveScratch);

Result capture(const std::string& command, const std::string& dir, const std::string& out) {
    const std::string err_file = tmp("stderr.txt"), out_file = tmp("stdout.txt");
    // `out` is inserted without quoting, so a caller can pass ">log.txt" to get ">>log.txt", which
    // appends.
    const std::string cmd = "cd " + sh(dir) + " && " + command + " >" +
                            (out.empty() ? sh(out_file) : out) + " 2>" + sh(err_file);
    const int s = std::system(cmd.c_str());
    Result r;
    // A shell ended by a signal gives -1, a status that no case expects.
    r.status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    r.err = slurp(err_file);
    if (out.empty()) r.out = slurp(out_file);
    return r;
}

Result run(const std::string& args, const std::string& dir, const std::string& out) {
    return capture(sh(MSP_SIM) + " run " + args, dir, out);
}

Result msp_sim(const std::string& args) {
    return capture("timeout 60 " + sh(MSP_SIM) + " " + args, ".", "");
}

void expect(const Case& c, const Result& r) {
    EXPECT_EQ(r.status, c.status) << c.why << ": " << r.err;
    EXPECT_NE(r.err.find(c.mention), std::string::npos) << c.why << ": " << r.err;
}

}  // namespace msp_cli_test
