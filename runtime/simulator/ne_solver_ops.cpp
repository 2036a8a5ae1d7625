// The standard solver record's operations over its transformed system, its numerics
// objects and the host hooks.

#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "runtime/engine/ne_host_hooks.h"
#include "runtime/engine/ne_message_table.h"
#include "runtime/engine/ne_snapshot.h"
#include "runtime/foundation/core/pm_output.h"
#include "runtime/foundation/kernels/pm_kernels.h"
#include "runtime/simulator/ne_solver_record.h"

namespace {

// Buffer of the host's text reports. Process-wide, as the message buffers are (a module serves
// one simulation at a time): a loaded module's thread-local storage needs the heap at a
// thread's first use, and glibc ends the process when it cannot have it.
constexpr size_t kReportBytes = 16384;

// Both accessors read the record's private part, so they hold only for a record whose private part
// has been set up.
NeSystem* sys(NeSolver* s) { return ne_solver_private(s)->system; }
NeSolverNumerics* num(NeSolver* s) { return ne_solver_private(s)->numerics; }

// Output k's system method; -1 for the outputs that are operations of their own.
constexpr std::array<int32_t, NE_SOLVER_OUTPUT_COUNT> kOutputMethod = {
    0,  1,  2,  3,  6,  7,  12, 17, 18, 22, 23, 25, 26, 31, 32, 33, 36, 39, 37,
    -1, 63, 82, 83, 84, -1, -1, 64, -1, -1, 66, 67, 86, 87, 90, -1, -1, -1, -1};

// Calls the system method that kOutputMethod assigns to output K, with the block's sample hits
// substituted into the arguments, and always reports success. K must have a method index of 0 or
// more, because the index is used directly on the method table.
template <int K>
const char* output(NeSolver* s, const NeDaeArgs* args, void* result, NeDiagTree*) {
    NeSystem* system = sys(s);
    const NeDaeArgs a = ne_solver_args_with_hits(s, args);
    system->method[kOutputMethod[K]](system, &a, result);
    return nullptr;
}

// Builds the output table at compile time. Outputs with method -1 get a null entry, and the inner
// conditional instantiates output<0> in their place, so no output<K> with a negative method index
// is ever instantiated. For example, output 6 maps to a caller of method 12, while output 19 stays
// null.
template <int... K>
constexpr auto output_table(std::integer_sequence<int, K...>) {
    return std::array<NeSolverOutputFn, sizeof...(K)>{
        (kOutputMethod[K] >= 0 ? &output<(kOutputMethod[K] >= 0 ? K : 0)> : nullptr)...};
}
constexpr auto kOutputs = output_table(std::make_integer_sequence<int, NE_SOLVER_OUTPUT_COUNT>{});

// Copies only as many values as both vectors hold: with a result count of 3 and a source count of
// 5, three values are copied. A null source leaves the result untouched.
void copy_real(void* result, const PmRealVector* from) {
    auto* r = static_cast<PmRealVector*>(result);
    for (size_t i = 0; from && i < r->count && i < from->count; ++i) r->data[i] = from->data[i];
}

// Writes the value into every entry of the result, up to the result's own count.
void fill(void* result, double value) {
    auto* r = static_cast<PmRealVector*>(result);
    for (size_t i = 0; i < r->count; ++i) r->data[i] = value;
}

// The derivative failure report: host hook 5's text, or the record's own message (the
// singular mass-block text 53, or 54 for the state derivatives outside DAE mode).
const char* derivative_failure(NeSolver* s, const NeDaeArgs* args, NeDiagTree* tree,
                               int32_t message) {
    // The buffer is cleared before the hook runs, so an empty text afterwards means the hook wrote
    // nothing.
    static char text[kReportBytes];
    text[0] = '\0';
    ne_call_diagnostic_hook(sys(s), args, NeTextView{kReportBytes, text},
                            ne_host_hooks()->h5_derivative_failure, num(s)->tolerance, 0);
    // With no hook text, the record's own message is used. Otherwise message 44 carries the hook's
    // text.
    if (text[0] == '\0') return ne_diag_add(tree, 0, ne_message(message));
    return ne_diag_add(tree, 0, ne_message(44), text);
}

// Runs a text hook over the arguments with sample hits substituted. It only warns when the hook
// wrote something, and it never fails.
void report(NeSolver* s, const NeDaeArgs* args, NeTextHook hook) {
    static char text[kReportBytes];
    text[0] = '\0';
    const NeDaeArgs a = ne_solver_args_with_hits(s, args);
    ne_call_diagnostic_hook(sys(s), &a, NeTextView{kReportBytes, text}, hook, num(s)->tolerance, 0);
    if (text[0] != '\0') pm_warning("%s", text);
}

// Method 64 (the updated integer discrete values) into the scratch vector, substituted
// for vector 1 of a.
void with_updated_ints(NeSolver* s, NeDaeArgs* a, PmIntVector* scratch) {
    // The scratch vector must already have room for the method's values. Afterwards a's integer
    // vector shares the scratch's data, so it stays valid only until the scratch is written again.
    NeSystem* system = sys(s);
    system->method[NE_M64_INT_ARGS](system, a, scratch);
    a->int_discrete = *scratch;
}

// Output 33: one tolerance per equation. The stages write the whole vector whatever its count,
// so a buffer the host hands too short or without data is refused before any is written.
const char* equation_tolerances(NeSolver* s, const NeDaeArgs* args, void* result,
                                NeDiagTree* tree) {
    // With no equations, any buffer is accepted and the method runs as usual.
    const size_t m = sys(s)->w2_equations;
    const auto* out = static_cast<const PmRealVector*>(result);
    if (m > 0 && (out->data == nullptr || out->count < m))
        return ne_diag_add(tree, 0,
                           "The equation tolerance buffer handed to the simulator is missing or "
                           "too short.");
    return output<NE_SOLVER_OUT33_EQUATION_TOLERANCES>(s, args, result, tree);
}

}  // namespace

