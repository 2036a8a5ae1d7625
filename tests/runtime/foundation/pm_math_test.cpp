/*
 * Tests the numeric constants bit for bit, NaN and infinity classification, the clamped and signed
 * math functions at their domain edges, bounded formatting and printed warnings, the global
 * switches, and the log-scale bin index. The switches are shared global state: SetAndRestore puts
 * back the values InitialValues expects, so both tests pass whichever order they run in.
 */
#include "runtime/foundation/core/pm_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "runtime/foundation/core/pm_output.h"
#include "runtime/foundation/core/pm_switches.h"

namespace {
// memcpy reads the double's bytes without breaking aliasing rules.
uint64_t bits(double x) {
    uint64_t u;
    std::memcpy(&u, &x, 8);
    return u;
}
}  // namespace

TEST(PmConstants, ExactBitPatterns) {
    EXPECT_EQ(bits(pm_nan()), 0xFFF8000000000000ull);
    EXPECT_EQ(bits(pm_realmax()), 0x7FEFFFFFFFFFFFFFull);
    EXPECT_EQ(bits(pm_inf()), 0x7FF0000000000000ull);
    EXPECT_EQ(pm_eps(), std::ldexp(1.0, -52));
    EXPECT_EQ(pm_realmin(), std::ldexp(1.0, -1022));
    EXPECT_EQ(pm_pi(), M_PI);
    EXPECT_EQ(pm_interrupt_requested(), 0);
}

TEST(PmConstants, Classification) {
    struct Case {
        double x;
        int nan, inf;
    };
    const Case cases[] = {{pm_nan(), 1, 0},     {-pm_nan(), 1, 0},    {pm_inf(), 0, 1},
                          {-pm_inf(), 0, 1},    {pm_realmax(), 0, 0}, {0.0, 0, 0},
                          {std::nan("7"), 1, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(pm_isnan(c.x), c.nan) << c.x;
        EXPECT_EQ(pm_isinf(c.x), c.inf) << c.x;
    }
}

TEST(PmClampedMath, DomainEdges) {
    // Arguments at or below 2.5e-308, including zero and negatives, are clamped to it before the
    // log is taken.
    const double floor_log = std::log(2.5e-308);
    struct Case {
        double got, want;
    };
    const Case cases[] = {
        {pm_clamped_asin(1.5), M_PI / 2},
        {pm_clamped_asin(-7), -M_PI / 2},
        {pm_clamped_asin(0.5), std::asin(0.5)},
        {pm_clamped_acos(-2), M_PI},
        {pm_clamped_acos(1), 0.0},
        {pm_clamped_log(0), floor_log},
        {pm_clamped_log(-1), floor_log},
        {pm_clamped_log(2.5e-308), floor_log},
        {pm_clamped_log(M_E), 1.0},
        {pm_clamped_log10(0), std::log10(2.5e-308)},
        {pm_clamped_log10(1000), 3.0},
        {pm_signed_power(-8, 1.0 / 3.0), -2.0},
        {pm_signed_power(-2, 2), 4.0},
        {pm_signed_power(-2, 3), -8.0},
        {pm_signed_power(10, 400), 1.7e308},
        {pm_signed_power(-10, 401), -1.7e308},
        {pm_signed_power(-10, 400.5), -1.7e308},
        {pm_signed_sqrt(-9), -3.0},
        {pm_signed_sqrt(16), 4.0},
    };
    // EXPECT_DOUBLE_EQ allows a few units in the last place, which covers the library functions'
    // rounding.
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        EXPECT_DOUBLE_EQ(cases[i].got, cases[i].want) << "case " << i;
    for (double (*f)(double) : {pm_clamped_asin, pm_clamped_acos, pm_clamped_log, pm_clamped_log10})
        EXPECT_TRUE(std::isnan(f(pm_nan())));  // NaN passes through, never clamped
}

TEST(PmOutput, FormatIsBoundedAndReportsFullLength) {
    char buf[8];
    std::memset(buf, 'x', sizeof buf);
    // With a size of 5, four characters and a terminator are written; the return value 9 is the
    // full length of "abcdef-42".
    int n = pm_format(buf, 5, "%s-%d", "abcdef", 42);
    EXPECT_EQ(n, 9);
    EXPECT_STREQ(buf, "abcd");
    EXPECT_EQ(buf[5], 'x');  // nothing written past the size
    n = pm_format_b(buf, sizeof buf, "%d", 7);
    EXPECT_EQ(n, 1);
    EXPECT_STREQ(buf, "7");
}

TEST(PmOutput, PrintAndWarnings) {
    // Captures stdout, so the checked text must be exactly what was printed, newlines included.
    testing::internal::CaptureStdout();
    pm_print("a%db", 1);
    pm_warning("x=%g", 2.5);
    pm_warning_text(nullptr, "100% done");  // the text is not a format
    // pm_print adds no newline; each warning is prefixed with "Warning: " and ends with one.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "a1bWarning: x=2.5\nWarning: 100% done\n");
}

TEST(PmSwitches, InitialValues) {
    EXPECT_EQ(pm_get_global_switch(), 1);
    EXPECT_EQ(pm_get_global_tolerance(), 1e-6);
    EXPECT_EQ(pm_get_global_flag(), 0);
}

TEST(PmSwitches, SetAndRestore) {
    pm_set_global_switch(0);
    pm_set_global_flag(1);
    pm_set_global_tolerance(1e-3);
    EXPECT_EQ(pm_get_global_switch(), 0);
    EXPECT_EQ(pm_get_global_flag(), 1);
    EXPECT_EQ(pm_get_global_tolerance(), 1e-3);
    pm_set_global_switch(1);
    pm_set_global_flag(0);
    pm_set_global_tolerance(1e-6);
}

TEST(PmLogBinIndex, BinsOnLogScale) {
    const double b = 6.082201995573409e-6, c = 1.0;
    for (uint64_t d : {1u, 2u, 3u, 5u}) {
        // The top of the range c falls in the last bin, d - 1.
        EXPECT_EQ(pm_log_bin_index(c, b, c, d), d - 1) << d;
        EXPECT_EQ(pm_log_bin_index(2 * c, b, c, d), d - 1) << d;  // above the range
        for (uint64_t k = 0; k < d; ++k) {
            // The k-th bin edge b^(1-k/d) c^(k/d), nudged inside bin k.
            double edge = std::pow(b, 1.0 - double(k) / d) * std::pow(c, double(k) / d);
            // Nudging the edge up by a relative 1e-9 keeps floating-point rounding from placing it
            // in bin k - 1.
            EXPECT_EQ(pm_log_bin_index(edge * (1 + 1e-9), b, c, d), k) << d << " " << k;
        }
    }
    // Python: math.floor(math.log(1e-3/b)/math.log(1/b)*4) == 1
    EXPECT_EQ(pm_log_bin_index(1e-3, b, c, 4), 1u);
}
