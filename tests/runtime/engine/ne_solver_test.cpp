/*
 * Tests the NeSolver record and its helpers. ne_solver_record_init_defaults installs an allocator
 * and a freer for each output, plus default writers for some of them; it also clears optional
 * operations and stale words, and leaves builder slots empty. The allocators read the size words
 * when called, not at init. Size words and flags can be read by number, and the last release ends
 * in op71_destroy. A network system's snapshot is wrapped as the inner layer of an outer snapshot
 * and checked on restore. One output can be wrapped as an evaluator through NeSolverOutputAdaptor,
 * and snapshot containers nest and free as a chain.
 */
#include "runtime/engine/ne_solver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "runtime/engine/ne_diag_tree.h"
#include "runtime/engine/ne_snapshot.h"
#include "runtime/engine/ne_solver_output_adaptor.h"
#include "runtime/foundation/sparse/pm_pattern.h"
#include "tests/runtime/foundation/alloc_fixture.h"

namespace {

using msp_test::CountingAllocator;

// Gives every size word k the distinct value 100 + k, so a wrong word shows.
void number_size_words(NeSolver* s) {
    // The 35 size words are reached by index from w0_variables, so word k is w[k]; afterwards word
    // 6 reads 106 and word 34 reads 134.
    uint64_t* w = &s->w0_variables;
    for (int k = 0; k <= 34; ++k) w[k] = 100 + k;
}

// One expected allocation; for vectors only rows is checked, as the length.
struct Shape {
    int output;
    char kind;                  // 'P', 'R', 'I', 'B'
    size_t rows, columns, nnz;  // vectors: rows is the length
};

// Hand-read from the output table, in size-word values 100 + k.
const Shape kShapes[] = {
    {0, 'P', 100, 100, 106},  {1, 'R', 106, 0, 0},      {2, 'P', 106, 100, 131},
    {4, 'P', 106, 103, 132},  {6, 'R', 100, 0, 0},      {7, 'P', 100, 100, 124},
    {9, 'P', 100, 103, 125},  {11, 'P', 100, 1, 126},   {13, 'R', 105, 0, 0},
    {14, 'P', 105, 100, 127}, {16, 'P', 105, 103, 128}, {17, 'P', 105, 103, 129},
    {18, 'R', 128, 0, 0},     {20, 'R', 113, 0, 0},     {21, 'I', 114, 0, 0},
    {22, 'I', 115, 0, 0},     {23, 'I', 116, 0, 0},     {24, 'R', 122, 0, 0},
    {26, 'I', 109, 0, 0},     {27, 'I', 103, 0, 0},     {28, 'R', 123, 0, 0},
    {29, 'B', 100, 0, 0},     {30, 'B', 100, 0, 0},     {31, 'R', 134, 0, 0},
    {34, 'I', 100, 0, 0},     {36, 'R', 100, 0, 0},     {37, 'R', 1, 0, 0},
};

TEST(SolverRecord, DefaultAllocatorsFollowTheSizeWords) {
    CountingAllocator alloc;
    NeSolver s{};
    ne_solver_record_init_defaults(&s);
    // Sizes are read at allocation time, after the builder set them.
    number_size_words(&s);
    for (const Shape& e : kShapes) {
        // Each allocator reads the words as they are now. Output 2, for example, gives a pattern
        // of 106 rows (word 6), 100 columns (word 0) and 131 nonzeros (word 31).
        void* r = s.allocate[e.output](&s, alloc.get());
        ASSERT_NE(r, nullptr) << e.output;
        if (e.kind == 'P') {
            auto* p = static_cast<PmSparsityPattern*>(r);
            EXPECT_EQ(p->m, e.rows) << e.output;
            EXPECT_EQ(p->n, e.columns) << e.output;
            EXPECT_EQ(pm_pattern_nnz(p), e.nnz) << e.output;
        } else {
            // Every non-pattern kind is read through PmRealVector's count, the length its
            // allocator took from a size word; output 37 has length 1 regardless.
            EXPECT_EQ(static_cast<PmRealVector*>(r)->count, e.rows) << e.output;
        }
        // Each result is freed by its own slot, with the allocator that made it.
        s.free[e.output](r, alloc.get());
    }
    EXPECT_EQ(alloc.live(), 0);
    EXPECT_FALSE(alloc.bad_release);
}

TEST(SolverRecord, EveryOutputAllocatesAndFreesCleanlyWithoutVariables) {
    CountingAllocator alloc;
    NeSolver s{};
    ne_solver_record_init_defaults(&s);
    // With every size word zero, each output still allocates. Vectors come out with length 0,
    // except the stiffness indicator, which has length 1.
    for (int k = 0; k < NE_SOLVER_OUTPUT_COUNT; ++k) {
        void* r = s.allocate[k](&s, alloc.get());
        ASSERT_NE(r, nullptr) << k;
        if (ne_solver_output_shapes[k].kind != NeSolverResultKind::Pattern) {
            EXPECT_EQ(static_cast<PmRealVector*>(r)->count,
                      k == NE_SOLVER_OUT37_STIFFNESS_INDICATOR ? 1u : 0u)
                << k;
        }
        // The defaults over empty results write nothing (and touch no buffer).
        if (s.output[k] != nullptr && k != NE_SOLVER_OUT37_STIFFNESS_INDICATOR) {
            // Given a null argument block and a null tree, a default writer returns null and
            // leaves the zero-length result's data pointer null.
            EXPECT_EQ(s.output[k](&s, nullptr, r, nullptr), nullptr) << k;
            EXPECT_EQ(static_cast<PmRealVector*>(r)->data, nullptr) << k;
        }
        s.free[k](r, alloc.get());
    }
    EXPECT_EQ(alloc.live(), 0);
}

TEST(SolverRecord, DefaultOutputsWriteTheirPlaceholders) {
    CountingAllocator alloc;
    NeSolver s{};
    s.w0_variables = 3;
    // w0 = 3 survives the defaults and gives outputs 33, 35 and 36 their length 3. w34 is cleared
    // by the defaults and must be set again so that outputs 31 and 32 get length 2.
    s.w34_record_values = 2;
    ne_solver_record_init_defaults(&s);
    s.w34_record_values = 2;  // the defaults clear the record-table words
    struct Case {
        int output;
        double expected;  // NaN: the result is left as it was
    };
    // NaN serves only as a marker: the check then expects the 7.5 fill to survive.
    const double keep = std::nan("");
    const Case cases[] = {{31, keep},
                          {32, keep},
                          {33, -1.0},
                          {35, 0.0},
                          {36, std::numeric_limits<double>::infinity()},
                          {37, -1.0}};
    for (const Case& c : cases) {
        auto* r = static_cast<PmRealVector*>(s.allocate[c.output](&s, alloc.get()));
        ASSERT_NE(r, nullptr);
        // Every entry starts at 7.5, so both a write and a skipped write show.
        for (size_t i = 0; i < r->count; ++i) r->data[i] = 7.5;
        // A NULL argument block stands for the all-zero block.
        EXPECT_EQ(s.output[c.output](&s, nullptr, r, nullptr), nullptr);
        EXPECT_EQ(r->count, c.output == 37 ? 1u : (c.output < 33 ? 2u : 3u));
        for (size_t i = 0; i < r->count; ++i)
            EXPECT_EQ(r->data[i], std::isnan(c.expected) ? 7.5 : c.expected) << c.output;
        s.free[c.output](r, alloc.get());
    }
    EXPECT_EQ(alloc.live(), 0);
}

TEST(SolverRecord, DefaultsLeaveBuilderSlotsEmptyAndClearOptionalOnes) {
    NeSolver s{};
    // Stale words a builder might have written before calling the defaults.
    s.w33_records = 5;
    s.w54_param_a_length = 3;
    s.w60_runtime_param_length = 4;
    s.w39_builder_flag = 1;
    s.op119_update_step = [](NeSolver*, NeDaeArgs*, NeDiagTree*) -> const char* { return "x"; };
    s.op132_switched_linear_data = [](NeSolver*, void*, void*, void*) { return int32_t{1}; };
    // The defaults zero the record-table and parameter-length words, clear the builder flag, and
    // drop the update-step, convergence-report and switched-linear-data operations even when they
    // were already set.
    ne_solver_record_init_defaults(&s);
    EXPECT_EQ(s.w33_records, 0u);
    EXPECT_EQ(s.w54_param_a_length, 0u);
    EXPECT_EQ(s.w60_runtime_param_length, 0u);
    EXPECT_EQ(s.w39_builder_flag, 0);
    EXPECT_EQ(s.op119_update_step, nullptr);
    EXPECT_EQ(s.op123_convergence_report, nullptr);
    EXPECT_EQ(s.op132_switched_linear_data, nullptr);
    // Builder slots stay empty.
    for (int k = 0; k <= 30; ++k) EXPECT_EQ(s.output[k], nullptr) << k;
    EXPECT_EQ(s.output[NE_SOLVER_OUT34_STIFFNESS_FLAGS], nullptr);
    EXPECT_EQ(s.op111_initial_solve, nullptr);
    EXPECT_EQ(s.op126_check_settings, nullptr);
    EXPECT_EQ(s.op71_destroy, nullptr);
    // Defaults that succeed without doing anything.
    EXPECT_EQ(s.op112_initial_solve_from_states(&s, nullptr, nullptr), nullptr);
    EXPECT_EQ(s.op113_restart(&s, nullptr, nullptr), nullptr);
    EXPECT_EQ(s.op116_resolve_discrete_fixed(&s, nullptr, nullptr), nullptr);
    EXPECT_EQ(s.op120_set_parameters(&s, nullptr), 0);
    EXPECT_EQ(s.op127_stiffness_diagnostic(&s, nullptr, nullptr, nullptr), nullptr);
    // The precision level and the two output brackets return nothing; calling them checks only
    // that the defaults exist and run.
    s.op128_set_precision_level(&s, 250);
    s.op210_before_outputs(&s, 0);
    s.op211_after_outputs(&s);
}

TEST(SolverRecord, SizeWordsAndFlagsByNumber) {
    NeSolver s{};
    number_size_words(&s);
    s.f7_dae_mode = 1;
    s.f12_always_one = 1;
    // Words 0 to 34 are returned by number; 35 and -1 lie outside that range and read 0.
    EXPECT_EQ(ne_solver_size_word(&s, 0), 100u);
    EXPECT_EQ(ne_solver_size_word(&s, 22), 122u);
    EXPECT_EQ(ne_solver_size_word(&s, 34), 134u);
    EXPECT_EQ(ne_solver_size_word(&s, 35), 0u);
    EXPECT_EQ(ne_solver_size_word(&s, -1), 0u);
    // Flags 7 and 12 read back as set, and flags 6 and 13 read 0 because the record was
    // zero-initialized.
    EXPECT_EQ(ne_solver_flag(&s, 7), 1);
    EXPECT_EQ(ne_solver_flag(&s, 12), 1);
    EXPECT_EQ(ne_solver_flag(&s, 6), 0);
    EXPECT_EQ(ne_solver_flag(&s, 13), 0);
}

// A heap record whose destroy counts.
struct Counted {
    // The solver is the first member, so the pointer that destroy receives is also the Counted's
    // address, which counted_destroy casts back.
    NeSolver s{};
    int destroyed = 0;
};
void counted_destroy(NeSolver* s) { ++reinterpret_cast<Counted*>(s)->destroyed; }

TEST(SolverRecord, ReleaseDestroysAtTheLastReference) {
    Counted c;
    ne_solver_record_init_defaults(&c.s);
    c.s.op71_destroy = counted_destroy;
    // Starting from one reference, add_ref makes two; the first release only drops the count and
    // the second calls op71_destroy.
    c.s.w38_ref_count = 1;
    EXPECT_EQ(ne_solver_add_ref(&c.s), &c.s);
    ne_solver_release(&c.s);
    EXPECT_EQ(c.destroyed, 0);
    ne_solver_release(&c.s);
    EXPECT_EQ(c.destroyed, 1);
    // A null solver is accepted and ignored.
    ne_solver_release(nullptr);
}

TEST(SolverRecord, DefaultSnapshotPairIsEmpty) {
    NeSolver s{};
    ne_solver_record_init_defaults(&s);
    // The default take gives a snapshot with no pointers, no ints and no inner layer, and the
    // default restore accepts it by returning null.
    NeSnapshot* snap = s.op212_snapshot_take(&s);
    ASSERT_NE(snap, nullptr);
    EXPECT_EQ(snap->pointer_count, 0u);
    EXPECT_EQ(snap->int_count, 0u);
    EXPECT_EQ(snap->inner, nullptr);
    EXPECT_EQ(s.op213_snapshot_restore(snap, &s, nullptr), nullptr);
    ne_snapshot_free(snap);
}

// Snapshot protocol over a network system: the system saves one word tagged with
// its identity and refuses a snapshot carrying another.
struct SnapSystem {
    // The system is the first member, so snap_take and snap_restore can cast the NeSystem pointer
    // back to the whole fixture.
    NeSystem sys{};
    uint64_t identity;
    double state;
};
NeSnapshot* snap_take(NeSystem* s) {
    auto* self = reinterpret_cast<SnapSystem*>(s);
    // Two pointer slots and no ints: slot 0 holds the identity as a word and slot 1 the state as a
    // real.
    NeSnapshotSizes sizes{2, 0};
    NeSnapshot* snap = ne_snapshot_create(&sizes);
    snap->pointers[0].word = self->identity;
    snap->pointers[1].real = self->state;
    return snap;
}
int32_t snap_restore(NeSnapshot* snap, NeSystem* s) {
    auto* self = reinterpret_cast<SnapSystem*>(s);
    // Any mismatch returns 1 before touching the state, so a refused restore leaves the system as
    // it was.
    if (snap == nullptr || snap->pointer_count != 2 || snap->pointers[0].word != self->identity)
        return 1;
    self->state = snap->pointers[1].real;
    return 0;
}

TEST(SolverRecord, SnapshotFromAnotherNetworkIsRefusedWithMessage34) {
    CountingAllocator alloc;
    NeDiagTree* tree = ne_diag_tree_create(alloc.get());
    SnapSystem a, b;
    for (SnapSystem* s : {&a, &b}) {
        s->sys.op414_snapshot_take = snap_take;
        s->sys.op415_snapshot_restore = snap_restore;
    }
    a.identity = 1, a.state = 2.5;
    b.identity = 2, b.state = 9.0;

    // The system's own snapshot becomes the inner layer, and the outer snapshot has no pointer
    // slots of its own.
    NeSnapshot* snap = ne_solver_snapshot_over_system(&a.sys);
    ASSERT_NE(snap, nullptr);
    ASSERT_NE(snap->inner, nullptr);
    EXPECT_EQ(snap->pointer_count, 0u);

    a.state = 0.0;
    // Restoring into the same system passes the identity check and brings the state back from 0 to
    // 2.5.
    EXPECT_EQ(ne_solver_snapshot_restore_system(snap, &a.sys, tree), nullptr);
    EXPECT_EQ(a.state, 2.5);

    // System b finds identity 1 where it expects 2 and refuses. The wrapper turns that refusal
    // into the message text, returns it, and also sets it as the diagnostic tree's root text.
    const char* text = ne_solver_snapshot_restore_system(snap, &b.sys, tree);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "Unable to restore SimState due to model changes.");
    EXPECT_STREQ(tree->priv->root_view.text, "Unable to restore SimState due to model changes.");
    EXPECT_EQ(b.state, 9.0);  // unchanged