// A null args pointer falls back to the record's zero arguments. When a scheduler exists, its
// current hits replace sample_hits. A copy is returned, so the caller's block is never changed.
NeDaeArgs ne_solver_args_with_hits(NeSolver* s, const NeDaeArgs* args) {
    NeDaeArgs a = args ? *args : *ne_solver_private(s)->zero_args;
    NeSampleScheduler* sched = ne_solver_private(s)->scheduler;
    if (sched) a.sample_hits = *sched->hits(sched);
    return a;
}

// Indices out of range give -1, the same answer as outputs that are operations of their own.
int32_t ne_solver_output_method(int32_t k) {
    return k >= 0 && k < NE_SOLVER_OUTPUT_COUNT ? kOutputMethod[k] : -1;
}

// DAE mode solves through the block direction solver, and ODE form through the derivative solver.
// A missing solver or a nonzero solve status leads to the failure report with message 53 or 54.
const char* ne_solver_state_derivative(NeSolver* s, const NeDaeArgs* args, void* result,
                                       NeDiagTree* tree) {
    const NeDaeArgs a = ne_solver_args_with_hits(s, args);
    NeDirectionSolver* d = s->f7_dae_mode ? num(s)->block_direction : num(s)->derivative;
    if (d != nullptr && d->solve(&a, static_cast<PmRealVector*>(result), d->state) == 0)
        return nullptr;
    return derivative_failure(s, &a, tree, s->f7_dae_mode ? 53 : 54);
}

// Without a scheduler, the result is left as it was and the call still succeeds.
const char* ne_solver_rate_offsets(NeSolver* s, const NeDaeArgs*, void* result, NeDiagTree*) {
    NeSampleScheduler* sched = ne_solver_private(s)->scheduler;
    if (sched) copy_real(result, sched->rate_offsets(sched));
    return nullptr;
}

