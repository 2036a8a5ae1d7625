#pragma once
// A plant network through the network adapter, then the constant-term caching stage, as
// the transform chain builds it for a network without index reduction. Everything the
// stages make comes from a counting allocator; the network lives on the default heap.

#include <gtest/gtest.h>

#include <vector>

#include "runtime/engine/ne_flag_set.h"
#include "runtime/engine/ne_system_methods.h"
#include "runtime/transforms/ne_network_adapter.h"
#include "runtime/transforms/ne_ss_opt.h"
#include "tests/runtime/foundation/alloc_fixture.h"

namespace msp_test {

using Dense = std::vector<double>;  // column-major

struct NetworkChain {
    CountingAllocator alloc;
    NeSolverOptions options{};
    NeSolverConfig config{};
    NeSystem* crude = nullptr;
    NeSystem* opt = nullptr;
    NeDaeArgs* args = nullptr;
    explicit NetworkChain(NeGeneratedNetwork* network) {
        config.tolerance = 1e-9;
        crude = ne_network_system_create(network, &options, &config, alloc.get());
        if (crude == nullptr) return;
        opt = ne_ss_opt_system_create(ne_system_add_ref(crude), alloc.get());
        args = ne_system_zero_args(opt, alloc.get());
    }
    ~NetworkChain() {
        ne_dae_args_free(args, alloc.get());
        ne_system_release(opt, alloc.get());
        ne_system_release(crude, alloc.get());
        EXPECT_EQ(alloc.live(), 0);
    }
    NetworkChain(const NetworkChain&) = delete;
    NetworkChain& operator=(const NetworkChain&) = delete;
    NeOptData* opt_data() { return static_cast<NeOptData*>(opt->w416_private); }
    void* eval(int k) { return opt->w400_eval_into_new(opt, args, alloc.get(), k); }
    template <class V>
    auto values(int k) {
        auto* v = static_cast<V*>(eval(k));
        std::vector<std::remove_pointer_t<decltype(v->data)>> out(v->data, v->data + v->count);
        opt->free[k](v, alloc.get());
        return out;
    }
    std::vector<double> vec(int k) { return values<PmRealVector>(k); }
    // Values method k over its pattern method as a dense matrix.
    Dense dense(int k) {
        const int pk = ne_system_pattern_method(k);
        auto* p = static_cast<PmSparsityPattern*>(eval(pk));
        auto* v = static_cast<PmRealVector*>(eval(k));
        Dense d(p->m * p->n, 0.0);
        for (size_t c = 0; c < p->n; ++c)
            for (int32_t e = p->jc[c]; e < p->jc[c + 1]; ++e) d[c * p->m + p->ir[e]] = v->data[e];
        opt->free[pk](p, alloc.get());
        opt->free[k](v, alloc.get());
        return d;
    }
};

// Direct calls of a plant's generated network record at its default extended block.
struct NetworkCalls {
    NeGeneratedNetwork* g;
    NeDaeArgsExt* b;
    explicit NetworkCalls(NeGeneratedNetwork* network)
        : g(network), b(ne_network_default_args_create(network, pm_default_allocator())) {}
    ~NetworkCalls() {
        ne_dae_args_ext_free(b, pm_default_allocator());
        g->release(g);
    }
    NetworkCalls(const NetworkCalls&) = delete;
    NetworkCalls& operator=(const NetworkCalls&) = delete;
    template <class T>
    T* call(int j) {
        void* r = ne_generated_network_allocate(g, j, pm_default_allocator());
        EXPECT_EQ(ne_generated_network_evaluate(g, j, b, r), 0) << j;
        return static_cast<T*>(r);
    }
    std::vector<double> reals(int j) {
        auto* v = call<PmRealVector>(j);
        std::vector<double> out(v->data, v->data + v->count);
        pm_real_vector_free(v, pm_default_allocator());
        return out;
    }
};

}  // namespace msp_test
