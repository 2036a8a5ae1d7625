/*
 * Tests the NeSystem record and the helpers around it. The default allocators size each method's
 * result from the size words, and they read those words at every call. Evaluating into a new block
 * ignores the method's status. Initialising writes start values. A record without variables still
 * works. Stages wrapping an inner record share it by reference count, and the default options
 * check forwards to the inner record. Size words and flags can be read and written by number.
 * Other tests cover flag sets and flag predicates, whether the toy's Jacobians agree with finite
 * differences, and vector widths per result kind. A CountingAllocator checks in each test that
 * every block is returned.
 */
#include "runtime/engine/ne_system.h"

#include <gtest/gtest.h>

#include <vector>

#include "runtime/engine/ne_flag_set.h"
#include "runtime/engine/ne_system_methods.h"
#include "tests/runtime/engine/toy_system.h"
#include "tests/runtime/foundation/alloc_fixture.h"

namespace {

using msp_test::CountingAllocator;
using msp_test::toy_system_create;

// Gives every size word k the distinct value 100 + k, so a wrong word shows.
void number_size_words(NeSystem* s) {
    // Words w1 through w59 are addressed as one contiguous array, so word k sits at index k - 1;
    // for example w1 becomes 101 and w25 becomes 125. w84 lies outside that run and is set on its
    // own to 184.
    uint64_t* w = &s->w1_variables;
    for (int k = 1; k <= 59; ++k) w[k - 1] = 100 + k;
    s->w84_runtime_param_length = 184;
}

// The expected result of one default allocator. Patterns are checked as rows x columns with an
// entry count; every other kind is checked only by its length.
struct Shape {
    // Index into the allocate and free tables.
    int method;
    char kind;                  // 'P', 'R', 'I', 'B'
    size_t rows, columns, nnz;  // vectors: rows is the length
};

// Hand-read from the method table, in size-word values 100 + k.
const Shape kShapes[] = {
    {0, 'P', 102, 101, 124},  {1, 'R', 124, 0, 0},      {8, 'P', 124, 184, 151},
    {10, 'P', 124, 1, 152},   {12, 'R', 102, 0, 0},     {16, 'B', 102, 0, 0},
    {19, 'P', 125, 184, 132}, {27, 'P', 102, 133, 130}, {31, 'R', 105, 0, 0},
    {39, 'P', 105, 104, 139}, {47, 'R', 102, 0, 0},     {53, 'P', 122, 104, 148},
    {54, 'I', 122, 0, 0},     {59, 'P', 145, 101, 146}, {64, 'I', 107, 0, 0},
    {74, 'R', 154, 0, 0},     {75, 'P', 101, 101, 154}, {79, 'P', 101, 1, 156},
    {85, 'R', 123, 0, 0},     {88, 'B', 159, 0, 0},     {98, 'I', 110, 0, 0},
    {100, 'I', 108, 0, 0},    {102, 'I', 108, 0, 0},
};

TEST(SystemRecord, DefaultAllocatorsFollowTheSizeWords) {
    CountingAllocator alloc;
    NeSystem s{};
    number_size_words(&s);
    ne_system_record_init_defaults(&s);
    for (const Shape& e : kShapes) {
        // Sizes come from the size words; for example method 0 expects 102 x 101 with 124 entries,
        // that is w2 rows, w1 columns and w24 entries.
        void* r = s.allocate[e.method](&s, alloc.get());
        ASSERT_NE(r, nullptr) << e.method;
        switch (e.kind) {
            case 'P': {
                auto* p = static_cast<PmSparsityPattern*>(r);
                EXPECT_EQ(p->m, e.rows) << e.method;
                EXPECT_EQ(p->n, e.columns) << e.method;
                EXPECT_EQ(pm_pattern_nnz(p), e.nnz) << e.method;
                break;
            }
            default:
                // Vectors of every kind have their length read through PmRealVector, as the width
                // test at the end also does.
                EXPECT_EQ(static_cast<PmRealVector*>(r)->count, e.rows) << e.method;
        }
        s.free[e.method](r, alloc.get());
    }
    // Allocate and free every method: each free matches its allocation exactly.
    for (int k = 0; k < NE_SYSTEM_METHOD_COUNT; ++k) {
        void* r = s.allocate[k](&s, alloc.get());
        ASSERT_NE(r, nullptr) << k;
        s.free[k](r, alloc.get());
        EXPECT_EQ(alloc.live(), 0) << k;
    }
    // The counting allocator flagged no release as bad.
    EXPECT_FALSE(alloc.bad_release);
}

TEST(SystemRecord, SizesAreReadAtCallTime) {
    CountingAllocator alloc;
    NeSystem s{};
    ne_system_record_init_defaults(&s);
    s.w25_dfdx_nnz = 3;
    // The allocator reads w25 when called, so this block has 3 entries and the next one, made
    // after the change, has 7.
    auto* before = static_cast<PmRealVector*>(s.allocate[NE_M18_DFDX_VALUES](&s, alloc.get()));
    s.w25_dfdx_nnz = 7;  // a stage changes a size word after the defaults were installed
    auto* after = static_cast<PmRealVector*>(s.allocate[NE_M18_DFDX_VALUES](&s, alloc.get()));
    EXPECT_EQ(before->count, 3u);
    EXPECT_EQ(after->count, 7u);
    s.free[NE_M18_DFDX_VALUES](before, alloc.get());
    s.free[NE_M18_DFDX_VALUES](after, alloc.get());
    EXPECT_EQ(alloc.live(), 0);
}

// Writes 42 into the result and then returns the non-zero status 9.
int32_t failing_method(NeSystem*, const NeDaeArgs*, void* r) {
    static_cast<PmRealVector*>(r)->data[0] = 42.0;
    return 9;
}

TEST(SystemRecord, EvaluateIntoNewIgnoresTheStatus) {
    CountingAllocator alloc;
    int destroyed = 0;
    NeSystem* s = toy_system_create(alloc.get(), &destroyed);
    NeDaeArgs* args = ne_system_zero_args(s, alloc.get());
    // With x = (3, 5) and input 4, the toy residual gives (1, -1), as the checks show.
    args->vars.data[0] = 3.0, args->vars.data[1] = 5.0, args->inputs.data[0] = 4.0;
    auto* f =
        static_cast<PmRealVector*>(s->w400_eval_into_new(s, args, alloc.get(), NE_M12_RESIDUAL));
    ASSERT_EQ(f->count, 2u);
    EXPECT_EQ(f->data[0], 1.0);   // -3 + 4
    EXPECT_EQ(f->data[1], -1.0);  // 5 - 6
    s->free[NE_M12_RESIDUAL](f, alloc.get());

    s->method[NE_M12_RESIDUAL] = failing_method;
    // The status 9 is dropped, and the block still comes back holding what the method wrote.
    f = static_cast<PmRealVector*>(s->w400_eval_into_new(s, args, alloc.get(), NE_M12_RESIDUAL));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->data[0], 42.0);
    s->free[NE_M12_RESIDUAL](f, alloc.get());
    ne_dae_args_free(args, alloc.get());
    ne_system_release(s, alloc.get());
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(alloc.live(), 0);
}

