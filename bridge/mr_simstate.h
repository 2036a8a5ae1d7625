#pragma once
// SimState routines shared by every module: raw byte blocks and bit fields in host struct
// arrays, the disallowed-state list, the checksum registration and the five-field SimState
// record. The restore side checks shape and class before touching anything, so a malformed
// value is refused with a text instead of corrupting the instance.
#include <cstddef>
#include <cstdint>

#include "host/mx.h"
#include "host/simstruct.h"

namespace msp::bridge {

// --- Byte blocks and bit fields -------------------------------------------------------
// Stores len raw bytes as a new 1 x len uint8 array in field `field` of element `elem`.
void simstate_cache_data(mxArray* s, size_t elem, int field, const void* src, size_t len);
// Copies len bytes out of a uint8 field of len elements (of any shape); false (dst untouched)
// on any mismatch.
bool simstate_restore_data(void* dst, const mxArray* s, size_t elem, int field, size_t len);
void simstate_cache_bitfield(mxArray* s, size_t elem, int field, uint32_t value);
bool simstate_extract_bitfield(uint32_t* out, const mxArray* s, size_t elem, int field,
                               unsigned bits);
// Byte block at position index x len of an existing uint8 field.
bool simstate_cache_data_at(mxArray* s, size_t elem, int field, size_t index, const void* src,
                            size_t len);
bool simstate_restore_data_at(void* dst, const mxArray* s, size_t elem, int field, size_t index,
                              size_t len);
// Double scalar in cell `index` of the cell array in the field.
bool simstate_cache_bitfield_cell(mxArray* s, size_t elem, int field, size_t index, uint32_t value);
bool simstate_extract_bitfield_cell(uint32_t* out, const mxArray* s, size_t elem, int field,
                                    size_t index, unsigned bits);

// --- Records of a module ----------------------------------------------------------------
// One row of the disallowed-state list.
struct SimStateDisallowedRow {
    const char* blockClass;
    const char* key;
    double value;
};
// The n x 3 cell {class, key, value}; nullptr (an empty field) when n is 0.
mxArray* simstate_disallowed_blocks(const SimStateDisallowedRow* rows, size_t n);

// One raw piece of a work record in the "mdlrefDW" value.
struct SimStatePiece {
    const char* name;
    size_t offset;  // into the work record
    size_t size;
};
// Layout of a module's "mdlrefDW" value: {block I/O bytes, work pieces, empty third field}.
struct SimStateDWorkLayout {
    const char* fieldNames[3];
    size_t blockIoSize;
    const SimStatePiece* pieces;
    size_t pieceCount;
};
mxArray* simstate_get_dwork(const SimStateDWorkLayout& layout, const void* blockIo,
                            const void* work);
// Restores into the caller's records only when every part matches the layout and every real
// is finite (the block I/O and each piece of whole 8-byte words are read as doubles);
// otherwise returns a text naming the first mismatch and leaves both records unchanged.
const char* simstate_set_dwork(const SimStateDWorkLayout& layout, const mxArray* value,
                               void* blockIo, void* work);

void simstate_register_checksum(SimStruct* S, const char* model, const uint32_t words[4]);

// --- The five-field record ------------------------------------------------------------
extern const char* const kSimStateFieldNames[5];

// Builds {"localX", "mdlrefDW", "disallowedStateData", "tNext", "tNextTid"} from the block's
// states (sizes entry 0) and next hit; takes ownership of the two prepared values.
mxArray* simstate_build(SimStruct* S, mxArray* dwork, mxArray* disallowed);

// Why the host's record cannot carry the block's SimState (`what` is "requested" or
// "restored"): no array for its continuous states or no next-hit record. nullptr when it can.
const char* simstate_record_missing(SimStruct* S, const char* what);

// Checks a SimState value against the block: a struct of the five fields, "localX" of the
// block's state bytes, scalar "tNext" and "tNextTid". nullptr when it matches, else the text.
const char* simstate_check(SimStruct* S, const mxArray* value);
// Restores states and next hit from a value that passed simstate_check.
void simstate_apply(SimStruct* S, const mxArray* value);

// --- A module's SimState, from its table of pieces ------------------------------------
// Where a module's instance (the block's work memory) keeps the two records of "mdlrefDW",
// and what the module accepts on restore. A plant describes itself with one of these.
struct SimStateModule {
    const char* model;  // prefixes every error text: "<model>: ..."
    SimStateDWorkLayout layout;
    size_t instanceSize;   // bytes of the instance record
    size_t blockIoOffset;  // the block I/O record (layout.blockIoSize bytes) in the instance
    size_t workOffset;     // the work record in the instance
    size_t workSize;
    const SimStateDisallowedRow* disallowed;  // none: the field stays empty
    size_t disallowedCount;
    // The module's check of a decoded copy of its instance record and the restored continuous
    // states (the bytes of the value's first field): nullptr when the model can run from them,
    // else the reason. Null: every value of the right shape is accepted.
    const char* (*checkRestored)(const void* instance, const void* states);
};

// Flag 144: the five-field value of the block whose instance is in its work memory (sets the
// error status and returns nullptr before the block has work memory).
mxArray* simstate_get(SimStruct* S, const SimStateModule& module);
// Flag 145: checks the whole value, decodes it into a copy of the instance and runs the
// module's check before anything of the block changes; on any failure the block is left as
// it was and the error status names the reason.
void simstate_set(SimStruct* S, const SimStateModule& module, const mxArray* value);

}  // namespace msp::bridge
