// Set-up once per simulation instance: its creation over a solver record (sizes, storage,
// the handle's operations) and destruction, the start options, and what the host asks once
// (sizes, state descriptors, sample times, the linear model).
#include <cstring>
#include <initializer_list>

#include "runtime/engine/ne_diag_tree.h"
#include "runtime/simulator/ne_instance.h"
#include "runtime/simulator/ne_instance_internal.h"
#include "runtime/simulator/ne_instance_matrices.h"
#include "runtime/simulator/ne_linear_model.h"
#include "runtime/simulator/ne_output_object.h"

using namespace ne_instance_detail;

namespace {

void callback_noop(void*) {}

// Releases what the private block owns, then the block itself. It serves both ne_instance_destroy
// and the failure path of ne_instance_create, where only part of the block was built. The solver
// reference is not released here, because a failed creation leaves it with the caller.
void free_private(NeInstancePrivate* p) {
    PmAllocator* a = p->allocator;
    pm_int_vector_release(&p->input_ports, a);
    ne_input_unpacker_free(p->unpacker);
    ne_state_packer_free(p->packer, a);
    pm_real_vector_release(&p->output_cache, a);
    pm_bool_vector_release(&p->assertion_reported_once, a);
    pm_int_vector_release(&p->assertion_status, a);
    pm_int_vector_release(&p->modes, a);
    pm_int_vector_release(&p->int_discrete, a);
    pm_real_vector_release(&p->states_before_reinit, a);
    pm_real_vector_release(&p->last_solve_u, a);
    pm_real_vector_release(&p->last_solve_du, a);
    pm_real_vector_release(&p->last_update_u, a);
    pm_real_vector_release(&p->last_update_du, a);
    pm_real_vector_release(&p->zero_reals, a);
    pm_int_vector_release(&p->zero_ints, a);
    pm_int_vector_release(&p->placeholder_jc, a);
    pm_real_vector_release(&p->delay_values, a);
    pm_real_vector_release(&p->constant_mass, a);
    // Freed through the free entry that pairs with the allocate entry that made it, so p->solver
    // must still be set at this point.
    if (p->mass_pattern != nullptr)
        p->solver->free[NE_SOLVER_OUT0_MASS_PATTERN](p->mass_pattern, a);
    pm_expr_destroy(p->matrix_b);
    pm_expr_destroy(p->matrix_a);
    ne_linear_model_free(p->linear_model);
    ne_linearized_output_free(p->mass_values);
    ne_linearized_output_free(p->explicit_derivatives);
    pm_release(a, p);
}

// Returns the largest size, or 0 for an empty list. max_of({0, 1}) is 1, which keeps zero_ints at
// least one entry long.
size_t max_of(std::initializer_list<size_t> xs) {
    size_t m = 0;
    for (size_t x : xs) m = x > m ? x : m;
    return m;
}

}  // namespace

void ne_instance_sizes(NeInstanceSizes* out, NeSimInstance* self) { *out = priv(self)->sizes; }

// Writes three words per state, so out must hold 3n words. With n = 2 it fills {1, name0, path0,
// 1, name1, path1}. A record without variable records gives NULL names and paths.
void ne_instance_state_descriptors(NeSimInstance* self, void* out) {
    NeInstancePrivate* p = priv(self);
    const NeVariableRecord* vars = p->solver->w41_variables;
    auto* words = static_cast<uint64_t*>(out);
    for (size_t i = 0; i < p->sizes.states; ++i) {
        words[3 * i] = 1;
        words[3 * i + 1] = reinterpret_cast<uint64_t>(vars != nullptr ? vars[i].name : nullptr);
        words[3 * i + 2] =
            reinterpret_cast<uint64_t>(vars != nullptr ? vars[i].block_path : nullptr);
    }
}

