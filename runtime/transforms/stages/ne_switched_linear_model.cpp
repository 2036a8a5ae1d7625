// Building, updating and caching the switched-linear model.

#include "runtime/transforms/stages/ne_switched_linear_model.h"

#include <cstring>
#include <initializer_list>

#include "runtime/engine/ne_host_hooks.h"
#include "runtime/engine/ne_message_table.h"
#include "runtime/engine/ne_subsolver.h"
#include "runtime/foundation/sparse/pm_pattern.h"

// Private state of the model. The slots form a cache of linearisations, one per combination of the
// three integer key vectors. Buckets map a key's hash to a slot index. Slot 0 is never handed out,
// so a bucket holding 0 is empty.
struct NeSwitchedLinearModelPrivate {
    size_t n, n_d, m, p, o;
    size_t key_counts[3];  // vectors 1, 0 and 9
    NeSwitchedLinearSlot* slots;
    void* slot_storage;                   // every slot's vectors, one block
    PmSparsityPattern* slot_patterns[6];  // the matrices' patterns, every slot's
    // NE_SWITCHED_LINEAR_BUCKETS entries, indexed by ne_switched_linear_model_hash. Each holds the
    // slot index last filled for that hash, or 0.
    int32_t* buckets;
    // Round-robin cursor for the next slot to fill. It runs from 1 to NE_SWITCHED_LINEAR_SLOTS - 1
    // and then wraps back to 1.
    int32_t next;
    // Snapshots whose make_constant leaves are read by E, g and the six matrices. Each must be
    // reevaluated before whatever reads it is evaluated.
    PmExprSnapshot* jx;
    PmExprSnapshot* cx;
    PmExprSnapshot* g;
    PmMatrixExpr* matrix[6];
    // Dense n x n pattern giving the inverse constant its shape.
    PmSparsityPattern* full;
    PmRealVector* inverse;  // E^-1, n x n column-major
    // Factor record.
    PmMatrixExpr* e;
    PmRealVector* e_values;
    PmLinearSolver* lu;
    int32_t* matching;  // 5 n: the row matching of E's nonzero values and its search
    PmRealVector* unit;
    NeSystem* system;
    double tolerance;
    char* text;  // the host report's buffer
    PmAllocator* allocator;
};

namespace {

// Size of the buffer the host diagnostic hook writes its report into. The buffer is cleared to
// this length before each report.
constexpr size_t kTextSize = 16384;
// Message indices passed to ne_message and ne_diag_add.
constexpr size_t kSingular = 62, kHostText = 55;

NeSwitchedLinearModelPrivate* priv(const NeSwitchedLinearModel* m) { return m->private_record; }

// x behind vector 6's own entries, then u.
void copy_point(const NeSwitchedLinearModelPrivate* q, NeDaeArgs* args) {
    // Writes just past real_discrete.count. When args is the view made by
    // ne_switched_linear_view_args, count was cut to x_offset, so x and u land on the wrapper's
    // stored point [x* | u*].
    double* dst = args->real_discrete.data + args->real_discrete.count;
    if (q->n > 0) std::memcpy(dst, args->vars.data, q->n * sizeof(double));
    if (q->m > 0) std::memcpy(dst + q->n, args->inputs.data, q->m * sizeof(double));
}

// Pairs with slot_key by index: int_discrete with key1, modes with key0, and ints with key9.
const PmIntVector* key_vector(const NeDaeArgs* args, int i) {
    return i == 0 ? &args->int_discrete : i == 1 ? &args->modes : &args->ints;
}

PmIntVector** slot_key(NeSwitchedLinearSlot* s, int i) {
    return i == 0 ? &s->key1 : i == 1 ? &s->key0 : &s->key9;
}

// Compares only the shorter of each pair's lengths. An empty vector on either side matches
// anything, and a shorter input matches the slot's prefix.
bool key_equal(NeSwitchedLinearSlot* s, const NeDaeArgs* args) {
    for (int i = 0; i < 3; ++i) {
        const PmIntVector* k = *slot_key(s, i);
        const PmIntVector* v = key_vector(args, i);
        const size_t c = k->count < v->count ? k->count : v->count;
        if (c > 0 && std::memcmp(k->data, v->data, c * sizeof(int32_t)) != 0) return false;
    }
    return true;
}

// Copies only the shorter length, so slot entries beyond an input's count keep their earlier
// values.
void store_key(NeSwitchedLinearSlot* s, const NeDaeArgs* args) {
    for (int i = 0; i < 3; ++i) {
        PmIntVector* k = *slot_key(s, i);
        const PmIntVector* v = key_vector(args, i);
        const size_t c = k->count < v->count ? k->count : v->count;
        if (c > 0) std::memcpy(k->data, v->data, c * sizeof(int32_t));
    }
}

}  // namespace

