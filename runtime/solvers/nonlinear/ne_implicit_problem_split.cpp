// The split implicit problem: the derivatives of the differential variables and the
// algebraic variables solved for together.
#include <algorithm>
#include <initializer_list>

#include "runtime/foundation/kernels/pm_kernels.h"
#include "runtime/solvers/nonlinear/ne_implicit_problem.h"

namespace {

struct SplitData {
    PmRealVector* v;  // -w[0 .. d)
    NeDaeArgs* block;
    // Residual record.
    NePatternEvaluator* residual;
    NePatternEvaluator* mass;
    // Scratch space for the sparse multiply-add, sized to the larger row count of the two
    // patterns.
    PmRealVector* work;
    PmRealVector* mass_values;
    PmSparsityPattern* mass_lead;  // the mass pattern's first d columns
    // Jacobian record.
    NePatternEvaluator* jacobian;
    PmRealVector* jac_values;
    size_t jac_start;            // the Jacobian pattern's column start of column d
    size_t mass_start;           // the mass pattern's column start of column d
    PmSparsityPattern* pattern;  // [M_d | J_a]
    NePatternEvaluator* tolerance;
    NePatternEvaluator* update;
    PmAllocator* allocator;
};

struct SplitRecord {
    PmParamProblem* problem;
    size_t n;
    size_t d;
    PmAllocator* allocator;
};

SplitData* data_of(PmParamProblem* P) { return static_cast<SplitData*>(P->state); }

// w[0..d) are the derivatives x'_d. They go into v negated and never into the variables, which
// keep the differential values ip_prepare copied in. Entries d..n-1 of w overwrite the matching
// variables, with n clamped to both sizes.
void load(SplitData* s, const PmIntVector* p, const PmRealVector* w) {
    const size_t d = s->v->count;
    const size_t n = std::min(w->count, s->block->vars.count);
    for (size_t i = 0; i < d; ++i) s->v->data[i] = -w->data[i];
    std::copy(w->data + d, w->data + n, s->block->vars.data + d);
    const size_t np = std::min(p->count, s->block->int_discrete.count);
    std::copy(p->data, p->data + np, s->block->int_discrete.data);
}

void sp_residual(PmParamProblem* P, const PmIntVector* p, const PmRealVector* w, PmRealVector* F) {
    SplitData* s = data_of(P);
    load(s, p, w);
    s->mass->evaluate(s->block, s->mass_values, s->mass->state);
    s->residual->evaluate(s->block, F, s->residual->state);
    // lead views the first mass_start mass values, which in column order are exactly the entries
    // of columns 0..d-1. Adding mass_lead times v gives F(x) - M_d x'_d. For example, with d = 1,
    // one lead entry of 2 in row 0, w[0] = 3 and F(x) row 0 = 10, row 0 ends as 10 + 2 * (-3) = 4.
    PmRealVector lead{s->mass_start, s->mass_values->data};
    pm_sparse_mul_add_via_work(F, &lead, s->mass_lead, s->v, s->work);
}

void sp_jacobian(PmParamProblem* P, const PmIntVector* p, const PmRealVector* w, PmRealVector* J) {
    SplitData* s = data_of(P);
    load(s, p, w);
    s->mass->evaluate(s->block, s->mass_values, s->mass->state);
    // J follows the union pattern's order. Its first mass_start entries are the lead mass values
    // negated, which is the derivative of -M_d x'_d with respect to x'_d. After them come the
    // Jacobian values from column d on, in the column order union_pattern used for their row
    // indices.
    for (size_t e = 0; e < s->mass_start; ++e) J->data[e] = -s->mass_values->data[e];
    s->jacobian->evaluate(s->block, s->jac_values, s->jacobian->state);
    std::copy(s->jac_values->data + s->jac_start, s->jac_values->data + s->jac_values->count,
              J->data + s->mass_start);
}

void sp_tolerance(PmParamProblem* P, const PmIntVector* p, const PmRealVector* w, PmRealVector* g) {
    SplitData* s = data_of(P);
    load(s, p, w);
    // w is numbered like the variables, so the evaluator writes g directly with no range to read
    // out.
    s->tolerance->evaluate(s->block, g, s->tolerance->state);
}

void sp_update(PmParamProblem* P, const PmIntVector* p_in, const PmRealVector* w,
               PmIntVector* p_out) {
    SplitData* s = data_of(P);
    load(s, p_in, w);
    s->update->evaluate(s->block, p_out, s->update->state);
}

// Owned by the outer object, which frees it.
void sp_destroy(PmParamProblem*) {}

SplitRecord* record_of(const NeImplicitProblem* ip) { return static_cast<SplitRecord*>(ip->data); }

void ip_prepare(NeImplicitProblem* ip, const NeDaeArgs* args, PmRealVector* w) {
    SplitRecord* r = record_of(ip);
    ne_dae_args_copy_values(data_of(r->problem)->block, args);
    // Zeroing w starts every derivative guess at 0, and only entries d..n-1 take the current
    // variables. With d = 2 and n = 5, w becomes {0, 0, x2, x3, x4}.
    pm_real_vector_zero(w);
    const size_t n = std::min({w->count, args->vars.count, r->n});
    std::copy(args->vars.data + r->d, args->vars.data + n, w->data + r->d);
}

void ip_finish(NeImplicitProblem* ip, const NeDaeArgs* args, const PmRealVector* w,
               PmRealVector* out) {
    SplitRecord* r = record_of(ip);
    const size_t nx = std::min(out->count, args->vars.count);
    std::copy(args->vars.data, args->vars.data + nx, out->data);
    const size_t n = std::min({w->count, out->count, r->n});
    // Entries 0..d-1 of out keep args' variables because w's first d entries are derivatives, not
    // variables.
    std::copy(w->data + r->d, w->data + n, out->data + r->d);
}

NeDaeSizes* ip_sizes(NeDaeSizes* out, const NeImplicitProblem* ip) {
    SplitData* s = data_of(record_of(ip)->problem);
    return ne_dae_sizes_of_args(out, s->update->input_block(s->update));
}

// w is numbered like the variables: nothing to shift.
void ip_translate(PmMethodStatistics* out, const NeImplicitProblem*,
                  const PmMethodStatistics* stats) {
    *out = *stats;
}

// Tests the block and both pattern pointers, so it also releases a partly built state. The
// evaluators and the two input patterns belong to the caller.
void data_free(SplitData* s) {
    PmAllocator* a = s->allocator;
    for (PmRealVector* v : {s->v, s->work, s->mass_values, s->jac_values})
        pm_real_vector_free(v, a);
    if (s->block) ne_dae_args_free(s->block, a);
    if (s->mass_lead) pm_pattern_free(s->mass_lead, a);
    if (s->pattern) pm_pattern_free(s->pattern, a);
    pm_release(a, s);
}

void ip_destroy(NeImplicitProblem* ip) {
    SplitRecord* r = record_of(ip);
    PmAllocator* a = r->allocator;
    data_free(data_of(r->problem));
    pm_release(a, r->problem);
    pm_release(a, r);
    pm_release(a, ip);
}

// Columns 0..d-1 of M followed by columns d..n-1 of J, each at its place.
PmSparsityPattern* union_pattern(const PmSparsityPattern* J, const PmSparsityPattern* M, size_t d,
                                 size_t n, PmAllocator* a) {
    // M->jc[d] counts M's entries in columns 0..d-1, and J->jc[d] is where J's column d starts. So
    // nnz is the lead mass entries plus J's entries from column d on.
    const size_t mass_start = static_cast<size_t>(M->jc[d]);
    const size_t jac_start = static_cast<size_t>(J->jc[d]);
    const size_t nnz = mass_start + (pm_pattern_nnz(J) - jac_start);
    // Uses the larger row count so that row indices from either pattern fit.
    PmSparsityPattern* P = pm_pattern_new(nnz, std::max(J->m, M->m), n, a);
    if (!P) return nullptr;
    for (size_t c = 0; c <= d; ++c) P->jc[c] = M->jc[c];
    // J's column starts shift by mass_start - J->jc[d], while P->jc[d] = mass_start from the first
    // loop is where J's column d begins. With mass_start = 2, J->jc[d] = 3 and J->jc[d+1] = 5,
    // column d+1 starts at 2 + (5 - 3) = 4.
    for (size_t c = d + 1; c <= n; ++c)
        P->jc[c] = static_cast<int32_t>(mass_start) + (J->jc[c] - J->jc[d]);
    std::copy(M->ir, M->ir + mass_start, P->ir);
    std::copy(J->ir + jac_start, J->ir + pm_pattern_nnz(J), P->ir + mass_start);
    return P;
}

}  // namespace

