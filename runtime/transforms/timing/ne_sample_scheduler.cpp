#include "runtime/transforms/timing/ne_sample_scheduler.h"

#include <cmath>

#include "runtime/engine/ne_message_table.h"
#include "runtime/transforms/timing/ne_sample_time.h"

namespace {

// What every scheduler keeps: its own copies of the rates (the table reads them) and the
// table. The schedulers of a local solver work on the table's distinct rates.
struct RateTable {
    PmAllocator* allocator;
    PmRealVector* periods;
    PmRealVector* offsets;
    NeSampleTimeTable* table;
};

bool rate_table_init(RateTable* r, const PmRealVector* periods, const PmRealVector* offsets,
                     PmAllocator* a) {
    r->allocator = a;
    r->periods = pm_real_vector_dup(periods, a);
    r->offsets = pm_real_vector_dup(offsets, a);
    r->table = (r->periods && r->offsets) ? ne_sample_time_table_create(r->offsets, r->periods, a)
                                          : nullptr;
    return r->table != nullptr;
}

void rate_table_release(RateTable* r) {
    if (r->table) r->table->destroy(r->table);
    pm_real_vector_free(r->periods, r->allocator);
    pm_real_vector_free(r->offsets, r->allocator);
    *r = {r->allocator, nullptr, nullptr, nullptr};
}

void clear_ints(PmIntVector* v) {
    for (size_t i = 0; i < v->count; ++i) v->data[i] = 0;
}

NeSampleScheduler* scheduler_new(PmAllocator* a, void* data) {
    auto* s = pm_alloc<NeSampleScheduler>(a, 1);
    if (s) s->data = data;
    return s;
}

// Scheduler without rates: the host says which rates are due.
struct HostData {
    RateTable rates;
};

HostData* host_data(NeSampleScheduler* s) { return static_cast<HostData*>(s->data); }

void host_destroy(NeSampleScheduler* s) {
    HostData* d = host_data(s);
    PmAllocator* a = d->rates.allocator;
    rate_table_release(&d->rates);
    pm_release(a, d);
    pm_release(a, s);
}
size_t host_rate_count(NeSampleScheduler* s) { return host_data(s)->rates.table->offsets->count; }
const PmRealVector* host_periods(NeSampleScheduler* s) {
    return host_data(s)->rates.table->periods;
}
const PmRealVector* host_offsets(NeSampleScheduler* s) {
    return host_data(s)->rates.table->offsets;
}
void host_set_step(NeSampleScheduler*, int32_t, double) {}
void host_set_time(NeSampleScheduler* s, const PmIntVector* host_hits, double t) {
    NeSampleTimeTable* table = host_data(s)->rates.table;
    table->update(table, host_hits, t);
}
void host_end_step(NeSampleScheduler*) {}
// The host's hits served the step's first pass: no rate comes due after it.
int32_t host_update_hits(NeSampleScheduler* s) {
    clear_ints(host_data(s)->rates.table->hits);
    return 0;
}
const PmIntVector* host_hits(NeSampleScheduler* s) { return host_data(s)->rates.table->hits; }

// Fixed-step scheduler: counts local steps of length h.
struct FixedData {
    int32_t look_ahead;
    PmRealVector empty;
    RateTable rates;
    double h;
    PmIntVector* period_steps;  // per distinct rate
    PmIntVector* offset_steps;
    PmIntVector* hits;
    double t;
    uint8_t first_step;
};

FixedData* fixed_data(NeSampleScheduler* s) { return static_cast<FixedData*>(s->data); }

void fixed_fill_steps(FixedData* d) {
    const PmRealVector* per = d->rates.table->periods;
    const PmRealVector* off = d->rates.table->offsets;
    for (size_t i = 0; i < per->count; ++i) {
        d->period_steps->data[i] = ne_round_half_down(per->data[i] / d->h);
        d->offset_steps->data[i] = ne_round_half_down(off->data[i] / d->h);
    }
}

void fixed_destroy(NeSampleScheduler* s) {
    FixedData* d = fixed_data(s);
    PmAllocator* a = d->rates.allocator;
    rate_table_release(&d->rates);
    pm_int_vector_free(d->period_steps, a);
    pm_int_vector_free(d->offset_steps, a);
    pm_int_vector_free(d->hits, a);
    pm_release(a, d);
    pm_release(a, s);
}
size_t fixed_rate_count(NeSampleScheduler*) { return 0; }
const PmRealVector* fixed_empty(NeSampleScheduler* s) { return &fixed_data(s)->empty; }
void fixed_set_step(NeSampleScheduler* s, int32_t flag, double h) {
    FixedData* d = fixed_data(s);
    d->first_step = flag != 0;
    d->h = h;
    fixed_fill_steps(d);
}
void fixed_set_time(NeSampleScheduler* s, const PmIntVector*, double t) {
    FixedData* d = fixed_data(s);
    d->t = t;
    clear_ints(d->hits);
    clear_ints(d->rates.table->hits);
}
void fixed_end_step(NeSampleScheduler* s) { fixed_data(s)->first_step = 0; }
int32_t fixed_update_hits(NeSampleScheduler* s) {
    FixedData* d = fixed_data(s);
    // Counted in double: an int32 count saturates after 2^31 steps (24.8 days at 1 ms) and
    // every rate's hits would stop there.
    double c = ne_round_half_down_wide(d->t / d->h);
    if (d->look_ahead != 0 && d->first_step == 0) c = c + 1.0;
    int32_t any = 0;
    for (size_t i = 0; i < d->hits->count; ++i) {
        // A zero period step gives NaN: no hit.
        const double r = std::fmod(c - d->offset_steps->data[i], d->period_steps->data[i]);
        d->hits->data[i] = r == 0.0 ? 1 : 0;
        any = any | d->hits->data[i];
    }
    d->rates.table->update(d->rates.table, d->hits, d->t);
    return any;
}
const PmIntVector* fixed_hits(NeSampleScheduler* s) { return fixed_data(s)->rates.table->hits; }

// Variable-step scheduler: finds the sample times inside the current step interval.
struct VariableData {
    int32_t look_ahead;
    PmRealVector empty;
    RateTable rates;
    PmIntVector* flags;  // per distinct rate
    double t_lo;
    double t_hi;
    double t_prev;
    uint8_t point_mode;  // until a step ends, the interval is the single point t
    uint8_t committed;   // a step has ended: without look-ahead the next starts at its end
    double h;
    // The last sample reported in this step, then in the last committed one (-inf when
    // none): the next interval may start a rounding error before it (a sample taken just
    // past the end, or look-ahead ends t + h that are not the host's next t) and must not
    // report it again.
    double t_reported_pending;
    double t_reported;
};

VariableData* variable_data(NeSampleScheduler* s) { return static_cast<VariableData*>(s->data); }

void variable_destroy(NeSampleScheduler* s) {
    VariableData* d = variable_data(s);
    PmAllocator* a = d->rates.allocator;
    rate_table_release(&d->rates);
    pm_int_vector_free(d->flags, a);
    pm_release(a, d);
    pm_release(a, s);
}
const PmRealVector* variable_empty(NeSampleScheduler* s) { return &variable_data(s)->empty; }
void variable_set_step(NeSampleScheduler* s, int32_t flag, double h) {
    VariableData* d = variable_data(s);
    d->point_mode = flag != 0;
    d->h = h;
}
void variable_set_time(NeSampleScheduler* s, const PmIntVector*, double t) {
    VariableData* d = variable_data(s);
    const bool ahead = d->look_ahead != 0;
    if (d->committed && ahead) {
        d->t_lo = t, d->t_hi = t + d->h;
    } else if (d->committed) {
        d->t_lo = d->t_prev, d->t_hi = t;
    } else if (d->point_mode) {
        d->t_lo = t, d->t_hi = t;
    } else if (ahead) {
        d->t_lo = t, d->t_hi = t + d->h;
    } else {
        d->t_lo = t - d->h, d->t_hi = t;
    }
    if (d->committed && d->t_reported > d->t_lo &&
        ne_periods_commensurate_one(d->t_reported, d->t_lo))
        d->t_lo = d->t_reported;
    d->t_reported_pending = -HUGE_VAL;
    clear_ints(d->flags);
    clear_ints(d->rates.table->hits);
}
void variable_end_step(NeSampleScheduler* s) {
    VariableData* d = variable_data(s);
    d->committed = 1;
    d->t_prev = d->t_hi;
    d->t_reported = d->t_reported_pending;
}

// The rate's first sample strictly after t.
double next_sample(double t, double o, double p) {
    const double q = (t - o) / p;
    const double index = std::fmod(t - o, p) == 0.0 ? std::trunc(q) + 1.0 : std::ceil(q);
    // t another rate's rounding of an instant this rate samples too (0.014 against 0.013 +
    // 0.001 = 0.014000000000000002) reads as this rate's sample time, and the index passes over
    // a sample that still lies after t: that sample's hit would be lost.
    const double before = (index - 1.0) * p + o;
    if (before > t) return before;
    const double s = index * p + o;
    // t a rounded sample time (9 * 0.001 is not a multiple of 0.001) can round q to that
    // sample's index: the sample after it is the one strictly after t.
    return s > t ? s : (index + 1.0) * p + o;
}

int32_t variable_update_hits(NeSampleScheduler* s) {
    VariableData* d = variable_data(s);
    const PmRealVector* per = d->rates.table->periods;
    const PmRealVector* off = d->rates.table->offsets;
    const size_t n = d->flags->count;
    clear_ints(d->flags);
    double when = d->t_lo;
    if (d->point_mode && !d->committed) {
        if (d->t_lo <= d->t_hi) {
            for (size_t i = 0; i < n; ++i)
                d->flags->data[i] = std::fmod(d->t_lo - off->data[i], per->data[i]) == 0.0;
            d->t_lo = d->t_hi + 1.0;  // past t_hi: the point is reported once a step
        }
    } else {
        double c = d->t_hi + 1.0;  // past the interval: no sample found yet
        for (size_t i = 0; i < n; ++i) {
            const double si = next_sample(d->t_lo, off->data[i], per->data[i]);
            if (si > d->t_lo && si < c) c = si;
        }
        // A sample that misses the interval end only by rounding counts as inside.
        const bool inside = !(c > d->t_hi) || ne_periods_commensurate_one(c, d->t_hi);
        if (inside && c > d->t_lo) {
            for (size_t i = 0; i < n; ++i)
                d->flags->data[i] = next_sample(d->t_lo, off->data[i], per->data[i]) == c;
            d->t_lo = c;
            when = c;
            d->t_reported_pending = c;
        }
    }
    int32_t any = 0;
    for (size_t i = 0; i < n; ++i) any = any | d->flags->data[i];
    d->rates.table->update(d->rates.table, d->flags, when);
    return any;
}
const PmIntVector* variable_hits(NeSampleScheduler* s) {
    return variable_data(s)->rates.table->hits;
}

}  // namespace