// Slot 0 of each view gets the local step and offset 0. The rates follow in slots 1 to rates, each
// view written only when it holds 1 + rates values and the record has the output. With two rates,
// a view of count 2 gets only slot 0.
void ne_instance_sample_times(NeSimInstance* self, NeSimView* periods, NeSimView* offsets) {
    NeInstancePrivate* p = priv(self);
    NeSolver* s = p->solver;
    if (periods->data != nullptr && periods->count >= 1) periods->data[0] = s->w37_local_step;
    if (offsets->data != nullptr && offsets->count >= 1) offsets->data[0] = 0.0;
    const size_t rates = s->w22_sample_hits;
    if (rates == 0) return;
    // The rate outputs of every record kind write nothing into the tree: one that cannot be
    // had must not leave the host's buffers unanswered.
    NeDiagTree* tree = ne_diag_tree_create(p->allocator);
    // The caller sizes each view as one plus the number of rates.
    if (periods->data != nullptr && periods->count >= 1 + rates &&
        s->output[NE_SOLVER_OUT25_SAMPLE_PERIODS] != nullptr) {
        PmRealVector r{rates, periods->data + 1};
        s->output[NE_SOLVER_OUT25_SAMPLE_PERIODS](s, nullptr, &r, tree);
    }
    if (offsets->data != nullptr && offsets->count >= 1 + rates &&
        s->output[NE_SOLVER_OUT24_SAMPLE_OFFSETS] != nullptr) {
        PmRealVector r{rates, offsets->data + 1};
        s->output[NE_SOLVER_OUT24_SAMPLE_OFFSETS](s, nullptr, &r, tree);
    }
    // The tree only receives what the outputs write; it is destroyed unread.
    if (tree != nullptr) tree->destroy(tree);
}

// Clears the once-per-assertion flags so each assertion can report again. The options are copied
// so that the settings check works on the instance's copy. The callbacks are installed even when
// the check fails. Returns -1 when the check gives a failure message, otherwise 0, including for a
// record without the check.
int32_t ne_instance_initialize(NeSimInstance* self, const NeSolverOptions* options,
                               NeDiagTree* tree, NeSimCallback before_solve,
                               NeSimCallback after_solve, void* user_data) {
    NeInstancePrivate* p = priv(self);
    NeSolver* s = p->solver;
    for (size_t i = 0; i < p->assertion_reported_once.count; ++i)
        p->assertion_reported_once.data[i] = 0;
    p->options = *options;
    const char* failure = s->op126_check_settings != nullptr
                              ? s->op126_check_settings(s, &p->options, tree)
                              : nullptr;
    p->before_solve = before_solve != nullptr ? before_solve : callback_noop;
    p->after_solve = after_solve != nullptr ? after_solve : callback_noop;
    p->user_data = user_data;
    return failure != nullptr ? -1 : 0;
}

NeLinearModel* ne_instance_linear_model(NeSimInstance* self) { return priv(self)->linear_model; }

int32_t ne_instance_switched_linear_data(NeSimInstance* self, void* a, void* b, void* c) {
    NeSolver* s = priv(self)->solver;
    // Returns 0 when the record lacks the operation or has sample rates.
    if (s->op132_switched_linear_data == nullptr || s->w22_sample_hits != 0) return 0;
    return s->op132_switched_linear_data(s, a, b, c);
}

void ne_instance_noop(NeSimInstance*) {}

// The allocator and solver are read before free_private releases the block holding them. The
// solver reference taken over at creation is dropped before the handle itself is released.
void ne_instance_destroy(NeSimInstance* self) {
    if (self == nullptr) return;
    NeInstancePrivate* p = priv(self);
    PmAllocator* a = p->allocator;
    NeSolver* s = p->solver;
    free_private(p);
    ne_solver_release(s);
    pm_release(a, self);
}

