/*
 * Converts a block's saved simulation state to and from host arrays: a five-field struct of
 * continuous states, work data, disallowed-block rows, next hit time and its task id. simstate_get
 * copies the instance's block I/O and work pieces as uint8 arrays and builds the struct.
 * simstate_set checks the struct's shape, sizes and finiteness, decodes it into a copy of the
 * instance, runs the module's optional check, and only then writes the instance and the host's
 * states. All error texts share one process-wide buffer, so each stays valid only until the next
 * text call.
 */
#include "bridge/mr_simstate.h"

#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bridge/sfcn_errors.h"
#include "host/slmr.h"
#include "runtime/foundation/core/pm_output.h"

namespace msp::bridge {

namespace {

// The element count is rows times columns; the checks below compare it with byte lengths and cell
// indices.
size_t numel(const mxArray* a) { return mxGetM_800(a) * mxGetN_800(a); }

// The field value of element elem of a struct, or nullptr when s is not such a struct.
const mxArray* field_of(const mxArray* s, size_t elem, int field) {
    if (s == nullptr || mxGetClassID_800(s) != mxSTRUCT_CLASS) return nullptr;
    // An element or field index out of range gives nullptr instead of reaching the accessor.
    if (elem >= numel(s) || field < 0 || field >= mxGetNumberOfFields(s)) return nullptr;
    return mxGetFieldByNumber_800(s, elem, field);
}

bool is_bytes(const mxArray* a, size_t len) {
    return a != nullptr && mxGetClassID_800(a) == mxUINT8_CLASS && !mxIsComplex_800(a) &&
           numel(a) == len;
}

bool is_real_scalar(const mxArray* a) {
    return a != nullptr && mxGetClassID_800(a) == mxDOUBLE_CLASS && !mxIsComplex_800(a) &&
           numel(a) == 1;
}

// Low `bits` bits of a double holding an integer; false for a value that is not one.
bool low_bits(double v, unsigned bits, uint32_t* out) {
    // The bound keeps the cast to int64_t within range (its limit is about 9.22e18). The cast
    // drops any fraction, so 3.7 yields 3. Negative values wrap through two's complement: -1 with
    // 8 bits yields 255.
    if (!std::isfinite(v) || std::fabs(v) >= 9.2e18) return false;
    const uint64_t word = static_cast<uint64_t>(static_cast<int64_t>(v));
    // For 32 or more bits the mask is all 32 bits; for 8 bits it is 0xFF; for 0 bits it is 0.
    const uint64_t mask = bits >= 32 ? 0xFFFFFFFFull : ((1ull << bits) - 1);
    *out = static_cast<uint32_t>(word & mask);
    return true;
}

// Process-wide, as the message buffers are (thread-local storage would need the heap).
char g_text[1024];

// Formats into g_text and returns it, so a caller must use or copy the text before the next call
// overwrites it.
__attribute__((format(printf, 1, 2))) const char* text(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    pm_vformat(g_text, sizeof g_text, fmt, ap);
    va_end(ap);
    return g_text;
}

// The index of the first non-finite real among the `count` 8-byte words at `bytes`, with its
// value in *v; `count` when every one is finite.
size_t first_nonfinite(const unsigned char* bytes, size_t count, double* v) {
    for (size_t i = 0; i < count; ++i) {
        // memcpy reads each possibly unaligned 8-byte word into a double without an aligned load.
        std::memcpy(v, bytes + 8 * i, 8);
        if (!std::isfinite(*v)) return i;
    }
    return count;
}

// The first non-finite real among the 8-byte words of a byte block (of a whole number of
// words): its text naming the part, or nullptr.
const char* nonfinite_word(const mxArray* a, const char* part, const char* name) {
    const size_t n = numel(a);
    // A block whose length is not a multiple of 8 is not treated as reals and passes unchecked.
    if (n % 8 != 0) return nullptr;
    double v;
    const size_t i =
        first_nonfinite(static_cast<const unsigned char*>(mxGetData_800(a)), n / 8, &v);
    if (i == n / 8) return nullptr;
    return text("SimState %s \"%s\" holds the non-finite value %g in word %zu", part, name, v, i);
}

}  // namespace

void simstate_cache_data(mxArray* s, size_t elem, int field, const void* src, size_t len) {
    mxArray* a = mxCreateUninitNumericMatrix_800(1, len, mxUINT8_CLASS, mxREAL);
    // len 0 still stores an empty 1 x 0 row, with no copy.
    if (len > 0) std::memcpy(mxGetData_800(a), src, len);
    mxSetFieldByNumber_800(s, elem, field, a);
}

bool simstate_restore_data(void* dst, const mxArray* s, size_t elem, int field, size_t len) {
    const mxArray* a = field_of(s, elem, field);
    // The stored array must be real uint8 of exactly len bytes; otherwise dst is left untouched
    // and false is returned.
    if (!is_bytes(a, len)) return false;
    if (len > 0) std::memcpy(dst, mxGetData_800(a), len);
    return true;
}

void simstate_cache_bitfield(mxArray* s, size_t elem, int field, uint32_t value) {
    // The value is stored as a double scalar. Every uint32_t is exact in a double, so extraction
    // with 32 bits recovers it.
    mxSetFieldByNumber_800(s, elem, field, mxCreateDoubleScalar_800(static_cast<double>(value)));
}

bool simstate_extract_bitfield(uint32_t* out, const mxArray* s, size_t elem, int field,
                               unsigned bits) {
    const mxArray* a = field_of(s, elem, field);
    return is_real_scalar(a) && low_bits(mxGetScalar_800(a), bits, out);
}

bool simstate_cache_data_at(mxArray* s, size_t elem, int field, size_t index, const void* src,
                            size_t len) {
    const mxArray* a = field_of(s, elem, field);
    if (a == nullptr || mxGetClassID_800(a) != mxUINT8_CLASS) return false;
    // The first test bounds index before the product is formed; the second requires the whole slot
    // to lie inside the array. Example: a 24-byte array with len 8 accepts index 0 to 2 and
    // rejects 3, since 4 x 8 = 32 > 24.
    if (len != 0 && (index > numel(a) / len || (index + 1) * len > numel(a))) return false;
    if (len > 0) std::memcpy(static_cast<uint8_t*>(mxGetData_800(a)) + index * len, src, len);
    return true;
}

bool simstate_restore_data_at(void* dst, const mxArray* s, size_t elem, int field, size_t index,
                              size_t len) {
    const mxArray* a = field_of(s, elem, field);
    if (a == nullptr || mxGetClassID_800(a) != mxUINT8_CLASS) return false;
    if (len != 0 && (index > numel(a) / len || (index + 1) * len > numel(a))) return false;
    // Same bounds as the cache variant; len 0 succeeds without copying or checking index.
    if (len > 0) std::memcpy(dst, static_cast<const uint8_t*>(mxGetData_800(a)) + index * len, len);
    return true;
}

bool simstate_cache_bitfield_cell(mxArray* s, size_t elem, int field, size_t index,
                                  uint32_t value) {
    const mxArray* c = field_of(s, elem, field);
    // index is a linear index over the cell's elements; an index at or past the cell's count
    // returns false.
    if (c == nullptr || mxGetClassID_800(c) != mxCELL_CLASS || index >= numel(c)) return false;
    mxSetCell_800(const_cast<mxArray*>(c), index,
                  mxCreateDoubleScalar_800(static_cast<double>(value)));
    return true;
}

bool simstate_extract_bitfield_cell(uint32_t* out, const mxArray* s, size_t elem, int field,
                                    size_t index, unsigned bits) {
    const mxArray* c = field_of(s, elem, field);
    if (c == nullptr || mxGetClassID_800(c) != mxCELL_CLASS || index >= numel(c)) return false;
    const mxArray* a = mxGetCell_800(c, index);
    return is_real_scalar(a) && low_bits(mxGetScalar_800(a), bits, out);
}

mxArray* simstate_disallowed_blocks(const SimStateDisallowedRow* rows, size_t n) {
    // No rows gives nullptr, which is passed on as the disallowed-data field.
    if (n == 0) return nullptr;
    mxArray* c = mxCreateCellMatrix_800(n, 3);
    for (size_t r = 0; r < n; ++r) {
        const mxArray* values[3] = {mxCreateString_800(rows[r].blockClass),
                                    mxCreateString_800(rows[r].key),
                                    mxCreateDoubleScalar_800(rows[r].value)};
        for (size_t col = 0; col < 3; ++col) {
            // Each value is placed by (row, column) subscript, giving n rows of class, key and
            // value.
            const size_t subs[2] = {r, col};
            mxSetCell_800(c, mxCalcSingleSubscript_800(c, 2, subs),
                          const_cast<mxArray*>(values[col]));
        }
    }
    return c;
}

mxArray* simstate_get_dwork(const SimStateDWorkLayout& layout, const void* blockIo,
                            const void* work) {
    // Only the first two of the three named fields are filled here: block I/O in field 0 and the
    // piece struct in field 1.
    const char* names[3] = {layout.fieldNames[0], layout.fieldNames[1], layout.fieldNames[2]};
    mxArray* dw = mxCreateStructMatrix_800(1, 1, 3, names);
    simstate_cache_data(dw, 0, 0, blockIo, layout.blockIoSize);
    // Each piece becomes one field of a nested struct, named by the layout and filled from work
    // plus the piece's offset.
    std::vector<const char*> piece_names(layout.pieceCount);
    for (size_t i = 0; i < layout.pieceCount; ++i) piece_names[i] = layout.pieces[i].name;
    mxArray* rtdw =
        mxCreateStructMatrix_800(1, 1, static_cast<int>(layout.pieceCount), piece_names.data());
    for (size_t i = 0; i < layout.pieceCount; ++i) {
        const SimStatePiece& p = layout.pieces[i];
        simstate_cache_data(rtdw, 0, static_cast<int>(i),
                            static_cast<const uint8_t*>(work) + p.offset, p.size);
    }
    mxSetFieldByNumber_800(dw, 0, 1, rtdw);
    return dw;
}

const char* simstate_set_dwork(const SimStateDWorkLayout& layout, const mxArray* value,
                               void* blockIo, void* work) {
    // Only the first two fields are read later, so a struct with extra fields is accepted.
    if (value == nullptr || mxGetClassID_800(value) != mxSTRUCT_CLASS || numel(value) != 1 ||
        mxGetNumberOfFields(value) < 2) {
        return text("SimState field \"mdlrefDW\" is not a 1 x 1 struct of block I/O and work data");
    }
    if (!is_bytes(field_of(value, 0, 0), layout.blockIoSize)) {
        return text("SimState block I/O \"%s\" is not a uint8 array of %zu bytes",
                    layout.fieldNames[0], layout.blockIoSize);
    }
    const mxArray* rtdw = field_of(value, 0, 1);
    // The piece count must match exactly; pieces are taken by position, not by field name.
    if (rtdw == nullptr || mxGetClassID_800(rtdw) != mxSTRUCT_CLASS || numel(rtdw) != 1 ||
        static_cast<size_t>(mxGetNumberOfFields(rtdw)) != layout.pieceCount) {
        return text("SimState work data \"%s\" is not a 1 x 1 struct of %zu pieces",
                    layout.fieldNames[1], layout.pieceCount);
    }
    for (size_t i = 0; i < layout.pieceCount; ++i) {
        if (!is_bytes(field_of(rtdw, 0, static_cast<int>(i)), layout.pieces[i].size)) {
            return text("SimState work piece \"%s\" is not a uint8 array of %zu bytes",
                        layout.pieces[i].name, layout.pieces[i].size);
        }
    }
    // The block I/O record and every piece of whole 8-byte words hold the model's reals
    // (signals, held values, mode areas, flags kept as reals), which it reads as they stand: a
    // NaN or infinity there would run on into every output. Checked here, for every module.
    if (const char* e = nonfinite_word(field_of(value, 0, 0), "block I/O", layout.fieldNames[0]))
        return e;
    for (size_t i = 0; i < layout.pieceCount; ++i) {
        if (const char* e = nonfinite_word(field_of(rtdw, 0, static_cast<int>(i)), "work piece",
                                           layout.pieces[i].name))
            return e;
    }
    // Everything matches: copy, in the saved order.
    simstate_restore_data(blockIo, value, 0, 0, layout.blockIoSize);
    for (size_t i = 0; i < layout.pieceCount; ++i) {
        const SimStatePiece& p = layout.pieces[i];
        simstate_restore_data(static_cast<uint8_t*>(work) + p.offset, rtdw, 0, static_cast<int>(i),
                              p.size);
    }
    return nullptr;
}

void simstate_register_checksum(SimStruct* S, const char* model, const uint32_t words[4]) {
    slmrModelRefRegisterSimStateChecksum(S, model, words);
}

// The order of the names fixes the field numbers used throughout: 0 states, 1 work data, 2
// disallowed rows, 3 tNext, 4 tNextTid.
const char* const kSimStateFieldNames[5] = {"localX", "mdlrefDW", "disallowedStateData", "tNext",
                                            "tNextTid"};

mxArray* simstate_build(SimStruct* S, mxArray* dwork, mxArray* disallowed) {
    const char* names[5];
    for (int i = 0; i < 5; ++i) names[i] = kSimStateFieldNames[i];
    mxArray* s = mxCreateStructMatrix_800(1, 1, 5, names);
    const size_t n = static_cast<size_t>(S->sizes[kSizesContStates]);
    // States are stored as raw bytes, 8 per double; three states give a 1 x 24 uint8 row.
    mxArray* x = mxCreateNumericMatrix_800(1, 8 * n, mxUINT8_CLASS, mxREAL);
    if (n > 0) std::memcpy(mxGetData_800(x), S->statesInfo->contStates, 8 * n);
    mxSetFieldByNumber_800(s, 0, 0, x);
    mxSetFieldByNumber_800(s, 0, 1, dwork);
    mxSetFieldByNumber_800(s, 0, 2, disallowed);
    mxSetFieldByNumber_800(s, 0, 3, mxCreateDoubleScalar_800(S->statesInfo->aux->tNext));
    mxSetFieldByNumber_800(
        s, 0, 4, mxCreateDoubleScalar_800(static_cast<double>(S->statesInfo->aux->tNextTid)));
    return s;
}

const char* simstate_record_missing(SimStruct* S, const char* what) {
    const SsStatesInfo* info = S->statesInfo;
    // The state array is required only when the block has states; with zero states a NULL array
    // passes.
    if (info == nullptr || (S->sizes[kSizesContStates] > 0 && info->contStates == nullptr)) {
        return text(
            "SimState %s while the host's record has no array for the block's %d "
            "continuous states",
            what, S->sizes[kSizesContStates]);
    }
    if (info->aux == nullptr)
        return text("SimState %s while the host's record has no next hit", what);
    return nullptr;
}

const char* simstate_check(SimStruct* S, const mxArray* value) {
    // The host record is checked first because simstate_apply writes through contStates and aux.
    if (const char* e = simstate_record_missing(S, "restored")) return e;
    if (value == nullptr || mxGetClassID_800(value) != mxSTRUCT_CLASS || numel(value) != 1 ||
        mxGetNumberOfFields(value) != 5) {
        return text("SimState value of block '%s' is not a 1 x 1 struct of 5 fields",
                    S->path ? S->path : (S->modelName ? S->modelName : ""));
    }
    // Names must match in order as well as in count; the same five names in another order are
    // rejected.
    for (int i = 0; i < 5; ++i) {
        const char* name = mxGetFieldNameByNumber(value, i);
        if (name == nullptr || std::strcmp(name, kSimStateFieldNames[i]) != 0) {
            return text("SimState field %d is not \"%s\"", i + 1, kSimStateFieldNames[i]);
        }
    }
    const size_t bytes = 8 * static_cast<size_t>(S->sizes[kSizesContStates]);
    if (!is_bytes(field_of(value, 0, 0), bytes)) {
        return text("SimState field \"localX\" is not a uint8 array of %zu bytes", bytes);
    }
    // States the solver could not start from: NaN or infinite.
    const auto* x = static_cast<const unsigned char*>(mxGetData_800(field_of(value, 0, 0)));
    double v;
    if (const size_t i = first_nonfinite(x, bytes / 8, &v); i < bytes / 8) {
        return text("SimState field \"localX\" holds the non-finite value %g in state %zu", v, i);
    }
    const mxArray* tnext = field_of(value, 0, 3);
    if (!is_real_scalar(tnext)) {
        return text("SimState field \"tNext\" is not a real double scalar");
    }
    // tNext must be finite; no other range is imposed on it here.
    if (!std::isfinite(mxGetScalar_800(tnext))) {
        return text("SimState field \"tNext\" holds the non-finite time %g",
                    mxGetScalar_800(tnext));
    }
    const mxArray* tid = field_of(value, 0, 4);
    if (!is_real_scalar(tid)) {
        return text("SimState field \"tNextTid\" is not a real double scalar");
    }
    // The task id is the host's, numbering its tasks, which may be more than the block's own
    // rates: the module only keeps it a whole number the record's int holds. The host checks
    // it against its tasks.
    const double t = mxGetScalar_800(tid);
    constexpr double kMaxTid = 2147483647.0;
    // The negated test also rejects NaN, since every comparison with NaN is false. Example: 3.0
    // passes, while 3.5 and -1 fail.
    if (!(t >= 0.0 && t <= kMaxTid && t == std::floor(t))) {
        // The shortest text that reads back as t: six digits would show 1.0000000001 as "1" and
        // 2147483648 as "2.14748e+09", both seemingly task ids.
        char shown[32];
        *std::to_chars(shown, shown + sizeof shown - 1, t).ptr = '\0';
        return text(
            "SimState field \"tNextTid\" holds %s, not a task id (a whole number from 0 "
            "to %.0f)",
            shown, kMaxTid);
    }
    return nullptr;
}

void simstate_apply(SimStruct* S, const mxArray* value) {
    // tNext and tNextTid are read without checks, so simstate_check must have passed for this
    // value before this call.
    const size_t bytes = 8 * static_cast<size_t>(S->sizes[kSizesContStates]);
    simstate_restore_data(S->statesInfo->contStates, value, 0, 0, bytes);
    S->statesInfo->aux->tNext = mxGetScalar_800(mxGetFieldByNumber_800(value, 0, 3));
    S->statesInfo->aux->tNextTid =
        static_cast<int>(mxGetScalar_800(mxGetFieldByNumber_800(value, 0, 4)));
}

mxArray* simstate_get(SimStruct* S, const SimStateModule& m) {
    // The instance lives in the host's work memory; its block I/O and work areas sit at the
    // module's offsets.
    const auto* inst = static_cast<const uint8_t*>(S->workMem.data);
    if (inst == nullptr) {
        sfcn_set_error_formatted(S, "%s: SimState requested before the block has its work memory",
                                 m.model);
        return nullptr;
    }
    if (const char* e = simstate_record_missing(S, "requested")) {
        sfcn_set_error_formatted(S, "%s: %s", m.model, e);
        return nullptr;
    }
    mxArray* dwork = simstate_get_dwork(m.layout, inst + m.blockIoOffset, inst + m.workOffset);
    return simstate_build(S, dwork, simstate_disallowed_blocks(m.disallowed, m.disallowedCount));
}

void simstate_set(SimStruct* S, const SimStateModule& m, const mxArray* value) {
    auto* inst = static_cast<uint8_t*>(S->workMem.data);
    if (inst == nullptr) {
        sfcn_set_error_formatted(S, "%s: SimState restored before the block has its work memory",
                                 m.model);
        return;
    }
    // The check's result is acted on only after the copy is made; a failed check skips the decode
    // and the module check.
    const char* err = simstate_check(S, value);
    // Decoded into a copy first, so that values the model cannot run from change nothing.
    std::vector<uint8_t> restored(inst, inst + m.instanceSize);
    if (err == nullptr)
        err = simstate_set_dwork(m.layout, mxGetFieldByNumber_800(value, 0, 1),
                                 restored.data() + m.blockIoOffset, restored.data() + m.workOffset);
    // The module's check sees the decoded copy and the incoming state bytes, before anything in
    // the instance is written.
    if (err == nullptr && m.checkRestored != nullptr)
        err = m.checkRestored(restored.data(), mxGetData_800(mxGetFieldByNumber_800(value, 0, 0)));
    if (err != nullptr) {
        sfcn_set_error_formatted(S, "%s: %s", m.model, err);
        return;
    }
    // Only the block I/O and work ranges are copied back; the rest of the copy is discarded.
    std::memcpy(inst + m.blockIoOffset, restored.data() + m.blockIoOffset, m.layout.blockIoSize);
    std::memcpy(inst + m.workOffset, restored.data() + m.workOffset, m.workSize);
    // The host's states and next hit are written last, after the instance, and only when every
    // check passed.
    simstate_apply(S, value);
}

}  // namespace msp::bridge
