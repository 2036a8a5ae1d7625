// Building the constant-term caching stage and its methods.

#include "runtime/transforms/stages/ne_ss_opt.h"

#include <cstring>

#include "runtime/engine/ne_flag_set.h"
#include "runtime/transforms/stages/ne_ss_forward.h"

namespace {

NeOptData* data(NeSystem* s) { return static_cast<NeOptData*>(s->w416_private); }

int32_t no_op(NeSystem*, const NeDaeArgs*, void*) { return 0; }

// Copies the shorter of the two counts. A longer result keeps its tail, and a shorter one receives
// only the start of the cache.
void copy_into(void* result, const PmRealVector* cached) {
    auto* r = static_cast<PmRealVector*>(result);
    const size_t n = r->count < cached->count ? r->count : cached->count;
    if (n > 0) std::memcpy(r->data, cached->data, n * sizeof(double));
}

// These three ignore the block: their values were evaluated once on the zero block by
// install_caches and never change afterwards.
int32_t cached_mass(NeSystem* s, const NeDaeArgs*, void* result) {
    copy_into(result, data(s)->mass);
    return 0;
}
int32_t cached_dfdx(NeSystem* s, const NeDaeArgs*, void* result) {
    copy_into(result, data(s)->dfdx);
    return 0;
}
int32_t cached_dfdu(NeSystem* s, const NeDaeArgs*, void* result) {
    copy_into(result, data(s)->dfdu);
    return 0;
}

// Methods whose result is empty when the size word is 0.
struct EmptyWhen {
    NeSystemMethodId method;
    int size_word;
};
// Size words 6 and 8 each control two methods.
constexpr EmptyWhen kNoOps[] = {
    {NE_M1_MASS_VALUES, 24},        {NE_M3_MASS_DX_VALUES, 49},  {NE_M5_MASS_DD_VALUES, 53},
    {NE_M7_MASS_DU_VALUES, 50},     {NE_M11_MASS_DT_VALUES, 52}, {NE_M12_RESIDUAL, 1},
    {NE_M18_DFDX_VALUES, 25},       {NE_M23_DFDU_VALUES, 27},    {NE_M26_DFDT_VALUES, 29},
    {NE_M30_DFDD_VALUES, 31},       {NE_M31_OUTPUTS, 5},         {NE_M33_DYDX_VALUES, 34},
    {NE_M37_DYDU_VALUES, 37},       {NE_M41_DYDT_VALUES, 40},    {NE_M44_DGDX_VALUES, 41},
    {NE_M46_DGDD_VALUES, 42},       {NE_M63_ZERO_CROSSINGS, 11}, {NE_M64_INT_ARGS, 7},
    {NE_M97_REAL_EXTRAS, 9},        {NE_M98_INT_EXTRAS, 10},     {NE_M99_DISCRETE_VALUES_A, 6},
    {NE_M101_DISCRETE_VALUES_B, 6}, {NE_M100_MODE_VALUES_A, 8},  {NE_M102_MODE_VALUES_B, 8},
};

// Builder operations the stage adds to the plain forwards.
int32_t op_post_update(NeSystem* s, NeDaeArgs* args) {
    // The stage's own flag decides whether to call the wrapped post-update; it is copied from the
    // wrapped record at build. The caller's block is passed through unchanged.
    if (s->f7_no_post_update != 0) return 0;
    NeSystem* w = data(s)->wrapped;
    return w->op403_post_update != nullptr ? w->op403_post_update(w, args) : 0;
}
NeSystem* op_inner(NeSystem* s, int32_t) { return data(s)->wrapped; }
// Frees what the record holds, without touching the wrapped system.
void free_contents(NeSystem* s, PmAllocator* a) {
    // Releases the caches, the affine terms and the private data, then the record itself. The
    // wrapped system's reference is left for the caller to release.
    NeOptData* d = data(s);
    if (d != nullptr) {
        if (d->mass) pm_real_vector_free(d->mass, a);
        if (d->dfdx) pm_real_vector_free(d->dfdx, a);
        if (d->dfdu) pm_real_vector_free(d->dfdu, a);
        ne_affine_terms_free(d->residual, a);
        ne_affine_terms_free(d->outputs, a);
        a->release(a, d);
    }
    a->release(a, s);
}

bool cache_values(NeSystem* w, const NeDaeArgs* zero, PmAllocator* a, int k, PmRealVector** out) {
    *out = static_cast<PmRealVector*>(w->w400_eval_into_new(w, zero, a, k));
    return *out != nullptr;
}

// Whether no entry of flag method k is set; a test whose result could not be had fails the
// build (*ok), where reading it as "some entry set" would hand out a stage without the caches
// its network declares.
bool none_true(NeSystem* w, const NeDaeArgs* zero, PmAllocator* a, int32_t k, bool* ok) {
    bool evaluated = false;
    // ok accumulates across calls: once a test could not be evaluated it stays false, so the
    // checks can be chained and tested once.
    const bool none = ne_system_method_none_true(w, zero, a, k, &evaluated);
    *ok = *ok && evaluated;
    return none;
}

// Steps 4 to 7 of the build; false when an allocation fails.
bool install_caches(NeSystem* s, NeSystem* w, const NeDaeArgs* zero, PmAllocator* a) {
    NeOptData* d = data(s);
    bool ok = true;
    const bool no66 = none_true(w, zero, a, NE_M66_NONCONST_DFDX, &ok);
    const bool no67 = none_true(w, zero, a, NE_M67_NONCONST_DFDU, &ok);
    // Both tests must have been evaluated before any cache is chosen, because the choices below
    // depend on their results.
    if (!ok) return false;
    // A method is cached only if its slot is still empty. A no_op set from kNoOps takes
    // precedence, because it is installed before this runs.
    if (s->method[NE_M1_MASS_VALUES] == nullptr && s->f2_mass_constant != 0) {
        if (!cache_values(w, zero, a, NE_M1_MASS_VALUES, &d->mass)) return false;
        s->method[NE_M1_MASS_VALUES] = cached_mass;
    }
    if (s->method[NE_M18_DFDX_VALUES] == nullptr && no66) {
        if (!cache_values(w, zero, a, NE_M18_DFDX_VALUES, &d->dfdx)) return false;
        s->method[NE_M18_DFDX_VALUES] = cached_dfdx;
    }
    if (s->method[NE_M23_DFDU_VALUES] == nullptr && no67) {
        if (!cache_values(w, zero, a, NE_M23_DFDU_VALUES, &d->dfdu)) return false;
        s->method[NE_M23_DFDU_VALUES] = cached_dfdu;
    }
    // The residual is summed from cached Jacobians only when all four flag methods report no entry
    // set. Thanks to &&, the last two tests run only if the earlier conditions hold, and they can
    // clear ok. The check after this block therefore catches them even when the affine terms were
    // built.
    if (s->method[NE_M12_RESIDUAL] == nullptr && no66 && no67 &&
        none_true(w, zero, a, NE_M68_NONCONST_DFDT, &ok) &&
        none_true(w, zero, a, NE_M13_EQUATION_FLAGS_A, &ok)) {
        d->residual = ne_affine_terms_create(
            a, w, zero, NE_M12_RESIDUAL, NE_M17_DFDX_PATTERN, NE_M22_DFDU_PATTERN,
            NE_M25_DFDT_PATTERN, NE_M18_DFDX_VALUES, NE_M23_DFDU_VALUES, NE_M26_DFDT_VALUES);
        if (d->residual == nullptr) return false;
        s->method[NE_M12_RESIDUAL] = ne_ss_opt_residual;
    }
    if (!ok) return false;
    // Outputs are made affine only on the record's declared flag; no flag methods are tested here.
    if (s->method[NE_M31_OUTPUTS] == nullptr && s->f0_outputs_affine != 0) {
        d->outputs = ne_affine_terms_create(
            a, w, zero, NE_M31_OUTPUTS, NE_M32_DYDX_PATTERN, NE_M36_DYDU_PATTERN,
            NE_M40_DYDT_PATTERN, NE_M33_DYDX_VALUES, NE_M37_DYDU_VALUES, NE_M41_DYDT_VALUES);
        if (d->outputs == nullptr) return false;
        s->method[NE_M31_OUTPUTS] = ne_ss_opt_outputs;
    }
    return true;
}

}  // namespace

