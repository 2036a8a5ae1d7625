// Module entry: interface version, flag-0 initialisation and the command-line record.
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "bridge/sfcn_errors.h"
#include "bridge/sfcn_frame.h"
#include "bridge/sfcn_ports.h"

namespace sfcn_detail {
const SfcnFrame* g_frame = nullptr;
const SfcnFrame kNoFrame{};
}  // namespace sfcn_detail

namespace {

// Exact int32 value of a double, or false when it has none (NaN, out of range, fraction).
bool as_int32(double v, int32_t* out) {
    if (!(v >= static_cast<double>(INT32_MIN) && v <= static_cast<double>(INT32_MAX))) return false;
    const auto i = static_cast<int32_t>(v);
    if (static_cast<double>(i) != v) return false;
    *out = i;
    return true;
}

// The host's record from the second right-hand argument, or NULL for a command-line call.
SimStruct* host_record(const mxArray* a) {
    if (!a || mxGetM_800(a) != 3 || mxGetN_800(a) < 1) return nullptr;
    const double* w = mxGetPr_800(a);
    if (!w || w[2] != static_cast<double>(kSsVersionWord)) return nullptr;
    // The halves travel as signed 32-bit values; a half that is not one cannot name a record.
    int32_t lo, hi;
    if (!as_int32(w[0], &lo) || !as_int32(w[1], &hi)) return nullptr;
    const uint64_t bits =
        (static_cast<uint64_t>(static_cast<uint32_t>(hi)) << 32) | static_cast<uint32_t>(lo);
    return reinterpret_cast<SimStruct*>(static_cast<uintptr_t>(bits));
}

void install_methods(SimStruct* S, const SfcnFrame& f) {
    SsMethods& m = S->methods;
    const SfcnMethods& mm = f.methods;
    m.initializeSizes = sfcn_initialize_sizes_method;
    m.setWorkWidths = mdlSetWorkWidths;
    m.initializeSampleTimes = sfcn_initialize_sample_times;
    m.setupRuntimeResources = mm.setup_runtime ? mm.setup_runtime : sfcn_empty_method;
    m.cleanupRuntimeResources =
        mm.cleanup_runtime ? mm.cleanup_runtime : mdlCleanupRuntimeResources;
    m.start = mm.start ? mm.start : sfcn_empty_method;
    if (f.has_process_parameters)
        m.processParameters = mm.process_parameters ? mm.process_parameters : mdlProcessParameters;
    m.timeOfNextVarHit = sfcn_time_of_next_var_hit;
    m.outputs = mm.outputs;
    m.update = mm.update;
    m.derivatives = mm.derivatives;
    if (f.has_projection) m.projection = mm.projection;
    m.zeroCrossings = mm.zero_crossings ? mm.zero_crossings : sfcn_zero_crossings;
    m.terminate = mm.terminate;
    if (f.has_mass_matrix) {
        m.massMatrix = mm.mass_matrix;
        m.forcingFunction = mm.forcing_function;
        m.initSystemMatrices = mm.init_system_matrices;
    }
}

}  // namespace

const char* sfcn_block_description() {
    static char text[256];
    const char* module = sfcn_frame().module ? sfcn_frame().module : "";
    std::snprintf(text, sizeof text, "MEX level2 S-function \"%s\"", module);
    return text;
}

void sfcn_api_version(uint32_t* first, uint32_t* second) {
    if (first) *first = 0x0002020Bu;
    if (second) *second = 0x08000000u;
}

namespace {

// A C++ exception thrown inside the module (memory running out under a container, say) must not
// unwind into the host, which may be C. It becomes the record's error status, which needs no
// memory; a flag-0 call without the host's record has only the host's error to report with.
[[gnu::cold, gnu::noinline]] void report_exception(int nlhs, mxArray* plhs[], int nrhs,
                                                   const mxArray* prhs[], const char* what,
                                                   bool out_of_memory) {
    SimStruct* S = nullptr;
    if (nlhs < 0)
        S = plhs ? reinterpret_cast<SimStruct*>(plhs[1]) : nullptr;
    else if (prhs && nrhs > 3)
        S = host_record(prhs[1]);
    if (S) {
        const char* model = sfcn_frame().model;
        sfcn_set_error_formatted(S, "%s: %s", model ? model : "", what);
        return;
    }
    if (!out_of_memory) return;  // no sizes vector: the host refuses the block
    try {
        sfcn_raise_error("Host:SFunctions:SimStructOutOfMemory", {sfcn_block_description()});
    } catch (const msp::host::HostError&) {
        throw;
    } catch (...) {
        // Too little memory left even for the message: no sizes vector goes back.
    }
}

}  // namespace

