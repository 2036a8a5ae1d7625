// Kinematic record life cycle, state descriptors, the run-time solves (call traces of mock
// handlers) and the dependency probe (synthetic evaluate handlers).
#include "runtime/multibody/sm_kinematic.h"
#include "runtime/multibody/sm_kinematic_workspace.h"
#include "runtime/multibody/sm_lcg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// What the mock handlers answer, and what they were asked.
struct Mock {
    // needs, needs_again and changed are what the check mocks return. solve_result is returned by
    // both solve mocks, and trace records the call order.
    uint8_t needs = 0, needs_again = 0, changed = 0;
    const char* solve_result = nullptr;
    std::vector<std::string> trace;
};
// The handlers are plain functions, so their answers and trace live in this global. Each case
// resets it with g = Mock{}.
Mock g;

// Copies both states into the solve vector, so a later store shows exactly what the solves
// changed.
void load_state(void*, const double* states, const double*, const double*, const double*,
                double* v) {
    g.trace.push_back("load");
    for (int i = 0; i < 2; ++i) v[i] = states[i];
}
void store_state(void*, const double* v, double* states) {
    g.trace.push_back("store");
    for (int i = 0; i < 2; ++i) states[i] = v[i];
}
uint8_t needs(void*, SmWork*, int32_t*, const double*, const int32_t*) {
    g.trace.push_back("needs");
    return g.needs;
}
uint8_t needs_again(void*, SmWork*, int32_t*, const double*, const int32_t*) {
    g.trace.push_back("again");
    return g.needs_again;
}
const char* solve(void*, SmWork*, int32_t*, const int32_t*, double* v, NeDiagTree*) {
    g.trace.push_back("solve");
    // Adds 1 to the first entry, so a solve followed by a store turns state 5 into 6.
    v[0] += 1.0;
    return g.solve_result;
}
uint8_t modes_changed(void*, const int32_t*, const int32_t*) {
    g.trace.push_back("changed");
    return g.changed;
}
const char* solve_mode_change(void*, SmWork*, int32_t*, const int32_t*, const int32_t*,
                              const double*, double* v, NeDiagTree*) {
    g.trace.push_back("mode_solve");
    // Adds 10 to the second entry, so a mode solve followed by a store turns 2 into 12.
    v[1] += 10.0;
    return g.solve_result;
}
void finish_mode_change(void*, const int32_t*, const int32_t*, double*) {
    g.trace.push_back("finish");
}

// A record with a solve vector of two entries and the mock handlers above.
struct Record {
    SmKinematicRecord r;
    SmWork work;
    Record() {
        sm_kinematic_record_init(&r);
        // Replaces the default solve vector with two zero entries, releasing the old one first.
        // The mocks read and write two entries.
        sm_real_array_release(&r.workspace->solve_vector);
        sm_real_array_init(&r.workspace->solve_vector, 2, 0.0);
        r.h.load_state = load_state;
        r.h.store_state = store_state;
        r.h.needs_solve = needs;
        r.h.needs_solve_again = needs_again;
        r.h.solve = solve;
        r.h.modes_changed = modes_changed;
        r.h.solve_mode_change = solve_mode_change;
        r.h.finish_mode_change = finish_mode_change;
        sm_real_int_arrays_init(&work, 0, 0);
    }
    ~Record() {
        sm_kinematic_record_release(&r);
        sm_real_int_arrays_release(&work);
    }
};

using Trace = std::vector<std::string>;

}  // namespace

