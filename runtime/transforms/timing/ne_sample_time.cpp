/*
 * Builds the table that maps the host's hit flags, one per distinct rate, back onto each of the
 * network's rates, and supplies the period arithmetic the schedulers need.
 * ne_sample_time_table_create reduces each offset into its period, merges equal (offset, period)
 * pairs into distinct rates and records each rate's distinct index. update then copies each rate's
 * flag from its distinct rate and holds back rates whose offset still lies ahead of t.
 * ne_fundamental_sample_step sorts periods and offset differences with ne_sort_doubles and folds
 * them with ne_period_gcd, which rests on the continued-fraction convergents of
 * ne_rational_approx.
 */
#include "runtime/transforms/timing/ne_sample_time.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "runtime/foundation/core/pm_math.h"

namespace {

// table_update reads offsets_in and periods_in directly on every call, not the periods copy, so it
// works from the unreduced offsets.
struct TableData {
    PmAllocator* allocator;
    const PmRealVector* offsets_in;
    const PmRealVector* periods_in;
    PmRealVector* periods;  // copy, one per rate
    PmRealVector* reduced;  // reduced offsets, one per rate
    PmIntVector* rate_of;   // distinct rate of each rate, -1 for the (0, 0) rate
    PmIntVector* work;      // per-rate flags of the last update
    NeSampleTimeTable* self;
};

// Offsets reduced into [0, period); the remainder is exact, the wider type only guards the
// sign handling of values near the period.
double reduce_offset(double o, double p) {
    if (p == 0.0) return o;
    long double r = std::fmod(static_cast<long double>(o), static_cast<long double>(p));
    if (std::isnan(r)) r = std::fmod(o, p);
    double d = static_cast<double>(r);
    // fmod keeps the sign of o, so a negative remainder moves up by one period: o = -0.25 with p =
    // 1 gives -0.25, then 0.75.
    if (d < 0.0) d = d + p;
    return d;
}

// Each rate first takes the flag of its distinct rate, then is gated on time. A null flags vector,
// a flags vector shorter than the distinct index, or the (0, 0) rate (index -1) all give 0.
void table_update(NeSampleTimeTable* self, const PmIntVector* flags, double t) {
    auto* d = static_cast<TableData*>(self->data);
    const size_t n = d->periods->count;
    for (size_t j = 0; j < n; ++j) {
        const int32_t i = d->rate_of->data[j];
        d->work->data[j] = (i >= 0 && flags != nullptr && static_cast<size_t>(i) < flags->count)
                               ? flags->data[i]
                               : 0;
    }
    for (size_t j = 0; j < n; ++j) {
        const double o = d->offsets_in->data[j];
        const double p = d->periods_in->data[j];
        const int32_t w = d->work->data[j];
        // A rate stays at 0 while t lies more than half a period before its unreduced offset. With
        // offset 1 and period 0.5, t = 0.7 gives 0 because 0.7 < 0.75, and t = 0.8 passes the flag
        // through.
        self->hits->data[j] = (w == 0 || t < o - 0.5 * p) ? 0 : w;
    }
}

// Create also calls this after a failed allocation, when some vectors are not yet made.
void table_destroy(NeSampleTimeTable* self) {
    if (self == nullptr) return;
    auto* d = static_cast<TableData*>(self->data);
    PmAllocator* a = d->allocator;
    pm_real_vector_free(d->periods, a);
    pm_real_vector_free(d->reduced, a);
    pm_int_vector_free(d->rate_of, a);
    pm_int_vector_free(d->work, a);
    pm_real_vector_free(self->offsets, a);
    pm_real_vector_free(self->periods, a);
    pm_int_vector_free(self->hits, a);
    pm_release(a, d);
    pm_release(a, self);
}

}  // namespace

