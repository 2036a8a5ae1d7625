// Simulator groups, runtime-parameter observers and registration.

#include "runtime/simulator/ne_sim_group.h"

#include <atomic>
#include <cstring>

#include "runtime/engine/ne_assertion_report.h"
#include "runtime/engine/ne_simulator_hook.h"
#include "runtime/simulator/ne_instance.h"
#include "runtime/simulator/ne_registry.h"
#include "runtime/simulator/ne_thread_registry.h"

namespace {

// Groups build simulation instances unless a test installs another builder.
std::atomic<NeInstanceCreateFn> g_instance_builder{ne_instance_create};

// Every group and observer buffer comes from this allocator, and group_free hands its arrays back
// to the same one.
PmAllocator* heap() { return pm_default_allocator(); }

// Arrays of n elements; one element at least, so that NULL always means no memory.
template <class T>
T* alloc_array(PmAllocator* a, uint64_t n) {
    // With item_count 0 the items array still gets one slot, which is never read, because every
    // loop over it stops at the count.
    return pm_alloc<T>(a, n != 0 ? n : 1);
}

// Observer --------------------------------------------------------------------

constexpr int kParameterAssertionOutput = 22;

void observer_destroy(NeSimObserver* self) {
    // The allocator is read before priv is released, because priv is the record that holds it.
    PmAllocator* a = self->priv->allocator;
    // This gives back the one solver reference that ne_sim_observer_create took.
    ne_solver_release(self->priv->solver);
    a->release(a, self->priv);
    a->release(a, self);
}

void observer_sizes(uint64_t out[8], const NeSimObserver* self) {
    // Copies eight consecutive 64-bit words starting at the first parameter-vector length, so it
    // depends on those eight fields lying next to each other in NeSolver.
    std::memcpy(out, &self->priv->solver->w54_param_a_length, 8 * sizeof(uint64_t));
}

int32_t observer_evaluate(NeSimObserver* self, double time, const NeParameterVectors* params,
                          NeDiagTree* tree) {
    NeSolver* s = self->priv->solver;
    PmAllocator* a = self->priv->allocator;
    // The parameters are applied before the assertion count is checked, so they take effect even
    // when there is nothing to check.
    if (s->op120_set_parameters != nullptr) s->op120_set_parameters(s, params);
    const uint64_t count = s->w15_parameter_assertions;
    // With no parameter assertions nothing can fail, so the call reports a pass.
    if (count == 0) return 1;
    NeSolverOutputFn output = s->output[kParameterAssertionOutput];
    if (output == nullptr) return 1;  // nothing can be checked
    PmIntVector* status = pm_int_vector_new(count, a);
    NeDaeSizes sizes;
    // The argument block is sized from the solver's own DAE sizes; status gets one entry per
    // parameter assertion for the output function to fill.
    NeDaeArgs* args = ne_dae_args_create(ne_solver_args_sizes(&sizes, s), a);
    // Without memory the assertions cannot be checked: that must not read as passing.
    if (status == nullptr || args == nullptr) {
        if (status != nullptr) pm_int_vector_free(status, a);
        if (args != nullptr) ne_dae_args_free(args, a);
        return 0;
    }
    output(s, args, status, tree);
    // Only the status vector is needed for the report, so the arguments are freed as soon as the
    // output function returns.
    ne_dae_args_free(args, a);
    const int32_t result = ne_assertion_report_parameters(
        status, s->w46_parameter_assertions, s->w51_parameter_assertion_locations, time, tree);
    pm_int_vector_free(status, a);
    return result;
}

// Group -----------------------------------------------------------------------

NeSimInstance* group_get_item(NeSimGroup* self, int32_t kind, uint64_t index) {
    // Example: with item_count 2, a call with kind 1 and index 2 falls through both tests and
    // returns NULL, as does any kind other than 0 or 1.
    if (kind == 0 && index < self->network_count) return self->priv->instances[index];
    if (kind == 1 && index < self->item_count) return self->priv->items[index];
    return nullptr;
}

NeSimObserver* group_get_observer(NeSimGroup* self, uint64_t index) {
    return index < self->observer_count ? self->priv->observers[index] : nullptr;
}

// The count starts at 1 in build_group and is paired with group_release.
void group_add_ref(NeSimGroup* self) { ++self->priv->ref_count; }

// Frees whatever a (possibly partly built) group holds. Records without an
// instance are still the group's: their references are released here.
void group_free(NeSimGroup* g, uint64_t instances_built) {
    PmAllocator* a = heap();
    NeSimGroupPrivate* p = g->priv;
    if (p != nullptr) {
        // Each loop tolerates a NULL array and NULL slots, because build_group calls this from
        // every failure point, with any part still unbuilt.
        for (uint64_t i = 0; p->instances != nullptr && i < g->network_count; ++i)
            if (p->instances[i] != nullptr) p->instances[i]->op24_destroy(p->instances[i]);
        pm_release(a, p->instances);
        for (uint64_t k = 0; p->items != nullptr && k < g->item_count; ++k)
            if (p->items[k] != nullptr) p->items[k]->op24_destroy(p->items[k]);
        pm_release(a, p->items);
        for (uint64_t i = 0; p->factories != nullptr && i < g->network_count; ++i)
            if (p->factories[i] != nullptr) p->factories[i]->destroy(p->factories[i]);
        pm_release(a, p->factories);
        for (uint64_t j = 0; p->observers != nullptr && j < g->observer_count; ++j)
            if (p->observers[j] != nullptr) p->observers[j]->destroy(p->observers[j]);
        pm_release(a, p->observers);
        // Records from instances_built on still belong to the group. Example: with n = 4 and
        // instance 2 failing, instances 0 and 1 hold records 0 and 1 and are destroyed above,
        // while records 2 and 3 are released here.
        for (uint64_t i = instances_built; p->solvers != nullptr && i < g->network_count; ++i)
            ne_solver_release(p->solvers[i]);
        pm_release(a, p->solvers);
        if (p->item_table != nullptr) pm_release(a, p->item_table->entries);
        pm_release(a, p->item_table);
        a->release(a, p);
    }
    a->release(a, g);
}

void group_release(NeSimGroup* self) {
    // When the last reference goes, every instance already holds its record, so no record is
    // released directly.
    if (--self->priv->ref_count == 0) group_free(self, self->network_count);
}

// Wraps the public clone so that it fits the group's clone slot.
NeSimGroup* group_clone(NeSimGroup* self) { return ne_sim_group_clone(self); }

bool networks_valid(uint64_t n, uint64_t item_count, const NeSimItem* items,
                    uint64_t observer_count, const uint64_t* observer_networks) {
    // A NULL array is accepted only when its count is zero.
    if (item_count != 0 && items == nullptr) return false;
    if (observer_count != 0 && observer_networks == nullptr) return false;
    for (uint64_t k = 0; k < item_count; ++k)
        if (items[k].network >= n) return false;
    for (uint64_t j = 0; j < observer_count; ++j)
        if (observer_networks[j] >= n) return false;
    return true;
}

void release_all(uint64_t n, NeSolver* const* solvers) {
    // The group takes over every record reference even when it fails, so each failure path
    // releases the records it has not handed to an instance.
    for (uint64_t i = 0; solvers != nullptr && i < n; ++i) ne_solver_release(solvers[i]);
}

NeSimGroup* build_group(uint64_t n, NeSolver* const* solvers, const NeSolverConfig* config,
                        const NeSolverOptions* options, uint64_t item_count, const NeSimItem* items,
                        uint64_t observer_count, const uint64_t* observer_networks) {
    PmAllocator* a = heap();
    // This acquire load pairs with the release store in ne_sim_group_set_instance_builder.
    NeInstanceCreateFn create_instance = g_instance_builder.load(std::memory_order_acquire);
    bool usable = create_instance != nullptr && config != nullptr && options != nullptr &&
                  (n == 0 || solvers != nullptr) &&
                  networks_valid(n, item_count, items, observer_count, observer_networks);
    // A single NULL record makes the whole set unusable.
    for (uint64_t i = 0; usable && i < n; ++i) usable = solvers[i] != nullptr;
    auto* g = usable ? pm_alloc<NeSimGroup>(a, 1) : nullptr;
    auto* p = g != nullptr ? pm_alloc<NeSimGroupPrivate>(a, 1) : nullptr;
    // p is NULL both when the input was unusable and when allocation failed; in either case all n
    // references are released.
    if (p == nullptr) {
        pm_release(a, g);
        release_all(n, solvers);
        return nullptr;
    }
    g->priv = p;
    g->network_count = n;
    g->item_count = item_count;
    g->observer_count = observer_count;
    p->instances = alloc_array<NeSimInstance*>(a, n);
    p->items = alloc_array<NeOutputObject*>(a, item_count);
    p->factories = alloc_array<NeOutputObjectFactory*>(a, n);
    p->observers = alloc_array<NeSimObserver*>(a, observer_count);
    p->solvers = alloc_array<NeSolver*>(a, n);
    p->item_table = pm_alloc<NeSimItemTable>(a, 1);
    if (p->item_table != nullptr) p->item_table->entries = alloc_array<NeSimItem>(a, item_count);
    // The records are copied before the check below, so that group_free(g, 0) can release them
    // when only another array is missing.
    if (p->solvers != nullptr)
        for (uint64_t i = 0; i < n; ++i) p->solvers[i] = solvers[i];
    if (p->instances == nullptr || p->items == nullptr || p->factories == nullptr ||
        p->observers == nullptr || p->solvers == nullptr || p->item_table == nullptr ||
        p->item_table->entries == nullptr) {
        // Without the solvers array group_free cannot reach the records, so they are released
        // directly from the caller's array.
        if (p->solvers == nullptr) release_all(n, solvers);
        group_free(g, 0);
        return nullptr;
    }

    // 1. The item table.
    for (uint64_t k = 0; k < item_count; ++k) p->item_table->entries[k] = items[k];
    p->item_table->count = item_count;
    // 2. One instance per solver record; each takes over its record's reference.
    for (uint64_t i = 0; i < n; ++i) {
        // The builder stores the network's factory in factories[i]. On failure record i is still
        // the group's, so group_free(g, i) releases records i to n-1.
        p->instances[i] = create_instance(&p->factories[i], solvers[i], a);
        if (p->instances[i] == nullptr) {
            group_free(g, i);
            return nullptr;
        }
    }
    // 3. The first instance goes past the simulator hook.
    g->hook_handle = n > 0 ? solvers[0]->w69_instrument : nullptr;
    if (n > 0)
        p->instances[0] =
            static_cast<NeSimInstance*>(ne_hook_wrap_simulator(g->hook_handle, p->instances[0]));
    // 4. The output objects, from their network's factory.
    for (uint64_t k = 0; k < item_count; ++k) {
        // The index is in range because networks_valid checked every item's network against n.
        NeOutputObjectFactory* f = p->factories[items[k].network];
        p->items[k] = f != nullptr ? f->create(f, items[k]) : nullptr;
        if (p->items[k] == nullptr) {
            // From here on every instance holds its record, so n is passed and group_free releases
            // no record directly.
            group_free(g, n);
            return nullptr;
        }
    }
    // 5. The observers.
    for (uint64_t j = 0; j < observer_count; ++j) {
        // Each observer takes its own reference to the record, separate from the one its instance
        // holds.
        p->observers[j] = ne_sim_observer_create(solvers[observer_networks[j]]);
        if (p->observers[j] == nullptr) {
            group_free(g, n);
            return nullptr;
        }
    }
    // 6. The rest of the handle.
    p->ref_count = 1;
    // config and options are kept so that ne_sim_group_clone can build a new group with the same
    // settings.
    p->config = *config;
    p->options = *options;
    g->get_item = group_get_item;
    g->get_observer = group_get_observer;
    g->clone = group_clone;
    g->add_ref = group_add_ref;
    g->release = group_release;
    return g;
}

}  // namespace

