/*
 * Serves the calls an S-function makes on its ports, work vectors and state tolerances, all read
 * from the block's SimStruct. The sizes array gives the port and vector counts, and the port
 * records, work vectors and tolerance arrays are tested for null before use. A bad port index in
 * signal or feedthrough access raises a host error that does not return, while width getters and
 * reuse setters answer 0 or do nothing. Work-vector accessors go through sfcn_check_index_range,
 * which records only the first out-of-range index as the error status and clamps the index before
 * the access.
 */
#include "bridge/sfcn_ports.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bridge/sfcn_errors.h"
#include "bridge/sfcn_frame.h"

namespace {

// A missing name becomes empty text, so the message arguments built from it always hold a string.
const char* model_name(SimStruct* S) { return S->modelName ? S->modelName : ""; }
const char* block_path(SimStruct* S) { return S->path ? S->path : ""; }

// Without a host method, the dimensions count as accepted and 1 is returned; otherwise the host's
// answer is returned. d points at the caller's stack storage, which is valid only during this
// call.
int set_port_dims(SimStruct* S, SsSetPortDims method, int port, int width, int ndims, int* dims) {
    if (!method) return 1;
    DimsInfo d{width, ndims, dims};
    return method(S, port, &d);
}

// The width is rows times cols, computed in 64 bits. For example, 3 by 4 gives 12, while 50000 by
// 50000 (2.5e9) exceeds the int range and returns 0 without asking the host. A -1 in either
// dimension passes width -1 with the dims unchanged.
int matrix_dims(SimStruct* S, SsSetPortDims method, int port, int rows, int cols) {
    int dims[2] = {rows, cols};
    int count;
    if (rows == -1 || cols == -1) {
        count = -1;
    } else {
        const long long n = static_cast<long long>(rows) * cols;
        if (n > 2147483647LL) return 0;
        count = static_cast<int>(n);
    }
    return set_port_dims(S, method, port, count, 2, dims);
}

// The port's 64-bit value count is clamped into int range rather than truncated.
int port_width(const SsPortRecord& p) {
    const long long n = ss_port_value_count(p);
    return n > INT_MAX ? INT_MAX : (n < INT_MIN ? INT_MIN : static_cast<int>(n));
}

}  // namespace

// Checks run in order, and each raise ends the call. A bad index reports the port 1-based together
// with count minus one. A null signal is then told apart by its reuse bits: either reuse option
// gives the reusable-signal error, and otherwise the non-direct-feedthrough error is raised.
const double* sfcn_input_port_signal_refused(SimStruct* S, int port) {
    const int count = S->sizes[kSizesInputs];
    if (port < 0 || port >= count || !S->inputs)
        sfcn_raise_error("Host:SFunctions:SimStructLevel2InvalidInputPortNumber",
                         {model_name(S), block_path(S), port + 1, count - 1});
    const SsPortRecord& p = S->inputs[port];
    if (!p.signal) {
        if (p.optionBits & (kSsPortReuse2 | kSsPortReuse4))
            sfcn_raise_error("Host:SFunctions:SimStructLevel2InvalidAccessToReusableInputSignal",
                             {model_name(S), block_path(S), port + 1});
        sfcn_raise_error(
            "Host:SFunctions:SimStructLevel2InvalidAccessToNonDirectFeedthroughInputSignal",
            {model_name(S), block_path(S), port + 1});
    }
    return static_cast<const double*>(p.signal);
}

// A bad index raises the host error, so the port record is written only for a valid port.
void sfcn_set_input_port_direct_feedthrough(SimStruct* S, int port, int flag) {
    const int count = S->sizes[kSizesInputs];
    if (port < 0 || port >= count || !S->inputs)
        sfcn_raise_error(
            "Host:SFunctions:SimStructLevel2InvalidInputPortNumberForDirectFeedThrough",
            {model_name(S), block_path(S), port + 1, count - 1});
    S->inputs[port].directFeedthrough = flag;
}

