#pragma once
// The air-levitation model as the host's frame calls it: one instance record per block in
// host-allocated work memory, the mapping record handed to the host, and the routines that
// wrap the equations with the host's major-step and rate-hit queries.
#include <cstddef>
#include <cstdint>

#include "host/model_mapping.h"
#include "host/simstruct.h"
#include "plants/Norvanth/norvanth_equations.h"
#include "plants/Norvanth/norvanth_noise.h"

struct MrNorvanthModel {
    SimStruct* S;
    MrModelMappingInfo mapping;
    MrInstanceLogging instanceLogging;
    void* dataAddresses[2];
    void* varDims[1];
    void* logPointers[2];
    void* systemRan[3];
    int32_t systemTids[3];
    int32_t taskMap[3];  // t0, t1, t2
};

struct MrNorvanthInstance {
    MrNorvanthSignals signals;
    MrNorvanthWork work;
    MrNorvanthModel model;
};
static_assert(offsetof(MrNorvanthInstance, work) == 32);

// Whether system initialise has seeded the noise generators: run-time set-up leaves them at 0,
// where a draw would never end.
inline bool Norvanth_noise_seeded(const MrNorvanthWork& w) {
    return Norvanth_state_in_range(w.s1) && Norvanth_state_in_range(w.s2);
}

using MrNorvanthHeldSignal = SsHeldSignal;

void mr_Norvanth_Initialize(SimStruct* S, MrNorvanthHeldSignal* held1, MrNorvanthHeldSignal* held2,
                            int t0, int t1, int t2, MrNorvanthModel* model,
                            MrNorvanthSignals* signals, MrNorvanthWork* work, double* states,
                            uint64_t system_ran_word, int system_tid);
void mr_Norvanth_Init(MrNorvanthWork* work, double* states);
void mr_Norvanth_Reset(MrNorvanthWork* work, double* states);
void mr_Norvanth_Outputs(MrNorvanthModel* model, const double* u, double* y1, double* y2,
                         MrNorvanthSignals* signals, MrNorvanthWork* work, double* states);
void mr_Norvanth_Update(MrNorvanthModel* model, MrNorvanthSignals* signals, MrNorvanthWork* work);
void mr_Norvanth_Derivatives(MrNorvanthSignals* signals, MrNorvanthWork* work, double* states,
                             double* xdot);
void mr_Norvanth_ZeroCrossings(MrNorvanthSignals* signals, MrNorvanthWork* work, double* states,
                               double* z);
void mr_Norvanth_Terminate(MrNorvanthModel* model);