void ne_sim_group_set_instance_builder(NeInstanceCreateFn builder) {
    // The builder is process-wide, so it must be installed before any group is built.
    g_instance_builder.store(builder, std::memory_order_release);
}

NeInstanceCreateFn ne_sim_group_instance_builder(void) {
    return g_instance_builder.load(std::memory_order_acquire);
}

NeSimObserver* ne_sim_observer_create(NeSolver* solver) {
    if (solver == nullptr) return nullptr;
    PmAllocator* a = heap();
    auto* self = pm_alloc<NeSimObserver>(a, 1);
    auto* priv = pm_alloc<NeSimObserverPrivate>(a, 1);
    if (self == nullptr || priv == nullptr) {
        pm_release(a, priv);
        pm_release(a, self);
        return nullptr;
    }
    *priv = {ne_solver_add_ref(solver), a};
    self->priv = priv;
    self->destroy = observer_destroy;
    self->sizes = observer_sizes;
    self->evaluate = observer_evaluate;
    return self;
}

const char* ne_sim_group_create(NeSimGroup** out, uint64_t n, NeSolver* const* solvers,
                                const NeSolverConfig* config, const NeSolverOptions* options,
                                uint64_t item_count, const NeSimItem* items,
                                uint64_t observer_count, const uint64_t* observer_networks) {
    NeSimGroup* g = build_group(n, solvers, config, options, item_count, items, observer_count,
                                observer_networks);
    // With out NULL a built group is released at once. The result only ever arrives through *out,
    // because the call always returns NULL.
    if (out != nullptr)
        *out = g;
    else if (g != nullptr)
        g->release(g);
    return nullptr;
}

