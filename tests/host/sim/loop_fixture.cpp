/*
 * Helpers that run a lag block to CSV text and read the results back, build input tables in the
 * test temporary folder, and step times by units in the last place. run feeds the input specs into
 * a one-input set and drives run_to_csv. resumed_rows reruns a case from the file a saving_if run
 * wrote.
 */
#include "tests/host/sim/loop_fixture.h"
#include "tests/host/sim/run_to_csv.h"

namespace sim_loop_test {

Outcome run(Lag& lag, const std::vector<std::string>& in, RunOptions opt) {
    InputSet inputs(1);
    for (const auto& a : in) inputs.add(a);
    // A default identity is set only when the caller gave none.
    if (opt.identity.empty()) opt.identity = "Lag_msp 1 2 3 4";
    Outcome r;
    r.result = msp::sim::test_support::run_to_csv(lag, inputs, opt, r.csv);
    return r;
}

long count_of(const std::string& text, const std::string& what) {
    long n = 0;
    // Searching again from at + 1 counts overlapping matches, so "zz" occurs twice in "zzz".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::vector<std::vector<double>> rows_of(const std::string& csv) {
    std::vector<std::vector<double>> rows;
    std::istringstream in(csv);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::vector<double> row;
        std::istringstream l(line);
        std::string cell;
        while (std::getline(l, cell, ',')) row.push_back(std::stod(cell));
        rows.push_back(row);
    }
    return rows;
}

std::string rows_after(const std::string& csv, double t) {
    size_t p = csv.find('\n');
    while (p != std::string::npos && p + 1 < csv.size()) {
        const size_t end = csv.find('\n', p + 1);
        // The row's first cell is compared exactly with t, so t must be the same double the CSV
        // printed.
        if (std::stod(csv.substr(p + 1, csv.find(',', p + 1) - p - 1)) == t)
            return csv.substr(end + 1);
        p = end;
    }
    return "";
}

RunOptions saving_if(bool save, double stop, double at, const std::string& file) {
    RunOptions opt;
    opt.stop = stop;
    if (save) {
        opt.save_at = at;
        opt.save_file = file;
    }
    return opt;
}

std::string resumed_rows(Lag& lag, const std::vector<std::string>& in, const RunOptions& saving) {
    RunOptions opt = saving;
    opt.restore_file = saving.save_file;
    // Clearing save_at keeps the restored run from saving again.
    opt.save_at.reset();
    const Outcome r = run(lag, in, opt);
    EXPECT_TRUE(r.result.ok) << r.result.error;
    return r.csv.substr(r.csv.find('\n') + 1);
}

std::string table_file(const std::string& name, const std::string& rows) {
    const std::string path = ::testing::TempDir() + name;
    std::ofstream(path) << rows;
    return path;
}

std::string held_then(const std::string& name, double held, double a, double b, double to) {
    char rows[160];
    // %.17g writes each double so that it reads back exactly. The rows are (0, held), (a, held)
    // and (b, to).
    std::snprintf(rows, sizeof rows, "0,%.17g\n%.17g,%.17g\n%.17g,%.17g\n", held, a, held, b, to);
    return table_file(name, rows);
}

double ulps_after(double t, int n) {
    // Each nextafter toward infinity moves one ulp up, so n <= 0 gives t itself.
    for (int k = 0; k < n; ++k) t = std::nextafter(t, INFINITY);
    return t;
}

}  // namespace sim_loop_test
