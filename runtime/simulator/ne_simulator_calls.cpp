#include "runtime/simulator/ne_simulator_calls.h"

#include "runtime/simulator/ne_linear_model.h"
#include "runtime/simulator/ne_registry.h"
#include "runtime/simulator/ne_thread_registry.h"

#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace {

void callback_noop(void*) {}

// Live leases, process-wide under the registries' use lock. Several blocks of one module
// lease the same paths (each gets its own simulators); a block that terminates must not take
// the others' away, so a path leaves a registry with its last lease there, and a thread's
// registry goes with its last lease. Each lease remembers the registry it came from: a host
// may terminate a block on another thread than the one that started it.
struct Leases {
    // Ordered by registry, then path. Transparent, so that a lease is found and taken back
    // without copying its path: terminate runs after memory has run out as well.
    struct PathLess {
        using is_transparent = void;
        using Key = std::pair<NeSimRegistry*, std::string_view>;
        static Key key(const Key& k) { return k; }
        static Key key(const std::pair<NeSimRegistry*, std::string>& k) {
            return {k.first, k.second};
        }
        template <class A, class B>
        bool operator()(const A& a, const B& b) const {
            const Key x = key(a), y = key(b);
            if (x.first != y.first) return std::less<NeSimRegistry*>()(x.first, y.first);
            return x.second < y.second;
        }
    };
    std::map<std::pair<NeSimRegistry*, std::string>, int64_t, PathLess> by_path;
    std::map<const NeSimInstance*, std::pair<NeSimRegistry*, std::string>> by_simulator;

    // Either both records take the lease or, when memory runs out, neither does.
    void add(NeSimRegistry* r, const std::string& path, const NeSimInstance* s) {
        const auto it = by_path.try_emplace({r, path}, 0).first;
        ++it->second;
        try {
            // A simulator is leased once: a second lease of its item clones the group.
            by_simulator[s] = {r, path};
        } catch (...) {
            if (--it->second == 0) by_path.erase(it);
            throw;
        }
    }
    // Takes back one lease of the path from the registry; false when it holds none.
    bool take(NeSimRegistry* r, const char* path) {
        const auto it = by_path.find(PathLess::Key{r, path});
        if (it == by_path.end()) return false;
        if (--it->second == 0) {
            by_path.erase(it);
            r->remove(r, path);
        }
        return true;
    }
    // Whether the registry has a lease left (its paths sort together, from the empty one).
    bool holds(NeSimRegistry* r) const {
        const auto it = by_path.lower_bound(PathLess::Key{r, std::string_view()});
        return it != by_path.end() && it->first.first == r;
    }
};

// Goes with the module when it is unloaded.
Leases& leases() {
    static Leases all;
    return all;
}

struct UseLock {
    UseLock() { ne_registry_use_lock(); }
    ~UseLock() { ne_registry_use_unlock(); }
    UseLock(const UseLock&) = delete;
    UseLock& operator=(const UseLock&) = delete;
};

// Outputs (k = 2) or derivatives (k = 6) of a handle whose operation is absent
// because it has an explicit linear model. Kept out of line, so that a call with its
// operation present passes straight on to it.
[[gnu::noinline]] int32_t call_linear_model(NeSimInstance* h, int32_t k, NeSimData* data,
                                            NeDiagTree* tree) {
    NeLinearModel* m = h->op21_linear_model != nullptr ? h->op21_linear_model(h) : nullptr;
    if (m == nullptr) return -1;
    const NeSimView* out = k == 2 ? data->outputs(data) : data->derivatives(data);
    const NeSimView* x = data->states(data);
    const bool short_x = k == 6 && (x->data == nullptr || x->count < m->states);
    if (out->data == nullptr || out->count < m->c.count || short_x) {
        ne_diag_add(tree, 0, "The buffers handed to the simulator are missing or too short.");
        return -1;
    }
    ne_linear_model_evaluate(m, k == 6 ? x->data : nullptr, data->inputs(data),
                             data->input_offsets(data), out->data);
    return 0;
}

}  // namespace

