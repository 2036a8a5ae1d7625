// The mechanism record's set-up and clone with the heap running out at each of their allocations
// in turn (the heap entry points are replaced in this executable). Its arrays throw
// std::bad_alloc and its runtime vectors come back empty; either way a set-up or clone that met
// a failed allocation gives no record and leaves no block behind, and a clone answers NULL.
#include <gtest/gtest.h>

#include <new>

#include "runtime/engine/ne_solver.h"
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

// Runs `make` with the allocations from the k-th on failing, for k = 0, 1, ... until it runs
// without a failure; after each run, what it made is released and no block may be left.
template <class Make>
void exhaust(Make make) {
    for (long k = 0;; ++k) {
        const long before = alloc_faults::live();
        alloc_faults::reset(k);
        NeSolver* s = nullptr;
        {
            alloc_faults::Window heap;
            try {
                s = make();
            } catch (const std::bad_alloc&) {
                s = nullptr;
            }
        }
        const long failed = alloc_faults::failures();
        alloc_faults::reset(-1);
        EXPECT_TRUE(failed == 0 || s == nullptr)
            << "a record made although the allocations failed from the " << k << "-th";
        if (s != nullptr) ne_solver_release(s);
        EXPECT_EQ(alloc_faults::live(), before)
            << "blocks left with the allocations failing from the " << k << "-th";
        if (failed == 0) {
            EXPECT_NE(s, nullptr);
            return;
        }
    }
}

TEST(MechanismOutOfMemory, FailedSetUpLeavesNoBlock) {
    if (!alloc_faults::available()) GTEST_SKIP() << "the sanitizer owns the heap";
    description();  // the constant description is made once, outside the counted heap
    exhaust([] { return sm_mechanism_create(&description()); });
}

TEST(MechanismOutOfMemory, FailedCloneIsNullAndLeavesNoBlock) {
    if (!alloc_faults::available()) GTEST_SKIP() << "the sanitizer owns the heap";
    NeSolver* source = sm_mechanism_create(&description());
    ASSERT_NE(source, nullptr);
    exhaust([source] {
        NeSolver* clone = nullptr;
        EXPECT_NO_THROW(clone = source->op72_clone(source)) << "the clone is a C operation";
        return clone;
    });
    ne_solver_release(source);
}

}  // namespace
