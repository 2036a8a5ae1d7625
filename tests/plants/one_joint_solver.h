// A one-joint mechanism's solver record under test: built by the plant's factory, its outputs
// evaluated at chosen states and inputs, its first initial solve (the assembly) run.
#pragma once
#include <gtest/gtest.h>

#include <vector>

#include "runtime/foundation/core/pm_allocator.h"
#include "runtime/multibody/sm_mechanism_slots.h"
#include "runtime/multibody/sm_mechanism_system.h"

struct OneJointSolver {
    NeSolver* s = nullptr;
    explicit OneJointSolver(void (*create)(NeSolver**, void*, void*)) {
        create(&s, nullptr, nullptr);
        EXPECT_NE(s, nullptr);
    }
    ~OneJointSolver() { ne_solver_release(s); }
    OneJointSolver(const OneJointSolver&) = delete;
    OneJointSolver& operator=(const OneJointSolver&) = delete;

    SmGeneratedMechanism* mechanism() const { return sm_mechanism_of(s); }

    // Output k at states x and inputs u.
    std::vector<double> eval(int k, std::vector<double> x, std::vector<double> u) const {
        NeDaeArgs a{};
        a.vars = {x.size(), x.data()};
        a.inputs = {u.size(), u.data()};
        auto* r = static_cast<PmRealVector*>(s->allocate[k](s, pm_default_allocator()));
        EXPECT_EQ(s->output[k](s, &a, r, nullptr), nullptr);
        std::vector<double> out(r->data, r->data + r->count);
        s->free[k](r, pm_default_allocator());
        return out;
    }
    std::vector<double> derivatives(double q, double w, std::vector<double> u) const {
        return eval(SM_OUTPUT_DERIVATIVES, {q, w}, std::move(u));
    }
    // The first outputs call's assembly from the given states; the states it leaves.
    std::vector<double> assemble(std::vector<double> x, std::vector<double> u) const {
        NeDaeArgs a{};
        a.vars = {x.size(), x.data()};
        a.inputs = {u.size(), u.data()};
        EXPECT_EQ(s->op111_initial_solve(s, &a, nullptr), nullptr);
        return x;
    }
};
