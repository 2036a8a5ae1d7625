#pragma once
// Wrappers of the host's generic callback, one per code family. Each tests for the
// callback first; "query" wrappers return what the host wrote through the pointer,
// or the code's own default when there is no callback (-1 for 177 and 194, 63 for
// 183, -1.0 for 187, zero for the others); "setter" wrappers return the callback's
// own result (0 without a callback).
#include "host/simstruct.h"

int sfcn_gcb_call(SimStruct* S, int code, int iarg, void* parg);  // 0 without a callback

int sfcn_gcb_int_query(SimStruct* S, int code,
                       int index);  // 20 177 181 185 190 194 200 306 315 319
double sfcn_gcb_real_query(SimStruct* S, int code, int index);           // 21 187
void* sfcn_gcb_ptr_query(SimStruct* S, int code, int index);             // 102 179 191 311
unsigned char sfcn_gcb_byte_query(SimStruct* S, int code, int index);    // 183 189 226 324
int sfcn_gcb_pair_query(SimStruct* S, int code, int a, int b);           // 175 193
int sfcn_gcb_set_int(SimStruct* S, int code, int index, int value);      // 176 313 316 317 320 322
int sfcn_gcb_set_real(SimStruct* S, int code, int index, double value);  // 186
int sfcn_gcb_set_int_pair(SimStruct* S, int code, int index, int a, int b);  // 192
int sfcn_gcb_inout_int(SimStruct* S, int code, int index, int value);        // 307..310 312
int sfcn_gcb_ptr_out(SimStruct* S, int code, void* ptr);                     // 303 305
int sfcn_gcb_ptr_value_out(SimStruct* S, int code, void* ptr, int value);    // 304

// Named zero-crossing signal entries (codes 177 to 188).
int sfcn_zc_signal_add(SimStruct* S);  // -1 without a callback
int sfcn_zc_signal_set_name(SimStruct* S, int entry, const char* name);
int sfcn_zc_signal_set_width(SimStruct* S, int entry, int width);
int sfcn_zc_signal_set_event_mask(SimStruct* S, int entry, int mask);
int sfcn_zc_signal_set_option184(SimStruct* S, int entry, int value);
int sfcn_zc_signal_set_option188(SimStruct* S, int entry, int value);
unsigned char sfcn_zc_signal_event_mask(SimStruct* S, int entry);  // code 183, 63 by default
double sfcn_zc_signal_real(SimStruct* S, int entry);               // code 187, -1.0 by default

int sfcn_set_option302(SimStruct* S, unsigned char value);
int sfcn_set_option340(SimStruct* S, void* ptr);