// Without a tree, returns only the plain singular message. With a tree, it opens a node and asks
// the host hook to fill the cleared buffer. The host text is added only when the hook wrote
// something, since the cleared buffer starts with '\0'. It then returns the node's message.
const char* ne_switched_linear_model_report_singular(NeSwitchedLinearModel* self, NeDaeArgs* args,
                                                     NeDiagTree* tree) {
    NeSwitchedLinearModelPrivate* q = priv(self);
    if (tree == nullptr) return ne_message(kSingular);
    NeDiagNode* node = tree->new_node(tree);
    std::memset(q->text, 0, kTextSize);
    ne_call_diagnostic_hook(q->system, args, NeTextView{kTextSize, q->text},
                            ne_host_hooks()->h1_init_report, q->tolerance, 1);
    if (q->text[0] != '\0') ne_diag_add(tree, kHostText, ne_message(kHostText), q->text);
    return ne_diag_set_node(tree, node, kSingular, ne_message(kSingular));
}

namespace {

// Whether E's nonzero values match every column to a row of its own. Without such a matching
// every term of E's determinant holds a zero: E is singular, though the elimination fills the
// empty places and rounding can leave a pivot near 1e-17 there, which the factor accepts.
bool full_matching(const NeSwitchedLinearModelPrivate* q) {
    const size_t n = q->n;
    const PmSparsityPattern* p = q->e->pattern;
    const double* v = q->e_values->data;
    int32_t* column_of = q->matching;  // the column each row is matched to, or -1
    int32_t* seen = column_of + n;     // the last search that reached each row
    int32_t* path = seen + n;          // the column at each depth of the search
    int32_t* next = path + n;          // the entry each depth looks at next
    int32_t* row = next + n;           // the row each depth passed through
    // seen is stamped with the root column rather than reset per search, so a row counts as
    // visited only within the current root's search.
    for (size_t i = 0; i < n; ++i) column_of[i] = seen[i] = -1;
    // Looks for an augmenting path from each column in turn. Example: E with nonzeros only at
    // (0,0) and (0,1). Root 0 takes free row 0. Root 1 reaches row 0, follows it to column 0, and
    // finds no unseen row there. It backtracks to depth 0 with nothing left and returns false.
    for (size_t root = 0; root < n; ++root) {
        size_t depth = 0;
        path[0] = static_cast<int32_t>(root);
        next[0] = p->jc[root];
        bool found = false;
        while (!found) {
            const int32_t j = path[depth];
            int32_t e = next[depth];
            // Skips stored entries whose value is exactly zero, since the pattern can hold
            // explicit zeros. Also skips rows this search already reached.
            while (e < p->jc[j + 1] &&
                   (v[e] == 0.0 || seen[p->ir[e]] == static_cast<int32_t>(root)))
                ++e;
            if (e == p->jc[j + 1]) {
                // The root column has no augmenting path, so no matching covers every column.
                if (depth == 0) return false;
                --depth;
                continue;
            }
            next[depth] = e + 1;
            const int32_t i = p->ir[e];
            seen[i] = static_cast<int32_t>(root);
            row[depth] = i;
            if (column_of[i] < 0) {
                // Augments: each row on the path is reassigned to the column at its depth, and the
                // root's column gains its row.
                for (size_t d = 0; d <= depth; ++d) column_of[row[d]] = path[d];
                found = true;
            } else {
                ++depth;
                // The row is taken, so the search continues from the column it is matched to.
                path[depth] = column_of[i];
                next[depth] = p->jc[column_of[i]];
            }
        }
    }
    return true;
}

// Recomputes the linearisation into the current slot; NULL or the failure text.
const char* recompute(NeSwitchedLinearModel* self, NeDaeArgs* args, NeDiagTree* tree,
                      int32_t bucket) {
    NeSwitchedLinearModelPrivate* q = priv(self);
    NeSwitchedLinearSlot* s = self->current;
    // Counts every recompute, including failed ones. The stored flags are cleared because y* and
    // f* belong to the old contents.
    ++self->fills;
    s->outputs_stored = s->derivative_stored = 0;
    store_key(s, args);
    // E reads J_x through a constant leaf over this snapshot, so J_x must be refreshed before the
    // factor.
    q->jx->reevaluate(q->jx, args);
    if (ne_switched_linear_model_factor(self, args) != 1) {
        // The slot now holds this key: a bucket that named it for another combination must
        // not find it again as a hit.
        if (bucket >= 0) q->buckets[bucket] = 0;
        return ne_switched_linear_model_report_singular(self, args, tree);
    }
    // g is E^-1 times J_x and J_u, and its inverse leaf reads the inverse that the factor just
    // filled. Hence g comes after the factor and before the six matrices, which read g and cx.
    q->g->reevaluate(q->g, args);
    q->cx->reevaluate(q->cx, args);
    for (int i = 0; i < 6; ++i) pm_expr_evaluate(q->matrix[i], args, s->matrix[i].values);
    // Bucket -1 (real discrete states) records nothing, so that linearisation is never found
    // again.
    if (bucket >= 0) q->buckets[bucket] = static_cast<int32_t>(s - q->slots);
    // Records the point in the discrete states behind args' count.
    copy_point(q, args);
    return nullptr;
}

void model_destroy(NeSwitchedLinearModel* self) {
    NeSwitchedLinearModelPrivate* q = priv(self);
    PmAllocator* a = q->allocator;
    // Expressions first, since their constant leaves point into the snapshots and the inverse.
    for (PmMatrixExpr* e : q->matrix) pm_expr_destroy(e);
    pm_expr_destroy(q->e);
    // Constant leaves above borrow the snapshots' values and the inverse: those go last.
    for (PmExprSnapshot* s : {q->g, q->cx, q->jx})
        if (s) s->destroy(s);
    pm_release(a, q->slots);
    pm_release(a, q->slot_storage);
    for (PmSparsityPattern* p : q->slot_patterns)
        if (p) pm_pattern_free(p, a);
    pm_release(a, q->buckets);
    if (q->full) pm_pattern_free(q->full, a);
    for (PmRealVector* v : {q->inverse, q->e_values, q->unit})
        if (v) pm_real_vector_free(v, a);
    pm_linear_solver_destroy(q->lu);
    pm_release(a, q->text);
    pm_release(a, q->matching);
    // The private record and the model itself are freed last.
    a->release(a, q);
    a->release(a, self);
}

// Carves the slots' vectors from one block: one allocation to make and one to free, where
// the slots' own vectors would be thousands of each. Headers first, then the doubles, then the
// integers, so that each part stays aligned.
struct SlotCarver {
    PmRealVector* reals;
    PmIntVector* ints;
    double* doubles;
    int32_t* integers;

