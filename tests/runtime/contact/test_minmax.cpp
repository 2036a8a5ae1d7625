// The inline maxima against the library's fmax and fmin, bit for bit.
#include "runtime/contact/sm_minmax.h"
#include "tests/runtime/contact/same_bits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {
// Through pointers, so that the library's functions are called rather than folded.
double (*volatile library_fmax)(double, double) = std::fmax;
double (*volatile library_fmin)(double, double) = std::fmin;

TEST(MinMax, EqualsLibraryOnSpecialValues) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double tiny = std::numeric_limits<double>::denorm_min();
    const double big = std::numeric_limits<double>::max();
    const double values[] = {0.0,  -0.0, 1.0,   -1.0, nan, -nan, inf,
                             -inf, tiny, -tiny, 2.5,  big, -big, 0.5};
    for (double x : values)
        for (double y : values) {
            EXPECT_TRUE(same_bits(sm_fmax(x, y), library_fmax(x, y))) << "fmax " << x << ", " << y;
            EXPECT_TRUE(same_bits(sm_fmin(x, y), library_fmin(x, y))) << "fmin " << x << ", " << y;
        }
}
}  // namespace
