// Sizes registration from the module's frame, work widths, identifier table and checksum.
#include "runtime/foundation/core/ne_nonfinite.h"
#include "bridge/sfcn_callbacks.h"
#include "bridge/sfcn_frame.h"
#include "bridge/sfcn_ports.h"
#include "host/slmr.h"

namespace {

// Sim mode 1 leaves port units and types untouched and skips the identifier table.
bool sizes_only(const SimStruct* S) { return S->mdlInfo && S->mdlInfo->simMode == 1; }
bool has_callback(const SimStruct* S) { return S->mdlInfo && S->mdlInfo->genericFcn; }

// Unit through kSsGcbUnit: false when the host rejects it.
bool register_unit(SimStruct* S, SsPortRecord& port, int index, const char* unit) {
    // In sim mode 1 nothing is written. Otherwise the unit id and data type are reset to 0 before
    // the host is asked. A rejected id makes port registration fail, which ends sizes registration
    // with 0.
    if (sizes_only(S)) return true;
    port.unitId = 0;
    port.dataType = 0;
    if (!has_callback(S)) return true;  // no callback: no unit id to store
    SsUnitRecord rec{unit ? unit : "", 0};
    sfcn_gcb_call(S, kSsGcbUnit, index, &rec);
    if (rec.id == kSsGcbRejected) return false;
    port.unitId = rec.id;
    return true;
}

// The frame's inputs array must hold num_inputs entries. Any failing step returns false at once,
// leaving the later ports unregistered.
bool register_inputs(SimStruct* S, const SfcnFrame& f) {
    if (!S->setNumInputPorts || !S->setNumInputPorts(S, f.num_inputs)) return false;
    if (f.num_inputs > 0 && !S->inputs) return false;  // the host gave no port records
    for (int k = 0; k < f.num_inputs; ++k) {
        if (!sfcn_set_input_port_dims(S, k, 1)) return false;
        int dtype = 0;
        sfcn_gcb_call(S, kSsGcbInputDataType, k, &dtype);
        SsPortRecord& p = S->inputs[k];
        p.attr1 &= static_cast<uint8_t>(~kSsAttr1InputEarly);
        if (!register_unit(S, p, k, f.inputs[k].unit)) return false;
        sfcn_set_input_port_direct_feedthrough(S, k, 1);
        // A bit present in both masks ends up cleared, because the clear is applied after the set.
        p.attr1 = static_cast<uint8_t>((p.attr1 | kSsAttr1InputSet) & ~kSsAttr1InputCleared);
        p.attr1 = f.input_attr1_bits12_set ? static_cast<uint8_t>(p.attr1 | kSsAttr1InputBits12)
                                           : static_cast<uint8_t>(p.attr1 & ~kSsAttr1InputBits12);
        p.bufferWords[0] = p.bufferWords[1] = 0;
        p.sampleTime = p.offsetTime = 0.0;
    }
    return true;
}

// Follows the input order, but without direct feedthrough. It adds the port byte call and the
// optional triple call, and it clears the late attribute-1 bits as the last step for each port.
bool register_outputs(SimStruct* S, const SfcnFrame& f) {
    if (!S->setNumOutputPorts || !S->setNumOutputPorts(S, f.num_outputs)) return false;
    if (f.num_outputs > 0 && !S->outputs) return false;
    for (int k = 0; k < f.num_outputs; ++k) {
        if (!sfcn_set_output_port_dims(S, k, 1)) return false;
        int dtype = 0;
        sfcn_gcb_call(S, kSsGcbOutputDataType, k, &dtype);
        SsPortRecord& p = S->outputs[k];
        p.attr1 &= static_cast<uint8_t>(~kSsAttr1OutputEarly);
        if (!register_unit(S, p, k, f.outputs[k].unit)) return false;
        p.bufferWords[0] = p.bufferWords[1] = 0;
        p.sampleTime = p.offsetTime = 0.0;
        unsigned char zero = 0;
        sfcn_gcb_call(S, kSsGcbOutputPortByte, k, &zero);
        // Only the field bits of attribute byte 2 change; the frame value is masked, so bits
        // outside the field are ignored.
        p.attr2 = static_cast<uint8_t>((p.attr2 & ~kSsAttr2OutputField) |
                                       (f.output_attr2_field & kSsAttr2OutputField));
        if (f.output_code142) {
            unsigned char three[3] = {0, 0, 0};
            sfcn_gcb_call(S, kSsGcbOutputPortTriple, k, three);
        }
        p.attr1 &= static_cast<uint8_t>(~kSsAttr1OutputLate);
    }
    return true;
}

// One work-memory entry of the instance size, or none (asked with 0).
bool register_work_memory(SimStruct* S, const SfcnFrame& f) {
    // With no instance size the host is still queried with 0. With a positive size, a missing
    // query or a 0 answer still succeeds, with no work memory. A rejected index, a missing size
    // method or a failed size call fails registration.
    if (f.instance_size <= 0) {
        if (S->workMemQuery) S->workMemQuery(S, 0);
        return true;
    }
    if (!S->workMemQuery || !S->workMemQuery(S, 1)) return true;
    const int index = sfcn_gcb_call(S, kSsGcbWorkMemIndex, 0, nullptr);
    if (index == kSsGcbRejected) return false;
    if (!S->workMemSize) return false;
    if (!S->workMemSize(S->hostHandle, index, f.instance_size)) return false;
    S->workMem.count = 1;
    S->workMem.index = index;
    return true;
}

}  // namespace