TEST(SystemRecord, InitialiseWritesStartValues) {
    CountingAllocator alloc;
    int destroyed = 0;
    NeSystem* s = toy_system_create(alloc.get(), &destroyed);
    NeDaeSizes sizes{};
    sizes.count[0] = 1, sizes.count[1] = 2, sizes.count[2] = 1, sizes.count[5] = 2;
    sizes.count[6] = 3;  // a block larger than the record: the tail is cleared only
    NeDaeArgs* args = ne_dae_args_create(&sizes, alloc.get());
    args->int_discrete.data[0] = 5, args->int_discrete.data[1] = -1;
    for (int i = 0; i < 3; ++i) args->real_discrete.data[i] = 9.0;
    // Start values go into vars (1, 2), real_discrete[0] = 0.25 and modes[0] = 3, and int_discrete
    // is cleared. real_discrete entries past the record's own length lose their 9.0 and read 0.
    s->op401_initialise(s, args);
    EXPECT_EQ(args->int_discrete.data[0], 0);
    EXPECT_EQ(args->int_discrete.data[1], 0);
    EXPECT_EQ(args->vars.data[0], 1.0);
    EXPECT_EQ(args->vars.data[1], 2.0);
    EXPECT_EQ(args->real_discrete.data[0], 0.25);
    EXPECT_EQ(args->real_discrete.data[1], 0.0);
    EXPECT_EQ(args->real_discrete.data[2], 0.0);
    EXPECT_EQ(args->modes.data[0], 3);
    ne_dae_args_free(args, alloc.get());
    ne_system_release(s, alloc.get());
    EXPECT_EQ(alloc.live(), 0);
}

