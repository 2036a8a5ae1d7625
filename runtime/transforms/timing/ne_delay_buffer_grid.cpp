// Delay buffer on the uniform grid t0 + k h of the host's fixed step: one ring per
// expression, long enough for its maximum delay.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "runtime/transforms/timing/ne_delay_history.h"
#include "runtime/transforms/timing/ne_delay_samples.h"

namespace {

inline constexpr size_t kLeastCapacity = 8;

struct Grid {
    size_t n;
    uint64_t budget;  // 0 once the rings are allocated
    double t0;
    double h;         // -1.0 until reset
    double* tau_max;  // n; -1.0 until initialised
    size_t* capacity;
    uint8_t initialised;
    size_t samples;  // N
    double** rings;
    PmAllocator* allocator;
};

Grid* priv(const NeDelayBuffer* self) { return static_cast<Grid*>(self->priv); }

void free_rings(Grid* g) {
    for (size_t i = 0; i < g->n; ++i) {
        pm_release(g->allocator, g->rings[i]);
        g->rings[i] = nullptr;
        g->capacity[i] = 0;
    }
}

// Ring lengths for the stored h and maximum delays; false when h gives no grid.
bool capacities(const Grid* g, const double* tau, size_t* out) {
    if (!(g->h > 0.0) || !std::isfinite(g->h)) return false;
    for (size_t i = 0; i < g->n; ++i) {
        const double steps = std::ceil(tau[i] / g->h) + 1.0;
        if (!(steps < 1e15)) return false;  // NaN or beyond any budget
        out[i] = std::max(steps < 0.0 ? size_t{0} : static_cast<size_t>(steps), kLeastCapacity);
    }
    return true;
}

// Allocates the rings for tau (budget code when they do not fit).
int32_t allocate_rings(Grid* g, const double* tau) {
    if (!capacities(g, tau, g->capacity)) return NE_DELAY_BUDGET_AT_INITIALISE;
    uint64_t need = 0;
    for (size_t i = 0; i < g->n; ++i) need += sizeof(double) * g->capacity[i];
    if (need > g->budget) {
        std::fill(g->capacity, g->capacity + g->n, size_t{0});
        return NE_DELAY_BUDGET_AT_INITIALISE;
    }
    for (size_t i = 0; i < g->n; ++i) {
        g->rings[i] = pm_alloc<double>(g->allocator, g->capacity[i]);
        if (g->rings[i] == nullptr) {
            free_rings(g);
            return NE_DELAY_BUDGET_AT_INITIALISE;
        }
    }
    for (size_t i = 0; i < g->n; ++i) g->tau_max[i] = tau[i];
    g->budget = 0;
    g->initialised = 1;
    return 0;
}

int32_t is_initialised(const NeDelayBuffer* self) { return priv(self)->initialised; }
int32_t has_samples(const NeDelayBuffer* self) {
    return priv(self)->initialised && priv(self)->samples > 0;
}

int32_t initialise(NeDelayBuffer* self, const PmRealVector* maximum_delays) {
    Grid* g = priv(self);
    if (g->initialised) return 0;
    double* tau = g->tau_max;  // filled in place; left as given on failure
    for (size_t i = 0; i < g->n; ++i)
        tau[i] = i < maximum_delays->count ? maximum_delays->data[i] : 0.0;
    g->samples = 0;
    return allocate_rings(g, tau);
}

void reset(NeDelayBuffer* self, NeSolverOptions options) {
    Grid* g = priv(self);
    g->h = options.fixed_step;
    if (g->initialised) g->samples = 0;
}

int32_t record(NeDelayBuffer* self, double, const PmRealVector* v) {
    Grid* g = priv(self);
    if (!g->initialised) return NE_DELAY_BUDGET_AT_INITIALISE;
    for (size_t i = 0; i < g->n; ++i)
        g->rings[i][g->samples % g->capacity[i]] = i < v->count ? v->data[i] : 0.0;
    ++g->samples;
    return 0;
}

void evaluate(const NeDelayBuffer* self, size_t i, double t, double* value, double* slope) {
    const Grid* g = priv(self);
    const size_t N = g->initialised && i < g->n ? g->samples : 0;
    const size_t cap = N > 0 ? g->capacity[i] : 1;
    const size_t lo = N > cap ? N - cap : 0;
    auto at = [&](size_t k) {
        return NeDelaySample{g->t0 + static_cast<double>(k) * g->h, g->rings[i][k % cap]};
    };
    auto bracket = [&](double tq) {
        const double k = std::floor((tq - g->t0) / g->h);
        size_t kk = k < static_cast<double>(lo) ? lo : static_cast<size_t>(k);
        // Rounding can put the grid time of kk a hair off; step to the true bracket.
        while (kk > lo && at(kk).t > tq) --kk;
        while (kk + 2 < N && at(kk + 1).t <= tq) ++kk;
        return std::min(kk, N - 2);
    };
    ne_delay_samples_evaluate(lo, N, t, at, bracket, value, slope);
}

void destroy(NeDelayBuffer* self) {
    Grid* g = priv(self);
    PmAllocator* a = g->allocator;
    free_rings(g);
    pm_release(a, g->rings);
    pm_release(a, g->capacity);
    pm_release(a, g->tau_max);
    a->release(a, g);
    a->release(a, self);
}

// Snapshot: ints n, budget word, initialised, N, the n capacities; words t0, h, the n
// tau_max, then each expression's first min(N, capacity) ring entries.
NeSnapshot* snapshot(const NeDelayBuffer* self) {
    Grid* g = priv(self);
    // The count is a 32-bit word of the snapshot: a wrapped one would restore the samples
    // at the wrong times, so a longer history has no snapshot.
    if (g->samples > static_cast<size_t>(INT32_MAX)) return nullptr;
    NeSnapshotSizes sizes{2 + g->n, 4 + g->n};
    for (size_t i = 0; i < g->n; ++i) sizes.pointer_count += std::min(g->samples, g->capacity[i]);
    NeSnapshot* s = ne_snapshot_create(&sizes);
    if (s == nullptr) return nullptr;
    s->ints[0] = static_cast<int32_t>(g->n);
    s->ints[1] = ne_delay_budget_word(g->budget);
    s->ints[2] = g->initialised;
    s->ints[3] = static_cast<int32_t>(g->samples);
    s->pointers[0].real = g->t0;
    s->pointers[1].real = g->h;
    size_t w = 2;
    for (size_t i = 0; i < g->n; ++i) {
        s->ints[4 + i] = static_cast<int32_t>(g->capacity[i]);
        s->pointers[w++].real = g->tau_max[i];
    }
    for (size_t i = 0; i < g->n; ++i)
        for (size_t k = 0; k < std::min(g->samples, g->capacity[i]); ++k)
            s->pointers[w++].real = g->rings[i][k];
    return s;
}

int32_t restore(NeDelayBuffer* self, const NeSnapshot* s) {
    Grid* g = priv(self);
    if (s == nullptr || s->int_count != 4 + g->n || s->pointer_count < 2 + g->n ||
        s->ints[0] != static_cast<int32_t>(g->n) || s->pointers[0].real != g->t0 || s->ints[3] < 0)
        return NE_DELAY_SNAPSHOT_MISMATCH;
    const size_t N = static_cast<size_t>(s->ints[3]);
    const uint64_t budget = static_cast<uint64_t>(static_cast<uint32_t>(s->ints[1]));
    if (s->ints[2] == 0) {
        free_rings(g);
        g->initialised = 0;
        g->budget = budget;
        g->samples = N;
        for (size_t i = 0; i < g->n; ++i) g->tau_max[i] = s->pointers[2 + i].real;
        return 0;
    }
    if (!g->initialised) {
        g->h = s->pointers[1].real;
        double* tau = g->tau_max;
        for (size_t i = 0; i < g->n; ++i) tau[i] = s->pointers[2 + i].real;
        const int32_t code = allocate_rings(g, tau);
        if (code != 0) return code;
    }
    // The rings must have the snapshot's lengths and the words its entries.
    uint64_t words = 2 + g->n;
    for (size_t i = 0; i < g->n; ++i) {
        if (s->ints[4 + i] != static_cast<int32_t>(g->capacity[i]))
            return NE_DELAY_SNAPSHOT_MISMATCH;
        words += std::min(N, g->capacity[i]);
    }
    if (words != s->pointer_count || budget != g->budget) return NE_DELAY_SNAPSHOT_MISMATCH;
    size_t w = 2 + g->n;
    for (size_t i = 0; i < g->n; ++i) {
        const size_t m = std::min(N, g->capacity[i]);
        for (size_t k = 0; k < m; ++k) g->rings[i][k] = s->pointers[w++].real;
    }
    g->samples = N;
    return 0;
}

}  // namespace

NeDelayBuffer* ne_delay_buffer_grid_create(size_t n, double t0, uint64_t budget_bytes,
                                           PmAllocator* allocator) {
    PmAllocator* a = allocator;
    auto* self = pm_alloc<NeDelayBuffer>(a, 1);
    auto* g = pm_alloc<Grid>(a, 1);
    double* tau = n == 0 ? nullptr : pm_alloc<double>(a, n);
    size_t* cap = n == 0 ? nullptr : pm_alloc<size_t>(a, n);
    double** rings = n == 0 ? nullptr : pm_alloc<double*>(a, n);
    if (self == nullptr || g == nullptr ||
        (n != 0 && (tau == nullptr || cap == nullptr || rings == nullptr))) {
        pm_release(a, rings);
        pm_release(a, cap);
        pm_release(a, tau);
        pm_release(a, g);
        pm_release(a, self);
        return nullptr;
    }
    for (size_t i = 0; i < n; ++i) tau[i] = -1.0;
    *g = {n, budget_bytes, t0, -1.0, tau, cap, 0, 0, rings, a};
    *self = {is_initialised, has_samples, initialise, reset,   record,
             evaluate,       destroy,     snapshot,   restore, g};
    return self;
}