NeSimGroup* ne_sim_group_clone(NeSimGroup* group) {
    PmAllocator* a = heap();
    NeSimGroupPrivate* p = group->priv;
    const uint64_t n = group->network_count;
    auto* clones = alloc_array<NeSolver*>(a, n);
    // networks is sized n because the loop below records each network at most once.
    auto* networks = alloc_array<uint64_t>(a, n);
    if (clones == nullptr || networks == nullptr) {
        pm_release(a, clones);
        pm_release(a, networks);
        return nullptr;
    }
    // 1. Clone every solver record.
    for (uint64_t i = 0; i < n; ++i) {
        NeSolver* s = p->solvers[i];
        // A record without a clone operation fails the whole clone. On failure at i, clones 0 to
        // i-1 are released.
        clones[i] = s->op72_clone != nullptr ? s->op72_clone(s) : nullptr;
        if (clones[i] == nullptr) {
            release_all(i, clones);
            a->release(a, clones);
            a->release(a, networks);
            return nullptr;
        }
    }
    // 2. Observers again for the networks that have runtime parameters.
    uint64_t observers = 0;
    // Observers are rebuilt for every network with a nonzero parameter length, not from the
    // original list. Example: with n = 3 and only network 1 having parameters, the copy gets one
    // observer, on network 1.
    if (group->observer_count != 0) {
        for (uint64_t j = 0; j < n; ++j) {
            const NeSolver* c = clones[j];
            if (c->w54_param_a_length + c->w56_param_b_length + c->w58_param_c_length +
                    c->w60_runtime_param_length !=
                0)
                networks[observers++] = j;
        }
    }
    // 3. A new group from the clones.
    NeSimGroup* copy = nullptr;
    // ne_sim_group_create takes over the clone references even on failure, so only the two arrays
    // are released here. The copied item table rebuilds the output objects from the clones'
    // factories.
    ne_sim_group_create(&copy, n, clones, &p->config, &p->options, p->item_table->count,
                        p->item_table->entries, observers, networks);
    a->release(a, clones);
    a->release(a, networks);
    return copy;
}