// The distinct rates are gathered in order of first appearance in scratch vectors sized for n
// entries. They are then copied into self->offsets and self->periods of exact size.
NeSampleTimeTable* ne_sample_time_table_create(const PmRealVector* offsets,
                                               const PmRealVector* periods,
                                               PmAllocator* allocator) {
    PmAllocator* a = allocator;
    const size_t n = periods->count;
    if (offsets->count != n) return nullptr;
    auto* self = pm_alloc<NeSampleTimeTable>(a, 1);
    auto* d = pm_alloc<TableData>(a, 1);
    if (self == nullptr || d == nullptr) {
        pm_release(a, self);
        pm_release(a, d);
        return nullptr;
    }
    *d = {a, offsets, periods, nullptr, nullptr, nullptr, nullptr, self};
    self->data = d;
    self->update = table_update;
    self->destroy = table_destroy;
    d->periods = pm_real_vector_dup(periods, a);
    d->reduced = pm_real_vector_new(n, a);
    d->rate_of = pm_int_vector_new(n, a);
    d->work = pm_int_vector_new(n, a);
    self->hits = pm_int_vector_new(n, a);
    // Distinct rates: first the lists at their largest, trimmed below.
    PmRealVector* off = pm_real_vector_new(n, a);
    PmRealVector* per = pm_real_vector_new(n, a);
    if (!d->periods || !d->reduced || !d->rate_of || !d->work || !self->hits || !off || !per) {
        pm_real_vector_free(off, a);
        pm_real_vector_free(per, a);
        table_destroy(self);
        return nullptr;
    }
    size_t distinct = 0;
    for (size_t j = 0; j < n; ++j) {
        const double p = periods->data[j];
        const double o = reduce_offset(offsets->data[j], p);
        d->reduced->data[j] = o;
        int32_t found = -1;
        for (size_t i = 0; i < distinct; ++i) {
            if (off->data[i] == o && per->data[i] == p) {
                found = static_cast<int32_t>(i);
                break;
            }
        }
        // The (0, 0) rate never becomes distinct and keeps found = -1. Example: periods {1, 1, 0}
        // with offsets {0.5, 1.5, 0} reduce to offsets {0.5, 0.5, 0}, giving rate_of {0, 0, -1}
        // and one distinct rate (0.5, 1).
        if (found < 0 && !(o == 0.0 && p == 0.0)) {
            off->data[distinct] = o;
            per->data[distinct] = p;
            found = static_cast<int32_t>(distinct);
            ++distinct;
        }
        d->rate_of->data[j] = found;
    }
    self->offsets = pm_real_vector_new(distinct, a);
    self->periods = pm_real_vector_new(distinct, a);
    if (!self->offsets || !self->periods) {
        pm_real_vector_free(off, a);
        pm_real_vector_free(per, a);
        table_destroy(self);
        return nullptr;
    }
    if (distinct > 0) {
        std::memcpy(self->offsets->data, off->data, distinct * sizeof(double));
        std::memcpy(self->periods->data, per->data, distinct * sizeof(double));
    }
    pm_real_vector_free(off, a);
    pm_real_vector_free(per, a);
    return self;
}

// Walks the convergents p/q of x's continued fraction, using p_next = a·p + p_prev. The walk stops
// when the fraction part ends, when the error is within tolerance, when the error grows, or when
// the next convergent would pass 32 bits. Example: x = 1.5 starts at 1/1 with f = 0.5. Then 1/f
// gives the term 2, so the next convergent is 3/2, and f = 0 ends the walk with P = 3, Q = 2.
void ne_rational_approx(double x, uint32_t* P, uint32_t* Q) {
    if (x == 0.0 || !(x > 0.0)) {
        *P = 0;
        *Q = 1;
        return;
    }
    constexpr double kMax = 4294967295.0;
    const double a0 = std::floor(x);
    if (a0 > kMax) {
        *P = UINT32_MAX;
        *Q = 1;
        return;
    }
    // Starting p_prev/q_prev at 1/0, the convergent before the first, lets the recurrence run
    // without a special first step.
    uint64_t p = static_cast<uint64_t>(a0), q = 1, p_prev = 1, q_prev = 0;
    double f = x - a0;
    double last_err = std::numeric_limits<double>::infinity();
    const double tol = (x > 1.0 ? x : 1.0) * pm_eps();
    for (;;) {
        const double err = std::fabs(x - static_cast<double>(p) / static_cast<double>(q));
        if (f == 0.0 || err <= tol) break;
        // A convergent worse than the previous one ends the walk on the earlier convergent.
        // last_err starts infinite, so the first pass never reverts.
        if (err > last_err) {
            p = p_prev;
            q = q_prev;
            break;
        }
        last_err = err;
        const double inv = 1.0 / f;
        const double a = std::floor(inv);
        f = inv - a;
        const double pn = a * static_cast<double>(p) + static_cast<double>(p_prev);
        const double qn = a * static_cast<double>(q) + static_cast<double>(q_prev);
        if (!(pn <= kMax) || !(qn <= kMax)) break;
        const uint64_t ai = static_cast<uint64_t>(a);
        const uint64_t p_next = ai * p + p_prev, q_next = ai * q + q_prev;
        p_prev = p;
        q_prev = q;
        p = p_next;
        q = q_next;
    }
    *P = static_cast<uint32_t>(p);
    *Q = static_cast<uint32_t>(q);
}

bool ne_periods_commensurate_one(double a, double b) {
    if (a == b) return true;
    if (!(a * b > 0.0)) return false;
    uint32_t P = 0, Q = 0;
    ne_rational_approx(a / b, &P, &Q);
    return P == Q;
}