NeSampleScheduler* ne_sample_scheduler_create_without_rates(const PmRealVector* periods,
                                                            const PmRealVector* offsets,
                                                            PmAllocator* a) {
    auto* d = pm_alloc<HostData>(a, 1);
    NeSampleScheduler* s = d ? scheduler_new(a, d) : nullptr;
    if (s == nullptr || !rate_table_init(&d->rates, periods, offsets, a)) {
        if (d) rate_table_release(&d->rates);
        pm_release(a, d);
        pm_release(a, s);
        return nullptr;
    }
    clear_ints(d->rates.table->hits);
    s->destroy = host_destroy;
    s->rate_count = host_rate_count;
    s->rate_periods = host_periods;
    s->rate_offsets = host_offsets;
    s->set_step = host_set_step;
    s->set_time = host_set_time;
    s->end_step = host_end_step;
    s->update_hits = host_update_hits;
    s->hits = host_hits;
    return s;
}

const char* ne_sample_scheduler_create_fixed(NeSampleScheduler** out, const PmRealVector* periods,
                                             const PmRealVector* offsets, double h,
                                             int32_t look_ahead, PmAllocator* a) {
    *out = nullptr;
    auto* d = pm_alloc<FixedData>(a, 1);
    NeSampleScheduler* s = d ? scheduler_new(a, d) : nullptr;
    bool ok = s != nullptr && rate_table_init(&d->rates, periods, offsets, a);
    if (ok) {
        const size_t n = d->rates.table->periods->count;
        d->period_steps = pm_int_vector_new(n, a);
        d->offset_steps = pm_int_vector_new(n, a);
        d->hits = pm_int_vector_new(n, a);
        ok = d->period_steps && d->offset_steps && d->hits;
    }
    if (!ok) {
        if (d) {
            rate_table_release(&d->rates);
            pm_int_vector_free(d->period_steps, a);
            pm_int_vector_free(d->offset_steps, a);
            pm_int_vector_free(d->hits, a);
        }
        pm_release(a, d);
        pm_release(a, s);
        return nullptr;
    }
    d->look_ahead = look_ahead;
    d->empty = {0, nullptr};
    const char* message = nullptr;
    if (d->rates.table->periods->count > 0) {
        double F = 0.0, m = 0.0;
        ne_fundamental_sample_step(d->rates.table->periods, d->rates.table->offsets, &F, &m);
        if (!ne_periods_commensurate_one(h, ne_period_gcd(F, h))) message = ne_message(64);
    }
    d->h = h;
    d->first_step = 1;
    fixed_fill_steps(d);
    s->destroy = fixed_destroy;
    s->rate_count = fixed_rate_count;
    s->rate_periods = fixed_empty;
    s->rate_offsets = fixed_empty;
    s->set_step = fixed_set_step;
    s->set_time = fixed_set_time;
    s->end_step = fixed_end_step;
    s->update_hits = fixed_update_hits;
    s->hits = fixed_hits;
    *out = s;
    return message;
}

