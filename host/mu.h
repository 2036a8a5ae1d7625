/*
 * Declares seven scalar double routines with C linkage, marked with MSP_HOST_API so that callers
 * link to them by their unmangled names.
 */
#pragma once
// Host math utilities used by generated plant code.
#include "host/api.h"

extern "C" {
MSP_HOST_API double muDoubleScalarFloor(double x);
MSP_HOST_API bool muDoubleScalarIsInf(double x);
MSP_HOST_API bool muDoubleScalarIsNaN(double x);
MSP_HOST_API double muDoubleScalarLog(double x);
MSP_HOST_API double muDoubleScalarPower(double x, double y);
MSP_HOST_API double muDoubleScalarRem(double x, double y);
MSP_HOST_API double muDoubleScalarSqrt(double x);
}