    static constexpr size_t kReals = 10, kInts = 3;  // y*, f*, x*, u*, six values; three keys
    // Doubles per slot: o for y*, n_d for f*, n for x*, m for u*, plus each matrix's nonzeros.
    // Example: o=2, n_d=3, n=5, m=1 and 20 nonzeros give 31.
    static size_t doubles_per_slot(const NeSwitchedLinearModelPrivate* q) {
        size_t count = q->o + q->n_d + q->n + q->m;
        for (const PmMatrixExpr* e : q->matrix) count += pm_pattern_nnz(e->pattern);
        return count;
    }
    static size_t bytes(const NeSwitchedLinearModelPrivate* q) {
        const size_t ints = q->key_counts[0] + q->key_counts[1] + q->key_counts[2];
        return NE_SWITCHED_LINEAR_SLOTS *
               (kReals * sizeof(PmRealVector) + kInts * sizeof(PmIntVector) +
                doubles_per_slot(q) * sizeof(double) + ints * sizeof(int32_t));
    }
    // Lays out three regions: all slots' ten real headers and three int headers, then all doubles,
    // then all integers. build_slot must take exactly the counts that bytes assumed, in any order
    // within each region.
    SlotCarver(void* block, const NeSwitchedLinearModelPrivate* q) {
        reals = static_cast<PmRealVector*>(block);
        ints = reinterpret_cast<PmIntVector*>(reals + NE_SWITCHED_LINEAR_SLOTS * kReals);
        doubles = reinterpret_cast<double*>(ints + NE_SWITCHED_LINEAR_SLOTS * kInts);
        integers =
            reinterpret_cast<int32_t*>(doubles + NE_SWITCHED_LINEAR_SLOTS * doubles_per_slot(q));
    }
    // Points the next header at the next unused doubles and advances past both.
    PmRealVector* real(size_t count) {
        *reals = {count, doubles};
        doubles += count;
        return reals++;
    }
    PmIntVector* integer(size_t count) {
        *ints = {count, integers};
        integers += count;
        return ints++;
    }
};

void build_slot(NeSwitchedLinearSlot* s, const NeSwitchedLinearModelPrivate* q, uint64_t p,
                uint64_t n_plus_p, uint64_t discrete_size, uint64_t word12, SlotCarver* carve) {
    s->x_offset = p;
    s->u_offset = n_plus_p;
    s->discrete_size = discrete_size;
    // word12 is stored as given.
    s->int_extras = word12;
    s->y_star = carve->real(q->o);
    s->f_star = carve->real(q->n_d);
    // u* right behind x*, as among the record's discrete states: one comparison takes both.
    s->x_star = carve->real(q->n);
    s->u_star = carve->real(q->m);
    for (int i = 0; i < 6; ++i) {
        s->matrix[i].pattern = q->slot_patterns[i];
        // Each slot's values are sized to its expression's pattern, so they match the pattern
        // shared through slot_patterns.
        s->matrix[i].values = carve->real(pm_pattern_nnz(q->matrix[i]->pattern));
    }
    for (int i = 0; i < 3; ++i) *slot_key(s, i) = carve->integer(q->key_counts[i]);
}

}  // namespace

