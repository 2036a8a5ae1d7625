// A switch settled by reinitialisation, and one that chatters.
#include <gtest/gtest.h>

#include "tests/runtime/foundation/comma_locale.h"
#include "tests/runtime/simulator/ne_solver_init_fixture.h"

namespace {

using namespace solver_init_test;

// A switch: x' = -y, 0 = y - (x + 1 + m) with the mode m = (y > 2) after each solve; with
// `chatter` the closed switch lowers y instead, 0 = y - (x + 1 - 2 m): at x = 1.5 it
// opens and closes at every solve.
bool g_chatter = false;
// Column 0 holds a single mass entry at row 0 and column 1 holds none, so only x is differential.
int32_t sw_mass_pattern(NeSystem*, const NeDaeArgs*, void* r) {
    auto* p = static_cast<PmSparsityPattern*>(r);
    p->jc[0] = 0, p->jc[1] = 1, p->jc[2] = 1, p->ir[0] = 0;
    return 0;
}
int32_t sw_mass(NeSystem*, const NeDaeArgs*, void* r) {
    static_cast<PmRealVector*>(r)->data[0] = 1.0;
    return 0;
}
// The mode is read from args.modes, or taken as 0 when there are none. At x = 1.5: closed gives y
// = 3.5; in chatter mode, open gives y = 2.5 and closed gives y = 0.5, so the mode flips at every
// solve.
double sw_offset(const NeDaeArgs* a) {
    const int m = a->modes.count ? a->modes.data[0] : 0;
    return g_chatter ? 1.0 - 2.0 * m : 1.0 + m;
}
int32_t sw_residual(NeSystem*, const NeDaeArgs* a, void* r) {
    double* f = static_cast<PmRealVector*>(r)->data;
    const double x = a->vars.data[0], y = a->vars.data[1];
    f[0] = -y;
    f[1] = y - (x + sw_offset(a));
    return 0;
}
// Column x has one entry in row 1 (-1). Column y has entries in rows 0 and 1 (-1 and 1), matching
// the residual's partial derivatives.
int32_t sw_jac_pattern(NeSystem*, const NeDaeArgs*, void* r) {
    auto* p = static_cast<PmSparsityPattern*>(r);
    p->jc[0] = 0, p->jc[1] = 1, p->jc[2] = 3;
    p->ir[0] = 1, p->ir[1] = 0, p->ir[2] = 1;
    return 0;
}
int32_t sw_jac(NeSystem*, const NeDaeArgs*, void* r) {
    double* v = static_cast<PmRealVector*>(r)->data;
    v[0] = -1.0, v[1] = -1.0, v[2] = 1.0;
    return 0;
}
// The next mode comes from the solved y: it is 1 only when y > 2.
int32_t sw_new_mode(NeSystem*, const NeDaeArgs* a, void* r) {
    static_cast<PmIntVector*>(r)->data[0] = a->vars.data[1] > 2.0;
    return 0;
}
// A tolerance of 1e-12 on every equation, which lets the tests compare y to 1e-12.
int32_t sw_tolerances(NeSystem*, const NeDaeArgs*, void* r) {
    auto* v = static_cast<PmRealVector*>(r);
    for (size_t i = 0; i < v->count; ++i) v->data[i] = 1e-12;
    return 0;
}
// Every method defaults to this one: it writes nothing and reports success.
int32_t sw_none(NeSystem*, const NeDaeArgs*, void*) { return 0; }
int32_t sw_flags(NeSystem*, const NeDaeArgs*, void* r) {
    auto* v = static_cast<PmBoolVector*>(r);
    for (size_t i = 0; i < v->count; ++i) v->data[i] = 0;
    return 0;
}
// The switched equation depends on the mode, so its residual is not affine (method 13).
int32_t sw_mode_dependent(NeSystem*, const NeDaeArgs*, void* r) {
    auto* v = static_cast<PmBoolVector*>(r);
    for (size_t i = 0; i < v->count; ++i) v->data[i] = i == 1;
    return 0;
}
const NeModeRecord kSwitchMode[1] = {{"closed", 0, "sw/S", 0, 0, "closed"}};

// The system is allocated from the given allocator, and op405 releases it through that same
// allocator. The method table is filled in order: sw_none first, then the flag methods set to
// zero, then the specific slots.
NeSystem* switch_system(PmAllocator* a) {
    auto* s = static_cast<NeSystem*>(a->allocate(a, sizeof(NeSystem), 1));
    s->w1_variables = s->w2_equations = 2;
    s->w3_differential = 1;
    s->w8_modes = 1;
    s->w24_mass_nnz = 1;
    s->w25_dfdx_nnz = 3;
    s->w64_variables = kVariables;
    s->w62_equations = kEquations;
    s->w66_modes = kSwitchMode;
    s->f2_mass_constant = s->f3_mass_constant_b = 1;
    ne_system_record_init_defaults(s);
    for (auto& m : s->method) m = sw_none;
    for (NeSystemMethodId k :
         {NE_M13_EQUATION_FLAGS_A, NE_M14_EQUATION_FLAGS_B, NE_M15_EQUATION_FLAGS_C,
          NE_M16_EQUATION_FLAGS_D, NE_M66_NONCONST_DFDX, NE_M67_NONCONST_DFDU, NE_M68_NONCONST_DFDT,
          NE_M69_EQUATION_FLAGS_E, NE_M93_DISCRETE_MASK_A, NE_M94_MODE_MASK_A})
        s->method[k] = sw_flags;
    s->method[NE_M0_MASS_PATTERN] = sw_mass_pattern;
    s->method[NE_M1_MASS_VALUES] = sw_mass;
    s->method[NE_M12_RESIDUAL] = sw_residual;
    s->method[NE_M17_DFDX_PATTERN] = sw_jac_pattern;
    s->method[NE_M18_DFDX_VALUES] = sw_jac;
    s->method[NE_M90_EQUATION_TOLERANCES] = sw_tolerances;
    s->method[NE_M100_MODE_VALUES_A] = sw_new_mode;
    // This line must follow the loop, which has already set M13 to sw_flags; it overrides that
    // entry.
    s->method[NE_M13_EQUATION_FLAGS_A] = sw_mode_dependent;
    s->op405_destroy = [](NeSystem* self, PmAllocator* al) { al->release(al, self); };
    s->op407_options_check = accept_options;
    s->w0_ref_count = 1;
    return s;
}

struct Switch {
    msp_test::CountingAllocator alloc;
    NeSolver* r = nullptr;
    NeSystem* system = nullptr;
    NeDiagTree* tree = ne_diag_tree_create(alloc.get());
    // Start at x = 1.5 and y = 0 with the switch open and t = 0.5.
    double x[2] = {1.5, 0.0}, t[1] = {0.5};
    int32_t modes[1] = {0};
    NeDaeArgs args{};
    Switch() {
        const NeSolverConfig config = ne_solver_config_template();
        EXPECT_EQ(ne_solver_record_create(&r, &system, switch_system(alloc.get()), nullptr, 0,
                                          &config, true, pm_lu_solver_factory(), true, nullptr, 0,
                                          nullptr, nullptr, alloc.get()),
                  nullptr);
        args.vars = {2, x};
        args.time = {1, t};
        args.modes = {1, modes};
    }
    // live() == 0 confirms that releasing the record also destroyed the system it built.
    ~Switch() {
        ne_solver_release(r);
        tree->destroy(tree);
        EXPECT_EQ(alloc.live(), 0);
    }
};

// Opening at y = 2.5 closes the switch; closed, y = 3.5 keeps it closed.
TEST(SwitchEvent, ReinitialisationSettlesTheSwitch) {
    // The residual reads g_chatter at every call, so it is set before the fixture is built.
    g_chatter = false;
    Switch sw;
    ASSERT_NE(sw.r, nullptr);
    EXPECT_EQ(sw.r->op114_reinitialize(sw.r, &sw.args, sw.tree), nullptr);
    EXPECT_EQ(sw.modes[0], 1);
    EXPECT_NEAR(sw.x[1], 3.5, 1e-12);
    // x is a differential variable, so reinitialisation holds it at 1.5 and only y and the mode
    // move.
    EXPECT_EQ(sw.x[0], 1.5);
}

// A switch that reopens whenever it closes: the iteration gives up after 100 solves.
TEST(SwitchEvent, AChatteringSwitchFailsWithTheReinitialisationMessage) {
    g_chatter = true;
    Switch sw;
    ASSERT_NE(sw.r, nullptr);
    EXPECT_STREQ(sw.r->op114_reinitialize(sw.r, &sw.args, sw.tree),
                 "Transient initialization at time %s, solving for consistent states and modes, "
                 "failed to converge.");
    // Reset so that later tests in this executable see the settling switch.
    g_chatter = false;
}

// A host that set its user's locale (a decimal comma) gets the same time in the message.
TEST(SwitchEvent, TheMessageTimeIgnoresTheHostLocale) {
    g_chatter = true;
    Switch sw;
    ASSERT_NE(sw.r, nullptr);
    {
        msp_test::CommaLocale comma;
        ASSERT_TRUE(comma.active());
        EXPECT_NE(sw.r->op114_reinitialize(sw.r, &sw.args, sw.tree), nullptr);
    }
    g_chatter = false;
    // The message's %s is filled with the time, so the tree's text holds 0.5 written with a
    // decimal point even under the comma locale.
    EXPECT_NE(std::string(sw.tree->priv->root_view.text).find(" at time 0.5, "), std::string::npos)
        << sw.tree->priv->root_view.text;
}

}  // namespace