    // No snapshot at all cannot fit either.
    EXPECT_NE(ne_solver_snapshot_restore_system(nullptr, &a.sys, tree), nullptr);
    // A system that keeps no state takes its own empty snapshot and refuses a saved state.
    NeSystem stateless{};
    NeSnapshot* empty = ne_solver_snapshot_over_system(&stateless);
    ASSERT_NE(empty, nullptr);
    // With no take operation the outer snapshot has no inner layer. Restoring such a snapshot
    // succeeds, but a snapshot that carries an inner layer is refused.
    EXPECT_EQ(empty->inner, nullptr);
    EXPECT_EQ(ne_solver_snapshot_restore_system(empty, &stateless, tree), nullptr);
    EXPECT_NE(ne_solver_snapshot_restore_system(snap, &stateless, tree), nullptr);
    ne_snapshot_free(empty);
    ne_snapshot_free(snap);
    tree->destroy(tree);
    EXPECT_EQ(alloc.live(), 0);
}

// Output 6 of a fixture record writes the sum of the argument block's variables.
const char* sum_vars(NeSolver*, const NeDaeArgs* args, void* r, NeDiagTree*) {
    // A null argument block sums to 0, and the result receives the sum at data[0].
    double sum = 0.0;
    if (args != nullptr)
        for (size_t i = 0; i < args->vars.count; ++i) sum += args->vars.data[i];
    static_cast<PmRealVector*>(r)->data[0] = sum;
    return nullptr;
}

