// The mechanism solver record over a small fixture mechanism built by the data-driven
// builder: size words, patterns, slots, ownership (clone and release), the template's methods
// (assembly with targets, the assembly failure texts, the dynamics cache) and diagnostics.
#include "runtime/engine/ne_diag_renderer.h"
#include "runtime/engine/ne_diag_tree.h"
#include "runtime/foundation/core/pm_math.h"
#include "runtime/multibody/sm_kinematic_template.h"
#include "runtime/multibody/sm_mechanism_builder.h"
#include "runtime/multibody/sm_mechanism_slots.h"
#include "runtime/multibody/sm_mechanism_system.h"
#include "runtime/multibody/sm_mechanism_template.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// ---- A one-joint fixture: states (q, w), solve vector (q, w); two inputs, three outputs.

void init_point(void*, double* x, const int32_t*, uint64_t) { x[0] = x[1] = 0.0; }
// Only the first coordinate of the point moves; the second keeps whatever init_point or a store
// left there.
void add_increment(void*, const double* inc, double* point) { point[0] += inc[0]; }
// Adds the value to point[0] only for joint 0, coordinate 0, and ignores every other pair and the
// flag byte, since the fixture has one joint with one position coordinate.
void set_coordinate(void*, uint64_t j, uint64_t k, double value, uint8_t, double* point) {
    if (j == 0 && k == 0) point[0] += value;
}
// The point is copied straight into q, so the assembled point and the state vector are the same
// two numbers.
void compute(void*, SmWork*, const double* point, double* q) {
    q[0] = point[0];
    q[1] = point[1];
}
// Copies two entries from the source and ignores the index arrays and the count, which is enough
// for a one-joint point of length two.
void store(void*, SmWork*, uint64_t, const double* source, const int32_t*, const int32_t*,
           double* result) {
    result[0] = source[0];
    result[1] = source[1];
}
// Copies the two states into v and ignores the other arrays; together with store_state it is a
// round trip, so a kinematic solve that moves nothing leaves the states unchanged.
void load_state(void*, const double* states, const double*, const double*, const double*,
                double* v) {
    v[0] = states[0];
    v[1] = states[1];
}
// The inverse of load_state: it writes v back into the states.
void store_state(void*, const double* v, double* states) {
    states[0] = v[0];
    states[1] = v[1];
}

// A forced oscillator, q' = w and w' = -q + u0. With states (0.5, -1.0) and inputs (2, 7) the
// result is (-1.0, -0.5 + 2) = (-1.0, 1.5), as the slots test expects. A zero status and a null
// return mean success.
const char* dynamics(const SmBodyArgs* b, double* out, int32_t* status, NeDiagTree*) {
    *status = 0;
    out[0] = b->states[1];
    out[1] = -b->states[0] + b->inputs[0];
    return nullptr;
}
// Both states get the same tolerance of 1e-8, which the tolerance outputs compare against exactly.
const char* tolerances(const SmBodyArgs*, double* out, int32_t* status) {
    *status = 0;
    out[0] = out[1] = 1e-8;
    return nullptr;
}
const char* ranges(const SmBodyArgs*, double* out, int32_t* status) {
    *status = 0;
    out[0] = 1.0;
    out[1] = pm_inf();
    return nullptr;
}
// The third output reads input 1 directly, which is the one input-to-output dependence that the
// feedthrough mask declares.
void outputs(const SmBodyArgs* b, double* out) {
    out[0] = b->states[0];
    out[1] = b->states[1];
    out[2] = b->inputs[1];
}
// Passed as a template argument to sm_mechanism_template_methods, so the methods call these four
// functions without going through a stored pointer.
constexpr SmPlantFunctions kFunctions{dynamics, tolerances, ranges, outputs};

// Joint key 5 matches the joint_key that state() gives every descriptor, which ties the
// descriptors to the single joint in these tables.
const SmPair kKeys[] = {{5, 0}};
// Two offsets bracket the one joint's range, from 0 up to 1.
const uint64_t kOffsets[] = {0, 1};
const SmPair kValues[] = {{0, 1}};
const SmPair kCoords[] = {{0, 1}};
const uint64_t kAngles[] = {0};
const uint64_t kVelocityIndex[] = {1};
const uint64_t kBlockOffsets[] = {0};
// The names and units are read back through the solver's input and output tables, for example
// "in.b" and "rad/s".
const SmIoDescription kInputs[] = {{"in.a", "N*m", 1, 1}, {"in.b", "N*m", 1, 1}};
const SmIoDescription kOutputs[] = {
    {"out.q", "rad", 1, 1}, {"out.w", "rad/s", 1, 1}, {"out.b", "1", 1, 1}};
