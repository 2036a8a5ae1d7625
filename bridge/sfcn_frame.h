#pragma once
// The module frame: entry point, method dispatch and sizes registration, written once
// and instantiated per module from a descriptor. A module fills an SfcnFrame with its
// data and methods and defines its two exports with MSP_DEFINE_MODULE_ENTRY(frame).
//
//   static const SfcnPortDecl kInputs[] = {{"V"}};
//   static const SfcnPortDecl kOutputs[] = {{"rad"}};
//   static const SfcnFrame kFrame = [] {
//       SfcnFrame f{};
//       f.model = "Plant"; f.module = "Plant_msp"; f.num_states = 2;
//       f.inputs = kInputs; f.num_inputs = 1; f.outputs = kOutputs; f.num_outputs = 1;
//       f.option_word = 0x60000022; ... f.methods.outputs = plant_outputs; ...
//       return f;
//   }();
//   MSP_DEFINE_MODULE_ENTRY(kFrame)
#include <cstdint>

#include "host/api.h"
#include "host/mx.h"
#include "host/simstruct.h"

struct SfcnPortDecl {
    const char* unit;        // registered through generic code 327
    uint8_t attr2_late_set;  // outputs: attribute byte 2 bits set after bits 4 and 7 are cleared
};

struct SfcnZcDecl {
    const char* name;
    int event_mask;
};

struct SfcnRateDecl {
    double period;  // +Inf is handed over as the host's infinity (mxGetInf)
    double offset;
};

// Module methods. A null optional method means the module has no such method;
// see the SfcnFrame flags for how its flag is then answered.
struct SfcnMethods {
    SsMethod setup_runtime;       // 151
    SsMethod cleanup_runtime;     // 152 (null: mdlCleanupRuntimeResources)
    SsMethod start;               // 117 (null: the empty method)
    SsMethod process_parameters;  // 118 (null: mdlProcessParameters, when the flag exists)
    SsTidMethod outputs;          // 104
    SsTidMethod update;           // 105 (null: reported missing)
    SsMethod derivatives;         // 106 (null: reported missing)
    SsMethod projection;          // 129 (null: reported missing, when the flag exists)
    SsMethod zero_crossings;      // 108 (null: sfcn_zero_crossings, the NoMdlZeroCrossings report)
    SsMethod terminate;           // 107
    SsSimStateGet get_simstate;   // 144
    SsSimStateSet set_simstate;   // 145
    SsMethod mass_matrix;         // 136
    SsMethod forcing_function;    // 137 (null: the derivatives method)
    SsMethod init_system_matrices;  // 146
    SsSysMethod system_initialize;  // registered with the host
    SsSysMethod system_reset;
    SsPeriodicMethod periodic_output_update;
};

struct SfcnFrame {
    const char* model;   // "Obrelle"
    const char* module;  // "Obrelle_msp"; "host_only_sfcn" skips the name check
    int num_states;
    const SfcnPortDecl* inputs;
    int num_inputs;
    const SfcnPortDecl* outputs;
    int num_outputs;
    uint32_t option_word;       // sizes entry 23 before flag 0 adds 0x2000
    const SfcnRateDecl* rates;  // none: port-based (sizes entry 6 = -1)
    int num_rates;
    const SfcnZcDecl* zc_signals;
    int num_zc_signals;
    const SsIdentifierEntry* id_table;
    int id_count;
    uint32_t checksum[4];
    int64_t instance_size;        // 0: no work memory (query asked with 0)
    int mass_matrix_nzmax;        // > 0: mass-matrix record of kind 1
    bool option302;               // generic code 302 with 1 before the ports
    bool output_code142;          // generic code 142 for each output port
    bool input_attr1_bits12_set;  // input attribute byte 1 bits 1 and 2 set (else cleared)
    uint8_t output_attr2_field;   // two-bit field of output attribute byte 2 (Obrelle 1)
    uint8_t mdlinfo_module_bits;  // bits set in the model-information byte before the reset byte
    // Dispatch variants.
    bool has_projection;          // flag 129 exists
    bool has_process_parameters;  // flag 118 exists
    bool has_mass_matrix;         // flags 136, 137, 146 exist
    // Dialog parameters the block takes (0 to this many, an empty one standing for its
    // default); a block given more is refused at start.
    int num_params;
    SfcnMethods methods;
};

