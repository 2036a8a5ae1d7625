// The plant's work record, the instance's SimState and the held signs.
#include "bridge/mr_target_instance.h"

#include <cmath>
#include <algorithm>
#include <cstring>
#include <vector>

#include "bridge/sfcn_errors.h"
#include "bridge/sfcn_frame.h"
#include "bridge/sfcn_services.h"
#include "runtime/engine/ne_snapshot.h"
#include "runtime/simulator/ne_simulator_calls.h"

using namespace msp::bridge;

int64_t mr_target_instance_size(const MrTargetModel& model, int64_t plant_bytes) {
    return mr_target_plant_offset(model) + plant_bytes;
}

namespace {

// The saved pieces gathered into one contiguous staging record, in layout order, so that the
// shared "mdlrefDW" routines see one work record.
struct Staging {
    std::vector<SimStatePiece> pieces;
    std::vector<unsigned char> bytes;
    SimStateDWorkLayout layout{};

    explicit Staging(const MrTargetSimState& l) {
        size_t offset = 0;
        for (int32_t i = 0; i < l.piece_count; ++i) {
            pieces.push_back({l.pieces[i].name, offset, l.pieces[i].size});
            offset += l.pieces[i].size;
        }
        bytes.assign(offset, 0);
        layout = {{"rtb", "rtdw", l.zero_crossings_name},
                  8 * static_cast<size_t>(l.block_io_words),
                  pieces.data(),
                  pieces.size()};
    }
};

unsigned char* piece_address(MrTargetRecords* r, unsigned char* plant, const MrTargetPiece& p) {
    switch (p.from) {
        case MrPieceFrom::Plant:
            return plant + p.at;
        case MrPieceFrom::SlotModes:
            return reinterpret_cast<unsigned char*>(mr_target_slot_modes(r, p.at));
        case MrPieceFrom::SlotInts:
            return reinterpret_cast<unsigned char*>(mr_target_slot_ints(r, p.at));
    }
    return nullptr;
}

}  // namespace

void* mr_target_piece_address(MrTargetRecords* r, const MrTargetPiece& p) {
    return piece_address(r, static_cast<unsigned char*>(mr_target_plant_work(r)), p);
}

namespace {

// Copies between the instance and the staging record; to_staging chooses the direction.
void transfer(MrTargetRecords* r, unsigned char* plant, const MrTargetSimState& l, Staging& st,
              bool to_staging) {
    for (int32_t i = 0; i < l.piece_count; ++i) {
        unsigned char* live = piece_address(r, plant, l.pieces[i]);
        unsigned char* saved = st.bytes.data() + st.pieces[i].offset;
        if (to_staging)
            std::memcpy(saved, live, l.pieces[i].size);
        else
            std::memcpy(live, saved, l.pieces[i].size);
    }
}

MrTargetRecords* instance_of(SimStruct* S, const char* what) {
    if (MrTargetRecords* r = mr_target_set_up_records(S)) return r;
    sfcn_set_error_formatted(S, "SimState %s before the block has its work memory", what);
    return nullptr;
}

// The host's step kind and status bytes around the outputs passes a restore runs: they are
// major steps, as the host's first outputs call of a run is, whatever step the host restores
// in, and whatever they asked of the host (a reset, a mode change) is withdrawn after them.
class RestorePasses {
public:
    explicit RestorePasses(SimStruct* S) : info_(S->mdlInfo) {
        if (info_ == nullptr) return;
        std::memcpy(bytes_, info_->statusBytes, sizeof bytes_);
        step_ = info_->simStep;
        info_->simStep = 1;
    }
    ~RestorePasses() {
        if (info_ == nullptr) return;
        std::memcpy(info_->statusBytes, bytes_, sizeof bytes_);
        info_->simStep = step_;
    }
    RestorePasses(const RestorePasses&) = delete;
    RestorePasses& operator=(const RestorePasses&) = delete;

private:
    SsModelInfo* info_;
    uint8_t bytes_[sizeof(SsModelInfo::statusBytes)] = {};
    int step_ = 0;
};

// Whether some simulator has yet to run its first outputs call: its own SimState says it is
// not initialised.
bool first_outputs_due(MrTargetRecords* r) {
    for (int32_t k = 0; k < r->model->simulator_count; ++k) {
        const MrSimSlot& slot = r->slots[k];
        NeSimInstance* s = slot.simulator;
        if (!slot.ready || s == nullptr || s->op25_simstate_get == nullptr) continue;
        NeSnapshot* own = s->op25_simstate_get(s);
        const bool due = own != nullptr && own->int_count > 0 && own->ints[0] == 0;
        ne_snapshot_free(own);
        if (due) return true;
    }
    return false;
}

// One outputs pass at the restored values makes them the simulators' own (each keeps the
// states of its last outputs call); the restored values are put back after it, so that the
// restored run goes on as the saving run did.
void settle_simulators(SimStruct* S, MrTargetRecords* r, const std::vector<double>& block_io,
                       const MrTargetSimState& l, Staging& st) {
    double* x = S->statesInfo->contStates;
    const std::vector<double> states(x, x + S->sizes[kSizesContStates]);
    mr_target_outputs(r, x);
    std::copy(states.begin(), states.end(), x);
    std::memcpy(r->block_io, block_io.data(), sizeof(double) * block_io.size());
    transfer(r, static_cast<unsigned char*>(mr_target_plant_work(r)), l, st, false);
}

}  // namespace

mxArray* mr_target_get_dwork(MrTargetRecords* r, const MrTargetSimState& l) {
    Staging st(l);
    auto* plant = static_cast<unsigned char*>(mr_target_plant_work(r));
    transfer(r, plant, l, st, true);
    return simstate_get_dwork(st.layout, r->block_io, st.bytes.data());
}

