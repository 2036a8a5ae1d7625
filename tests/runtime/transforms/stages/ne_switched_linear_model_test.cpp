#include "runtime/transforms/stages/ne_switched_linear_model.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>

#include "runtime/engine/ne_diag_renderer.h"
#include "runtime/engine/ne_diag_tree.h"
#include "runtime/engine/ne_host_hooks.h"
#include "runtime/foundation/linsolve/pm_linear_solver.h"
#include "tests/runtime/engine/scoped_host_hooks.h"
#include "tests/runtime/foundation/alloc_fixture.h"
#include "tests/runtime/transforms/stages/switched_solver.h"

namespace {

using msp_test::CountingAllocator;

TEST(NeSwitchedLinearModelHash, WeightsDoubleToTwoToThe24ThenRestartAtThree) {
    NeDaeSizes sizes{};
    sizes.count[1] = 30;
    CountingAllocator alloc;
    NeDaeArgs* args = ne_dae_args_create(&sizes, alloc.get());
    args->int_discrete.data[25] = 1;  // the 26th entry: weight 3
    EXPECT_EQ(ne_switched_linear_model_hash(args), 3u);
    args->int_discrete.data[25] = 0;
    args->int_discrete.data[24] = 1;  // weight 2^24
    EXPECT_EQ(ne_switched_linear_model_hash(args), (1u << 24) % 40009u);
    args->int_discrete.data[24] = 0;
    args->int_discrete.data[26] = -1;  // weight 6, a negative entry wraps the unsigned sum
    EXPECT_EQ(ne_switched_linear_model_hash(args),
              static_cast<uint32_t>(static_cast<uint64_t>(-6) % 40009u));
    ne_dae_args_free(args, alloc.get());
    EXPECT_EQ(alloc.live(), 0);
}

// A model over the switched fixture with an argument block whose vector 6 has room for
// x* and u* behind its (empty) entries.
struct Model {
    CountingAllocator alloc;
    NeSolver* solver = nullptr;
    NeSwitchedLinearModel* model = nullptr;
    NeDaeArgs* args = nullptr;
    NeDiagTree* tree = nullptr;
    Model() {
        PmAllocator* a = alloc.get();
        solver = msp_test::switched_solver_create(a);
        model = ne_switched_linear_model_create(solver, nullptr, 1e-9, pm_lu_solver_factory(), 0, 4,
                                                5, 0, 1, a);
        NeDaeSizes sizes;
        ne_solver_args_sizes(&sizes, solver);
        sizes.count[6] = 5;
        args = ne_dae_args_create(&sizes, a);
        args->real_discrete.count = 0;
        tree = ne_diag_tree_create(a);
    }
    ~Model() {
        tree->destroy(tree);
        args->real_discrete.count = 5;
        ne_dae_args_free(args, alloc.get());
        model->destroy(model);
        ne_solver_release(solver);
        EXPECT_EQ(alloc.live(), 0);
    }
    const char* at(int mode) {
        args->modes.data[0] = mode;
        return model->update(model, args, tree);
    }
    int slot() const { return model->current->key0->data[0]; }
    double a1_11() const { return model->current->matrix[NE_SL_A1].values->data[4]; }
};

TEST(NeSwitchedLinearModel, CombinationsMetAgainAreFoundInTheirSlot) {
    Model m;
    ASSERT_NE(m.model, nullptr);
    EXPECT_EQ(m.at(0), nullptr);
    NeSwitchedLinearSlot* first = m.model->current;
    EXPECT_EQ(m.at(1), nullptr);
    NeSwitchedLinearSlot* second = m.model->current;
    EXPECT_NE(first, second);
    m.model->current->outputs_stored = 1;
    EXPECT_EQ(m.at(0), nullptr);
    EXPECT_EQ(m.model->current, first);
    EXPECT_EQ(m.at(1), nullptr);
    EXPECT_EQ(m.model->current, second);
    EXPECT_EQ(second->outputs_stored, 0);  // selecting clears the flags
    EXPECT_EQ(ne_switched_linear_model_next_slot(m.model), 3);
    // The point was copied behind vector 6.
    m.args->vars.data[2] = 7.0;
    m.args->inputs.data[0] = 3.0;
    EXPECT_EQ(m.at(1), nullptr);
    EXPECT_EQ(m.args->real_discrete.data[2], 7.0);
    EXPECT_EQ(m.args->real_discrete.data[4], 3.0);
}

// The slots share one block of storage: each keeps its own values, and u* lies right behind
// x* (the record compares the stored point in one piece).
TEST(NeSwitchedLinearModel, SlotsKeepTheirOwnValuesWithUStarBehindXStar) {
    Model m;
    ASSERT_EQ(m.at(0), nullptr);
    NeSwitchedLinearSlot* first = m.model->current;
    const double a_zero = m.a1_11();
    ASSERT_EQ(m.at(1), nullptr);
    NeSwitchedLinearSlot* second = m.model->current;
    EXPECT_NE(m.a1_11(), a_zero);
    for (NeSwitchedLinearSlot* s : {first, second}) {
        EXPECT_EQ(s->u_star->data, s->x_star->data + s->x_star->count);
        for (PmRealVector* v : {s->y_star, s->f_star, s->x_star, s->u_star})
            for (size_t i = 0; i < v->count; ++i) v->data[i] = s == first ? 1.0 : 2.0;
    }
    for (PmRealVector* v : {first->y_star, first->f_star, first->x_star, first->u_star})
        for (size_t i = 0; i < v->count; ++i) EXPECT_EQ(v->data[i], 1.0);
    ASSERT_EQ(m.at(0), nullptr);
    EXPECT_EQ(m.model->current, first);
    EXPECT_EQ(m.a1_11(), a_zero);
}

TEST(NeSwitchedLinearModel, CollidingCombinationsShareASlot) {
    Model m;
    EXPECT_EQ(m.at(1), nullptr);
    NeSwitchedLinearSlot* slot = m.model->current;
    const double a_one = m.a1_11();
    EXPECT_EQ(m.at(1 + 40009), nullptr);  // same bucket, another key
    EXPECT_EQ(m.model->current, slot);
    EXPECT_NE(m.a1_11(), a_one);
    EXPECT_EQ(m.at(1), nullptr);
    EXPECT_EQ(m.model->current, slot);
    EXPECT_EQ(m.a1_11(), a_one);
    EXPECT_EQ(ne_switched_linear_model_next_slot(m.model), 2);
}

TEST(NeSwitchedLinearModel, After199CombinationsSlotOneIsReused) {
    Model m;
    for (int s = 0; s < 199; ++s) ASSERT_EQ(m.at(s), nullptr);
    EXPECT_EQ(ne_switched_linear_model_next_slot(m.model), 1);
    EXPECT_EQ(m.at(500), nullptr);
    EXPECT_EQ(m.slot(), 500);
    EXPECT_EQ(ne_switched_linear_model_next_slot(m.model), 2);
    // Invalidate forgets every combination.
    m.model->invalidate(m.model);
    EXPECT_EQ(ne_switched_linear_model_next_slot(m.model), 1);
    EXPECT_EQ(m.at(500), nullptr);
    EXPECT_EQ(ne_switched_linear_model_next_slot(m.model), 2);
}

TEST(NeSwitchedLinearModel, SingularCombinationFailsAndIsNotCached) {
    Model m;
    const char* r = m.at(-2);  // the algebraic equation loses z
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::string(r),
              "Failed to update switched linear model, due to system singularity in current "
              "configuration.");
    EXPECT_EQ(ne_switched_linear_model_next_slot(m.model), 2);
    EXPECT_NE(m.at(-2), nullptr);  // no bucket names it: a new slot again
    EXPECT_EQ(ne_switched_linear_model_next_slot(m.model), 3);
}