TEST(KinematicSolve, ChecksDecideWhetherToSolveAndStore) {
    static const char kFail[] = "solve failed";
    struct Case {
        uint8_t checks, needs, again;
        const char* result;
        Trace trace;
        double state0;  // after the call, from 5
    };
    // With checks 0 no needs queries are made. With checks 1, needs_again is asked only when needs
    // says no, and a solve follows if either says yes. state0 6 means the solve was stored.
    const Case cases[] = {
        {0, 0, 0, nullptr, {"load", "solve", "store"}, 6.0},
        {1, 0, 0, nullptr, {"load", "needs", "again"}, 5.0},           // no solve, no store
        {1, 1, 0, nullptr, {"load", "needs", "solve", "store"}, 6.0},  // second not asked
        {1, 0, 1, nullptr, {"load", "needs", "again", "solve", "store"}, 6.0},
        {0, 0, 0, kFail, {"load", "solve", "store"}, 6.0},  // stored also on failure
    };
    for (const Case& c : cases) {
        Record rec;
        g = Mock{};
        g.needs = c.needs;
        g.needs_again = c.again;
        g.solve_result = c.result;
        double states[2] = {5.0, 7.0};
        // Null inputs are accepted because the mocks ignore them.
        const char* out = sm_kinematic_solve(c.checks, &rec.r, &rec.work, nullptr, nullptr, nullptr,
                                             nullptr, states, nullptr);
        // The result is returned as the same pointer: null on success, otherwise the handler's
        // message.
        EXPECT_EQ(out, c.result);
        EXPECT_EQ(g.trace, c.trace);
        EXPECT_EQ(states[0], c.state0);
        EXPECT_EQ(states[1], 7.0);
    }
}

TEST(KinematicSolve, ModeChange) {
    static const char kFail[] = "mode solve failed";
    for (uint8_t changed : {0, 1}) {
        Record rec;
        g = Mock{};
        g.changed = changed;
        g.solve_result = kFail;
        double states[2] = {1.0, 2.0};
        const int32_t old_modes[1] = {0}, new_modes[1] = {1};
        const char* out = sm_kinematic_solve_mode_change(
            &rec.r, &rec.work, nullptr, nullptr, nullptr, old_modes, new_modes, states, nullptr);
        // Only with a change do the mode solve and its failure appear. finish and store run either
        // way, and without a change the result is null even though solve_result is set.
        if (changed) {
            EXPECT_EQ(out, kFail);
            EXPECT_EQ(g.trace, (Trace{"load", "changed", "mode_solve", "finish", "store"}));
            EXPECT_EQ(states[1], 12.0);
        } else {
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(g.trace, (Trace{"load", "changed", "finish", "store"}));
            EXPECT_EQ(states[1], 2.0);
        }
    }
}

namespace {

// Probe fixture: two joints of one coordinate, one extra entry, free entries from 3 of 5.
std::vector<std::vector<double>> g_trials;
// Value written to result entry 1 in every trial.
double g_constant = 0.0;
// Index of the trial whose entry 2 is NaN; -1 means none.
int g_nan_trial = -1;

// Every entry of the five-long point starts at 0.25, so each trial entry reads 0.25 plus what the
// probe set.
void init_point(void*, double* x, const int32_t*, uint64_t) {
    for (int i = 0; i < 5; ++i) x[i] = 0.25;
}
void load_modes(void*, int32_t*) {}
// Adds value at index j. The asserts require flag 1 and coordinate 0, since each joint here has
// one coordinate.
void set_coordinate(void*, uint64_t j, uint64_t k, double value, uint8_t flag, double* point) {
    ASSERT_EQ(flag, 1);
    ASSERT_EQ(k, 0u);
    point[j] += value;
}
void set_extra(void*, uint64_t e, double value, uint8_t flag, double* point) {
    ASSERT_EQ(flag, 1);
    point[e] += value;
}
// Records each five-entry trial and writes three results. Only entry 0 depends on the trial point.
void evaluate(void*, SmWork*, const double* trial, const int32_t*, double* results) {
    g_trials.emplace_back(trial, trial + 5);
    // Entry 0 follows the first joint, entry 1 is a constant, entry 2 NaN in one trial.
    results[0] = trial[0];
    results[1] = g_constant;
    results[2] = static_cast<int>(g_trials.size()) - 1 == g_nan_trial
                     ? std::numeric_limits<double>::quiet_NaN()
                     : 0.0;
}

struct ProbeRecord {
    SmKinematicRecord r;
    SmWork work;
    ProbeRecord() {
        sm_kinematic_record_init(&r);
        r.tolerance = 1e-9;
        r.solve_length = 5;
        r.first_free = 3;
        r.joint_count = 2;
        r.constraint_rows = 3;
        for (uint64_t w : {0, 1, 2}) sm_word_array_push(&r.joint_offsets, w);
        sm_word_array_push(&r.extra_entries, 2);
        sm_int_array_release(&r.marks);
        // Marks start at 7, so a row the probe leaves unwritten would show 7 instead of 0 or 1.
        sm_int_array_init(&r.marks, 3, 7);
        r.h.init_point = init_point;
        r.h.load_modes = load_modes;
        r.h.set_coordinate = set_coordinate;
        r.h.set_extra = set_extra;
        r.h.evaluate = evaluate;
        sm_real_int_arrays_init(&work, 0, 0);
    }
    ~ProbeRecord() {
        sm_kinematic_record_release(&r);
        sm_real_int_arrays_release(&work);
    }
};

// |value| in [50, 100] from one symmetric draw.
double joint_value(uint32_t* s) {
    const double u = sm_lcg_symmetric(s, 0.5);
    return u >= 0.0 ? 100.0 * (u + 0.5) : 100.0 * (u - 0.5);
}

}  // namespace

