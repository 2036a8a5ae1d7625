// The local-solver record and its clones with allocations that fail.
#include <gtest/gtest.h>

#include "tests/runtime/simulator/ne_local_solver_record_fixture.h"

namespace {

using namespace local_record_test;

// Every allocation of the build failing in turn: no record, the out-of-memory text, nothing
// left, the network released.
TEST(LocalSolverRecord, BuildFailsCleanlyWhenAllocationsFail) {
    for (int32_t choice : {0, 1, 3}) {
        SCOPED_TRACE(choice);
        bool built = false;
        for (long k = 0; k < 2000 && !built; ++k) {
            CountingAllocator alloc;
            int destroyed = 0;
            NeSystem* base =
                msp_test::local_net_create(coupled(true), alloc.get(), &destroyed, 1, 1);
            alloc.fail_at = alloc.allocs + k;
            NeSolverConfig c = local_config(choice);
            NeSolver* r = nullptr;
            const char* text = ne_local_solver_create(&r, base, nullptr, &c, pm_lu_solver_factory(),
                                                      0, nullptr, nullptr, nullptr, alloc.get());
            if (alloc.failures == 0) {
                built = true;
                ASSERT_NE(r, nullptr);
                EXPECT_EQ(text, nullptr);
                ne_solver_release(r);
            } else {
                ASSERT_EQ(r, nullptr) << k;
                EXPECT_STREQ(text, NE_SOLVER_RECORD_OUT_OF_MEMORY) << k;
            }
            ASSERT_EQ(destroyed, 1) << k;
            ASSERT_EQ(alloc.live(), 0) << k;
            ASSERT_FALSE(alloc.bad_release) << k;
        }
        EXPECT_TRUE(built);
    }
}

int32_t two_rate_periods(NeSystem*, const NeDaeArgs*, void* r) {
    auto* v = static_cast<PmRealVector*>(r);
    v->data[0] = 0.1, v->data[1] = 0.25;
    return 0;
}

// A network with a discrete state, a mode and two rates.
NeSystem* rated_net(bool nonconstant, PmAllocator* a, int* destroyed) {
    NeSystem* s = msp_test::local_net_create(coupled(nonconstant), a, destroyed, 1, 1);
    s->w21_sample_rates = 2;
    s->method[NE_M71_SAMPLE_PERIODS] = two_rate_periods;
    return s;
}

// The toy network is rebuilt with memory: its fixture is not what a sweep refuses.
NeSystem* rebuild_rated_net(NeSystem* s) {
    msp_test::ToyPrivate* p = msp_test::toy_private(s);
    auto* c = reinterpret_cast<CountingAllocator*>(p->allocator);
    const long fail_at = c->fail_at, before = c->allocs;
    c->fail_at = -1;
    NeSystem* copy = rated_net(msp_test::g_net.nonconstant, p->allocator, p->destroyed);
    c->fail_at = fail_at < 0 ? fail_at : fail_at + (c->allocs - before);
    copy->op406_rebuild = rebuild_rated_net;
    return copy;
}

// What a record does: its parts and words, then three steps from a fixed start (whether each
// failed, and the states after it).
std::vector<double> behaviour(NeSolver* r, PmAllocator* a) {
    auto* d = static_cast<NeLocalSolverData*>(r->w70_private);
    std::vector<double> out = {double(d->linear),
                               double(d->step != nullptr),
                               double(d->fine_step != nullptr),
                               double(d->refresh != nullptr),
                               double(d->iteration != nullptr),
                               double(d->scheduler->rate_count(d->scheduler)),
                               double(r->w22_sample_hits),
                               double(r->w2_discrete_states)};
    out.insert(out.end(), d->tolerances->data, d->tolerances->data + d->tolerances->count);
    NeDaeSizes sizes;
    NeDaeArgs* args = ne_dae_args_create(ne_solver_args_sizes(&sizes, r), a);
    NeDiagTree* tree = ne_diag_tree_create(a);
    args->inputs.data[0] = 2.0;
    args->real_discrete.data[0] = 1.0, args->real_discrete.data[1] = -1.0;
    out.push_back(r->op112_initial_solve_from_states(r, args, tree) != nullptr);
    for (int step = 1; step <= 3; ++step) {
        args->time.data[0] = step * 0.1;
        out.push_back(r->op114_reinitialize(r, args, tree) != nullptr);
        out.push_back(args->real_discrete.data[0]);
        out.push_back(args->real_discrete.data[1]);
    }
    tree->destroy(tree);
    ne_dae_args_free(args, a);
    return out;
}

// Each of the record's allocations refused alone in turn (memory comes back after it), over linear
// and nonlinear networks and each stepping rule, until one build meets no refusal: either no record
// and the out-of-memory text, or one that behaves bit for bit as the record built with memory. A
// record whose flags could not be read would take a linear network for nonlinear and step it by
// Newton iterations (other last bits); one whose one-step instance lacked its vectors would fail
// every step of the block.
TEST(LocalSolverRecord, NoRecordLosesAPartToOneRefusedAllocation) {
    for (int32_t choice : {0, 1, 3}) {
        for (bool nonconstant : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << "choice " << choice << " nonconstant " << nonconstant);
            std::vector<double> reference;
            bool built = false;
            for (long k = -1; !built && k < 4000; ++k) {
                CountingAllocator alloc;
                int destroyed = 0;
                NeSystem* base = rated_net(nonconstant, alloc.get(), &destroyed);
                if (k >= 0) alloc.fail_at = alloc.allocs + k, alloc.only_one = true;
                NeSolverConfig c = local_config(choice);
                NeSolver* r = nullptr;
                const char* text =
                    ne_local_solver_create(&r, base, nullptr, &c, pm_lu_solver_factory(), 0,
                                           nullptr, nullptr, nullptr, alloc.get());
                built = k >= 0 && alloc.failures == 0;
                alloc.fail_at = -1;
                if (r == nullptr) {
                    EXPECT_STREQ(text, NE_SOLVER_RECORD_OUT_OF_MEMORY) << k;
                } else if (k < 0) {
                    reference = behaviour(r, alloc.get());
                } else {
                    EXPECT_EQ(behaviour(r, alloc.get()), reference) << "allocation " << k;
                }
                if (r != nullptr) ne_solver_release(r);
                EXPECT_EQ(destroyed, 1) << k;
                EXPECT_EQ(alloc.live(), 0) << k;
            }
            EXPECT_TRUE(built);
        }
    }
}