// This works like the offsets: it copies up to the shorter count, and without a scheduler it
// changes nothing.
const char* ne_solver_rate_periods(NeSolver* s, const NeDaeArgs*, void* result, NeDiagTree*) {
    NeSampleScheduler* sched = ne_solver_private(s)->scheduler;
    if (sched) copy_real(result, sched->rate_periods(sched));
    return nullptr;
}

// In DAE mode the flags come from system method 65. Otherwise the stored input_algebraic flags are
// copied, up to the shorter count, and a null store leaves the result untouched.
const char* ne_solver_input_flags_get(NeSolver* s, const NeDaeArgs* args, void* result,
                                      NeDiagTree*) {
    if (s->f7_dae_mode) {
        NeSystem* system = sys(s);
        const NeDaeArgs a = ne_solver_args_with_hits(s, args);
        system->method[NE_M65_INPUT_FLAGS](system, &a, result);
        return nullptr;
    }
    auto* r = static_cast<PmIntVector*>(result);
    const PmIntVector* flags = num(s)->input_algebraic;
    for (size_t i = 0; flags && i < r->count && i < flags->count; ++i) r->data[i] = flags->data[i];
    return nullptr;
}

// Any nonzero return from method 85 turns into message 32.
const char* ne_solver_delay_history_update(NeSolver* s, const NeDaeArgs* args, void* result,
                                           NeDiagTree* tree) {
    NeSystem* system = sys(s);
    const NeDaeArgs a = ne_solver_args_with_hits(s, args);
    if (system->method[NE_M85_DELAY_UPDATE](system, &a, result) == 0) return nullptr;
    return ne_diag_add(tree, 0, ne_message(32));
}

// Without a stiffness indicator, the result is left untouched and success is returned.
const char* ne_solver_stiffness_indicator(NeSolver* s, const NeDaeArgs* args, void* result,
                                          NeDiagTree* tree) {
    NeStiffnessIndicator* ind = num(s)->stiffness;
    if (ind == nullptr) return nullptr;
    const NeDaeArgs a = ne_solver_args_with_hits(s, args);
    return ind->compute(ind, &a, static_cast<PmIntVector*>(result), tree);
}

// Output 35 sets every start value to zero.
const char* ne_solver_fill_zero(NeSolver*, const NeDaeArgs*, void* result, NeDiagTree*) {
    fill(result, 0.0);
    return nullptr;
}

// Output 36 sets every start value to positive infinity.
const char* ne_solver_fill_inf(NeSolver*, const NeDaeArgs*, void* result, NeDiagTree*) {
    fill(result, std::numeric_limits<double>::infinity());
    return nullptr;
}

// Without an installed hook 7 there is no value to give: the call fails like the hook.
const char* ne_solver_stiffness_value(NeSolver* s, const NeDaeArgs* args, void* result,
                                      NeDiagTree* tree) {
    auto hook = ne_host_hooks()->h7_stiffness_value;
    const NeDaeArgs a = ne_solver_args_with_hits(s, args);
    double value = 0.0;
    if (hook == nullptr || hook(sys(s), &a, &value) != 0)
        return ne_diag_add(tree, 0, ne_message(51));
    // Only the first entry is written, and only after the hook succeeds.
    static_cast<PmRealVector*>(result)->data[0] = value;
    return nullptr;
}

// The system's post-update operation is optional, and 0 is returned either way.
int32_t ne_solver_post_update(NeSolver* s, NeDaeArgs* args) {
    NeSystem* system = sys(s);
    NeDaeArgs a = ne_solver_args_with_hits(s, args);
    if (system->op403_post_update) system->op403_post_update(system, &a);
    return 0;
}

// Runs the unit Newton step when there is one. The step's own status is not passed on, so the
// result is always 0.
int32_t ne_solver_event_presolve(NeSolver* s, NeDaeArgs* args) {
    NeNewtonStep* step = num(s)->newton_unit;
    NeDaeArgs a = ne_solver_args_with_hits(s, args);
    if (step) step->solve(step, &a);
    return 0;
}

