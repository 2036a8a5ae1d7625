#include "runtime/transforms/stages/ne_ss_opt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "runtime/engine/ne_flag_set.h"
#include "runtime/engine/ne_snapshot.h"
#include "runtime/engine/ne_system_methods.h"
#include "runtime/transforms/stages/ne_network_adapter.h"
#include "tests/runtime/foundation/alloc_fixture.h"
#include "tests/runtime/transforms/stages/linear_system.h"
#include "tests/runtime/transforms/stages/test_network.h"

namespace {

using msp_test::CountingAllocator;
using msp_test::LinearSpec;

// Bytes of a result of method k (pattern arrays or vector data).
std::vector<uint8_t> bytes_of(int k, const void* r) {
    const NeMethodShape& shape = ne_system_method_shapes[k];
    std::vector<uint8_t> out;
    auto add = [&](const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        out.insert(out.end(), b, b + n);
    };
    if (shape.kind == NeResultKind::Pattern) {
        const auto* p = static_cast<const PmSparsityPattern*>(r);
        add(&p->m, sizeof p->m), add(&p->n, sizeof p->n);
        add(p->jc, (p->n + 1) * sizeof(int32_t));
        add(p->ir, pm_pattern_nnz(p) * sizeof(int32_t));
    } else {
        // Every vector kind is {count, data} with elements of 8, 4 or 1 bytes.
        const auto* v = static_cast<const PmRealVector*>(r);
        const size_t size = shape.kind == NeResultKind::Real  ? 8
                            : shape.kind == NeResultKind::Int ? 4
                                                              : 1;
        add(&v->count, sizeof v->count);
        add(v->data, v->count * size);
    }
    return out;
}

// Every method of the stage against the wrapped record at the block: same status, same
// bytes (NaN payloads included).
void expect_same_answers(NeSystem* opt, NeSystem* wrapped, const NeDaeArgs* args, PmAllocator* a) {
    for (int k = 0; k < NE_SYSTEM_METHOD_COUNT; ++k) {
        if (k == NE_M85_DELAY_UPDATE)
            continue;  // the delay-history update records into the history
        void* r1 = opt->allocate[k](opt, a);
        void* r2 = wrapped->allocate[k](wrapped, a);
        ASSERT_TRUE(r1 != nullptr && r2 != nullptr);
        const int32_t s1 = opt->method[k](opt, args, r1);
        const int32_t s2 = wrapped->method[k](wrapped, args, r2);
        EXPECT_EQ(s1, s2) << "method " << k;
        EXPECT_EQ(bytes_of(k, r1), bytes_of(k, r2)) << "method " << k;
        opt->free[k](r1, a);
        wrapped->free[k](r2, a);
    }
}

void randomise(NeDaeArgs* args, std::mt19937& rng) {
    std::uniform_real_distribution<double> u(-3.0, 3.0);
    for (PmRealVector* v :
         {&args->vars, &args->inputs, &args->input_derivs, &args->time, &args->real_discrete})
        for (size_t i = 0; i < v->count; ++i) v->data[i] = u(rng);
    for (size_t i = 0; i < args->modes.count; ++i)
        args->modes.data[i] = static_cast<int>(rng() % 3);
}

// A three-equation affine system with inputs, time and outputs.
LinearSpec affine_spec() {
    LinearSpec L;
    L.n = 3, L.k = 2, L.p = 2, L.o = 2;
    L.M = {2, 0, 0, 0, 1, 0, 0, 0, 0};
    L.Jx = {-1, 0.5, 1, 3, -2, 0, 0, 0, 1};
    L.Ju = {1, 0, 0, 0, 0, -4};
    L.Jt = {0.5, 0, 0};
    L.c = {0, 1.25, -0.75};
    L.Cx = {1, 0, 0, 1, 0.5, 0};
    L.Du = {0, 0, 0, 2};
    L.yt = {0, 3};
    L.yc = {1, 0};
    return L;
}

struct OptOver {
    CountingAllocator alloc;
    NeSystem* wrapped = nullptr;
    NeSystem* opt = nullptr;
    NeDaeArgs* args = nullptr;
    explicit OptOver(const LinearSpec& spec) {
        wrapped = msp_test::linear_system_create(spec, alloc.get());
        opt = ne_ss_opt_system_create(ne_system_add_ref(wrapped), alloc.get());
        args = ne_system_zero_args(wrapped, alloc.get());
    }
    ~OptOver() {
        ne_dae_args_free(args, alloc.get());
        ne_system_release(opt, alloc.get());
        ne_system_release(wrapped, alloc.get());
        EXPECT_EQ(alloc.live(), 0);
    }
    NeOptData* data() { return static_cast<NeOptData*>(opt->w416_private); }
};

TEST(NeSsOpt, AffineSystemIsSummedFromCachesAndAnswersAsTheWrappedOne) {
    OptOver o(affine_spec());
    ASSERT_NE(o.opt, nullptr);
    EXPECT_NE(o.opt, o.wrapped);
    EXPECT_EQ(o.opt->w0_ref_count, 1);
    EXPECT_EQ(o.wrapped->w0_ref_count, 2);
    EXPECT_EQ(std::memcmp(reinterpret_cast<char*>(o.opt) + 8,
                          reinterpret_cast<char*>(o.wrapped) + 8, offsetof(NeSystem, method) - 8),
              0);
    NeOptData* d = o.data();
    EXPECT_EQ(d->wrapped, o.wrapped);
    EXPECT_NE(d->mass, nullptr);
    EXPECT_NE(d->dfdx, nullptr);
    EXPECT_NE(d->dfdu, nullptr);
    ASSERT_NE(d->residual, nullptr);
    ASSERT_NE(d->outputs, nullptr);
    EXPECT_EQ(o.opt->method[NE_M12_RESIDUAL], ne_ss_opt_residual);
    EXPECT_EQ(o.opt->method[NE_M31_OUTPUTS], ne_ss_opt_outputs);
    EXPECT_FALSE(d->residual->skip_state || d->residual->skip_input || d->residual->skip_time ||
                 d->residual->skip_constant);

    std::mt19937 rng(7);
    for (int trial = 0; trial < 20; ++trial) {
        randomise(o.args, rng);
        expect_same_answers(o.opt, o.wrapped, o.args, o.alloc.get());
    }
}

TEST(NeSsOpt, SkipsEmptyTermsAndKeepsNaNConstant) {
    LinearSpec L = affine_spec();
    L.c = {0, 0, 0};
    L.Jt = {0, 0, 0};
    {
        OptOver o(L);
        EXPECT_TRUE(o.data()->residual->skip_constant);
        EXPECT_TRUE(o.data()->residual->skip_time);
        // A NaN time must not reach the residual when the time term is skipped.
        o.args->time.data[0] = std::nan("");
        o.args->vars.data[0] = 1.0;
        auto* r = static_cast<PmRealVector*>(
            o.opt->w400_eval_into_new(o.opt, o.args, o.alloc.get(), NE_M12_RESIDUAL));
        EXPECT_EQ(r->data[0], -1.0);
        EXPECT_EQ(r->data[1], 0.5);
        o.opt->free[NE_M12_RESIDUAL](r, o.alloc.get());
    }
    L.c = {0, std::nan(""), 0};
    OptOver o(L);
    EXPECT_FALSE(o.data()->residual->skip_constant);
    auto* r = static_cast<PmRealVector*>(
        o.opt->w400_eval_into_new(o.opt, o.args, o.alloc.get(), NE_M12_RESIDUAL));
    EXPECT_TRUE(std::isnan(r->data[1]));
    EXPECT_EQ(r->data[0], 0.0);
    o.opt->free[NE_M12_RESIDUAL](r, o.alloc.get());
}

// Any one equation flag 66, 67, 68 or 13 forwards the residual; 18 and 23 stay cached
// unless 66 (resp. 67) is the flag.
TEST(NeSsOpt, EquationFlagsDecideWhatIsCached) {
    struct Case {
        const char* flag;
        bool residual, dfdx, dfdu;
    };
    const Case cases[] = {{"66", false, false, true},
                          {"67", false, true, false},
                          {"68", false, true, true},
                          {"13", false, true, true},
                          {"none", true, true, true}};
    for (const Case& c : cases) {
        LinearSpec L = affine_spec();
        const std::vector<uint8_t> row2 = {0, 0, 1};
        const std::string f = c.flag;
        if (f == "66") L.f66 = row2;
        if (f == "67") L.f67 = row2;
        if (f == "68") L.f68 = row2;
        if (f == "13") L.f13 = row2;
        OptOver o(L);
        NeOptData* d = o.data();
        EXPECT_EQ(d->residual != nullptr, c.residual) << f;
        EXPECT_EQ(d->dfdx != nullptr, c.dfdx) << f;
        EXPECT_EQ(d->dfdu != nullptr, c.dfdu) << f;
        std::mt19937 rng(3);
        randomise(o.args, rng);
        expect_same_answers(o.opt, o.wrapped, o.args, o.alloc.get());
    }
}

TEST(NeSsOpt, DeclarationsOffForwardAndEmptyResultsAreNoOps) {
    LinearSpec L = affine_spec();
    L.o = 0;  // no outputs: method 31 is a no-op even though flag byte 0 is set
    L.Cx.clear(), L.Du.clear(), L.yt.clear(), L.yc.clear();
    L.mass_constant = 0;
    OptOver o(L);
    NeOptData* d = o.data();
    EXPECT_EQ(d->outputs, nullptr);
    EXPECT_EQ(d->mass, nullptr);
    EXPECT_NE(o.opt->method[NE_M31_OUTPUTS], ne_ss_opt_outputs);
    // A no-op leaves the result untouched.
    PmRealVector sentinel{0, nullptr};
    EXPECT_EQ(o.opt->method[NE_M31_OUTPUTS](o.opt, o.args, &sentinel), 0);
    EXPECT_EQ(o.opt->method[NE_M33_DYDX_VALUES](o.opt, o.args, &sentinel), 0);

    LinearSpec N = affine_spec();
    N.outputs_affine = 0;
    OptOver q(N);
    EXPECT_EQ(q.data()->outputs, nullptr);
    std::mt19937 rng(11);
    randomise(q.args, rng);
    expect_same_answers(q.opt, q.wrapped, q.args, q.alloc.get());
}

// The stage over the network adapter of a nonlinear network: whatever it caches, every
// method answers as the adapter does.
TEST(NeSsOpt, AnswersAsTheNetworkAdapter) {
    CountingAllocator alloc;
    NeSolverOptions options{};
    NeSolverConfig config{};
    config.tolerance = 1e-9;
    NeGeneratedNetwork* network = msp_test::test_network_create(pm_default_allocator());
    // The fixture declares its outputs affine, which x1^2 is not; the stage takes
    // declarations at their word, so the comparison runs with the declaration off.
    network->flags[0] = 0;
    NeSystem* adapter = ne_network_system_create(network, &options, &config, alloc.get());
    ASSERT_NE(adapter, nullptr);
    double p = 0.25;
    NeParameterVectors pv{};
    pv.reals = {1, &p};
    adapter->op404_set_parameters(adapter, &pv);
    NeSystem* opt = ne_ss_opt_system_create(ne_system_add_ref(adapter), alloc.get());
    ASSERT_NE(opt, nullptr);
    EXPECT_EQ(opt->op408_inner_system(opt, 0), adapter);
    NeDaeArgs* args = ne_system_zero_args(adapter, alloc.get());
    std::mt19937 rng(5);
    for (int trial = 0; trial < 10; ++trial) {
        randomise(args, rng);
        expect_same_answers(opt, adapter, args, alloc.get());
    }
    // Snapshots nest the adapter's under an empty one, and restore through it.
    NeSnapshot* snap = opt->op414_snapshot_take(opt);
    ASSERT_NE(snap, nullptr);
    EXPECT_EQ(snap->pointer_count + snap->int_count, 0u);
    EXPECT_EQ(opt->op415_snapshot_restore(snap, opt),
              adapter->op415_snapshot_restore(snap->inner, adapter));
    ne_snapshot_free(snap);

    // A rebuild takes its own reference and caches again.
    NeSystem* again = opt->op406_rebuild(opt);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(adapter->w0_ref_count, 3);
    randomise(args, rng);
    expect_same_answers(again, adapter, args, alloc.get());
    ne_system_release(again, alloc.get());
    ne_dae_args_free(args, alloc.get());
    ne_system_release(adapter, alloc.get());
    ne_system_release(opt, alloc.get());
    EXPECT_EQ(alloc.live(), 0);
}

TEST(NeSsOpt, ArgumentConversionCopiesTheBlock) {
    OptOver o(affine_spec());
    NeDaeArgs* target = ne_system_zero_args(o.wrapped, o.alloc.get());
    std::mt19937 rng(2);
    randomise(o.args, rng);
    o.opt->op409_argument_conversion(o.opt, target, o.args, 0);
    EXPECT_TRUE(ne_dae_args_equal(target, o.args));
    ne_dae_args_free(target, o.alloc.get());
}

// Construction fails cleanly: nothing left and the taken-over reference released.
TEST(NeSsOpt, FailsCleanlyWhenMemoryRunsOut) {
    const LinearSpec spec = affine_spec();
    for (long k = 0; k < 200; ++k) {
        CountingAllocator wrapped_alloc;
        NeSystem* w = msp_test::linear_system_create(spec, wrapped_alloc.get());
        CountingAllocator c(k);
        NeSystem* s = ne_ss_opt_system_create(w, c.get());
        if (c.failures == 0) {
            ASSERT_NE(s, nullptr);
            ne_system_release(s, c.get());
            EXPECT_EQ(c.live(), 0);
            EXPECT_EQ(wrapped_alloc.live(), 0);
            return;
        }
        EXPECT_EQ(s, nullptr) << k;
        EXPECT_EQ(c.live(), 0) << k;
        EXPECT_EQ(wrapped_alloc.live(), 0) << k;  // the wrapped record went with it
    }
    FAIL() << "never built";
}

// Nor does one allocation refused alone leave a stage with fewer caches than one built with
// memory: a flag test whose result cannot be had fails the build, where reading it as "an entry
// is set" would forward the mass, Jacobians and residual its network declares constant.
TEST(NeSsOpt, NoStageLosesACacheToOneRefusedAllocation) {
    const LinearSpec spec = affine_spec();
    CountingAllocator whole_alloc;
    NeSystem* whole = ne_ss_opt_system_create(
        msp_test::linear_system_create(spec, whole_alloc.get()), whole_alloc.get());
    ASSERT_NE(whole, nullptr);
    bool built = false;
    for (long k = 0; !built && k < 200; ++k) {
        CountingAllocator wrapped_alloc;
        NeSystem* w = msp_test::linear_system_create(spec, wrapped_alloc.get());
        CountingAllocator c(k);
        c.only_one = true;
        NeSystem* s = ne_ss_opt_system_create(w, c.get());
        built = c.failures == 0;
        if (s == nullptr) {
            EXPECT_EQ(c.live(), 0) << k;
            EXPECT_EQ(wrapped_alloc.live(), 0) << k;
            continue;
        }
        for (int m = 0; m < NE_SYSTEM_METHOD_COUNT; ++m)
            EXPECT_EQ(s->method[m], whole->method[m])
                << "method " << m << ", allocation " << k << " refused";
        ne_system_release(s, c.get());
        EXPECT_EQ(c.live(), 0) << k;
    }
    EXPECT_TRUE(built);
    ne_system_release(whole, whole_alloc.get());
}

}  // namespace