TEST(SolverOutputAdaptor, EvaluatesOneOutputAndReportsTheSolverSizes) {
    CountingAllocator alloc;
    NeSolver s{};
    ne_solver_record_init_defaults(&s);
    s.output[NE_SOLVER_OUT6_RESIDUAL] = sum_vars;
    // Each size word gets its own value, so the reported sizes can be traced: they are words 10
    // and 9, the constant 1, word 3 twice, then words 0, 2, 22, 11 and 12.
    s.w0_variables = 2, s.w2_discrete_states = 4, s.w3_inputs = 3, s.w9_int_args = 5;
    s.w10_modes = 6, s.w11_real_extras = 7, s.w12_int_extras = 8, s.w22_sample_hits = 9;

    NeSolverOutputAdaptor* ad = s.op209_output_evaluator(&s, NE_SOLVER_OUT6_RESIDUAL, alloc.get());
    ASSERT_NE(ad, nullptr);
    NeDaeSizes sizes;
    ad->sizes(&sizes, ad);
    const size_t expected[10] = {6, 5, 1, 3, 3, 2, 4, 9, 7, 8};
    for (int k = 0; k < 10; ++k) EXPECT_EQ(sizes.count[k], expected[k]) << k;

    // The argument block is built from the adaptor's sizes, so vars has w0 = 2 entries, which sum
    // to 1.5 + 2.0 = 3.5.
    NeDaeArgs* args = ne_dae_args_create(&sizes, alloc.get());
    args->vars.data[0] = 1.5, args->vars.data[1] = 2.0;
    double out_value = 0.0;
    PmRealVector out{1, &out_value};
    EXPECT_EQ(ad->evaluate(ad, args, &out, nullptr), nullptr);
    EXPECT_EQ(out_value, 3.5);
    ne_dae_args_free(args, alloc.get());
    ad->destroy(ad);

    // An output the builder left empty evaluates to nothing.
    NeSolverOutputAdaptor* empty =
        ne_solver_output_adaptor_create(&s, NE_SOLVER_OUT0_MASS_PATTERN, alloc.get());
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->evaluate(empty, nullptr, nullptr, nullptr), nullptr);
    empty->destroy(empty);
    EXPECT_EQ(alloc.live(), 0);
}

