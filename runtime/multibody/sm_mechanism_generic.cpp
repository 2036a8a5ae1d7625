// The generic operations of the mechanism solver record, the default mechanism methods and
// the mechanism diagnostics.
#include <cstring>

#include "runtime/engine/ne_diag_tree.h"
#include "runtime/foundation/core/pm_allocator.h"
#include "runtime/multibody/sm_mechanism_system.h"

// Fills a full compressed-column pattern of n columns by m rows: column c starts at c * m and
// lists rows 0 to m - 1. For n = 2 and m = 3, jc becomes 0, 3, 6 and ir becomes 0, 1, 2, 0, 1, 2,
// so ir must hold at least n * m entries.
const char* sm_dense_pattern_fill(NeSolver*, const NeDaeArgs*, void* result, NeDiagTree*) {
    auto* p = static_cast<PmSparsityPattern*>(result);
    const size_t n = p->n, m = p->m;
    for (size_t c = 0; c <= n; ++c) p->jc[c] = static_cast<int32_t>(c * m);
    for (size_t c = 0; c < n; ++c)
        for (size_t r = 0; r < m; ++r) p->ir[c * m + r] = static_cast<int32_t>(r);
    return nullptr;
}

// These three overloads report success (null or 0) and leave any result untouched. They fill the
// output and operation slots that a mechanism has nothing to compute for.
const char* sm_solver_zero_stub(NeSolver*, const NeDaeArgs*, void*, NeDiagTree*) { return nullptr; }
int32_t sm_solver_zero_stub(NeSolver*, NeDaeArgs*) { return 0; }
void sm_solver_zero_stub(NeSolver*, const NeDaeArgs*) {}

// Makes two passes over a column-major mask, where entry c * rows + j is row j of column c. The
// first pass counts the set bytes to size the pattern, and the second records each set row. For
// rows = 2, columns = 2 and mask {1, 0, 1, 1}, nnz is 3, jc is 0, 1, 3 and ir is 0, 0, 1. Returns
// null when the pattern cannot be allocated.
PmSparsityPattern* sm_mask_pattern_build(uint64_t rows, uint64_t columns, const uint8_t* mask,
                                         PmAllocator* a) {
    uint64_t nnz = 0;
    for (uint64_t i = 0; i < rows * columns; ++i) nnz += mask[i] != 0;
    PmSparsityPattern* p = pm_pattern_new(nnz, rows, columns, a);
    if (!p) return nullptr;
    int32_t next = 0;
    for (uint64_t c = 0; c < columns; ++c) {
        p->jc[c] = next;
        for (uint64_t j = 0; j < rows; ++j)
            if (mask[c * rows + j]) p->ir[next++] = static_cast<int32_t>(j);
    }
    p->jc[columns] = next;
    return p;
}

// The pattern has y = output_count rows and u = input_count * input_width columns, read from the
// mechanism's feedthrough mask. It is built in a temporary from the default allocator and copied
// into the caller's result.
const char* sm_mechanism_feedthrough_pattern(NeSolver* s, const NeDaeArgs*, void* result,
                                             NeDiagTree*) {
    const SmGeneratedMechanism* m = sm_mechanism_of(s);
    const uint64_t u = m->input_count * m->input_width, y = m->output_count;
    auto* out = static_cast<PmSparsityPattern*>(result);
    // A mask shorter than y x u (a plant that sized it by another count) reads as unset.
    if (m->feedthrough_mask.count < y * u) {
        // Every column start, including the end marker at n, is set to 0, so the result holds no
        // entries.
        for (size_t c = 0; c <= out->n; ++c) out->jc[c] = 0;
        return nullptr;
    }
    PmSparsityPattern* p =
        sm_mask_pattern_build(y, u, m->feedthrough_mask.data, pm_default_allocator());
    if (!p) return nullptr;
    pm_pattern_copy(out, p);
    pm_pattern_free(p, pm_default_allocator());
    return nullptr;
}

// Copies at most input_count integers, one per input, limited by the stored integers and the
// output length, then zero-fills up to u entries. For input_count 2, input_width 3, input_ints {5,
// 7} and an output of 6, the result is 5, 7, 0, 0, 0, 0. Empty input_ints gives all zeros.
const char* sm_copy_input_ints(NeSolver* s, const NeDaeArgs*, void* result, NeDiagTree*) {
    const SmGeneratedMechanism* m = sm_mechanism_of(s);
    auto* out = static_cast<PmIntVector*>(result);
    const uint64_t u = m->input_count * m->input_width;
    uint64_t i = 0;
    for (; i < m->input_count && i < m->input_ints.count && i < out->count; ++i)
        out->data[i] = m->input_ints.data[i];
    for (; i < u && i < out->count; ++i) out->data[i] = 0;
    return nullptr;
}

// Installed in both the second and third initial-solve slots. It notifies an attached object in
// this fixed order, with the first two calls given 1. Without an attached object nothing happens.
const char* sm_solver_attached_initial(NeSolver* s, NeDaeArgs*, NeDiagTree*) {
    if (SmAttachedObject* o = sm_mechanism_of(s)->attached_object) {
        o->ops->notify_first(o, 1);
        o->ops->notify_second(o, 1);
        o->ops->notify_third(o);
    }
    return nullptr;
}

// Hands the options' network identity to the attached object as a signed 64-bit value, then tells
// it the settings are done.
const char* sm_solver_attached_settings(NeSolver* s, const NeSolverOptions* options, NeDiagTree*) {
    if (SmAttachedObject* o = sm_mechanism_of(s)->attached_object) {
        o->ops->settings(o, static_cast<int64_t>(options->network_identity));
        o->ops->settings_done(o);
    }
    return nullptr;
}

// output_evaluation becomes 1 only when output_mode is 2 and evaluation_mode matches the flag:
// flag 0 needs evaluation_mode 1, and any nonzero flag needs evaluation_mode 0. For example,
// output_mode 2, evaluation_mode 0 and flag 5 give 1.
void sm_solver_output_mode(NeSolver* s, uint64_t flag) {
    SmGeneratedMechanism* m = sm_mechanism_of(s);
    m->output_evaluation = m->output_mode == 2 && m->evaluation_mode == (flag == 0 ? 1 : 0);
}

// Runs at the end of outputs and clears dynamics_cached, so the next reader of that flag finds no
// cached dynamics.
void sm_solver_outputs_done(NeSolver* s) { sm_mechanism_of(s)->dynamics_cached = 0; }

int32_t sm_mechanism_noop(NeSolver*, void*, void*, void*) { return 0; }
int32_t sm_mechanism_zero(NeSolver*, const NeDaeArgs*, void*) { return 0; }

// With a tree, the result is whatever ne_diag_add_literal returns for the id and text, added at
// position 0.
const char* sm_raise_diagnostic(const char* id, const char* text, NeDiagTree* tree) {
    // Without a tree the report has nowhere to go; the caller still sees a failure.
    if (!tree) return id ? id : "";
    return ne_diag_add_literal(tree, 0, id, text);
}

// Concatenates the pieces with no separator into the caller's buffer, which must hold their total
// length plus the terminator. Pieces "a" and "bc" give "abc".
const char* sm_raise_diagnostic_joined(const char* id, uint64_t count, const char* const* pieces,
                                       char* buffer, NeDiagTree* tree) {
    size_t at = 0;
    for (uint64_t i = 0; i < count; ++i) {
        const size_t len = std::strlen(pieces[i]);
        std::memcpy(buffer + at, pieces[i], len);
        at += len;
    }
    buffer[at] = '\0';
    return sm_raise_diagnostic(id, buffer, tree);
}
