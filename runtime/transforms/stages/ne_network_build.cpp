// Building the network adapter: everything constant is evaluated once here.

#include <cstring>
#include <initializer_list>
#include <new>
#include <vector>

#include "runtime/engine/ne_system_methods.h"
#include "runtime/foundation/kernels/pm_kernels.h"
#include "runtime/foundation/sparse/pm_pattern_ops.h"
#include "runtime/transforms/stages/ne_network_adapter_data.h"
#include "runtime/transforms/stages/ne_network_method_evaluator.h"

namespace {

using Data = NeNetworkAdapterData;

uint64_t count(const NeGeneratedNetwork* g, int k) { return ne_generated_network_count(g, k); }

// Gj evaluated at the block into a new result of its allocator; NULL on failure.
void* eval_new(NeGeneratedNetwork* g, int j, const NeDaeArgsExt* block, PmAllocator* a) {
    if (g->methods[j] == nullptr || g->allocators[j] == nullptr) return nullptr;
    void* r = g->allocators[j](g, a);
    if (r != nullptr) g->methods[j](g, block, r);
    return r;
}

// Caches Gj for system method k.
bool cache(Data* d, int k, int j) {
    d->cache[k] = eval_new(d->network, j, d->parameters, d->allocator);
    return d->cache[k] != nullptr;
}

PmSparsityPattern* pattern(Data* d, int k) { return static_cast<PmSparsityPattern*>(d->cache[k]); }

// Method 19: the rows of G32 number the entries of the variable x-Jacobian (G24); they
// become the numbers of the same (row, column) entries in the total x-Jacobian.
bool remap_parameter_pattern(Data* d, const PmSparsityPattern* variable,
                             const PmSparsityPattern* total) {
    PmSparsityPattern* p = pattern(d, 19);
    const size_t nv = pm_pattern_nnz(variable);
    std::vector<int32_t> to_total;
    try {
        to_total.assign(nv, -1);
    } catch (const std::bad_alloc&) {
        return false;  // fails the build, whose destroy frees the cache
    }
    for (size_t c = 0; c < variable->n && c < total->n; ++c) {
        int32_t t = total->jc[c];
        for (int32_t e = variable->jc[c]; e < variable->jc[c + 1]; ++e) {
            while (t < total->jc[c + 1] && total->ir[t] < variable->ir[e]) ++t;
            if (t < total->jc[c + 1] && total->ir[t] == variable->ir[e]) to_total[e] = t;
        }
    }
    const size_t np = pm_pattern_nnz(p);
    for (size_t e = 0; e < np; ++e) {
        const int32_t r = p->ir[e];
        if (r < 0 || static_cast<size_t>(r) >= nv || to_total[r] < 0) return false;
        p->ir[e] = to_total[r];
    }
    p->m = pm_pattern_nnz(total);
    return true;
}

size_t pattern_columns(const Data* d, int k) {
    return static_cast<const PmSparsityPattern*>(d->cache[k])->n;
}

bool pattern_empty(const PmSparsityPattern* p) { return pm_pattern_nnz(p) == 0; }

// Mass bundle: constant when no derivative pattern has entries and no G2 flag is set.
// Method 1 is then answered from values taken once at the all-zero build-time block.
bool build_mass(Data* d) {
    const int k_of[6] = {0, 2, 4, 6, 8, 10};
    const int j_of[6] = {0, 3, 5, 7, 11, 9};
    for (int i = 0; i < 6; ++i)
        if (!cache(d, k_of[i], j_of[i])) return false;
    auto* flags = static_cast<PmBoolVector*>(eval_new(d->network, 2, d->parameters, d->allocator));
    if (flags == nullptr) return false;
    const size_t set = pm_bool_vector_count_nonzero(flags);
    pm_bool_vector_free(flags, d->allocator);
    // The derivatives over the real discrete states (4) and the run-time parameters (8) count
    // as much as those over x, u and t (2, 6, 10): a mass that moves with a discrete update or
    // with new parameters would keep its build-time values if it were cached.
    bool constant = set == 0;
    for (int i = 1; i < 6; ++i) constant = constant && pattern_empty(pattern(d, k_of[i]));
    if (!constant) return true;
    if (!cache(d, 1, 1)) return false;
    pm_sparse_drop_zeros_in_place(pattern(d, 0), static_cast<PmRealVector*>(d->cache[1]));
    const size_t nnz = pm_pattern_nnz(pattern(d, 0));
    for (int i = 1; i < 6; ++i) pattern(d, k_of[i])->m = nnz;
    d->mass_constant = 1;
    return true;
}

// Methods 74 to 81: value/pattern pairs with exact zeros dropped.
bool build_constant_matrices(Data* d) {
    for (int i = 0; i < 4; ++i) {
        if (!cache(d, 74 + 2 * i, 106 + i) || !cache(d, 75 + 2 * i, 110 + i)) return false;
        pm_sparse_drop_zeros_in_place(pattern(d, 75 + 2 * i),
                                      static_cast<PmRealVector*>(d->cache[74 + 2 * i]));
    }
    return true;
}

// Methods 66, 67, 68: rows with an entry in the variable parts of the three bundles.
bool build_equation_flags(Data* d) {
    const NeNetworkMatrixBlocks* b[3] = {d->dfdx, d->dfdu, d->dfdt};
    for (int i = 0; i < 3; ++i) {
        auto* m = pm_bool_vector_new(count(d->network, 7), d->allocator);
        if (m == nullptr) return false;
        d->cache[66 + i] = m;
        if (b[i]->variable_pattern->m == m->count)
            pm_pattern_row_mask(m, b[i]->variable_pattern);
        else
            pm_bool_vector_fill(m, 1);  // a pattern of another height: assume every row
    }
    return true;
}

bool flag_at(const void* v, size_t j) {
    const auto* b = static_cast<const PmBoolVector*>(v);
    return b != nullptr && j < b->count && b->data[j] != 0;
}

// Flag byte 4: every equation passes the linearity test of its records and flags.
uint8_t equation_test(const Data* d) {
    const auto* records = static_cast<const NeEquationRecord*>(d->network->tables[0]);
    const size_t n = count(d->network, 7);
    for (size_t j = 0; j < n; ++j) {
        const bool bit3 = records != nullptr && (records[j].flags & (1u << 3)) != 0;
        const bool marked =
            (records != nullptr && records[j].marker != 0) || flag_at(d->cache[15], j);
        if (marked && bit3) continue;
        if (bit3) return 0;
        if (flag_at(d->cache[67], j) || flag_at(d->cache[68], j) || flag_at(d->cache[66], j) ||
            flag_at(d->cache[13], j))
            return 0;
    }
    return 1;
}

uint64_t nnz_of(const Data* d, int k) {
    const auto* p = static_cast<const PmSparsityPattern*>(d->cache[k]);
    return p == nullptr ? 0 : pm_pattern_nnz(p);
}

void fill_words(NeSystem* s, const Data* d) {
    const NeGeneratedNetwork* g = d->network;
    s->w1_variables = count(g, 4);
    s->w2_equations = count(g, 7);
    s->w3_differential = count(g, 6);
    s->w4_inputs = g->inputs ? ne_generated_network_width(g->inputs, g->input_count) : 0;
    s->w5_outputs = g->outputs ? ne_generated_network_width(g->outputs, g->output_count) : 0;
    s->w6_discrete_states = count(g, 5);
    s->w7_int_args = count(g, 9);
    s->w8_modes = count(g, 10);
    s->w9_real_extras = count(g, 11);
    s->w10_int_extras = count(g, 12);
    s->w11_zero_crossings = count(g, 15);
    s->w12_runtime_assertions = count(g, 16);
    s->w13_parameter_assertions = count(g, 18);
    s->w14_initial_assertions = count(g, 20);
    s->w15_zc_locations = count(g, 22);
    s->w16_equation_locations = count(g, 23);
    s->w17_extra_locations = count(g, 24);
    s->w18_runtime_assertion_locations = count(g, 17);
    s->w19_parameter_assertion_locations = count(g, 19);
    s->w20_initial_assertion_locations = count(g, 21);
    s->w21_sample_rates = static_cast<const PmRealVector*>(d->cache[71])->count;
    s->w22_targets = count(g, 8);
    s->w23_delays = count(g, 26);
    // Entry counts of the cached and total patterns.
    const int nnz_words[][2] = {
        {24, 0},  {25, 17}, {26, 21}, {27, 22}, {28, 24}, {29, 25}, {30, 27}, {31, 29},
        {32, 19}, {34, 32}, {35, 34}, {36, 35}, {37, 36}, {38, 38}, {39, 39}, {40, 40},
        {43, 49}, {44, 51}, {45, 57}, {46, 59}, {47, 61}, {48, 53}, {49, 2},  {50, 6},
        {51, 8},  {52, 10}, {53, 4},  {54, 75}, {55, 77}, {56, 79}, {57, 81}};
    uint64_t* w = &s->w1_variables - 1;  // w[k] is size word k (offsets checked in ne_system.h)
    for (const auto& e : nnz_words) w[e[0]] = nnz_of(d, e[1]);
    s->w33_df_extra_columns = pattern_columns(d, 27);
    s->w41_dgdx_nnz = 0;
    s->w42_dgdd_nnz = 0;
    s->w58_records = count(g, 13);
    s->w59_record_values = count(g, 14);

    const void* const* t = g->tables;
    s->w62_equations = static_cast<const NeEquationRecord*>(t[0]);
    s->w63_targets = static_cast<const NeTargetRecord*>(t[1]);
    s->w64_variables = static_cast<const NeVariableRecord*>(t[2]);
    s->w65_discrete_states = static_cast<const NeVariableRecord*>(t[3]);
    s->w66_modes = static_cast<const NeModeRecord*>(t[4]);
    s->w67_zero_crossings = static_cast<const NeAssertionRecord*>(t[6]);
    s->w68_runtime_assertions = static_cast<const NeAssertionRecord*>(t[7]);
    s->w69_parameter_assertions = static_cast<const NeAssertionRecord*>(t[9]);
    s->w70_initial_assertions = static_cast<const NeAssertionRecord*>(t[11]);
    s->w71_zc_locations = static_cast<const NeLocationRecord*>(t[13]);
    s->w72_equation_locations = static_cast<const NeLocationRecord*>(t[14]);
    s->w73_extra_locations = static_cast<const NeLocationRecord*>(t[15]);
    s->w74_runtime_assertion_locations = static_cast<const NeLocationRecord*>(t[8]);
    s->w75_parameter_assertion_locations = static_cast<const NeLocationRecord*>(t[10]);
    s->w76_initial_assertion_locations = static_cast<const NeLocationRecord*>(t[12]);
    s->w77_records = static_cast<const NeQuantityRecord*>(t[5]);
    s->w78_param_a_length = count(g, 27);
    s->w79_param_a = static_cast<const NeParameterRecord*>(t[16]);
    s->w80_param_b_length = count(g, 28);
    s->w81_param_b = static_cast<const NeParameterRecord*>(t[17]);
    s->w82_param_c_length = count(g, 29);
    s->w83_param_c = static_cast<const NeParameterRecord*>(t[18]);
    s->w84_runtime_param_length = count(g, 30);
    s->w85_runtime_params = static_cast<const NeParameterRecord*>(t[19]);
    s->w86_input_blocks = g->input_count;
    s->w87_output_blocks = g->output_count;
    s->w88_input_table = g->inputs;
    s->w89_output_table = g->outputs;
    s->w90_aux = &g->aux;

    s->f0_outputs_affine = g->flags[0];
    s->f1_outputs_linear = g->flags[1];
    s->f2_mass_constant = d->mass_constant;
    s->f3_mass_constant_b = d->mass_constant;
    s->f4_equations_linear = d->equation_test;
    s->f5_input_derivatives = 0;
    s->f6_dynamic_index_reduction = 0;
    s->f7_no_post_update = 1;
    s->f8_no_parameters = d->no_parameters;
}

// The slots the operations call straight through, with no cached result or status to stand in
// for an empty one: the discrete update (G82, G83), the record values (G84), the derived
// parameters (G102 to G105) and, with delays, the history's (G88 to G91).
bool direct_slots_filled(const NeGeneratedNetwork* g) {
    for (int j : {82, 83, 84, 102, 103, 104, 105})
        if (g->methods[j] == nullptr) return false;
    if (count(g, 26) > 0)
        for (int j = 88; j <= 91; ++j)
            if (g->methods[j] == nullptr) return false;
    return true;
}

bool build(NeSystem* s, Data* d, const NeSolverOptions* options, const NeSolverConfig* config) {
    NeGeneratedNetwork* g = d->network;
    PmAllocator* a = d->allocator;
    if (!direct_slots_filled(g)) return false;
    d->options = *options;
    d->configuration = *config;
    d->parameters = ne_network_default_args_create(g, a);
    if (d->parameters == nullptr) return false;
    d->parameters->start_time.data[0] = options->start_time;

    // Output and target-expression patterns, and the discrete-state Jacobian's.
    const int cached[][2] = {{32, 62}, {36, 64}, {40, 66}, {34, 58}, {35, 60}, {38, 57}, {39, 59},
                             {49, 47}, {51, 49}, {57, 51}, {59, 53}, {61, 55}, {53, 50}, {29, 30}};
    for (const auto& c : cached)
        if (!cache(d, c[0], c[1])) return false;

    // The three F-Jacobians, method 19 and the extended patterns.
    d->dfdx = ne_network_matrix_blocks_create(g, a, 13, 14, 24, 25, 92, 93, false, d->parameters);
    d->dfdu = ne_network_matrix_blocks_create(g, a, 15, 16, 26, 27, 94, 95, false, d->parameters);
    d->dfdt = ne_network_matrix_blocks_create(g, a, 17, 18, 28, 29, 96, 97, true, d->parameters);
    if (!d->dfdx || !d->dfdu || !d->dfdt) return false;
    const NeNetworkMatrixBlocks* b[3] = {d->dfdx, d->dfdu, d->dfdt};
    const int total_method[3] = {17, 22, 25};
    for (int i = 0; i < 3; ++i)
        if (!(d->cache[total_method[i]] = pm_pattern_dup(b[i]->total->pattern, a))) return false;
    PmSparsityPattern* variable_x =
        static_cast<PmSparsityPattern*>(eval_new(g, 24, d->parameters, a));
    if (variable_x == nullptr) return false;
    const bool remapped =
        cache(d, 19, 32) && remap_parameter_pattern(d, variable_x, pattern(d, 17));
    pm_pattern_free(variable_x, a);
    if (!remapped) return false;

    d->extra_start_time = pm_real_vector_new(1, a);
    d->extra_delayed = pm_real_vector_new(count(g, 26), a);
    d->extra_block = ne_network_default_args_create(g, a);
    if (!d->extra_start_time || !d->extra_delayed || !d->extra_block) return false;
    d->extra_start_time->data[0] = options->start_time;
    d->extra = ne_network_method_evaluator_create(g, 38, 39, d->extra_start_time, d->extra_delayed,
                                                  d->parameters, a);
    if (d->extra == nullptr || !(d->cache[27] = pm_pattern_dup(d->extra->pattern, a))) return false;
    d->cache[21] = ne_network_pattern_union(g, a, 37, d->parameters, pattern(d, 17));
    d->cache[24] = ne_network_pattern_union(g, a, 36, d->parameters, pattern(d, 22));
    if (!d->cache[21] || !d->cache[24]) return false;

    if (!build_mass(d) || !build_constant_matrices(d)) return false;
    d->work = pm_real_vector_new(count(g, 7), a);
    if (!d->work) return false;
    const int flags[][2] = {{70, 80}, {71, 81}, {13, 20}, {14, 21}, {15, 22}};
    for (const auto& c : flags)
        if (!cache(d, c[0], c[1])) return false;
    if (!build_equation_flags(d)) return false;

    d->equation_test = equation_test(d);
    d->no_parameters = 1;
    for (int k = 27; k <= 34; ++k)
        if (count(g, k) != 0) d->no_parameters = 0;
    // A linear network without discrete parts or parameters has no variable equations.
    bool linear = d->equation_test && d->no_parameters &&
                  static_cast<const PmRealVector*>(d->cache[71])->count == 0;
    for (int k : {9, 10, 5, 11, 12, 26}) linear = linear && count(g, k) == 0;
    if (linear)
        for (int k : {66, 67, 68, 13, 14})
            pm_bool_vector_zero(static_cast<PmBoolVector*>(d->cache[k]));

    d->update_reals = pm_real_vector_new(count(g, 5), a);
    d->update_modes = pm_int_vector_new(count(g, 10), a);
    if (!d->update_reals || !d->update_modes) return false;

    if (count(g, 26) > 0) {
        const uint64_t budget = config->delay_budget * 1024;
        d->history =
            options->event_flag_a != 0
                ? ne_delay_history_create_blocks(g, d->parameters, options->start_time, budget, 0,
                                                 a)
                : ne_delay_history_create_grid(g, d->parameters, options->start_time, budget, a);
        if (d->history == nullptr) return false;
    }
    for (int i = 0; i < 3; ++i)
        if (!(d->derived_work_i[i] = pm_int_vector_new(count(g, 31 + i), a))) return false;
    if (!(d->derived_work_r = pm_real_vector_new(count(g, 34), a))) return false;

    fill_words(s, d);
    return true;
}

}  // namespace