NeImplicitProblem* ne_implicit_problem_create_split(
    NePatternEvaluator* E_F, NePatternEvaluator* E_J, NePatternEvaluator* E_M,
    NePatternEvaluator* E_g, NePatternEvaluator* E_u, const PmSparsityPattern* J,
    const PmSparsityPattern* M, size_t d, size_t n, uint64_t c, PmAllocator* a) {
    // Requiring d <= n and n columns in both patterns makes jc[d] a valid index for each.
    if (d > n || J->n != n || M->n != n) return nullptr;
    auto* s = pm_alloc<SplitData>(a, 1);
    if (!s) return nullptr;
    s->allocator = a;
    s->residual = E_F;
    s->mass = E_M;
    s->jacobian = E_J;
    s->tolerance = E_g;
    s->update = E_u;
    // These offsets are read once; load, sp_residual and sp_jacobian rely on them matching the
    // patterns held here.
    s->mass_start = static_cast<size_t>(M->jc[d]);
    s->jac_start = static_cast<size_t>(J->jc[d]);
    s->v = pm_real_vector_new(d, a);
    s->block = ne_dae_args_clone(E_F->input_block(E_F), a);
    s->work = pm_real_vector_new(std::max(J->m, M->m), a);
    s->mass_values = pm_real_vector_new(pm_pattern_nnz(M), a);
    s->jac_values = pm_real_vector_new(pm_pattern_nnz(J), a);
    // mass_lead keeps all of M's rows but only its first d columns. It copies M's first d + 1
    // column starts and its first mass_start row indices.
    s->mass_lead = pm_pattern_new(s->mass_start, M->m, d, a);
    if (s->mass_lead) {
        std::copy(M->jc, M->jc + d + 1, s->mass_lead->jc);
        std::copy(M->ir, M->ir + s->mass_start, s->mass_lead->ir);
    }
    s->pattern = union_pattern(J, M, d, n, a);
    auto* P = pm_alloc<PmParamProblem>(a, 1);
    auto* r = pm_alloc<SplitRecord>(a, 1);
    auto* ip = pm_alloc<NeImplicitProblem>(a, 1);
    // A single check after all the allocations; data_free handles whatever part was built.
    if (!s->v || !s->block || !s->work || !s->mass_values || !s->jac_values || !s->mass_lead ||
        !s->pattern || !P || !r || !ip) {
        data_free(s);
        pm_release(a, P);
        pm_release(a, r);
        pm_release(a, ip);
        return nullptr;
    }
    *P = {s, s->pattern, c, sp_residual, sp_jacobian, sp_tolerance, sp_update, sp_destroy};
    *r = {P, n, d, a};
    *ip = {};
    ip->problem = P;
    ip->data = r;
    ip->prepare = ip_prepare;
    ip->finish = ip_finish;
    ip->sizes = ip_sizes;
    ip->translate = ip_translate;
    ip->destroy = ip_destroy;
    return ip;
}
