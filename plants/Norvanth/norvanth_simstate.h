#pragma once
// The module's SimState: the twelve routines of the shared SimState code under this
// model's names, and the "mdlrefDW" layout of its instance.
#include <cstddef>
#include <cstdint>

#include "host/mx.h"
#include "host/simstruct.h"
#include "plants/Norvanth/norvanth_model.h"

extern const uint32_t kNorvanthSimStateChecksum[4];

void mr_Norvanth_cacheDataAsMxArray(mxArray* s, size_t elem, int field, const void* src,
                                    size_t len);
bool mr_Norvanth_restoreDataFromMxArray(void* dst, const mxArray* s, size_t elem, int field,
                                        size_t len);
void mr_Norvanth_cacheBitFieldToMxArray(mxArray* s, size_t elem, int field, uint32_t value);
bool mr_Norvanth_extractBitFieldFromMxArray(uint32_t* out, const mxArray* s, size_t elem, int field,
                                            unsigned bits);
bool mr_Norvanth_cacheDataToMxArrayWithOffset(mxArray* s, size_t elem, int field, size_t index,
                                              const void* src, size_t len);
bool mr_Norvanth_restoreDataFromMxArrayWithOffset(void* dst, const mxArray* s, size_t elem,
                                                  int field, size_t index, size_t len);
bool mr_Norvanth_cacheBitFieldToCellArrayWithOffset(mxArray* s, size_t elem, int field,
                                                    size_t index, uint32_t value);
bool mr_Norvanth_extractBitFieldFromCellArrayWithOffset(uint32_t* out, const mxArray* s,
                                                        size_t elem, int field, size_t index,
                                                        unsigned bits);
mxArray* mr_Norvanth_GetDWork(const MrNorvanthInstance* inst);
// nullptr when restored; else the reason, with the instance unchanged.
const char* mr_Norvanth_SetDWork(MrNorvanthInstance* inst, const mxArray* value);
void mr_Norvanth_RegisterSimStateChecksum(SimStruct* S);
mxArray* mr_Norvanth_GetSimStateDisallowedBlocks();

// Flags 144 and 145.
mxArray* mr_Norvanth_SfcnGetSimState(SimStruct* S);
void mr_Norvanth_SfcnSetSimState(SimStruct* S, const mxArray* value);
