// The mechanism record's set-up and clone with the heap running out at each of their allocations
// in turn, or with that one allocation alone failing (the heap entry points are replaced in this
// executable). A set-up or clone that met a failed allocation gives no record, or (one failing)
// a record holding every part of one made with memory to spare; it leaves no block behind, and
// a clone answers NULL.
#include <gtest/gtest.h>

#include <cstring>
#include <new>

#include "plants/Ludmere/ludmere_mechanism.h"
#include "runtime/engine/ne_solver.h"
#include "runtime/multibody/sm_mechanism.h"
#include "runtime/multibody/sm_mechanism_system.h"
#include "runtime/multibody/sm_one_joint.h"
#include "tests/plants/out_of_memory/alloc_faults.h"

namespace {

const char* dynamics(const SmBodyArgs* b, double* out, int32_t* status, NeDiagTree*) {
    *status = 0;
    out[0] = b->states[1];
    out[1] = -b->states[0];
    return nullptr;
}
void frame(void*, SmWork*, const double*, double* q) {
    for (uint64_t i = 0; i < SM_ONE_JOINT_FRAME_VALUES; ++i) q[i] = 0.0;
}

constexpr SmPlantFunctions kFunctions = sm_one_joint_functions(dynamics, sm_one_joint_copy_outputs);

// Each state descriptor carries a unit text, so that the descriptors' copies allocate too.
SmStateDescriptor descriptor(uint8_t velocity, const char* unit) {
    SmStateDescriptor d = sm_template_state_descriptor(7, velocity);
    d.text = const_cast<char*>(unit);
    return d;
}
const SmPair kJointKey[] = {{7, 0}};
const SmStateDescriptor kDescriptors[] = {descriptor(0, "rad"), descriptor(1, "rad/s")};
const char* const kStateNames[] = {"Joint.Rz.q", "Joint.Rz.w"};
const char* const kStatePaths[] = {"Fixture/Joint", "Fixture/Joint"};
const SmIoDescription kInputs[] = {{"in.f", "N", 1, 1}};
const SmIoDescription kOutputs[] = {{"out.q", "rad", 1, 1}, {"out.w", "rad/s", 1, 1}};

const SmMechanismDescription& description() {
    static const SmMechanismDescription d =
        sm_one_joint_description({kJointKey, kDescriptors, kStateNames, kStatePaths, kInputs,
                                  kOutputs, frame, sm_mechanism_template_methods<kFunctions>(2)});
    return d;
}

template <class V>
bool same(const V& a, const V& b) {
    return a.count == b.count &&
           (a.count == 0 || (a.data && std::memcmp(a.data, b.data, a.count * sizeof *a.data) == 0));
}
bool same_text(const char* a, const char* b) { return a && b ? std::strcmp(a, b) == 0 : a == b; }
bool same_names(const PmCharVector* a, const PmCharVector* b, uint64_t n) {
    if (!a || !b) return a == b;
    for (uint64_t i = 0; i < n; ++i)
        if (!same(a[i], b[i])) return false;
    return true;
}
bool same_table(const SmIoVariable* a, const SmIoVariable* b, uint64_t n) {
    if (!a || !b) return a == b;
    for (uint64_t i = 0; i < n; ++i)
        if (!same_text(a[i].name, b[i].name) || !same_text(a[i].unit, b[i].unit)) return false;
    return true;
}

// Every part of the record that its counts call for, with the contents of the reference's: a
// part the heap could not give must not be left empty.
bool holds_all_parts(const SmGeneratedMechanism* m, const SmGeneratedMechanism* r) {
    bool ok = same(m->assembly_start, r->assembly_start) &&
              same(m->assembly_result, r->assembly_result) &&
              same(m->state_index_map, r->state_index_map) &&
              same(m->assertion_flags, r->assertion_flags) &&
              same(m->assembly_modes, r->assembly_modes) && same(m->last_modes, r->last_modes) &&
              same(m->zero_crossing_ints, r->zero_crossing_ints) &&
              same(m->array_widths, r->array_widths) && same(m->array_lengths, r->array_lengths) &&
              same(m->input_ints, r->input_ints) && same(m->input_flags, r->input_flags) &&
              same(m->feedthrough_mask, r->feedthrough_mask) &&
              same(m->target_indices, r->target_indices);
    ok = ok && m->counters && same(*m->counters, *r->counters);
    for (int k = 0; k < 5; ++k)
        ok = ok && same_names(m->assertion_names[k], r->assertion_names[k], r->assertion_count);
    for (int k = 0; k < 3; ++k)
        ok = ok && same_names(m->zero_crossing_names[k], r->zero_crossing_names[k],
                              r->zero_crossing_count);
    ok = ok && same_names(m->state_names, r->state_names, r->named_state_count) &&
         same_names(m->state_paths, r->state_paths, r->named_state_count) &&
         same_names(m->array_names, r->array_names, r->array_count) &&
         same_names(m->input_names, r->input_names, r->input_names_count) &&
         same_names(m->input_units, r->input_units, r->input_names_count) &&
         same_names(m->output_names, r->output_names, r->output_names_count) &&
         same_names(m->output_units, r->output_units, r->output_names_count) &&
         same_table(m->input_table, r->input_table, r->input_names_count) &&
         same_table(m->output_table, r->output_table, r->output_names_count);
    ok = ok && (m->state_descriptors != nullptr) == (r->state_descriptors != nullptr) &&
         (m->user_data != nullptr) == (r->user_data != nullptr);
    if (ok && r->state_descriptors)
        for (uint64_t i = 0; i < sm_mechanism_descriptor_count(r); ++i)
            ok = ok && same_text(m->state_descriptors[i].text, r->state_descriptors[i].text);
    return ok;
}

// Runs `make` with the allocations from the k-th on failing (or, `once`, the k-th alone), for
// k = 0, 1, ... until it runs without a failure; after each run, what it made is released and no
// block may be left.
template <class Make>
void exhaust(Make make, const SmGeneratedMechanism* reference, bool once) {
    for (long k = 0;; ++k) {
        const long before = alloc_faults::live();
        NeSolver* s = nullptr;
        const long failed = alloc_faults::run_failing(
                                k, [&] { s = make(); }, once)
                                .failed;
        if (!once) {
            EXPECT_TRUE(failed == 0 || s == nullptr)
                << "a record made although the allocations failed from the " << k << "-th";
        } else if (s != nullptr) {
            EXPECT_TRUE(holds_all_parts(sm_mechanism_of(s), reference))
                << "a record with a part missing after the " << k << "-th allocation failed";
        }
        if (s != nullptr) ne_solver_release(s);
        EXPECT_EQ(alloc_faults::live(), before)
            << "blocks left with the allocations failing from the " << k << "-th";
        if (failed == 0) {
            EXPECT_NE(s, nullptr);
            return;
        }
    }
}

// Both failure shapes: the heap running out for good, and one allocation failing for a moment
// (a part left empty then would go unnoticed while the later ones succeed).
class MechanismOutOfMemory : public testing::TestWithParam<bool> {};

TEST_P(MechanismOutOfMemory, FailedSetUpLeavesNoBlock) {
    ALLOC_FAULTS_NEED_HEAP();
    // The constant description is made once, outside the counted heap.
    NeSolver* reference = sm_mechanism_create(&description());
    ASSERT_NE(reference, nullptr);
    exhaust([] { return sm_mechanism_create(&description()); }, sm_mechanism_of(reference),
            GetParam());
    ne_solver_release(reference);
}

TEST_P(MechanismOutOfMemory, FailedCloneIsNullAndLeavesNoBlock) {
    ALLOC_FAULTS_NEED_HEAP();
    NeSolver* source = sm_mechanism_create(&description());
    ASSERT_NE(source, nullptr);
    exhaust(
        [source] {
            NeSolver* clone = nullptr;
            EXPECT_NO_THROW(clone = source->op72_clone(source)) << "the clone is a C operation";
            return clone;
        },
        sm_mechanism_of(source), GetParam());
    ne_solver_release(source);
}

// The seesaw's record carries its box query's workspace as user data: without it, its queries
// would run in the one workspace the process shares, which serves one query at a time.
TEST_P(MechanismOutOfMemory, SeesawSetUpKeepsItsQueryWorkspace) {
    ALLOC_FAULTS_NEED_HEAP();
    const auto make = [] {
        NeSolver* s = nullptr;
        Ludmere_mechanism_create(&s, nullptr, nullptr);
        return s;
    };
    NeSolver* reference = make();
    ASSERT_NE(reference, nullptr);
    ASSERT_NE(sm_mechanism_of(reference)->user_data, nullptr);
    exhaust(make, sm_mechanism_of(reference), GetParam());
    ne_solver_release(reference);
}

// Its clone (a second block on the same path) copies that workspace, or gives no clone.
TEST_P(MechanismOutOfMemory, SeesawCloneKeepsItsQueryWorkspace) {
    ALLOC_FAULTS_NEED_HEAP();
    NeSolver* source = nullptr;
    Ludmere_mechanism_create(&source, nullptr, nullptr);
    ASSERT_NE(source, nullptr);
    exhaust([source] { return source->op72_clone(source); }, sm_mechanism_of(source), GetParam());
    ne_solver_release(source);
}

INSTANTIATE_TEST_SUITE_P(Heap, MechanismOutOfMemory, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& i) {
                             return i.param ? "OneFailing" : "RunningOut";
                         });

}  // namespace
