// The delay history: the network's delay vectors and the buffer that keeps the samples.

#include "runtime/transforms/timing/ne_delay_history.h"

#include <cstring>

#include "runtime/foundation/kernels/pm_kernels.h"

namespace {

// Serves both as the history's destroy operation and as the cleanup of a partly built history in
// ne_delay_history_create. The buffer is destroyed through its own operation before the record
// goes back to the allocator saved in it.
void destroy(NeDelayHistory* h) {
    PmAllocator* a = h->allocator;
    pm_real_vector_free(h->current, a);
    pm_real_vector_free(h->delays, a);
    pm_real_vector_free(h->maximum_delays, a);
    pm_real_vector_free(h->to_record, a);
    if (h->buffer != nullptr) h->buffer->destroy(h->buffer);
    a->release(a, h);
}

// Count 26 of the network, its delayed expressions, sizes all four vectors of the history and its
// buffer alike.
size_t delay_count(const NeGeneratedNetwork* network) {
    return static_cast<size_t>(ne_generated_network_count(network, 26));
}

// Takes over the buffer; NULL (buffer destroyed) when the history cannot be made.
NeDelayHistory* with_buffer(size_t n, double t0, NeDelayBuffer* buffer, PmAllocator* a) {
    if (buffer == nullptr) return nullptr;
    NeDelayHistory* h = ne_delay_history_create(n, t0, a);
    // The buffer is already built when the history fails, so it is destroyed here and the caller
    // never holds it; a NULL buffer from a failed create gives a NULL history.
    if (h == nullptr) {
        buffer->destroy(buffer);
        return nullptr;
    }
    h->buffer = buffer;
    return h;
}

template <class Fallback>
void eval_or(const NeDelayHistory* h, double t, const PmRealVector* delays, PmRealVector* out,
             Fallback fallback, bool slopes = false) {
    // No history, no buffer or a buffer not yet recorded into all take the fallback, so callers
    // get a defined out before the first accepted step.
    const NeDelayBuffer* b = h == nullptr ? nullptr : h->buffer;
    if (b == nullptr || !b->has_samples(b)) {
        fallback();
        return;
    }
    // The loop runs over out, not delays: a delays vector shorter than out reads tau 0 for the
    // rest. For example, with 3 outputs and 2 delays, entry 2 is read at t itself.
    for (size_t i = 0; i < out->count; ++i) {
        double value, slope;
        const double tau = i < delays->count ? delays->data[i] : 0.0;
        // Each entry is read at its own time t - tau_i. The buffer gives value and slope together,
        // and the slopes flag only picks which one is stored.
        b->evaluate(b, i, t - tau, &value, &slope);
        out->data[i] = slopes ? slope : value;
    }
}

}  // namespace

NeDelayHistory* ne_delay_history_create(size_t n, double t0, PmAllocator* allocator) {
    PmAllocator* a = allocator;
    auto* h = pm_alloc<NeDelayHistory>(a, 1);
    if (h == nullptr) return nullptr;
    h->t0 = t0;
    h->allocator = a;
    h->destroy = destroy;
    h->current = pm_real_vector_new(n, a);
    h->delays = pm_real_vector_new(n, a);
    h->maximum_delays = pm_real_vector_new(n, a);
    h->to_record = pm_real_vector_new(n, a);
    // One failed vector frees the others through destroy; buffer is not yet set here.
    if (!h->current || !h->delays || !h->maximum_delays || !h->to_record) {
        destroy(h);
        return nullptr;
    }
    return h;
}

NeDelayHistory* ne_delay_history_create_blocks(const NeGeneratedNetwork* network,
                                               const NeDaeArgsExt*, double t0,
                                               uint64_t budget_bytes, size_t block_size,
                                               PmAllocator* allocator) {
    const size_t n = delay_count(network);
    return with_buffer(n, t0, ne_delay_buffer_blocks_create(n, budget_bytes, block_size, allocator),
                       allocator);
}

NeDelayHistory* ne_delay_history_create_grid(const NeGeneratedNetwork* network, const NeDaeArgsExt*,
                                             double t0, uint64_t budget_bytes,
                                             PmAllocator* allocator) {
    const size_t n = delay_count(network);
    return with_buffer(n, t0, ne_delay_buffer_grid_create(n, t0, budget_bytes, allocator),
                       allocator);
}

void ne_delay_history_free(NeDelayHistory* history) {
    if (history != nullptr) history->destroy(history);
}

// The options are passed by value, so the buffer keeps its own copy of them.
void ne_delay_history_reset(NeDelayHistory* history, const NeSolverOptions* options, uint8_t,
                            uint8_t) {
    if (history == nullptr || history->buffer == nullptr) return;
    history->buffer->reset(history->buffer, *options);
}

void ne_delay_history_eval_or_current(const NeDelayHistory* history, double t,
                                      const PmRealVector* delays, const PmRealVector* current,
                                      PmRealVector* out) {
    // Only min(current, out) entries are copied. With 2 current values and 3 outputs, out[2] keeps
    // whatever it held.
    eval_or(history, t, delays, out, [&] {
        const size_t n = current->count < out->count ? current->count : out->count;
        if (n != 0) std::memcpy(out->data, current->data, n * sizeof(double));
    });
}

void ne_delay_history_eval_or_zero(const NeDelayHistory* history, double t,
                                   const PmRealVector* delays, PmRealVector* out) {
    eval_or(history, t, delays, out, [&] { pm_real_vector_zero(out); });
}

void ne_delay_history_slopes_or_zero(const NeDelayHistory* history, double t,
                                     const PmRealVector* delays, PmRealVector* out) {
    // The trailing true selects slopes instead of values from the same evaluation.
    eval_or(
        history, t, delays, out, [&] { pm_real_vector_zero(out); }, true);
}

int32_t ne_delay_history_record(NeDelayHistory* history, double t, const PmRealVector* values,
                                const PmRealVector* maximum_delays) {
    NeDelayBuffer* b = history == nullptr ? nullptr : history->buffer;
    if (b == nullptr) return 0;
    // Initialisation happens lazily at the first record, when the maximum delays are known. A
    // nonzero code returns at once with no sample recorded.
    if (!b->is_initialised(b)) {
        const int32_t code = b->initialise(b, maximum_delays);
        if (code != 0) return code;
    }
    return b->record(b, t, values);
}

NeSnapshot* ne_delay_history_snapshot(const NeDelayHistory* history) {
    const NeDelayBuffer* b = history == nullptr ? nullptr : history->buffer;
    return b == nullptr ? ne_snapshot_create_empty() : b->snapshot(b);
}

int32_t ne_delay_history_restore(NeDelayHistory* history, const NeSnapshot* snapshot) {
    NeDelayBuffer* b = history == nullptr ? nullptr : history->buffer;
    // Without a buffer there is nothing to restore, so any snapshot is accepted.
    return b == nullptr ? 0 : b->restore(b, snapshot);
}
