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

// The count index picks one of the network's counts; fill_words shows the mapping, e.g. 4 for
// variables, 7 for equations and 26 for delayed expressions.
uint64_t count(const NeGeneratedNetwork* g, int k) { return ne_generated_network_count(g, k); }

// Gj evaluated at the block into a new result of its allocator; NULL on failure.
void* eval_new(NeGeneratedNetwork* g, NeNetworkMethodId j, const NeDaeArgsExt* block,
               PmAllocator* a) {
    // A network without Gj or without its allocator gives NULL here, which makes cache() fail and
    // so fails the whole build.
    if (g->methods[j] == nullptr || g->allocators[j] == nullptr) return nullptr;
    // The allocator sizes the result for this network; the method then fills it in place from the
    // block.
    void* r = g->allocators[j](g, a);
    if (r != nullptr) g->methods[j](g, block, r);
    return r;
}

// Caches Gj for system method k.
bool cache(Data* d, NeSystemMethodId k, NeNetworkMethodId j) {
    // Every cached result is taken at d->parameters, the build-time block that is all zero but for
    // its start time. The entry is owned by the record, so a later failure frees it through the
    // destroy.
    d->cache[k] = eval_new(d->network, j, d->parameters, d->allocator);
    return d->cache[k] != nullptr;
}

// Unchecked cast: the caller must know that entry k holds a pattern and that it is not NULL.
PmSparsityPattern* pattern(Data* d, NeSystemMethodId k) {
    return static_cast<PmSparsityPattern*>(d->cache[k]);
}

// The parameter derivative of the x-Jacobian's values: the rows of its network pattern
// number the entries of the variable x-Jacobian; they become the numbers of the same
// (row, column) entries in the total x-Jacobian.
bool remap_parameter_pattern(Data* d, const PmSparsityPattern* variable,
                             const PmSparsityPattern* total) {
    // The two-pointer walk below needs ascending rows within each column of both patterns, because
    // t never moves back inside a column. Example: variable column c has rows {1, 4} and total
    // column c (jc[c] = 10) has rows {0, 1, 3, 4}; then variable entry row 1 maps to total entry
    // 11 and row 4 maps to 13.
    PmSparsityPattern* p = pattern(d, NE_M19_DFDX_DPARAM_PATTERN);
    const size_t nv = pm_pattern_nnz(variable);
    std::vector<int32_t> to_total;
    try {
        // -1 marks a variable entry with no matching total entry.
        to_total.assign(nv, -1);
    } catch (const std::bad_alloc&) {
        return false;  // fails the build, whose destroy frees the cache
    }
    // Columns past the narrower of the two patterns are never mapped.
    for (size_t c = 0; c < variable->n && c < total->n; ++c) {
        int32_t t = total->jc[c];
        for (int32_t e = variable->jc[c]; e < variable->jc[c + 1]; ++e) {
            while (t < total->jc[c + 1] && total->ir[t] < variable->ir[e]) ++t;
            if (t < total->jc[c + 1] && total->ir[t] == variable->ir[e]) to_total[e] = t;
        }
    }
    // Each row of p holds a variable entry number; an out-of-range number or one whose entry has
    // no place in the total fails the build.
    const size_t np = pm_pattern_nnz(p);
    for (size_t e = 0; e < np; ++e) {
        const int32_t r = p->ir[e];
        if (r < 0 || static_cast<size_t>(r) >= nv || to_total[r] < 0) return false;
        p->ir[e] = to_total[r];
    }
    // After the renumbering, p's rows count the total x-Jacobian's entries instead of the variable
    // part's.
    p->m = pm_pattern_nnz(total);
    return true;
}

// Assumes entry k is a cached, non-NULL pattern.
size_t pattern_columns(const Data* d, NeSystemMethodId k) {
    return static_cast<const PmSparsityPattern*>(d->cache[k])->n;
}

bool pattern_empty(const PmSparsityPattern* p) { return pm_pattern_nnz(p) == 0; }