// A system without variables is valid: every method succeeds on empty results
// and only the outputs carry values.
TEST(SystemRecord, NoVariables) {
    CountingAllocator alloc;
    int destroyed = 0;
    // The third argument, false, builds the toy with no variables; its one input still drives the
    // outputs.
    NeSystem* s = toy_system_create(alloc.get(), &destroyed, false);
    NeDaeArgs* args = ne_system_zero_args(s, alloc.get());
    args->inputs.data[0] = 1.5;
    for (int k = 0; k < NE_SYSTEM_METHOD_COUNT; ++k) {
        void* r = s->allocate[k](s, alloc.get());
        ASSERT_NE(r, nullptr) << k;
        // Every method returns status 0 even though most of its blocks are empty.
        EXPECT_EQ(s->method[k](s, args, r), 0) << k;
        // The shape table gives each method's result kind, and every pattern result must have no
        // entries.
        const NeMethodShape& shape = ne_system_method_shapes[k];
        if (k == NE_M31_OUTPUTS) {
            EXPECT_EQ(static_cast<PmRealVector*>(r)->data[0], 3.0);
        } else if (shape.kind == NeResultKind::Pattern) {
            EXPECT_EQ(pm_pattern_nnz(static_cast<PmSparsityPattern*>(r)), 0u) << k;
        }
        s->free[k](r, alloc.get());
    }
    ne_dae_args_free(args, alloc.get());
    ne_system_release(s, alloc.get());
    EXPECT_EQ(alloc.live(), 0);
}

// Destroying a stage releases its reference to the wrapped record, which is
// destroyed only when that brings its count to 0.
TEST(SystemRecord, ReleasingAStage) {
    CountingAllocator alloc;
    int inner_destroyed = 0, stage_destroyed = 0;
    NeSystem* inner = toy_system_create(alloc.get(), &inner_destroyed);
    // The count is now 2, so releasing the stage, which holds one reference, leaves the inner
    // record alive at count 1.
    ne_system_add_ref(inner);  // held elsewhere too, e.g. by a rebuild
    // The fourth argument makes the new record a stage wrapping inner.
    NeSystem* stage = toy_system_create(alloc.get(), &stage_destroyed, true, inner);
    ne_system_release(stage, alloc.get());
    EXPECT_EQ(stage_destroyed, 1);
    EXPECT_EQ(inner_destroyed, 0);
    EXPECT_EQ(inner->w0_ref_count, 1);
    ne_system_release(inner, alloc.get());
    EXPECT_EQ(inner_destroyed, 1);
    EXPECT_EQ(alloc.live(), 0);
}

// An options check that always agrees, reporting 0.
int32_t options_agree(NeSystem*, const NeSolverOptions*) { return 0; }