NeSystem* ne_ss_opt_system_create(NeSystem* w, PmAllocator* a) {
    // From here on, the caller's reference to w belongs to this function, so every failure path
    // below releases it.
    if (w == nullptr) return nullptr;
    NeSystem* s = pm_alloc<NeSystem>(a, 1);
    NeOptData* d = s != nullptr ? pm_alloc<NeOptData>(a, 1) : nullptr;
    NeDaeArgs* zero = d != nullptr ? ne_system_zero_args(w, a) : nullptr;
    // A null zero block also covers failed allocation of s or d, since those short-circuit to
    // null. pm_release is then given s even when it is null.
    if (zero == nullptr) {
        if (d != nullptr) a->release(a, d);
        pm_release(a, s);
        ne_system_release(w, a);
        return nullptr;
    }
    d->wrapped = w;
    d->allocator = a;
    s->w416_private = d;

    // Sizes, flags and tables as the wrapped record (words 1 to 61, 62 to 90).
    std::memcpy(reinterpret_cast<char*>(s) + 8, reinterpret_cast<const char*>(w) + 8,
                offsetof(NeSystem, method) - 8);

    // no_op is installed before the caches, so an empty result is never cached or summed.
    for (const EmptyWhen& e : kNoOps)
        if (ne_system_size_word(s, e.size_word) == 0) s->method[e.method] = no_op;

    // On failure, the caches and terms already made are freed along with the record, and the
    // reference taken over is released.
    if (!install_caches(s, w, zero, a)) {
        ne_dae_args_free(zero, a);
        free_contents(s, a);
        ne_system_release(w, a);
        return nullptr;
    }
    ne_dae_args_free(zero, a);

    // Methods left unset forward to the wrapped record's method of the same number.
    const auto& forward = ne_ss_forward_methods<NeOptData>;
    // Filled last, so the no_ops and caches set above are not overwritten.
    for (int k = 0; k < NE_SYSTEM_METHOD_COUNT; ++k)
        if (s->method[k] == nullptr) s->method[k] = forward[k];

    ne_system_record_init_defaults(s);
    NeSsStageOperations ops{};
    ops.inner = op_inner;
    ops.destroy = ne_ss_opt_destroy;
    ops.rebuild = ne_ss_opt_rebuild;
    ops.post_update = op_post_update;
    ne_ss_install_operations(s, ops);
    // Set only once the record is complete, which is the count the header promises.
    s->w0_ref_count = 1;
    return s;
}