// The 0 or 1 result is discarded, so any failure is visible only through what the failing step
// left in the SimStruct.
void sfcn_initialize_sizes_method(SimStruct* S) { sfcn_initialize_sizes(S); }

int sfcn_initialize_sizes(SimStruct* S) {
    const SfcnFrame& f = sfcn_frame();
    const int first = sfcn_gcb_call(S, kSsGcbRegistrationStart, -1, nullptr);
    // With a callback, a first answer of 0 ends registration before anything is written.
    if (has_callback(S) && first == 0) return 0;

    S->sizes[kSizesParams] = 0;
    ssFxpSetU32BitRegionCompliant(S, 1);
    ne_nonfinite_init(8);
    S->sizes[kSizesEntry30] = 2;
    S->sizes[kSizesContStates] = f.num_states;
    S->sizes[kSizesDiscStates] = 0;
    if (S->mdlInfo) S->mdlInfo->clearedWord = 0;
    if (S->statesInfo && S->statesInfo->aux) S->statesInfo->aux->intWord = 0;
    if (f.mass_matrix_nzmax > 0) {
        S->massMatrix.kind = 1;
        S->massMatrix.nzmax = f.mass_matrix_nzmax;
    }
    if (f.option302) sfcn_set_option302(S, 1);
    // The port data vectors are set up before the port registrations that fill their records.
    slmrInitializeIOPortDataVectors(S, f.num_inputs, f.num_outputs);
    if (!register_inputs(S, f)) return 0;
    if (!register_outputs(S, f)) return 0;

    ssSetCompliance(S, kSsComplianceOwnMethods);
    sfcn_register_simstate_checksum(S, f.model, f.checksum);
    // Two rates write 2; no rates write -1.
    S->sizes[kSizesSampleTimes] = f.num_rates > 0 ? f.num_rates : -1;
    sfcn_gcb_call(S, kSsGcbPortBasedSampleTimes, 1, nullptr);
    S->sizes[kSizesRWork] = S->sizes[kSizesIWork] = S->sizes[kSizesPWork] = S->sizes[kSizesModes] =
        0;

    // Each zero-crossing signal gets its own entry of width 1, with the frame's name and event
    // mask.
    for (int z = 0; z < f.num_zc_signals; ++z) {
        const int entry = sfcn_zc_signal_add(S);
        sfcn_zc_signal_set_width(S, entry, 1);
        sfcn_zc_signal_set_name(S, entry, f.zc_signals[z].name);
        sfcn_zc_signal_set_option184(S, entry, 0);
        sfcn_zc_signal_set_event_mask(S, entry, f.zc_signals[z].event_mask);
        sfcn_zc_signal_set_option188(S, entry, 0);
    }

    if (S->mdlInfo) S->mdlInfo->statusBytes[kSsMiModuleByte] |= f.mdlinfo_module_bits;
    // The late bits of output byte 2 are replaced only after register_outputs has finished with
    // each port, so the frame's per-port value is the last word on them.
    for (int k = 0; k < f.num_outputs; ++k) {
        SsPortRecord& p = S->outputs[k];
        p.attr2 =
            static_cast<uint8_t>((p.attr2 & ~kSsAttr2OutputLate) | f.outputs[k].attr2_late_set);
    }
    for (int k = 0; k < f.num_inputs; ++k)
        S->inputs[k].attr2 &= static_cast<uint8_t>(~kSsAttr2InputLate);

    S->flags[2] = static_cast<uint8_t>((S->flags[2] & ~kSsFlags2FieldMask) | kSsFlags2FieldTwo);
    sfcn_gcb_call(S, kSsGcbRegistration229, 0, nullptr);
    S->flags[3] = static_cast<uint8_t>((S->flags[3] & ~kSsFlags3FieldMask) | kSsFlags3FieldOne);
    if (S->extension) {
        unsigned char one = 1, zero = 0;
        sfcn_gcb_call(S, kSsGcbExtensionByteOn, 0, &one);
        sfcn_gcb_call(S, kSsGcbExtensionByteOff, 0, &zero);
    }
    // The cast makes an option word above 0x7FFFFFFF negative; for example, 0x60000022 stays
    // positive.
    S->sizes[kSizesOptions] = static_cast<int32_t>(f.option_word);

    // The identifier table is registered only with a callback and outside sim mode 1, and its
    // failure ends registration.
    if (has_callback(S) && !sizes_only(S)) {
        int ok = 0;
        sfcn_register_identifier_table(S, f.model, f.id_table, f.id_count, &ok);
        if (!ok) return 0;
    }
    if (!register_work_memory(S, f)) return 0;

    slmrRegisterSystemInitializeMethod(S, f.methods.system_initialize);
    slmrRegisterSystemResetMethod(S, f.methods.system_reset);
    slmrRegisterPeriodicOutputUpdateMethod(S, f.methods.periodic_output_update);
    sfcn_gcb_call(S, kSsGcbVersionText, 0, const_cast<char*>("10.2"));
    // The registered flag is set only after every step has succeeded.
    S->flags[2] |= kSsFlags2Registered;
    return 1;
}