TEST(SolverOutputAdaptor, RefusesOutputNumbersOutOfRange) {
    CountingAllocator alloc;
    NeSolver s{};
    ne_solver_record_init_defaults(&s);
    // An output number below 0 or equal to NE_SOLVER_OUTPUT_COUNT, or a null solver, gives no
    // adaptor.
    EXPECT_EQ(ne_solver_output_adaptor_create(&s, -1, alloc.get()), nullptr);
    EXPECT_EQ(ne_solver_output_adaptor_create(&s, NE_SOLVER_OUTPUT_COUNT, alloc.get()), nullptr);
    EXPECT_EQ(ne_solver_output_adaptor_create(nullptr, NE_SOLVER_OUT0_MASS_PATTERN, alloc.get()),
              nullptr);
    long where = 0;
    // fails_cleanly receives the creation of output 37's adaptor and a destroy for any adaptor it
    // returns; where is streamed if it reports false.
    EXPECT_TRUE(msp_test::fails_cleanly(
        [&](PmAllocator* a) {
            return ne_solver_output_adaptor_create(&s, NE_SOLVER_OUT37_STIFFNESS_INDICATOR, a);
        },
        [](NeSolverOutputAdaptor* ad, PmAllocator*) { ad->destroy(ad); }, &where))
        << where;
    EXPECT_EQ(alloc.live(), 0);
}

