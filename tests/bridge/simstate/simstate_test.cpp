/*
 * Tests for the bridge's SimState helpers, which turn block data into host arrays and back. Raw
 * bytes are kept as 1 x n uint8 fields of a struct, and small integers as double scalars or cell
 * entries. A work-data layout built from named pieces becomes a "mdlrefDW" struct. A whole block
 * record holds its continuous states, its work data and its next-hit time and task. Module-level
 * get and set run through the block's work memory, and a module check can refuse the decoded
 * instance. In every refusal the tests check both the error text and that nothing was copied.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>

#include "bridge/mr_simstate.h"

namespace {

using namespace msp::bridge;

// Lets Owned free each array with mxDestroyArray when it goes out of scope.
struct ArrayDeleter {
    void operator()(mxArray* a) const { mxDestroyArray(a); }
};
using Owned = std::unique_ptr<mxArray, ArrayDeleter>;

// Builds a 1 x 1 struct with n fields. The const_cast is there because the creator takes a
// non-const name list.
Owned make_struct(int n, const char* const* names) {
    return Owned(mxCreateStructMatrix_800(1, 1, n, const_cast<const char**>(names)));
}

TEST(SimStateBytes, RoundTripAndRefusals) {
    const char* names[] = {"a", "b"};
    Owned s = make_struct(2, names);
    const double src[2] = {1.5, -2.25};
    // Two doubles make 16 bytes, stored as a 1 x 16 uint8 row in field 0.
    simstate_cache_data(s.get(), 0, 0, src, sizeof src);
    const mxArray* f = mxGetFieldByNumber_800(s.get(), 0, 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(mxGetClassID_800(f), mxUINT8_CLASS);
    EXPECT_EQ(mxGetM_800(f), 1u);
    EXPECT_EQ(mxGetN_800(f), 16u);
    double dst[2] = {0, 0};
    ASSERT_TRUE(simstate_restore_data(dst, s.get(), 0, 0, sizeof dst));
    EXPECT_EQ(std::memcmp(dst, src, sizeof src), 0);

    // Makes field 1 a double scalar, so the "wrong class" case has something to read.
    mxSetFieldByNumber_800(s.get(), 0, 1, mxCreateDoubleScalar_800(3.0));
    const double keep[2] = {7, 8};
    const struct {
        size_t elem;
        int field;
        size_t len;
        const char* why;
    } bad[] = {{0, 0, 8, "wrong length"},
               {0, 1, 8, "wrong class"},
               {0, 2, 16, "no such field"},
               {1, 0, 16, "no such element"},
               {0, -1, 16, "negative field"}};
    // Each case must return false and leave the destination untouched. The cases cover a length of
    // 8 for a 16-byte field, a double field, field 2 of two, element 1 of one, and field -1.
    for (const auto& c : bad) {
        double d[2] = {keep[0], keep[1]};
        EXPECT_FALSE(simstate_restore_data(d, s.get(), c.elem, c.field, c.len)) << c.why;
        EXPECT_EQ(d[0], keep[0]) << c.why;
    }
    double d[2];
    // f is the uint8 field itself, not a struct.
    EXPECT_FALSE(simstate_restore_data(d, f, 0, 0, 16)) << "not a struct";
    EXPECT_FALSE(simstate_restore_data(d, nullptr, 0, 0, 16)) << "null";
}

TEST(SimStateBytes, OffsetBlocksStayInside) {
    const char* names[] = {"a"};
    Owned s = make_struct(1, names);
    const uint8_t zero[12] = {};
    // Twelve zero bytes, so the field holds three 4-byte blocks.
    simstate_cache_data(s.get(), 0, 0, zero, sizeof zero);
    const uint32_t w = 0xA1B2C3D4u;
    // The offset counts blocks of the given length, not bytes. Offset 2 covers bytes 8 to 11,
    // while offset 3 would need bytes 12 to 15.
    EXPECT_TRUE(simstate_cache_data_at(s.get(), 0, 0, 2, &w, 4));
    EXPECT_FALSE(simstate_cache_data_at(s.get(), 0, 0, 3, &w, 4));
    // SIZE_MAX / 2 blocks of 4 bytes would wrap a size_t, and the call refuses.
    EXPECT_FALSE(simstate_cache_data_at(s.get(), 0, 0, SIZE_MAX / 2, &w, 4));  // no wrap-around
    uint32_t r = 0;
    EXPECT_TRUE(simstate_restore_data_at(&r, s.get(), 0, 0, 2, 4));
    EXPECT_EQ(r, w);
    // Block 0 still reads 0, which shows the earlier write landed at byte 8 and not at byte 2.
    EXPECT_TRUE(simstate_restore_data_at(&r, s.get(), 0, 0, 0, 4));
    EXPECT_EQ(r, 0u);
    EXPECT_FALSE(simstate_restore_data_at(&r, s.get(), 0, 0, 3, 4));
}

TEST(SimStateBits, LowBitsOfScalarsAndCells) {
    const char* names[] = {"v", "c"};
    Owned s = make_struct(2, names);
    // The full word is cached, and each extract keeps only the low bits asked for: 4 bits give 0xF
    // and 31 bits give 0x7FFFFFFF.
    simstate_cache_bitfield(s.get(), 0, 0, 0xFFFFFFFFu);
    uint32_t out = 0;
    ASSERT_TRUE(simstate_extract_bitfield(&out, s.get(), 0, 0, 4));
    EXPECT_EQ(out, 0xFu);
    ASSERT_TRUE(simstate_extract_bitfield(&out, s.get(), 0, 0, 31));
    EXPECT_EQ(out, 0x7FFFFFFFu);
    // A NaN, or a value far beyond any integer, is refused instead of truncated.
    mxSetFieldByNumber_800(s.get(), 0, 0, mxCreateDoubleScalar_800(std::nan("")));
    EXPECT_FALSE(simstate_extract_bitfield(&out, s.get(), 0, 0, 4)) << "NaN is no integer";
    mxSetFieldByNumber_800(s.get(), 0, 0, mxCreateDoubleScalar_800(1e300));
    EXPECT_FALSE(simstate_extract_bitfield(&out, s.get(), 0, 0, 4)) << "out of integer range";

    mxSetFieldByNumber_800(s.get(), 0, 1, mxCreateCellMatrix_800(1, 3));
    // The cell has three entries, so index 2 is the last that can be written and index 3 is
    // refused.
    EXPECT_TRUE(simstate_cache_bitfield_cell(s.get(), 0, 1, 2, 13u));
    EXPECT_FALSE(simstate_cache_bitfield_cell(s.get(), 0, 1, 3, 13u));
    // 13 is binary 1101, and its low 3 bits give 101, which is 5.
    ASSERT_TRUE(simstate_extract_bitfield_cell(&out, s.get(), 0, 1, 2, 3));
    EXPECT_EQ(out, 5u);
    // Entry 0 was never written, and field 0 holds a double, not a cell.
    EXPECT_FALSE(simstate_extract_bitfield_cell(&out, s.get(), 0, 1, 0, 3)) << "empty cell";
    EXPECT_FALSE(simstate_extract_bitfield_cell(&out, s.get(), 0, 0, 0, 3)) << "not a cell";
}

TEST(SimStateDisallowed, RowsLandInColumns) {
    // No rows and a null pointer give no array at all.
    EXPECT_EQ(simstate_disallowed_blocks(nullptr, 0), nullptr);
    const SimStateDisallowedRow rows[] = {{"K", "p/STATE_2", 0.0}, {"K", "p/STATE_1", 3.0}};
    Owned c(simstate_disallowed_blocks(rows, 2));
    ASSERT_EQ(mxGetM_800(c.get()), 2u);
    // One row per entry, with three columns: block name, path and number.
    ASSERT_EQ(mxGetN_800(c.get()), 3u);
    // Column-major: cell (row r, column k) is element r + 2 k.
    EXPECT_EQ(msp::host::text_of(mxGetCell_800(c.get(), 0)), "K");
    // Element 2 is row 0, column 1, and element 3 is row 1, column 1. Element 5 is row 1, column
    // 2, which holds the 3.0.
    EXPECT_EQ(msp::host::text_of(mxGetCell_800(c.get(), 2)), "p/STATE_2");
    EXPECT_EQ(msp::host::text_of(mxGetCell_800(c.get(), 3)), "p/STATE_1");
    EXPECT_EQ(mxGetScalar_800(mxGetCell_800(c.get(), 5)), 3.0);
}

struct Work {
    double a;
    uint32_t b;
    uint8_t c;
};
// Each piece names a member of Work with its offset and byte size.
const SimStatePiece kPieces[] = {{"rtdw.a", offsetof(Work, a), 8},
                                 {"rtdw.b", offsetof(Work, b), 4},
                                 {"rtdw.c", offsetof(Work, c), 1}};
// Three field names and 16 block I/O bytes, which fit the two doubles used as io. The third field
// is never filled, as the test below checks.
const SimStateDWorkLayout kLayout = {{"rtb", "rtdw", "NULL->rtzce"}, 16, kPieces, 3};

TEST(SimStateDWork, RoundTripAndAtomicRefusal) {
    const double io[2] = {4.0, 5.0};
    const Work w{1.25, 77u, 9};
    Owned dw(simstate_get_dwork(kLayout, io, &w));
    EXPECT_EQ(mxGetFieldByNumber_800(dw.get(), 0, 2), nullptr);
    double io2[2] = {};
    Work w2{};
    // A null return means success. Each block I/O word and piece is copied back into place.
    ASSERT_EQ(simstate_set_dwork(kLayout, dw.get(), io2, &w2), nullptr);
    EXPECT_EQ(io2[1], 5.0);
    EXPECT_EQ(w2.a, 1.25);
    EXPECT_EQ(w2.b, 77u);
    EXPECT_EQ(w2.c, 9);

    // The last piece has the wrong length: nothing at all may be copied.
    mxArray* rtdw = mxGetFieldByNumber_800(dw.get(), 0, 1);
    const uint8_t two[2] = {1, 2};
    // Piece 2 (rtdw.c) now holds 2 bytes where the layout expects 1.
    simstate_cache_data(rtdw, 0, 2, two, 2);
    Work w3{};
    double io3[2] = {};
    const char* err = simstate_set_dwork(kLayout, dw.get(), io3, &w3);
    ASSERT_NE(err, nullptr);
    EXPECT_NE(std::strstr(err, "rtdw.c"), nullptr) << err;
    // The first block I/O word and the first piece stay zero too. Every part is checked before any
    // is copied.
    EXPECT_EQ(io3[0], 0.0);
    EXPECT_EQ(w3.a, 0.0);

    Owned scalar(mxCreateDoubleScalar_800(1.0));
    // A double scalar, or no value at all, is refused with a message.
    EXPECT_NE(simstate_set_dwork(kLayout, scalar.get(), io3, &w3), nullptr);
    EXPECT_NE(simstate_set_dwork(kLayout, nullptr, io3, &w3), nullptr);
}

// Each way a "mdlrefDW" value can be misshapen is refused with its own text, and nothing is
// copied from it.
TEST(SimStateDWork, MisshapenValuesAreRefused) {
    const double io[2] = {4.0, 5.0};
    const Work w{1.25, 77u, 9};
    // Static, so the lambdas below can use these names without capturing them and still convert to
    // plain function pointers.
    static const char* three[] = {"rtb", "rtdw", "NULL->rtzce"};
    static const char* four[] = {"rtdw.a", "rtdw.b", "rtdw.c", "rtdw.d"};
    using Edit = Owned (*)(Owned);
    const struct {
        const char* why;
        Edit edit;
        const char* mention;
    } cases[] = {
        {"two records side by side",
         [](Owned) { return Owned(mxCreateStructMatrix_800(1, 2, 3, three)); },
         "\"mdlrefDW\" is not a 1 x 1 struct"},
        {"one field", [](Owned) { return Owned(mxCreateStructMatrix_800(1, 1, 1, three)); },
         "\"mdlrefDW\" is not a 1 x 1 struct"},
        {"complex block I/O",
         [](Owned dw) {
             mxSetFieldByNumber_800(dw.get(), 0, 0,
                                    mxCreateNumericMatrix_800(1, 16, mxUINT8_CLASS, mxCOMPLEX));
             return dw;
         },
         "block I/O \"rtb\" is not a uint8 array of 16 bytes"},
        {"work data of doubles",
         [](Owned dw) {
             mxSetFieldByNumber_800(dw.get(), 0, 1, mxCreateDoubleScalar_800(1.0));
             return dw;
         },
         "work data \"rtdw\" is not a 1 x 1 struct of 3 pieces"},
        {"work data of two records",
         [](Owned dw) {
             mxSetFieldByNumber_800(dw.get(), 0, 1, mxCreateStructMatrix_800(1, 2, 3, four));
             return dw;
         },
         "work data \"rtdw\" is not a 1 x 1 struct of 3 pieces"},
        {"work data of four pieces",
         [](Owned dw) {
             mxSetFieldByNumber_800(dw.get(), 0, 1, mxCreateStructMatrix_800(1, 1, 4, four));
             return dw;
         },
         "work data \"rtdw\" is not a 1 x 1 struct of 3 pieces"},
    };
    for (const auto& c : cases) {
        // Each edit takes a freshly built valid value and returns it misshapen, in place or as a
        // new array.
        Owned dw = c.edit(Owned(simstate_get_dwork(kLayout, io, &w)));
        double io2[2] = {};
        Work w2{};
        const char* err = simstate_set_dwork(kLayout, dw.get(), io2, &w2);
        ASSERT_NE(err, nullptr) << c.why;
        EXPECT_NE(std::strstr(err, c.mention), nullptr) << c.why << ": " << err;
        // The values stay zero, so nothing was copied before the refusal.
        EXPECT_EQ(io2[1], 0.0) << c.why;
        EXPECT_EQ(w2.b, 0u) << c.why;
    }
}

// The reals a model reads back (block I/O words, pieces of whole 8-byte words) must be finite;
// pieces of other sizes are the model's to judge. Nothing is copied from a refused value.
TEST(SimStateDWork, NonFiniteRealsAreRefused) {
    const double io[2] = {4.0, 5.0};
    // b carries the bit pattern named in the third case. It sits in a 4-byte piece, which is not
    // checked as a real.
    const Work w{1.25, 0x7ff80000u, 0xff};
    const struct {
        const char* why;
        double io1, a;
        const char* mention;  // nullptr: accepted
    } cases[] = {
        {"NaN block I/O word", NAN, 1.25,
         "block I/O \"rtb\" holds the non-finite value nan in word 1"},
        {"infinite work real", 5.0, -INFINITY,
         "work piece \"rtdw.a\" holds the non-finite value -inf in word 0"},
        {"NaN bits in a 4-byte piece", 5.0, 1.25, nullptr},
    };
    for (const auto& c : cases) {
        // Only block I/O word 1 and work member a change from case to case.
        const double io_c[2] = {io[0], c.io1};
        Work w_c = w;
        w_c.a = c.a;
        Owned dw(simstate_get_dwork(kLayout, io_c, &w_c));
        double io2[2] = {};
        Work w2{};
        const char* err = simstate_set_dwork(kLayout, dw.get(), io2, &w2);
        if (c.mention == nullptr) {
            EXPECT_EQ(err, nullptr) << c.why;
            continue;
        }
        ASSERT_NE(err, nullptr) << c.why;
        EXPECT_NE(std::strstr(err, c.mention), nullptr) << c.why << ": " << err;
        // Word 0 is fine, yet it stays zero even when the fault is in word 1 or in a piece.
        EXPECT_EQ(io2[0], 0.0) << c.why;
        EXPECT_EQ(w2.b, 0u) << c.why;
    }
}

// A block record with two states and the next-hit fields.
struct FakeBlock {
    // Two distinct states, so a restore shows whether the second one was copied.
    double x[2] = {0.5, -1.5};
    SsStatesAux aux{};
    SsStatesInfo info{};
    SimStruct S{};
    FakeBlock() {
        aux.tNext = 0.25;
        aux.tNextTid = 1;
        info.contStates = x;
        info.aux = &aux;
        S.statesInfo = &info;
        S.sizes[kSizesContStates] = 2;
        // Two sample times. The tests below still accept a task id of 7.
        S.sizes[kSizesSampleTimes] = 2;
        S.modelName = "Toy_msp";
    }
};

// "localX" bytes of two states.
mxArray* bytes_of(std::initializer_list<double> x) {
    // Eight bytes per double, copied as they lie in memory, as the "localX" field expects.
    mxArray* a = mxCreateNumericMatrix_800(1, 8 * x.size(), mxUINT8_CLASS, mxREAL);
    std::memcpy(mxGetData_800(a), std::data(x), 8 * x.size());
    return a;
}

TEST(SimStateRecord, BuildCheckApply) {
    FakeBlock a;
    Owned v(simstate_build(&a.S, nullptr, nullptr));
    ASSERT_EQ(simstate_check(&a.S, v.get()), nullptr);
    // localX holds 2 states x 8 bytes = 16.
    EXPECT_EQ(mxGetN_800(mxGetFieldByNumber_800(v.get(), 0, 0)), 16u);
    FakeBlock b;
    b.x[0] = b.x[1] = 0;
    b.aux.tNext = 0;
    b.aux.tNextTid = 0;
    // Apply copies the states and the next-hit time and task onto a block whose values were all
    // zeroed.
    simstate_apply(&b.S, v.get());
    EXPECT_EQ(b.x[1], -1.5);
    EXPECT_EQ(b.aux.tNext, 0.25);
    EXPECT_EQ(b.aux.tNextTid, 1);

    // Malformed values are refused with a text naming the problem.
    const char* other[] = {"localX", "mdlrefDW", "disallowedStateData", "tNext", "tNextTid"};
    struct Case {
        const char* why;
        int field;
        mxArray* value;
        const char* mention;
    };
    // Each value is handed to the struct through mxSetFieldByNumber. The null value leaves tNext
    // empty.
    Case cases[] = {
        {"short localX", 0, mxCreateNumericMatrix_800(1, 8, mxUINT8_CLASS, mxREAL), "localX"},
        {"double localX", 0, mxCreateDoubleMatrix_800(1, 2, mxREAL), "localX"},
        {"missing tNext", 3, nullptr, "tNext"},
        {"string tNextTid", 4, mxCreateString_800("1"), "tNextTid"},
        {"huge tNextTid", 4, mxCreateDoubleScalar_800(1e12), "tNextTid"},
        // Values the block could not run from, or task ids no host can have.
        {"NaN state", 0, bytes_of({0.5, NAN}), "non-finite value nan in state 1"},
        {"infinite state", 0, bytes_of({-INFINITY, 0.0}), "non-finite value -inf in state 0"},
        {"NaN tNext", 3, mxCreateDoubleScalar_800(NAN), "\"tNext\" holds the non-finite"},
        {"infinite tNext", 3, mxCreateDoubleScalar_800(INFINITY), "\"tNext\" holds the non-finite"},
        {"fractional tNextTid", 4, mxCreateDoubleScalar_800(0.5),
         "holds 0.5, not a task id (a whole number from 0 to 2147483647)"},
        {"negative tNextTid", 4, mxCreateDoubleScalar_800(-1), "holds -1, not a task id"},
        // Shown with every digit that tells it from a whole number in range.
        {"tNextTid past an int", 4, mxCreateDoubleScalar_800(2147483648.0),
         "holds 2147483648, not a task id"},
        {"tNextTid just past a whole number", 4, mxCreateDoubleScalar_800(1.0000000001),
         "holds 1.0000000001, not a task id"},
        {"NaN tNextTid", 4, mxCreateDoubleScalar_800(NAN), "tNextTid"},
    };
    // Each case builds a fresh valid record and replaces one field, so only that field's fault is
    // reported.
    for (auto& c : cases) {
        Owned bad(simstate_build(&a.S, nullptr, nullptr));
        mxSetFieldByNumber_800(bad.get(), 0, c.field, c.value);
        const char* err = simstate_check(&a.S, bad.get());
        ASSERT_NE(err, nullptr) << c.why;
        EXPECT_NE(std::strstr(err, c.mention), nullptr) << err;
    }
    // A task id past the block's own rates is the host's to judge: a host with more tasks
    // than the block has rates restores it.
    for (const double tid : {1.0, 7.0}) {
        Owned other_task(simstate_build(&a.S, nullptr, nullptr));
        mxSetFieldByNumber_800(other_task.get(), 0, 4, mxCreateDoubleScalar_800(tid));
        EXPECT_EQ(simstate_check(&a.S, other_task.get()), nullptr) << tid;
    }
    const char* renamed[] = {"localX", "mdlrefDW", "disallowed", "tNext", "tNextTid"};
    Owned wrong_names(mxCreateStructMatrix_800(1, 1, 5, renamed));
    const char* err = simstate_check(&a.S, wrong_names.get());
    ASSERT_NE(err, nullptr);
    // The third field, index 2, has a different name, and the text counts fields from 1.
    EXPECT_NE(std::strstr(err, "field 3 is not \"disallowedStateData\""), nullptr) << err;
    // Two records side by side are not one, however well the first is formed.
    Owned pair(mxCreateStructMatrix_800(1, 2, 5, other));
    mxSetFieldByNumber_800(pair.get(), 0, 0, bytes_of({0.5, 1.0}));
    mxSetFieldByNumber_800(pair.get(), 0, 3, mxCreateDoubleScalar_800(0.25));
    mxSetFieldByNumber_800(pair.get(), 0, 4, mxCreateDoubleScalar_800(1));
    EXPECT_NE(simstate_check(&a.S, pair.get()), nullptr);
    // Four fields, a scalar and a null value are each refused.
    Owned four(mxCreateStructMatrix_800(1, 1, 4, other));
    EXPECT_NE(simstate_check(&a.S, four.get()), nullptr);
    Owned scalar(mxCreateDoubleScalar_800(1.0));
    EXPECT_NE(simstate_check(&a.S, scalar.get()), nullptr);
    EXPECT_NE(simstate_check(&a.S, nullptr), nullptr);
}

// A module described only by its table of pieces: the bridge does the rest of flags 144, 145.
struct ToyInstance {
    double io[2];
    Work work;
    // Sits outside work and io, so the restore must leave it unchanged.
    int model_word;  // not part of the SimState
};
// The module check: it returns a refusal text when b is 0, and null otherwise.
const char* refuse_zero_b(const void* instance, const void* /*states*/) {
    return static_cast<const ToyInstance*>(instance)->work.b == 0 ? "b must not be 0" : nullptr;
}
// Name, layout, instance size, then the offsets of io and work and the size of work, followed by
// the module check.
const SimStateModule kToyModule = {"Toy",
                                   kLayout,
                                   sizeof(ToyInstance),
                                   offsetof(ToyInstance, io),
                                   offsetof(ToyInstance, work),
                                   sizeof(Work),
                                   nullptr,
                                   0,
                                   refuse_zero_b};