// The system's result is returned, but the initial-conditions sub-solver is told about the change
// whatever that result is.
int32_t ne_solver_set_parameters(NeSolver* s, const NeParameterVectors* params) {
    NeSystem* system = sys(s);
    const int32_t r =
        system->op404_set_parameters ? system->op404_set_parameters(system, params) : 0;
    if (NeSubSolver* init = num(s)->initial) init->op1_parameters_changed(init);
    return r;
}

void ne_solver_report_hook1(NeSolver* s, const NeDaeArgs* args) {
    report(s, args, ne_host_hooks()->h1_init_report);
}

void ne_solver_report_hook0(NeSolver* s, const NeDaeArgs* args) {
    report(s, args, ne_host_hooks()->h0_consistent_init_report);
}

// The reporter given at set-up publishes what the last solves recorded.
int32_t ne_solver_convergence_report(NeSolver* s, const NeDaeArgs*) {
    // Does nothing when there is no reporter or the reporter has no publish operation.
    NeConvergenceReporter* r = ne_solver_private(s)->reporter;
    if (r && r->op0_publish) r->op0_publish(r, 0);
    return 0;
}

const char* ne_solver_algebraic_residual(NeSolver* s, const NeDaeArgs* args, void* result,
                                         NeDiagTree* tree) {
    NeSystem* system = sys(s);
    NeSolverNumerics* nm = num(s);
    // Here n counts the variables, k the differential ones and d the algebraic ones. For n = 5 and
    // k = 2, d is 3.
    const size_t n = s->w0_variables, k = s->w1_differential, d = n - k;
    const bool second_order = system->f5_input_derivatives != 0;
    auto* out = static_cast<PmRealVector*>(result);
    // d entries, and the n constraint residuals behind them for a second-order system.
    const size_t needed = d + (second_order ? n : 0);
    if (needed > 0 && (out->data == nullptr || out->count < needed))
        return ne_diag_add(tree, 0,
                           "The algebraic residual buffer handed to the simulator is missing or "
                           "too short.");
    // Zeroing first means a failed block solve still leaves defined values in the parts it does
    // not reach.
    pm_real_vector_zero(out);
    NeDaeArgs a = ne_solver_args_with_hits(s, args);
    // The residual is evaluated with the updated integer discrete values, not the ones handed in.
    with_updated_ints(s, &a, nm->int_scratch);
    PmRealVector* f = nm->derivative_scratch;
    system->method[NE_M12_RESIDUAL](system, &a, f);
    const char* failure = nullptr;
    if (second_order) {
        NeMassBlockSolver* mb = nm->mass_block;
        system->method[NE_M1_MASS_VALUES](system, &a, mb->mass_values);
        // Gathers the mass block's entries out of the full mass values through block_entries,
        // ready for the factor solve.
        for (size_t i = 0; i < mb->block_values->count; ++i)
            mb->block_values->data[i] = mb->mass_values->data[mb->block_entries->data[i]];
        // head is a view of the first k residual entries, and it is the right-hand side of the
        // block solve.
        PmRealVector head{k, f->data};
        // With no differential variables, the solve is skipped and the loop below does nothing. A
        // status of 1 counts as success here.
        if (k == 0 ||
            ne_linear_factor_solve(mb->solver, mb->solution, mb->block_values, &head) == 1) {
            // f -= M [solution; 0]
            const PmSparsityPattern* p = nm->mass_pattern;
            // Walks the first k columns of the compressed-column mass pattern. This removes each
            // column's mass times the solved rate from every row it touches, the algebraic rows
            // included.
            for (size_t c = 0; c < k && c < p->n; ++c)
                for (int32_t e = p->jc[c]; e < p->jc[c + 1]; ++e)
                    f->data[p->ir[e]] -= mb->mass_values->data[e] * mb->solution->data[c];
        } else {
            // On a failed solve, failure 53 is recorded, but the constraint residual and the
            // algebraic entries are still written.
            failure = derivative_failure(s, &a, tree, 53);
        }
        // tail views out from entry d onward and receives the n constraint residuals of method 42.
        PmRealVector tail{n, out->data + d};
        system->method[NE_M42_G_RESIDUAL](system, &a, &tail);
    }
    // Copies the residual's algebraic rows, k to n - 1, into the front of the output.
    for (size_t i = 0; i < d; ++i) out->data[i] = f->data[k + i];
    return failure;
}