// The same for a clone: none, or one that behaves as its original.
TEST(LocalSolverRecord, NoCloneLosesAPartToOneRefusedAllocation) {
    for (bool nonconstant : {false, true}) {
        SCOPED_TRACE(nonconstant);
        CountingAllocator alloc;
        int destroyed = 0;
        NeSystem* base = rated_net(nonconstant, alloc.get(), &destroyed);
        base->op406_rebuild = rebuild_rated_net;
        NeSolverConfig c = local_config(0);
        NeSolver* r = nullptr;
        ne_local_solver_create(&r, base, nullptr, &c, pm_lu_solver_factory(), 0, nullptr, nullptr,
                               nullptr, alloc.get());
        ASSERT_NE(r, nullptr);
        const std::vector<double> reference = behaviour(r, alloc.get());
        const long live = alloc.live();
        bool cloned = false;
        for (long k = 0; !cloned && k < 4000; ++k) {
            alloc.failures = 0;
            alloc.fail_at = alloc.allocs + k, alloc.only_one = true;
            NeSolver* copy = r->op72_clone(r);
            cloned = alloc.failures == 0;
            alloc.fail_at = -1;
            if (copy != nullptr) {
                EXPECT_EQ(behaviour(copy, alloc.get()), reference) << "allocation " << k;
                ne_solver_release(copy);
            }
            EXPECT_EQ(alloc.live(), live) << k;
        }
        EXPECT_TRUE(cloned);
        ne_solver_release(r);
        EXPECT_EQ(alloc.live(), 0);
    }
}

}  // namespace