const char* const kStateNames[] = {"Joint.Rz.q", "Joint.Rz.w"};
const char* const kStatePaths[] = {"Fixture/Joint", "Fixture/Joint"};
// There are six entries, 2 inputs times 3 outputs, and only the entry for input 1 and output 2 is
// set.
const uint8_t kFeedthrough[] = {0, 0, 0, 0, 0, 1};  // entry c * y + j = 1 * 3 + 2

// Builds one descriptor for joint 5, element 0. The fixture uses kind 0 for plain states and kind
// 3 for target entries, and the velocity flag separates the position entry from the rate entry of
// each pair.
SmStateDescriptor state(uint8_t velocity, int32_t kind) {
    SmStateDescriptor d;
    sm_state_descriptor_init(&d);
    d.type = 0;
    d.joint_key = 5;
    d.element = 0;
    d.kind = kind;
    // The text is a string literal cast to char*. The clone test checks that a clone holds its own
    // copy of this text rather than this pointer.
    d.text = const_cast<char*>("1");
    d.velocity_flag = velocity;
    d.second_flag = 1;
    d.third_flag = 1;
    d.value_count = 1;
    return d;
}

// The fixture's description, with or without one assembly target on the joint.
struct Fixture {
    // The description points into these members: target_indices holds the address of this object's
    // own array. A copied Fixture would therefore still refer to the original's storage.
    std::vector<SmStateDescriptor> descriptors;
    int32_t target_index[1] = {0};
    SmMechanismDescription d{};

    explicit Fixture(bool with_target = false) {
        // The two state descriptors come first. With a target, a position and velocity pair of
        // kind 3 is appended, so the mechanism sees four descriptors while the state count stays
        // 2.
        descriptors = {state(0, 0), state(1, 0)};
        if (with_target) descriptors.insert(descriptors.end(), {state(0, 3), state(1, 3)});
        // The assembly length equals the state count here; the builder test lengthens only the
        // solve vector.
        d.state_count = d.assembly_length = 2;
        d.input_count = 2;
        d.output_count = 3;
        d.descriptor_base = 2;
        d.target_count = with_target ? 1 : 0;
        d.descriptors = descriptors;
        // The pointer is set only with a target, so a plain fixture leaves target_indices at its
        // zero-initialized value.
        if (with_target) d.target_indices = target_index;
        d.state_names = kStateNames;
        d.state_paths = kStatePaths;
        d.inputs = kInputs;
        d.outputs = kOutputs;
        d.input_width = 1;
        d.feedthrough = kFeedthrough;
        SmKinematicTables& t = d.kinematics;
        // The kind codes map 0..3 to themselves, so a descriptor's kind is used as its own code.
        for (int k = 0; k < 4; ++k) t.kind_codes[k] = k;
        t.tolerance = 1e-9;
        t.position_coords = t.velocity_coords = 1;
        // The solve vector has the same length as the states here. The builder test raises it to 5
        // to check that the assembly vectors follow this length and not the state count.
        t.solve_length = t.first_free = 2;
        t.joint_count = 1;
        t.joint_keys = kKeys;
        t.joint_offsets = kOffsets;
        t.value_ranges = kValues;
        t.coord_ranges = kCoords;
        t.angles = kAngles;
        t.velocity_index = kVelocityIndex;
        t.block_offsets = kBlockOffsets;
        // Scratch sized for one constraint row, so that tests may add a block to the check.
        d.workspace = sm_template_workspace_sizes(1, 1, 2, 1, 1, 2);
        d.assembly_handlers = sm_template_assembly_handlers(init_point, add_increment,
                                                            set_coordinate, compute, store);
        d.runtime_handlers =
            sm_template_runtime_handlers(init_point, set_coordinate, load_state, store_state);
        // The methods depend on the state count. With a count of 2 no fallback is installed, which
        // the slots test checks.
        d.methods = sm_mechanism_template_methods<kFunctions>(d.state_count);
    }
};

