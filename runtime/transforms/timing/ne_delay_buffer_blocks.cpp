// Delay buffer over a list of blocks: arbitrary sample times, a memory budget, and old
// blocks freed every B samples.

#include <algorithm>
#include <cstring>

#include "runtime/transforms/timing/ne_delay_history.h"
#include "runtime/transforms/timing/ne_delay_samples.h"

namespace {

// A node {older block, B doubles}; the values follow the link in one allocation.
struct Block {
    Block* older;
};
double* values(Block* b) { return reinterpret_cast<double*>(b + 1); }
const double* values(const Block* b) { return reinterpret_cast<const double*>(b + 1); }

struct List {
    double tau_max;  // -1.0 until initialised
    size_t block_size;
    Block* newest;
    size_t blocks;
};

struct Blocks {
    size_t n;
    uint64_t budget;  // bytes left
    uint8_t initialised;
    size_t samples;  // N
    List time;       // tau_max here is the overall maximum delay
    List* lists;     // n expression lists
    PmAllocator* allocator;
};

Blocks* priv(const NeDelayBuffer* self) { return static_cast<Blocks*>(self->priv); }

size_t block_bytes(const Blocks* b) { return b->time.block_size * sizeof(double); }

Block* new_block(Blocks* b, Block* older) {
    auto* blk = static_cast<Block*>(
        b->allocator->allocate(b->allocator, sizeof(double), b->time.block_size + 1));
    if (blk != nullptr) blk->older = older;
    return blk;
}

// Frees the blocks older than keep (all when keep is NULL); returns how many.
size_t free_older(Blocks* b, List& l, Block* keep) {
    Block* blk = keep == nullptr ? l.newest : keep->older;
    size_t freed = 0;
    while (blk != nullptr) {
        Block* older = blk->older;
        b->allocator->release(b->allocator, blk);
        blk = older;
        ++freed;
    }
    if (keep == nullptr)
        l.newest = nullptr;
    else
        keep->older = nullptr;
    l.blocks -= freed;
    return freed;
}

template <class F>
void each_list(Blocks* b, F f) {
    f(b->time);
    for (size_t i = 0; i < b->n; ++i) f(b->lists[i]);
}

void free_all(Blocks* b) {
    each_list(b, [&](List& l) { b->budget += free_older(b, l, nullptr) * block_bytes(b); });
}

// One fresh block in every empty list; all or nothing.
bool allocate_first_blocks(Blocks* b) {
    bool ok = true;
    each_list(b, [&](List& l) {
        if (ok && l.newest == nullptr) {
            l.newest = new_block(b, nullptr);
            ok = l.newest != nullptr;
            if (ok) l.blocks = 1;
        }
    });
    if (!ok) each_list(b, [&](List& l) { free_older(b, l, nullptr); });
    return ok;
}

int32_t is_initialised(const NeDelayBuffer* self) { return priv(self)->initialised; }
int32_t has_samples(const NeDelayBuffer* self) {
    return priv(self)->initialised && priv(self)->samples > 0;
}

int32_t initialise(NeDelayBuffer* self, const PmRealVector* maximum_delays) {
    Blocks* b = priv(self);
    const uint64_t need = block_bytes(b) * (b->n + 1);
    if (b->budget < need) return NE_DELAY_BUDGET_AT_INITIALISE;
    double overall = 0.0;
    for (size_t i = 0; i < b->n; ++i) {
        const double tau = i < maximum_delays->count ? maximum_delays->data[i] : 0.0;
        b->lists[i].tau_max = tau;
        overall = std::max(overall, tau);
    }
    b->time.tau_max = overall;
    if (!allocate_first_blocks(b)) return NE_DELAY_BUDGET_AT_INITIALISE;
    b->budget -= need;
    b->initialised = 1;
    b->samples = 0;
    return 0;
}

void reset(NeDelayBuffer* self, NeSolverOptions) {
    Blocks* b = priv(self);
    if (!b->initialised) return;
    free_all(b);
    b->samples = 0;
    if (allocate_first_blocks(b))
        b->budget -= block_bytes(b) * (b->n + 1);
    else
        b->initialised = 0;  // out of memory: the next record initialises again
}

// Keeps the newest blocks down to the first whose first time is at or before
// t - tau_max (the time blocks run parallel to the list's blocks).
void trim(Blocks* b, List& l, double t) {
    Block* tb = b->time.newest;
    Block* lb = l.newest;
    while (tb != nullptr && lb != nullptr && t - l.tau_max < values(tb)[0]) {
        tb = tb->older;
        lb = lb->older;
    }
    if (lb != nullptr) b->budget += free_older(b, l, lb) * block_bytes(b);
}

int32_t record(NeDelayBuffer* self, double t, const PmRealVector* v) {
    Blocks* b = priv(self);
    if (!b->initialised) return NE_DELAY_BUDGET_AT_INITIALISE;
    const size_t B = b->time.block_size;
    const size_t pos = b->samples % B;
    if (b->samples > 0 && pos == 0) {
        for (size_t i = 0; i < b->n; ++i) trim(b, b->lists[i], t);
        trim(b, b->time, t);
        // A new block in every list or none, so the lists stay parallel.
        const uint64_t need = block_bytes(b) * (b->n + 1);
        if (b->budget < need) return NE_DELAY_BUDGET_AT_RECORD;
        Block* fresh_time = new_block(b, b->time.newest);
        if (fresh_time == nullptr) return NE_DELAY_BUDGET_AT_RECORD;
        size_t made = 0;
        for (; made < b->n; ++made) {
            List& l = b->lists[made];
            Block* blk = new_block(b, l.newest);
            if (blk == nullptr) break;
            l.newest = blk;
            ++l.blocks;
        }
        if (made < b->n) {
            for (size_t i = 0; i < made; ++i) {
                List& l = b->lists[i];
                Block* blk = l.newest;
                l.newest = blk->older;
                --l.blocks;
                b->allocator->release(b->allocator, blk);
            }
            b->allocator->release(b->allocator, fresh_time);
            return NE_DELAY_BUDGET_AT_RECORD;
        }
        b->time.newest = fresh_time;
        ++b->time.blocks;
        b->budget -= need;
    }
    for (size_t i = 0; i < b->n; ++i)
        values(b->lists[i].newest)[pos] = i < v->count ? v->data[i] : 0.0;
    values(b->time.newest)[pos] = t;
    ++b->samples;
    return 0;
}

// Sample k of a list holding samples lo .. N-1 (block d from the newest holds the
// samples from base - d B on, base the first sample of the newest block).
struct Reader {
    const Blocks* b;
    const List* list;
    NeDelaySample operator()(size_t k) const {
        const size_t B = b->time.block_size;
        const size_t base = (b->samples - 1) / B * B;
        size_t depth = (base - (k - k % B)) / B;
        const Block* tb = b->time.newest;
        const Block* lb = list->newest;
        for (; depth > 0; --depth) tb = tb->older, lb = lb->older;
        return {values(tb)[k % B], values(lb)[k % B]};
    }
};

void evaluate(const NeDelayBuffer* self, size_t i, double t, double* value, double* slope) {
    const Blocks* b = priv(self);
    const size_t N = b->initialised && i < b->n ? b->samples : 0;
    size_t lo = N;
    if (N > 0) {
        const size_t B = b->time.block_size;
        const size_t base = (N - 1) / B * B;
        const size_t kept = std::min(b->lists[i].blocks, b->time.blocks);
        lo = base - (kept - 1) * B;
    }
    const Reader at{b, N > 0 ? &b->lists[i] : nullptr};
    ne_delay_samples_evaluate(
        lo, N, t, at, [&](double tq) { return ne_delay_samples_bisect(lo, N, tq, at); }, value,
        slope);
}

void destroy(NeDelayBuffer* self) {
    Blocks* b = priv(self);
    PmAllocator* a = b->allocator;
    free_all(b);
    pm_release(a, b->lists);
    a->release(a, b);
    a->release(a, self);
}

// Snapshot: ints n, budget, initialised, N, then {B, blocks} for the time list and each
// expression list; words per list tau_max and its blocks newest first.
NeSnapshot* snapshot(const NeDelayBuffer* self) {
    Blocks* b = priv(self);
    const size_t B = b->time.block_size;
    NeSnapshotSizes sizes{0, 4 + 2 * (b->n + 1)};
    each_list(b, [&](List& l) { sizes.pointer_count += 1 + l.blocks * B; });
    NeSnapshot* s = ne_snapshot_create(&sizes);
    if (s == nullptr) return nullptr;
    s->ints[0] = static_cast<int32_t>(b->n);
    s->ints[1] = ne_delay_budget_word(b->budget);
    s->ints[2] = b->initialised;
    s->ints[3] = static_cast<int32_t>(b->samples);
    size_t ii = 4, w = 0;
    each_list(b, [&](List& l) {
        s->ints[ii++] = static_cast<int32_t>(l.block_size);
        s->ints[ii++] = static_cast<int32_t>(l.blocks);
        s->pointers[w++].real = l.tau_max;
        for (const Block* blk = l.newest; blk != nullptr; blk = blk->older)
            for (size_t k = 0; k < B; ++k) s->pointers[w++].real = values(blk)[k];
    });
    return s;
}

// The snapshot's shape fits this buffer: counts, block sizes and word count agree.
bool fits(const Blocks* b, const NeSnapshot* s) {
    if (s == nullptr || s->int_count != 4 + 2 * (b->n + 1) || s->ints == nullptr ||
        s->ints[0] != static_cast<int32_t>(b->n))
        return false;
    const int32_t N = s->ints[3];
    if (N < 0) return false;
    const uint64_t B = b->time.block_size;
    // An initialised buffer keeps at least one block a list, and no more than its
    // samples fill.
    const uint64_t most = s->ints[2] == 0 ? UINT64_MAX : N == 0 ? 1 : (N - 1) / B + 1;
    const uint64_t least = s->ints[2] == 0 ? 0 : 1;
    uint64_t words = 0;
    for (size_t l = 0; l <= b->n; ++l) {
        if (s->ints[4 + 2 * l] != static_cast<int32_t>(B) || s->ints[5 + 2 * l] < 0) return false;
        const uint64_t blocks = static_cast<uint64_t>(s->ints[5 + 2 * l]);
        if (blocks < least || blocks > most) return false;
        words += 1 + blocks * B;
    }
    return words == s->pointer_count;
}

int32_t restore(NeDelayBuffer* self, const NeSnapshot* s) {
    Blocks* b = priv(self);
    if (!fits(b, s)) return NE_DELAY_SNAPSHOT_MISMATCH;
    const uint64_t budget = static_cast<uint64_t>(static_cast<uint32_t>(s->ints[1]));
    if (s->ints[2] == 0) {
        free_all(b);
        b->initialised = 0;
        b->budget = budget;
        b->samples = static_cast<size_t>(s->ints[3]);
        return 0;
    }
    if (!b->initialised) {
        const uint64_t need = block_bytes(b) * (b->n + 1);
        if (b->budget < need) return NE_DELAY_BUDGET_AT_INITIALISE;
        if (!allocate_first_blocks(b)) return NE_DELAY_BUDGET_AT_INITIALISE;
        b->budget -= need;
        b->initialised = 1;
    }
    const size_t B = b->time.block_size;
    size_t w = 0, li = 0;
    bool ok = true;
    each_list(b, [&](List& l) {
        const size_t blocks = static_cast<size_t>(s->ints[5 + 2 * li++]);
        free_older(b, l, l.newest);
        l.tau_max = s->pointers[w++].real;
        // The newest block is kept; older ones are chained behind it, newest first.
        Block* tail = l.newest;
        for (size_t k = 1; ok && k < blocks; ++k) {
            Block* blk = new_block(b, nullptr);
            if (blk == nullptr) {
                ok = false;
                break;
            }
            // NOLINTNEXTLINE(clang-analyzer-core.NullDereference): initialised lists have a block
            tail->older = blk;
            tail = blk;
            ++l.blocks;
        }
        for (Block* blk = l.newest; ok && blk != nullptr; blk = blk->older, w += B)
            std::memcpy(values(blk), &s->pointers[w], B * sizeof(double));
    });
    if (!ok) {
        free_all(b);
        b->initialised = 0;
        return NE_DELAY_BUDGET_AT_RECORD;
    }
    b->budget = budget;
    b->samples = static_cast<size_t>(s->ints[3]);
    return 0;
}

}  // namespace

NeDelayBuffer* ne_delay_buffer_blocks_create(size_t n, uint64_t budget_bytes, size_t block_size,
                                             PmAllocator* allocator) {
    PmAllocator* a = allocator;
    auto* self = pm_alloc<NeDelayBuffer>(a, 1);
    auto* b = pm_alloc<Blocks>(a, 1);
    List* lists = n == 0 ? nullptr : pm_alloc<List>(a, n);
    if (self == nullptr || b == nullptr || (n != 0 && lists == nullptr)) {
        pm_release(a, lists);
        pm_release(a, b);
        pm_release(a, self);
        return nullptr;
    }
    const size_t B = block_size == 0 ? 64 : block_size;
    b->n = n;
    b->budget = budget_bytes;
    b->time = {-1.0, B, nullptr, 0};
    for (size_t i = 0; i < n; ++i) lists[i] = {-1.0, B, nullptr, 0};
    b->lists = lists;
    b->allocator = a;
    *self = {is_initialised, has_samples, initialise, reset,   record,
             evaluate,       destroy,     snapshot,   restore, b};
    return self;
}