TEST(SimStateModuleFlags, SaveRestoreAndRefusalsLeaveTheBlockAlone) {
    FakeBlock a;
    // With no work memory, get returns null and leaves a "Toy: " error.
    EXPECT_EQ(simstate_get(&a.S, kToyModule), nullptr);
    ASSERT_NE(a.S.errorStatus, nullptr);
    EXPECT_NE(std::strstr(a.S.errorStatus, "Toy: SimState requested"), nullptr) << a.S.errorStatus;
    a.S.errorStatus = nullptr;

    ToyInstance saved{{4.0, 5.0}, {1.25, 77u, 9}, 11};
    a.S.workMem.data = &saved;
    Owned v(simstate_get(&a.S, kToyModule));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(a.S.errorStatus, nullptr);

    FakeBlock b;
    ToyInstance restored{{0.0, 0.0}, {0.0, 1u, 0}, 22};
    b.S.workMem.data = &restored;
    b.x[0] = b.x[1] = 0.0;
    // Copies the pieces, block I/O and states into restored and into b.
    simstate_set(&b.S, kToyModule, v.get());
    ASSERT_EQ(b.S.errorStatus, nullptr) << b.S.errorStatus;
    EXPECT_EQ(restored.io[1], 5.0);
    EXPECT_EQ(restored.work.b, 77u);
    EXPECT_EQ(restored.model_word, 22) << "outside the pieces nothing changes";
    EXPECT_EQ(b.x[1], -1.5);

    // The module's own check refuses the decoded instance: states and instance stay.
    saved.work.b = 0;
    Owned zero_b(simstate_get(&a.S, kToyModule));
    b.x[1] = 7.0;
    simstate_set(&b.S, kToyModule, zero_b.get());
    ASSERT_NE(b.S.errorStatus, nullptr);
    EXPECT_STREQ(b.S.errorStatus, "Toy: b must not be 0");
    EXPECT_EQ(restored.work.b, 77u);
    EXPECT_EQ(b.x[1], 7.0);

    // A malformed value is refused before the module's check runs.
    b.S.errorStatus = nullptr;
    // The scalar fails the shape check before the module check runs, and restored keeps its
    // earlier values.
    Owned scalar(mxCreateDoubleScalar_800(1.0));
    simstate_set(&b.S, kToyModule, scalar.get());
    ASSERT_NE(b.S.errorStatus, nullptr);
    EXPECT_NE(std::strstr(b.S.errorStatus, "Toy: SimState value"), nullptr) << b.S.errorStatus;
    EXPECT_EQ(restored.io[1], 5.0);

    FakeBlock c;
    // c has no work memory, so the restore fails.
    simstate_set(&c.S, kToyModule, v.get());
    ASSERT_NE(c.S.errorStatus, nullptr);
    EXPECT_NE(std::strstr(c.S.errorStatus, "before the block has its work memory"), nullptr);
}

