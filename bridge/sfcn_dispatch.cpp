// Method dispatch by flag, and the frame's stub methods.
#include "bridge/sfcn_errors.h"
#include "bridge/sfcn_frame.h"

#include <algorithm>
#include <limits>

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

// A parameter index past those the block declares: the highest one given is named.
void parameter_not_declared(SimStruct* S, const SfcnFrame& f) {
    const int given = S->numParams - 1;
    if (f.num_params == 0)
        sfcn_set_error_formatted(S, "%s has no dialog parameter %d: it takes none", f.model, given);
    else
        sfcn_set_error_formatted(S, "%s has no dialog parameter %d: it takes parameters 0 to %d",
                                 f.model, given, f.num_params - 1);
}

// The flags whose methods read or write the host's state arrays, whose sizes the block declared.
bool reaches_states(int flag) {
    switch (flag) {
        case kSsFlagOutputs:
        case kSsFlagUpdate:
        case kSsFlagDerivatives:
        case kSsFlagZeroCrossings:
        case kSsFlagStart:
        case kSsFlagProjection:
        case kSsFlagMassMatrix:
        case kSsFlagForcingFunction:
        case kSsFlagGetSimState:
        case kSsFlagSetSimState:
        case kSsFlagInitSystemMatrices:
        case kSsFlagSetupRuntimeResources:
            return true;
        default:
            return false;
    }
}

// Whether the record holds every input port the block declared, each with its signal.
bool inputs_given(const SimStruct* S, const SfcnFrame& f) {
    if (f.num_inputs > 0 && (S->inputs == nullptr || S->sizes[kSizesInputs] < f.num_inputs))
        return false;
    for (int k = 0; k < f.num_inputs; ++k)
        if (S->inputs[k].signal == nullptr) return false;
    return true;
}

// Whether port k ("input" or "output") carries one double, as the block declared every port;
// when not, the error status says so.
bool one_double(SimStruct* S, const char* model, const char* kind, int k, const SsPortRecord& p) {
    const long long values = ss_port_value_count(p);
    if (values == 1 && p.dataType == 0) return true;
    sfcn_set_error_formatted(S,
                             "%s declares %s port %d as one double, the host's record holds %lld "
                             "values of data type %d",
                             model, kind, k + 1, values, p.dataType);
    return false;
}

// Whether the host's port records are as the block declared them: one double on each input port
// that has a signal, every output port there with its signal. Checked once, at start: a host sizes
// its ports before it, and an output written through a missing signal would crash.
bool ports_as_declared(SimStruct* S, const SfcnFrame& f) {
    const char* model = f.model ? f.model : "";
    // A missing input port or signal is the input accessor's to report, with the host's text,
    // when the model reads the input: nothing is refused here before it.
    if (!inputs_given(S, f)) return true;
    for (int k = 0; k < f.num_inputs; ++k)
        if (!one_double(S, model, "input", k, S->inputs[k])) return false;
    const int held = S->outputs != nullptr ? S->sizes[kSizesOutputs] : 0;
    if (held < f.num_outputs) {
        sfcn_set_error_formatted(S, "%s declares %d output ports, the host's record holds %d",
                                 model, f.num_outputs, held);
        return false;
    }
    for (int k = 0; k < f.num_outputs; ++k) {
        if (S->outputs[k].signal == nullptr) {
            sfcn_set_error_formatted(S, "%s: the host's record has no signal for output port %d",
                                     model, k + 1);
            return false;
        }
        if (!one_double(S, model, "output", k, S->outputs[k])) return false;
    }
    return true;
}

}  // namespace

bool sfcn_states_as_declared(SimStruct* S, const SfcnFrame& f) {
    const int held = S->sizes[kSizesContStates];
    if (held == f.num_states) return true;
    sfcn_set_error_formatted(S, "%s declares %d continuous states, the host's record holds %d",
                             f.model ? f.model : "", f.num_states, held);
    return false;
}

bool sfcn_state_arrays_missing(SimStruct* S, const SfcnFrame& f, bool derivatives) {
    if (S->sizes[kSizesContStates] <= 0) return true;
    sfcn_set_error_formatted(S,
                             derivatives ? "%s: the host's record has no array for the block's "
                                           "states or for their derivatives"
                                         : "%s: the host's record has no array for the block's "
                                           "states",
                             f.model ? f.model : "");
    return false;
}

