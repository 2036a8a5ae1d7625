// The instance's mapping record over the target frame.
#include "bridge/mr_mapping.h"

#include <cstring>

MrModelMappingInfo* mr_mapping_fill(MrTargetRecords* r, const MrTargetSimState& layout,
                                    MrStaticMap* map, const MrMapTarget* targets,
                                    MrMappingCore* core, void** addresses) {
    // Zeroing the whole core first leaves every field not set below at zero or NULL: var_dims,
    // log_pointers, the second system_ran word and the rest of info.
    std::memset(static_cast<void*>(core), 0, sizeof *core);
    map->logging = &map->loggingPart;
    for (int32_t k = 0; k < map->loggingPart.count; ++k) map->loggingPart.flags[k] = 0;

    // Without the host's state array, State targets get NULL addresses instead of an offset from
    // NULL.
    double* states =
        r->S != nullptr && r->S->statesInfo != nullptr ? r->S->statesInfo->contStates : nullptr;
    for (int32_t k = 0; k < map->numAddresses; ++k) {
        const MrMapTarget& t = targets[k];
        void* a = nullptr;
        // A negative index, or a piece index at or past the layout's piece_count, leaves that
        // address NULL. State indices are not bounded above here.
        if (t.kind == MrMapTargetKind::State && states != nullptr && t.index >= 0)
            a = states + t.index;
        else if (t.kind == MrMapTargetKind::Piece && t.index >= 0 && t.index < layout.piece_count)
            a = mr_target_piece_address(r, layout.pieces[t.index]);
        addresses[k] = a;
    }

    // The frame's word is copied byte for byte into the first pointer slot; the second slot stays
    // zero from the memset.
    std::memcpy(&core->system_ran[0], &r->system_ran_word, sizeof r->system_ran_word);
    core->system_tids[0] = r->system_tid;
    core->system_tids[1] = r->task_id;
    core->task_id = r->task_id;
    core->logging = {core->system_ran, core->system_tids, &core->task_id};

    MrModelMappingInfo& m = core->info;
    m.version = kMrMappingVersion;
    m.staticMap = map;
    m.dataAddresses = addresses;
    m.logging = &core->logging;
    m.varDims = core->var_dims;
    m.logPointers = core->log_pointers;
    return &m;
}