void sfcn_mex_function(const SfcnFrame& frame, int nlhs, mxArray* plhs[], int nrhs,
                       const mxArray* prhs[]) {
    sfcn_set_frame(&frame);
    try {
        if (nlhs >= 0) {
            sfcn_initialize_block(nlhs, plhs, nrhs, prhs);
            return;
        }
        // Method call: the record travels in plhs[1], the flag in the first element of prhs[3].
        if (!plhs || !prhs || nrhs < 4 || !plhs[1]) return;
        auto* S = reinterpret_cast<SimStruct*>(plhs[1]);
        const double* f = mxGetPr_800(prhs[3]);
        double v = f ? f[0] : -1.0;
        // A flag outside the int range has no method; truncate only what fits.
        int flag = (v >= static_cast<double>(INT_MIN) && v <= static_cast<double>(INT_MAX))
                       ? static_cast<int>(v)
                       : -1;
        sfcn_dispatch(S, flag, frame);
    } catch (const msp::host::HostError&) {
        throw;  // the host's own error, raised through "error": it returns to the host
    } catch (const std::bad_alloc&) {
        report_exception(nlhs, plhs, nrhs, prhs, "out of memory", true);
    } catch (const std::exception& e) {
        report_exception(nlhs, plhs, nrhs, prhs, e.what(), false);
    } catch (...) {
        report_exception(nlhs, plhs, nrhs, prhs, "an unknown C++ exception", false);
    }
}

void sfcn_initialize_block(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    const SfcnFrame& frame = sfcn_frame();
    if (nrhs <= 3 || !prhs)
        sfcn_raise_error("Host:SFunctions:SimStructTooFewRHSArguments",
                         {sfcn_block_description(), 4});
    if (nlhs > 1)
        sfcn_raise_error("Host:SFunctions:SimStructTooManyLHSArguments",
                         {sfcn_block_description()});

    const mxArray* flag = prhs[3];
    if (!flag || mxGetM_800(flag) * mxGetN_800(flag) != 1 || mxIsComplex_800(flag) ||
        !mxIsNumeric_800(flag))
        sfcn_raise_error("Host:SFunctions:SimStructForthRHSArgIsNotInteger",
                         {sfcn_block_description()});
    int32_t flag_value;
    if (!as_int32(mxGetScalar_800(flag), &flag_value))
        sfcn_raise_error("Host:SFunctions:SimStructForthRHSArgIsNotInteger",
                         {sfcn_block_description()});
    if (flag_value != 0)
        sfcn_raise_error("Host:SFunctions:SimStructInvalidFlagPassedToSfcn",
                         {sfcn_block_description()});

    SimStruct* S = host_record(prhs[1]);
    if (S) {
        const char* module = frame.module ? frame.module : "";
        if (std::strcmp(module, "host_only_sfcn") != 0 &&
            (!S->modelName || std::strcmp(S->modelName, module) != 0))
            sfcn_raise_error("Host:SFunctions:SimStructSFunctionNameMismatch",
                             {module, S->modelName ? S->modelName : ""});
        install_methods(S, frame);
    } else {
        S = sfcn_create_simstruct(nrhs, prhs);
        if (!S)
            sfcn_raise_error("Host:SFunctions:SimStructOutOfMemory", {sfcn_block_description()});
    }

    S->sizes[kSizesVersion] = kSsVersionWord;
    if (S->extension && S->mdlInfo && S->mdlInfo->genericFcn)
        S->mdlInfo->genericFcn(S, kSsGcbHostExtension, 1, nullptr);
    ssSetCompliance(S, kSsComplianceOwnMethods);
    sfcn_initialize_sizes(S);

    // The record gets kSsOptionSizesReturned whether or not the caller asked for the vector, and
    // the vector's option word has it too; that word and entries 15 to 18 go as unsigned words.
    mxArray* out = plhs ? mxCreateDoubleMatrix_800(kSsNumSizes, 1, mxREAL) : nullptr;
    double* v = mxGetPr_800(out);
    if (v)
        for (int k = 0; k < kSsNumSizes; ++k) v[k] = S->sizes[k];
    S->sizes[kSizesOptions] = static_cast<int32_t>(static_cast<uint32_t>(S->sizes[kSizesOptions]) |
                                                   kSsOptionSizesReturned);
    if (!v) return;
    for (int k = kSizesEntry15; k <= kSizesEntry18; ++k) v[k] = static_cast<uint32_t>(S->sizes[k]);
    v[kSizesOptions] = static_cast<uint32_t>(S->sizes[kSizesOptions]);
    plhs[0] = out;
}