const char* ne_simulator_register(const char* block_path, uint64_t n, NeSolver* const* solvers,
                                  const NeSolverConfig* config, const NeSolverOptions* options,
                                  uint64_t item_count, const NeSimItem* items,
                                  uint64_t observer_count, const uint64_t* observer_networks) {
    // The copies keep the group independent of the caller's records.
    const NeSolverConfig config_copy = config != nullptr ? *config : NeSolverConfig{};
    const NeSolverOptions options_copy = options != nullptr ? *options : NeSolverOptions{};
    NeSimGroup* group = nullptr;
    // A NULL config or options stays NULL, so creation fails and releases the records.
    ne_sim_group_create(&group, n, solvers, config != nullptr ? &config_copy : nullptr,
                        options != nullptr ? &options_copy : nullptr, item_count, items,
                        observer_count, observer_networks);
    // A failure returns NULL just like a success, so the caller cannot tell the two apart.
    if (group == nullptr) return nullptr;
    // The use lock covers both the lookup of the thread's registry and the add.
    ne_registry_use_lock();
    NeSimRegistry* registry = block_path != nullptr ? ne_registry_for_thread() : nullptr;
    // add takes over the group, releasing it itself when it cannot be added, so its result needs
    // no handling here.
    if (registry != nullptr) registry->add(registry, block_path, group);
    ne_registry_use_unlock();
    // Without a registry or block path the new group has no owner, so it is released after the
    // lock is dropped.
    if (registry == nullptr) group->release(group);
    return nullptr;
}
