/*
 * Tests the two delay buffers, one keeping samples in blocks and one in a fixed-step ring, and the
 * delay history built over them. Each test makes a buffer through a counting allocator, gives it
 * the maximum delays with initialise, records samples, and reads values and slopes back with
 * evaluate. After destroy, the test checks that no allocation is still live. A grid buffer needs a
 * reset with a fixed step before initialise. Expected numbers are worked by hand in the comments
 * or come from the included oracle tables.
 */
#include "runtime/transforms/timing/ne_delay_history.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tests/runtime/foundation/alloc_fixture.h"
#include "tests/runtime/transforms/timing/delay_oracle.inc"

namespace {

using msp_test::CountingAllocator;

// Gives the element count of a fixed-size array at compile time, so loops over the oracle tables
// stay in step with their length.
template <size_t N>
constexpr size_t len(const double (&)[N]) {
    return N;
}

// One expression; records y at t.
int32_t record1(NeDelayBuffer* b, double t, double y) {
    // Wraps one value in a one-element vector that points at the local y, then calls record
    // through the buffer's function pointer. Returns the buffer's status, where 0 means success.
    PmRealVector v{1, &y};
    return b->record(b, t, &v);
}
// Initialises the buffer for one expression whose maximum delay is tau.
int32_t init1(NeDelayBuffer* b, double tau) {
    PmRealVector v{1, &tau};
    return b->initialise(b, &v);
}
// Options are zero-initialised apart from the two fields set here. A grid buffer takes its step
// from fixed_step, so a step of 0.0 here leaves it with no usable step.
NeSolverOptions options_with_step(double h) {
    NeSolverOptions o{};
    o.event_flag_a = 1;
    o.fixed_step = h;
    return o;
}

// Evaluates expression 0 at each query time. The value must match within 1e-12 and the slope
// within 1e-9, and `what` labels any failure.
void expect_reads(const NeDelayBuffer* b, const double* q, const double* value, const double* slope,
                  size_t n, const char* what) {
    for (size_t k = 0; k < n; ++k) {
        double v, s;
        b->evaluate(b, 0, q[k], &v, &s);
        EXPECT_NEAR(v, value[k], 1e-12) << what << " read " << k << " at " << q[k];
        EXPECT_NEAR(s, slope[k], 1e-9) << what << " read " << k << " at " << q[k];
    }
}

// One expression, a budget of 1 << 20 bytes and block argument 4. Samples older than the maximum
// delay kBlocksTau may be trimmed, so the oracle queries check reads after trimming.
TEST(DelayBufferBlocks, ReadsTheRecordedSignalByLinearInterpolation) {
    CountingAllocator alloc;
    NeDelayBuffer* b = ne_delay_buffer_blocks_create(1, 1 << 20, 4, alloc.get());
    ASSERT_EQ(init1(b, kBlocksTau), 0);
    for (size_t k = 0; k < len(kBlocksT); ++k) ASSERT_EQ(record1(b, kBlocksT[k], kBlocksY[k]), 0);
    expect_reads(b, kBlocksQ, kBlocksValue, kBlocksSlope, len(kBlocksQ), "trimmed");
    b->destroy(b);
    EXPECT_EQ(alloc.live(), 0);
}

// With tau 0 and twenty samples, queries before the first sample must follow the line through the
// two oldest samples.
TEST(DelayBufferBlocks, ExtrapolatesBeforeTheOldestSampleThroughTheTwoOldest) {
    CountingAllocator alloc;
    NeDelayBuffer* b = ne_delay_buffer_blocks_create(1, 1 << 20, 0, alloc.get());
    ASSERT_EQ(init1(b, 0.0), 0);
    for (size_t k = 0; k < 20; ++k) ASSERT_EQ(record1(b, kBlocksT[k], kBlocksY[k]), 0);
    expect_reads(b, kShortQ, kShortValue, kShortSlope, len(kShortQ), "short");
    b->destroy(b);
}

// The grid starts at kGridT0 and gets its step from reset before initialise. Samples are sin(t) on
// that grid.
TEST(DelayBufferGrid, ReadsTheRecordedSignalOnTheGrid) {
    CountingAllocator alloc;
    NeDelayBuffer* b = ne_delay_buffer_grid_create(1, kGridT0, 1 << 20, alloc.get());
    b->reset(b, options_with_step(kGridH));
    ASSERT_EQ(init1(b, kGridTau), 0);
    for (size_t k = 0; k < kGridSamples; ++k) {
        const double t = kGridT0 + static_cast<double>(k) * kGridH;
        ASSERT_EQ(record1(b, t, std::sin(t)), 0);
    }
    expect_reads(b, kGridQ, kGridValue, kGridSlope, len(kGridQ), "grid");
    // The ring holds exactly the capacity: the snapshot shows it.
    NeSnapshot* s = b->snapshot(b);
    // In this kind of snapshot, ints[4] holds the ring's entry count.
    EXPECT_EQ(s->ints[4], static_cast<int32_t>(kGridCapacity));
    ne_snapshot_free(s);
    b->destroy(b);
    EXPECT_EQ(alloc.live(), 0);
}

// Both kinds are fed the same four samples of t^2, so one set of expectations covers both.
TEST(DelayBuffers, AnExactHitTakesTheSampleValueWithTheCentralSlope) {
    CountingAllocator alloc;
    NeDelayBuffer* blocks = ne_delay_buffer_blocks_create(1, 1 << 20, 2, alloc.get());
    NeDelayBuffer* grid = ne_delay_buffer_grid_create(1, 0.0, 1 << 20, alloc.get());
    grid->reset(grid, options_with_step(0.5));
    init1(blocks, 10.0);
    init1(grid, 10.0);
    // y = t^2 at t = 0, 0.5, 1, 1.5: at t = 1 value 1 and slope (2.25 - 0.25) / 1 = 2.
    for (double t : {0.0, 0.5, 1.0, 1.5}) {
        record1(blocks, t, t * t);
        record1(grid, t, t * t);
    }
    for (NeDelayBuffer* b : {blocks, grid}) {
        double v, s;
        b->evaluate(b, 0, 1.0, &v, &s);
        EXPECT_EQ(v, 1.0);
        EXPECT_EQ(s, 2.0);
        b->evaluate(b, 0, 0.0, &v, &s);  // the oldest has no predecessor: interpolation
        EXPECT_EQ(v, 0.0);
        // The forward difference to the next sample: (0.25 - 0) / 0.5 = 0.5.
        EXPECT_EQ(s, 0.5);
        b->evaluate(b, 0, std::numeric_limits<double>::quiet_NaN(), &v, &s);
        EXPECT_TRUE(std::isnan(v) && std::isnan(s));
    }
    blocks->destroy(blocks);
    grid->destroy(grid);
}

TEST(DelayBuffers, ABudgetExactlyEqualToTheNeedIsAccepted) {
    CountingAllocator alloc;
    // Two expressions, B = 4: (2 + 1) lists of 4 doubles = 96 bytes a round of blocks.
    NeDelayBuffer* tight = ne_delay_buffer_blocks_create(2, 96, 4, alloc.get());
    // One byte short of the 96 needed, so the first round of blocks cannot be taken at initialise.
    NeDelayBuffer* short_by_one = ne_delay_buffer_blocks_create(2, 95, 4, alloc.get());
    double tau[2] = {1, 1};
    PmRealVector taus{2, tau};
    EXPECT_EQ(tight->initialise(tight, &taus), 0);
    EXPECT_EQ(short_by_one->initialise(short_by_one, &taus), NE_DELAY_BUDGET_AT_INITIALISE);
    double y[2] = {0, 0};
    PmRealVector ys{2, y};
    // Four samples fill the first round of blocks of four.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(tight->record(tight, k, &ys), 0);
    EXPECT_EQ(tight->record(tight, 4, &ys), NE_DELAY_BUDGET_AT_RECORD);  // needs a second round
    double v, s;
    tight->evaluate(tight, 1, 3.0, &v, &s);  // the failed record left the buffer readable
    EXPECT_EQ(v, 0.0);
    // Restored into fresh buffers, the snapshot's round of blocks is held to the same budget.
    NeSnapshot* ts = tight->snapshot(tight);
    // A budget of 96 accepts the snapshot and 95 refuses it, with the same code that initialise
    // gives.
    for (uint64_t budget : {96, 95}) {
        NeDelayBuffer* fresh = ne_delay_buffer_blocks_create(2, budget, 4, alloc.get());
        EXPECT_EQ(fresh->restore(fresh, ts), budget == 96 ? 0 : NE_DELAY_BUDGET_AT_INITIALISE);
        fresh->destroy(fresh);
    }
    ne_snapshot_free(ts);
    tight->destroy(tight);
    short_by_one->destroy(short_by_one);

    // Grid: tau = 0 still keeps 8 entries, 64 bytes.
    NeDelayBuffer* g64 = ne_delay_buffer_grid_create(1, 0.0, 64, alloc.get());
    // One byte under the 64 needed for eight doubles.
    NeDelayBuffer* g63 = ne_delay_buffer_grid_create(1, 0.0, 63, alloc.get());
    g64->reset(g64, options_with_step(0.1));
    g63->reset(g63, options_with_step(0.1));
    EXPECT_EQ(init1(g64, 0.0), 0);
    EXPECT_EQ(init1(g63, 0.0), NE_DELAY_BUDGET_AT_INITIALISE);
    g64->destroy(g64);
    g63->destroy(g63);
    EXPECT_EQ(alloc.live(), 0);
}

// Both with no reset and with a zero step, initialise fails and leaves the buffer uninitialised.
TEST(DelayBufferGrid, WithoutAFixedStepRefusesToInitialiseInsteadOfDividingByZero) {
    CountingAllocator alloc;
    NeDelayBuffer* g = ne_delay_buffer_grid_create(1, 0.0, 1 << 20, alloc.get());
    EXPECT_EQ(init1(g, 0.5), NE_DELAY_BUDGET_AT_INITIALISE);  // never reset: no step
    g->reset(g, options_with_step(0.0));
    EXPECT_EQ(init1(g, 0.5), NE_DELAY_BUDGET_AT_INITIALISE);
    EXPECT_FALSE(g->is_initialised(g));
    g->destroy(g);
}

// Step 1 and tau 0 give a ring of eight entries. Sample k is 10k.
TEST(DelayBufferGrid, KeepsTheLastEightSamplesWhenTheMaximumDelayIsZero) {
    CountingAllocator alloc;
    NeDelayBuffer* g = ne_delay_buffer_grid_create(1, 0.0, 1 << 20, alloc.get());
    g->reset(g, options_with_step(1.0));
    init1(g, 0.0);
    for (int k = 0; k < 20; ++k) record1(g, k, 10.0 * k);
    double v, s;
    g->evaluate(g, 0, 12.5, &v, &s);  // samples 12 .. 19 are kept
    // Halfway between 120 at t = 12 and 130 at t = 13.
    EXPECT_EQ(v, 125.0);
    g->evaluate(g, 0, 10.0, &v, &s);  // before sample 12: the line through 12 and 13
    EXPECT_EQ(v, 100.0);
    EXPECT_EQ(s, 10.0);
    g->destroy(g);
}

// Block argument 0 gives blocks of 64 samples here: the 129th sample starts the third block.
TEST(DelayBufferBlocks, TrimsOnlyWhenANewBlockStarts) {
    CountingAllocator alloc;
    NeDelayBuffer* b = ne_delay_buffer_blocks_create(1, 1 << 20, 0, alloc.get());
    init1(b, 0.0);
    // y = t^2 so that extrapolation and interpolation differ.
    auto at = [&](double t) {
        double v, s;
        b->evaluate(b, 0, t, &v, &s);
        return v;
    };
    for (int k = 0; k < 65; ++k) record1(b, k, double(k) * k);
    EXPECT_EQ(at(0.5), 0.5);  // sample 0 is still kept although far older than t - 0
    for (int k = 65; k < 129; ++k) record1(b, k, double(k) * k);
    // The 129th sample began a third block and freed the first: 64 is the oldest kept.
    EXPECT_EQ(at(63.0), 64.0 * 64 - (65.0 * 65 - 64.0 * 64));
    b->destroy(b);
    EXPECT_EQ(alloc.live(), 0);
}

TEST(DelayBuffers, ResetForgetsTheSamplesAndGivesTheBudgetBack) {
    CountingAllocator alloc;
    // Budget 128 bytes: for one expression, (1 + 1) lists of 4 doubles make 64 bytes a round, so
    // two rounds hold eight samples and the ninth fails.
    NeDelayBuffer* b = ne_delay_buffer_blocks_create(1, 2 * 4 * 8 * 2, 4, alloc.get());
    init1(b, 100.0);
    for (int k = 0; k < 8; ++k) ASSERT_EQ(record1(b, k, k), 0);
    EXPECT_EQ(record1(b, 8, 8), NE_DELAY_BUDGET_AT_RECORD);
    // Reset drops the samples and returns their rounds to the budget but keeps the initialisation,
    // so the same eight records succeed again.
    b->reset(b, options_with_step(0.0));
    EXPECT_FALSE(b->has_samples(b));
    EXPECT_TRUE(b->is_initialised(b));
    for (int k = 0; k < 8; ++k) EXPECT_EQ(record1(b, k, k), 0);
    b->destroy(b);

    NeDelayBuffer* g = ne_delay_buffer_grid_create(1, 0.0, 1 << 20, alloc.get());
    g->reset(g, options_with_step(1.0));
    init1(g, 0.0);
    record1(g, 0, 1.0);
    // Resetting with a new step also clears the grid's samples.
    g->reset(g, options_with_step(2.0));
    EXPECT_FALSE(g->has_samples(g));
    g->destroy(g);
    EXPECT_EQ(alloc.live(), 0);
}

// Builds two buffers of one kind: records in the first, snapshots, records more, then
// restores the snapshot into the first and into the fresh second.
template <class Make>
void round_trip(Make make, const char* what) {
    CountingAllocator alloc;
    NeDelayBuffer* a = make(alloc.get());
    NeDelayBuffer* b = make(alloc.get());
    // A maximum delay of 2 with samples every 0.5 up to t = 5, queried across and before that
    // range.
    init1(a, 2.0);
    for (int k = 0; k < 11; ++k) record1(a, 0.5 * k, std::cos(0.5 * k));
    NeSnapshot* s = a->snapshot(a);
    ASSERT_NE(s, nullptr);
    std::vector<double> before;
    for (double t : {1.0, 2.2, 4.0, 5.0, 6.0}) {
        double v, sl;
        a->evaluate(a, 0, t, &v, &sl);
        before.push_back(v);
    }
    // Overwrites later history with -1. A restore that kept any of these samples would change the
    // reads.
    for (int k = 11; k < 30; ++k) record1(a, 0.5 * k, -1.0);
    for (NeDelayBuffer* x : {a, b}) {
        // Restores into `a`, which holds newer samples, and into `b`, which was never initialised.
        // Both must give back the earlier reads exactly.
        EXPECT_EQ(x->restore(x, s), 0) << what;
        size_t i = 0;
        for (double t : {1.0, 2.2, 4.0, 5.0, 6.0}) {
            double v, sl;
            x->evaluate(x, 0, t, &v, &sl);
            EXPECT_EQ(v, before[i++]) << what << " at " << t;
        }
    }
    ne_snapshot_free(s);
    a->destroy(a);
    b->destroy(b);
    EXPECT_EQ(alloc.live(), 0) << what;
}

TEST(DelayBuffers, SnapshotsRestoreTheRecordedSamples) {
    round_trip([](PmAllocator* a) { return ne_delay_buffer_blocks_create(1, 1 << 20, 4, a); },
               "blocks");
    round_trip(
        [](PmAllocator* a) {
            // The step 0.5 matches round_trip's sample spacing, so each record lands on the grid.
            NeDelayBuffer* g = ne_delay_buffer_grid_create(1, 0.0, 1 << 20, a);
            g->reset(g, options_with_step(0.5));
            return g;
        },
        "grid");
}

TEST(DelayBufferGrid, HasNoSnapshotOnceItsCountNoLongerFitsTheSnapshotWord) {
    // The grid times follow from the count, and a count wrapped in the snapshot's 32-bit word
    // restored the history 2^32 steps off as if it fitted. A snapshot with the largest count
    // that fits stands in for recording 2^31 - 1 samples (24.8 days at 1 ms).
    CountingAllocator alloc;
    NeDelayBuffer* g = ne_delay_buffer_grid_create(1, 0.0, 1 << 20, alloc.get());
    g->reset(g, options_with_step(1e-3));
    ASSERT_EQ(init1(g, 0.0), 0);
    double y = 0.0;
    PmRealVector v{1, &y};
    // Every record here is at time 0.0, so the ring wraps many times.
    for (int k = 0; k < 64; ++k) g->record(g, 0.0, &v);  // more than the ring holds
    NeSnapshot* s = g->snapshot(g);
    ASSERT_NE(s, nullptr);
    // In this kind of snapshot, ints[3] is the sample count. The largest value a 32-bit word can
    // hold is written there and restored.
    s->ints[3] = INT32_MAX;
    ASSERT_EQ(g->restore(g, s), 0);
    ne_snapshot_free(s);
    // Taking a snapshot still succeeds while the count fits.
    NeSnapshot* fits = g->snapshot(g);
    EXPECT_NE(fits, nullptr);
    ne_snapshot_free(fits);
    // One more sample takes the count past the word, so no snapshot is produced.
    g->record(g, 0.0, &v);
    EXPECT_EQ(g->snapshot(g), nullptr);
    g->destroy(g);
    EXPECT_EQ(alloc.live(), 0);
}

TEST(DelayBuffers, RestoreRefusesASnapshotThatDoesNotFit) {
    CountingAllocator alloc;
    NeDelayBuffer* one = ne_delay_buffer_blocks_create(1, 1 << 20, 4, alloc.get());
    NeDelayBuffer* two = ne_delay_buffer_blocks_create(2, 1 << 20, 4, alloc.get());
    NeDelayBuffer* other_block = ne_delay_buffer_blocks_create(1, 1 << 20, 8, alloc.get());
    init1(one, 1.0);
    for (int k = 0; k < 6; ++k) record1(one, k, k);
    NeSnapshot* s = one->snapshot(one);
    // The expression count differs: one against two.
    EXPECT_EQ(two->restore(two, s), NE_DELAY_SNAPSHOT_MISMATCH);
    // The block argument differs: 4 against 8.
    EXPECT_EQ(other_block->restore(other_block, s), NE_DELAY_SNAPSHOT_MISMATCH);
    s->pointer_count -= 1;  // a damaged snapshot is refused, never read past its end
    EXPECT_EQ(one->restore(one, s), NE_DELAY_SNAPSHOT_MISMATCH);
    s->pointer_count += 1;
    // ints[5] holds the number of blocks. The original value is kept so the pointer words can be
    // trimmed to match zero blocks.
    const auto blocks = static_cast<size_t>(s->ints[5]);
    s->ints[5] = 40;  // more blocks than its samples could fill
    EXPECT_EQ(one->restore(one, s), NE_DELAY_SNAPSHOT_MISMATCH);
    s->ints[5] = 0;  // an initialised list without a block, the words to match
    s->pointer_count -= blocks * 4;
    EXPECT_EQ(one->restore(one, s), NE_DELAY_SNAPSHOT_MISMATCH);
    ne_snapshot_free(s);
    // Before initialisation the lists hold no block, and that snapshot restores.
    NeDelayBuffer* fresh = ne_delay_buffer_blocks_create(1, 1 << 20, 4, alloc.get());
    NeSnapshot* empty = fresh->snapshot(fresh);
    // Restoring a snapshot taken before initialisation also takes away the initialisation of
    // `one`.
    EXPECT_EQ(one->restore(one, empty), 0);
    EXPECT_FALSE(one->is_initialised(one));
    ne_snapshot_free(empty);
    fresh->destroy(fresh);

    NeDelayBuffer* g = ne_delay_buffer_grid_create(1, 0.0, 1 << 20, alloc.get());
    NeDelayBuffer* g_later = ne_delay_buffer_grid_create(1, 1.0, 1 << 20, alloc.get());
    g->reset(g, options_with_step(0.5));
    init1(g, 1.0);
    record1(g, 0.0, 3.0);
    NeSnapshot* gs = g->snapshot(g);
    EXPECT_EQ(g_later->restore(g_later, gs), NE_DELAY_SNAPSHOT_MISMATCH);  // another start time
    // A grid snapshot is refused by a block buffer.
    EXPECT_EQ(one->restore(one, gs), NE_DELAY_SNAPSHOT_MISMATCH);
    NeDelayBuffer* g_longer = ne_delay_buffer_grid_create(1, 0.0, 1 << 20, alloc.get());
    g_longer->reset(g_longer, options_with_step(0.5));
    init1(g_longer, 100.0);
    // Step 0.5 with maximum delay 100 gives a ring of 201 entries, which does not match the ring
    // in `g`.
    EXPECT_EQ(g_longer->restore(g_longer, gs), NE_DELAY_SNAPSHOT_MISMATCH);  // rings of 201
    ne_snapshot_free(gs);
    // A grid's snapshot from before initialisation restores, and hands back the budget that
    // lets the grid initialise again.
    NeDelayBuffer* g_fresh = ne_delay_buffer_grid_create(1, 0.0, 1 << 20, alloc.get());
    g_fresh->reset(g_fresh, options_with_step(0.5));
    NeSnapshot* gempty = g_fresh->snapshot(g_fresh);
    EXPECT_EQ(g->restore(g, gempty), 0);
    EXPECT_FALSE(g->is_initialised(g));
    EXPECT_FALSE(g->has_samples(g));
    EXPECT_EQ(init1(g, 1.0), 0);
    EXPECT_EQ(record1(g, 0.0, 3.0), 0);
    EXPECT_TRUE(g->has_samples(g));
    ne_snapshot_free(gempty);
    for (NeDelayBuffer* b : {one, two, other_block, g, g_later, g_longer, g_fresh}) b->destroy(b);
    EXPECT_EQ(alloc.live(), 0);
}

TEST(DelayHistory, ReadsCurrentValuesOrZerosUntilTheFirstSample) {
    CountingAllocator alloc;
    NeGeneratedNetwork network{};
    // The network count at index 26 - 4 is set to 2, matching the two delays and values passed
    // below.
    network.counts[26 - 4] = 2;
    NeDelayHistory* h =
        ne_delay_history_create_blocks(&network, nullptr, 0.0, 1 << 20, 0, alloc.get());
    ASSERT_NE(h, nullptr);
    double tau[2] = {0.5, 1.0}, now[2] = {7, 8}, out[2] = {-1, -1};
    PmRealVector delays{2, tau}, current{2, now}, o{2, out};
    // Before any sample, eval_or_current copies the current values, while the zero variants write
    // 0.
    ne_delay_history_eval_or_current(h, 3.0, &delays, &current, &o);
    EXPECT_EQ(out[0], 7.0);
    ne_delay_history_eval_or_zero(h, 3.0, &delays, &o);
    EXPECT_EQ(out[1], 0.0);
    out[0] = -1;
    ne_delay_history_slopes_or_zero(h, 3.0, &delays, &o);
    EXPECT_EQ(out[0], 0.0);
    // Records y0 = t, y1 = 2t; reads at t - tau.
    for (double t : {0.0, 1.0, 2.0, 3.0}) {
        double y[2] = {t, 2 * t};
        PmRealVector ys{2, y};
        ASSERT_EQ(ne_delay_history_record(h, t, &ys, &delays), 0);
    }
    ne_delay_history_eval_or_current(h, 3.0, &delays, &current, &o);
    // y0 = t read at 3 - 0.5 gives 2.5. y1 = 2t read at 3 - 1 gives 4. The slopes are 1 and 2.
    EXPECT_EQ(out[0], 2.5);
    EXPECT_EQ(out[1], 4.0);
    ne_delay_history_slopes_or_zero(h, 3.0, &delays, &o);
    EXPECT_EQ(out[0], 1.0);
    EXPECT_EQ(out[1], 2.0);
    ne_delay_history_free(h);
    EXPECT_EQ(alloc.live(), 0);
}

TEST(DelayHistory, WithoutABufferRecordsNothingAndSnapshotsEmpty) {
    CountingAllocator alloc;
    // With zero expressions there is no buffer. Record still returns 0, the snapshot carries no
    // words, and it restores.
    NeDelayHistory* h = ne_delay_history_create(0, 0.0, alloc.get());
    PmRealVector empty{0, nullptr};
    EXPECT_EQ(ne_delay_history_record(h, 1.0, &empty, &empty), 0);
    NeSnapshot* s = ne_delay_history_snapshot(h);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->pointer_count + s->int_count, 0u);
    EXPECT_EQ(ne_delay_history_restore(h, s), 0);
    ne_snapshot_free(s);
    ne_delay_history_free(h);
    // Freeing a null history is accepted.
    ne_delay_history_free(nullptr);
    EXPECT_EQ(alloc.live(), 0);
}

