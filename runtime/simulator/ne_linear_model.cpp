/*
 * Builds an affine model from solver outputs evaluated once at the all-zero argument block, then
 * evaluates it with sparse products. The instance form inverts the mass matrix and multiplies the
 * state Jacobian, the input Jacobian and the residual by that inverse. The masked form keeps only
 * the selected rows of the output Jacobians and of the zero-point outputs. Results collects each
 * evaluated output and frees all of them when the builder returns, whether or not it succeeds.
 * Evaluation starts from c and adds A x and B u, reading u and, when no state is given, x from the
 * signal ports.
 */
#include "runtime/simulator/ne_linear_model.h"

#include "runtime/engine/ne_diag_tree.h"
#include "runtime/foundation/depcols/pm_depcols.h"
#include "runtime/simulator/ne_instance_support.h"

namespace {

// Output k of the solver at the all-zero argument block, in a new result.
void* evaluate_at_zero(NeSolver* s, int k, NeDiagTree* tree, PmAllocator* a) {
    // An output with no evaluator or no allocator gives no result, and the caller treats that as
    // failure.
    if (s->output[k] == nullptr || s->allocate[k] == nullptr) return nullptr;
    void* r = s->allocate[k](s, a);
    // A null argument block stands for the all-zero one. The evaluator returns a failure text or
    // null; on failure the half-filled result is freed here, so callers only ever hold complete
    // results.
    if (r != nullptr && s->output[k](s, nullptr, r, tree) != nullptr) {
        s->free[k](r, a);
        return nullptr;
    }
    return r;
}

// The solver's results a model is made of, freed together.
struct Results {
    NeSolver* s;
    PmAllocator* a;
    // The slots start null, so the destructor frees exactly the outputs taken, whichever take
    // failed first.
    void* r[NE_SOLVER_OUTPUT_COUNT] = {};
    ~Results() {
        for (int k = 0; k < NE_SOLVER_OUTPUT_COUNT; ++k)
            if (r[k] != nullptr) s->free[k](r[k], a);
    }
    // Returns false on failure, which stops the caller's && chain; the failed slot stays null.
    bool take(int k, NeDiagTree* tree) {
        r[k] = evaluate_at_zero(s, k, tree, a);
        return r[k] != nullptr;
    }
    PmSparsityPattern* pattern(int k) { return static_cast<PmSparsityPattern*>(r[k]); }
    PmRealVector* values(int k) { return static_cast<PmRealVector*>(r[k]); }
};

// In compressed-column form jc[n] is the number of stored entries, so a matrix with no columns or
// jc[n] == 0 holds no entries.
bool is_empty(const PmSparseMatrix* m) {
    const PmSparsityPattern* p = m->pattern;
    return p->n == 0 || p->jc[p->n] == 0;
}

// The scratch vector holds all w3 inputs. For second-order inputs (two input blocks), the first
// half holds values and the second half first derivatives, so signals is half of w3. For example,
// w3 = 6 with two blocks gives 3 signals.
NeLinearModel* model_new(NeSolver* s, size_t rows, PmAllocator* a) {
    auto* m = pm_alloc<NeLinearModel>(a, 1);
    if (m == nullptr) return nullptr;
    m->allocator = a;
    m->states = s->w0_variables;
    m->second_order = s->w4_input_blocks == 2;
    m->signals = m->second_order ? s->w3_inputs / 2 : s->w3_inputs;
    // If either vector cannot be set up, the partly built model goes through the ordinary free
    // path.
    if (pm_real_vector_init(&m->scratch, s->w3_inputs, a) != 0 ||
        pm_real_vector_init(&m->c, rows, a) != 0) {
        ne_linear_model_free(m);
        return nullptr;
    }
    return m;
}

// y += A x for a compressed-column A.
void add_product(const PmSparseMatrix* A, const double* x, double* y) {
    // Column j's entries are k in [jc[j], jc[j+1]), each adding value times x[j] to y at row
    // ir[k]. For example, jc {0,2,3}, ir {0,2,1} and x {2,5} add v0*2 to y[0], v1*2 to y[2] and
    // v2*5 to y[1].
    const PmSparsityPattern* p = A->pattern;
    for (size_t j = 0; j < p->n; ++j)
        for (int32_t k = p->jc[j]; k < p->jc[j + 1]; ++k) y[p->ir[k]] += A->values->data[k] * x[j];
}

// Wraps the pattern and values in a temporary view, so the product is a new matrix for the caller;
// the view is freed on both outcomes. Returns null when the view or the product cannot be made.
PmSparseMatrix* product(const PmSparseMatrix* Minv, PmSparsityPattern* p, PmRealVector* v,
                        PmAllocator* a) {
    PmSparseMatrix* view = pm_sparse_matrix_view(p, v, a);
    if (view == nullptr) return nullptr;
    PmSparseMatrix* r = pm_sparse_matrix_multiply(Minv, view);
    pm_sparse_matrix_view_free(view, a);
    return r;
}

// Same wrapping as product, but keeps only the rows whose mask flag is set.
PmSparseMatrix* rows_of(PmSparsityPattern* p, PmRealVector* v, const PmBoolVector* mask,
                        PmAllocator* a) {
    PmSparseMatrix* view = pm_sparse_matrix_view(p, v, a);
    if (view == nullptr) return nullptr;
    PmSparseMatrix* r = pm_sparse_matrix_select(view, mask, nullptr);
    pm_sparse_matrix_view_free(view, a);
    return r;
}

}  // namespace

