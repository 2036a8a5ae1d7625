/*
 * Tests the process-wide host-hook table. ne_host_hooks gives the live table, and
 * ne_host_hooks_install overwrites all of its slots from a caller's table. ne_call_diagnostic_hook
 * calls one text hook with a text view, a number and a flag, and returns the hook's result, or 0
 * for an empty slot. The fixture saves the table before each test and installs the saved copy
 * afterwards, because an install outlives the test that made it.
 */
#include "runtime/engine/ne_host_hooks.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Restores the process-wide table whatever a test installed.
class HostHooks : public ::testing::Test {
protected:
    void SetUp() override { saved = *ne_host_hooks(); }
    void TearDown() override { ne_host_hooks_install(&saved); }
    NeHostHooks saved{};
};

TEST_F(HostHooks, DefaultTextHooksWriteAnEmptyText) {
    NeHostHooks* h = ne_host_hooks();
    const NeTextHook text_hooks[] = {
        h->h0_consistent_init_report, h->h1_init_report,         h->h2_local_trace,
        h->h3_init_warning,           h->h4_nonfinite_equations, h->h5_derivative_failure};
    for (NeTextHook hook : text_hooks) {
        char buffer[8];
        std::memset(buffer, 'x', sizeof buffer);
        // A default text hook returns 0 and writes only the terminator, leaving the second byte as
        // it was.
        EXPECT_EQ(ne_call_diagnostic_hook(nullptr, nullptr, {sizeof buffer, buffer}, hook, 1e-9, 0),
                  0);
        EXPECT_EQ(buffer[0], '\0');
        EXPECT_EQ(buffer[1], 'x');
        // Capacity 0: the buffer is not touched.
        std::memset(buffer, 'x', sizeof buffer);
        ne_call_diagnostic_hook(nullptr, nullptr, {0, buffer}, hook, 0.0, 1);
        EXPECT_EQ(buffer[0], 'x');
    }
    char buffer[4] = "abc";
    EXPECT_EQ(h->h10_event_variables(nullptr, nullptr, nullptr, nullptr, {4, buffer}), 0);
    EXPECT_EQ(buffer[0], '\0');
    // Capacity 0 with a null buffer is accepted and still returns 0.
    EXPECT_EQ(h->h10_event_variables(nullptr, nullptr, nullptr, nullptr, {0, nullptr}), 0);
}

TEST_F(HostHooks, SlotsSixToEightHaveNoDefaultAndNineFillsMinusOne) {
    NeHostHooks* h = ne_host_hooks();
    EXPECT_EQ(h->h6_jacobian, nullptr);
    EXPECT_EQ(h->h7_stiffness_value, nullptr);
    EXPECT_EQ(h->h8_stiffness_diagnostic, nullptr);
    double values[3] = {1.0, 2.0, 3.0};
    PmRealVector v{3, values};
    // The default h9 returns 0 after setting every entry to -1.
    EXPECT_EQ(h->h9_variable_values(&v), 0);
    for (double x : values) EXPECT_EQ(x, -1.0);
}

// A hook that records what reached it.
double g_number;
int32_t g_flag;
uint64_t g_capacity;
int32_t recording_hook(NeSystem*, const NeDaeArgs*, double number, NeTextView view, int32_t flag) {
    g_number = number;
    g_flag = flag;
    g_capacity = view.capacity;
    // strncpy stops at the view's capacity and pads the rest with zeros, so the 16-byte buffer
    // ends up holding a terminated "report". Returning 7 shows that the caller passes the hook's
    // result back.
    std::strncpy(view.chars, "report", view.capacity);
    return 7;
}

TEST_F(HostHooks, InstallReplacesEverySlotAndTheCallPassesItsArguments) {
    NeHostHooks table{};
    table.h1_init_report = recording_hook;
    ne_host_hooks_install(&table);
    NeHostHooks* h = ne_host_hooks();
    // The installed table was zero-initialized apart from h1, so slots that had defaults are now
    // null.
    EXPECT_EQ(h->h0_consistent_init_report, nullptr);  // replaced too
    EXPECT_EQ(h->h9_variable_values, nullptr);
    char buffer[16] = {};
    EXPECT_EQ(ne_call_diagnostic_hook(nullptr, nullptr, {16, buffer}, h->h1_init_report, 0.25, 200),
              7);
    EXPECT_EQ(g_number, 0.25);
    EXPECT_EQ(g_flag, 200);  // widened, not sign-extended
    EXPECT_EQ(g_capacity, 16u);
    EXPECT_STREQ(buffer, "report");
    // An empty slot is never called.
    EXPECT_EQ(ne_call_diagnostic_hook(nullptr, nullptr, {16, buffer}, h->h0_consistent_init_report,
                                      0.0, 0),
              0);
}

}  // namespace
