// Snapshots of the local-solver record and its clones over a rebuilt network.
#include <gtest/gtest.h>

#include "tests/runtime/simulator/ne_local_solver_record_fixture.h"

namespace {

using namespace local_record_test;

TEST(LocalSolverRecord, SnapshotsCarryTheStepHistory) {
    LocalRecord f(coupled(false), local_config(1));
    f.args->inputs.data[0] = 1.0;
    f.x()[0] = 1.0, f.x()[1] = 0.0;
    ASSERT_EQ(f.r->op112_initial_solve_from_states(f.r, f.args, f.tree), nullptr);
    NeSnapshot* snap = f.r->op212_snapshot_take(f.r);
    ASSERT_NE(snap, nullptr);
    EXPECT_EQ(snap->pointer_count, 3u);  // the derivative and the scheme word
    const double x0 = f.x()[0], x1 = f.x()[1];
    f.t() = 0.1;
    ASSERT_EQ(f.advance(), nullptr);
    const double after[2] = {f.x()[0], f.x()[1]};
    ASSERT_EQ(f.advance(), nullptr);  // the history moved on
    // Back to the saved history and states: the same step again.
    EXPECT_EQ(f.r->op213_snapshot_restore(snap, f.r, f.tree), nullptr);
    f.x()[0] = x0, f.x()[1] = x1;
    ASSERT_EQ(f.advance(), nullptr);
    EXPECT_EQ(f.x()[0], after[0]);
    EXPECT_EQ(f.x()[1], after[1]);
    // A system that refuses its part: reported, but the step state is restored all the same.
    ASSERT_EQ(f.advance(), nullptr);
    auto accepting_restore = f.data()->system->op415_snapshot_restore;
    f.data()->system->op415_snapshot_restore = [](NeSnapshot*, NeSystem*) { return 1; };
    EXPECT_EQ(std::string(f.r->op213_snapshot_restore(snap, f.r, f.tree)), ne_message(34));
    f.x()[0] = x0, f.x()[1] = x1;
    ASSERT_EQ(f.advance(), nullptr);
    EXPECT_EQ(f.x()[0], after[0]);
    EXPECT_EQ(f.x()[1], after[1]);
    // A step state of another size is refused, by the record itself when the system takes
    // its part, and the step state stays as it was.
    f.data()->system->op415_snapshot_restore = accepting_restore;
    ASSERT_EQ(f.advance(), nullptr);
    NeSnapshot* before = f.r->op212_snapshot_take(f.r);
    ASSERT_NE(before, nullptr);
    snap->pointer_count = 2;
    EXPECT_EQ(std::string(f.r->op213_snapshot_restore(snap, f.r, f.tree)), ne_message(34));
    snap->pointer_count = 3;
    NeSnapshot* after_refusal = f.r->op212_snapshot_take(f.r);
    ASSERT_NE(after_refusal, nullptr);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(after_refusal->pointers[i].real, before->pointers[i].real) << i;
    ne_snapshot_free(after_refusal);
    ne_snapshot_free(before);
    ne_snapshot_free(snap);
}

NeSystem* rebuild_net(NeSystem* s) {
    msp_test::ToyPrivate* p = msp_test::toy_private(s);
    return msp_test::local_net_create(msp_test::g_net, p->allocator, p->destroyed);
}

TEST(LocalSolverRecord, CloneIsANewRecordOverTheRebuiltNetwork) {
    CountingAllocator alloc;
    int destroyed = 0;
    NeSystem* base = msp_test::local_net_create(coupled(false), alloc.get(), &destroyed);
    NeSolverConfig c = local_config(0);
    NeSolver* r = nullptr;
    EXPECT_EQ(ne_local_solver_create(&r, base, nullptr, &c, pm_lu_solver_factory(), 0, nullptr,
                                     nullptr, nullptr, alloc.get()),
              nullptr);
    ASSERT_NE(r, nullptr);
    // The toy network cannot be rebuilt: no clone.
    EXPECT_EQ(r->op72_clone(r), nullptr);
    base->op406_rebuild = rebuild_net;
    NeSolver* copy = r->op72_clone(r);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, r);
    EXPECT_EQ(copy->w2_discrete_states, r->w2_discrete_states);
    EXPECT_EQ(copy->w37_local_step, r->w37_local_step);
    ne_solver_release(copy);
    ne_solver_release(r);
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(alloc.live(), 0);
}

// A clone whose initial-solver override cannot be copied would start its block from other
// initial solves than the original's: there is no clone then, as for the standard record.
TEST(LocalSolverRecord, NoCloneWithoutACopyOfItsOverride) {
    CountingAllocator alloc;
    int destroyed = 0, copies = 0;
    NeSystem* base = msp_test::local_net_create(coupled(false), alloc.get(), &destroyed);
    base->op406_rebuild = rebuild_net;
    static int* s_copies = nullptr;
    s_copies = &copies;
    NeSubSolver override{};
    override.clone = [](NeSubSolver*) -> NeSubSolver* {
        ++*s_copies;
        return nullptr;  // memory ran out
    };
    override.destroy = [](NeSubSolver*) {};
    override.ref_count = 1;
    NeSolverConfig c = local_config(0);
    NeSolver* r = nullptr;
    EXPECT_EQ(ne_local_solver_create(&r, base, &override, &c, pm_lu_solver_factory(), 0, nullptr,
                                     nullptr, nullptr, alloc.get()),
              nullptr);
    ASSERT_NE(r, nullptr);
    const long live = alloc.live();
    NeSolver* copy = r->op72_clone(r);
    EXPECT_EQ(copies, 1);
    EXPECT_EQ(copy, nullptr);
    if (copy != nullptr) ne_solver_release(copy);
    EXPECT_EQ(alloc.live(), live);
    ne_solver_release(r);
    EXPECT_EQ(override.ref_count, 1);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(alloc.live(), 0);
}

}  // namespace