NeSwitchedLinearModel* ne_switched_linear_model_create(NeSolver* solver, NeSystem* system,
                                                       double tolerance,
                                                       const PmLinearSolverKind* kind, uint64_t p,
                                                       uint64_t n_plus_p, uint64_t discrete_size,
                                                       uint64_t word12, uint64_t word10,
                                                       PmAllocator* a) {
    // If either allocation fails, the other is released and NULL is returned.
    auto* self = pm_alloc<NeSwitchedLinearModel>(a, 1);
    auto* q = self ? pm_alloc<NeSwitchedLinearModelPrivate>(a, 1) : nullptr;
    if (q == nullptr) {
        pm_release(a, self);
        return nullptr;
    }
    self->private_record = q;
    q->allocator = a;
    q->system = system;
    q->tolerance = tolerance;
    const size_t n = solver->w0_variables, nd = solver->w1_differential, m = solver->w3_inputs;
    const size_t o = solver->w5_outputs;
    q->n = n, q->n_d = nd, q->m = m, q->p = solver->w2_discrete_states, q->o = o;
    q->key_counts[0] = solver->w9_int_args;
    q->key_counts[1] = solver->w10_modes;
    q->key_counts[2] = solver->w12_int_extras;
    // Starting at 1 keeps slot 0 unused, so a bucket value of 0 can mean empty.
    q->next = 1;

    PmMatrixExpr* M = ne_solver_output_evaluator_create(solver, NE_SOLVER_OUT0_MASS_PATTERN,
                                                        NE_SOLVER_OUT1_MASS_VALUES, a);
    q->jx =
        pm_expr_snapshot_new(ne_solver_output_evaluator_create(solver, NE_SOLVER_OUT7_DFDX_PATTERN,
                                                               NE_SOLVER_OUT8_DFDX_VALUES, a),
                             a);
    PmMatrixExpr* Ju = ne_solver_output_evaluator_create(solver, NE_SOLVER_OUT9_DFDU_PATTERN,
                                                         NE_SOLVER_OUT10_DFDU_VALUES, a);
    q->cx =
        pm_expr_snapshot_new(ne_solver_output_evaluator_create(solver, NE_SOLVER_OUT14_DYDX_PATTERN,
                                                               NE_SOLVER_OUT15_DYDX_VALUES, a),
                             a);
    PmMatrixExpr* Du = ne_solver_output_evaluator_create(solver, NE_SOLVER_OUT16_DYDU_PATTERN,
                                                         NE_SOLVER_OUT18_DYDU_VALUES, a);
    // The inverse is held dense: E^-1 is generally full even when E is sparse.
    q->full = pm_pattern_new_full(n, n, a);
    q->inverse = pm_real_vector_new(n * n, a);
    bool ok = M && q->jx && Ju && q->cx && Du && q->full && q->inverse;
    if (ok) {
        // Each call makes a fresh constant leaf over the snapshot, because every expression below
        // takes one for its own.
        auto jx = [&] { return q->jx->make_constant(q->jx); };
        auto cx = [&] { return q->cx->make_constant(q->cx); };
        // E = M - (J_x algebraic columns, in place).
        q->e = pm_expr_sum(
            M, pm_matfun_scaled(-1.0, pm_expr_block_keep_shape(jx(), 0, n, nd, n, a), a), a);
        // Ownership of M has passed into E. Clearing it stops the destroy below from freeing it
        // again. The same holds for Ju and Du.
        M = nullptr;
        PmMatrixExpr* inverse = pm_matfun_constant(q->full, q->inverse, pm_expr_args(Ju), a);
        // g = E^-1 [J_x columns 0..n_d | J_u], an n x (n_d + m) matrix. Its top n_d rows give the
        // derivative's response and its bottom rows give the algebraic variables' response to dx
        // and du.
        q->g = pm_expr_snapshot_new(
            pm_expr_product(inverse, pm_expr_hcat(pm_expr_block(jx(), 0, n, 0, nd, a), Ju, a), a),
            a);
        Ju = nullptr;
        ok = q->e != nullptr && q->g != nullptr;
        if (ok) {
            auto g = [&](size_t r0, size_t r1, size_t c0, size_t c1) {
                return pm_expr_block(q->g->make_constant(q->g), r0, r1, c0, c1, a);
            };
            q->matrix[NE_SL_A1] = g(0, nd, 0, nd);
            q->matrix[NE_SL_B1] = g(0, nd, nd, nd + m);
            q->matrix[NE_SL_A2] = g(nd, n, 0, nd);
            q->matrix[NE_SL_B2] = g(nd, n, nd, nd + m);
            // z moves by A2 dx + B2 du. Substituting that into y = C_x [dx; dz] gives C = C_x(:,
            // 0..n_d) + C_x(:, n_d..n) A2. D is built the same way with B2 added to Du.
            q->matrix[NE_SL_C] = pm_expr_sum(
                pm_expr_block(cx(), 0, o, 0, nd, a),
                pm_expr_product(pm_expr_block(cx(), 0, o, nd, n, a), g(nd, n, 0, nd), a), a);
            q->matrix[NE_SL_D] = pm_expr_sum(
                Du, pm_expr_product(pm_expr_block(cx(), 0, o, nd, n, a), g(nd, n, nd, nd + m), a),
                a);
            Du = nullptr;
            for (PmMatrixExpr* e : q->matrix) ok = ok && e != nullptr;
        }
    }
    // Frees whichever of M, Ju and Du were not consumed, on the paths where building stopped
    // early.
    pm_expr_destroy(M);
    pm_expr_destroy(Ju);
    pm_expr_destroy(Du);
    if (ok) {
        q->e_values = pm_real_vector_new(pm_pattern_nnz(q->e->pattern), a);
        q->unit = pm_real_vector_new(n, a);
        q->text = static_cast<char*>(a->allocate(a, 1, kTextSize));
        // Five arrays of n for full_matching. The extra entry keeps the request nonzero when n is
        // 0.
        q->matching = pm_alloc<int32_t>(a, 5 * n + 1);
        q->slots = pm_alloc<NeSwitchedLinearSlot>(a, NE_SWITCHED_LINEAR_SLOTS);
        q->buckets = pm_alloc<int32_t>(a, NE_SWITCHED_LINEAR_BUCKETS);
        q->slot_storage = a->allocate(a, 1, SlotCarver::bytes(q));
        // The linear solver is created on E's pattern, so factor can pass E's values directly.
        ok = q->e_values && q->unit && q->text && q->matching && q->slots && q->buckets &&
             q->slot_storage && kind != nullptr && kind->create(kind, &q->lu, q->e->pattern) == 1;
        // A matrix has one pattern whatever the combination: the slots share it.
        for (int i = 0; ok && i < 6; ++i) {
            q->slot_patterns[i] = pm_pattern_dup(q->matrix[i]->pattern, a);
            ok = q->slot_patterns[i] != nullptr;
        }
    }
    if (ok) {
        SlotCarver carve(q->slot_storage, q);
        for (int i = 0; i < NE_SWITCHED_LINEAR_SLOTS; ++i)
            build_slot(&q->slots[i], q, p, n_plus_p, discrete_size + word10, word12, &carve);
    }
    // Set before the failure path so that model_destroy frees everything built so far.
    self->destroy = model_destroy;
    if (!ok) {
        model_destroy(self);
        return nullptr;
    }
    self->store_outputs = ne_switched_linear_model_store_outputs;
    self->store_derivative = ne_switched_linear_model_store_derivative;
    self->update = ne_switched_linear_model_update;
    self->invalidate = ne_switched_linear_model_invalidate;
    return self;
}

