// Output objects and their factory.
#include "runtime/simulator/ne_output_object.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "runtime/engine/ne_diag_tree.h"
#include "runtime/engine/ne_snapshot.h"
#include "runtime/simulator/ne_instance_matrices.h"
#include "runtime/simulator/ne_linear_model.h"

namespace {

// Valid only for instances built by object_create, whose priv always points at an
// NeOutputObjectPrivate.
NeOutputObjectPrivate* priv(NeSimInstance* self) {
    return static_cast<NeOutputObjectPrivate*>(self->priv);
}

// The solver reference is taken in ne_output_object_factory_create and dropped in factory_destroy.
// The allocator serves the factory, this record and every object the factory builds.
struct FactoryPrivate {
    NeSolver* solver;  // one reference
    PmAllocator* allocator;
};

// Stands in for the initialize slot and returns 0 without reading any argument.
int32_t initialize_nothing(NeSimInstance*, const NeSolverOptions*, NeDiagTree*, NeSimCallback,
                           NeSimCallback, void*) {
    return 0;
}
// Restoring a snapshot succeeds and changes nothing, which matches ne_output_object_simstate_get
// handing out an empty snapshot.
int32_t restore_nothing(NeSnapshot*, NeSimInstance*, NeDiagTree*) { return 0; }
void descriptors_nothing(NeSimInstance*, void*) {}
void noop(NeSimInstance*) {}

// The incidence pattern of outputs and inputs, evaluated once (output 17, or 16
// when 17 has no evaluator); NULL when the record has neither.
PmSparsityPattern* incidence(NeSolver* s, PmAllocator* a) {
    // Output 17 wins when it has an evaluator, otherwise output 16 is used, otherwise k is -1. The
    // cleanup in object_create repeats this same choice to pick the matching free slot.
    const int k =
        s->output[NE_SOLVER_OUT17_Y_BLOCKS_PATTERN] != nullptr ? NE_SOLVER_OUT17_Y_BLOCKS_PATTERN
        : s->output[NE_SOLVER_OUT16_DYDU_PATTERN] != nullptr   ? NE_SOLVER_OUT16_DYDU_PATTERN
                                                               : -1;
    // An evaluator without an allocate function for the same slot also yields NULL.
    if (k < 0 || s->allocate[k] == nullptr) return nullptr;
    auto* pattern = static_cast<PmSparsityPattern*>(s->allocate[k](s, a));
    // The tree exists only to receive the evaluator's diagnostics; it is destroyed whether or not
    // evaluation succeeded, so those messages are dropped.
    NeDiagTree* tree = pattern != nullptr ? ne_diag_tree_create(a) : nullptr;
    // Evaluators return NULL on success, so ok means the pattern was allocated, the tree was made
    // and evaluation succeeded.
    const bool ok = tree != nullptr && s->output[k](s, nullptr, pattern, tree) == nullptr;
    if (tree != nullptr) tree->destroy(tree);
    // A pattern that was allocated but not filled is returned through the free function of the
    // same slot k.
    if (!ok && pattern != nullptr) {
        s->free[k](pattern, a);
        return nullptr;
    }
    return pattern;
}

// Called both by ne_output_object_destroy and by each failure path of object_create.
void free_object(NeSimInstance* h) {
    NeOutputObjectPrivate* p = priv(h);
    // The allocator and solver are read out first because p itself is released before them.
    PmAllocator* a = p->allocator;
    NeSolver* s = p->solver;
    if (p->all_outputs != nullptr) s->free[NE_SOLVER_OUT13_OUTPUTS](p->all_outputs, a);
    pm_bool_vector_release(&p->mask, a);
    pm_int_vector_release(&p->kept, a);
    pm_real_vector_release(&p->cache, a);
    pm_int_vector_release(&p->ports, a);
    pm_bool_vector_release(&p->feedthrough, a);
    ne_block_input_unpacker_free(p->unpacker);
    pm_expr_destroy(p->matrix_b);
    pm_expr_destroy(p->matrix_a);
    ne_linear_model_free(p->linear_model);
    pm_release(a, p);
    // Drops the reference that object_create took with ne_solver_add_ref.
    ne_solver_release(s);
    pm_release(a, h);
}

// Builds the instance for one output block: the block's output mask, the port widths, the
// feedthrough flags, the optional Jacobians and linear model, and then the function slots. Any
// failure frees everything built so far and returns NULL.
NeOutputObject* object_create(NeSolver* s, int64_t block, PmAllocator* a) {
    auto* h = pm_alloc<NeSimInstance>(a, 1);
    auto* p = pm_alloc<NeOutputObjectPrivate>(a, 1);
    if (h == nullptr || p == nullptr) {
        pm_release(a, h);
        pm_release(a, p);
        return nullptr;
    }
    h->priv = p;
    p->allocator = a;
    p->solver = ne_solver_add_ref(s);
    p->block = block;

    NeDaeSizes sizes;
    ne_solver_args_sizes(&sizes, s);
    // second_order configures the unpacker and also folds the incidence columns in step 2.
    const bool second_order = s->w4_input_blocks == 2;
    const size_t outputs = s->w5_outputs;
    p->unpacker = ne_block_input_unpacker_create(&sizes, second_order, a);
    p->all_outputs = static_cast<PmRealVector*>(s->allocate[NE_SOLVER_OUT13_OUTPUTS](s, a));
    // Each init call contributes its nonzero failure code through |=, so a single check covers
    // several allocations.
    int failed = p->unpacker == nullptr || p->all_outputs == nullptr;
    failed |= pm_bool_vector_init(&p->mask, outputs, a);
    if (failed) {
        free_object(h);
        return nullptr;
    }
    // 1. The output mask.
    size_t count = 0;
    // first is the index of the block's first output, or -1 when the block owns none.
    long first = -1;
    const PmIntVector* partition = s->w63_output_partition;
    for (size_t i = 0; i < outputs; ++i) {
        // An output is the block's only when a partition exists, covers index i, and holds this
        // block id there. Example: partition {0,1,1,0} with block 1 gives mask {0,1,1,0}, count 2,
        // first 1.
        const bool mine =
            partition != nullptr && i < partition->count && partition->data[i] == block;
        p->mask.data[i] = mine;
        if (mine && first < 0) first = static_cast<long>(i);
        count += mine;
    }
    const size_t signals = p->unpacker->signals->signal_count;
    const size_t ports = p->unpacker->port_count;
    // cache and kept hold one slot per owned output; ports and feedthrough hold one slot per input
    // port.
    failed |= pm_real_vector_init(&p->cache, count, a);
    failed |= pm_int_vector_init(&p->kept, count, a);
    failed |= pm_int_vector_init(&p->ports, ports, a);
    failed |= pm_bool_vector_init(&p->feedthrough, ports, a);
    if (failed) {
        free_object(h);
        return nullptr;
    }
    // Continuing the example, kept becomes {1,2}.
    for (size_t i = 0, j = 0; i < outputs; ++i)
        if (p->mask.data[i]) p->kept.data[j++] = static_cast<int32_t>(i);
    // Writes entries 0 to signals-1, plus entry signals when packed state is present, so
    // port_count must cover those entries.
    for (size_t i = 0; i < signals; ++i) p->ports.data[i] = NE_SIGNAL_WIDTH;
    if (p->unpacker->packed_present)
        p->ports.data[signals] = static_cast<int32_t>(p->unpacker->packed_width);
    // 2. Feedthrough: the signals that reach the block's first output.
    if (first >= 0) {
        // Only the column of the block's first output is read, so signals that reach only its
        // later outputs are not marked.
        PmSparsityPattern* inc = incidence(s, a);
        PmSparsityPattern* t =
            inc != nullptr ? ne_pattern_transpose_folded(inc, second_order, a) : nullptr;
        // Example: if column first lists signals {0,2} and signals is 3, feedthrough becomes
        // {1,0,1}. Indices at or beyond signals are ignored.
        if (t != nullptr && static_cast<size_t>(first) < t->n)
            for (int32_t k = t->jc[first]; k < t->jc[first + 1]; ++k)
                if (static_cast<size_t>(t->ir[k]) < signals) p->feedthrough.data[t->ir[k]] = 1;
        if (t != nullptr) pm_pattern_free(t, a);
        // The free slot is chosen by the same rule incidence used, so the pattern goes back to the
        // function that allocated it.
        if (inc != nullptr)
            s->free[s->output[NE_SOLVER_OUT17_Y_BLOCKS_PATTERN] != nullptr
                        ? NE_SOLVER_OUT17_Y_BLOCKS_PATTERN
                        : NE_SOLVER_OUT16_DYDU_PATTERN](inc, a);
        // Without its transpose the feedthrough would read as none.
        if (inc != nullptr && t == nullptr) {
            free_object(h);
            return nullptr;
        }
    }
    // The packed-state port is always marked as feedthrough, whatever the incidence pattern says.
    if (p->unpacker->packed_present) p->feedthrough.data[signals] = 1;

    // 3. Matrices B and A over the block's outputs (NULL when absent).
    p->matrix_b = ne_output_matrix_b_create(s, &p->mask, a);
    p->matrix_a = ne_output_matrix_a_create(s, &p->mask, a);
    // Each matrix the record gives is missing only when memory ran out: an object without it
    // would tell the host it has no such Jacobian.
    if ((ne_output_matrix_b_given(s) && p->matrix_b == nullptr) ||
        (s->op125_hook6 != nullptr && p->matrix_a == nullptr)) {
        free_object(h);
        return nullptr;
    }
    // 4. With a linear model the outputs come from it: slot 3 stays empty.
    p->linear_model = ne_linear_model_create_masked(s, &p->mask, a);
    NeInstanceSizes& z = p->sizes;
    z.output_width = count;
    // These counts are the minimum buffer lengths that the values operations check for.
    if (p->matrix_b != nullptr) z.matrix_b_nnz = pm_pattern_nnz(p->matrix_b->pattern);
    if (p->matrix_a != nullptr) z.matrix_a_nnz = pm_pattern_nnz(p->matrix_a->pattern);
    z.sample_rates_plus_1 = 1;
    // Entry 1 is set when there is no A, entry 2 when there is no B, and entry 4 when the solver's
    // outputs are not affine. Example: with B and no A on affine outputs, caps is
    // {1,1,0,1,0,0,0,0}.
    const uint8_t caps[8] = {
        1, p->matrix_a == nullptr, p->matrix_b == nullptr, 1, !s->f4_outputs_affine, 0, 0, 0};
    std::memcpy(z.capability, caps, sizeof caps);
    // The sizes point into this object's own vectors, so they stay valid only while the object
    // lives.
    z.input_ports = &p->ports;
    z.input_flags = &p->feedthrough;

    // Slots that have no meaning for an output block all share the op that returns 0.
    NeSimOp nothing = ne_output_object_nothing;
    h->op1_reserved = h->op2_mass_pattern = h->op4_update = h->op5_project = nothing;
    h->op6_mass_values = h->op7_derivatives = h->op8_explicit_derivatives = nothing;
    h->op9_zero_crossings = h->op14_algebraic_residual = h->op15_equation_tolerances = nothing;
    h->op16_start_vectors = nothing;
    if (p->linear_model == nullptr) h->op3_outputs = ne_output_object_outputs;
    // The pattern and values ops dereference matrix_a without a check, so they are installed only,
    // and always together, when the matrix exists. The same holds for B below.
    if (p->matrix_a != nullptr) {
        h->op10_matrix_a_values = ne_output_object_matrix_a_values;
        h->op12_matrix_a_pattern = ne_output_object_matrix_a_pattern;
    }
    if (p->matrix_b != nullptr) {
        h->op11_matrix_b_values = ne_output_object_matrix_b_values;
        h->op13_matrix_b_pattern = ne_output_object_matrix_b_pattern;
    }
    h->op17_sizes = ne_output_object_sizes;
    h->op18_state_descriptors = descriptors_nothing;
    h->op19_sample_times = ne_output_object_sample_times;
    h->op20_initialize = initialize_nothing;
    h->op21_linear_model = ne_output_object_linear_model;
    h->op22_switched_linear_data = ne_output_object_switched_linear_data;
    h->op24_destroy = ne_output_object_destroy;
    h->op25_simstate_get = ne_output_object_simstate_get;
    h->op26_simstate_set = restore_nothing;
    h->op37_noop = noop;
    return h;
}

// Every item gets its own object over the shared solver; object_create takes a separate reference.
NeOutputObject* factory_create(NeOutputObjectFactory* f, NeSimItem item) {
    auto* fp = static_cast<FactoryPrivate*>(f->priv);
    return object_create(fp->solver, item.output_block, fp->allocator);
}

// Objects built earlier hold their own solver references, so they can outlive the factory.
void factory_destroy(NeOutputObjectFactory* f) {
    auto* fp = static_cast<FactoryPrivate*>(f->priv);
    PmAllocator* a = fp->allocator;
    ne_solver_release(fp->solver);
    pm_release(a, fp);
    pm_release(a, f);
}

}  // namespace

