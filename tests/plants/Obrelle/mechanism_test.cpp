// The Obrelle mechanism through its solver record: dynamics at the closed-form cases, the
// other methods, the assembly at the first outputs call, and the record's tables.
#include "plants/Obrelle/obrelle_mechanism.h"
#include "runtime/engine/ne_diag_renderer.h"
#include "runtime/engine/ne_diag_tree.h"
#include "runtime/foundation/core/pm_math.h"
#include "runtime/multibody/sm_mechanism_slots.h"
#include "runtime/multibody/sm_mechanism_system.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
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

namespace {

// The rotary pendulum's Lagrangian equations, M(q2) [dw1, dw2] = rhs, solved by Cramer's rule
// from the physical constants (m, l, r, J_arm, g, b2), not from the mechanism's products.
struct ClosedForm {
    double dw1, dw2;
};
ClosedForm lagrangian(double q2, double w1, double w2, double tau) {
    const double m = 0.1, l = 0.055, r = 0.08, j_arm = 0.0008, g = 9.81, b2 = 2e-4;
    const double s = std::sin(q2), c = std::cos(q2);
    const double m11 = j_arm + m * r * r + m * l * l * s * s;
    const double m12 = m * l * r * c;
    const double m22 = m * l * l;
    const double rhs1 = tau - 2.0 * m * l * l * s * c * w1 * w2 + m * l * r * s * w2 * w2;
    const double rhs2 = m * l * l * s * c * w1 * w1 - m * g * l * s - b2 * w2;
    const double det = m11 * m22 - m12 * m12;
    return {(rhs1 * m22 - m12 * rhs2) / det, (m11 * rhs2 - m12 * rhs1) / det};
}

// Relative agreement, with an absolute floor where the value passes through zero.
void expect_close(double got, double want, double scale, const char* what) {
    EXPECT_LE(std::fabs(got - want), 1e-12 * std::max(std::fabs(want), scale)) << what;
}

}  // namespace

// The accelerations over a table of angles, rates and torque splits against the closed form;
// the arm angle q1 changes nothing.
TEST(ObrelleMechanism, AccelerationsMatchTheLagrangian) {
    Solver o;
    const double angles[] = {0.0, 0.3, M_PI / 2, M_PI, -2.2, 5.0};
    const double rates[][2] = {{0, 0}, {1.5, 0}, {0, -2.5}, {3.0, 4.0}, {-7.0, 11.0}};
    const double torques[][2] = {{0, 0}, {1, 0}, {0.004, -0.0015}, {-0.3, 0.05}};
    for (double q2 : angles)
        for (const auto& w : rates)
            for (const auto& t : torques) {
                const ClosedForm want = lagrangian(q2, w[0], w[1], t[0] + t[1]);
                // The largest term of each equation divided by its inertia sets the scale of
                // the rounding.
                const double scale = 1.0 + std::fabs(w[0] * w[0]) + std::fabs(w[1] * w[1]) +
                                     std::fabs(w[0] * w[1]) + 200.0 +
                                     1500.0 * std::fabs(t[0] + t[1]);
                for (double q1 : {0.0, 2.7}) {
                    const auto d =
                        o.eval(SM_OUTPUT_DERIVATIVES, {q1, w[0], q2, w[1]}, {t[0], t[1]});
                    const std::string at = "q2 " + std::to_string(q2) + " w " +
                                           std::to_string(w[0]) + "," + std::to_string(w[1]);
                    EXPECT_EQ(d[0], w[0]);
                    EXPECT_EQ(d[2], w[1]);
                    expect_close(d[1], want.dw1, scale, at.c_str());
                    expect_close(d[3], want.dw2, scale, at.c_str());
                }
                // Moving torque between the two inputs leaves the result as it was.
                EXPECT_EQ(o.eval(SM_OUTPUT_DERIVATIVES, {0, w[0], q2, w[1]}, {t[0], t[1]}),
                          o.eval(SM_OUTPUT_DERIVATIVES, {0, w[0], q2, w[1]}, {t[1], t[0]}));
            }
}

// A mass distribution without inertia is reported for the joint whose block fails, the
// pendulum's first, and no derivative is written.
TEST(ObrelleMechanism, DegenerateMassNamesTheJoint) {
    const struct {
        ObrelleConstants k;
        const char* text;
    } cases[] = {
        {{0.00144, 0.0, 0.00044, 0.053955, 2e-4},
         "'Obrelle/Revolute Joint 2' has a degenerate mass distribution on its follower side.\n"},
        {{0.00144, -1e-3, 0.00044, 0.053955, 2e-4},
         "'Obrelle/Revolute Joint 2' has a degenerate mass distribution on its follower side.\n"},
        // M11 - M12^2 / M22 = 0 at q2 = 0.
        {{0.00044 * 0.00044 / 3.025e-4, 3.025e-4, 0.00044, 0.053955, 2e-4},
         "'Obrelle/Revolute Joint 1' has a degenerate mass distribution on its follower side.\n"},
    };
    for (const auto& c : cases) {
        NeDiagTree* tree = ne_diag_tree_create(pm_default_allocator());
        NeDiagRenderer* renderer = ne_diag_renderer_create(pm_default_allocator());
        double states[4] = {0, 0, 0, 0}, inputs[2] = {1, 0};
        SmBodyArgs b{};
        b.states = states;
        b.inputs = inputs;
        double result[4] = {-7, -7, -7, -7};
        int32_t status = 5;
        EXPECT_NE(Obrelle_mechanism_dynamics_with(c.k, &b, result, &status, tree), nullptr);
        EXPECT_EQ(std::string(renderer->render(renderer, &tree->priv->root_view)), c.text);
        for (double r : result) EXPECT_EQ(r, -7.0);
        renderer->release(renderer);
        tree->destroy(tree);
    }
}