// Hook 6 has no default; without one there is nothing to compute.
int32_t ne_solver_hook6(NeSolver* s, const NeDaeArgs* args, void* argument) {
    // Returns 1 as its failure status when no hook 6 is installed.
    auto hook = ne_host_hooks()->h6_jacobian;
    if (hook == nullptr) return 1;
    const NeDaeArgs a = ne_solver_args_with_hits(s, args);
    return hook(sys(s), &a, argument);
}

const char* ne_solver_check_settings(NeSolver* s, const NeSolverOptions* options,
                                     NeDiagTree* tree) {
    NeSolverNumerics* nm = num(s);
    // fixed_step is stored before any check, so it holds even when the settings are refused.
    nm->fixed_step = options->fixed_step;
    const int32_t c = options->host_solver_class;
    const bool dae = s->f7_dae_mode != 0;
    // This is true only for a nonzero host class with formulation 1, when the record is neither
    // explicit linear nor switched linear and has variables.
    const bool explicit_in_freqtime = c != 0 && nm->config.formulation == 1 &&
                                      !s->f8_explicit_linear && !s->f9_switched_linear &&
                                      s->w0_variables != 0;
    // A non-transient DAE record is checked only for message 37. Otherwise a nonzero host class
    // must be 1 without DAE mode, or 2. A zero class needs DAE mode or one of the linear flags.
    // For example, c = 1 with DAE gives 42, and c = 2 without DAE, with formulation 1 and n > 0,
    // gives 37.
    if (nm->config.non_transient && dae) {
        if (explicit_in_freqtime) return ne_diag_add(tree, 0, ne_message(37));
    } else if (c != 0) {
        if ((c == 1 && dae) || (c != 1 && c != 2)) return ne_diag_add(tree, 0, ne_message(42));
        if (explicit_in_freqtime) return ne_diag_add(tree, 0, ne_message(37));
    } else if (!dae && !s->f8_explicit_linear && !s->f9_switched_linear) {
        return ne_diag_add(tree, 0, ne_message(42));
    }
    NeSystem* system = sys(s);
    // The system's check gets a copy, so anything it changes in the options never reaches the
    // caller.
    NeSolverOptions copy = *options;
    if (system->op407_options_check && system->op407_options_check(system, &copy) != 0)
        return ne_diag_add(tree, 0, ne_message(33));
    return nullptr;
}

const char* ne_solver_stiffness_diagnostic(NeSolver* s, const NeDaeArgs* args, void* argument,
                                           NeDiagTree* tree) {
    auto hook = ne_host_hooks()->h8_stiffness_diagnostic;
    const NeDaeArgs a = ne_solver_args_with_hits(s, args);
    if (hook == nullptr || hook(sys(s), &a, argument) != 0)
        return ne_diag_add(tree, 0, ne_message(52));
    return nullptr;
}

double ne_solver_precision_of_level(uint64_t level) {
    // 1 / 10^q in one division: repeated division by 10 drifts from it by an ulp from q = 6.
    const uint64_t q = level / 100;
    return 1.0 / std::pow(10.0, static_cast<double>(q));
}

void ne_solver_set_precision_level(NeSolver* s, uint64_t level) {
    // Only the two-maps Newton step is told about the new precision, and only when it has a notify
    // operation.
    NeNewtonStep* step = num(s)->newton_two_maps;
    if (step && step->notify) step->notify(step, ne_solver_precision_of_level(level));
}

int32_t ne_solver_forward_411(NeSolver* s, void* a, void* b, void* c) {
    NeSystem* system = sys(s);
    // When the system has no operation 411, 0 is returned.
    return system->op411_forward ? system->op411_forward(system, a, b, c) : 0;
}