TEST(SystemRecord, DefaultOptionsCheckAsksTheInnerRecord) {
    CountingAllocator alloc;
    int destroyed = 0;
    NeSystem* inner = toy_system_create(alloc.get(), &destroyed);
    // No extra reference is taken here, so the stage holds the inner record's only one; both share
    // one counter, so releasing the stage must reach 2.
    NeSystem* stage = toy_system_create(alloc.get(), &destroyed, true, inner);
    // The bottom record has no inner record: nothing to agree with.
    EXPECT_EQ(stage->op407_options_check(stage, nullptr), 4);
    // Once the inner record's check returns 0, the stage's default check returns that 0. A null
    // inner check brings back 4.
    inner->op407_options_check = options_agree;
    EXPECT_EQ(stage->op407_options_check(stage, nullptr), 0);
    inner->op407_options_check = nullptr;  // an inner record that cannot check
    EXPECT_EQ(stage->op407_options_check(stage, nullptr), 4);
    ne_system_release(stage, alloc.get());
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(alloc.live(), 0);
}

TEST(SystemRecord, WordsByNumber) {
    NeSystem s{};
    s.w22_targets = 5;
    s.w84_runtime_param_length = 6;
    s.f5_input_derivatives = 1;
    // Words are read by their number in the field names, so 22 reads w22_targets and 84 reads
    // w84_runtime_param_length.
    EXPECT_EQ(ne_system_size_word(&s, 22), 5u);
    EXPECT_EQ(ne_system_size_word(&s, 84), 6u);
    EXPECT_EQ(ne_system_size_word(&s, 60), 0u);  // not a size word
    // Flags are numbered by the f-prefix of their field, so 5 reads f5_input_derivatives.
    EXPECT_EQ(ne_system_flag(&s, 5), 1);
    EXPECT_EQ(ne_system_flag(&s, 4), 0);
    // Numbers outside the flags read 0, whatever the bytes beside the flags hold.
    s.flag_pad[0] = 1;
    s.w59_record_values = UINT64_MAX;
    EXPECT_EQ(ne_system_flag(&s, 9), 0);
    EXPECT_EQ(ne_system_flag(&s, -1), 0);
    ne_system_set_flag(&s, 8, 1);
    ne_system_set_flag(&s, 0, 1);
    ne_system_set_flag(&s, 9, 1);  // not a flag: nothing changes
    ne_system_set_size_word(&s, 33, 7);
    ne_system_set_size_word(&s, 84, 8);
    ne_system_set_size_word(&s, 60, 9);  // the flag bytes' word: nothing changes
    EXPECT_EQ(s.w33_df_extra_columns, 7u);
    EXPECT_EQ(s.w84_runtime_param_length, 8u);
    // Setting flags 8 and 0 reaches f8 and f0, while f7 between them stays 0.
    EXPECT_EQ(s.f8_no_parameters, 1);
    EXPECT_EQ(s.f0_outputs_affine, 1);
    EXPECT_EQ(s.f7_no_post_update, 0);
    // w416_private stays null, so none of the refused writes landed in it.
    EXPECT_EQ(s.w416_private, nullptr);
}

