/*
 * Wraps an inner method factory so that the inner method solves in unbounded variables y while the
 * wrapped problem still sees bounded x. Each instance owns a mapped problem: its residual,
 * tolerance and Jacobian callbacks first map y to x through each unknown's bound map and then call
 * the wrapped problem, and the Jacobian columns are also scaled by dx/dy. A run selects every
 * unknown's map from the current bounds and inverts the start x into y. It then runs the inner
 * method on the mapped problem and maps the final y back into x. The map table is indexed by which
 * of the two bounds are present.
 */
#include "runtime/solvers/nonlinear/ne_bounded_solver.h"

#include <cmath>

#include "runtime/foundation/core/pm_math.h"

namespace {

constexpr double kHalfPi = 3.141592653589793 / 2.0;

// No bound.
void free_map(double, double, const double* y, double* x) { *x = *y; }
// dx/dy is 1, so Jacobian entries stay as they are.
void free_scale(double, double, const double*, double*) {}
void free_inverse(double, double, const double* x, double* y) {
    // A NaN or infinite x leaves y untouched; bi_run has already copied x into y.
    if (pm_isnan(*x) || pm_isinf(*x)) return;
    *y = *x;
}

// Far out the arctangent rounds to pi/2, and beside a large bound pi/2 itself is lost: the sums
// below then land on the bound or a rounding step beyond it, and the nearest value inside
// stands for them (NaN passes).
double inside(double x, double a, double b) {
    // NaN fails both tests and is returned as it is. With b = +inf the second test only catches an
    // infinite x, which becomes the largest finite double.
    if (x <= a) return std::nextafter(a, b);
    if (x >= b) return std::nextafter(b, a);
    return x;
}

// Lower bound a: slope 1 above y = 0, an arctangent towards a below.
void lower_map(double a, double, const double* y, double* x) {
    *x = inside(*y >= 0.0 ? a + kHalfPi + *y : a + kHalfPi + std::atan(*y), a, pm_inf());
}
// Above y = 0 the slope is 1. Below it, d(atan y)/dy = 1/(1 + y²), so y = -1 halves the entry.
void lower_scale(double, double, const double* y, double* j) {
    if (*y < 0.0) *j = *j * (1.0 / (1.0 + *y * *y));
}
// Example with a = 0 and x = 1: v = 1 - pi/2 ≈ -0.571 and y = tan(v) ≈ -0.642. lower_map takes
// that back to pi/2 + atan(-0.642) ≈ 1. The !(x > a) test also rejects NaN.
void lower_inverse(double a, double, const double* x, double* y) {
    if (!(*x > a) || pm_isinf(*x)) return;
    const double v = *x - (a + kHalfPi);
    *y = v >= 0.0 ? v : std::tan(v);
}

// Upper bound b: slope 1 below y = 0, an arctangent towards b above.
void upper_map(double, double b, const double* y, double* x) {
    *x = inside(*y < 0.0 ? b - kHalfPi + *y : b - kHalfPi + std::atan(*y), -pm_inf(), b);
}
// This mirrors lower_scale, with the arctangent side at y >= 0.
void upper_scale(double, double, const double* y, double* j) {
    if (*y >= 0.0) *j = *j * (1.0 / (1.0 + *y * *y));
}
// Here v >= 0 is the arctangent side just below b. A NaN x fails x < b and is skipped.
void upper_inverse(double, double b, const double* x, double* y) {
    if (!(*x < b) || pm_isinf(*x)) return;
    const double v = *x - (b - kHalfPi);
    *y = v >= 0.0 ? std::tan(v) : v;
}

// Both bounds: a scaled arctangent. Bounds near the largest double overflow the sum or the
// width (every point would become NaN or the upper bound), or atan(y) (b - a) where pi/2 times the
// width does (far points mapped onto a bound); those go through halves instead.
bool wide(double a, double b) { return std::isinf((b - a) * kHalfPi) || std::isinf(a + b); }
// Halving each bound before adding keeps the centre finite when a + b would overflow.
double wide_centre(double a, double b) { return a / 2.0 + b / 2.0; }
// (b - a) / pi without forming b - a.
double wide_width(double a, double b) { return (b / 2.0 - a / 2.0) / pm_pi() * 2.0; }

// Example without overflow: a = 0 and b = pi give x = pi/2 + atan(y), so y = 0 maps to pi/2 and y
// = 1 to 3pi/4. As y goes to ±infinity, x approaches a bound, and inside keeps it one
// representable step short of it.
void both_map(double a, double b, const double* y, double* x) {
    if (wide(a, b)) {
        const double half = b / 2.0 - a / 2.0;
        *x = inside(wide_centre(a, b) + 2.0 * (std::atan(*y) / pm_pi() * half), a, b);
        return;
    }
    *x = inside((a + b) / 2.0 + std::atan(*y) * (b - a) / pm_pi(), a, b);
}
// dx/dy = ((b - a)/pi) / (1 + y²), with the width formed from halves in the wide case.
void both_scale(double a, double b, const double* y, double* j) {
    const double w = wide(a, b) ? wide_width(a, b) : (b - a) / pm_pi();
    *j = *j * (w / (1.0 + *y * *y));
}
// An x outside the open interval, or NaN, keeps y. Otherwise y = tan((x - centre)/width), which
// undoes both_map.
void both_inverse(double a, double b, const double* x, double* y) {
    if (!(*x > a && *x < b)) return;
    if (wide(a, b)) {
        *y = std::tan((*x - wide_centre(a, b)) / wide_width(a, b));
        return;
    }
    *y = std::tan((*x - (a + b) / 2.0) / ((b - a) / pm_pi()));
}

// Indexed as in ne_bounded_map_select: +1 for a lower bound, +2 for an upper bound.
const NeBoundMap kMaps[4] = {{free_map, free_scale, free_inverse},
                             {lower_map, lower_scale, lower_inverse},
                             {upper_map, upper_scale, upper_inverse},
                             {both_map, both_scale, both_inverse}};

// Settings of the wrapping factory: it owns inner and borrows both bound vectors.
struct BoundedFactory {
    PmMethodFactory* inner;
    const PmRealVector* lower;
    const PmRealVector* upper;
    PmAllocator* allocator;
};

// State of the problem the inner method sees. wrapped and the bound vectors are borrowed, while
// maps and x belong to the instance.
struct MappedState {
    PmNonlinearProblem* wrapped;
    const NeBoundMap** maps;  // one per unknown
    const PmRealVector* lower;
    const PmRealVector* upper;
    PmRealVector* x;  // work: the mapped point
};

struct BoundedInstance {
    PmNonlinearProblem* mapped;
    PmMethodInstance* inner;
    PmRealVector* y;
    PmAllocator* allocator;
};

// A null vector or an index past its end yields none (an infinity of the matching sign), which
// leaves the unknown unbounded on that side.
double bound_at(const PmRealVector* v, size_t i, double none) {
    return (v != nullptr && i < v->count) ? v->data[i] : none;
}

// The count of s->x sets the range, so y must have at least that many entries.
void to_x(MappedState* s, const PmRealVector* y) {
    for (size_t i = 0; i < s->x->count; ++i)
        s->maps[i]->map(bound_at(s->lower, i, -pm_inf()), bound_at(s->upper, i, pm_inf()),
                        &y->data[i], &s->x->data[i]);
}

// The inner method sees F(x(y)). s->x is overwritten on every call.
void mp_residual(PmNonlinearProblem* self, const PmRealVector* y, PmRealVector* F) {
    auto* s = static_cast<MappedState*>(self->state);
    to_x(s, y);
    s->wrapped->residual(s->wrapped, s->x, F);
}

void mp_tolerance(PmNonlinearProblem* self, const PmRealVector* y, PmRealVector* g) {
    auto* s = static_cast<MappedState*>(self->state);
    to_x(s, y);
    s->wrapped->tolerance(s->wrapped, s->x, g);
}

// By the chain rule dF/dy_j = dF/dx_j · dx_j/dy_j, so every stored entry of column j (between
// jc[j] and jc[j+1]) is scaled by unknown j's factor.
void mp_jacobian(PmNonlinearProblem* self, const PmRealVector* y, PmRealVector* J) {
    auto* s = static_cast<MappedState*>(self->state);
    to_x(s, y);
    s->wrapped->jacobian(s->wrapped, s->x, J);
    const PmSparsityPattern* p = self->pattern;
    for (size_t j = 0; j < p->n; ++j) {
        const double a = bound_at(s->lower, j, -pm_inf()), b = bound_at(s->upper, j, pm_inf());
        for (int32_t k = p->jc[j]; k < p->jc[j + 1]; ++k)
            s->maps[j]->scale(a, b, &y->data[j], &J->data[k]);
    }
}

// Owned by the bounded instance.
void mp_destroy(PmNonlinearProblem*) {}

// Accepts a partly built instance from bf_create. inner is destroyed before the mapped problem it
// was created over.
void bi_destroy(PmMethodInstance* self) {
    auto* b = static_cast<BoundedInstance*>(self->state);
    PmAllocator* a = b->allocator;
    if (b->inner) b->inner->destroy(b->inner);
    if (b->mapped) {
        auto* s = static_cast<MappedState*>(b->mapped->state);
        if (s) {
            pm_release(a, s->maps);
            pm_real_vector_free(s->x, a);
            pm_release(a, s);
        }
        pm_release(a, b->mapped);
    }
    pm_real_vector_free(b->y, a);
    pm_release(a, b);
    pm_release(a, self);
}

PmMethodStatistics bi_statistics(PmMethodInstance* self) {
    PmMethodInstance* inner = static_cast<BoundedInstance*>(self->state)->inner;
    return inner->statistics(inner);
}

void bi_notify(PmMethodInstance* self, double v) {
    PmMethodInstance* inner = static_cast<BoundedInstance*>(self->state)->inner;
    inner->notify(inner, v);
}

int bi_run(PmMethodInstance* self, PmRealVector* x) {
    auto* b = static_cast<BoundedInstance*>(self->state);
    auto* s = static_cast<MappedState*>(b->mapped->state);
    const size_t n = b->y->count;
    // The bounds may have changed since the last run. An x that the inverse leaves (on or
    // past a bound, or not finite) starts the inner method as it is.
    for (size_t i = 0; i < n; ++i) {
        const double lo = bound_at(s->lower, i, -pm_inf()), hi = bound_at(s->upper, i, pm_inf());
        // Selection is redone on every run, so a bound that turned finite or infinite switches the
        // unknown's case.
        s->maps[i] = ne_bounded_map_select(lo, hi);
        b->y->data[i] = x->data[i];
        s->maps[i]->inverse(lo, hi, &x->data[i], &b->y->data[i]);
    }
    const int code = b->inner->run(b->inner, b->y);
    // x is written back from the final y whatever code the inner run returned.
    to_x(s, b->y);
    pm_real_vector_copy(x, s->x);
    return code;
}

// Builds the instance, its y vector and a mapped problem that shares P's pattern. Any failed
// allocation is undone through bi_destroy.
void* bf_create(PmMethodFactory* self, void* problem) {
    auto* f = static_cast<BoundedFactory*>(self->state);
    auto* P = static_cast<PmNonlinearProblem*>(problem);
    PmAllocator* a = f->allocator;
    const size_t n = P->pattern->n;
    auto* inst = pm_alloc<PmMethodInstance>(a, 1);
    auto* b = pm_alloc<BoundedInstance>(a, 1);
    if (inst == nullptr || b == nullptr) {
        pm_release(a, inst);
        pm_release(a, b);
        return nullptr;
    }
    *inst = {b, bi_statistics, bi_run, bi_notify, bi_destroy};
    b->allocator = a;
    b->y = pm_real_vector_new(n, a);
    b->mapped = pm_alloc<PmNonlinearProblem>(a, 1);
    auto* s = pm_alloc<MappedState>(a, 1);
    if (b->mapped) {
        *b->mapped = {s, P->pattern, mp_residual, mp_jacobian, mp_tolerance, mp_destroy};
    } else {
        pm_release(a, s);
        s = nullptr;
    }
    if (s) {
        s->wrapped = P;
        s->lower = f->lower;
        s->upper = f->upper;
        // At least one slot is allocated, so n = 0 still gives a non-null array for the check
        // below.
        s->maps = pm_alloc<const NeBoundMap*>(a, n > 0 ? n : 1);
        s->x = pm_real_vector_new(n, a);
    }
    if (!b->y || !s || !s->maps || !s->x) {
        bi_destroy(inst);
        return nullptr;
    }
    // Maps stay free until the first run selects them from the bounds.
    for (size_t i = 0; i < n; ++i) s->maps[i] = &kMaps[0];
    b->inner = pm_method_factory_create(f->inner, b->mapped);
    if (!b->inner) {
        bi_destroy(inst);
        return nullptr;
    }
    return inst;
}

void bf_destroy(PmMethodFactory* self) {
    auto* f = static_cast<BoundedFactory*>(self->state);
    PmAllocator* a = f->allocator;
    if (f->inner) f->inner->destroy(f->inner);
    pm_release(a, f);
    pm_release(a, self);
}

}  // namespace

const NeBoundMap* ne_bounded_map_select(double a, double b) {
    const bool has_lower = !(a == -pm_inf());
    const bool has_upper = !(b == pm_inf());
    return &kMaps[(has_lower ? 1 : 0) + (has_upper ? 2 : 0)];
}

PmMethodFactory* ne_bounded_solver_factory_create(PmMethodFactory* inner, const PmRealVector* lower,
                                                  const PmRealVector* upper, PmAllocator* a) {
    auto* self = pm_alloc<PmMethodFactory>(a, 1);
    auto* f = pm_alloc<BoundedFactory>(a, 1);
    // inner is taken over even here and is destroyed on failure.
    if (self == nullptr || f == nullptr || inner == nullptr) {
        pm_release(a, self);
        pm_release(a, f);
        if (inner) inner->destroy(inner);
        return nullptr;
    }
    *f = {inner, lower, upper, a};
    *self = {f, bf_create, bf_destroy};
    return self;
}
