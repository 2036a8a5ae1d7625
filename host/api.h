#pragma once
// Symbols of the host stand-in library that modules and the driver link against.
#define MSP_HOST_API __attribute__((visibility("default")))
