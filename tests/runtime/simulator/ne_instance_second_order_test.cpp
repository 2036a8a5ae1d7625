// Second-order inputs: folded patterns and a hand-made explicit-linear record.
#include <gtest/gtest.h>

#include "tests/runtime/simulator/ne_instance_fixture.h"

namespace {

using namespace instance_test;

TEST(PatternTransposeFolded, MergesTheHalvesOfSecondOrderInputs) {
    PmAllocator* a = pm_default_allocator();
    // 3 outputs x 4 inputs (2 signals, second order): input 0 -> out 0, input 3 -> out 0
    // and out 2, input 2 -> out 1.
    PmSparsityPattern* p = pm_pattern_new(4, 3, 4, a);
    const int32_t jc[] = {0, 1, 1, 2, 4}, ir[] = {0, 1, 0, 2};
    std::copy(jc, jc + 5, p->jc);
    std::copy(ir, ir + 4, p->ir);
    PmSparsityPattern* t = ne_pattern_transpose_folded(p, 1, a);
    ASSERT_EQ(t->n, 3u);
    ASSERT_EQ(t->m, 2u);
    const int32_t want_jc[] = {0, 2, 3, 4}, want_ir[] = {0, 1, 0, 1};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(t->jc[k], want_jc[k]);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(t->ir[k], want_ir[k]);
    pm_pattern_free(t, a);
    pm_pattern_free(p, a);
}

// A hand-made explicit-linear record with second-order inputs: two states, two
// signals, so the inputs are u = (v0, v1, v0', v1') and their derivatives
// du = (v0', v1', v0'', v1''). Every Jacobian entry is distinct, so a column taken
// from the wrong place shows.
//   M x' = J_x x + J_u u + f0,  M = [2 0; 1 4],  f0 = (2, 4)
//   y = C x + D u + y0,  y0 = (0.5, -1), both outputs in block 0
// The host-hook Jacobian over (x1, x2, y1, y2) x (x, u, du) holds 10 j + i + 1 at
// row i, column j.
namespace second_order {

using netfix::Jacobian;

constexpr Jacobian<2, 3> kMass{{0, 2, 3}, {0, 1, 1}, {2.0, 1.0, 4.0}};

constexpr Jacobian<2, 4> kJx{{0, 2, 4}, {0, 1, 0, 1}, {-1.0, 0.5, 2.0, -3.0}};

constexpr Jacobian<4, 8> kJu{
    {0, 2, 4, 6, 8}, {0, 1, 0, 1, 0, 1, 0, 1}, {3, 13, 5, 17, 7, 19, 11, 23}};
constexpr Jacobian<2, 3> kC{{0, 2, 3}, {0, 1, 1}, {1.0, 0.25, 2.0}};
constexpr Jacobian<4, 8> kD{
    {0, 2, 4, 6, 8}, {0, 1, 0, 1, 0, 1, 0, 1}, {29, 43, 31, 47, 37, 53, 41, 59}};
constexpr double kF0[2] = {2.0, 4.0};
constexpr double kY0[2] = {0.5, -1.0};

using netfix::jacobian_pattern;
using netfix::jacobian_values;
using netfix::set_constant_jacobians;
template <const auto& V>
const char* vector(NeSolver*, const NeDaeArgs*, void* r, NeDiagTree*) {
    auto* v = static_cast<PmRealVector*>(r);
    for (size_t k = 0; k < v->count; ++k) v->data[k] = V[k];
    return nullptr;
}

// y = C x + D u + y0.
const char* outputs(NeSolver*, const NeDaeArgs* a, void* r, NeDiagTree*) {
    auto* y = static_cast<PmRealVector*>(r);
    for (size_t i = 0; i < 2; ++i) y->data[i] = kY0[i];
    if (a == nullptr) return nullptr;
    for (int j = 0; j < 2; ++j)
        for (int32_t k = kC.jc[j]; k < kC.jc[j + 1]; ++k)
            y->data[kC.ir[k]] += kC.values[k] * a->vars.data[j];
    for (int j = 0; j < 4; ++j)
        for (int32_t k = kD.jc[j]; k < kD.jc[j + 1]; ++k)
            y->data[kD.ir[k]] += kD.values[k] * a->inputs.data[j];
    return nullptr;
}

int32_t hook(NeSolver*, const NeDaeArgs*, void* argument) {
    auto* v = static_cast<PmRealVector*>(argument);
    for (size_t k = 0; k < v->count; ++k)
        v->data[k] = static_cast<double>(10 * (k / 4) + k % 4 + 1);
    return 0;
}

NeSolver* record() {
    static int32_t blocks[2] = {0, 0};
    static PmIntVector partition{2, blocks};
    auto* s = pm_alloc<NeSolver>(pm_default_allocator(), 1);
    ne_solver_record_init_defaults(s);
    s->w0_variables = s->w1_differential = s->w7_extended_variables = 2;
    s->w3_inputs = 4;
    s->w4_input_blocks = 2;
    s->w5_outputs = 2;
    s->w6_mass_nnz = 3;
    s->w24_dfdx_nnz = 4;
    s->w25_dfdu_nnz = 8;
    s->w27_dydx_nnz = 3;
    s->w28_dydu_nnz = 8;
    s->f8_explicit_linear = s->f6_standard = s->f12_always_one = 1;
    s->w38_ref_count = 1;
    s->w63_output_partition = &partition;
    s->w65_output_blocks = 1;
    s->op71_destroy = [](NeSolver* r) { pm_release(pm_default_allocator(), r); };
    s->output[NE_SOLVER_OUT0_MASS_PATTERN] = jacobian_pattern<kMass>;
    s->output[NE_SOLVER_OUT1_MASS_VALUES] = jacobian_values<kMass>;
    s->output[NE_SOLVER_OUT6_RESIDUAL] = vector<kF0>;
    set_constant_jacobians<kJx, kJu, kC, kD>(s);
    s->output[NE_SOLVER_OUT13_OUTPUTS] = outputs;
    s->op125_hook6 = hook;
    return s;
}

// The instance and the output object of block 0, with the host's buffers: each signal
// is four reals (value, first and second derivative, marker) and the block's inputs
// end in the packed state. The second derivatives and markers are large, so that
// reading one where a value or first derivative belongs shows.
struct Net {
    NeOutputObjectFactory* factory = nullptr;
    NeSimInstance* inst = ne_instance_create(&factory, record(), pm_default_allocator());
    NeOutputObject* out = factory->create(factory, NeSimItem{0, 0});
    NeSimData* d = ne_sim_data_create();
    NeDiagTree* tree = ne_diag_tree_create_default();
    double t = 0.0, x[2] = {1.0, 2.0};
    double in[10] = {1.0, 2.0, 64.0, 128.0, -1.0, 0.5, 256.0, 512.0, 1.0, 2.0};
    int32_t starts[3] = {0, 4, 8};
    double values[20] = {};