// Only explicit-linear records get a model; every other record gets null at once.
NeLinearModel* ne_linear_model_create(NeSolver* s, PmAllocator* a) {
    if (!s->f8_explicit_linear) return nullptr;
    NeDiagTree* tree = ne_diag_tree_create(a);
    if (tree == nullptr) return nullptr;
    Results res{s, a};
    NeLinearModel* m = nullptr;
    // All seven outputs must be taken. On any failure m stays null and Results frees the outputs
    // already taken.
    if (res.take(NE_SOLVER_OUT0_MASS_PATTERN, tree) && res.take(NE_SOLVER_OUT1_MASS_VALUES, tree) &&
        res.take(NE_SOLVER_OUT7_DFDX_PATTERN, tree) && res.take(NE_SOLVER_OUT8_DFDX_VALUES, tree) &&
        res.take(NE_SOLVER_OUT9_DFDU_PATTERN, tree) &&
        res.take(NE_SOLVER_OUT10_DFDU_VALUES, tree) && res.take(NE_SOLVER_OUT6_RESIDUAL, tree)) {
        PmSparsityPattern* ip = nullptr;
        PmRealVector* iv = nullptr;
        // A null return means success here, as with the evaluators; the inverse comes back as a
        // new pattern and values owned by this function.
        if (pm_sparse_inverse(&ip, &iv, res.pattern(NE_SOLVER_OUT0_MASS_PATTERN),
                              res.values(NE_SOLVER_OUT1_MASS_VALUES), a) == nullptr) {
            PmSparseMatrix* Minv = pm_sparse_matrix_view(ip, iv, a);
            // The model has one row per state, because x' has one entry per state.
            m = Minv != nullptr ? model_new(s, s->w0_variables, a) : nullptr;
            if (m != nullptr) {
                m->a = product(Minv, res.pattern(NE_SOLVER_OUT7_DFDX_PATTERN),
                               res.values(NE_SOLVER_OUT8_DFDX_VALUES), a);
                m->b = product(Minv, res.pattern(NE_SOLVER_OUT9_DFDU_PATTERN),
                               res.values(NE_SOLVER_OUT10_DFDU_VALUES), a);
                if (m->a == nullptr || m->b == nullptr) {
                    ne_linear_model_free(m);
                    m = nullptr;
                } else {
                    // c = M^-1 f0, the derivative of x when x and u are both zero.
                    add_product(Minv, res.values(NE_SOLVER_OUT6_RESIDUAL)->data, m->c.data);
                }
            }
            if (Minv != nullptr) pm_sparse_matrix_view_free(Minv, a);
            // The inverse is no longer needed once both products exist.
            pm_pattern_free(ip, a);
            pm_real_vector_free(iv, a);
        }
    }
    // The tree is destroyed on every path past its creation; the outputs are freed when res goes
    // out of scope.
    tree->destroy(tree);
    if (m != nullptr) {
        m->a_empty = is_empty(m->a);
        m->b_empty = is_empty(m->b);
    }
    return m;
}

