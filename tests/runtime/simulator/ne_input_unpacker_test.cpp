// Unpacking four-value input signals into inputs and input derivatives, over values left
// from an earlier call: every value is written again, including what no signal covers.
#include <gtest/gtest.h>

#include <climits>
#include <limits>
#include <vector>

#include "runtime/simulator/ne_instance_support.h"
#include "tests/runtime/foundation/alloc_fixture.h"

namespace {

struct Case {
    const char* name;
    size_t input_count;
    int second_order;
    std::vector<double> u, du;  // expected
};

TEST(InputUnpacker, WritesEveryValueOverAnEarlierCall) {
    // Two signals: (1, 2, 3, 4) and (5, 6, 7, 8).
    std::vector<double> values = {1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<int32_t> starts = {0, 4, 8};
    const NeSimView inputs{values.size(), values.data()};
    const NeSimIntView offsets{starts.size(), starts.data()};
    const Case cases[] = {
        {"first order", 2, 0, {1, 5}, {2, 6}},
        {"second order", 4, 1, {1, 5, 2, 6}, {2, 6, 3, 7}},
        // An odd second-order width: its last value belongs to no signal and reads zero.
        {"second order, odd width", 5, 1, {1, 5, 2, 6, 0}, {2, 6, 3, 7, 0}},
    };
    for (const Case& c : cases) {
        NeInputUnpacker* u =
            ne_input_unpacker_create(c.input_count, c.second_order, pm_default_allocator());
        ASSERT_NE(u, nullptr);
        for (size_t k = 0; k < c.input_count; ++k) u->u.data[k] = u->du.data[k] = -99.0;
        ne_input_unpacker_unpack(u, &inputs, &offsets);
        EXPECT_EQ(std::vector<double>(u->u.data, u->u.data + c.input_count), c.u) << c.name;
        EXPECT_EQ(std::vector<double>(u->du.data, u->du.data + c.input_count), c.du) << c.name;
        ne_input_unpacker_free(u);
    }
}

// A signal the offsets do not name reads as zeros, also after an earlier call left values.
TEST(InputUnpacker, SignalsTheOffsetsDoNotNameReadZero) {
    std::vector<double> values = {1, 2, 3, 4};
    std::vector<int32_t> starts = {0};  // names only the first of two signals
    const NeSimView inputs{values.size(), values.data()};
    const NeSimIntView offsets{starts.size(), starts.data()};
    NeInputUnpacker* u = ne_input_unpacker_create(2, 0, pm_default_allocator());
    ASSERT_NE(u, nullptr);
    u->u.data[1] = u->du.data[1] = -99.0;
    ne_input_unpacker_unpack(u, &inputs, &offsets);
    EXPECT_EQ(u->u.data[0], 1.0);
    EXPECT_EQ(u->du.data[0], 2.0);
    EXPECT_EQ(u->u.data[1], 0.0);
    EXPECT_EQ(u->du.data[1], 0.0);
    ne_input_unpacker_free(u);
}

// Three signals with offsets the inputs do not hold whole: a negative offset reads zeros, one
// near the inputs' end reads the values held and zeros past them, whichever signal it is, and
// the signals before it keep their values. Second-order signals give the derivatives' block too.
TEST(InputUnpacker, OffsetsOutsideTheInputsReadZero) {
    std::vector<double> values = {1, 2, 3, 4, 5, 6, 7, 8};
    struct Offsets {
        const char* name;
        int second_order;
        std::vector<int32_t> starts;
        size_t held;
        std::vector<double> u, du;  // expected
    };
    const Offsets cases[] = {
        {"all held", 0, {0, 4, 6}, 8, {1, 5, 7}, {2, 6, 8}},
        {"negative second", 0, {0, -1, 4}, 8, {1, 0, 5}, {2, 0, 6}},
        {"most negative last", 0, {0, 4, INT32_MIN}, 8, {1, 5, 0}, {2, 6, 0}},
        // The inputs end before the values do: nothing past them is read.
        {"last value only", 0, {2, 6, 0}, 7, {3, 7, 1}, {4, 0, 2}},
        {"past the end", 0, {0, 8, 2}, 8, {1, 0, 3}, {2, 0, 4}},
        {"one value held", 0, {0, 0, 1}, 1, {1, 1, 0}, {0, 0, 0}},
        {"second order, all held", 1, {0, 4, 5}, 8, {1, 5, 6, 2, 6, 7}, {2, 6, 7, 3, 7, 8}},
        {"second order, two values held", 1, {0, 6, 4}, 8, {1, 7, 5, 2, 8, 6}, {2, 8, 6, 3, 0, 7}},
        {"second order, negative first", 1, {-1, 0, 5}, 8, {0, 1, 6, 0, 2, 7}, {0, 2, 7, 0, 3, 8}},
        {"second order, two in all", 1, {0, 0, 0}, 2, {1, 1, 1, 2, 2, 2}, {2, 2, 2, 0, 0, 0}},
    };
    for (const Offsets& c : cases) {
        std::vector<int32_t> starts = c.starts;
        const size_t n = c.u.size();
        const NeSimView inputs{c.held, values.data()};
        const NeSimIntView offsets{starts.size(), starts.data()};
        NeInputUnpacker* u = ne_input_unpacker_create(n, c.second_order, pm_default_allocator());
        ASSERT_NE(u, nullptr);
        for (size_t k = 0; k < n; ++k) u->u.data[k] = u->du.data[k] = -99.0;
        ne_input_unpacker_unpack(u, &inputs, &offsets);
        EXPECT_EQ(std::vector<double>(u->u.data, u->u.data + n), c.u) << c.name;
        EXPECT_EQ(std::vector<double>(u->du.data, u->du.data + n), c.du) << c.name;
        ne_input_unpacker_free(u);
    }
}

// An output block's packed-state port: the states and real discrete values are read in place
// while the port holds them all; a port cut short is read into the unpacker's own storage, zeros
// past its end, without writing to the caller's inputs, and a whole port is read in place again.
TEST(BlockInputUnpacker, ViewsAWholePackedPortAndCopiesAShortOne) {
    NeDaeSizes sizes;
    ne_dae_sizes_init(&sizes);
    sizes.count[3] = sizes.count[4] = 1;  // one first-order signal
    sizes.count[5] = 2;                   // states
    sizes.count[6] = 1;                   // real discrete values
    sizes.count[0] = 1;                   // modes
    NeBlockInputUnpacker* b = ne_block_input_unpacker_create(&sizes, 0, pm_default_allocator());
    ASSERT_NE(b, nullptr);
    // The signal (1, 2, 3, 4), then the packed port: states 5, 6, real discrete 7, mode 8.
    std::vector<double> values = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::vector<double> given = values;
    std::vector<int32_t> starts = {0, 4, 8};
    NeSimView inputs{values.size(), values.data()};
    const NeSimIntView offsets{starts.size(), starts.data()};
    const NeBlockViews views{nullptr, &inputs, &offsets};
    struct Step {
        size_t held;  // values of the inputs the view holds
        bool in_place;
        std::vector<double> vars, real_discrete;
        int32_t mode;
    };
    const Step steps[] = {
        {8, true, {5, 6}, {7}, 8},
        {5, false, {5, 0}, {0}, 0},  // only the first state
        {7, true, {5, 6}, {7}, 0},   // the mode missing
        {8, true, {5, 6}, {7}, 8},
    };
    for (const Step& st : steps) {
        inputs.count = st.held;
        NeDaeArgs* a = ne_block_input_unpacker_unpack(b, &views);
        EXPECT_EQ(a->inputs.data[0], 1.0);
        EXPECT_EQ(a->vars.data == values.data() + 4, st.in_place) << st.held;
        EXPECT_EQ(std::vector<double>(a->vars.data, a->vars.data + 2), st.vars) << st.held;
        EXPECT_EQ(std::vector<double>(a->real_discrete.data, a->real_discrete.data + 1),
                  st.real_discrete)
            << st.held;
        EXPECT_EQ(a->modes.data[0], st.mode) << st.held;
        EXPECT_EQ(values, given) << st.held;
    }
    ne_block_input_unpacker_free(b);
}

// A mode read from the packed port is truncated toward zero, -2^31 included as the instance
// packs it; a value no int32 holds (from 2^31 up, from -2^31 - 1 down, NaN, infinities) reads 0
// instead of an undefined conversion.
TEST(BlockInputUnpacker, ModesTruncateTowardZeroAndOutOfRangeReadZero) {
    NeDaeSizes sizes;
    ne_dae_sizes_init(&sizes);
    sizes.count[3] = sizes.count[4] = 1;  // one first-order signal
    sizes.count[5] = 1;                   // one state
    sizes.count[0] = 1;                   // one mode
    NeBlockInputUnpacker* b = ne_block_input_unpacker_create(&sizes, 0, pm_default_allocator());
    ASSERT_NE(b, nullptr);
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double value;
        int32_t mode;
    } cases[] = {{2.9, 2},
                 {-2.9, -2},
                 {2147483647.0, 2147483647},
                 {-2147483647.5, -2147483647},
                 {-2147483648.0, INT32_MIN},
                 {-2147483648.5, INT32_MIN},
                 {2147483648.0, 0},
                 {-2147483649.0, 0},
                 {1e300, 0},
                 {inf, 0},
                 {-inf, 0},
                 {std::numeric_limits<double>::quiet_NaN(), 0}};
    for (const auto& c : cases) {
        // The signal (1, 2, 3, 4), then the packed port: the state 5 and the mode.
        std::vector<double> values = {1, 2, 3, 4, 5, c.value};
        std::vector<int32_t> starts = {0, 4};
        NeSimView inputs{values.size(), values.data()};
        const NeSimIntView offsets{starts.size(), starts.data()};
        const NeBlockViews views{nullptr, &inputs, &offsets};
        NeDaeArgs* a = ne_block_input_unpacker_unpack(b, &views);
        EXPECT_EQ(a->vars.data[0], 5.0);
        EXPECT_EQ(a->modes.data[0], c.mode) << c.value;
    }
    ne_block_input_unpacker_free(b);
}

// The packed state: states, real discrete values, modes and integer values in this order into
// both destinations and nothing past them; also a network with states only, one without states
// and a lookup's, which packs nothing.
TEST(StatePacker, PacksTheFourPartsInOrderIntoBothDestinations) {
    struct Packing {
        const char* name;
        size_t states, reals, modes, ints;
        std::vector<double> packed;
    };
    const Packing cases[] = {
        {"all parts", 2, 1, 1, 1, {1, 2, 3, 4, 5}},
        {"states only", 2, 0, 0, 0, {1, 2}},
        {"discrete only", 0, 1, 0, 1, {3, 5}},
        {"nothing", 0, 0, 0, 0, {}},
    };
    PmAllocator* alloc = pm_default_allocator();
    for (const Packing& c : cases) {
        NeDaeSizes sizes;
        ne_dae_sizes_init(&sizes);
        sizes.count[5] = c.states;
        sizes.count[6] = c.reals;
        sizes.count[0] = c.modes;
        sizes.count[1] = c.ints;
        NeDaeArgs* a = ne_dae_args_create(&sizes, alloc);
        NeStatePacker* p = ne_state_packer_create(&sizes, alloc);
        ASSERT_TRUE(a != nullptr && p != nullptr);
        for (size_t i = 0; i < c.states; ++i) a->vars.data[i] = 1.0 + static_cast<double>(i);
        if (c.reals != 0) a->real_discrete.data[0] = 3.0;
        if (c.modes != 0) a->modes.data[0] = 4;
        if (c.ints != 0) a->int_discrete.data[0] = 5;
        std::vector<double> expected = c.packed;
        expected.push_back(-1.0);
        std::vector<double> out(expected.size(), -1.0), also(out);
        ne_state_packer_pack(p, a, out.data(), also.data());
        EXPECT_EQ(out, expected) << c.name;
        EXPECT_EQ(also, expected) << c.name;
        ne_state_packer_free(p, alloc);
        ne_dae_args_free(a, alloc);
    }
}

// An output block's unpacker whose allocations run out part-way gives back every block it
// took, the argument block's own vectors among them; made whole, it frees them all again.
TEST(BlockInputUnpacker, ReturnsEveryBlockWhenMemoryRunsOut) {
    NeDaeSizes sizes;
    ne_dae_sizes_init(&sizes);
    sizes.count[3] = sizes.count[4] = 2;  // two first-order signals
    sizes.count[5] = 2;                   // states
    sizes.count[6] = 1;                   // real discrete values
    for (long fail_at = 0;; ++fail_at) {
        msp_test::CountingAllocator alloc(fail_at);
        NeBlockInputUnpacker* b = ne_block_input_unpacker_create(&sizes, 0, alloc.get());
        if (b != nullptr) ne_block_input_unpacker_free(b);
        EXPECT_EQ(alloc.live(), 0) << "allocations failing from the " << fail_at << "-th";
        EXPECT_FALSE(alloc.bad_release);
        if (b != nullptr) {
            EXPECT_EQ(alloc.failures, 0);
            break;
        }
    }
}

}  // namespace