    Net() {
        *d->time(d) = {1, &t};
        *d->states(d) = {2, x};
        *d->inputs(d) = {10, in};
        *d->input_offsets(d) = {3, starts};
    }
    ~Net() {
        ne_sim_data_destroy(d);
        ne_diag_tree_destroy(tree);
        out->op24_destroy(out);
        inst->op24_destroy(inst);
        factory->destroy(factory);
    }
    // Matrix A (operations 11 and 9) or B (12 and 10) of a handle, dense.
    std::vector<std::vector<double>> matrix(NeSimInstance* h, bool b) {
        *(b ? d->matrix_b_values(d) : d->matrix_a_values(d)) = {20, values};
        EXPECT_EQ(ne_simulator_call(h, b ? 12 : 11, d, tree), 0);
        EXPECT_EQ(ne_simulator_call(h, b ? 10 : 9, d, tree), 0);
        return dense(*(b ? d->matrix_b_pattern(d) : d->matrix_a_pattern(d)), values);
    }
};

std::vector<std::vector<double>> dense_of(const PmSparseMatrix* m) {
    const PmSparsityPattern* p = m->pattern;
    std::vector<std::vector<double>> r(p->m, std::vector<double>(p->n, 0.0));
    for (size_t j = 0; j < p->n; ++j)
        for (int32_t k = p->jc[j]; k < p->jc[j + 1]; ++k) r[p->ir[k]][j] = m->values->data[k];
    return r;
}

// What a handle offers of matrices A and B: their operations, sizes and capability bytes.
std::vector<uint64_t> matrices_offered(NeSimInstance* h) {
    NeInstanceSizes z{};
    h->op17_sizes(&z, h);
    return {h->op10_matrix_a_values != nullptr,
            h->op11_matrix_b_values != nullptr,
            h->op12_matrix_a_pattern != nullptr,
            h->op13_matrix_b_pattern != nullptr,
            z.matrix_a_nnz,
            z.matrix_b_nnz,
            z.capability[1],
            z.capability[2]};
}

}  // namespace second_order

// Each allocation of an instance's creation, then of its block's output object, refused alone in
// turn (memory comes back after it): no handle, or one that offers matrices A and B as the handle
// built with memory does. A handle without either would tell the host it has no such Jacobian.
TEST(Instance, NoHandleLosesAMatrixToOneRefusedAllocation) {
    using second_order::matrices_offered;
    std::vector<uint64_t> reference;
    for (long k = -1;; ++k) {
        msp_test::CountingAllocator alloc;
        if (k >= 0) alloc.fail_at = k, alloc.only_one = true;
        NeOutputObjectFactory* factory = nullptr;
        NeSolver* record = second_order::record();
        NeSimInstance* inst = ne_instance_create(&factory, record, alloc.get());
        const bool refused = alloc.failures > 0;
        alloc.fail_at = -1;
        if (inst == nullptr) {
            ne_solver_release(record);
        } else {
            if (k < 0) reference = matrices_offered(inst);
            EXPECT_EQ(matrices_offered(inst), reference) << "allocation " << k;
            inst->op24_destroy(inst);
            factory->destroy(factory);
        }
        EXPECT_EQ(alloc.live(), 0) << k;
        if (k >= 0 && !refused) break;
    }
    msp_test::CountingAllocator alloc;
    NeOutputObjectFactory* factory = nullptr;
    NeSimInstance* inst = ne_instance_create(&factory, second_order::record(), alloc.get());
    ASSERT_NE(inst, nullptr);
    const long live = alloc.live();
    for (long k = -1;; ++k) {
        alloc.failures = 0;
        if (k >= 0) alloc.fail_at = alloc.allocs + k, alloc.only_one = true;
        NeOutputObject* out = factory->create(factory, NeSimItem{0, 0});
        const bool refused = alloc.failures > 0;
        alloc.fail_at = -1;
        if (out != nullptr) {
            if (k < 0) reference = matrices_offered(out);
            EXPECT_EQ(matrices_offered(out), reference) << "allocation " << k;
            out->op24_destroy(out);
        }
        EXPECT_EQ(alloc.live(), live) << k;
        if (k >= 0 && !refused) break;
    }
    inst->op24_destroy(inst);
    factory->destroy(factory);
    EXPECT_EQ(alloc.live(), 0);
}

// The model's input columns are the values, then the first derivatives: hand-worked
// with M^-1 = [1/2 0; -1/8 1/4]. Evaluated from the host's four-value signals, the
// second derivatives and markers play no part.
TEST(LinearModel, SecondOrderInputsAreValuesThenFirstDerivatives) {
    second_order::Net n;
    NeLinearModel* m = n.inst->op21_linear_model(n.inst);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->signals, 2u);
    EXPECT_EQ(second_order::dense_of(m->a),
              (std::vector<std::vector<double>>{{-0.5, 1.0}, {0.25, -1.0}}));
    EXPECT_EQ(
        second_order::dense_of(m->b),
        (std::vector<std::vector<double>>{{1.5, 2.5, 3.5, 5.5}, {2.875, 3.625, 3.875, 4.375}}));
    EXPECT_EQ(std::vector<double>(m->c.data, m->c.data + 2), (std::vector<double>{1.0, 0.75}));
    // x = (1, 2), u = (1, -1, 2, 0.5).
    double dx[2];
    *n.d->derivatives(n.d) = {2, dx};
    *n.d->input_offsets(n.d) = {2, n.starts};
    ASSERT_EQ(ne_simulator_call(n.inst, 6, n.d, n.tree), 0);
    EXPECT_EQ(dx[0], 11.25);
    EXPECT_EQ(dx[1], 8.1875);
    // The output block: y = C x + D u + y0 with x from the packed-state port.
    *n.d->input_offsets(n.d) = {3, n.starts};
    double y[2];
    *n.d->outputs(n.d) = {2, y};
    ASSERT_EQ(ne_simulator_call(n.out, 2, n.d, n.tree), 0);
    EXPECT_EQ(y[0], 94.0);
    EXPECT_EQ(y[1], 134.75);
}