// Evaluates output k into a result from the record's own allocator.
struct Output {
    // The solver whose allocate, output and free slots are all used with the same index k.
    NeSolver* s;
    int k;
    void* result;
    // The result is allocated by the slot's own allocator and then filled by output[k]. A null
    // return means success and is checked at once, so every accessor reads an evaluated result.
    Output(NeSolver* solver, int k_, const NeDaeArgs* args = nullptr) : s(solver), k(k_) {
        result = s->allocate[k](s, pm_default_allocator());
        EXPECT_EQ(s->output[k](s, args, result, nullptr), nullptr);
    }
    // Freed through the same slot and allocator that made it, so result must never be replaced by
    // memory from anywhere else.
    ~Output() { s->free[k](result, pm_default_allocator()); }
    const PmSparsityPattern* pattern() const { return static_cast<PmSparsityPattern*>(result); }
    // Column starts in compressed-column form: n + 1 entries, where the last one is the nonzero
    // count.
    std::vector<int32_t> jc() const { return {pattern()->jc, pattern()->jc + pattern()->n + 1}; }
    std::vector<int32_t> ir() const {
        // The row indices run to the pattern's nonzero count, so a pattern with an empty column
        // still yields exactly its entries.
        return {pattern()->ir, pattern()->ir + pm_pattern_nnz(pattern())};
    }
    // The caller must use the accessor that matches what slot k produces; none of them checks the
    // type.
    std::vector<double> reals() const {
        auto* v = static_cast<PmRealVector*>(result);
        return {v->data, v->data + v->count};
    }
    std::vector<int32_t> ints() const {
        auto* v = static_cast<PmIntVector*>(result);
        return {v->data, v->data + v->count};
    }
};

// Argument block with states, inputs and extra values of the given contents.
struct Args {
    // The vectors own the storage and a points into it, so writes the solver makes through a show
    // up in states. Copying an Args would leave a pointing at the old vectors.
    std::vector<double> states, inputs, extra;
    std::vector<int32_t> modes;
    NeDaeArgs a{};
    Args(std::vector<double> x, std::vector<double> u)
        : states(std::move(x)), inputs(std::move(u)) {
        // One zero is kept so that the real_discrete data pointer is non-null even though its
        // count is 0.
        extra.assign(1, 0.0);
        a.vars = {states.size(), states.data()};
        a.inputs = {inputs.size(), inputs.data()};
        a.real_discrete = {0, extra.data()};
    }
};

}  // namespace

TEST(MechanismSystem, SizeWordsFlagsAndReferences) {
    Fixture f;
    NeSolver* s = sm_mechanism_create(&f.d);
    ASSERT_NE(s, nullptr);
    SmGeneratedMechanism* m = sm_mechanism_of(s);
    // n = 2, u = 2, y = 3.
    const std::pair<int, uint64_t> words[] = {
        {0, 2},  {1, 2},  {2, 0},  {3, 2},  {4, 1},  {5, 3},  {6, 4},  {7, 0},  {8, 1},  {9, 0},
        {13, 0}, {15, 0}, {24, 4}, {25, 4}, {26, 2}, {27, 6}, {28, 1}, {30, 3}, {31, 8}, {32, 8}};
    // Each pair holds a size-word index and its expected value for n = 2, u = 2, y = 3.
    for (auto [k, v] : words) EXPECT_EQ(ne_solver_size_word(s, k), v) << "size word " << k;
    const uint8_t flags[13] = {1, 1, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0};
    for (int k = 0; k < 13; ++k) EXPECT_EQ(ne_solver_flag(s, k), flags[k]) << "flag " << k;
    // A new solver starts with one reference, which ne_solver_release at the end drops.
    EXPECT_EQ(s->w38_ref_count, 1);
    EXPECT_EQ(s->w69_instrument, nullptr);
    // These fields point into the mechanism's own members and do not hold copies, so the test
    // compares addresses.
    EXPECT_EQ(s->w62_input_flags, &m->input_flags);
    EXPECT_EQ(s->w63_output_partition, m->counters);
    EXPECT_EQ(m->counters->count, 3u);
    EXPECT_EQ(s->w64_input_blocks, 2u);
    EXPECT_EQ(s->w65_output_blocks, 3u);
    EXPECT_STREQ(s->w66_input_table[1].name, "in.b");
    EXPECT_STREQ(s->w67_output_table[1].unit, "rad/s");
    EXPECT_EQ(s->w68_aux, m->index_words);

    // Named-variable table: name, index, block path, first flag byte.
    ASSERT_NE(s->w41_variables, nullptr);
    EXPECT_STREQ(s->w41_variables[1].name, "Joint.Rz.w");
    // The pointer field carries the variable's index 1, not an address.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(s->w41_variables[1].pointer), 1u);
    EXPECT_STREQ(s->w41_variables[1].block_path, "Fixture/Joint");
    EXPECT_EQ(s->w41_variables[1].flag_a, 1);
    EXPECT_NE(s->w40_equations, nullptr);  // per-variable table, all zero
    EXPECT_EQ(s->w40_equations[1].name, nullptr);
    // None of these tables is built for a mechanism without discrete states, zero crossings,
    // assertions or records.
    for (const void* absent : {static_cast<const void*>(s->w42_discrete_states),
                               static_cast<const void*>(s->w44_zero_crossings),
                               static_cast<const void*>(s->w46_parameter_assertions),
                               static_cast<const void*>(s->w53_records)})
        EXPECT_EQ(absent, nullptr);
    // Releases the only reference, which frees the mechanism together with its tables.
    ne_solver_release(s);
}