// A single dimension passes width both as the width and as the one-element dims array.
int sfcn_set_input_port_dims(SimStruct* S, int port, int width) {
    return set_port_dims(S, S->setInputPortDims, port, width, 1, &width);
}
int sfcn_set_output_port_dims(SimStruct* S, int port, int width) {
    return set_port_dims(S, S->setOutputPortDims, port, width, 1, &width);
}
int sfcn_set_input_port_matrix_dims(SimStruct* S, int port, int rows, int cols) {
    return matrix_dims(S, S->setInputPortDims, port, rows, cols);
}
int sfcn_set_output_port_matrix_dims(SimStruct* S, int port, int rows, int cols) {
    return matrix_dims(S, S->setOutputPortDims, port, rows, cols);
}

// Any bad index or missing port array answers 0 rather than raising.
int sfcn_get_input_port_width(SimStruct* S, int port) {
    if (port < 0 || port >= S->sizes[kSizesInputs] || !S->inputs) return 0;
    return port_width(S->inputs[port]);
}
int sfcn_get_output_port_width(SimStruct* S, int port) {
    if (port < 0 || port >= S->sizes[kSizesOutputs] || !S->outputs) return 0;
    return port_width(S->outputs[port]);
}

// The warning comes before the index test, so an invalid port still warns. Only kSsPortReuse2
// changes; kSsPortReuse4 keeps its value.
void sfcn_set_input_port_reusable(SimStruct* S, int port, int flag) {
    sfcn_raise_warning(
        "Host:SFunctions:SimStructReplace_ssSetInputPortReusable_With_ssSetInputPortOptimOpts",
        {sfcn_block_description()});
    if (port < 0 || port >= S->sizes[kSizesInputs] || !S->inputs) return;
    auto& bits = S->inputs[port].optionBits;
    bits = flag ? (bits | kSsPortReuse2) : (bits & ~kSsPortReuse2);
}

void sfcn_set_output_port_reusable(SimStruct* S, int port, int flag) {
    sfcn_raise_warning(
        "Host:SFunctions:SimStructReplace_ssSetOutputPortReusable_With_ssSetOutputPortOptimOpts",
        {sfcn_block_description()});
    if (port < 0 || port >= S->sizes[kSizesOutputs] || !S->outputs) return;
    auto& bits = S->outputs[port].optionBits;
    bits = flag ? (bits | kSsPortReuse2) : (bits & ~kSsPortReuse2);
}

// A tolerance of -1 leaves everything unchanged. A finite, non-negative value is stored and its
// control flag set. NaN, infinities and any other negative value set the error status. A valid
// value with no tolerance array or a bad state index is dropped without a message.
void sfcn_set_state_abs_tol(SimStruct* S, int state, double tol) {
    if (tol == -1.0) return;
    SsAbsTolInfo* info = S->statesInfo ? S->statesInfo->absTolInfo : nullptr;
    if (std::isfinite(tol) && tol >= 0.0) {
        if (!info || !info->absTol || state < 0 || state >= S->sizes[kSizesContStates]) return;
        if (info->absTolControl) info->absTolControl[state] = 1;
        info->absTol[state] = tol;
        return;
    }
    sfcn_set_error_status(S, "Incorrect absolute tolerance value.");
}

// Handing out the array first marks the control flag of each continuous state, so every entry
// counts as block-set whether or not the caller writes it.
double* sfcn_get_state_abs_tol(SimStruct* S) {
    SsAbsTolInfo* info = S->statesInfo ? S->statesInfo->absTolInfo : nullptr;
    if (!info) return nullptr;
    if (info->absTolControl)
        for (int k = 0; k < S->sizes[kSizesContStates]; ++k) info->absTolControl[k] = 1;
    return info->absTol;
}

// Maps the host class to a data type number, e.g. uint8 gives 3; any class not listed gives -10.
int sfcn_data_type_of_class(const mxArray* a) {
    switch (mxGetClassID_800(a)) {
        case mxLOGICAL_CLASS:
            return 8;
        case mxDOUBLE_CLASS:
            return 0;
        case mxSINGLE_CLASS:
            return 1;
        case mxINT8_CLASS:
            return 2;
        case mxUINT8_CLASS:
            return 3;
        case mxINT16_CLASS:
            return 4;
        case mxUINT16_CLASS:
            return 5;
        case mxINT32_CLASS:
            return 6;
        case mxUINT32_CLASS:
            return 7;
        default:
            return -10;
    }
}