void mdlSetWorkWidths(SimStruct* S) {
    static const char* const kEmpty = "";
    // These records are static, so the pointers handed to the host stay valid after this call
    // returns.
    static SsTextRecord rec74{kEmpty}, rec73{kEmpty};
    sfcn_gcb_call(S, kSsGcbWorkWidthsBegin, 1, nullptr);
    // The text record is sent only when the query answers nonzero.
    if (sfcn_gcb_call(S, kSsGcbWorkWidthsQuery, 0, &rec74) != 0)
        sfcn_gcb_call(S, kSsGcbWorkWidthsText, 0, &rec73);
}

void sfcn_register_identifier_table(SimStruct* S, const char* model, const SsIdentifierEntry* table,
                                    int count, int* ok) {
    *ok = 0;
    unsigned char answer = 0;
    sfcn_gcb_call(S, kSsGcbIdentifierTableProbe, 0, &answer);
    SsIdentifierTable rec{model, table, count};
    // ok stays 0 unless the table call answers nonzero.
    if (sfcn_gcb_call(S, kSsGcbIdentifierTable, 0, &rec) != 0) *ok = 1;
}

void sfcn_register_simstate_checksum(SimStruct* S, const char* model, const uint32_t words[4]) {
    slmrModelRefRegisterSimStateChecksum(S, model, words);
}