TEST(MechanismSystem, PatternsAndFeedthrough) {
    Fixture f;
    NeSolver* s = sm_mechanism_create(&f.d);
    {
        Output mass(s, 0);
        // The 2 x 2 pattern is dense: both columns hold rows 0 and 1, so the column starts are 0,
        // 2 and 4.
        EXPECT_EQ(mass.jc(), (std::vector<int32_t>{0, 2, 4}));
        EXPECT_EQ(mass.ir(), (std::vector<int32_t>{0, 1, 0, 1}));
        Output dydx(s, 14);  // 3 x 2
        // Three outputs by two states, also dense: each column has three rows.
        EXPECT_EQ(dydx.jc(), (std::vector<int32_t>{0, 3, 6}));
        EXPECT_EQ(dydx.ir(), (std::vector<int32_t>{0, 1, 2, 0, 1, 2}));
        Output dfdt(s, 11);  // 2 x 1
        EXPECT_EQ(dfdt.jc(), (std::vector<int32_t>{0, 2}));
        // Output 2 before 16 again: the mask's set entry 5 = input 1, output 2.
        Output feed(s, SM_OUTPUT_FEEDTHROUGH);
        // The feedthrough pattern is inputs by outputs. Mask entry 5 = 1 * 3 + 2 places one
        // nonzero in column 1 at row 2, so the column starts are (0, 0, 1) and the rows are (2).
        EXPECT_EQ(feed.pattern()->n, 2u);
        EXPECT_EQ(feed.pattern()->m, 3u);
        EXPECT_EQ(feed.jc(), (std::vector<int32_t>{0, 0, 1}));
        EXPECT_EQ(feed.ir(), (std::vector<int32_t>{2}));
        Output zero_values(s, 18);
        EXPECT_EQ(zero_values.reals(), std::vector<double>{0.0});
    }
    ne_solver_release(s);

    // No flag set: field 28 is 0 and every column start is 0.
    const uint8_t none[6] = {};
    // With an all-zero mask of the same six entries, the stored nonzero count is 0 and every
    // column is empty.
    f.d.feedthrough = none;
    s = sm_mechanism_create(&f.d);
    EXPECT_EQ(s->w28_dydu_nnz, 0u);
    {
        Output feed(s, SM_OUTPUT_FEEDTHROUGH);
        EXPECT_EQ(feed.jc(), (std::vector<int32_t>{0, 0, 0}));
    }
    ne_solver_release(s);
}

