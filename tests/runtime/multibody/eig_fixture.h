#pragma once
// The complex scalar type and the non-finite constants the eigenvalue tests share.
#include <complex>
#include <limits>

using C = std::complex<double>;

namespace eig_test {
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
}  // namespace eig_test
