// The range implicit problem: the system's equations restricted to states [a, b), solved
// on a working copy of the argument block.
#include "runtime/solvers/nonlinear/ne_implicit_problem.h"

#include <algorithm>

#include "runtime/foundation/sparse/pm_pattern_ops.h"

namespace {

// One evaluated vector and the range start it is read from.
struct RangePart {
    // work holds every one of P's rows as the evaluator writes them; the caller's range is the
    // part of that vector starting at row a.
    PmRealVector* work;
    NePatternEvaluator* evaluator;
    size_t a;
};

// The four problem callbacks share this state. Each callback first writes its unknowns and
// parameters into block and then runs its evaluator, so every evaluation sees the values of the
// current call.
struct RangeState {
    NeDaeArgs* block;  // working copy of the residual evaluator's input block
    RangePart residual;
    PmRealVector* jac_values;  // on the full pattern
    NePatternEvaluator* jac_evaluator;
    const PmSparsityPattern* full;
    PmSparsityPattern* block_pattern;
    RangePart tolerance;
    NePatternEvaluator* update;
    PmAllocator* allocator;
};

// The implicit problem's private record.
struct RangeRecord {
    PmParamProblem* problem;
    size_t b;
    size_t a;
    PmAllocator* allocator;
};

RangeState* state_of(PmParamProblem* P) { return static_cast<RangeState*>(P->state); }

// Writes x into the variables from index a, and p into the integer discrete values from index 0,
// each clamped to the room left. With 10 variables, a = 6 and an x of 5 entries, only four entries
// are copied, to vars[6..10). Variables outside the range keep what ip_prepare copied in.
void set_up(RangeState* s, const PmIntVector* p, const PmRealVector* x) {
    const size_t a = s->residual.a;
    const size_t nx = std::min(x->count, s->block->vars.count - a);
    std::copy(x->data, x->data + nx, s->block->vars.data + a);
    const size_t np = std::min(p->count, s->block->int_discrete.count);
    std::copy(p->data, p->data + np, s->block->int_discrete.data);
}

// Evaluates the whole vector, then copies from row a as many entries as both out and the remaining
// rows allow. With 8 rows, a = 5 and an out of 3 entries, it copies rows 5, 6 and 7. If a is past
// the end, nothing is copied.
void read_range(RangePart& part, const NeDaeArgs* block, PmRealVector* out) {
    part.evaluator->evaluate(block, part.work, part.evaluator->state);
    const size_t n = std::min(out->count, part.work->count - std::min(part.a, part.work->count));
    std::copy(part.work->data + part.a, part.work->data + part.a + n, out->data);
}

void rp_residual(PmParamProblem* P, const PmIntVector* p, const PmRealVector* x, PmRealVector* F) {
    RangeState* s = state_of(P);
    set_up(s, p, x);
    read_range(s->residual, s->block, F);
}

void rp_jacobian(PmParamProblem* P, const PmIntVector* p, const PmRealVector* x, PmRealVector* J) {
    RangeState* s = state_of(P);
    set_up(s, p, x);
    s->jac_evaluator->evaluate(s->block, s->jac_values, s->jac_evaluator->state);
    const size_t a = s->residual.a;
    // The evaluator fills values in the full pattern's order. This call picks out the sub-block
    // that starts at row a and column a, giving J the layout the solver expects.
    pm_values_block(J, s->jac_values, s->full, a, s->full->m, a, s->full->n);
}

void rp_tolerance(PmParamProblem* P, const PmIntVector* p, const PmRealVector* x, PmRealVector* g) {
    RangeState* s = state_of(P);
    set_up(s, p, x);
    read_range(s->tolerance, s->block, g);
}

void rp_update(PmParamProblem* P, const PmIntVector* p_in, const PmRealVector* x,
               PmIntVector* p_out) {
    RangeState* s = state_of(P);
    set_up(s, p_in, x);
    // The update evaluator writes the new integer parameters straight into p_out, with no range
    // read out.
    s->update->evaluate(s->block, p_out, s->update->state);
}

// The block and pattern pointers are tested before freeing, so a partly built state from the
// constructor is released the same way. The evaluators and the full pattern belong to the caller
// and are left alone.
void state_free(RangeState* s) {
    PmAllocator* al = s->allocator;
    pm_real_vector_free(s->residual.work, al);
    pm_real_vector_free(s->jac_values, al);
    pm_real_vector_free(s->tolerance.work, al);
    if (s->block) ne_dae_args_free(s->block, al);
    if (s->block_pattern) pm_pattern_free(s->block_pattern, al);
    pm_release(al, s);
}

// Owned by the implicit problem, which frees it.
void rp_destroy(PmParamProblem*) {}

RangeRecord* record_of(const NeImplicitProblem* ip) { return static_cast<RangeRecord*>(ip->data); }

// Must run before solving. set_up overwrites only the range and the integer discrete values, so
// every other value of the working block comes from this copy of args. u is then seeded with
// vars[a..b).
void ip_prepare(NeImplicitProblem* ip, const NeDaeArgs* args, PmRealVector* u) {
    RangeRecord* r = record_of(ip);
    RangeState* s = state_of(r->problem);
    ne_dae_args_copy_values(s->block, args);
    const size_t n = std::min(u->count, r->b - r->a);
    std::copy(args->vars.data + r->a, args->vars.data + r->a + n, u->data);
}

// Rebuilds a full variable vector: args' variables first, then entries from a replaced by the
// solution. With a = 2 and u = {7, 8, 9}, work is args' variables with entries 2, 3 and 4 set to
// 7, 8 and 9.
void ip_finish(NeImplicitProblem* ip, const NeDaeArgs* args, const PmRealVector* u,
               PmRealVector* work) {
    RangeRecord* r = record_of(ip);
    const size_t nx = std::min(work->count, args->vars.count);
    std::copy(args->vars.data, args->vars.data + nx, work->data);
    const size_t n = std::min(u->count, r->b - r->a);
    std::copy(u->data, u->data + n, work->data + r->a);
}

NeDaeSizes* ip_sizes(NeDaeSizes* out, const NeImplicitProblem* ip) {
    RangeState* s = state_of(record_of(ip)->problem);
    return ne_dae_sizes_of_args(out, s->update->input_block(s->update));
}

void ip_translate(PmMethodStatistics* out, const NeImplicitProblem* ip,
                  const PmMethodStatistics* stats) {
    // Statistics rows use range numbering, and adding a moves them to full variable numbering. For
    // example, row 3 with a = 4 becomes 7. Negative entries are kept as they are.
    const auto a = static_cast<int32_t>(record_of(ip)->a);
    for (int i = 0; i < 5; ++i)
        out->rows[i] = stats->rows[i] >= 0 ? stats->rows[i] + a : stats->rows[i];
}

void ip_destroy(NeImplicitProblem* ip) {
    RangeRecord* r = record_of(ip);
    // The allocator is read before r is released. The state is freed first because it is reached
    // through r->problem.
    PmAllocator* al = r->allocator;
    state_free(state_of(r->problem));
    pm_release(al, r->problem);
    pm_release(al, r);
    pm_release(al, ip);
}

}  // namespace