// Adds the prefix "block '<path>': ". Its 10 framing characters plus the terminator fit within the
// 16 spare bytes. Without a path, or when malloc fails, the bare text is sent instead.
void sfcn_warning(SimStruct* S, const char* text) {
    if (!text) text = "";
    if (S && S->path) {
        const size_t len = std::strlen(S->path) + std::strlen(text) + 16;
        if (char* buf = static_cast<char*>(std::malloc(len))) {
            std::snprintf(buf, len, "block '%s': %s", S->path, text);
            mexWarnMsgTxt_800(buf);
            std::free(buf);
            return;
        }
    }
    mexWarnMsgTxt_800(text);
}

// Valid indices satisfy low <= index < high. The message is written only while the root has no
// status, so the first violation is kept. An index below low becomes 0 and one above becomes high
// - 1; e.g. 7 with high 5 becomes 4, and any index with high 0 becomes -1.
void sfcn_check_index_range(const char* file, int line, SimStruct* S, int low, int* index, int high,
                            const char* accessor) {
    if (*index >= low && *index < high) return;
    if (!ssGetRoot(S)->errorStatus)
        sfcn_set_error_formatted(
            S,
            "<diag_root><diag id=\"Host:SFunctions:SimStructIndexOutOfBound\"><arguments>"
            "<arg type=\"string\">%s</arg><arg type=\"numeric\">%d</arg><arg "
            "type=\"numeric\">%d</arg>"
            "<arg type=\"string\">%s</arg><arg type=\"numeric\">%d</arg><arg "
            "type=\"numeric\">%d</arg>"
            "</arguments></diag></diag_root>",
            file ? file : "", line, *index, accessor, low, high - 1);
    *index = (*index < low) ? 0 : high - 1;
}

namespace {
// Whether a clamped index lies in the vector: an empty one has no index to clamp to.
bool inside(const SimStruct* S, int entry, int index) {
    // For an empty vector the clamped index is -1, which this rejects, so the caller skips the
    // access.
    return index >= 0 && index < S->sizes[entry];
}
}  // namespace

// Writes happen only when the vector exists and the clamped index lies inside it; the getters then
// answer 0, 0.0 or nullptr instead.
void ssSetIWorkValue(const char* file, int line, SimStruct* S, int index, int value) {
    sfcn_check_index_range(file, line, S, 0, &index, S->sizes[kSizesIWork], "ssSetIWorkValue");
    if (S->iwork && inside(S, kSizesIWork, index)) S->iwork[index] = value;
}
int ssGetIWorkValue(const char* file, int line, SimStruct* S, int index) {
    sfcn_check_index_range(file, line, S, 0, &index, S->sizes[kSizesIWork], "ssGetIWorkValue");
    return (S->iwork && inside(S, kSizesIWork, index)) ? S->iwork[index] : 0;
}
void ssSetRWorkValue(const char* file, int line, SimStruct* S, int index, double value) {
    sfcn_check_index_range(file, line, S, 0, &index, S->sizes[kSizesRWork], "ssSetRWorkValue");
    if (S->rwork && inside(S, kSizesRWork, index)) S->rwork[index] = value;
}
double ssGetRWorkValue(const char* file, int line, SimStruct* S, int index) {
    sfcn_check_index_range(file, line, S, 0, &index, S->sizes[kSizesRWork], "ssGetRWorkValue");
    return (S->rwork && inside(S, kSizesRWork, index)) ? S->rwork[index] : 0.0;
}
void ssSetPWorkValue(const char* file, int line, SimStruct* S, int index, void* value) {
    sfcn_check_index_range(file, line, S, 0, &index, S->sizes[kSizesPWork], "ssSetPWorkValue");
    if (S->pwork && inside(S, kSizesPWork, index)) S->pwork[index] = value;
}
void* ssGetPWorkValue(const char* file, int line, SimStruct* S, int index) {
    sfcn_check_index_range(file, line, S, 0, &index, S->sizes[kSizesPWork], "ssGetPWorkValue");
    return (S->pwork && inside(S, kSizesPWork, index)) ? S->pwork[index] : nullptr;
}

// Answers -1 when there is no port record to read.
int ssGetInputPortBufferDstPort(const char* file, int line, SimStruct* S, int port) {
    sfcn_check_index_range(file, line, S, 0, &port, S->sizes[kSizesInputs],
                           "ssGetInputPortBufferDstPort");
    return (S->inputs && inside(S, kSizesInputs, port)) ? S->inputs[port].bufferDstPort : -1;
}
