// Fixture simulators for the group and registry tests: solver records whose
// clones and destruction are counted, and an instance builder whose instances,
// output objects and factories are counted. Everything allocates through the
// default allocator, so DefaultAllocCounter sees it all. Counters are atomic:
// several threads build and destroy at once.
#pragma once
#include <atomic>
#include <cstring>

#include "runtime/engine/ne_solver.h"
#include "runtime/simulator/ne_sim_group.h"

namespace msp_test {

struct SimCounters {
    std::atomic<long> solvers_destroyed{0};
    std::atomic<long> solver_clones{0};
    std::atomic<long> instances{0};          // live
    std::atomic<long> items{0};              // live
    std::atomic<long> factories{0};          // live
    std::atomic<long> fail_instance_at{-1};  // the builder refuses the instance with this serial
    std::atomic<long> instance_serial{0};
    std::atomic<bool> fail_clone{false};
    void reset() {
        solvers_destroyed = 0;
        solver_clones = 0;
        instances = 0;
        items = 0;
        factories = 0;
        fail_instance_at = -1;
        instance_serial = 0;
        fail_clone = false;
    }
};
inline SimCounters g_sim;

// A solver record; its private word holds a tag that clones inherit.
inline void fixture_solver_destroy(NeSolver* s) {
    ++g_sim.solvers_destroyed;
    pm_default_allocator()->release(pm_default_allocator(), s);
}
inline NeSolver* fixture_solver_create(uint64_t tag, uint64_t runtime_params = 0);
inline NeSolver* fixture_solver_clone(NeSolver* s) {
    if (g_sim.fail_clone) return nullptr;
    ++g_sim.solver_clones;
    NeSolver* c = fixture_solver_create(reinterpret_cast<uint64_t>(s->w70_private),
                                        s->w60_runtime_param_length);
    if (c != nullptr) {
        c->w15_parameter_assertions = s->w15_parameter_assertions;
        c->w54_param_a_length = s->w54_param_a_length;
    }
    return c;
}
inline NeSolver* fixture_solver_create(uint64_t tag, uint64_t runtime_params) {
    auto* s = pm_alloc<NeSolver>(pm_default_allocator(), 1);
    if (s == nullptr) return nullptr;
    ne_solver_record_init_defaults(s);
    s->w60_runtime_param_length = runtime_params;
    s->w70_private = reinterpret_cast<void*>(tag);
    s->op71_destroy = fixture_solver_destroy;
    s->op72_clone = fixture_solver_clone;
    s->w38_ref_count = 1;
    return s;
}

// Instances and output objects: the handle's private word is a record
// {solver (instances only), network, output block}.
struct FixtureSimPrivate {
    NeSolver* solver;
    uint64_t network;
    int64_t output_block;
};
inline FixtureSimPrivate* fixture_private(NeSimInstance* h) {
    return static_cast<FixtureSimPrivate*>(h->priv);
}

inline void fixture_instance_destroy(NeSimInstance* h) {
    PmAllocator* a = pm_default_allocator();
    ne_solver_release(fixture_private(h)->solver);
    a->release(a, h->priv);
    a->release(a, h);
    --g_sim.instances;
}
inline void fixture_item_destroy(NeSimInstance* h) {
    PmAllocator* a = pm_default_allocator();
    a->release(a, h->priv);
    a->release(a, h);
    --g_sim.items;
}

inline NeSimInstance* fixture_handle(NeSolver* solver, uint64_t network, int64_t block,
                                     void (*destroy)(NeSimInstance*)) {
    PmAllocator* a = pm_default_allocator();
    auto* h = pm_alloc<NeSimInstance>(a, 1);
    auto* p = pm_alloc<FixtureSimPrivate>(a, 1);
    if (h == nullptr || p == nullptr) {
        pm_release(a, p);
        pm_release(a, h);
        return nullptr;
    }
    *p = {solver, network, block};
    h->priv = p;
    h->op24_destroy = destroy;
    return h;
}

inline NeOutputObject* fixture_factory_create(NeOutputObjectFactory* f, NeSimItem item) {
    NeSimInstance* h =
        fixture_handle(nullptr, item.network, item.output_block, fixture_item_destroy);
    (void)f;
    if (h != nullptr) ++g_sim.items;
    return h;
}
inline void fixture_factory_destroy(NeOutputObjectFactory* f) {
    pm_default_allocator()->release(pm_default_allocator(), f);
    --g_sim.factories;
}

inline NeSimInstance* fixture_instance_create(NeOutputObjectFactory** slot, NeSolver* solver,
                                              PmAllocator* a) {
    if (g_sim.instance_serial++ == g_sim.fail_instance_at) return nullptr;
    auto* f = pm_alloc<NeOutputObjectFactory>(a, 1);
    if (f == nullptr) return nullptr;
    NeSimInstance* h = fixture_handle(solver, 0, -1, fixture_instance_destroy);
    if (h == nullptr) {
        a->release(a, f);
        return nullptr;
    }
    f->create = fixture_factory_create;
    f->destroy = fixture_factory_destroy;
    *slot = f;
    ++g_sim.instances;
    ++g_sim.factories;
    return h;
}

}  // namespace msp_test