TEST(Snapshot, CreateGivesZeroedArraysAndFreeReleasesNestedLayers) {
    NeSnapshotSizes sizes;
    // Initialized sizes have zero counts; the later assignment asks for 3 pointer slots and 2
    // ints.
    ne_snapshot_sizes_init(&sizes);
    EXPECT_EQ(sizes.pointer_count, 0u);
    EXPECT_EQ(sizes.int_count, 0u);
    sizes = {3, 2};
    NeSnapshot* outer = ne_snapshot_create(&sizes);
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(outer->pointer_count, 3u);
    EXPECT_EQ(outer->int_count, 2u);
    // create zeroes both arrays and leaves no inner layer.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(outer->pointers[i].word, 0u);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(outer->ints[i], 0);
    EXPECT_EQ(outer->inner, nullptr);

    NeSnapshot* empty = ne_snapshot_create_empty();
    ASSERT_NE(empty, nullptr);
    // The empty snapshot carries null arrays.
    EXPECT_EQ(empty->pointers, nullptr);
    EXPECT_EQ(empty->ints, nullptr);

    // Three layers deep; the sanitizer build reports anything left behind.
    outer->inner = empty;
    // The chain runs outer, then the empty snapshot, then a fresh one; freeing outer releases all
    // three, and freeing null does nothing.
    empty->inner = ne_snapshot_create(&sizes);
    ne_snapshot_free(outer);
    ne_snapshot_free(nullptr);
}

}  // namespace