// Mass bundle: constant when no derivative pattern has entries and the network sets none of its
// mass flags. Method 1 is then answered from values taken once at the all-zero build-time block.
bool build_mass(Data* d) {
    // k_of[i] and j_of[i] pair up by index: slot 0 is the mass pattern, slots 1-5 its derivative
    // patterns. All six are cached whether or not the mass turns out constant.
    const NeSystemMethodId k_of[6] = {NE_M0_MASS_PATTERN,        NE_M2_MASS_DX_PATTERN,
                                      NE_M4_MASS_DD_PATTERN,     NE_M6_MASS_DU_PATTERN,
                                      NE_M8_MASS_DPARAM_PATTERN, NE_M10_MASS_DT_PATTERN};
    const NeNetworkMethodId j_of[6] = {NE_G0_MASS_PATTERN,         NE_G3_MASS_DX_PATTERN,
                                       NE_G5_MASS_DD_PATTERN,      NE_G7_MASS_DU_PATTERN,
                                       NE_G11_MASS_DPARAM_PATTERN, NE_G9_MASS_DT_PATTERN};
    for (int i = 0; i < 6; ++i)
        if (!cache(d, k_of[i], j_of[i])) return false;
    auto* flags = static_cast<PmBoolVector*>(
        eval_new(d->network, NE_G2_MASS_NONCONST_FLAGS, d->parameters, d->allocator));
    if (flags == nullptr) return false;
    // Only the number of set flags is kept; the vector is freed at once.
    const size_t set = pm_bool_vector_count_nonzero(flags);
    pm_bool_vector_free(flags, d->allocator);
    // The derivatives over the real discrete states and the run-time parameters count as much as
    // those over x, u and t: a mass that moves with a discrete update or with new parameters
    // would keep its build-time values if it were cached.
    bool constant = set == 0;
    // The loop starts at 1 so the mass pattern itself is not required to be empty.
    for (int i = 1; i < 6; ++i) constant = constant && pattern_empty(pattern(d, k_of[i]));
    // For a non-constant mass, entry 1 stays NULL and mass_constant stays as it was.
    if (!constant) return true;
    if (!cache(d, NE_M1_MASS_VALUES, NE_G1_MASS_VALUES)) return false;
    // Pattern and values are pruned together, so the values keep one entry per pattern entry.
    pm_sparse_drop_zeros_in_place(pattern(d, NE_M0_MASS_PATTERN),
                                  static_cast<PmRealVector*>(d->cache[NE_M1_MASS_VALUES]));
    const size_t nnz = pm_pattern_nnz(pattern(d, NE_M0_MASS_PATTERN));
    // Each derivative pattern, empty here, gets as many rows as the pruned mass has entries. For
    // example, 6 mass entries of which 1 is an exact zero give 5 rows.
    for (int i = 1; i < 6; ++i) pattern(d, k_of[i])->m = nnz;
    d->mass_constant = 1;
    return true;
}

// The constant matrices: value/pattern pairs with exact zeros dropped.
bool build_constant_matrices(Data* d) {
    struct Matrix {
        NeSystemMethodId values, pattern;
        NeNetworkMethodId from_values, from_pattern;
    };
    const Matrix matrices[4] = {
        {NE_M74_CONST_A_VALUES, NE_M75_CONST_A_PATTERN, NE_G106_CONST_A_VALUES,
         NE_G110_CONST_A_PATTERN},
        {NE_M76_CONST_B_VALUES, NE_M77_CONST_B_PATTERN, NE_G107_CONST_B_VALUES,
         NE_G111_CONST_B_PATTERN},
        {NE_M78_CONST_C_VALUES, NE_M79_CONST_C_PATTERN, NE_G108_CONST_C_VALUES,
         NE_G112_CONST_C_PATTERN},
        {NE_M80_CONST_D_VALUES, NE_M81_CONST_D_PATTERN, NE_G109_CONST_D_VALUES,
         NE_G113_CONST_D_PATTERN},
    };
    // Values are cached before the pattern. Either one failing stops the build; the destroy frees
    // whatever was already stored.
    for (const Matrix& c : matrices) {
        if (!cache(d, c.values, c.from_values) || !cache(d, c.pattern, c.from_pattern))
            return false;
        pm_sparse_drop_zeros_in_place(pattern(d, c.pattern),
                                      static_cast<PmRealVector*>(d->cache[c.values]));
    }
    return true;
}