// The frame of the module being served (set on every entry; inline, as every call asks).
namespace sfcn_detail {
extern const SfcnFrame* g_frame;
extern const SfcnFrame kNoFrame;
}  // namespace sfcn_detail
inline const SfcnFrame& sfcn_frame() {
    return sfcn_detail::g_frame != nullptr ? *sfcn_detail::g_frame : sfcn_detail::kNoFrame;
}
inline void sfcn_set_frame(const SfcnFrame* frame) { sfcn_detail::g_frame = frame; }

// Entry points; the exported functions forward here.
void sfcn_mex_function(const SfcnFrame& frame, int nlhs, mxArray* plhs[], int nrhs,
                       const mxArray* prhs[]);
void sfcn_api_version(uint32_t* first, uint32_t* second);

// Frame methods installed in every module.
void sfcn_initialize_block(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
SimStruct* sfcn_create_simstruct(int nrhs, const mxArray* prhs[]);
int sfcn_initialize_sizes(SimStruct* S);  // 1, or 0 when a step ended the registration
void sfcn_initialize_sizes_method(SimStruct* S);
void mdlSetWorkWidths(SimStruct* S);
void sfcn_initialize_sample_times(SimStruct* S);
void sfcn_time_of_next_var_hit(SimStruct* S);
void sfcn_zero_crossings(SimStruct* S);         // reports that the module has none
void mdlProcessParameters(SimStruct* S);        // empty: the frame's default for flag 118
void mdlCleanupRuntimeResources(SimStruct* S);  // empty: installed unchanged by every module
void sfcn_empty_method(SimStruct* S);
// Method call by flag for the module whose frame is f (the one being served): handed in, as
// every method call asks for it.
void sfcn_dispatch(SimStruct* S, int flag, const SfcnFrame& f);
// Whether the host's record holds as many continuous states as frame f declares; when not, the
// error status says so and the caller reaches no state.
bool sfcn_states_as_declared(SimStruct* S, const SfcnFrame& f);
// Whether the host's record has the array of the block's continuous states and, when
// `derivatives`, that of their derivatives; when not, the error status says so and the caller
// hands the model no state. Inline: every method call asks.
bool sfcn_state_arrays_missing(SimStruct* S, const SfcnFrame& f, bool derivatives);
inline bool sfcn_state_arrays_given(SimStruct* S, const SfcnFrame& f, bool derivatives) {
    const SsStatesInfo* info = S->statesInfo;
    if (info != nullptr && info->contStates != nullptr && (!derivatives || info->dX != nullptr))
        return true;
    return sfcn_state_arrays_missing(S, f, derivatives);
}
// The same for a call that writes the outputs, once every input is there for the model to read.
bool sfcn_outputs_arrays_missing(SimStruct* S, const SfcnFrame& f);
inline bool sfcn_outputs_arrays_given(SimStruct* S, const SfcnFrame& f) {
    const SsStatesInfo* info = S->statesInfo;
    if (info != nullptr && info->contStates != nullptr) return true;
    return sfcn_outputs_arrays_missing(S, f);
}
// Both, and the state count as declared, for the periodic method: the host calls it directly,
// not through the dispatch that compares the counts.
inline bool sfcn_periodic_record_given(SimStruct* S, const SfcnFrame& f) {
    return sfcn_states_as_declared(S, f) && sfcn_outputs_arrays_given(S, f);
}
int sfcn_set_num_input_ports(SimStruct* S, int count);
int sfcn_set_num_output_ports(SimStruct* S, int count);

// Identifier table (codes 239 and 72) and SimState checksum.
void sfcn_register_identifier_table(SimStruct* S, const char* model, const SsIdentifierEntry* table,
                                    int count, int* ok);
void sfcn_register_simstate_checksum(SimStruct* S, const char* model, const uint32_t words[4]);

#define MSP_DEFINE_MODULE_ENTRY(frame)                                                \
    extern "C" __attribute__((visibility("default"))) void mexFunction(               \
        int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {                 \
        sfcn_mex_function((frame), nlhs, plhs, nrhs, prhs);                           \
    }                                                                                 \
    extern "C" __attribute__((visibility("default"))) void mexfilerequiredapiversion( \
        uint32_t* first, uint32_t* second) {                                          \
        sfcn_api_version(first, second);                                              \
    }