// Flag methods of the toy write (k + i) % 3: method 66 gives {0, 1}, 67 {1, 2},
// 68 {2, 0}, 69 {0, 1}, 13 {1, 2}, 14 {2, 0}, 15 {0, 1}, 16 {1, 2}.
TEST(SystemFlags, FlagSetOrderAndCopy) {
    CountingAllocator alloc;
    int destroyed = 0;
    NeSystem* s = toy_system_create(alloc.get(), &destroyed);
    NeDaeArgs* args = ne_system_zero_args(s, alloc.get());
    // One call evaluates the eight flag methods into one set, whose members run 66, 67, 68, 69,
    // 13, 14, 15, 16.
    NeFlagSet* set = ne_system_eval_flag_set(s, args, alloc.get());
    ASSERT_NE(set, nullptr);
    const PmBoolVector* v[8] = {set->m66, set->m67, set->m68, set->m69,
                                set->m13, set->m14, set->m15, set->m16};
    const NeSystemMethodId methods[8] = {NE_M66_NONCONST_DFDX,    NE_M67_NONCONST_DFDU,
                                         NE_M68_NONCONST_DFDT,    NE_M69_EQUATION_FLAGS_E,
                                         NE_M13_EQUATION_FLAGS_A, NE_M14_EQUATION_FLAGS_B,
                                         NE_M15_EQUATION_FLAGS_C, NE_M16_EQUATION_FLAGS_D};
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(v[i]->count, 2u);
        // Entry i holds (method + i) % 3; for example method 68 gives 68 % 3 = 2 and 69 % 3 = 0,
        // that is {2, 0}.
        EXPECT_EQ(v[i]->data[0], methods[i] % 3) << methods[i];
        EXPECT_EQ(v[i]->data[1], (methods[i] + 1) % 3) << methods[i];
    }
    // The new set gets {1, 2} for method 66. The copy then writes the first set's {0, 1} over it,
    // because the destination comes first.
    s->method[NE_M66_NONCONST_DFDX] = msp_test::toy_flags<1>;  // {1, 2}
    NeFlagSet* other = ne_system_eval_flag_set(s, args, alloc.get());
    ne_flag_set_copy(other, set);
    EXPECT_EQ(other->m66->data[0], 0);
    EXPECT_EQ(other->m66->data[1], 1);
    ne_flag_set_free(other, alloc.get());
    ne_flag_set_free(set, alloc.get());
    ne_dae_args_free(args, alloc.get());
    ne_system_release(s, alloc.get());
    EXPECT_EQ(alloc.live(), 0);
}

int32_t all_clear(NeSystem*, const NeDaeArgs*, void*) { return 0; }

TEST(SystemFlags, Predicates) {
    CountingAllocator alloc;
    int destroyed = 0;
    NeSystem* s = toy_system_create(alloc.get(), &destroyed);
    NeDaeArgs* args = ne_system_zero_args(s, alloc.get());
    EXPECT_EQ(args->time.count, 1u);
    // "None true" looks for entries equal to 1; "none set" for any non-zero entry.
    EXPECT_TRUE(ne_system_method_none_true(s, args, alloc.get(), NE_M68_NONCONST_DFDT));  // {2, 0}
    // Method 68 gives {2, 0}: the 2 is non-zero, so "none set" is false, even though no entry
    // equals 1 and "none true" holds.
    EXPECT_FALSE(ne_system_m68_none_set(s, alloc.get()));
    EXPECT_FALSE(ne_system_method_none_true(s, args, alloc.get(), NE_M67_NONCONST_DFDU));  // {1, 2}
    EXPECT_FALSE(ne_system_m66_none_set(s, alloc.get()));
    EXPECT_FALSE(ne_system_m67_none_set(s, alloc.get()));
    // all_clear writes nothing, so the flags keep their freshly allocated contents, which the
    // check expects to read as zero.
    s->method[NE_M66_NONCONST_DFDX] = all_clear;
    EXPECT_TRUE(ne_system_m66_none_set(s, alloc.get()));
    EXPECT_TRUE(ne_system_m13_any_set(s, alloc.get()));  // {1, 2}
    s->method[NE_M13_EQUATION_FLAGS_A] = all_clear;
    EXPECT_FALSE(ne_system_m13_any_set(s, alloc.get()));

    // Method 14 gives {2, 0}.
    struct MaskCase {
        std::vector<uint8_t> mask;
        bool covers;
    };
    // With flags {2, 0}, a mask covers them when each set mask entry lands on a non-zero flag. {1,
    // 0} and {0, 0} pass, {0, 1} sets entry 1 where the flag is 0, and a mask of length 3 does not
    // match the length of 2.
    for (auto c : {MaskCase{{1, 0}, true}, MaskCase{{0, 0}, true}, MaskCase{{0, 1}, false},
                   MaskCase{{1, 0, 1}, false}}) {
        PmBoolVector m{c.mask.size(), c.mask.data()};
        EXPECT_EQ(ne_system_m14_covers(s, &m, alloc.get()), c.covers);
    }
    ne_dae_args_free(args, alloc.get());
    ne_system_release(s, alloc.get());
    EXPECT_EQ(alloc.live(), 0);
}

}  // namespace