TEST(MechanismSystem, SlotsAndMethods) {
    Fixture f;
    NeSolver* s = sm_mechanism_create(&f.d);
    SmGeneratedMechanism* m = sm_mechanism_of(s);
    // Every slot listed in SM_EMPTY_OUTPUTS stays null for this mechanism.
    for (int k : SM_EMPTY_OUTPUTS) EXPECT_EQ(s->output[k], nullptr) << k;
    EXPECT_EQ(s->op119_update_step, nullptr);  // no fallback: the state count is not 0
    EXPECT_EQ(m->methods.fallback, nullptr);
    EXPECT_EQ(s->op123_convergence_report, nullptr);
    EXPECT_EQ(s->op124_algebraic_residual, nullptr);
    EXPECT_EQ(s->op125_hook6, nullptr);
    EXPECT_EQ(s->op132_switched_linear_data, nullptr);
    // The initial solve and the three re-solves are the template's methods; both fixed re-solves
    // share one entry.
    EXPECT_EQ(s->op111_initial_solve, m->methods.assemble);
    EXPECT_EQ(s->op114_reinitialize, m->methods.kinematic_solve_modes);
    EXPECT_EQ(s->op115_resolve_modes_fixed, m->methods.kinematic_solve);
    EXPECT_EQ(s->op116_resolve_discrete_fixed, m->methods.kinematic_solve);
    EXPECT_EQ(s->op129_forward_411, &sm_mechanism_noop);
    EXPECT_EQ(s->op130_update_412, &sm_mechanism_zero);
    EXPECT_EQ(s->op71_destroy, &sm_mechanism_system_release);

    // States (0.5, -1.0) and inputs (2, 7) feed every evaluation below.
    Args args({0.5, -1.0}, {2.0, 7.0});
    {
        Output y(s, SM_OUTPUT_OUTPUTS, &args.a);
        // The outputs are (q, w, u1) = (0.5, -1.0, 7.0).
        EXPECT_EQ(y.reals(), (std::vector<double>{0.5, -1.0, 7.0}));
        Output dx(s, SM_OUTPUT_DERIVATIVES, &args.a);
        EXPECT_EQ(dx.reals(), (std::vector<double>{-1.0, 1.5}));
        Output tol(s, SM_OUTPUT_TOLERANCES);
        EXPECT_EQ(tol.reals(), (std::vector<double>{1e-8, 1e-8}));
        Output rng(s, SM_OUTPUT_VALUE_RANGES);
        EXPECT_EQ(rng.reals(), (std::vector<double>{1.0, pm_inf()}));
        // With an input width of 1 there is one integer per input, and both are still zero.
        Output ints(s, SM_OUTPUT_INPUT_INTS);
        EXPECT_EQ(ints.ints(), (std::vector<int32_t>{0, 0}));
        Output zero_default(s, 35 - 2);  // output 33 keeps its default: -1
        EXPECT_EQ(zero_default.reals(), (std::vector<double>{-1.0, -1.0}));
    }
    // The kinematic solves load and store the states unchanged.
    EXPECT_EQ(s->op115_resolve_modes_fixed(s, &args.a, nullptr), nullptr);
    EXPECT_EQ(s->op114_reinitialize(s, &args.a, nullptr), nullptr);
    EXPECT_EQ(args.states, (std::vector<double>{0.5, -1.0}));
    // The return is 0 because the fixture has nothing to probe.
    EXPECT_EQ(s->op120_set_parameters(s, nullptr), 0);  // nothing to probe
    // The other initial solves and the settings check succeed without an attached object.
    EXPECT_EQ(s->op112_initial_solve_from_states(s, &args.a, nullptr), nullptr);
    const NeSolverOptions options{};
    // Default options pass the check while no attached object is set.
    EXPECT_EQ(s->op126_check_settings(s, &options, nullptr), nullptr);

    // The dynamics cache serves while set; the end of an outputs pass clears it.
    pm_real_vector_init(&m->dynamics_cache, 2, pm_default_allocator());
    m->dynamics_cache.data[0] = 42.0;
    m->dynamics_cached = 1;
    {
        Output dx(s, SM_OUTPUT_DERIVATIVES, &args.a);
        EXPECT_EQ(dx.reals()[0], 42.0);
    }
    // The end of an outputs pass clears the flag, so the next derivative evaluation recomputes.
    s->op211_after_outputs(s);
    EXPECT_EQ(m->dynamics_cached, 0);
    {
        Output dx(s, SM_OUTPUT_DERIVATIVES, &args.a);
        EXPECT_EQ(dx.reals()[0], -1.0);
    }

    // Output-only evaluation only for output mode 2 with the matching evaluation mode.
    s->op210_before_outputs(s, 0);
    EXPECT_EQ(m->output_evaluation, 0);
    m->output_mode = 2;
    m->evaluation_mode = 1;
    s->op210_before_outputs(s, 0);
    EXPECT_EQ(m->output_evaluation, 1);
    s->op210_before_outputs(s, 3);
    EXPECT_EQ(m->output_evaluation, 0);
    ne_solver_release(s);
}