const char* mr_target_set_dwork(MrTargetRecords* r, const mxArray* value,
                                const MrTargetSimState& l) {
    Staging st(l);
    auto* plant = static_cast<unsigned char*>(mr_target_plant_work(r));
    transfer(r, plant, l, st, true);
    std::vector<double> block_io(r->block_io, r->block_io + l.block_io_words);
    if (const char* err = simstate_set_dwork(st.layout, value, block_io.data(), st.bytes.data()))
        return err;
    std::memcpy(r->block_io, block_io.data(), sizeof(double) * block_io.size());
    transfer(r, plant, l, st, false);
    return nullptr;
}

mxArray* mr_target_get_simstate(SimStruct* S, const MrTargetSimState& l) {
    MrTargetRecords* r = instance_of(S, "requested");
    if (r == nullptr) return nullptr;
    if (const char* e = simstate_record_missing(S, "requested")) {
        sfcn_set_error_formatted(S, "%s", e);
        return nullptr;
    }
    return simstate_build(S, mr_target_get_dwork(r, l),
                          simstate_disallowed_blocks(l.disallowed, l.disallowed_count));
}

void mr_target_set_simstate(SimStruct* S, const mxArray* value, const MrTargetSimState& l) {
    MrTargetRecords* r = instance_of(S, "restored");
    if (r == nullptr) return;
    // Start gives the simulators their start values and terminate takes them away: a restore
    // outside the two would be undone, or go nowhere, while the host took it as done.
    bool started = false;
    for (int32_t k = 0; k < r->model->simulator_count; ++k)
        started = started || r->slots[k].data != nullptr;
    if (!started) {
        sfcn_set_error_status(S, "SimState restored while the block is not started");
        return;
    }
    // The settling passes read the input ports' records: without them nothing is restored.
    const int declared = sfcn_frame().num_inputs;
    const int held = S->inputs != nullptr ? S->sizes[kSizesInputs] : 0;
    if (held < declared) {
        sfcn_set_error_formatted(
            S, "SimState restored while the host's record holds %d of the block's %d input ports",
            held < 0 ? 0 : held, declared);
        return;
    }
    const char* err = simstate_check(S, value);
    // Decoded into copies first: a value that does not fit changes nothing.
    Staging st(l);
    auto* plant = static_cast<unsigned char*>(mr_target_plant_work(r));
    transfer(r, plant, l, st, true);
    std::vector<double> block_io(r->block_io, r->block_io + l.block_io_words);
    if (err == nullptr)
        err = simstate_set_dwork(st.layout, mxGetFieldByNumber_800(value, 0, 1), block_io.data(),
                                 st.bytes.data());
    if (err == nullptr && l.check != nullptr) {
        std::vector<unsigned char> decoded(plant, plant + l.plant_bytes);
        for (int32_t i = 0; i < l.piece_count; ++i)
            if (l.pieces[i].from == MrPieceFrom::Plant)
                std::memcpy(decoded.data() + l.pieces[i].at, st.bytes.data() + st.pieces[i].offset,
                            l.pieces[i].size);
        std::vector<double> states(static_cast<size_t>(S->sizes[kSizesContStates]));
        std::memcpy(states.data(), mxGetData_800(mxGetFieldByNumber_800(value, 0, 0)),
                    sizeof(double) * states.size());
        err = l.check(block_io.data(), decoded.data(), states.data());
    }
    if (err != nullptr) {
        sfcn_set_error_formatted(S, "%s", err);
        return;
    }
    const RestorePasses passes(S);
    // A simulator's first outputs call is its initial solve, whose targets are the start
    // values. A block restored before that call takes it first, on the values its start gave
    // it, as the saving run did: on the restored values it would solve them against start
    // values they need not meet, and warn of it. The restore then replaces what it solved.
    if (first_outputs_due(r)) mr_target_outputs(r, S->statesInfo->contStates);
    std::memcpy(r->block_io, block_io.data(), sizeof(double) * block_io.size());
    transfer(r, plant, l, st, false);
    simstate_apply(S, value);
    settle_simulators(S, r, block_io, l, st);
    if (l.restored != nullptr) l.restored(r);
}

void mr_target_restart_from_work(MrTargetRecords* r, int32_t k) {
    MrSimSlot& slot = r->slots[k];
    NeSimInstance* s = slot.simulator;
    if (s == nullptr || slot.tree == nullptr || s->op25_simstate_get == nullptr ||
        s->op26_simstate_set == nullptr)
        return;
    // Its own state put straight back: what changes is the request to re-initialise.
    NeSnapshot* own = s->op25_simstate_get(s);
    slot.root = ne_diag_tree_reset(slot.tree);
    if (s->op26_simstate_set(own, s, slot.tree) != 0 &&
        ne_status_is_unset(ssGetRoot(r->S)->errorStatus))
        sfcn_set_error_status(r->S, ne_diag_text_to_buffer(slot.root));
    ne_snapshot_free(own);
}

int32_t mr_sign_mode(double v) { return v > 0.0 ? 1 : (v < 0.0 ? -1 : 0); }

void mr_hold_sign(bool sample, double v, int32_t* mode, double* word) {
    if (!sample) return;
    *mode = mr_sign_mode(v);
    *word = static_cast<double>(*mode);
}

bool mr_compare_held(SimStruct* S, double word, double* held) {
    // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison): all eight bytes, as declared
    if (std::memcmp(&word, held, sizeof word) == 0) return false;
    *held = word;
    if (S->mdlInfo != nullptr) S->mdlInfo->statusBytes[kSsMiModeChangeByte] = 1;
    return true;
}
