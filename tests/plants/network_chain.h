#pragma once
// A plant network through the network adapter, then the constant-term caching stage, as
// the transform chain builds it for a network without index reduction. Everything the
// stages make comes from a counting allocator; the network lives on the default heap.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/engine/ne_flag_set.h"
#include "runtime/engine/ne_system_methods.h"
#include "runtime/transforms/stages/ne_network_adapter.h"
#include "runtime/transforms/stages/ne_ss_opt.h"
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

// The kind of each method's result, the same for every generated network: a pattern, or a
// vector of reals, ints or flags.
constexpr char kNetworkResultKinds[] =
    "PRBPRPRPRPRPRPRPRPRRBBBBPRPRPRPRPRPRPPPRBRRIBBRPRPPPRPRPRPPPPRPRPRPRIRRIRIRIBBBBRRRIRIIIRRRR"
    "PRPRPRRRRBIIIRRRRRPPPPRRBBRR";
static_assert(sizeof kNetworkResultKinds == NE_NETWORK_METHOD_COUNT + 1);

// Every method writes its whole result, zeros included: on a result whose buffers hold other
// bytes it leaves what it leaves on one as allocated, since the engine may pass a result of
// its own.
inline void expect_methods_write_whole_results(NeGeneratedNetwork* g, const NeDaeArgsExt* b) {
    PmAllocator* a = pm_default_allocator();
    for (int j = 0; j < NE_NETWORK_METHOD_COUNT; ++j) {
        SCOPED_TRACE(j);
        void* clean = ne_generated_network_allocate(g, j, a);
        void* dirty = ne_generated_network_allocate(g, j, a);
        ASSERT_NE(clean, nullptr);
        ASSERT_NE(dirty, nullptr);
        EXPECT_EQ(ne_generated_network_evaluate(g, j, b, clean), 0);
        // The buffers of a result as (address, bytes) pairs.
        auto buffers = [&](void* r) -> std::vector<std::pair<void*, size_t>> {
            const char kind = kNetworkResultKinds[j];
            if (kind == 'P') {
                auto* p = static_cast<PmSparsityPattern*>(r);
                const auto* c = static_cast<PmSparsityPattern*>(clean);
                return {{p->jc, sizeof(int32_t) * (p->n + 1)},
                        {p->ir, sizeof(int32_t) * static_cast<size_t>(c->jc[c->n])}};
            }
            auto* v = static_cast<PmRealVector*>(r);  // {count, data} for every vector kind
            const size_t width = kind == 'R' ? 8 : kind == 'I' ? 4 : 1;
            return {{v->data, width * v->count}};
        };
        for (auto [at, bytes] : buffers(dirty))
            if (bytes > 0) std::memset(at, 0x5A, bytes);
        EXPECT_EQ(ne_generated_network_evaluate(g, j, b, dirty), 0);
        const auto want = buffers(clean), got = buffers(dirty);
        for (size_t k = 0; k < want.size(); ++k) {
            if (want[k].second == 0) continue;
            EXPECT_EQ(std::memcmp(want[k].first, got[k].first, want[k].second), 0)
                << "buffer " << k << " keeps bytes the method did not write";
        }
        for (void* r : {clean, dirty}) {
            switch (kNetworkResultKinds[j]) {
                case 'P':
                    pm_pattern_free(static_cast<PmSparsityPattern*>(r), a);
                    break;
                case 'R':
                    pm_real_vector_free(static_cast<PmRealVector*>(r), a);
                    break;
                case 'I':
                    pm_int_vector_free(static_cast<PmIntVector*>(r), a);
                    break;
                default:
                    pm_bool_vector_free(static_cast<PmBoolVector*>(r), a);
                    break;
            }
        }
    }
}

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
