#pragma once
// Port functions, range-tested work-vector accessors and state tolerances.
#include "host/mx.h"
#include "host/simstruct.h"

// Raises the host's error for a bad input port index or a NULL signal pointer (does not return).
const double* sfcn_input_port_signal_refused(SimStruct* S, int port);
// The signal of input port `port`; a bad index or a NULL signal pointer raises the host's error.
// Inline: every outputs call reads its inputs through it.
inline const double* sfcn_get_input_port_signal(SimStruct* S, int port) {
    if (port >= 0 && port < S->sizes[kSizesInputs] && S->inputs != nullptr &&
        S->inputs[port].signal != nullptr)
        return static_cast<const double*>(S->inputs[port].signal);
    return sfcn_input_port_signal_refused(S, port);
}
// Reads the signal of each of the first `count` input ports, as a method does before it runs the
// model: a port without one raises the host's error here.
inline void sfcn_check_input_ports(SimStruct* S, int count) {
    for (int p = 0; p < count; ++p) sfcn_get_input_port_signal(S, p);
}
void sfcn_set_input_port_direct_feedthrough(SimStruct* S, int port, int flag);

// Hand the host's port-dimension method a dimension record; 1 without a method.
int sfcn_set_input_port_dims(SimStruct* S, int port, int width);
int sfcn_set_output_port_dims(SimStruct* S, int port, int width);
int sfcn_set_input_port_matrix_dims(SimStruct* S, int port, int rows, int cols);
int sfcn_set_output_port_matrix_dims(SimStruct* S, int port, int rows, int cols);
int sfcn_get_input_port_width(SimStruct* S, int port);
int sfcn_get_output_port_width(SimStruct* S, int port);

// Deprecated setters: warn, then set or clear the reuse option.
void sfcn_set_input_port_reusable(SimStruct* S, int port, int flag);
void sfcn_set_output_port_reusable(SimStruct* S, int port, int flag);

void sfcn_set_state_abs_tol(SimStruct* S, int state, double tol);
double* sfcn_get_state_abs_tol(SimStruct* S);

int sfcn_data_type_of_class(const mxArray* a);
void sfcn_warning(SimStruct* S, const char* text);

// Clamps *index into [low, high) and reports the first violation as the error status.
void sfcn_check_index_range(const char* file, int line, SimStruct* S, int low, int* index, int high,
                            const char* accessor);
void ssSetIWorkValue(const char* file, int line, SimStruct* S, int index, int value);
int ssGetIWorkValue(const char* file, int line, SimStruct* S, int index);
void ssSetRWorkValue(const char* file, int line, SimStruct* S, int index, double value);
double ssGetRWorkValue(const char* file, int line, SimStruct* S, int index);
void ssSetPWorkValue(const char* file, int line, SimStruct* S, int index, void* value);
void* ssGetPWorkValue(const char* file, int line, SimStruct* S, int index);
int ssGetInputPortBufferDstPort(const char* file, int line, SimStruct* S, int port);

// Text of the block for host messages: MEX level2 S-function "<module>".
const char* sfcn_block_description();
