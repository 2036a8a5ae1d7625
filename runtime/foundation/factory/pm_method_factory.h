// Method factories: configured once, they create for each nonlinear problem an instance
// that solves it in place from a start point. Composites chain factories into fallback
// sequences, adapt plain-problem factories to parameter problems, and build homotopies.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/foundation/core/pm_allocator.h"
#include "runtime/foundation/linsolve/pm_linear_solver.h"
#include "runtime/foundation/factory/pm_problem.h"
#include "runtime/foundation/core/pm_vector.h"

struct PmMethodFactory;
struct PmMethodInstance;
struct PmParamMethodInstance;
struct PmHomotopy;

// Five residual rows describing the last failed run; all -1 after success.
struct PmMethodStatistics {
    int32_t rows[5];
};
static_assert(sizeof(PmMethodStatistics) == 20);

struct PmMethodFactory {
    void* state;
    // A new instance for the problem: PmNonlinearProblem -> PmMethodInstance for plain
    // factories, PmParamProblem -> PmParamMethodInstance for parameter factories,
    // PmNonlinearProblem -> PmHomotopy for the shift factory.
    void* (*create)(PmMethodFactory* self, void* problem);
    // Frees what the factory owns (child factories included) and the factory.
    void (*destroy)(PmMethodFactory* self);
};
static_assert(offsetof(PmMethodFactory, create) == 8 && offsetof(PmMethodFactory, destroy) == 16);

// Run results: 0 success, otherwise a failure code (1 from a continuation that ran out of
// steps or progress, or from a sequence without children; 2 linear algebra, 3 residual not
// reduced).
struct PmMethodInstance {
    void* state;
    PmMethodStatistics (*statistics)(PmMethodInstance* self);
    int (*run)(PmMethodInstance* self, PmRealVector* x);
    void (*notify)(PmMethodInstance* self, double s);
    void (*destroy)(PmMethodInstance* self);
};
static_assert(offsetof(PmMethodInstance, statistics) == 8);
static_assert(offsetof(PmMethodInstance, run) == 16);
static_assert(offsetof(PmMethodInstance, notify) == 24);
static_assert(offsetof(PmMethodInstance, destroy) == 32);

// Note that run precedes statistics here.
struct PmParamMethodInstance {
    void* state;
    int (*run)(PmParamMethodInstance* self, PmIntVector* p, PmRealVector* x);
    PmMethodStatistics (*statistics)(PmParamMethodInstance* self);
    void (*notify)(PmParamMethodInstance* self, double s);
    void (*destroy)(PmParamMethodInstance* self);
};
static_assert(offsetof(PmParamMethodInstance, run) == 8);
static_assert(offsetof(PmParamMethodInstance, statistics) == 16);
static_assert(offsetof(PmParamMethodInstance, notify) == 24);
static_assert(offsetof(PmParamMethodInstance, destroy) == 32);

// G(x) = F(x) + (s - 1) F(x0): solved by x0 at s = 0 and equal to F at s = 1.
struct PmHomotopy {
    void* state;
    PmNonlinearProblem* problem;
    void (*set_parameter)(PmHomotopy* self, double s);
    void (*set_reference)(PmHomotopy* self, const PmRealVector* x0);
    void (*destroy)(PmHomotopy* self);
};
static_assert(offsetof(PmHomotopy, problem) == 8 && offsetof(PmHomotopy, destroy) == 32);

inline PmMethodStatistics pm_method_statistics_none(void) { return {{-1, -1, -1, -1, -1}}; }

inline PmMethodInstance* pm_method_factory_create(PmMethodFactory* f, PmNonlinearProblem* p) {
    return static_cast<PmMethodInstance*>(f->create(f, p));
}
inline PmParamMethodInstance* pm_param_method_factory_create(PmMethodFactory* f,
                                                             PmParamProblem* p) {
    return static_cast<PmParamMethodInstance*>(f->create(f, p));
}
inline PmHomotopy* pm_homotopy_create(PmMethodFactory* f, PmNonlinearProblem* p) {
    return static_cast<PmHomotopy*>(f->create(f, p));
}

// Runs the children's instances in order from the same start point until one returns 0;
// takes ownership of the `count` child factories that follow (destroyed with it, or at once
// when it cannot be made: then NULL). Its create returns NULL, leaving nothing allocated,
// when an allocation or a child's create fails.
PmMethodFactory* pm_sequence_factory_new(PmAllocator* a, size_t count, ...);
// The same over PmParamProblem (children are parameter factories).
PmMethodFactory* pm_param_sequence_factory_new(PmAllocator* a, size_t count, ...);
// One exact solve of a linear problem with a solver of the given kind, factored once.
PmMethodFactory* pm_linear_step_factory_new(PmAllocator* a, const PmLinearSolverKind* kind);
// A factory over PmParamProblem built on one over PmNonlinearProblem (taken over); the
// parameters follow the point through the problem's update.
PmMethodFactory* pm_adapter_factory_new(PmMethodFactory* inner, PmAllocator* a);
// A factory whose create returns a PmHomotopy over the problem.
PmMethodFactory* pm_shift_factory_new(PmAllocator* a);