// The non-constant flags of dF/dx, dF/du and dF/dt: rows with an entry in the variable
// parts of the three bundles.
bool build_equation_flags(Data* d) {
    // Bundle i and flag method i line up: x, u, then t.
    const NeNetworkMatrixBlocks* b[3] = {d->dfdx, d->dfdu, d->dfdt};
    const NeSystemMethodId k[3] = {NE_M66_NONCONST_DFDX, NE_M67_NONCONST_DFDU,
                                   NE_M68_NONCONST_DFDT};
    for (int i = 0; i < 3; ++i) {
        // One flag per equation (count 7).
        auto* m = pm_bool_vector_new(count(d->network, 7), d->allocator);
        if (m == nullptr) return false;
        // Stored before it is filled, so a failed allocation on a later pass still frees this
        // vector with the record.
        d->cache[k[i]] = m;
        // The variable pattern includes the delay term, so an equation that reaches a delayed
        // value is flagged too.
        if (b[i]->variable_pattern->m == m->count)
            pm_pattern_row_mask(m, b[i]->variable_pattern);
        else
            pm_bool_vector_fill(m, 1);  // a pattern of another height: assume every row
    }
    return true;
}

// A NULL vector or an index past its end reads as an unset flag.
bool flag_at(const void* v, size_t j) {
    const auto* b = static_cast<const PmBoolVector*>(v);
    return b != nullptr && j < b->count && b->data[j] != 0;
}

// Flag byte 4: every equation passes the linearity test of its records and flags.
uint8_t equation_test(const Data* d) {
    // Table 0 may be absent; then no equation has bit 3 or a marker.
    const auto* records = static_cast<const NeEquationRecord*>(d->network->tables[0]);
    const size_t n = count(d->network, 7);
    // An equation with bit 3 passes only when it is marked, by its record or by flag vector C; bit
    // 3 without a mark fails the whole test. Without bit 3, any set dF/du, dF/dt or dF/dx
    // non-constant flag, or a set flag A, fails it. A network with no equations passes.
    for (size_t j = 0; j < n; ++j) {
        const bool bit3 = records != nullptr && (records[j].flags & (1u << 3)) != 0;
        const bool marked = (records != nullptr && records[j].marker != 0) ||
                            flag_at(d->cache[NE_M15_EQUATION_FLAGS_C], j);
        if (marked && bit3) continue;
        if (bit3) return 0;
        if (flag_at(d->cache[NE_M67_NONCONST_DFDU], j) ||
            flag_at(d->cache[NE_M68_NONCONST_DFDT], j) ||
            flag_at(d->cache[NE_M66_NONCONST_DFDX], j) ||
            flag_at(d->cache[NE_M13_EQUATION_FLAGS_A], j))
            return 0;
    }
    return 1;
}

// Methods the adapter does not cache count as 0 entries.
uint64_t nnz_of(const Data* d, NeSystemMethodId k) {
    const auto* p = static_cast<const PmSparsityPattern*>(d->cache[k]);
    return p == nullptr ? 0 : pm_pattern_nnz(p);
}

void fill_words(NeSystem* s, const Data* d) {
    const NeGeneratedNetwork* g = d->network;
    s->w1_variables = count(g, 4);
    s->w2_equations = count(g, 7);
    s->w3_differential = count(g, 6);
    // A network without an input or output table reports width 0.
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
    s->w21_sample_rates = static_cast<const PmRealVector*>(d->cache[NE_M71_SAMPLE_PERIODS])->count;
    s->w22_targets = count(g, 8);
    s->w23_delays = count(g, 26);
    // Entry counts of the cached and total patterns, into the size word each pattern's shape
    // names (0 for a pattern the adapter does not cache).
    uint64_t* w = &s->w1_variables - 1;  // w[k] is size word k (offsets checked in ne_system.h)
    // Every pattern-kind method writes its entry count into the size word its shape names.
    for (int k = 0; k < NE_SYSTEM_METHOD_COUNT; ++k) {
        const NeMethodShape& shape = ne_system_method_shapes[k];
        if (shape.kind == NeResultKind::Pattern)
            w[shape.nnz] = nnz_of(d, static_cast<NeSystemMethodId>(k));
    }
    s->w33_df_extra_columns = pattern_columns(d, NE_M27_DF_EXTRA_PATTERN);
    // Set after the loop, so these two words are 0 whatever the loop wrote into them.
    s->w41_dgdx_nnz = 0;
    s->w42_dgdd_nnz = 0;
    s->w58_records = count(g, 13);
    s->w59_record_values = count(g, 14);

    // The table indices do not follow the word order: the runtime-assertion locations, for
    // example, sit at t[8], between the runtime and parameter assertions.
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
    // Both mass flags come from the same build_mass result.
    s->f2_mass_constant = d->mass_constant;
    s->f3_mass_constant_b = d->mass_constant;
    s->f4_equations_linear = d->equation_test;
    s->f5_input_derivatives = 0;
    s->f6_dynamic_index_reduction = 0;
    s->f7_no_post_update = 1;
    s->f8_no_parameters = d->no_parameters;
}

