#pragma once
// Assertion reports: every triggered assertion of a network becomes an error
// node in the caller's diagnostic tree or a printed warning, with its block and
// source locations as host hyperlinks.

#include <cstddef>
#include <cstdint>

#include "runtime/engine/ne_system_tables.h"
#include "runtime/foundation/core/pm_vector.h"

struct NeDiagTree;

// Size of every text buffer of a report; longer texts are cut.
inline constexpr size_t NE_ASSERTION_TEXT_SIZE = 16384;

// Writes the report header for the given time into buffer (size bytes).
typedef void (*NeAssertionHeaderFn)(char* buffer, size_t size, double time);

// status[i] == 0 means assertion i is triggered. Errors go to the tree (one
// summary node with one child per error); warnings are printed, and with
// reported-once flags only once until their assertion holds again. Returns 1
// when no error was reported, 0 when at least one was.
int32_t ne_assertion_report(const PmIntVector* status, const NeAssertionRecord* assertions,
                            const NeLocationRecord* locations, double time,
                            NeAssertionHeaderFn header, PmBoolVector* reported_once,
                            NeDiagTree* tree);
int32_t ne_assertion_report_parameters(const PmIntVector* status,
                                       const NeAssertionRecord* assertions,
                                       const NeLocationRecord* locations, double time,
                                       NeDiagTree* tree);
int32_t ne_assertion_report_runtime(const PmIntVector* status, const NeAssertionRecord* assertions,
                                    const NeLocationRecord* locations, double time,
                                    PmBoolVector* reported_once, NeDiagTree* tree);
int32_t ne_assertion_report_initial(const PmIntVector* status, const NeAssertionRecord* assertions,
                                    const NeLocationRecord* locations, double time,
                                    NeDiagTree* tree);

// The two headers.
void ne_assertion_header_time(char* buffer, size_t size, double time);
void ne_assertion_header_parameters(char* buffer, size_t size, double time);
