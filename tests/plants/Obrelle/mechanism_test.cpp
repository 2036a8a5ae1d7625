// The Obrelle mechanism through its solver record: dynamics at the closed-form cases, the
// other methods, the assembly at the first outputs call, and the record's tables.
#include "plants/Obrelle/obrelle_mechanism.h"
#include "runtime/foundation/core/pm_math.h"
#include "runtime/multibody/sm_mechanism_slots.h"
#include "runtime/multibody/sm_mechanism_system.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

struct Solver {
    NeSolver* s = nullptr;
    Solver() {
        Obrelle_mechanism_create(&s, nullptr, nullptr);
        EXPECT_NE(s, nullptr);
    }
    ~Solver() { ne_solver_release(s); }

    // Evaluates output k at states x and inputs u.
    std::vector<double> eval(int k, std::vector<double> x, std::vector<double> u) {
        NeDaeArgs a{};
        a.vars = {x.size(), x.data()};
        a.inputs = {u.size(), u.data()};
        auto* r = static_cast<PmRealVector*>(s->allocate[k](s, pm_default_allocator()));
        EXPECT_EQ(s->output[k](s, &a, r, nullptr), nullptr);
        std::vector<double> out(r->data, r->data + r->count);
        s->free[k](r, pm_default_allocator());
        return out;
    }
    std::vector<double> dynamics(double q2, double tau0, double tau1 = 0.0, double q1 = 0.0) {
        return eval(SM_OUTPUT_DERIVATIVES, {q1, 0, q2, 0}, {tau0, tau1});
    }
};

}  // namespace

TEST(ObrelleMechanism, DynamicsClosedForms) {
    Solver o;
    auto rest = o.dynamics(0, 0);
    for (double v : rest) EXPECT_EQ(v, 0.0);

    auto d = o.dynamics(0, 1);
    EXPECT_NEAR(d[1], 1250.0, 1e-9);
    EXPECT_NEAR(d[3], -1818.1818181818182, 1e-9);

    d = o.dynamics(0.3, 0);
    EXPECT_NEAR(d[1], 25.111985359952225, 1e-10);
    EXPECT_NEAR(d[3], -87.60518002995951, 1e-10);

    d = o.dynamics(M_PI / 2, 0);
    EXPECT_NEAR(d[3], -0.053955 / 3.025e-4, 1e-9);
    EXPECT_NEAR(d[1], 0.0, 1e-9);
    d = o.dynamics(M_PI, 0);
    EXPECT_NEAR(d[1], 0.0, 1e-9);
    EXPECT_NEAR(d[3], 0.0, 1e-9);

    // Only the torques' sum counts, and the arm angle does not.
    EXPECT_EQ(o.dynamics(0.7, 0.2, 0.3), o.dynamics(0.7, 0.5, 0.0));
    EXPECT_EQ(o.dynamics(0.7, 0.2, 0.3, 1.9), o.dynamics(0.7, 0.3, 0.2, -4.0));
    // Rates come back as the first and third entries.
    d = o.eval(SM_OUTPUT_DERIVATIVES, {0, 1.5, 0, -2.5}, {0, 0});
    EXPECT_EQ(d[0], 1.5);
    EXPECT_EQ(d[2], -2.5);
}

TEST(ObrelleMechanism, OutputsTolerancesRanges) {
    Solver o;
    EXPECT_EQ(o.eval(SM_OUTPUT_OUTPUTS, {1, 2, 3, 4}, {0, 0}), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(o.eval(SM_OUTPUT_TOLERANCES, {0, 0, 0, 0}, {0, 0}), std::vector<double>(4, 1e-8));
    EXPECT_EQ(o.eval(SM_OUTPUT_VALUE_RANGES, {0, 0, 0, 0}, {0, 0}),
              (std::vector<double>{1.0, pm_inf(), 1.0, pm_inf()}));
}

TEST(ObrelleMechanism, RecordAndAssembly) {
    Solver o;
    SmGeneratedMechanism* m = sm_mechanism_of(o.s);
    EXPECT_EQ(m->state_count, 4u);
    EXPECT_EQ(sm_mechanism_descriptor_count(m), 4u);
    EXPECT_STREQ(m->state_descriptors[3].text, "1");
    EXPECT_EQ(m->state_descriptors[2].joint_key, 30);
    EXPECT_EQ(m->methods.fallback, nullptr);
    EXPECT_EQ(m->counters->count, 3u);
    EXPECT_EQ(m->feedthrough_mask.count, 6u);
    EXPECT_EQ(o.s->w28_dydu_nnz, 0u);
    EXPECT_STREQ(o.s->w41_variables[2].name, "Revolute_Joint_2.Rz.q");
    EXPECT_STREQ(o.s->w41_variables[2].block_path, "Obrelle/Revolute Joint 2");
    EXPECT_STREQ(o.s->w66_input_table[1].name, "External_Force_and_Torque1.tz");
    EXPECT_STREQ(o.s->w66_input_table[1].unit, "m^2*kg/s^2");
    EXPECT_STREQ(o.s->w67_output_table[1].unit, "rad/s");
    EXPECT_EQ(m->runtime_kinematics.workspace->q.size, 26u);

    // Every descriptor has kind 0: the first outputs call assembles to the zero point.
    std::vector<double> x = {0.4, 0.1, -0.2, 0.3}, u = {0, 0};
    NeDaeArgs a{};
    a.vars = {4, x.data()};
    a.inputs = {2, u.data()};
    EXPECT_EQ(o.s->op111_initial_solve(o.s, &a, nullptr), nullptr);
    EXPECT_EQ(x, std::vector<double>(4, 0.0));
    // The kinematic solves keep the states.
    x = {0.4, 0.1, -0.2, 0.3};
    EXPECT_EQ(o.s->op115_resolve_modes_fixed(o.s, &a, nullptr), nullptr);
    EXPECT_EQ(o.s->op114_reinitialize(o.s, &a, nullptr), nullptr);
    EXPECT_EQ(x, (std::vector<double>{0.4, 0.1, -0.2, 0.3}));

    NeSolver* clone = o.s->op72_clone(o.s);
    EXPECT_STREQ(clone->w67_output_table[2].name, "Revolute_Joint_2.q");
    ne_solver_release(clone);
}
