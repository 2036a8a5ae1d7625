// The host's generic callback: answers the codes the modules use and records them.
#include <cstring>

#include "host/driver/host_block.h"

namespace msp {

int HostBlock::generic(SimStruct* S, int code, int iarg, void* parg) {
    auto* self = static_cast<HostBlock*>(S->userData);
    // A SimState comes over at every save for as long as the block runs: counted, not listed,
    // or a block saved at every step would grow its record by one entry a save.
    if (code == kSsGcbSimStateHandover)
        ++self->reg_.simstate_handovers;
    else
        self->reg_.calls.emplace_back(code, iarg);
    return self->answer(S, code, iarg, parg);
}

namespace {
template <class T>
void write(void* p, T v) {
    if (p) std::memcpy(p, &v, sizeof v);
}
template <class T>
T read(const void* p, T dflt = T{}) {
    if (!p) return dflt;
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
ZcEntry* zc_entry(Registration& r, int k) {
    return (k >= 0 && static_cast<size_t>(k) < r.zc.size()) ? &r.zc[static_cast<size_t>(k)]
                                                            : nullptr;
}

// The record is the module's: copy what we keep.
void copy_identifier_table(Registration& r, const SsIdentifierTable& t) {
    r.id_table_model = t.model ? t.model : "";
    r.id_table.clear();
    for (int k = 0; k < t.count && t.entries; ++k) {
        const SsIdentifierEntry& e = t.entries[k];
        r.id_table.push_back({e.text ? e.text : "", e.kind, e.word, e.model ? e.model : ""});
    }
}

// A zero-crossing signal added, or one of its fields set or asked for.
void zc_signal(Registration& r, int code, int iarg, void* parg) {
    if (code == kSsGcbZcSignalAdd) {
        r.zc.emplace_back();
        write(parg, static_cast<int>(r.zc.size()) - 1);
        return;
    }
    ZcEntry* z = zc_entry(r, iarg);
    if (!z) return;
    switch (code) {
        case kSsGcbZcSignalName:
            z->name = parg ? static_cast<const char*>(parg) : "";
            break;
        case kSsGcbZcSignalWidth:
            z->width = read<int>(parg);
            break;
        case kSsGcbZcSignalEventMask:
            z->event_mask = read<int>(parg);
            break;
        case kSsGcbZcSignalEventMaskQuery:
            write(parg, static_cast<unsigned char>(z->event_mask));
            break;
        case kSsGcbZcSignalOption184:
            z->option184 = read<int>(parg);
            break;
        case kSsGcbZcSignalOption188:
            z->option188 = read<int>(parg);
            break;
        default:
            break;
    }
}

// The unit's id, by the units registered so far; a unit the options reject gets the rejection.
void take_unit(Registration& r, SsUnitRecord& rec, const std::string& reject) {
    const std::string unit = rec.unit ? rec.unit : "";
    if (!reject.empty() && unit == reject) {
        rec.id = kSsGcbRejected;
        return;
    }
    // Ids start at 1 so that a cleared unit field (0) reads as "no unit".
    size_t k = 0;
    while (k < r.units.size() && r.units[k] != unit) ++k;
    if (k == r.units.size()) r.units.push_back(unit);
    rec.id = static_cast<int>(k) + 1;
}
}  // namespace

int HostBlock::answer(SimStruct*, int code, int iarg, void* parg) {
    Registration& r = reg_;
    switch (code) {
        case kSsGcbRegistrationStart:
            return opt_.answer362;
        case kSsGcbIdentifierTable:
            if (!parg) return 0;
            copy_identifier_table(r, *static_cast<const SsIdentifierTable*>(parg));
            return opt_.answer72;
        case kSsGcbWorkWidthsQuery:
            return opt_.answer74;
        case kSsGcbSystemRanWord:
            write(parg, opt_.system_ran_word);
            return 0;
        case kSsGcbSystemTid:
            write(parg, opt_.system_tid);
            return 0;
        case kSsGcbMappingInfo:
            r.mapping = parg;
            return 0;
        case kSsGcbHeldSignal:
            if (parg) r.held_signals.push_back(read<SsHeldSignal>(parg));
            return iarg == 0 ? 1 : 0;
        case kSsGcbInputDataType:
            r.input_data_types[iarg] = read<int>(parg);
            return 0;
        case kSsGcbOutputDataType:
            r.output_data_types[iarg] = read<int>(parg);
            return 0;
        case kSsGcbWorkMemIndex:
            // By default the next index: generic() has listed this call already, so the first
            // query gets 0.
            return opt_.answer132 >= 0 || opt_.answer132 == kSsGcbRejected
                       ? opt_.answer132
                       : r.count(kSsGcbWorkMemIndex) - 1;
        case kSsGcbSimStateHandover: {
            auto* value = static_cast<mxArray*>(parg);
            if (value) host::keep(value);
            set_simstate(value);
            return 0;
        }
        case kSsGcbZcSignalAdd:
        case kSsGcbZcSignalName:
        case kSsGcbZcSignalWidth:
        case kSsGcbZcSignalEventMask:
        case kSsGcbZcSignalEventMaskQuery:
        case kSsGcbZcSignalOption184:
        case kSsGcbZcSignalOption188:
            zc_signal(r, code, iarg, parg);
            return 0;
        case kSsGcbIdentifierTableProbe:
            write(parg, static_cast<unsigned char>(0));
            return 0;
        case kSsGcbVersionText:
            r.version = parg ? static_cast<const char*>(parg) : "";
            return 0;
        case kSsGcbOption302:
            r.option302 = iarg;
            return 1;
        case kSsGcbUnit:
            if (parg) take_unit(r, *static_cast<SsUnitRecord*>(parg), opt_.reject_unit);
            return 0;
        case kSsGcbDiagnostic:
            r.diagnostic = parg;
            return 0;
        default:
            return 0;  // recorded in calls; no answer
    }
}

}  // namespace msp