// The instance hands the start-time arrays cut to the caller's view, which may hold fewer
// entries than the states; the standard record fills what fits, and so must this one.
TEST(MechanismSystem, StartTimeArraysKeepToAShortView) {
    Fixture f;
    NeSolver* s = sm_mechanism_create(&f.d);
    for (int k : {SM_OUTPUT_TOLERANCES, SM_OUTPUT_VALUE_RANGES}) {
        // The vector's count is 1 over a two-entry buffer. buffer[1] keeps its 9 as a sentinel to
        // show that nothing past the view is written.
        double buffer[2] = {9.0, 9.0};
        PmRealVector one{1, buffer};
        EXPECT_EQ(s->output[k](s, nullptr, &one, nullptr), nullptr) << k;
        EXPECT_EQ(buffer[0], k == SM_OUTPUT_TOLERANCES ? 1e-8 : 1.0) << k;
        EXPECT_EQ(buffer[1], 9.0) << k;
    }
    ne_solver_release(s);
}

TEST(MechanismSystem, InputIntsPaddedToTheInputWidth) {
    Fixture f;
    // With an input width of 2, each of the two inputs takes two integers, so the input word
    // becomes 4 and the integer output has four entries.
    f.d.input_width = 2;
    NeSolver* s = sm_mechanism_create(&f.d);
    SmGeneratedMechanism* m = sm_mechanism_of(s);
    m->input_ints.data[0] = 4;
    m->input_ints.data[1] = 9;
    EXPECT_EQ(s->w3_inputs, 4u);
    {
        Output ints(s, SM_OUTPUT_INPUT_INTS);
        // The two entries set below come first, and the padding to the width is zero.
        EXPECT_EQ(ints.ints(), (std::vector<int32_t>{4, 9, 0, 0}));
    }
    ne_solver_release(s);
}

TEST(MechanismSystem, CloneSharesNothing) {
    // The target fixture is used so that the clone also has to copy the extra descriptors and
    // their texts.
    Fixture f(true);
    NeSolver* source = sm_mechanism_create(&f.d);
    NeSolver* clone = source->op72_clone(source);
    ASSERT_NE(clone, nullptr);
    SmGeneratedMechanism* a = sm_mechanism_of(source);
    SmGeneratedMechanism* b = sm_mechanism_of(clone);
    // Each pair is checked for a different address, which shows that the clone holds its own
    // copies.
    EXPECT_NE(a, b);
    EXPECT_NE(a->state_names, b->state_names);
    EXPECT_NE(a->state_descriptors[0].text, b->state_descriptors[0].text);
    EXPECT_NE(a->assembly_kinematics.workspace, b->assembly_kinematics.workspace);
    // The clone's tables point into the clone's own name storage.
    EXPECT_EQ(clone->w41_variables[0].name, b->state_names[0].data);
    EXPECT_EQ(clone->w66_input_table[0].name, b->input_names[0].data);

    // Release the source first, then use the clone everywhere it owns memory.
    ne_solver_release(source);
    // The target value is input 0 (0.25) and its rate is input 2 (-3.0), the first input past the
    // input count, so the states assemble to (0.25, -3.0).
    Args args({0.0, 0.0}, {0.25, 7.0, -3.0, 0.0});
    EXPECT_EQ(clone->op111_initial_solve(clone, &args.a, nullptr), nullptr);
    EXPECT_EQ(args.states, (std::vector<double>{0.25, -3.0}));
    EXPECT_STREQ(clone->w41_variables[1].name, "Joint.Rz.w");
    EXPECT_STREQ(clone->w67_output_table[2].name, "out.b");
    EXPECT_STREQ(b->state_descriptors[3].text, "1");
    {
        Output feed(clone, SM_OUTPUT_FEEDTHROUGH);  // the source's one set entry, not none
        EXPECT_EQ(feed.jc(), (std::vector<int32_t>{0, 0, 1}));
        EXPECT_EQ(feed.ir(), (std::vector<int32_t>{2}));
    }

    // And the reverse: a clone of the clone outlives it.
    NeSolver* third = clone->op72_clone(clone);
    ne_solver_release(clone);
    EXPECT_STREQ(third->w66_input_table[1].unit, "N*m");
    ne_solver_release(third);
}

