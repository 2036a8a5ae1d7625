/*
 * Declares the code-generation writers and the entry types they read: parameter lists take
 * SfcnCgEntry arrays, and the work-vector writer takes SfcnCgDefine arrays.
 */
#pragma once
// Writers of code-generation records through the host's writer (not on simulation paths).
#include "host/simstruct.h"

// One entry per pair record; rows and cols must pass the same dimension checks as a single pair.
struct SfcnCgEntry {
    int type;
    const char* name;
    const void* value;
    int rows;
    int cols;
};

// One work-vector define; its width feeds both its Width record and the running StartIndex.
struct SfcnCgDefine {
    const char* name;
    int width;
};

int sfcn_cg_write_text(SimStruct* S, const char* text);
int sfcn_cg_write_pair(SimStruct* S, int type, const char* name, const void* value, int rows,
                       int cols);
int sfcn_cg_write_pair_2d(SimStruct* S, const char* name, const double* value, int rows, int cols);
int sfcn_cg_write_pair_2d_complex(SimStruct* S, const char* name, const double* value, int rows,
                                  int cols);
int sfcn_cg_write_params(SimStruct* S, int count, const SfcnCgEntry* list);
int sfcn_cg_write_param_settings(SimStruct* S, int count, const SfcnCgEntry* list);
int sfcn_cg_write_work_vector(SimStruct* S, const char* vector, int count,
                              const SfcnCgDefine* defines);