bool sfcn_outputs_arrays_missing(SimStruct* S, const SfcnFrame& f) {
    // A missing input is reported first, by the input accessor, as the model reads it.
    return !inputs_given(S, f) || sfcn_state_arrays_missing(S, f, false);
}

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
    // The host sized its arrays by the rates the block registered: none when the registration
    // ended early.
    const int count = std::min(f.num_rates, S->sizes[kSizesSampleTimes]);
    if (count <= 0 || !S->sampleTimes || !S->offsetTimes) return;
    for (int k = 0; k < count; ++k) {
        const double p = f.rates[k].period;
        // An infinite period is the host's own infinity; a comparison, unlike inf - inf, raises
        // no invalid-operation flag, which a host that traps it would stop on.
        S->sampleTimes[k] = p == std::numeric_limits<double>::infinity() ? mxGetInf() : p;
        S->offsetTimes[k] = f.rates[k].offset;
    }
}

void sfcn_dispatch(SimStruct* S, int flag, const SfcnFrame& f) {
    SsMethods& m = S->methods;
    // Arrays sized for other states than the model's would be read and written past their end.
    // The counts first: they agree on every call of an ordinary run.
    if (S->sizes[kSizesContStates] != f.num_states && reaches_states(flag) &&
        !sfcn_states_as_declared(S, f))
        return;
    switch (flag) {
        case kSsFlagInitializeSampleTimes:
            sfcn_initialize_sample_times(S);
            return;
        case kSsFlagTimeOfNextVarHit:
            sfcn_time_of_next_var_hit(S);
            return;
        case kSsFlagOutputs:
            if (!sfcn_outputs_arrays_given(S, f)) return;
            if (m.outputs) m.outputs(S, S->sizes[kSizesCallArg] == -2 ? -2 : 0);
            return;
        case kSsFlagUpdate:
            // A missing update is reported in the block's own error record.
            if (!m.update)
                sfcn_set_block_error_formatted(S, kUnexpectedCall, "mdlUpdate");
            else if (sfcn_state_arrays_given(S, f, false))
                m.update(S, 0);
            return;
        case kSsFlagDerivatives:
            if (!sfcn_state_arrays_given(S, f, true)) return;
            slot(S, m.derivatives, "mdlDerivatives");
            return;
        case kSsFlagTerminate:
            if (m.terminate) m.terminate(S);
            return;
        case kSsFlagZeroCrossings:
            if (m.zeroCrossings && !sfcn_state_arrays_given(S, f, false)) return;
            (m.zeroCrossings ? m.zeroCrossings : sfcn_zero_crossings)(S);
            return;
        case kSsFlagSetWorkWidths:
            slot(S, m.setWorkWidths, "mdlSetWorkWidths");
            return;
        case kSsFlagCheckParameters:
            slot(S, m.checkParameters, "mdlCheckParameters");
            return;
        case kSsFlagSetInputPortDataType:
            slot(S, m.setInputPortDataType, "mdlSetInputPortDataType", call_port(S), call_int(S));
            return;
        case kSsFlagSetOutputPortDataType:
            slot(S, m.setOutputPortDataType, "mdlSetOutputPortDataType", call_port(S), call_int(S));
            return;
        case kSsFlagSetInputPortWidth:
            if (dims_mode(S)) break;
            slot(S, m.setInputPortWidth, "mdlSetInputPortWidth", call_port(S), call_int(S));
            return;
        case kSsFlagSetOutputPortWidth:
            if (dims_mode(S)) break;
            slot(S, m.setOutputPortWidth, "mdlSetOutputPortWidth", call_port(S), call_int(S));
            return;
        case kSsFlagStart:
            if (S->numParams > f.num_params) {
                parameter_not_declared(S, f);
                return;
            }
            // The model reads one double from each input and writes one to each output.
            if (!ports_as_declared(S, f)) return;
            slot(S, m.start, "mdlStart");
            return;
        case kSsFlagProcessParameters:
            if (!f.has_process_parameters) break;
            slot(S, m.processParameters, "mdlProcessParameters");
            return;
        case kSsFlagSetInputPortComplexSignal:
            slot(S, m.setInputPortComplexSignal, "mdlSetInputPortComplexSignal", call_port(S),
                 call_int(S));
            return;
        case kSsFlagSetOutputPortComplexSignal:
            slot(S, m.setOutputPortComplexSignal, "mdlSetOutputPortComplexSignal", call_port(S),
                 call_int(S));
            return;
        case kSsFlagSetInputPortSampleTime:
        case kSsFlagSetOutputPortSampleTime: {
            const double period = S->mdlInfo ? S->mdlInfo->callPeriod : 0.0;
            const double offset = S->mdlInfo ? S->mdlInfo->callOffset : 0.0;
            if (flag == kSsFlagSetInputPortSampleTime)
                slot(S, m.setInputPortSampleTime, "mdlSetInputPortSampleTime", call_port(S), period,
                     offset);
            else
                slot(S, m.setOutputPortSampleTime, "mdlSetOutputPortSampleTime", call_port(S),
                     period, offset);
            return;
        }
        case kSsFlagSetInputPortDimensionInfo:
        case kSsFlagSetOutputPortDimensionInfo: {
            if (!dims_mode(S)) break;
            const DimsInfo* d = S->mdlInfo ? S->mdlInfo->callDims : nullptr;
            if (flag == kSsFlagSetInputPortDimensionInfo)
                slot(S, m.setInputPortDimensionInfo, "mdlSetInputPortDimensionInfo", call_port(S),
                     d);
            else
                slot(S, m.setOutputPortDimensionInfo, "mdlSetOutputPortDimensionInfo", call_port(S),
                     d);
            return;
        }
        case kSsFlagSetInputPortFrameData:
            slot(S, m.setInputPortFrameData, "mdlSetInputPortFrameData", call_port(S), call_int(S));
            return;
        case kSsFlagProjection:
            if (!f.has_projection) break;
            if (!sfcn_state_arrays_given(S, f, false)) return;
            slot(S, m.projection, "mdlProjection");
            return;
        case kSsFlagSetDefaultPortDimensionInfo:
            slot(S, m.setDefaultPortDimensionInfo, "mdlSetDefaultPortDimensionInfo");
            return;
        case kSsFlagSetDefaultPortDataTypes:
            slot(S, m.setDefaultPortDataTypes, "mdlSetDefaultPortDataTypes");
            return;
        case kSsFlagSetDefaultPortComplexSignals:
            slot(S, m.setDefaultPortComplexSignals, "mdlSetDefaultPortComplexSignals");
            return;
        case kSsFlagMassMatrix:
            if (!f.has_mass_matrix) break;
            if (!sfcn_state_arrays_given(S, f, false)) return;
            slot(S, m.massMatrix, "mdlMassMatrix");
            return;
        case kSsFlagForcingFunction:
            if (!f.has_mass_matrix) break;
            if (!sfcn_state_arrays_given(S, f, true)) return;
            slot(S, m.forcingFunction ? m.forcingFunction : m.derivatives, "mdlForcingFunction");
            return;
        case kSsFlagInitializePropagationPass:
            slot(S, m.initializePropagationPass, "mdlInitializePropagationPass", call_port(S));
            return;
        case kSsFlagGetSimState:
            if (ssGetCompliance(S) != kSsComplianceOwnMethods || !f.methods.get_simstate) {
                missing(S, "mdlGetSimState");
                return;
            }
            S->simState = f.methods.get_simstate(S);
            if (S->mdlInfo && S->mdlInfo->genericFcn)
                S->mdlInfo->genericFcn(S, kSsGcbSimStateHandover, 0, S->simState);
            return;
        case kSsFlagSetSimState:
            if (ssGetCompliance(S) != kSsComplianceOwnMethods || !f.methods.set_simstate) {
                missing(S, "mdlSetSimState");
                return;
            }
            f.methods.set_simstate(S, S->simState);
            return;
        case kSsFlagInitSystemMatrices:
            if (!f.has_mass_matrix) break;
            slot(S, m.initSystemMatrices, "mdlInitSystemMatrices");
            return;
        case kSsFlagSetInputPortSymbolicDimensions:
            if (!dims_mode(S)) break;
            slot(S, m.setInputPortSymbolicDimensions, "mdlSetInputPortSymbolicDimensions",
                 call_port(S), call_int(S));
            return;
        case kSsFlagSetOutputPortSymbolicDimensions:
            if (!dims_mode(S)) break;
            slot(S, m.setOutputPortSymbolicDimensions, "mdlSetOutputPortSymbolicDimensions",
                 call_port(S), call_int(S));
            return;
        case kSsFlagSetupRuntimeResources:
            slot(S, m.setupRuntimeResources, "mdlSetupRuntimeResources");
            return;
        case kSsFlagCleanupRuntimeResources:
            slot(S, m.cleanupRuntimeResources, "mdlCleanupRuntimeResources");
            return;
        default:
            break;
    }
    invalid(S);
}