// Puts the smaller period in a, then divides a by the denominator Q of b/a ≈ P/Q. Since b ≈
// P·(a/Q) and a = Q·(a/Q), a/Q divides both. Example: a = 0.5, b = 0.75 gives b/a = 1.5 = 3/2, so
// the result is 0.25.
double ne_period_gcd(double a, double b) {
    if (b < a) {
        const double t = a;
        a = b;
        b = t;
    }
    if (a == 0.0 || ne_periods_commensurate_one(a, b)) return a;
    uint32_t P = 0, Q = 0;
    ne_rational_approx(b / a, &P, &Q);
    return a / static_cast<double>(Q);
}

double ne_round_half_down_wide(double x) {
    const double c = std::ceil(x);
    return (c - x >= 0.5) ? c - 1.0 : c;
}

int32_t ne_round_half_down(double x) {
    if (std::isnan(x)) return 0;
    const double r = ne_round_half_down_wide(x);
    if (r >= 2147483647.0) return INT32_MAX;
    if (r <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(r);
}

int ne_compare_doubles(const void* a, const void* b) {
    const double x = *static_cast<const double*>(a);
    const double y = *static_cast<const double*>(b);
    if (x < y) return -1;
    if (x == y) return 0;
    return 1;
}

namespace {

void swap_elements(char* a, char* b, char* tmp, size_t size) {
    if (a == b) return;
    std::memcpy(tmp, a, size);
    std::memcpy(a, b, size);
    std::memcpy(b, tmp, size);
}

// Lomuto partition around the middle element. The pivot is swapped to base, smaller elements are
// gathered at 1..last, and the pivot is swapped into slot last, its final place. Elements equal to
// the pivot stay on the right.
void quicksort(char* base, size_t n, size_t size, int (*cmp)(const void*, const void*), char* tmp) {
    // Left part recursively, right part by iteration.
    while (n > 1) {
        swap_elements(base, base + (n / 2) * size, tmp, size);
        size_t last = 0;
        for (size_t i = 1; i < n; ++i) {
            if (cmp(base + i * size, base) < 0) {
                ++last;
                swap_elements(base + last * size, base + i * size, tmp, size);
            }
        }
        swap_elements(base, base + last * size, tmp, size);
        quicksort(base, last, size, cmp, tmp);
        base += (last + 1) * size;
        n -= last + 1;
    }
}

}  // namespace

void ne_sort_doubles(void* array, size_t n, size_t element_size,
                     int (*compare)(const void* a, const void* b)) {
    if (n <= 1 || element_size == 0) return;
    char* tmp = static_cast<char*>(std::malloc(element_size));
    if (tmp == nullptr) return;
    quicksort(static_cast<char*>(array), n, element_size, compare, tmp);
    std::free(tmp);
}

// Lists the periods and each positive offset's distance from the smallest offset, sorts the list
// and folds it with ne_period_gcd from the smallest up. The smallest offset is then folded in.
// Example: periods {1, 0.5} with offsets {0.25, 0.25} give {0.5, 1}, whose gcd is 0.5. Then
// gcd(0.5, 0.25) = 0.25, so the step is 0.25 and the offset is 0.
void ne_fundamental_sample_step(const PmRealVector* periods, const PmRealVector* offsets,
                                double* step, double* min_offset) {
    const size_t n = periods->count < offsets->count ? periods->count : offsets->count;
    if (n == 0) {
        *step = 0.0;
        *min_offset = 0.0;
        return;
    }
    double m = offsets->data[0];
    for (size_t i = 1; i < n; ++i)
        if (offsets->data[i] < m) m = offsets->data[i];
    // Periods and offset differences, each difference after its period.
    double* list = static_cast<double*>(std::malloc(2 * n * sizeof(double)));
    if (list == nullptr) {
        *step = 0.0;
        *min_offset = m;
        return;
    }
    size_t count = 0;
    for (size_t i = 0; i < n; ++i) {
        list[count++] = periods->data[i];
        const double o = offsets->data[i];
        if (o > 0.0 && o != m) list[count++] = o - m;
    }
    double s = list[0];
    if (count > 1) {
        bool any_zero = false;
        for (size_t i = 0; i < count; ++i) any_zero = any_zero || list[i] == 0.0;
        // A zero period anywhere in the list forces the step to 0 without sorting.
        if (any_zero) {
            s = 0.0;
        } else {
            ne_sort_doubles(list, count, sizeof(double), ne_compare_doubles);
            s = list[0];
            for (size_t i = 1; i < count; ++i) s = ne_period_gcd(s, list[i]);
        }
    }
    std::free(list);
    if (m != 0.0) {
        const double c = ne_period_gcd(s, m);
        if (c <= m) s = c;
        m = 0.0;
    }
    *step = s;
    *min_offset = m;
}