// A weighted sum of every key entry. Weights double from 1 up to 2^24; doubling past 16777216
// resets the weight to 3. Negative entries are sign-extended and wrap modulo 2^64. Example: keys
// [1, 2] give 1*1 + 2*2 = 5, taken modulo the bucket count.
uint32_t ne_switched_linear_model_hash(const NeDaeArgs* args) {
    uint64_t sum = 0, weight = 1;
    for (int i = 0; i < 3; ++i) {
        const PmIntVector* v = key_vector(args, i);
        for (size_t e = 0; e < v->count; ++e) {
            sum += static_cast<uint64_t>(static_cast<int64_t>(v->data[e])) * weight;
            weight *= 2;
            if (weight >= 16777217) weight = 3;
        }
    }
    return static_cast<uint32_t>(sum % NE_SWITCHED_LINEAR_BUCKETS);
}

int32_t ne_switched_linear_model_next_slot(const NeSwitchedLinearModel* self) {
    return priv(self)->next;
}

const char* ne_switched_linear_model_update(NeSwitchedLinearModel* self, NeDaeArgs* args,
                                            NeDiagTree* tree) {
    NeSwitchedLinearModelPrivate* q = priv(self);
    // Real discrete states make every point its own linearisation: never cached.
    if (args->real_discrete.count != 0) {
        self->current = &q->slots[1];
        return recompute(self, args, tree, -1);
    }
    const uint32_t bucket = ne_switched_linear_model_hash(args);
    const int32_t held = q->buckets[bucket];
    // A non-empty bucket can still hold another combination's slot, after a hash collision or an
    // eviction. key_equal decides between the two cases.
    if (held != 0) {
        self->current = &q->slots[held];
        if (key_equal(self->current, args)) {
            // Hit: the matrices are reused. y* and f* were taken at another point, so they are
            // marked stale and the new point is recorded.
            self->current->outputs_stored = self->current->derivative_stored = 0;
            copy_point(q, args);
            return nullptr;
        }
        // Miss on an occupied bucket: the held slot is overwritten with this combination.
        return recompute(self, args, tree, static_cast<int32_t>(bucket));
    }
    self->current = &q->slots[q->next];
    // Wraps from SLOTS - 1 back to 1. With 4 slots the order is 1, 2, 3, 1. An evicted slot may
    // still be named by old buckets, and key_equal catches that later.
    q->next = q->next == NE_SWITCHED_LINEAR_SLOTS - 1 ? 1 : q->next + 1;
    return recompute(self, args, tree, static_cast<int32_t>(bucket));
}