// -2 and 33026 share a bucket (2^64 - 2 = 33026 mod 40009). The singular combination,
// recomputed into the slot that bucket names, must not be found there as a hit later with
// the other combination's matrices.
TEST(NeSwitchedLinearModel, SingularCombinationLeavesNoBucketNamingItsSlot) {
    Model m;
    m.args->modes.data[0] = -2;
    const uint32_t bucket = ne_switched_linear_model_hash(m.args);
    m.args->modes.data[0] = 33026;
    ASSERT_EQ(ne_switched_linear_model_hash(m.args), bucket);
    ASSERT_EQ(m.at(33026), nullptr);
    NeSwitchedLinearSlot* slot = m.model->current;
    EXPECT_NE(m.at(-2), nullptr);
    EXPECT_EQ(m.model->current, slot);  // recomputed into the bucket's slot
    EXPECT_NE(m.at(-2), nullptr);       // still singular, not a hit
    EXPECT_EQ(m.at(33026), nullptr);
    EXPECT_EQ(m.slot(), 33026);
}

// E = -J_z for three algebraic variables whose last two equations hold only the first one: no
// matching of E's rows to its columns, so E is singular whatever its values. The elimination
// fills the empty places, and with these values rounding leaves a last pivot near 1e-17, not 0.
// A switch entry of the second variable in the second equation that is 0.5 in mode 0 and 0 in
// mode 1 makes the same E regular in mode 0 and singular, through a stored zero, in mode 1.
TEST(NeSwitchedLinearModel, ESingularByItsNonzeroPatternFailsThoughRoundingLeavesAPivot) {
    struct Case {
        const char* name;
        double switched;  // J(1, 1) in mode 0; 0 in mode 1
        int mode;
        bool singular;
    };
    for (const Case& c :
         {Case{"no matching in any mode", 0.0, 0, true}, Case{"switch closed", 0.5, 0, false},
          Case{"switch open, a stored zero", 0.5, 1, true}}) {
        msp_test::SwitchedSpec spec;
        spec.n = 3, spec.nd = 0, spec.m = 1, spec.o = 1;
        spec.M.assign(9, 0.0);
        spec.Jx = {-2.57, -1.86, 0.3, 0.88, c.switched, 0, 0.92, 0, 0};
        spec.Js.assign(9, 0.0);
        spec.Js[4] = -c.switched;
        spec.Ju = {-0.37, -0.41, -0.69};
        spec.Cx = {-0.85, -1.62, 0.17};
        spec.Du = {1.27};
        CountingAllocator alloc;
        PmAllocator* a = alloc.get();
        NeSolver* solver = msp_test::switched_solver_create(a, spec);
        NeSwitchedLinearModel* model = ne_switched_linear_model_create(
            solver, nullptr, 1e-9, pm_lu_solver_factory(), 0, 3, 4, 0, 1, a);
        ASSERT_NE(model, nullptr) << c.name;
        NeDaeSizes sizes;
        ne_solver_args_sizes(&sizes, solver);
        sizes.count[6] = 4;
        NeDaeArgs* args = ne_dae_args_create(&sizes, a);
        args->real_discrete.count = 0;
        args->modes.data[0] = c.mode;
        EXPECT_EQ(model->update(model, args, nullptr) != nullptr, c.singular) << c.name;
        EXPECT_EQ(ne_switched_linear_model_factor_at(model, args), c.singular ? 0 : 1) << c.name;
        args->real_discrete.count = 4;
        ne_dae_args_free(args, a);
        model->destroy(model);
        ne_solver_release(solver);
        EXPECT_EQ(alloc.live(), 0) << c.name;
    }
}

