#pragma once
// Sample schedulers: which discrete rates are due at the current step. The scheduler
// without rates follows the host's hit flags; the fixed-step and variable-step schedulers
// compute the schedule of a local solver from its step and the rates' periods and offsets.

#include <cstddef>
#include <cstdint>

#include "runtime/foundation/core/pm_allocator.h"
#include "runtime/foundation/core/pm_vector.h"

struct NeSampleScheduler {
    void (*destroy)(NeSampleScheduler* self);
    size_t (*rate_count)(NeSampleScheduler* self);
    // The rates' periods and offsets, one entry per rate; empty from the fixed-step and
    // variable-step schedulers.
    const PmRealVector* (*rate_periods)(NeSampleScheduler* self);
    const PmRealVector* (*rate_offsets)(NeSampleScheduler* self);
    // flag: the fixed-step scheduler's first step (no look-ahead step counted yet), the
    // variable-step scheduler's point mode; the scheduler without rates ignores both.
    void (*set_step)(NeSampleScheduler* self, int32_t flag, double step);
    void (*set_time)(NeSampleScheduler* self, const PmIntVector* host_hits, double t);
    void (*end_step)(NeSampleScheduler* self);
    // The hits of the step's next pass, 1 when any rate is due: the variable-step scheduler
    // moves to the step's next sample on each call, the fixed-step one answers for the whole
    // step each time, and the one without rates clears the host's hits.
    int32_t (*update_hits)(NeSampleScheduler* self);
    // One flag per discrete rate.
    const PmIntVector* (*hits)(NeSampleScheduler* self);
    void* data;
};
static_assert(offsetof(NeSampleScheduler, hits) == 8 * 8);
static_assert(sizeof(NeSampleScheduler) == 10 * 8);

// Periods and offsets (one per rate) are copied. NULL when an allocation fails.
NeSampleScheduler* ne_sample_scheduler_create_without_rates(const PmRealVector* periods,
                                                            const PmRealVector* offsets,
                                                            PmAllocator* allocator);
// Returns NULL, or the text of message 64 when h does not divide the rates' fundamental
// step (the scheduler is built all the same). *out is NULL when an allocation fails.
const char* ne_sample_scheduler_create_fixed(NeSampleScheduler** out, const PmRealVector* periods,
                                             const PmRealVector* offsets, double h,
                                             int32_t look_ahead, PmAllocator* allocator);
// point_mode: until a step ends, the step's interval is the single point t. Returns NULL.
const char* ne_sample_scheduler_create_variable(NeSampleScheduler** out,
                                                const PmRealVector* periods,
                                                const PmRealVector* offsets, int32_t point_mode,
                                                double h, int32_t look_ahead,
                                                PmAllocator* allocator);
// local and fixed_step: fixed-step; not fixed_step: variable-step, variable_flag its point
// mode; fixed_step only: without rates. flag is the look-ahead of the first two. Returns
// NULL or a failure text.
const char* ne_sample_scheduler_create(NeSampleScheduler** out, const PmRealVector* periods,
                                       const PmRealVector* offsets, bool local, bool fixed_step,
                                       int32_t variable_flag, int32_t flag, double step,
                                       PmAllocator* allocator);