// A host record without the arrays a SimState is read from or written to: saving and restoring
// both fail with a text, and the block is left as it was. A block without continuous states
// needs no state array.
TEST(SimStateModuleFlags, HostRecordWithoutItsArraysIsRefused) {
    FakeBlock src;
    ToyInstance saved{{4.0, 5.0}, {1.25, 77u, 9}, 11};
    src.S.workMem.data = &saved;
    Owned v(simstate_get(&src.S, kToyModule));
    ASSERT_NE(v, nullptr);
    using Strip = void (*)(FakeBlock&);
    const struct {
        const char* why;
        Strip strip;
        const char* mention;  // nullptr: accepted
    } cases[] = {
        {"no states record", [](FakeBlock& b) { b.S.statesInfo = nullptr; },
         "has no array for the block's 2 continuous states"},
        {"no state array", [](FakeBlock& b) { b.info.contStates = nullptr; },
         "has no array for the block's 2 continuous states"},
        {"no next hit", [](FakeBlock& b) { b.info.aux = nullptr; }, "has no next hit"},
        {"no states to hold",
         [](FakeBlock& b) {
             b.info.contStates = nullptr;
             b.S.sizes[kSizesContStates] = 0;
         },
         nullptr},
    };
    // Each case takes a fresh block, strips one part, then runs get and afterwards set.
    for (const auto& c : cases) {
        FakeBlock b;
        ToyInstance restored{{0.0, 0.0}, {0.0, 1u, 0}, 22};
        b.S.workMem.data = &restored;
        c.strip(b);
        Owned got(simstate_get(&b.S, kToyModule));
        if (c.mention == nullptr) {
            EXPECT_NE(got, nullptr) << c.why;
            EXPECT_EQ(b.S.errorStatus, nullptr) << c.why;
            continue;
        }
        EXPECT_EQ(got, nullptr) << c.why;
        ASSERT_NE(b.S.errorStatus, nullptr) << c.why;
        EXPECT_NE(std::strstr(b.S.errorStatus, "Toy: SimState requested while"), nullptr)
            << b.S.errorStatus;
        EXPECT_NE(std::strstr(b.S.errorStatus, c.mention), nullptr) << b.S.errorStatus;
        // Cleared so the message from set is read rather than the one get left.
        b.S.errorStatus = nullptr;
        simstate_set(&b.S, kToyModule, v.get());
        ASSERT_NE(b.S.errorStatus, nullptr) << c.why;
        EXPECT_NE(std::strstr(b.S.errorStatus, "Toy: SimState restored while"), nullptr)
            << b.S.errorStatus;
        EXPECT_NE(std::strstr(b.S.errorStatus, c.mention), nullptr) << b.S.errorStatus;
        // Both io and work keep their starting values after the refused restore.
        EXPECT_EQ(restored.io[1], 0.0) << c.why;
        EXPECT_EQ(restored.work.b, 1u) << c.why;
    }
}

}  // namespace