TEST(DelayHistory, ABudgetFailureAtTheFirstRecordIsReported) {
    CountingAllocator alloc;
    NeGeneratedNetwork network{};
    network.counts[26 - 4] = 1;
    // An 8-byte budget cannot hold the eight ring entries of 64 bytes. The first record
    // initialises, so that is where the failure surfaces.
    NeDelayHistory* h = ne_delay_history_create_grid(&network, nullptr, 0.0, 8, alloc.get());
    NeSolverOptions o = options_with_step(0.1);
    ne_delay_history_reset(h, &o, 0, 0);
    double y = 1, tau = 0;
    PmRealVector v{1, &y}, t{1, &tau};
    EXPECT_EQ(ne_delay_history_record(h, 0.0, &v, &t), NE_DELAY_BUDGET_AT_INITIALISE);
    ne_delay_history_free(h);
}

// Each creator goes to msp_test::fails_cleanly with a destroy callback that frees the history.
// `where` is printed with any failure.
TEST(DelayHistory, CreatorsFailCleanly) {
    NeGeneratedNetwork network{};
    network.counts[26 - 4] = 3;
    auto destroy = [](NeDelayHistory* h, PmAllocator*) { ne_delay_history_free(h); };
    long where = -1;
    EXPECT_TRUE(msp_test::fails_cleanly(
        [&](PmAllocator* a) {
            return ne_delay_history_create_blocks(&network, nullptr, 0, 4096, 0, a);
        },
        destroy, &where))
        << where;
    EXPECT_TRUE(msp_test::fails_cleanly(
        [&](PmAllocator* a) { return ne_delay_history_create_grid(&network, nullptr, 0, 4096, a); },
        destroy, &where))
        << where;
}

}  // namespace