const char* ne_sample_scheduler_create_variable(NeSampleScheduler** out,
                                                const PmRealVector* periods,
                                                const PmRealVector* offsets, int32_t point_mode,
                                                double h, int32_t look_ahead, PmAllocator* a) {
    *out = nullptr;
    auto* d = pm_alloc<VariableData>(a, 1);
    NeSampleScheduler* s = d ? scheduler_new(a, d) : nullptr;
    bool ok = s != nullptr && rate_table_init(&d->rates, periods, offsets, a);
    if (ok) {
        d->flags = pm_int_vector_new(d->rates.table->periods->count, a);
        ok = d->flags != nullptr;
    }
    if (!ok) {
        if (d) rate_table_release(&d->rates);
        pm_release(a, d);
        pm_release(a, s);
        return nullptr;
    }
    d->look_ahead = look_ahead;
    d->empty = {0, nullptr};
    d->t_lo = d->t_hi = d->t_prev = 0.0;
    d->point_mode = point_mode != 0;
    d->committed = 0;
    d->h = h;
    d->t_reported_pending = d->t_reported = -HUGE_VAL;
    s->destroy = variable_destroy;
    s->rate_count = fixed_rate_count;
    s->rate_periods = variable_empty;
    s->rate_offsets = variable_empty;
    s->set_step = variable_set_step;
    s->set_time = variable_set_time;
    s->end_step = variable_end_step;
    s->update_hits = variable_update_hits;
    s->hits = variable_hits;
    *out = s;
    return nullptr;
}

const char* ne_sample_scheduler_create(NeSampleScheduler** out, const PmRealVector* periods,
                                       const PmRealVector* offsets, bool local, bool fixed_step,
                                       int32_t variable_flag, int32_t flag, double step,
                                       PmAllocator* allocator) {
    if (!fixed_step)
        return ne_sample_scheduler_create_variable(out, periods, offsets, variable_flag, step, flag,
                                                   allocator);
    if (local)
        return ne_sample_scheduler_create_fixed(out, periods, offsets, step, flag, allocator);
    *out = ne_sample_scheduler_create_without_rates(periods, offsets, allocator);
    return nullptr;
}