// Returns 1 on success, otherwise 0. The structural check comes before the factor, because the
// factor can accept a singular E whose fill-in holds rounding-sized pivots.
int ne_switched_linear_model_factor(NeSwitchedLinearModel* self, const NeDaeArgs* args) {
    NeSwitchedLinearModelPrivate* q = priv(self);
    pm_expr_evaluate(q->e, args, q->e_values);
    if (!full_matching(q) || q->lu->factor(q->lu, q->e_values->data) != 1) return 0;
    // Builds E^-1 one column at a time by solving E c = e_i. Column i lands at offset i*n, which
    // is column-major. The unit vector is restored to zero after each solve.
    for (size_t i = 0; i < q->n; ++i) {
        q->unit->data[i] = 1.0;
        const int r =
            q->lu->solve(q->lu, q->e_values->data, q->inverse->data + i * q->n, q->unit->data);
        q->unit->data[i] = 0.0;
        if (r != 1) return 0;
    }
    return 1;
}

void ne_switched_linear_model_store_outputs(NeSwitchedLinearModel* self, NeDaeArgs* args,
                                            const PmRealVector* y) {
    // Takes the stored point from args' own vars and inputs.
    NeSwitchedLinearSlot* s = self->current;
    pm_real_vector_copy(s->y_star, y);
    if (s->x_star->count > 0)
        std::memcpy(s->x_star->data, args->vars.data, s->x_star->count * sizeof(double));
    if (s->u_star->count > 0)
        std::memcpy(s->u_star->data, args->inputs.data, s->u_star->count * sizeof(double));
    s->outputs_stored = 1;
}