SimStruct* sfcn_create_simstruct(int nrhs, const mxArray* prhs[]) {
    const int num_params = nrhs >= 5 ? nrhs - 4 : 0;
    auto* S = static_cast<SimStruct*>(mxCalloc_800(1, sizeof(SimStruct)));
    auto* mi = static_cast<SsModelInfo*>(mxCalloc_800(1, sizeof(SsModelInfo)));
    auto* si = static_cast<SsStatesInfo*>(mxCalloc_800(1, sizeof(SsStatesInfo)));
    auto* tol = static_cast<SsAbsTolInfo*>(mxCalloc_800(1, sizeof(SsAbsTolInfo)));
    auto* aux = static_cast<SsStatesAux*>(mxCalloc_800(1, sizeof(SsStatesAux)));
    auto* msg = static_cast<char*>(mxCalloc_800(1024, 1));
    // One pointer per parameter.
    auto* params = num_params > 0
                       ? static_cast<const mxArray**>(mxCalloc_800(
                             static_cast<size_t>(num_params),
                             sizeof(const mxArray*)))  // NOLINT(bugprone-sizeof-expression)
                       : nullptr;
    if (!S || !mi || !si || !tol || !aux || !msg || (num_params > 0 && !params)) {
        for (void* p : {static_cast<void*>(S), static_cast<void*>(mi), static_cast<void*>(si),
                        static_cast<void*>(tol), static_cast<void*>(aux), static_cast<void*>(msg),
                        static_cast<void*>(params)})
            mxFree_800(p);
        return nullptr;
    }
    si->absTolInfo = tol;
    si->aux = aux;
    mi->msgBuffer = msg;
    mi->simMode = 1;
    S->mdlInfo = mi;
    S->statesInfo = si;
    S->root = S;
    S->modelName = S->path = sfcn_frame().module;
    S->numParams = num_params;
    S->params = params;
    for (int k = 0; k < num_params; ++k) S->params[k] = prhs[4 + k];
    S->setNumInputPorts = sfcn_set_num_input_ports;
    S->setNumOutputPorts = sfcn_set_num_output_ports;
    return S;
}

namespace {

// The port-count method of a command-line record: 0 for a negative count, else 1. Port records
// that cannot be had raise the host's out-of-memory error, as the record itself does: a 0 would
// only end the registration early, and the caller would get a sizes vector without the ports.
int set_num_ports(SimStruct* S, int count, int entry, SsPortRecord** ports) {
    if (count < 0) return 0;
    SsPortRecord* records = nullptr;
    if (count > 0) {
        records = static_cast<SsPortRecord*>(
            mxCalloc_800(static_cast<size_t>(count), sizeof(SsPortRecord)));
        if (!records)
            sfcn_raise_error("Host:SFunctions:SimStructOutOfMemory", {sfcn_block_description()});
        *ports = records;
    }
    S->sizes[entry] = count;
    S->flags[1] |= kSsPortCountsSet;
    return 1;
}

}  // namespace

int sfcn_set_num_input_ports(SimStruct* S, int count) {
    return set_num_ports(S, count, kSizesInputs, &S->inputs);
}

int sfcn_set_num_output_ports(SimStruct* S, int count) {
    return set_num_ports(S, count, kSizesOutputs, &S->outputs);
}
