#pragma once
// History of a network's delayed expressions: samples recorded once per accepted step,
// read back at t - tau by interpolation. Two buffers: a block list with arbitrary sample
// times under a memory budget, and a ring per expression on the host's fixed-step grid.

#include <cstddef>
#include <cstdint>

#include "runtime/engine/ne_generated_network.h"
#include "runtime/engine/ne_snapshot.h"
#include "runtime/engine/ne_solver_config.h"
#include "runtime/foundation/core/ne_dae.h"
#include "runtime/foundation/core/pm_allocator.h"
#include "runtime/foundation/core/pm_vector.h"

// Status codes of the buffers.
inline constexpr int32_t NE_DELAY_BUDGET_AT_INITIALISE = 2;
inline constexpr int32_t NE_DELAY_BUDGET_AT_RECORD = 3;
inline constexpr int32_t NE_DELAY_SNAPSHOT_MISMATCH = 5;

// Nine operations, then the private record.
struct NeDelayBuffer {
    int32_t (*is_initialised)(const NeDelayBuffer* self);
    int32_t (*has_samples)(const NeDelayBuffer* self);
    int32_t (*initialise)(NeDelayBuffer* self, const PmRealVector* maximum_delays);
    void (*reset)(NeDelayBuffer* self, NeSolverOptions options);
    int32_t (*record)(NeDelayBuffer* self, double t, const PmRealVector* values);
    void (*evaluate)(const NeDelayBuffer* self, size_t i, double t, double* value, double* slope);
    void (*destroy)(NeDelayBuffer* self);
    NeSnapshot* (*snapshot)(const NeDelayBuffer* self);
    int32_t (*restore)(NeDelayBuffer* self, const NeSnapshot* snapshot);
    void* priv;
};
static_assert(sizeof(NeDelayBuffer) == 10 * 8);

// Block list: samples at any times; every block_size samples the blocks wholly older
// than t - tau_max are freed. block_size 0 means 64. NULL when an allocation fails.
NeDelayBuffer* ne_delay_buffer_blocks_create(size_t n, uint64_t budget_bytes, size_t block_size,
                                             PmAllocator* allocator);
// Uniform grid t0 + k h, h the fixed step of the options given to reset.
NeDelayBuffer* ne_delay_buffer_grid_create(size_t n, double t0, uint64_t budget_bytes,
                                           PmAllocator* allocator);

struct NeDelayHistory {
    double t0;
    PmRealVector* current;         // the expressions' values now
    PmRealVector* delays;          // tau_i now
    PmRealVector* maximum_delays;  // upper bounds of tau_i
    PmRealVector* to_record;       // values to record
    NeDelayBuffer* buffer;         // NULL when there are no delayed expressions
    void (*destroy)(NeDelayHistory* self);
    PmAllocator* allocator;
};

// A history of n expressions without a buffer.
NeDelayHistory* ne_delay_history_create(size_t n, double t0, PmAllocator* allocator);
// With a block-list or a grid buffer over the network's delayed expressions (count 26);
// the argument block is not used.
NeDelayHistory* ne_delay_history_create_blocks(const NeGeneratedNetwork* network,
                                               const NeDaeArgsExt* args, double t0,
                                               uint64_t budget_bytes, size_t block_size,
                                               PmAllocator* allocator);
NeDelayHistory* ne_delay_history_create_grid(const NeGeneratedNetwork* network,
                                             const NeDaeArgsExt* args, double t0,
                                             uint64_t budget_bytes, PmAllocator* allocator);
void ne_delay_history_free(NeDelayHistory* history);
// The buffer's reset with the given options; the two flags are not used.
void ne_delay_history_reset(NeDelayHistory* history, const NeSolverOptions* options, uint8_t flag_a,
                            uint8_t flag_b);
// out[i] = value of expression i at t - delays[i] once samples exist, else current[i].
void ne_delay_history_eval_or_current(const NeDelayHistory* history, double t,
                                      const PmRealVector* delays, const PmRealVector* current,
                                      PmRealVector* out);
// The same with zeros before the first sample.
void ne_delay_history_eval_or_zero(const NeDelayHistory* history, double t,
                                   const PmRealVector* delays, PmRealVector* out);
// The slopes of the expressions at t - delays[i] once samples exist, else zeros: the
// diagonal of the delay term of the F-Jacobians.
void ne_delay_history_slopes_or_zero(const NeDelayHistory* history, double t,
                                     const PmRealVector* delays, PmRealVector* out);
// Initialises the buffer with the maximum delays at the first call, then records one
// sample; 0 or a budget code.
int32_t ne_delay_history_record(NeDelayHistory* history, double t, const PmRealVector* values,
                                const PmRealVector* maximum_delays);
// Without a buffer: an empty snapshot, and restore returns 0.
NeSnapshot* ne_delay_history_snapshot(const NeDelayHistory* history);
int32_t ne_delay_history_restore(NeDelayHistory* history, const NeSnapshot* snapshot);