void ne_switched_linear_model_store_derivative(NeSwitchedLinearModel* self, NeDaeArgs* args,
                                               const PmRealVector* v) {
    NeSwitchedLinearSlot* s = self->current;
    if (s->f_star->count > 0)
        std::memcpy(s->f_star->data, v->data, s->f_star->count * sizeof(double));
    // Unlike store_outputs, this also writes the point into the discrete states behind args'
    // count.
    copy_point(priv(self), args);
    s->derivative_stored = 1;
}

int ne_switched_linear_model_factor_at(NeSwitchedLinearModel* self, const NeDaeArgs* args) {
    NeSwitchedLinearModelPrivate* q = priv(self);
    // E reads J_x, so it is refreshed before factoring at this point.
    q->jx->reevaluate(q->jx, args);
    return ne_switched_linear_model_factor(self, args);
}

void ne_switched_linear_model_apply_inverse(NeSwitchedLinearModel* self, const double* v,
                                            double* out) {
    const NeSwitchedLinearModelPrivate* q = priv(self);
    const size_t n = q->n;
    // out is cleared before v is read, so the two must not share storage.
    for (size_t i = 0; i < n; ++i) out[i] = 0.0;
    for (size_t j = 0; j < n; ++j)
        for (size_t i = 0; i < n; ++i) out[i] += q->inverse->data[i + j * n] * v[j];
}

void ne_switched_linear_model_invalidate(NeSwitchedLinearModel* self) {
    NeSwitchedLinearModelPrivate* q = priv(self);
    // Every bucket reads as empty, so each combination is recomputed on next use. Slot contents
    // and current are left unchanged.
    std::memset(q->buckets, 0, NE_SWITCHED_LINEAR_BUCKETS * sizeof(int32_t));
    q->next = 1;
}