TEST(MechanismTemplate, AssemblyPlacesTargetsFromTheInputs) {
    // Two state descriptors of kind 0 (ignored) and one target pair of the locked kind: the
    // assembly must see all four descriptors, not only the state count's two.
    Fixture f(true);
    NeSolver* s = sm_mechanism_create(&f.d);
    SmGeneratedMechanism* m = sm_mechanism_of(s);
    // The count covers all four descriptors: two states plus the target pair.
    EXPECT_EQ(sm_mechanism_descriptor_count(m), 4u);
    // The target's value is input 0, its rate the input past the input count.
    Args args({9.0, 9.0}, {0.25, 7.0, -3.0, 0.0});
    EXPECT_EQ(s->op111_initial_solve(s, &args.a, nullptr), nullptr);
    EXPECT_EQ(args.states, (std::vector<double>{0.25, -3.0}));
    // The target pair's values take the inputs that were placed: descriptor 2 gets the value and
    // descriptor 3 gets the rate.
    EXPECT_EQ(m->state_descriptors[2].values[0], 0.25);
    EXPECT_EQ(m->state_descriptors[3].values[0], -3.0);
    ne_solver_release(s);

    // Without targets the states assemble to init_point's zeros.
    Fixture plain;
    // Without a target pair, init_point's zeros become the states and the inputs have no effect.
    s = sm_mechanism_create(&plain.d);
    Args zero({9.0, 9.0}, {0.25, -3.0});
    EXPECT_EQ(s->op111_initial_solve(s, &zero.a, nullptr), nullptr);
    EXPECT_EQ(zero.states, (std::vector<double>{0.0, 0.0}));
    ne_solver_release(s);
}

namespace {
// A check block whose verdict the test chooses: 2 position, 3 velocity, 4 singular.
int g_verdict = 1;
uint64_t forced_residual(void*, SmWork*, uint64_t, const int32_t*, const double*, double* out) {
    // The residual is non-zero only for verdict 2, which makes the position check fail.
    out[0] = g_verdict == 2 ? 1.0 : 0.0;
    return 1;
}
uint64_t forced_rows(void*, SmWork*, const double*, const int32_t*, const double*, double* rows) {
    rows[0] = g_verdict == 3 ? 1.0 : 0.0;  // the rate placed by the descriptor violates it
    return 1;
}
int32_t forced_singular(void*, SmWork*, uint64_t, const int32_t*, const double*) {
    // Reports the block as singular only for verdict 4.
    return g_verdict == 4;
}
}  // namespace

TEST(MechanismTemplate, AssemblyFailureTexts) {
    const std::string tail =
        " violation. The failure occurred during the attempt to assemble all joints in the "
        "system and satisfy any motion inputs. If an Update Diagram operation completes "
        "successfully, the failure is likely caused by motion inputs. Consider adjusting the "
        "motion inputs to specify a different starting configuration. Also consider adjusting or "
        "adding joint targets to better guide the assembly.";
    // Each verdict is paired with the one word it changes in the shared message.
    const std::pair<int, std::string> cases[] = {
        {2, "Model not assembled due to a position" + tail},
        {3, "Model not assembled due to a velocity" + tail},
        {4, "Model not assembled due to a singularity" + tail}};
    for (const auto& [verdict, text] : cases) {
        Fixture f(true);
        NeSolver* s = sm_mechanism_create(&f.d);
        SmKinematicRecord* r = &sm_mechanism_of(s)->assembly_kinematics;
        // One block with one velocity row is added to the assembly's check, using the scratch
        // space the fixture reserved for one constraint row.
        r->block_count = 1;
        sm_word_array_push(&r->block_velocity_rows, 1);
        r->h.block_residual = forced_residual;
        r->h.full_jacobian = forced_rows;
        r->h.block_singular = forced_singular;
        // Set before the solve, because the handlers read it while the solve runs.
        g_verdict = verdict;

        NeDiagTree* tree = ne_diag_tree_create(pm_default_allocator());
        NeDiagRenderer* renderer = ne_diag_renderer_create(pm_default_allocator());
        Args args({9.0, 8.0}, {0.25, 7.0, -3.0, 0.0});
        // The solve returns the identifier, and the full text goes into the tree.
        const char* out = s->op111_initial_solve(s, &args.a, tree);
        ASSERT_NE(out, nullptr);
        EXPECT_STREQ(out, "sm:compiler:messages:simulationErrors:AssemblyFailure");
        EXPECT_EQ(renderer->render(renderer, &tree->priv->root_view), text + "\n");
        // A failed assembly leaves the caller's states as they were.
        EXPECT_EQ(args.states, (std::vector<double>{9.0, 8.0}));  // nothing written back
        renderer->release(renderer);
        tree->destroy(tree);
        ne_solver_release(s);
    }
}