NeDaeSizesExt ne_network_args_layout(const NeGeneratedNetwork* network) {
    return ne_generated_network_arg_sizes(network);
}

NeDaeArgsExt* ne_network_default_args_create(const NeGeneratedNetwork* network,
                                             PmAllocator* allocator) {
    const NeDaeSizesExt sizes = ne_network_args_layout(network);
    return ne_dae_args_ext_create(&sizes, allocator);
}

PmSparsityPattern* ne_network_pattern_union(NeGeneratedNetwork* network, PmAllocator* allocator,
                                            int32_t j, const NeDaeArgsExt* block,
                                            const PmSparsityPattern* pattern) {
    if (j < 0 || j >= NE_NETWORK_METHOD_COUNT) return nullptr;
    auto* own = static_cast<PmSparsityPattern*>(eval_new(network, j, block, allocator));
    if (own == nullptr) return nullptr;
    PmSparsityPattern* u = own->m == pattern->m && own->n == pattern->n
                               ? pm_pattern_sum(own, pattern, allocator)
                               : nullptr;
    pm_pattern_free(own, allocator);
    return u;
}

NeSystem* ne_network_adapter_build(NeGeneratedNetwork* network, const NeSolverOptions* options,
                                   const NeSolverConfig* configuration, bool derived,
                                   PmAllocator* allocator) {
    PmAllocator* a = allocator;
    if (network == nullptr) return nullptr;
    auto* s = options && configuration ? pm_alloc<NeSystem>(a, 1) : nullptr;
    auto* d = s ? pm_alloc<NeNetworkAdapterData>(a, 1) : nullptr;
    if (d == nullptr) {
        pm_release(a, s);
        network->release(network);
        return nullptr;
    }
    d->network = network;
    d->allocator = a;
    d->is_derived = derived ? 1 : 0;
    s->w416_private = d;
    // Defaults first: the destroy of a partly built record frees the cache through them.
    ne_system_record_init_defaults(s);
    if (!build(s, d, options, configuration)) {
        ne_network_adapter_destroy(s, a);
        return nullptr;
    }
    ne_network_install_methods(s);
    ne_network_install_operations(s);
    s->w0_ref_count = 1;
    return s;
}

NeSystem* ne_network_system_create(NeGeneratedNetwork* network, const NeSolverOptions* options,
                                   const NeSolverConfig* configuration, PmAllocator* allocator) {
    return ne_network_adapter_build(network, options, configuration, false, allocator);
}
