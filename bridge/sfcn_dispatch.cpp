// Method dispatch by flag, and the frame's stub methods.
#include "bridge/sfcn_errors.h"
#include "bridge/sfcn_frame.h"

namespace {

constexpr const char* kInvalidFlag =
    "<diag_root><diag "
    "id=\"Host:SFunctions:SimStructInvalidFlagInHostC\"><arguments></arguments></diag></diag_root>";
constexpr const char* kUnexpectedCall =
    "<diag_root><diag id=\"Host:SFunctions:SimStructUnexpectedFunctionCall\"><arguments>"
    "<arg type=\"string\">%s</arg></arguments></diag></diag_root>";

void missing(SimStruct* S, const char* method) {
    sfcn_set_error_formatted(S, kUnexpectedCall, method);
}
void invalid(SimStruct* S) { sfcn_set_error_status(S, kInvalidFlag); }

bool dims_mode(const SimStruct* S) { return S->flags[0] & kSsDimsInfoMode; }
int call_port(const SimStruct* S) { return S->sizes[kSizesCallArg]; }
int call_int(const SimStruct* S) { return S->mdlInfo ? S->mdlInfo->callInt : 0; }

// Slot call with the method name reported when the slot is empty.
template <class Fn, class... Args>
void slot(SimStruct* S, Fn fn, const char* name, Args... args) {
    if (fn)
        fn(S, args...);
    else
        missing(S, name);
}

}  // namespace

void sfcn_empty_method(SimStruct*) {}
void mdlProcessParameters(SimStruct*) {}
void mdlCleanupRuntimeResources(SimStruct*) {}

void sfcn_time_of_next_var_hit(SimStruct* S) {
    sfcn_set_error_status(
        S,
        "<diag_root><diag id=\"Host:SFunctions:SimStructNoMdlGetTimeOfNextVarHit\">"
        "<arguments></arguments></diag></diag_root>");
}

void sfcn_zero_crossings(SimStruct* S) {
    sfcn_set_error_status(S,
                          "<diag_root><diag id=\"Host:SFunctions:SimStructNoMdlZeroCrossings\">"
                          "<arguments></arguments></diag></diag_root>");
}

void sfcn_initialize_sample_times(SimStruct* S) {
    const SfcnFrame& f = sfcn_frame();
    if (f.num_rates <= 0 || !S->sampleTimes || !S->offsetTimes) return;
    for (int k = 0; k < f.num_rates; ++k) {
        const double p = f.rates[k].period;
        S->sampleTimes[k] = (p > 0.0 && p - p != 0.0) ? mxGetInf() : p;
        S->offsetTimes[k] = f.rates[k].offset;
    }
}