int32_t ne_ss_opt_residual(NeSystem* s, const NeDaeArgs* args, void* result) {
    // Evaluates the affine terms from the block's variables, inputs and time alone, without
    // calling the wrapped system.
    ne_affine_terms_eval(static_cast<PmRealVector*>(result), &args->vars, &args->inputs,
                         &args->time, data(s)->residual);
    return 0;
}

int32_t ne_ss_opt_outputs(NeSystem* s, const NeDaeArgs* args, void* result) {
    ne_affine_terms_eval(static_cast<PmRealVector*>(result), &args->vars, &args->inputs,
                         &args->time, data(s)->outputs);
    return 0;
}

NeSystem* ne_ss_opt_rebuild(NeSystem* s) {
    NeOptData* d = data(s);
    // A reference is added first because create takes over the one it is given. The new record
    // evaluates its caches again on its own zero block.
    return ne_ss_opt_system_create(ne_system_add_ref(d->wrapped), d->allocator);
}

void ne_ss_opt_destroy(NeSystem* s, PmAllocator*) {
    // The wrapped pointer and the allocator are read before free_contents releases d; the
    // allocator argument is unused.
    NeOptData* d = data(s);
    NeSystem* w = d->wrapped;
    PmAllocator* a = d->allocator;
    free_contents(s, a);
    ne_system_release(w, a);
}