int32_t ne_simulator_call_other(NeSimInstance* h, int32_t k, NeSimData* data, NeDiagTree* tree) {
    if (h == nullptr) return -1;
    if (k == 22 && h->op23_stiffness_check != nullptr)
        return h->op23_stiffness_check(h, data, tree);
    return k == 2 || k == 6 ? call_linear_model(h, k, data, tree) : -1;
}

int32_t ne_simulator_initialize(NeSimInstance* h, const NeSolverOptions* options,
                                NeDiagTree* tree) {
    if (h == nullptr || h->op20_initialize == nullptr) return -1;
    return h->op20_initialize(h, options, tree, callback_noop, callback_noop, nullptr);
}

NeSimInstance* ne_simulator_lease(const char* block_path, int32_t kind, uint64_t index) {
    UseLock lock;
    NeSimRegistry* r = ne_registry_for_thread();
    NeSimInstance* s = r != nullptr ? r->lease(r, block_path, kind, index) : nullptr;
    if (s != nullptr && block_path != nullptr) leases().add(r, block_path, s);
    return s;
}

void ne_simulator_release(const char* block_path) {
    UseLock lock;
    NeSimRegistry* r = ne_registry_of_thread();
    if (r == nullptr) return;
    if (block_path != nullptr && leases().take(r, block_path)) {
        // One of this thread's leases of the path: forget which simulator it was.
        auto& by = leases().by_simulator;
        for (auto it = by.begin(); it != by.end(); ++it) {
            if (it->second.first == r && it->second.second == block_path) {
                by.erase(it);
                break;
            }
        }
        return;
    }
    r->remove(r, block_path);
}

void ne_simulator_release_lease(const char* block_path, const NeSimInstance* simulator) {
    {
        UseLock lock;
        auto& by = leases().by_simulator;
        const auto it = simulator != nullptr ? by.find(simulator) : by.end();
        if (it != by.end() && block_path != nullptr && it->second.second == block_path) {
            NeSimRegistry* r = it->second.first;
            leases().take(r, block_path);
            by.erase(it);
            // Another thread's registry left with nothing in it goes too: that thread would
            // only make a new one on its next use, and it may never call again.
            if (r != ne_registry_of_thread() && !leases().holds(r) && r->cell != nullptr &&
                r->cell->head == nullptr)
                ne_registry_release(r);
            return;
        }
    }
    ne_simulator_release(block_path);
}

int32_t ne_simulator_is_leased(const char* block_path) {
    if (block_path == nullptr) return 0;
    UseLock lock;
    NeSimRegistry* r = ne_registry_of_thread();
    return r != nullptr && leases().by_path.count(Leases::PathLess::Key{r, block_path}) != 0 ? 1
                                                                                             : 0;
}

void ne_simulator_registry_drop(void) {
    UseLock lock;
    NeSimRegistry* r = ne_registry_of_thread();
    if (r != nullptr && !leases().holds(r)) ne_registry_release_thread();
}

NeSimObserver* ne_simulator_lease_observer(const char* block_path, uint64_t index) {
    UseLock lock;
    NeSimRegistry* r = ne_registry_for_thread();
    return r != nullptr && block_path != nullptr ? r->lease_observer(r, block_path, index)
                                                 : nullptr;
}

int32_t ne_observer_apply(NeSimObserver* observer, double time, const NeParameterVectors* params,
                          NeDiagTree* tree) {
    if (observer == nullptr || observer->evaluate == nullptr) {
        ne_diag_add(tree, 0, "No run-time parameter observer is registered for the network.");
        return 0;
    }
    return observer->evaluate(observer, time, params, tree);
}

int32_t ne_simulator_is_missing(const NeSimInstance* simulator) { return simulator == nullptr; }

void* ne_element_pointer(void* base, int64_t index) { return static_cast<char*>(base) + 8 * index; }