TEST(DependencyProbe, DrawOrderAndMarks) {
    ProbeRecord p;
    g_trials.clear();
    g_constant = 0.0;
    g_nan_trial = -1;
    EXPECT_EQ(sm_probe_dependencies(&p.r, &p.work), 3u);
    // The probe must evaluate exactly 50 trials.
    ASSERT_EQ(g_trials.size(), 50u);
    // Per trial: joints, then the extra entry, then the free entries, from seed 2221968.
    uint32_t s = 2221968;
    // Replays the generator in the probe's order: two joint values, the extra value, then entries
    // 3 and 4 drawn with scale 100.
    for (const auto& trial : g_trials) {
        const double j0 = joint_value(&s), j1 = joint_value(&s), e = joint_value(&s);
        EXPECT_EQ(trial[0], 0.25 + j0);
        EXPECT_EQ(trial[1], 0.25 + j1);
        EXPECT_EQ(trial[2], 0.25 + e);
        EXPECT_EQ(trial[3], sm_lcg_symmetric(&s, 100.0));
        EXPECT_EQ(trial[4], sm_lcg_symmetric(&s, 100.0));
        EXPECT_GE(std::fabs(j0), 50.0);
        EXPECT_LE(std::fabs(j0), 100.0);
    }
    // Row 0 follows joint 0 and is marked. Rows 1 and 2 are constant zero and unmarked, and all
    // three overwrite the initial 7.
    EXPECT_EQ(std::vector<int32_t>(p.r.marks.data, p.r.marks.data + 3),
              (std::vector<int32_t>{1, 0, 0}));

    // The same record gives the same trials again.
    const auto first = g_trials;
    g_trials.clear();
    sm_probe_dependencies(&p.r, &p.work);
    EXPECT_EQ(g_trials, first);
}

TEST(DependencyProbe, ToleranceIsNotBelowAndNaNSticks) {
    ProbeRecord p;
    g_trials.clear();
    // A magnitude equal to the tolerance counts as dependent, so the comparison is not strictly
    // below.
    g_constant = 1e-9;  // equal to the tolerance: marked
    g_nan_trial = 3;    // one NaN among 50 trials: marked
    sm_probe_dependencies(&p.r, &p.work);
    EXPECT_EQ(std::vector<int32_t>(p.r.marks.data, p.r.marks.data + 3),
              (std::vector<int32_t>{1, 1, 1}));

    g_trials.clear();
    // The next call clears the marks: the NaN mark and the tolerance mark from before do not carry
    // over.
    g_constant = 0.99e-9;
    g_nan_trial = -1;
    sm_probe_dependencies(&p.r, &p.work);
    EXPECT_EQ(p.r.marks.data[1], 0);
    EXPECT_EQ(p.r.marks.data[2], 0);
}

