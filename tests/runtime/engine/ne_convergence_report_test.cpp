/*
 * Drives the convergence report through a reporter whose callbacks log their calls and hand out
 * two value buffers. The system's record-value methods return fixed numbers. Fill compares the two
 * value sets entry by entry for each reported quantity and tells the reporter, block by block,
 * whether it converged; it then publishes and refreshes. Reset logs a reset before the same
 * publish and refresh.
 */
#include "runtime/engine/ne_convergence_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/runtime/foundation/default_alloc_counter.h"

namespace {

// A reporter that logs its calls.
struct LogReporter {
    // Must stay the first member: self turns the callback's reporter pointer back into the
    // LogReporter by casting the address of ops.
    NeConvergenceReporter ops{};
    std::vector<std::string> log;
    // first receives the expected values and second the residual-side ones; count caps how many of
    // them are copied.
    double first[8] = {}, second[8] = {};
    uint64_t count = 3;

    LogReporter() {
        ops.op0_publish = [](NeConvergenceReporter* s, int32_t f) {
            self(s)->log.push_back("publish " + std::to_string(f));
        };
        ops.op1_count = [](NeConvergenceReporter* s, int32_t which) {
            self(s)->log.push_back("count " + std::to_string(which));
            return self(s)->count;
        };
        ops.op5_first_buffer = [](NeConvergenceReporter* s) { return self(s)->first; };
        ops.op6_second_buffer = [](NeConvergenceReporter* s) { return self(s)->second; };
        ops.op9_block = [](NeConvergenceReporter* s, const char* name, int32_t converged) {
            self(s)->log.push_back(std::string(name) + " " + std::to_string(converged));
        };
        ops.op15_reset = [](NeConvergenceReporter* s, int32_t f) {
            self(s)->log.push_back("reset " + std::to_string(f));
        };
        ops.op30_refresh = [](NeConvergenceReporter* s) { self(s)->log.push_back("refresh"); };
        ops.op33_values_ready = [](NeConvergenceReporter* s) { self(s)->log.push_back("ready"); };
    }
    static LogReporter* self(NeConvergenceReporter* s) { return reinterpret_cast<LogReporter*>(s); }
};

NeQuantityRecord quantity(const char* path, uint64_t rows, uint64_t columns, uint8_t report) {
    NeQuantityRecord q{};
    q.path = path;
    q.rows = rows;
    q.columns = columns;
    q.report = report;
    return q;
}

// Record values: expected (1, 2, 3, 4) and residual-side (1, 2.5, 3, 4).
int32_t expected_values(NeSystem*, const NeDaeArgs*, void* r) {
    const double v[4] = {1.0, 2.0, 3.0, 4.0};
    std::copy(v, v + 4, static_cast<PmRealVector*>(r)->data);
    return 0;
}
int32_t residual_values(NeSystem*, const NeDaeArgs*, void* r) {
    const double v[4] = {1.0, 2.5, 3.0, 4.0};
    std::copy(v, v + 4, static_cast<PmRealVector*>(r)->data);
    return 0;
}

TEST(ConvergenceReport, FlaggedBlocksTakeConsecutiveEntries) {
    // Block a (1 x 2) takes entries 0 and 1, b is skipped and takes none, c takes
    // entry 2, d (1 x 2) runs past the evaluated values and cannot have converged.
    const NeQuantityRecord records[4] = {quantity("a", 1, 2, 1), quantity("b", 2, 1, 0),
                                         quantity("c", 1, 1, 1), quantity("d", 1, 2, 1)};
    NeSystem sys{};
    sys.w58_records = 4;
    sys.w59_record_values = 4;
    sys.w77_records = records;
    // The two record-value methods are set after the defaults so that these, not the defaults, are
    // the ones called.
    ne_system_record_init_defaults(&sys);
    sys.method[NE_M87_RECORD_VALUES] = expected_values;
    sys.method[NE_M86_RECORD_VALUES_A] = residual_values;
    LogReporter rep;
    msp_test::DefaultAllocCounter counter;
    // At tolerance 0.1, a fails because entry 1 is 2 against 2.5, and c matches 3 against 3. d
    // would need entries 3 and 4, but only four values exist.
    EXPECT_EQ(ne_convergence_report_fill(nullptr, &sys, 0.1, &rep.ops), 0);
    EXPECT_EQ(rep.log, (std::vector<std::string>{"count 3", "ready", "a 0", "c 1", "d 0",
                                                 "publish 1", "refresh"}));
    EXPECT_EQ(rep.first[1], 2.0);
    EXPECT_EQ(rep.second[1], 2.5);
    EXPECT_EQ(rep.first[3], 0.0);  // only the reporter's count is copied
    // Whatever fill took from the default allocator has been released by the time it returns.
    EXPECT_EQ(counter.live(), 0);

    // A wider tolerance lets a converge too.
    rep.log.clear();
    ne_convergence_report_fill(nullptr, &sys, 0.5, &rep.ops);
    // log[2] is a's line, after the count and ready entries; the difference of 0.5 that failed at
    // 0.1 passes at 0.5.
    EXPECT_EQ(rep.log[2], "a 1");

    rep.log.clear();
    ne_convergence_report_reset(&rep.ops);
    EXPECT_EQ(rep.log, (std::vector<std::string>{"reset 1", "publish 1", "refresh"}));
}

}  // namespace