NeImplicitProblem* ne_implicit_problem_create(NePatternEvaluator* E_F, NePatternEvaluator* E_J,
                                              NePatternEvaluator* E_g, NePatternEvaluator* E_u,
                                              const PmSparsityPattern* P, size_t a, size_t b,
                                              uint64_t c, PmAllocator* al) {
    // The unknowns are columns [a, b) of P, so b must equal P's column count and a must not exceed
    // its row count.
    if (a > b || b != P->n || a > P->m) return nullptr;
    auto* s = pm_alloc<RangeState>(al, 1);
    if (!s) return nullptr;
    s->allocator = al;
    s->block = ne_dae_args_clone(E_F->input_block(E_F), al);
    // The evaluators write every equation (P's rows); the range is read out of them.
    s->residual = {pm_real_vector_new(P->m, al), E_F, a};
    // Sized for every nonzero of P, because the Jacobian evaluator writes values for the full
    // pattern.
    s->jac_values = pm_real_vector_new(pm_pattern_nnz(P), al);
    s->jac_evaluator = E_J;
    s->full = P;
    // This is the pattern the solver sees: the range's own block of P.
    s->block_pattern = pm_pattern_block(P, a, b, a, b, al);
    s->tolerance = {pm_real_vector_new(P->m, al), E_g, a};
    s->update = E_u;
    auto* problem = pm_alloc<PmParamProblem>(al, 1);
    auto* rec = pm_alloc<RangeRecord>(al, 1);
    auto* ip = pm_alloc<NeImplicitProblem>(al, 1);
    // A single check after all the allocations; state_free copes with whichever pointers are still
    // missing.
    if (!s->block || !s->residual.work || !s->jac_values || !s->block_pattern ||
        !s->tolerance.work || !problem || !rec || !ip) {
        state_free(s);
        pm_release(al, problem);
        pm_release(al, rec);
        pm_release(al, ip);
        return nullptr;
    }
    *problem = {s,           s->block_pattern, c,         rp_residual,
                rp_jacobian, rp_tolerance,     rp_update, rp_destroy};
    *rec = {problem, b, a, al};
    *ip = {};
    ip->problem = problem;
    ip->data = rec;
    ip->prepare = ip_prepare;
    ip->finish = ip_finish;
    ip->sizes = ip_sizes;
    ip->translate = ip_translate;
    ip->destroy = ip_destroy;
    return ip;
}

PmIntVector* ne_record_class_vector(const NeVariableRecord* records, size_t count,
                                    PmAllocator* al) {
    PmIntVector* v = pm_int_vector_new(count, al);
    if (!v) return nullptr;
    // Without a table every entry keeps class 0.
    for (size_t i = 0; records && i < count; ++i) v->data[i] = records[i].priority;
    return v;
}

PmBoolVector* ne_mask_from_int_equal(const PmIntVector* vector, int32_t key, PmAllocator* al) {
    PmBoolVector* m = pm_bool_vector_new(vector->count, al);
    if (!m) return nullptr;
    // With vector {2, 0, 2} and key 2 the mask is {1, 0, 1}; an empty vector gives an empty mask.
    for (size_t i = 0; i < vector->count; ++i) m->data[i] = vector->data[i] == key;
    return m;
}