// The slots the operations call straight through, with no cached result or status to stand in
// for an empty one: the discrete update, the record values, the derived parameters and, with
// delays, the history's.
bool direct_slots_filled(const NeGeneratedNetwork* g) {
    // Only the method slots are checked here, not their allocators.
    for (NeNetworkMethodId j : {NE_G82_START_REAL_DISCRETE, NE_G83_START_MODES, NE_G84_OBSERVABLES,
                                NE_G102_DERIVED_INTS_A, NE_G103_DERIVED_INTS_B,
                                NE_G104_DERIVED_INTS_C, NE_G105_DERIVED_REALS})
        if (g->methods[j] == nullptr) return false;
    // The four delay methods are required only when the network has delayed expressions.
    if (count(g, 26) > 0)
        for (NeNetworkMethodId j : {NE_G88_DELAYED_CURRENT, NE_G89_DELAYED_TO_RECORD,
                                    NE_G90_DELAY_TIMES, NE_G91_DELAY_MAXIMA})
            if (g->methods[j] == nullptr) return false;
    return true;
}

// Call this on a record already given its defaults. Each step either succeeds or returns false and
// leaves a partly built record for the caller's destroy. Later steps read what earlier ones
// cached.
bool build(NeSystem* s, Data* d, const NeSolverOptions* options, const NeSolverConfig* config) {
    NeGeneratedNetwork* g = d->network;
    PmAllocator* a = d->allocator;
    if (!direct_slots_filled(g)) return false;
    d->options = *options;
    d->configuration = *config;
    // Every cache() evaluation below reads this block, so it must exist and carry the start time
    // first.
    d->parameters = ne_network_default_args_create(g, a);
    if (d->parameters == nullptr) return false;
    d->parameters->start_time.data[0] = options->start_time;

    // Output and target-expression patterns, and the discrete-state Jacobian's.
    const struct {
        NeSystemMethodId k;
        NeNetworkMethodId j;
    } cached[] = {
        {NE_M32_DYDX_PATTERN, NE_G62_DYDX_PATTERN},
        {NE_M36_DYDU_PATTERN, NE_G64_DYDU_PATTERN},
        {NE_M40_DYDT_PATTERN, NE_G66_DYDT_PATTERN},
        {NE_M34_Y_VARS_A_PATTERN, NE_G58_Y_VARS_A_PATTERN},
        {NE_M35_Y_VARS_B_PATTERN, NE_G60_Y_VARS_B_PATTERN},
        {NE_M38_Y_INPUTS_PATTERN, NE_G57_Y_INPUTS_PATTERN},
        {NE_M39_Y_BLOCKS_PATTERN, NE_G59_Y_BLOCKS_PATTERN},
        {NE_M49_TARGET_DX_PATTERN, NE_G47_TARGET_DX_PATTERN},
        {NE_M51_TARGET_DD_PATTERN, NE_G49_TARGET_DD_PATTERN},
        {NE_M57_TARGET_DXDOT_PATTERN, NE_G51_TARGET_DXDOT_PATTERN},
        {NE_M59_TARGET_DXDOT_DX_PATTERN, NE_G53_TARGET_DXDOT_DX_PATTERN},
        {NE_M61_TARGET_DXDOT_DD_PATTERN, NE_G55_TARGET_DXDOT_DD_PATTERN},
        {NE_M53_TARGET_DU_PATTERN, NE_G50_TARGET_DU_PATTERN},
        {NE_M29_DFDD_PATTERN, NE_G30_DFDD_PATTERN},
    };
    for (const auto& c : cached)
        if (!cache(d, c.k, c.j)) return false;

    // The three F-Jacobians, the parameter derivative of dF/dx and the extended patterns.
    d->dfdx = ne_network_matrix_blocks_create(g, a, NE_G13_DFDX_CONST_PATTERN,
                                              NE_G14_DFDX_CONST_VALUES, NE_G24_DFDX_VAR_PATTERN,
                                              NE_G25_DFDX_VAR_VALUES, NE_G92_DELAY_DX_PATTERN,
                                              NE_G93_DELAY_DX_VALUES, false, d->parameters);
    d->dfdu = ne_network_matrix_blocks_create(g, a, NE_G15_DFDU_CONST_PATTERN,
                                              NE_G16_DFDU_CONST_VALUES, NE_G26_DFDU_VAR_PATTERN,
                                              NE_G27_DFDU_VAR_VALUES, NE_G94_DELAY_DU_PATTERN,
                                              NE_G95_DELAY_DU_VALUES, false, d->parameters);
    d->dfdt = ne_network_matrix_blocks_create(g, a, NE_G17_DFDT_CONST_PATTERN,
                                              NE_G18_DFDT_CONST_VALUES, NE_G28_DFDT_VAR_PATTERN,
                                              NE_G29_DFDT_VAR_VALUES, NE_G96_DELAY_DT_PATTERN,
                                              NE_G97_DELAY_DT_VALUES, true, d->parameters);
    if (!d->dfdx || !d->dfdu || !d->dfdt) return false;
    const NeNetworkMatrixBlocks* b[3] = {d->dfdx, d->dfdu, d->dfdt};
    const NeSystemMethodId total_method[3] = {NE_M17_DFDX_PATTERN, NE_M22_DFDU_PATTERN,
                                              NE_M25_DFDT_PATTERN};
    // Copies, so the cache owns its patterns apart from the bundles' expressions.
    for (int i = 0; i < 3; ++i)
        if (!(d->cache[total_method[i]] = pm_pattern_dup(b[i]->total->pattern, a))) return false;
    // A temporary evaluation of dF/dx's variable pattern, needed only to renumber the parameter
    // derivative. It is freed on both outcomes.
    PmSparsityPattern* variable_x =
        static_cast<PmSparsityPattern*>(eval_new(g, NE_G24_DFDX_VAR_PATTERN, d->parameters, a));
    if (variable_x == nullptr) return false;
    // Short-circuit: remapping runs only after the parameter pattern has been cached.
    const bool remapped = cache(d, NE_M19_DFDX_DPARAM_PATTERN, NE_G32_DFDX_DPARAM_PATTERN) &&
                          remap_parameter_pattern(d, variable_x, pattern(d, NE_M17_DFDX_PATTERN));
    pm_pattern_free(variable_x, a);
    if (!remapped) return false;

    // The extra evaluator gets its own start time and delayed-value vectors, sized 1 and by the
    // delay count.
    d->extra_start_time = pm_real_vector_new(1, a);
    d->extra_delayed = pm_real_vector_new(count(g, 26), a);
    d->extra_block = ne_network_default_args_create(g, a);
    if (!d->extra_start_time || !d->extra_delayed || !d->extra_block) return false;
    d->extra_start_time->data[0] = options->start_time;
    d->extra =
        ne_network_method_evaluator_create(g, NE_G38_DF_EXTRA_PATTERN, NE_G39_DF_EXTRA_VALUES,
                                           d->extra_start_time, d->extra_delayed, d->parameters, a);
    if (d->extra == nullptr ||
        !(d->cache[NE_M27_DF_EXTRA_PATTERN] = pm_pattern_dup(d->extra->pattern, a)))
        return false;
    // NULL, and so a failed build, when G37's pattern differs in shape from the total dF/dx
    // pattern.
    d->cache[NE_M21_DFDX_EXT_PATTERN] = ne_network_pattern_union(
        g, a, NE_G37_DFDX_EXT_PATTERN, d->parameters, pattern(d, NE_M17_DFDX_PATTERN));
    d->cache[NE_M24_DFDU_EXT_PATTERN] = ne_network_pattern_union(
        g, a, NE_G36_DFDU_EXT_PATTERN, d->parameters, pattern(d, NE_M22_DFDU_PATTERN));
    if (!d->cache[NE_M21_DFDX_EXT_PATTERN] || !d->cache[NE_M24_DFDU_EXT_PATTERN]) return false;

    if (!build_mass(d) || !build_constant_matrices(d)) return false;
    d->work = pm_real_vector_new(count(g, 7), a);
    if (!d->work) return false;
    const struct {
        NeSystemMethodId k;
        NeNetworkMethodId j;
    } flags[] = {
        {NE_M70_SAMPLE_OFFSETS, NE_G80_SAMPLE_OFFSETS},
        {NE_M71_SAMPLE_PERIODS, NE_G81_SAMPLE_PERIODS},
        {NE_M13_EQUATION_FLAGS_A, NE_G20_EQUATION_FLAGS_A},
        {NE_M14_EQUATION_FLAGS_B, NE_G21_EQUATION_FLAGS_B},
        {NE_M15_EQUATION_FLAGS_C, NE_G22_EQUATION_FLAGS_C},
    };
    // The sample and equation flags must be cached before build_equation_flags and equation_test,
    // which read entries 13, 15 and 66-68.
    for (const auto& c : flags)
        if (!cache(d, c.k, c.j)) return false;
    if (!build_equation_flags(d)) return false;

    d->equation_test = equation_test(d);
    // Counts 27-34 cover the three parameter tables, the run-time parameters and the
    // derived-parameter work sizes; any non-zero count clears the mark.
    d->no_parameters = 1;
    for (int k = 27; k <= 34; ++k)
        if (count(g, k) != 0) d->no_parameters = 0;
    // A linear network without discrete parts or parameters has no variable equations.
    bool linear = d->equation_test && d->no_parameters &&
                  static_cast<const PmRealVector*>(d->cache[NE_M71_SAMPLE_PERIODS])->count == 0;
    // The counts checked are int arguments, modes, discrete states, the real and int extras and
    // delays.
    for (int k : {9, 10, 5, 11, 12, 26}) linear = linear && count(g, k) == 0;
    // Flag vector C (entry 15) is left as cached.
    if (linear)
        for (NeSystemMethodId k : {NE_M66_NONCONST_DFDX, NE_M67_NONCONST_DFDU, NE_M68_NONCONST_DFDT,
                                   NE_M13_EQUATION_FLAGS_A, NE_M14_EQUATION_FLAGS_B})
            pm_bool_vector_zero(static_cast<PmBoolVector*>(d->cache[k]));

    d->update_reals = pm_real_vector_new(count(g, 5), a);
    d->update_modes = pm_int_vector_new(count(g, 10), a);
    if (!d->update_reals || !d->update_modes) return false;

    if (count(g, 26) > 0) {
        // The configured budget is scaled by 1024, so 4 becomes 4096.
        const uint64_t budget = config->delay_budget * 1024;
        // Event flag A picks the block-based history; otherwise a grid history is built.
        d->history =
            options->event_flag_a != 0
                ? ne_delay_history_create_blocks(g, d->parameters, options->start_time, budget, 0,
                                                 a)
                : ne_delay_history_create_grid(g, d->parameters, options->start_time, budget, a);
        if (d->history == nullptr) return false;
    }
    // Work vectors sized by counts 31-33 (ints) and 34 (reals), the sizes of the derived-parameter
    // results.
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
                                            NeNetworkMethodId j, const NeDaeArgsExt* block,
                                            const PmSparsityPattern* pattern) {
    // An out-of-range method id fails before anything is allocated.
    if (j < 0 || j >= NE_NETWORK_METHOD_COUNT) return nullptr;
    auto* own = static_cast<PmSparsityPattern*>(eval_new(network, j, block, allocator));
    if (own == nullptr) return nullptr;
    // Returns a new sum only when both patterns have the same dimensions. The network's own
    // pattern is always freed, and the given pattern stays the caller's.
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
    // With no network there is no reference to release.
    if (network == nullptr) return nullptr;
    auto* s = options && configuration ? pm_alloc<NeSystem>(a, 1) : nullptr;
    auto* d = s ? pm_alloc<NeNetworkAdapterData>(a, 1) : nullptr;
    // This is reached when options or configuration are missing or an allocation fails. The
    // network reference is released here, since no record exists to hold it.
    if (d == nullptr) {
        pm_release(a, s);
        network->release(network);
        return nullptr;
    }
    // From here on the record owns the network reference; the destroy releases it.
    d->network = network;
    d->allocator = a;
    d->is_derived = derived ? 1 : 0;
    s->w416_private = d;
    // Defaults first: the destroy of a partly built record frees the cache through them.
    ne_system_record_init_defaults(s);
    // The destroy frees the partly built record, including the network reference.
    if (!build(s, d, options, configuration)) {
        ne_network_adapter_destroy(s, a);
        return nullptr;
    }
    // Methods and operations are installed only after a complete build, and the reference count is
    // set last.
    ne_network_install_methods(s);
    ne_network_install_operations(s);
    s->w0_ref_count = 1;
    return s;
}

NeSystem* ne_network_system_create(NeGeneratedNetwork* network, const NeSolverOptions* options,
                                   const NeSolverConfig* configuration, PmAllocator* allocator) {
    // The public entry always builds a non-derived adapter.
    return ne_network_adapter_build(network, options, configuration, false, allocator);
}