// The host's report for the singular combination: its text and the number it was given.
struct HookRecord {
    double number = 0.0;
    int32_t flag = -1;
};
HookRecord g_hook;
int32_t reporting_hook(NeSystem*, const NeDaeArgs*, double number, NeTextView view, int32_t flag) {
    g_hook = {number, flag};
    std::snprintf(view.chars, view.capacity, "z has no equation");
    return 0;
}

TEST(NeSwitchedLinearModel, SingularCombinationCarriesTheHostReport) {
    NeHostHooks table = *ne_host_hooks();
    table.h1_init_report = reporting_hook;
    const ScopedHostHooks installed(table);
    {
        Model m;
        const char* r = m.at(-2);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(g_hook.number, 1e-9);
        EXPECT_EQ(g_hook.flag, 1);
        // The node of message 62 holds the host text as its child (message 55).
        NeDiagRenderer* renderer = ne_diag_renderer_create(m.alloc.get());
        const std::string text = renderer->render(renderer, m.tree->priv->top);
        EXPECT_EQ(text,
                  "Failed to update switched linear model, due to system singularity in current "
                  "configuration.\n...z has no equation\n");
        renderer->release(renderer);
    }
}

// Building fails cleanly whichever allocation fails: every index through the expressions
// and the first slots, and the last ones (the slots repeat in between).
TEST(NeSwitchedLinearModel, FailsCleanlyWhenMemoryRunsOut) {
    CountingAllocator solver_alloc;
    NeSolver* solver = msp_test::switched_solver_create(solver_alloc.get());
    auto make = [&](PmAllocator* a) {
        return ne_switched_linear_model_create(solver, nullptr, 1e-9, pm_lu_solver_factory(), 0, 4,
                                               5, 0, 1, a);
    };
    long total = 0;
    {
        CountingAllocator c;
        NeSwitchedLinearModel* m = make(c.get());
        ASSERT_NE(m, nullptr);
        total = c.allocs;
        m->destroy(m);
        EXPECT_EQ(c.live(), 0);
    }
    for (long k = 0; k < total; k += k < 400 || k > total - 100 ? 1 : 97) {
        CountingAllocator c(k);
        EXPECT_EQ(make(c.get()), nullptr) << k;
        EXPECT_EQ(c.live(), 0) << k;
        EXPECT_FALSE(c.bad_release) << k;
    }
    ne_solver_release(solver);
}

TEST(NeSwitchedLinearModel, RealDiscreteStatesAreNeverCached) {
    Model m;
    m.args->real_discrete.count = 1;
    m.args->modes.data[0] = 0;
    // Vector 6 has one entry of its own; x* and u* go behind it.
    double storage[6] = {0.5, 0, 0, 0, 0, 0};
    PmRealVector saved = m.args->real_discrete;
    m.args->real_discrete = {1, storage};
    for (int mode : {0, 1, 0}) {
        m.args->modes.data[0] = mode;
        m.args->vars.data[0] = mode + 1.0;
        ASSERT_EQ(m.model->update(m.model, m.args, m.tree), nullptr);
        EXPECT_EQ(m.slot(), mode);
        EXPECT_EQ(storage[1], mode + 1.0);
    }
    EXPECT_EQ(ne_switched_linear_model_next_slot(m.model), 1);
    m.args->real_discrete = saved;
}

}  // namespace
