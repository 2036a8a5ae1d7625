#include "runtime/transforms/stages/ne_derivative_solver.h"

#include <gtest/gtest.h>

#include <array>

#include "tests/runtime/engine/toy_system.h"
#include "tests/runtime/foundation/alloc_fixture.h"

namespace {

using msp_test::CountingAllocator;

// The toy network over its own mass pattern, with an argument block at x = (1, 2), u = 4.
struct Toy {
    CountingAllocator alloc;
    int destroyed = 0;
    NeSystem* s = msp_test::toy_system_create(alloc.get(), &destroyed);
    PmSparsityPattern* mass = nullptr;
    double x[2] = {1.0, 2.0}, u[1] = {4.0}, ud[1] = {5.0}, t[1] = {0.5};
    NeDaeArgs args{};
    Toy() {
        remake_mass();
        args.vars = {2, x};
        args.inputs = {1, u};
        args.time = {1, t};
    }
    // Reads the mass pattern again, after a test has given the system its own.
    void remake_mass() {
        if (mass != nullptr) s->free[NE_M0_MASS_PATTERN](mass, alloc.get());
        mass = static_cast<PmSparsityPattern*>(s->allocate[NE_M0_MASS_PATTERN](s, alloc.get()));
        s->method[NE_M0_MASS_PATTERN](s, nullptr, mass);
    }
    // The rates one solve gives at the argument block; a status other than 0 fails the test.
    std::array<double, 2> rates(NeDirectionSolver* d) {
        double out[2] = {-1, -1};
        PmRealVector o{2, out};
        EXPECT_EQ(d->solve(&args, &o, d->state), 0);
        return {out[0], out[1]};
    }
    NeDirectionSolver* make() {
        return ne_derivative_solver_create(s, mass, pm_lu_solver_factory(), 0, alloc.get());
    }
    ~Toy() {
        s->free[NE_M0_MASS_PATTERN](mass, alloc.get());
        ne_system_release(s, alloc.get());
        EXPECT_EQ(alloc.live(), 0);
    }
};

// x0' = -x0 + u = 3 and, from 0 = x1 - 2 x0 differentiated, x1' = 2 x0' = 6. The input
// derivative only reaches the discarded second derivative of x0.
TEST(DerivativeSolver, AlgebraicRatesFromTheDifferentiatedConstraint) {
    for (size_t input_rates : {0, 1}) {
        Toy toy;
        toy.args.input_derivs = {input_rates, toy.ud};
        NeDirectionSolver* d = toy.make();
        ASSERT_NE(d, nullptr);
        const std::array<double, 2> out = toy.rates(d);
        EXPECT_EQ(out[0], 3.0);
        EXPECT_EQ(out[1], 6.0);
        d->destroy(d);
    }
}

// Both variables differential, M = diag(1, 2): the result is M^-1 F.
int32_t diag_pattern(NeSystem*, const NeDaeArgs*, void* r) {
    auto* p = static_cast<PmSparsityPattern*>(r);
    p->jc[0] = 0, p->jc[1] = 1, p->jc[2] = 2;
    p->ir[0] = 0, p->ir[1] = 1;
    return 0;
}
int32_t diag_values(NeSystem*, const NeDaeArgs*, void* r) {
    double* v = static_cast<PmRealVector*>(r)->data;
    v[0] = 1.0, v[1] = 2.0;
    return 0;
}
TEST(DerivativeSolver, WithoutAlgebraicVariablesTheResultIsTheDifferentialRates) {
    Toy toy;
    toy.s->w3_differential = 2;
    toy.s->w24_mass_nnz = 2;
    toy.s->method[NE_M0_MASS_PATTERN] = diag_pattern;
    toy.s->method[NE_M1_MASS_VALUES] = diag_values;
    toy.remake_mass();
    NeDirectionSolver* d = toy.make();
    ASSERT_NE(d, nullptr);
    const std::array<double, 2> out = toy.rates(d);
    EXPECT_EQ(out[0], 3.0);  // -1 + 4
    EXPECT_EQ(out[1], 0.0);  // (2 - 2) / 2
    d->destroy(d);
}

// No differential variable and no mass: 0 = -x0 + u, 0 = x1 - 2 x0 give x0' = u' = 5 and
// x1' = 2 x0' = 10 from the input derivative alone.
int32_t empty_pattern(NeSystem*, const NeDaeArgs*, void* r) {
    auto* p = static_cast<PmSparsityPattern*>(r);
    for (size_t c = 0; c <= p->n; ++c) p->jc[c] = 0;
    return 0;
}
TEST(DerivativeSolver, WithoutDifferentialVariablesTheRatesComeFromTheInputs) {
    Toy toy;
    toy.s->w3_differential = 0;
    toy.s->w24_mass_nnz = 0;
    toy.s->method[NE_M0_MASS_PATTERN] = empty_pattern;
    toy.s->method[NE_M1_MASS_VALUES] = msp_test::toy_nothing;
    toy.remake_mass();
    toy.args.input_derivs = {1, toy.ud};
    NeDirectionSolver* d = toy.make();
    ASSERT_NE(d, nullptr);
    const std::array<double, 2> out = toy.rates(d);
    EXPECT_EQ(out[0], 5.0);
    EXPECT_EQ(out[1], 10.0);
    d->destroy(d);
}

// x1 x0' = -x0, 0 = x1 - 2 - t: the mass depends on the algebraic variable and the
// constraint on time, so x1' = 1 comes from dF/dt alone.
int32_t moving_mass(NeSystem*, const NeDaeArgs* a, void* r) {
    static_cast<PmRealVector*>(r)->data[0] = a->vars.data[1];
    return 0;
}
int32_t moving_residual(NeSystem*, const NeDaeArgs* a, void* r) {
    double* f = static_cast<PmRealVector*>(r)->data;
    f[0] = -a->vars.data[0];
    f[1] = a->vars.data[1] - 2.0 - a->time.data[0];
    return 0;
}
int32_t moving_dfdx(NeSystem*, const NeDaeArgs*, void* r) {
    double* v = static_cast<PmRealVector*>(r)->data;
    v[0] = -1.0, v[1] = 0.0, v[2] = 1.0;  // column 0 rows 0, 1; column 1 row 1
    return 0;
}
int32_t column_pattern(NeSystem*, const NeDaeArgs*, void* r) {  // one entry in row 1
    auto* p = static_cast<PmSparsityPattern*>(r);
    p->jc[0] = 0, p->jc[1] = 1;
    p->ir[0] = 1;
    return 0;
}
int32_t minus_one(NeSystem*, const NeDaeArgs*, void* r) {
    static_cast<PmRealVector*>(r)->data[0] = -1.0;
    return 0;
}
// The derivative of the mass matrix's entry number Entry by x1, the one entry that moves.
template <int32_t Entry>
int32_t mass_entry_by_x1(NeSystem*, const NeDaeArgs*, void* r) {
    auto* p = static_cast<PmSparsityPattern*>(r);
    p->jc[0] = 0, p->jc[1] = 0, p->jc[2] = 1;
    p->ir[0] = Entry;
    return 0;
}
int32_t one(NeSystem*, const NeDaeArgs*, void* r) {
    static_cast<PmRealVector*>(r)->data[0] = 1.0;
    return 0;
}
TEST(DerivativeSolver, MassDependingOnTheAlgebraicVariable) {
    Toy toy;
    NeSystem* s = toy.s;
    s->w29_dfdt_nnz = 1;
    s->w49_mass_dx_nnz = 1;
    s->method[NE_M1_MASS_VALUES] = moving_mass;
    s->method[NE_M12_RESIDUAL] = moving_residual;
    s->method[NE_M18_DFDX_VALUES] = moving_dfdx;
    s->method[NE_M25_DFDT_PATTERN] = column_pattern;
    s->method[NE_M26_DFDT_VALUES] = minus_one;
    s->method[NE_M2_MASS_DX_PATTERN] = mass_entry_by_x1<0>;  // d M00 / d x1
    s->method[NE_M3_MASS_DX_VALUES] = one;
    NeDirectionSolver* d = toy.make();
    ASSERT_NE(d, nullptr);
    const std::array<double, 2> out = toy.rates(d);
    EXPECT_EQ(out[0], -0.5);  // -x0 / x1
    EXPECT_EQ(out[1], 1.0);
    d->destroy(d);
}

// (x1 + 1) x0' = x1 - 2 x0 in place of the constraint: the mass entry of the algebraic row
// moves with x1. Differentiated at x0' = 3, x0'' = -3: 3 x1' - 9 = x1' - 6, so x1' = 1.5.
int32_t two_row_mass(NeSystem*, const NeDaeArgs*, void* r) {
    auto* p = static_cast<PmSparsityPattern*>(r);
    p->jc[0] = 0, p->jc[1] = 2, p->jc[2] = 2;
    p->ir[0] = 0, p->ir[1] = 1;
    return 0;
}
int32_t two_row_mass_values(NeSystem*, const NeDaeArgs* a, void* r) {
    double* v = static_cast<PmRealVector*>(r)->data;
    v[0] = 1.0, v[1] = a->vars.data[1] + 1.0;
    return 0;
}
TEST(DerivativeSolver, MassOfAnAlgebraicRowDependingOnTheAlgebraicVariable) {
    Toy toy;
    NeSystem* s = toy.s;
    s->w24_mass_nnz = 2;
    s->w49_mass_dx_nnz = 1;
    s->method[NE_M0_MASS_PATTERN] = two_row_mass;
    s->method[NE_M1_MASS_VALUES] = two_row_mass_values;
    s->method[NE_M2_MASS_DX_PATTERN] = mass_entry_by_x1<1>;  // d M11 / d x1
    s->method[NE_M3_MASS_DX_VALUES] = one;
    toy.remake_mass();
    NeDirectionSolver* d = toy.make();
    ASSERT_NE(d, nullptr);
    // At x0 = 2: x0' = 2, x0'' = -2, 2 x1' - 6 = x1' - 4, so x1' = 2.
    const double cases[2][3] = {{1.0, 3.0, 1.5}, {2.0, 2.0, 2.0}};
    for (const auto& c : cases) {
        toy.x[0] = c[0];
        const std::array<double, 2> out = toy.rates(d);
        EXPECT_EQ(out[0], c[1]);
        EXPECT_NEAR(out[1], c[2], 1e-15) << c[0];
    }
    d->destroy(d);
}

TEST(DerivativeSolver, ASingularLeadingBlockFails) {
    Toy toy;
    toy.s->method[NE_M1_MASS_VALUES] = [](NeSystem*, const NeDaeArgs*, void* r) -> int32_t {
        static_cast<PmRealVector*>(r)->data[0] = 0.0;
        return 0;
    };
    NeDirectionSolver* d = toy.make();
    ASSERT_NE(d, nullptr);
    double out[2];
    PmRealVector o{2, out};
    EXPECT_EQ(d->solve(&toy.args, &o, d->state), 1);
    d->destroy(d);
}

// Without input derivatives the state-rate solver is chosen (constant mass, no flagged
// equation) or the direction solver; with them the derivative solver. All agree here.
TEST(DerivativeSolverSelect, EveryChoiceGivesTheSameRates) {
    for (int variant = 0; variant < 3; ++variant) {
        Toy toy;
        toy.s->method[NE_M66_NONCONST_DFDX] = [](NeSystem*, const NeDaeArgs*, void* r) -> int32_t {
            auto* v = static_cast<PmBoolVector*>(r);
            for (size_t i = 0; i < v->count; ++i) v->data[i] = 0;
            return 0;
        };
        toy.s->f2_mass_constant = variant == 0;
        toy.s->f5_input_derivatives = variant == 2;
        toy.args.input_derivs = {1, toy.ud};
        PmSparsityPattern* jac = static_cast<PmSparsityPattern*>(
            toy.s->allocate[NE_M17_DFDX_PATTERN](toy.s, toy.alloc.get()));
        toy.s->method[NE_M17_DFDX_PATTERN](toy.s, nullptr, jac);
        NeDirectionSolver* d = ne_derivative_solver_select(
            toy.s, toy.mass, jac, pm_lu_solver_factory(), 1, toy.alloc.get());
        ASSERT_NE(d, nullptr);
        double out[2];
        PmRealVector o{2, out};
        EXPECT_EQ(d->solve(&toy.args, &o, d->state), 0) << variant;
        EXPECT_EQ(out[0], 3.0) << variant;
        EXPECT_EQ(out[1], 6.0) << variant;
        d->destroy(d);
        toy.s->free[NE_M17_DFDX_PATTERN](jac, toy.alloc.get());
    }
}

TEST(DerivativeSolver, AllocationFailuresLeaveNothing) {
    Toy toy;
    long where = 0;
    EXPECT_TRUE(msp_test::fails_cleanly(
        [&](PmAllocator* a) {
            return ne_derivative_solver_create(toy.s, toy.mass, pm_lu_solver_factory(), 0, a);
        },
        [](NeDirectionSolver* d, PmAllocator*) { d->destroy(d); }, &where))
        << where;
}

}  // namespace
