/*
 * Covers two pieces: the DAE call context and the delay-value rules. The call context evaluates
 * method 64 into a caller's integer vector. When a process-wide step hook is installed, it also
 * calls the hook with the system and an argument block whose integer view is that vector. The
 * delay-value rules give a value and a slope from a hold, an interpolation, an extrapolation and a
 * right hold. The hook is global state, so the test clears it again right after the one call that
 * needs it.
 */
#include "runtime/transforms/local/ne_step_hook.h"

#include <gtest/gtest.h>

#include <cmath>

#include "runtime/transforms/timing/ne_delay_value.h"
#include "tests/runtime/engine/toy_system.h"
#include "tests/runtime/foundation/alloc_fixture.h"

namespace {

using msp_test::CountingAllocator;

// Method 64 writes 10 + i into entry i and counts its calls.
int g_m64_calls = 0;
// The distinct values 10 + i show that the output came from this method and not from leftover
// storage.
int32_t integer_args(NeSystem*, const NeDaeArgs*, void* r) {
    ++g_m64_calls;
    auto* v = static_cast<PmIntVector*>(r);
    for (size_t i = 0; i < v->count; ++i) v->data[i] = static_cast<int32_t>(10 + i);
    return 0;
}

// The observer copies only the vector views, so comparing data pointers shows which storage the
// hook was shown.
struct Seen {
    int calls = 0;
    NeSystem* system = nullptr;
    PmIntVector ints{};
    PmRealVector vars{};
    int32_t a = -1, b = -1;
} g_seen;
void observer(NeSystem* s, const NeDaeArgs* args, int32_t a, int32_t b) {
    ++g_seen.calls;
    g_seen.system = s;
    g_seen.ints = args->int_discrete;
    g_seen.vars = args->vars;
    g_seen.a = a, g_seen.b = b;
}

TEST(DaeCallContext, WithoutAHookOnlyEvaluatesMethod64AndWithOneShowsItTheIntegers) {
    CountingAllocator alloc;
    int destroyed = 0;
    NeSystem* s = msp_test::toy_system_create(alloc.get(), &destroyed);
    // Two integer arguments give the context's input block an integer view of count 2.
    s->w7_int_args = 2;
    s->method[NE_M64_INT_ARGS] = integer_args;
    NePatternEvaluator* c = ne_dae_call_context_create(s, alloc.get());
    ASSERT_NE(c, nullptr);
    const NeDaeArgs* args = c->input_block(c);
    EXPECT_EQ(args->int_discrete.count, 2u);
    int32_t out_data[2] = {0, 0};
    PmIntVector out{2, out_data};

    // The test relies on no hook being installed when it starts.
    ASSERT_EQ(ne_local_solver_step_hook_get(), nullptr);
    g_m64_calls = 0;
    g_seen = Seen{};
    c->evaluate(args, &out, c->state);
    EXPECT_EQ(g_m64_calls, 1);
    EXPECT_EQ(out_data[1], 11);
    EXPECT_EQ(g_seen.calls, 0);

    ne_local_solver_step_hook_set(observer);
    EXPECT_EQ(ne_local_solver_step_hook_get(), observer);
    c->evaluate(args, &out, c->state);
    // The hook is cleared before any expectation, so a failed check cannot leave it set for later
    // tests.
    ne_local_solver_step_hook_set(nullptr);
    EXPECT_EQ(g_seen.calls, 1);
    EXPECT_EQ(g_seen.system, s);
    EXPECT_EQ(g_seen.ints.data, out_data);  // the block's view 1 replaced by out
    EXPECT_EQ(g_seen.vars.data, args->vars.data);
    EXPECT_EQ(g_seen.a, 0);
    EXPECT_EQ(g_seen.b, 0);
    EXPECT_EQ(args->int_discrete.data[0], 0);  // the context's own block is untouched

    c->destroy(c);
    ne_system_release(s, alloc.get());
    EXPECT_EQ(alloc.live(), 0);
}

TEST(DelayValue, RulesGiveTheirClosedFormValuesAndSlopes) {
    double v, s;
    ne_delay_value_hold(2.5, &v, &s);
    EXPECT_EQ(v, 2.5);
    EXPECT_EQ(s, 0.0);
    // Through (1, 2) and (3, 6): slope 2.
    ne_delay_value_interpolate(1, 2, 3, 6, 1.5, &v, &s);
    EXPECT_EQ(v, 3.0);
    EXPECT_EQ(s, 2.0);
    // At 4 the value is 2 + 2 * 3 = 8, and at 0 it is 2 - 2 = 0.
    ne_delay_value_extrapolate(1, 2, 3, 6, 4, &v, &s);
    EXPECT_EQ(v, 8.0);
    EXPECT_EQ(s, 2.0);
    ne_delay_value_extrapolate(1, 2, 3, 6, 0, &v, &s);
    EXPECT_EQ(v, 0.0);
    // Exact hit at 2 between (1, 2) and (4, 11): own value, central slope 3.
    ne_delay_value_right_hold(1, 2, 7, 4, 11, &v, &s);
    EXPECT_EQ(v, 7.0);
    EXPECT_EQ(s, 3.0);
}

// With both samples at time 2, no slope can be taken between them, so the value is the right
// sample, 4. The slope runs from the left sample to (T, right value).
TEST(DelayValue, ExtrapolationFromTwoSamplesAtOneTimeTakesTheRightValueAndTheSlopeTowardsT) {
    double v, s;
    ne_delay_value_extrapolate(2, 1, 2, 4, 5, &v, &s);
    EXPECT_EQ(v, 4.0);
    EXPECT_EQ(s, 1.0);  // (4 - 1) / (5 - 2)
}

}  // namespace