NeSimInstance* ne_instance_create(NeOutputObjectFactory** factory_slot, NeSolver* s,
                                  PmAllocator* alloc) {
    // A NULL solver or allocator gives NULL before anything is allocated, and the caller keeps its
    // reference.
    if (s == nullptr || alloc == nullptr) return nullptr;
    auto* h = pm_alloc<NeSimInstance>(alloc, 1);
    auto* p = pm_alloc<NeInstancePrivate>(alloc, 1);
    if (h == nullptr || p == nullptr) {
        pm_release(alloc, h);
        pm_release(alloc, p);
        return nullptr;
    }
    p->solver = s;
    p->allocator = alloc;
    p->before_solve = p->after_solve = callback_noop;

    NeInstanceSizes& z = p->sizes;
    const size_t n = s->w0_variables;
    z.states = n;
    // The real work area sums discrete states, modes, further reals and further integers: widths
    // 3, 2, 1 and 4 give 10. With 5 states and 2 integer arguments, the output width is 3 + 2 + 5
    // + 2 = 12.
    z.discrete_real_width =
        s->w2_discrete_states + s->w10_modes + s->w11_real_extras + s->w12_int_extras;
    z.discrete_int_width = s->w9_int_args;
    z.output_width = s->w2_discrete_states + s->w10_modes + n + s->w9_int_args;
    p->work_areas = z.discrete_real_width + z.discrete_int_width != 0;
    p->packs_nothing = n == 0 && !p->work_areas;
    z.zero_crossings = s->w13_zero_crossings;
    z.zc_locations = s->w17_zc_locations;
    z.sample_rates_plus_1 = s->w22_sample_hits + 1;
    z.mass_nnz = s->w6_mass_nnz != 0 ? s->w6_mass_nnz : 1;
    z.extended_variables = s->w7_extended_variables;
    // Each byte is 0 or 1, mostly negations of solver flags; bytes 6 and 7 are always 1.
    const uint8_t caps[8] = {!s->f5_algebraic_part,
                             !s->f6_standard,
                             !(s->f10_output6_corrections && s->f12_always_one),
                             s->f0_mass_constant != 0,
                             !(s->f2_no_m66_flags && s->f3_no_m67_flags && s->f4_outputs_affine),
                             s->f7_dae_mode != 0,
                             1,
                             1};
    std::memcpy(z.capability, caps, sizeof caps);

    const size_t inputs = s->w3_inputs;
    const bool second_order = s->w4_input_blocks == 2;
    p->unpacker = ne_input_unpacker_create(inputs, second_order, alloc);
    const size_t signals = p->unpacker != nullptr ? p->unpacker->signal_count : 0;
    NeDaeSizes sizes;
    ne_solver_args_sizes(&sizes, s);
    p->packer = ne_state_packer_create(&sizes, alloc);

    // Each init's nonzero result is folded into failed. Later allocations still run, and one check
    // at the end frees whatever was made.
    int failed = p->unpacker == nullptr || p->packer == nullptr;
    failed |= pm_int_vector_init(&p->input_ports, signals, alloc);
    failed |= pm_real_vector_init(&p->output_cache, z.output_width, alloc);
    failed |= pm_bool_vector_init(&p->assertion_reported_once, s->w14_runtime_assertions, alloc);
    failed |= pm_int_vector_init(&p->assertion_status, s->w14_runtime_assertions, alloc);
    failed |= pm_int_vector_init(&p->modes, s->w10_modes, alloc);
    failed |= pm_int_vector_init(&p->int_discrete, s->w12_int_extras, alloc);
    failed |= pm_real_vector_init(&p->states_before_reinit, n, alloc);
    failed |= pm_real_vector_init(&p->last_solve_u, inputs, alloc);
    failed |= pm_real_vector_init(&p->last_solve_du, inputs, alloc);
    failed |= pm_real_vector_init(&p->last_update_u, inputs, alloc);
    failed |= pm_real_vector_init(&p->last_update_du, inputs, alloc);
    failed |= pm_real_vector_init(&p->zero_reals, n + z.discrete_real_width + 1, alloc);
    // At least one entry long, so that its data can back the empty integer view of a network with
    // no integer width.
    failed |= pm_int_vector_init(&p->zero_ints, max_of({z.discrete_int_width, 1}), alloc);
    failed |= pm_int_vector_init(&p->placeholder_jc, n + 1, alloc);
    failed |= pm_real_vector_init(&p->delay_values, s->w23_delays, alloc);
    if (s->f0_mass_constant != 0)
        failed |= pm_real_vector_init(&p->constant_mass, s->w6_mass_nnz, alloc);
    // Only a network with states and mass entries, whose record can allocate it, gets an evaluated
    // mass pattern.
    if (!failed && s->w6_mass_nnz > 0 && n > 0 &&
        s->allocate[NE_SOLVER_OUT0_MASS_PATTERN] != nullptr) {
        p->mass_pattern =
            static_cast<PmSparsityPattern*>(s->allocate[NE_SOLVER_OUT0_MASS_PATTERN](s, alloc));
        failed |= p->mass_pattern == nullptr;
    }
    if (!failed) {
        // Pairs output 6 with its state correction (8 and 7) and its input correction (10 and 9);
        // the corrections apply only in DAE mode with flag 10. The mass values pair output 1 with
        // 3 and 2, and with 5 and 4, gated by flag 11 instead.
        p->explicit_derivatives = ne_linearized_output_create(
            s, NE_SOLVER_OUT6_RESIDUAL, NE_SOLVER_OUT8_DFDX_VALUES, NE_SOLVER_OUT7_DFDX_PATTERN,
            NE_SOLVER_OUT10_DFDU_VALUES, NE_SOLVER_OUT9_DFDU_PATTERN,
            s->f7_dae_mode && s->f10_output6_corrections, alloc);
        p->mass_values = ne_linearized_output_create(
            s, NE_SOLVER_OUT1_MASS_VALUES, NE_SOLVER_OUT3_MASS_DX_VALUES,
            NE_SOLVER_OUT2_MASS_DX_PATTERN, NE_SOLVER_OUT5_MASS_DU_VALUES,
            NE_SOLVER_OUT4_MASS_DU_PATTERN, s->f7_dae_mode && s->f11_output1_corrections, alloc);
        failed |= p->explicit_derivatives == nullptr || p->mass_values == nullptr;
    }
    if (!failed) {
        // Matrix B is missing only when memory ran out, and so is matrix A where the record has
        // the hook it is made of: an instance without one would tell the host it has none.
        p->matrix_b = ne_instance_matrix_b_create(s, alloc);
        p->matrix_a = ne_instance_matrix_a_create(s, alloc);
        failed |= p->matrix_b == nullptr || (s->op125_hook6 != nullptr && p->matrix_a == nullptr);
    }
    // Made last, so that no later failure has to free it. free_private does not release it; it
    // goes to the caller through factory_slot.
    NeOutputObjectFactory* factory = nullptr;
    if (!failed) {
        factory = ne_output_object_factory_create(s, alloc);
        failed |= factory == nullptr;
    }
    if (failed) {
        free_private(p);
        pm_release(alloc, h);
        return nullptr;
    }
    // Each input signal's port entry is NE_SIGNAL_WIDTH; the host reaches the vector through the
    // sizes.
    for (size_t i = 0; i < signals; ++i) p->input_ports.data[i] = NE_SIGNAL_WIDTH;
    // A NULL linear model is not a failure; it only decides which operations are installed below.
    p->linear_model = ne_linear_model_create(s, alloc);
    // An A with no entries, but with rows and columns to report, is given one placeholder entry.
    // For example, with an empty hook pattern and n = 2, both sums are nonzero, so the host is
    // told of 1 entry: an explicit 0 at (0, 0), described by placeholder_a_jc and placeholder_ir.
    if (p->matrix_a != nullptr) {
        z.matrix_a_nnz = pm_pattern_nnz(p->matrix_a->pattern);
        const size_t signals_n = p->unpacker->signal_count;
        if (z.matrix_a_nnz == 0 && z.discrete_real_width + n + signals_n != 0 &&
            z.discrete_real_width + n + z.output_width != 0) {
            p->matrix_a_placeholder = 1;
            z.matrix_a_nnz = 1;
        }
    }
    if (p->matrix_b != nullptr) z.matrix_b_nnz = pm_pattern_nnz(p->matrix_b->pattern);
    // The n-column placeholder's last column start is 1, with its one entry at row
    // placeholder_ir[0] = 0.
    if (n > 0) p->placeholder_jc.data[n] = 1;
    p->placeholder_a_jc[0] = 0;
    p->placeholder_a_jc[1] = 1;
    p->placeholder_ir[0] = 0;
    z.input_ports = &p->input_ports;
    z.input_flags = s->w62_input_flags;
    // Holds when every flag equals 1. It also holds for a record without a flag vector, where 0
    // flagged of 0 flags compare equal. With 2 of 3 flags set it is 0.
    size_t flagged = 0, flags = 0;
    if (const PmBoolVector* v = s->w62_input_flags) {
        flags = v->count;
        for (size_t i = 0; i < flags; ++i) flagged += v->data[i] == 1;
    }
    p->all_inputs_flagged = flagged == flags;
    if (!p->work_areas) view_empty_work_areas(p);
    p->factory = factory;
    *factory_slot = factory;

    // Operations 6, 7, 8 and 15 are installed only without a linear model, 10 and 12 only with
    // matrix A, and 11 and 13 only with matrix B; the rest always.
    h->priv = p;
    h->op1_reserved = ne_instance_reserved;
    h->op2_mass_pattern = ne_instance_mass_pattern;
    h->op3_outputs = ne_instance_outputs;
    h->op4_update = ne_instance_update;
    h->op5_project = ne_instance_project;
    if (p->linear_model == nullptr) {
        h->op6_mass_values = ne_instance_mass_values;
        h->op7_derivatives = ne_instance_derivatives;
        h->op8_explicit_derivatives = ne_instance_explicit_derivatives;
        h->op15_equation_tolerances = ne_instance_equation_tolerances;
    }
    h->op9_zero_crossings = ne_instance_zero_crossings;
    if (p->matrix_a != nullptr) {
        h->op10_matrix_a_values = ne_instance_matrix_a_values;
        h->op12_matrix_a_pattern = ne_instance_matrix_a_pattern;
    }
    if (p->matrix_b != nullptr) {
        h->op11_matrix_b_values = ne_instance_matrix_b_values;
        h->op13_matrix_b_pattern = ne_instance_matrix_b_pattern;
    }
    h->op14_algebraic_residual = ne_instance_algebraic_residual;
    h->op16_start_vectors = ne_instance_start_vectors;
    h->op17_sizes = ne_instance_sizes;
    h->op18_state_descriptors = ne_instance_state_descriptors;
    h->op19_sample_times = ne_instance_sample_times;
    h->op20_initialize = ne_instance_initialize;
    h->op21_linear_model = ne_instance_linear_model;
    h->op22_switched_linear_data = ne_instance_switched_linear_data;
    h->op23_stiffness_check = ne_instance_stiffness_check;
    h->op24_destroy = ne_instance_destroy;
    h->op25_simstate_get = ne_instance_simstate_get;
    h->op26_simstate_set = ne_instance_simstate_set;
    h->w27_zero_crossings = s->w44_zero_crossings;
    h->w28_zc_locations = s->w48_zc_locations;
    // Four pairs of length and pointer, for the three parameter sets and then the runtime
    // parameters, copied into words 29 to 36.
    const uint64_t words[8] = {
        s->w54_param_a_length,       reinterpret_cast<uint64_t>(s->w55_param_a),
        s->w56_param_b_length,       reinterpret_cast<uint64_t>(s->w57_param_b),
        s->w58_param_c_length,       reinterpret_cast<uint64_t>(s->w59_param_c),
        s->w60_runtime_param_length, reinterpret_cast<uint64_t>(s->w61_runtime_params)};
    std::memcpy(h->w29_36_parameter_words, words, sizeof words);
    h->op37_noop = ne_instance_noop;
    return h;
}
