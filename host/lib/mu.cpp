/*
 * Each muDoubleScalar routine a module calls is answered by the matching C++ standard math
 * function, so Rem follows fmod and keeps the dividend's sign.
 */
#include "host/mu.h"

#include <cmath>

double muDoubleScalarFloor(double x) { return std::floor(x); }
bool muDoubleScalarIsInf(double x) { return std::isinf(x); }
bool muDoubleScalarIsNaN(double x) { return std::isnan(x); }
double muDoubleScalarLog(double x) { return std::log(x); }
double muDoubleScalarPower(double x, double y) { return std::pow(x, y); }
double muDoubleScalarRem(double x, double y) { return std::fmod(x, y); }
double muDoubleScalarSqrt(double x) { return std::sqrt(x); }
