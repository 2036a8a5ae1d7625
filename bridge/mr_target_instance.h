#pragma once
// What the target frame's work-memory instance holds beyond the frame's own records, and the
// steps that every module over it repeats: the plant's own work record placed after the
// frame's records, the SimState of the whole instance, and the held signs of signal-flow
// modes with their comparison entries.
#include <cstddef>
#include <cstdint>

#include "bridge/mr_simstate.h"
#include "bridge/mr_target.h"
#include "host/mx.h"
#include "host/simstruct.h"

// --- The plant's work record --------------------------------------------------------------
// Byte offset of the plant's record in the block's work memory (8-byte aligned) and the work
// memory a module with a plant record of plant_bytes asks for.
int64_t mr_target_plant_offset(const MrTargetModel& model);
int64_t mr_target_instance_size(const MrTargetModel& model, int64_t plant_bytes);
// Where the records were laid out with it (inline: the plants' passes ask at every call).
inline void* mr_target_plant_work(MrTargetRecords* r) { return r->plant_work; }
template <class T>
T* mr_target_plant(MrTargetRecords* r) {
    return static_cast<T*>(mr_target_plant_work(r));
}

// --- SimState -------------------------------------------------------------------------------
// Where a saved work-data piece lives: in the plant's record at a byte offset, or in the mode
// area (8 bytes a value, at least 8) or int32 area (4 bytes a value, at least 4) of simulator
// `at`.
enum class MrPieceFrom : uint8_t { Plant, SlotModes, SlotInts };
struct MrTargetPiece {
    const char* name;  // "mdlrefDW->rtdw." and a token
    MrPieceFrom from;
    int32_t at;
    uint32_t size;
};
struct MrTargetSimState {
    int32_t block_io_words;  // the leading block I/O words saved as "rtb"
    const MrTargetPiece* pieces;
    int32_t piece_count;
    const msp::bridge::SimStateDisallowedRow* disallowed;
    int32_t disallowed_count;
    size_t plant_bytes;  // size of the plant's record
    // Checks a decoded value before anything is restored: nullptr, or why the block cannot
    // run from it. The plant's record is a copy with the decoded pieces in place.
    const char* (*check)(const double* block_io, const void* plant, const double* states);
    // Runs after a restore (the plant's own follow-up, e.g. held values); may be null.
    void (*restored)(MrTargetRecords* r);
    // The name of the empty third field of "mdlrefDW", which the protected model fixes.
    const char* zero_crossings_name = "NULL->rtzce";
};

// Where piece p of the block lives.
void* mr_target_piece_address(MrTargetRecords* r, const MrTargetPiece& p);

// The block's "mdlrefDW" value (block I/O and work pieces), and its restore: a text when the
// value does not fit the layout (then nothing changes), else nullptr with both records copied.
mxArray* mr_target_get_dwork(MrTargetRecords* r, const MrTargetSimState& layout);
const char* mr_target_set_dwork(MrTargetRecords* r, const mxArray* value,
                                const MrTargetSimState& layout);

// The five-field SimState value of the block; nullptr with the error status set when the
// block has no instance.
mxArray* mr_target_get_simstate(SimStruct* S, const MrTargetSimState& layout);
// Restores states, next hit, block I/O and work pieces only when the whole value fits the
// layout and passes the plant's check; otherwise sets the error status and changes nothing.
void mr_target_set_simstate(SimStruct* S, const mxArray* value, const MrTargetSimState& layout);

// Makes simulator k start its next outputs call by re-initialising from the restored work
// areas, as after a restore of its own state: a switched-linear network then linearises again
// at the saved point, so that the restored run computes exactly what the saving run did.
// For a plant's `restored` step; nothing for a simulator that is absent or has no such state.
void mr_target_restart_from_work(MrTargetRecords* r, int32_t k);

// --- Held signs -----------------------------------------------------------------------------
// The sign mode of v: 1, -1, or 0 (also for NaN).
int32_t mr_sign_mode(double v);
// A sign held between major steps: when `sample` holds, the mode takes the sign of v and the
// block I/O word shows it as a real; otherwise both keep their values.
void mr_hold_sign(bool sample, double v, int32_t* mode, double* word);
// A comparison entry: when the word differs from its held value (all eight bytes), the held
// value takes it and the host's mode-change byte is set. True when it changed.
bool mr_compare_held(SimStruct* S, double word, double* held);