TEST(MechanismDiagnostics, RaiseAndJoin) {
    NeDiagTree* tree = ne_diag_tree_create(pm_default_allocator());
    NeDiagRenderer* renderer = ne_diag_renderer_create(pm_default_allocator());
    const char* pieces[] = {"'Obrelle/Revolute Joint 2'",
                            " has a degenerate mass distribution on its follower side."};
    // The joined pieces are written into this buffer; 128 bytes covers the two pieces here.
    char buffer[128];
    const char* id = sm_raise_diagnostic_joined(SM_DEGENERATE_MASS_ID, 2, pieces, buffer, tree);
    ASSERT_NE(id, nullptr);
    EXPECT_STREQ(id, "sm:compiler:messages:simulationErrors:DegenerateMass");
    EXPECT_EQ(std::string(renderer->render(renderer, &tree->priv->root_view)),
              "'Obrelle/Revolute Joint 2' has a degenerate mass distribution on its follower "
              "side.\n");
    // Without a tree the identifier is still returned, so the caller still sees the failure.
    EXPECT_NE(sm_raise_diagnostic("id", "text", nullptr), nullptr);  // no tree: still a failure
    renderer->release(renderer);
    tree->destroy(tree);
}

namespace {
// An attached object that records what it is told.
struct Attached {
    // base is the first member, which makes the reinterpret_cast from SmAttachedObject* back to
    // Attached* in destroy recover the full object.
    SmAttachedObject base;
    std::vector<std::string>* log;
};
std::vector<std::string> g_log;
// Each operation appends a tag, and the test compares the resulting order against the log.
const SmAttachedOps kAttachedOps = {
    [](SmAttachedObject*, int32_t f) { g_log.push_back("first " + std::to_string(f)); },
    [](SmAttachedObject*, int32_t f) { g_log.push_back("second " + std::to_string(f)); },
    [](SmAttachedObject*) { g_log.push_back("third"); },
    [](SmAttachedObject*, int64_t id) { g_log.push_back("settings " + std::to_string(id)); },
    [](SmAttachedObject*) { g_log.push_back("done"); },
    [](const SmAttachedObject*) -> SmAttachedObject* {
        g_log.push_back("clone");
        // A clone is a new Attached that shares the same operations table, so its destroy is
        // logged as well.
        return &(new Attached{{&kAttachedOps}, &g_log})->base;
    },
    [](SmAttachedObject* o) {
        g_log.push_back("destroy");
        // Deletes the object the clone or the test created with new.
        delete reinterpret_cast<Attached*>(o);
    }};
}  // namespace

TEST(MechanismSystem, AttachedObjectIsNotifiedClonedAndDestroyed) {
    Fixture f;
    NeSolver* s = sm_mechanism_create(&f.d);
    // The object is attached first and the log cleared afterwards, so only calls made by the
    // solver are recorded.
    sm_mechanism_of(s)->attached_object = &(new Attached{{&kAttachedOps}, &g_log})->base;
    g_log.clear();
    EXPECT_EQ(s->op113_restart(s, nullptr, nullptr), nullptr);
    NeSolverOptions options{};
    // The fractional identity arrives as the integer 17 in the settings call.
    options.network_identity = 17.9;
    EXPECT_EQ(s->op126_check_settings(s, &options, nullptr), nullptr);
    NeSolver* c = s->op72_clone(s);
    ne_solver_release(s);
    ne_solver_release(c);
    // Two destroys appear, one for each released solver, because the clone got its own object.
    EXPECT_EQ(g_log, (std::vector<std::string>{"first 1", "second 1", "third", "settings 17",
                                               "done", "clone", "destroy", "destroy"}));
}

TEST(MechanismBuilder, AssemblyVectorsHoldTheSolveVector) {
    // A solve vector longer than the state count (a mechanism with target entries): the
    // assembly's point must not run past the assembly vectors.
    Fixture f;
    // A solve vector of 5 against a state count of 2.
    f.d.kinematics.solve_length = 5;
    NeSolver* s = sm_mechanism_create(&f.d);
    SmGeneratedMechanism* m = sm_mechanism_of(s);
    // The assembly vectors follow the solve length, while the state index map follows the state
    // count.
    EXPECT_EQ(m->assembly_start.count, 5u);
    EXPECT_EQ(m->assembly_result.count, 5u);
    EXPECT_EQ(m->state_index_map.count, 2u);
    ne_solver_release(s);
}