// Host columns per signal: value, first derivative, second derivative, marker. Matrix
// B has no second-derivative column to fill; matrix A takes the first derivative from
// u's second half (hook column n + s + i) and the second from du's (n + 3s + i), so
// du's first half, the first derivatives again, shows nowhere.
TEST(InstanceMatrices, SecondOrderInputColumnsInHostOrder) {
    second_order::Net n;
    using Dense = std::vector<std::vector<double>>;
    // Columns: x1, x2, then (v, v', v'', marker) for each signal.
    const Dense instance_b = {{-1, 2, 3, 7, 0, 0, 5, 11, 0, 0},
                              {0.5, -3, 13, 19, 0, 0, 17, 23, 0, 0},
                              {1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                              {0, 1, 0, 0, 0, 0, 0, 0, 0, 0}};
    EXPECT_EQ(n.matrix(n.inst, true), instance_b);
    const Dense instance_a = {{1, 11, 21, 41, 81, 0, 31, 51, 91, 0},
                              {2, 12, 22, 42, 82, 0, 32, 52, 92, 0},
                              {1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                              {0, 1, 0, 0, 0, 0, 0, 0, 0, 0}};
    EXPECT_EQ(n.matrix(n.inst, false), instance_a);
    // The output block: the signals' columns first, then the packed state.
    const Dense block_b = {{29, 37, 0, 0, 31, 41, 0, 0, 1, 0},
                           {43, 53, 0, 0, 47, 59, 0, 0, 0.25, 2}};
    EXPECT_EQ(n.matrix(n.out, true), block_b);
    const Dense block_a = {{23, 43, 83, 0, 33, 53, 93, 0, 3, 13},
                           {24, 44, 84, 0, 34, 54, 94, 0, 4, 14}};
    EXPECT_EQ(n.matrix(n.out, false), block_a);
}

}  // namespace