int32_t ne_solver_update_412(NeSolver* s, const NeDaeArgs* args, void* argument) {
    // A null argument returns 0 without calling the system.
    if (argument == nullptr) return 0;
    NeSystem* system = sys(s);
    NeDaeArgs a = ne_solver_args_with_hits(s, args);
    // As in the residual, the values are recorded with the updated integer discrete values.
    with_updated_ints(s, &a, num(s)->int_scratch);
    return system->op412_record_values ? system->op412_record_values(system, &a, argument) : 0;
}

void ne_solver_noop(NeSolver*) {}

NeSnapshot* ne_solver_snapshot_take(NeSolver* s) { return ne_solver_snapshot_over_system(sys(s)); }

const char* ne_solver_snapshot_restore(NeSnapshot* snapshot, NeSolver* s, NeDiagTree* tree) {
    return ne_solver_snapshot_restore_system(snapshot, sys(s), tree);
}

// Installs the standard output table and operations, including the snapshot pair that works over
// the system.
void ne_solver_install_standard(NeSolver* s, bool time_domain, bool reporter, int32_t setup_mode) {
    s->op71_destroy = ne_solver_destroy;
    // Outputs without a system method keep their earlier entry here, then get their own operations
    // just below.
    for (int k = 0; k < NE_SOLVER_OUTPUT_COUNT; ++k)
        if (kOutputs[k] != nullptr) s->output[k] = kOutputs[k];
    s->output[NE_SOLVER_OUT19_STATE_DERIVATIVES] = ne_solver_state_derivative;
    s->output[NE_SOLVER_OUT24_SAMPLE_OFFSETS] = ne_solver_rate_offsets;
    s->output[NE_SOLVER_OUT25_SAMPLE_PERIODS] = ne_solver_rate_periods;
    s->output[NE_SOLVER_OUT27_INPUT_FLAGS] = ne_solver_input_flags_get;
    s->output[NE_SOLVER_OUT28_DELAY_UPDATE] = ne_solver_delay_history_update;
    // Output 33 does have method 90, but it is routed through the buffer check before that method
    // is called.
    s->output[NE_SOLVER_OUT33_EQUATION_TOLERANCES] = equation_tolerances;
    s->output[NE_SOLVER_OUT34_STIFFNESS_FLAGS] = ne_solver_stiffness_indicator;
    s->output[NE_SOLVER_OUT35_START_VECTOR_A] = ne_solver_fill_zero;
    s->output[NE_SOLVER_OUT36_START_VECTOR_B] = ne_solver_fill_inf;
    s->output[NE_SOLVER_OUT37_STIFFNESS_INDICATOR] = ne_solver_stiffness_value;
    s->op117_post_update = ne_solver_post_update;
    s->op118_event_presolve = ne_solver_event_presolve;
    s->op120_set_parameters = ne_solver_set_parameters;
    s->op121_report_hook1 = ne_solver_report_hook1;
    s->op122_report_hook0 = ne_solver_report_hook0;
    // When reporter or time_domain is false, these operations keep whatever the record already
    // held. Operations 129 and 130, by contrast, are cleared outside setup modes 1 and 2.
    if (reporter) s->op123_convergence_report = ne_solver_convergence_report;
    s->op124_algebraic_residual = ne_solver_algebraic_residual;
    s->op125_hook6 = ne_solver_hook6;
    s->op126_check_settings = ne_solver_check_settings;
    if (time_domain) s->op127_stiffness_diagnostic = ne_solver_stiffness_diagnostic;
    s->op128_set_precision_level = ne_solver_set_precision_level;
    if (setup_mode == 1 || setup_mode == 2) {
        s->op129_forward_411 = ne_solver_forward_411;
        s->op130_update_412 = ne_solver_update_412;
    } else {
        s->op129_forward_411 = nullptr;
        s->op130_update_412 = nullptr;
    }
    s->op131_noop = ne_solver_noop;
    s->op212_snapshot_take = ne_solver_snapshot_take;
    s->op213_snapshot_restore = ne_solver_snapshot_restore;
}