// The solver reference is taken only after both allocations succeed, so the failure path has no
// reference to drop.
NeOutputObjectFactory* ne_output_object_factory_create(NeSolver* solver, PmAllocator* a) {
    auto* f = pm_alloc<NeOutputObjectFactory>(a, 1);
    auto* fp = pm_alloc<FactoryPrivate>(a, 1);
    if (f == nullptr || fp == nullptr) {
        pm_release(a, f);
        pm_release(a, fp);
        return nullptr;
    }
    fp->solver = ne_solver_add_ref(solver);
    fp->allocator = a;
    f->priv = fp;
    f->create = factory_create;
    f->destroy = factory_destroy;
    return f;
}

// Example with fold set, m=2 and n=4: inputs is 2. If column 0 has row 0 and column 2 has rows 0
// and 1, then column 2 folds to signal 0, reach[0] is {0}, reach[1] is {0}, and the result has nnz
// 2.
PmSparsityPattern* ne_pattern_transpose_folded(const PmSparsityPattern* pattern, int fold,
                                               PmAllocator* a) {
    const size_t outputs = pattern->m;
    // With fold set and n odd, the last column maps to signal == inputs and is skipped at the
    // check below. Example: n=5 gives inputs 2, and j=4 maps to signal 2.
    const size_t inputs = fold ? pattern->n / 2 : pattern->n;
    // The signals of each output, merged where both halves of a signal reach it.
    std::vector<std::vector<int32_t>> reach;
    // Growing the vectors may throw std::bad_alloc, which is turned into the NULL return. The
    // later sort and unique calls do not allocate.
    try {
        reach.resize(outputs);
        for (size_t j = 0; j < pattern->n; ++j) {
            const size_t signal = fold && j >= inputs ? j - inputs : j;
            if (signal >= inputs) continue;
            // Row indices at or beyond m are dropped instead of indexing reach out of bounds.
            for (int32_t k = pattern->jc[j]; k < pattern->jc[j + 1]; ++k)
                if (static_cast<size_t>(pattern->ir[k]) < outputs)
                    reach[pattern->ir[k]].push_back(static_cast<int32_t>(signal));
        }
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    size_t nnz = 0;
    // Each column ends up sorted and free of repeats, so a signal reached through both halves is
    // counted once in nnz.
    for (auto& r : reach) {
        std::sort(r.begin(), r.end());
        r.erase(std::unique(r.begin(), r.end()), r.end());
        nnz += r.size();
    }
    PmSparsityPattern* t = pm_pattern_new(nnz, inputs, outputs, a);
    if (t == nullptr) return nullptr;
    // Column o starts at the running count k, and the final jc entry closes the last column at
    // nnz.
    size_t k = 0;
    for (size_t o = 0; o < outputs; ++o) {
        t->jc[o] = static_cast<int32_t>(k);
        for (int32_t i : reach[o]) t->ir[k++] = i;
    }
    t->jc[outputs] = static_cast<int32_t>(k);
    return t;
}

// Shared by every slot of an output object that has no work to do; it returns success.
int32_t ne_output_object_nothing(NeSimInstance*, NeSimData*, NeDiagTree*) { return 0; }

namespace {

// The block's argument block over the data's time and inputs; the items of a kept record
// (own, from ne_sim_data_kept_items) are read in place. Inlined: this runs at every outputs
// pass.
[[gnu::always_inline]] inline NeDaeArgs* unpack_inputs(NeOutputObjectPrivate* p, NeSimData* data,
                                                       NeSimDataPrivate* own) {
    // Apart, so that where this is inlined the kept record's views are known to be there.
    if (own != nullptr) {
        // These views point straight at the kept record's fields, without going through the
        // accessor calls.
        const NeBlockViews views{&own->time, &own->inputs, &own->input_offsets};
        return ne_block_input_unpacker_unpack(p->unpacker, &views);
    }
    // Otherwise the views come from the data's installed accessors.
    const NeBlockViews views{data->time(data), data->inputs(data), data->input_offsets(data)};
    return ne_block_input_unpacker_unpack(p->unpacker, &views);
}

}  // namespace

// Flattened: the block unpacker's call and the views it takes through memory cost more than its
// work at every outputs pass.
[[gnu::flatten]] int32_t ne_output_object_outputs(NeSimInstance* self, NeSimData* data,
                                                  NeDiagTree* tree) {
    // With flag 2 set, this replays the block's outputs from the last full call. Otherwise it runs
    // the solver's output-13 evaluator over all network outputs and picks out this block's entries
    // through kept.
    NeOutputObjectPrivate* p = priv(self);
    NeSolver* s = p->solver;
    // A record whose owner keeps the installed accessors is read in place: this runs at every
    // outputs pass.
    NeSimDataPrivate* own = ne_sim_data_kept_items(data);
    NeSimView* out = own != nullptr ? &own->outputs : data->outputs(data);
    // k is the smaller of the view's length and the cache's length, or 0 when the view has no
    // buffer. Example: a view of 5 with a cache of 3 gives 3; a view of 2 gives 2.
    const size_t k = out->data == nullptr          ? 0
                     : out->count < p->cache.count ? out->count
                                                   : p->cache.count;
    if (ne_sim_data_flag_of(data, own, 2) != 0) {
        // The cached values are copied without evaluating anything; the solver hook and the
        // unpacker are not called.
        if (k > 0) std::memcpy(out->data, p->cache.data, k * sizeof(double));
        return 0;
    }
    // The hook receives the block id before the evaluation.
    if (s->op210_before_outputs != nullptr)
        s->op210_before_outputs(s, static_cast<uint64_t>(p->block));
    NeDaeArgs* args = unpack_inputs(p, data, own);
    // A missing output-13 evaluator counts as a failure, like an evaluator that returns a
    // diagnostic.
    if (s->output[NE_SOLVER_OUT13_OUTPUTS] == nullptr ||
        s->output[NE_SOLVER_OUT13_OUTPUTS](s, args, p->all_outputs, tree) != nullptr)
        return -1;
    // The block's outputs gathered into the cache and the caller's view in one pass (the view
    // may be shorter than the cache, never longer).
    const double* all = p->all_outputs->data;
    const int32_t* kept = p->kept.data;
    double* cache = p->cache.data;
    double* to = out->data;
    size_t j = 0;
    // Example: kept {1,2}, all {a,b,c,d} and k 1 set to[0] and cache[0] to b, and then cache[1] to
    // c. The cache is always refilled in full for later replays.
    for (; j < k; ++j) to[j] = cache[j] = all[kept[j]];
    for (; j < p->kept.count; ++j) cache[j] = all[kept[j]];
    return 0;
}

// The view receives the matrix's own arrays, not a copy, so it stays valid only while this object
// lives.
int32_t ne_output_object_matrix_a_pattern(NeSimInstance* self, NeSimData* data, NeDiagTree*) {
    NeOutputObjectPrivate* p = priv(self);
    const PmSparsityPattern* m = p->matrix_a->pattern;
    *data->matrix_a_pattern(data) = NeSimPatternView{m->n, m->m, m->jc, m->ir};
    // Index 0 records A; the B pattern op sets index 1.
    p->pattern_written[0] = 1;
    return 0;
}

// Rejects a missing or short buffer before unpacking; when nnz is 0 any buffer is accepted.
int32_t ne_output_object_matrix_a_values(NeSimInstance* self, NeSimData* data, NeDiagTree* tree) {
    NeOutputObjectPrivate* p = priv(self);
    NeSolver* s = p->solver;
    NeSimView* v = data->matrix_a_values(data);
    const size_t nnz = p->sizes.matrix_a_nnz;
    if (nnz > 0 && (v->data == nullptr || v->count < nnz)) {
        ne_diag_add(tree, 0,
                    "The matrix A buffer handed to the simulator is missing or too short.");
        return -1;
    }
    NeDaeArgs* args = unpack_inputs(p, data, ne_sim_data_kept_items(data));
    // Integer discrete arguments are evaluated only when the solver has that evaluator and there
    // is at least one such argument.
    if (s->output[NE_SOLVER_OUT26_INT_ARGS] != nullptr && args->int_discrete.count > 0 &&
        s->output[NE_SOLVER_OUT26_INT_ARGS](s, args, &args->int_discrete, tree) != nullptr)
        return -1;
    // r wraps the caller's buffer, so the expression writes the values directly in place.
    PmRealVector r{nnz, v->data};
    return pm_expr_evaluate(p->matrix_a, args, &r) == 0 ? 0 : -1;
}

int32_t ne_output_object_matrix_b_pattern(NeSimInstance* self, NeSimData* data, NeDiagTree*) {
    NeOutputObjectPrivate* p = priv(self);
    const PmSparsityPattern* m = p->matrix_b->pattern;
    *data->matrix_b_pattern(data) = NeSimPatternView{m->n, m->m, m->jc, m->ir};
    p->pattern_written[1] = 1;
    return 0;
}

// Like the A values op, but without the integer-argument step.
int32_t ne_output_object_matrix_b_values(NeSimInstance* self, NeSimData* data, NeDiagTree* tree) {
    NeOutputObjectPrivate* p = priv(self);
    NeSimView* v = data->matrix_b_values(data);
    const size_t nnz = p->sizes.matrix_b_nnz;
    if (nnz > 0 && (v->data == nullptr || v->count < nnz)) {
        ne_diag_add(tree, 0,
                    "The matrix B buffer handed to the simulator is missing or too short.");
        return -1;
    }
    NeDaeArgs* args = unpack_inputs(p, data, ne_sim_data_kept_items(data));
    PmRealVector r{nnz, v->data};
    return pm_expr_evaluate(p->matrix_b, args, &r) == 0 ? 0 : -1;
}

// The copy shares the port and flag vectors with the object.
void ne_output_object_sizes(NeInstanceSizes* out, NeSimInstance* self) { *out = priv(self)->sizes; }

// Reports a single rate whose period is the solver's local step and whose offset is 0. Views
// without a buffer or with zero length are left alone.
void ne_output_object_sample_times(NeSimInstance* self, NeSimView* periods, NeSimView* offsets) {
    if (periods->data != nullptr && periods->count >= 1)
        periods->data[0] = priv(self)->solver->w37_local_step;
    if (offsets->data != nullptr && offsets->count >= 1) offsets->data[0] = 0.0;
}

NeLinearModel* ne_output_object_linear_model(NeSimInstance* self) {
    return priv(self)->linear_model;
}

// Forwards to the solver hook and returns 0 when the solver has none.
int32_t ne_output_object_switched_linear_data(NeSimInstance* self, void* a, void* b, void* c) {
    NeSolver* s = priv(self)->solver;
    return s->op132_switched_linear_data != nullptr ? s->op132_switched_linear_data(s, a, b, c) : 0;
}

// A NULL instance is ignored.
void ne_output_object_destroy(NeSimInstance* self) {
    if (self != nullptr) free_object(self);
}

// The state is always an empty snapshot, which matches restore_nothing.
NeSnapshot* ne_output_object_simstate_get(NeSimInstance*) { return ne_snapshot_create_empty(); }