void sfcn_dispatch(SimStruct* S, int flag) {
    const SfcnFrame& f = sfcn_frame();
    SsMethods& m = S->methods;
    switch (flag) {
        case 101:
            sfcn_initialize_sample_times(S);
            return;
        case 103:
            sfcn_time_of_next_var_hit(S);
            return;
        case 104:
            if (m.outputs) m.outputs(S, S->sizes[kSizesCallArg] == -2 ? -2 : 0);
            return;
        case 105:
            // A missing update is reported in the block's own error record.
            if (m.update)
                m.update(S, 0);
            else
                sfcn_set_block_error_formatted(S, kUnexpectedCall, "mdlUpdate");
            return;
        case 106:
            slot(S, m.derivatives, "mdlDerivatives");
            return;
        case 107:
            if (m.terminate) m.terminate(S);
            return;
        case 108:
            (m.zeroCrossings ? m.zeroCrossings : sfcn_zero_crossings)(S);
            return;
        case 111:
            slot(S, m.setWorkWidths, "mdlSetWorkWidths");
            return;
        case 112:
            slot(S, m.checkParameters, "mdlCheckParameters");
            return;
        case 113:
            slot(S, m.setInputPortDataType, "mdlSetInputPortDataType", call_port(S), call_int(S));
            return;
        case 114:
            slot(S, m.setOutputPortDataType, "mdlSetOutputPortDataType", call_port(S), call_int(S));
            return;
        case 115:
            if (dims_mode(S)) break;
            slot(S, m.setInputPortWidth, "mdlSetInputPortWidth", call_port(S), call_int(S));
            return;
        case 116:
            if (dims_mode(S)) break;
            slot(S, m.setOutputPortWidth, "mdlSetOutputPortWidth", call_port(S), call_int(S));
            return;
        case 117:
            slot(S, m.start, "mdlStart");
            return;
        case 118:
            if (!f.has_process_parameters) break;
            slot(S, m.processParameters, "mdlProcessParameters");
            return;
        case 120:
            slot(S, m.setInputPortComplexSignal, "mdlSetInputPortComplexSignal", call_port(S),
                 call_int(S));
            return;
        case 121:
            slot(S, m.setOutputPortComplexSignal, "mdlSetOutputPortComplexSignal", call_port(S),
                 call_int(S));
            return;
        case 122:
        case 123: {
            const double period = S->mdlInfo ? S->mdlInfo->callPeriod : 0.0;
            const double offset = S->mdlInfo ? S->mdlInfo->callOffset : 0.0;
            if (flag == 122)
                slot(S, m.setInputPortSampleTime, "mdlSetInputPortSampleTime", call_port(S), period,
                     offset);
            else
                slot(S, m.setOutputPortSampleTime, "mdlSetOutputPortSampleTime", call_port(S),
                     period, offset);
            return;
        }
        case 126:
        case 127: {
            if (!dims_mode(S)) break;
            const DimsInfo* d = S->mdlInfo ? S->mdlInfo->callDims : nullptr;
            if (flag == 126)
                slot(S, m.setInputPortDimensionInfo, "mdlSetInputPortDimensionInfo", call_port(S),
                     d);
            else
                slot(S, m.setOutputPortDimensionInfo, "mdlSetOutputPortDimensionInfo", call_port(S),
                     d);
            return;
        }
        case 128:
            slot(S, m.setInputPortFrameData, "mdlSetInputPortFrameData", call_port(S), call_int(S));
            return;
        case 129:
            if (!f.has_projection) break;
            slot(S, m.projection, "mdlProjection");
            return;
        case 131:
            slot(S, m.setDefaultPortDimensionInfo, "mdlSetDefaultPortDimensionInfo");
            return;
        case 132:
            slot(S, m.setDefaultPortDataTypes, "mdlSetDefaultPortDataTypes");
            return;
        case 133:
            slot(S, m.setDefaultPortComplexSignals, "mdlSetDefaultPortComplexSignals");
            return;
        case 136:
            if (!f.has_mass_matrix) break;
            slot(S, m.massMatrix, "mdlMassMatrix");
            return;
        case 137:
            if (!f.has_mass_matrix) break;
            slot(S, m.forcingFunction ? m.forcingFunction : m.derivatives, "mdlForcingFunction");
            return;
        case 142:
            slot(S, m.initializePropagationPass, "mdlInitializePropagationPass", call_port(S));
            return;
        case 144:
            if (ssGetCompliance(S) != 3 || !f.methods.get_simstate) {
                missing(S, "mdlGetSimState");
                return;
            }
            S->simState = f.methods.get_simstate(S);
            if (S->mdlInfo && S->mdlInfo->genericFcn)
                S->mdlInfo->genericFcn(S, 152, 0, S->simState);
            return;
        case 145:
            if (ssGetCompliance(S) != 3 || !f.methods.set_simstate) {
                missing(S, "mdlSetSimState");
                return;
            }
            f.methods.set_simstate(S, S->simState);
            return;
        case 146:
            if (!f.has_mass_matrix) break;
            slot(S, m.initSystemMatrices, "mdlInitSystemMatrices");
            return;
        case 149:
            if (!dims_mode(S)) break;
            slot(S, m.setInputPortSymbolicDimensions, "mdlSetInputPortSymbolicDimensions",
                 call_port(S), call_int(S));
            return;
        case 150:
            if (!dims_mode(S)) break;
            slot(S, m.setOutputPortSymbolicDimensions, "mdlSetOutputPortSymbolicDimensions",
                 call_port(S), call_int(S));
            return;
        case 151:
            slot(S, m.setupRuntimeResources, "mdlSetupRuntimeResources");
            return;
        case 152:
            slot(S, m.cleanupRuntimeResources, "mdlCleanupRuntimeResources");
            return;
        default:
            break;
    }
    invalid(S);
}