namespace {

// The shared toy's Jacobians agree with central differences of its residual
// and outputs, so tests of later stages can trust the fixture.
TEST(ToySystem, JacobiansMatchDifferences) {
    CountingAllocator alloc;
    int destroyed = 0;
    NeSystem* s = toy_system_create(alloc.get(), &destroyed);
    NeDaeArgs* args = ne_system_zero_args(s, alloc.get());
    args->vars.data[0] = 0.3, args->vars.data[1] = -0.7, args->inputs.data[0] = 0.2;
    struct Pair {
        int pattern, values, function;
        PmRealVector* wrt;
    };
    // Each triple names a pattern, its values and the function they differentiate: 17/18 against
    // residual 12 in the variables, 22/23 against 12 in the inputs, and 32/33 against outputs 31
    // in the variables.
    for (const Pair& p : {Pair{17, 18, 12, &args->vars}, Pair{22, 23, 12, &args->inputs},
                          Pair{32, 33, 31, &args->vars}}) {
        auto* pat =
            static_cast<PmSparsityPattern*>(s->w400_eval_into_new(s, args, alloc.get(), p.pattern));
        auto* val =
            static_cast<PmRealVector*>(s->w400_eval_into_new(s, args, alloc.get(), p.values));
        // Values are stored one per pattern entry, so their count must equal the pattern's nnz.
        ASSERT_EQ(val->count, pm_pattern_nnz(pat));
        for (size_t j = 0; j < pat->n; ++j) {
            // Central difference (f(x + h) - f(x - h)) / 2h with h = 1e-6, held to 1e-8 against
            // the analytic entry.
            const double h = 1e-6, x = p.wrt->data[j];
            p.wrt->data[j] = x + h;
            auto* fp =
                static_cast<PmRealVector*>(s->w400_eval_into_new(s, args, alloc.get(), p.function));
            p.wrt->data[j] = x - h;
            auto* fm =
                static_cast<PmRealVector*>(s->w400_eval_into_new(s, args, alloc.get(), p.function));
            // The variable is restored before the next column is perturbed, so each column sees
            // only its own step.
            p.wrt->data[j] = x;
            for (size_t i = 0; i < pat->m; ++i) {
                double expected = 0.0;
                // Searches column j's entries, from jc[j] up to jc[j + 1], for row i; a row that
                // is missing is expected to have derivative 0.
                for (int32_t k = pat->jc[j]; k < pat->jc[j + 1]; ++k)
                    if (static_cast<size_t>(pat->ir[k]) == i) expected = val->data[k];
                EXPECT_NEAR((fp->data[i] - fm->data[i]) / (2 * h), expected, 1e-8)
                    << "method " << p.values << " (" << i << ", " << j << ")";
            }
            s->free[p.function](fp, alloc.get());
            s->free[p.function](fm, alloc.get());
        }
        s->free[p.pattern](pat, alloc.get());
        s->free[p.values](val, alloc.get());
    }
    ne_dae_args_free(args, alloc.get());
    ne_system_release(s, alloc.get());
    EXPECT_EQ(alloc.live(), 0);
}

// A vector's entries are its largest block, so the width of an entry shows in its size.
TEST(SystemRecord, VectorResultsHoldEntriesOfTheirKind) {
    const struct {
        NeResultKind kind;
        size_t width;
    } cases[] = {{NeResultKind::Real, 8}, {NeResultKind::Int, 4}, {NeResultKind::Bool, 1}};
    for (const auto& c : cases) {
        CountingAllocator a;
        // 100 entries give a largest single block of 800, 400 or 100 bytes for real, int and bool
        // entries.
        void* r = ne_result_allocate(c.kind, 100, 0, 0, a.get());
        ASSERT_NE(r, nullptr) << c.width;
        EXPECT_EQ(static_cast<PmRealVector*>(r)->count, 100u) << c.width;
        EXPECT_EQ(a.largest, 100 * c.width);
        ne_result_free(c.kind, r, a.get());
        EXPECT_EQ(a.live(), 0) << c.width;
    }
}

}  // namespace
