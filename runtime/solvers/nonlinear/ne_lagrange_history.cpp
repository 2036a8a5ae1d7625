/*
 * Keeps a window of up to K + 1 points (t, v) in buffers made once at creation, and evaluates the
 * Lagrange polynomial through the newest of them. The stored points always sit in the last
 * positions of times and points, newest last. add shifts the window one place and reuses the
 * oldest buffer, so nothing is allocated after creation.
 */
#include "runtime/solvers/nonlinear/ne_lagrange_history.h"

namespace {

void lh_clear(NeLagrangeHistory* self) { self->stored = 0; }

void lh_add(NeLagrangeHistory* self, double t, const PmRealVector* v) {
    const uint64_t cap = self->capacity;
    // Only positions cap - stored .. cap - 1 hold points. A repeated t is dropped, so the
    // denominators t_i - t_j in evaluate are never zero.
    for (uint64_t i = cap - self->stored; i < cap; ++i)
        if (self->times[i] == t) return;
    if (self->stored < cap) ++self->stored;
    // Move every point one place to the front; the oldest buffer is reused for the new one.
    PmRealVector oldest = self->points[0];
    for (uint64_t i = 0; i + 1 < cap; ++i) {
        self->points[i] = self->points[i + 1];
        self->times[i] = self->times[i + 1];
    }
    // When the window is not full, points[0] was an unused slot, so the shift loses nothing; when
    // it is full, points[0] is the oldest point and is discarded.
    self->points[cap - 1] = oldest;
    self->times[cap - 1] = t;
    pm_real_vector_copy(&self->points[cap - 1], v);
}

uint64_t lh_order(const NeLagrangeHistory* self) {
    if (self->stored == 0) return 0;
    const uint64_t o = self->stored - 1;
    return o < self->order_max ? o : self->order_max;
}

void lh_evaluate(const NeLagrangeHistory* self, uint64_t p, double t, PmRealVector* out) {
    const uint64_t cap = self->capacity;
    // Example: times 1 and 2 stored with values a and b, p = 2, t = 3: m = 2, and the weights are
    // (3-2)/(1-2) = -1 and (3-1)/(2-1) = 2, giving 2b - a. With nothing stored, m = 0 and out
    // stays zero.
    const uint64_t m = self->stored < p + 1 ? self->stored : p + 1;
    for (size_t k = 0; k < out->count; ++k) out->data[k] = 0.0;
    for (uint64_t i = cap - m; i < cap; ++i) {
        double w = 1.0;
        for (uint64_t j = cap - m; j < cap; ++j)
            if (j != i) w = w * ((t - self->times[j]) / (self->times[i] - self->times[j]));
        const PmRealVector& v = self->points[i];
        for (size_t k = 0; k < out->count && k < v.count; ++k)
            out->data[k] = out->data[k] + v.data[k] * w;
    }
}

void lh_destroy(NeLagrangeHistory* self) {
    if (self == nullptr) return;
    PmAllocator* a = self->allocator;
    if (self->points)
        for (uint64_t i = 0; i < self->capacity; ++i) pm_real_vector_release(&self->points[i], a);
    pm_release(a, self->points);
    pm_release(a, self->times);
    pm_release(a, self);
}

}  // namespace

NeLagrangeHistory* ne_lagrange_history_create(size_t n, uint64_t K, PmAllocator* a) {
    auto* h = pm_alloc<NeLagrangeHistory>(a, 1);
    if (h == nullptr) return nullptr;
    h->order_max = K;
    h->capacity = K + 1;
    h->stored = 0;
    h->allocator = a;
    h->clear = lh_clear;
    h->add = lh_add;
    h->order = lh_order;
    h->evaluate = lh_evaluate;
    h->destroy = lh_destroy;
    h->times = pm_alloc<double>(a, K + 1);
    h->points = pm_alloc<PmRealVector>(a, K + 1);
    bool ok = h->times && h->points;
    for (uint64_t i = 0; ok && i <= K; ++i) ok = pm_real_vector_init(&h->points[i], n, a) == 0;
    if (!ok) {
        lh_destroy(h);
        return nullptr;
    }
    return h;
}