NeLinearModel* ne_linear_model_create_masked(NeSolver* s, const PmBoolVector* mask,
                                             PmAllocator* a) {
    if (!s->f8_explicit_linear) return nullptr;
    NeDiagTree* tree = ne_diag_tree_create(a);
    if (tree == nullptr) return nullptr;
    Results res{s, a};
    NeLinearModel* m = nullptr;
    if (res.take(NE_SOLVER_OUT14_DYDX_PATTERN, tree) &&
        res.take(NE_SOLVER_OUT15_DYDX_VALUES, tree) &&
        res.take(NE_SOLVER_OUT16_DYDU_PATTERN, tree) &&
        res.take(NE_SOLVER_OUT18_DYDU_VALUES, tree) && res.take(NE_SOLVER_OUT13_OUTPUTS, tree)) {
        size_t rows = 0;
        // Rows count the set mask flags. For example, mask {1,0,1} gives 2 rows, and c receives
        // y0[0] and y0[2].
        for (size_t i = 0; i < mask->count; ++i) rows += mask->data[i] != 0;
        m = model_new(s, rows, a);
        if (m != nullptr) {
            m->a = rows_of(res.pattern(NE_SOLVER_OUT14_DYDX_PATTERN),
                           res.values(NE_SOLVER_OUT15_DYDX_VALUES), mask, a);
            m->b = rows_of(res.pattern(NE_SOLVER_OUT16_DYDU_PATTERN),
                           res.values(NE_SOLVER_OUT18_DYDU_VALUES), mask, a);
            if (m->a == nullptr || m->b == nullptr) {
                ne_linear_model_free(m);
                m = nullptr;
            } else {
                size_t k = 0;
                const PmRealVector* y0 = res.values(NE_SOLVER_OUT13_OUTPUTS);
                // The loop is bounded by both the mask and the output count, so a mask longer than
                // the outputs fills no further c entries.
                for (size_t i = 0; i < mask->count && i < y0->count; ++i)
                    if (mask->data[i]) m->c.data[k++] = y0->data[i];
                m->a_empty = is_empty(m->a);
                m->b_empty = is_empty(m->b);
            }
        }
    }
    tree->destroy(tree);
    return m;
}

// Accepts null. a and b may be null when a build failed between model_new and the products.
void ne_linear_model_free(NeLinearModel* m) {
    if (m == nullptr) return;
    PmAllocator* a = m->allocator;
    pm_real_vector_release(&m->scratch, a);
    pm_real_vector_release(&m->c, a);
    if (m->a != nullptr) pm_sparse_matrix_free(m->a, a);
    if (m->b != nullptr) pm_sparse_matrix_free(m->b, a);
    pm_release(a, m);
}

void ne_linear_model_evaluate(NeLinearModel* m, const double* x, const NeSimView* inputs,
                              const NeSimIntView* offsets, double* out) {
    // Reads entry k of port `port`: offsets give the port's start in the flat input data. A
    // missing view, a port past the offsets, or an index outside the inputs reads 0. The sum is
    // taken in 64 bits so that negative offsets are caught. For example, offsets[2] = 8 and k = 1
    // read inputs[9].
    auto value = [&](size_t port, size_t k) {
        if (offsets == nullptr || offsets->data == nullptr || port >= offsets->count) return 0.0;
        const int64_t at = static_cast<int64_t>(offsets->data[port]) + static_cast<int64_t>(k);
        return at >= 0 && inputs != nullptr && inputs->data != nullptr &&
                       static_cast<uint64_t>(at) < inputs->count
                   ? inputs->data[at]
                   : 0.0;
    };
    double* u = m->scratch.data;
    for (size_t i = 0; i < m->signals; ++i) {
        // Entry 0 of a signal is its value and entry 1 its first derivative; second-order models
        // put the derivative in the second half of u.
        u[i] = value(i, 0);
        if (m->second_order) u[m->signals + i] = value(i, 1);
    }
    // out starts as c, so it must hold c.count entries.
    for (size_t r = 0; r < m->c.count; ++r) out[r] = m->c.data[r];
    if (x != nullptr) {
        add_product(m->a, x, out);
    } else {
        // The packed state follows the signals; its first entries are the states.
        for (size_t j = 0; j < m->states; ++j) {
            // The packed-state port is port number signals, directly after the last signal port,
            // and its entry j is state j. The loop is the same column walk as add_product, but it
            // reads x through the bounds-checked lookup.
            const double xj = value(m->signals, j);
            const PmSparsityPattern* p = m->a->pattern;
            for (int32_t k = p->jc[j]; k < p->jc[j + 1]; ++k)
                out[p->ir[k]] += m->a->values->data[k] * xj;
        }
    }
    add_product(m->b, u, out);
}