TEST(KinematicRecord, CopySharesNothingAndKeepsCapacities) {
    SmKinematicRecord src;
    sm_kinematic_record_init(&src);
    src.kind_codes[3] = 3;
    src.tolerance = 1e-9;
    src.joint_count = 1;
    const SmPair key{29, 0};
    sm_pair_array_push(&src.joint_keys, &key);
    sm_pair_array_push(&src.joint_keys, &key);
    sm_pair_array_push(&src.joint_keys, &key);  // size 3, capacity 4
    sm_real_array_release(&src.workspace->q);
    sm_real_array_init(&src.workspace->q, 3, 1.5);
    // Raises the capacity to 26 while the size stays 3.
    sm_real_array_reserve(&src.workspace->q, 26);
    sm_byte_array_release(&src.workspace->violated_blocks);
    sm_byte_array_init(&src.workspace->violated_blocks, 2);
    src.h.solve = solve;
    int ctx = 0;
    // The context pointer is copied as a pointer, checked by equality below.
    src.context = &ctx;

    SmKinematicRecord dst;
    sm_kinematic_record_copy(&dst, &src);
    EXPECT_EQ(dst.kind_codes[3], 3);
    EXPECT_EQ(dst.tolerance, 1e-9);
    EXPECT_EQ(dst.joint_keys.size, 3u);
    EXPECT_EQ(dst.joint_keys.capacity, 3u);  // tables: capacity = size
    EXPECT_NE(dst.joint_keys.data, src.joint_keys.data);
    EXPECT_NE(dst.workspace, src.workspace);
    EXPECT_EQ(dst.workspace->q.capacity, 26u);  // workspace arrays keep their capacity
    EXPECT_EQ(dst.workspace->q.data[2], 1.5);
    EXPECT_EQ(dst.workspace->violated_blocks.size, 2u);
    EXPECT_EQ(dst.h.solve, solve);
    EXPECT_EQ(dst.context, &ctx);

    // After the source is gone, writing the copy's workspace and reading its table show that the
    // copy owns separate storage.
    sm_kinematic_record_release(&src);  // the copy must survive its source
    dst.workspace->q.data[0] = 2.0;
    EXPECT_EQ(dst.joint_keys.data[2].first, 29u);
    sm_kinematic_record_release(&dst);
}

TEST(StateDescriptor, DefaultsCopyAndName) {
    SmStateDescriptor d;
    sm_state_descriptor_init(&d);
    EXPECT_EQ(d.type, -1);
    EXPECT_EQ(d.joint_key, -1);
    EXPECT_EQ(d.element, -1);
    EXPECT_EQ(d.kind, -1);
    EXPECT_EQ(d.scale, 1.0);
    EXPECT_EQ(d.text, nullptr);
    EXPECT_EQ(d.value_count, 0u);
    EXPECT_EQ(d.values[4], 0.0);

    sm_state_descriptor_set_name("rad", &d);
    // Setting a descriptor's name from its own text must keep "rad", so the new name is taken
    // before the old one is dropped.
    sm_state_descriptor_set_name(d.text, &d);  // its own text
    EXPECT_STREQ(d.text, "rad");
    d.values[0] = 3.0;
    SmStateDescriptor c;
    sm_state_descriptor_copy(&d, &c);
    EXPECT_STREQ(c.text, "rad");
    // The copy duplicates the text into its own buffer.
    EXPECT_NE(c.text, d.text);
    EXPECT_EQ(c.values[0], 3.0);
    // A null name clears the text, and copying a descriptor with null text gives null text.
    sm_state_descriptor_set_name(nullptr, &d);
    EXPECT_EQ(d.text, nullptr);
    SmStateDescriptor none;
    sm_state_descriptor_copy(&d, &none);
    EXPECT_EQ(none.text, nullptr);
    sm_state_descriptor_release(&c);
    sm_state_descriptor_release(&d);
    sm_state_descriptor_release(&none);
}
