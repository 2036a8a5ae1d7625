// The Obrelle module over the target frame: the friction lookup network (network 1) and the
// two-joint mechanism (network 2), four simulators chained through the block I/O, and the
// module's SimState.
#pragma once
#include <cstdint>

#include "bridge/mr_dwork_backup.h"
#include "bridge/mr_target.h"
#include "bridge/mr_target_instance.h"
#include "bridge/sfcn_frame.h"
#include "plants/Obrelle/obrelle_mapping.h"
#include "runtime/engine/ne_solver.h"
#include "runtime/engine/ne_solver_config.h"

inline constexpr const char* kObrelleNetwork1 = "Obrelle/Solver Configuration_1";
inline constexpr const char* kObrelleNetwork2 = "Obrelle/Solver Configuration_2";

// Block I/O words (the first 20 are saved; the rest is the output object's input copy).
enum ObrelleWord : int32_t {
    kObrelleOutA = 0,       // 0-3: the mechanism instance's outputs (its states)
    kObrelleOutB = 4,       // 4-6: q1, w1, q2 from the mechanism's output object
    kObrelleLookupIn = 7,   // 7-10: input of the lookup simulators, the signal w1
    kObrelleFriction = 11,  // the lookup's output, the friction torque
    kObrelleTorque1 = 12,   // 12-15: mechanism input port 1, the friction torque
    kObrelleTorque2 = 16,   // 16-19: mechanism input port 2, the module's input torque
    kObrelleSaved = 20,
    kObrelleInputsB = 20,  // 20-31: words 12-19, then words 0-3
    kObrelleBlockIo = 32,
};

// The plant's record after the frame's records in the work memory: the pieces the SimState
// carries besides the simulators' work words (kept 0).
struct MrObrelleWork {
    uint8_t kept0[16];
    uint8_t kept1[16];
    uint8_t kept2[16];
    uint8_t bytes[4];
    // Handed to the host at run-time set-up (not saved).
    MrObrelleModelRecord model_record;
};

// Builds network 1's solver record (the standard record over the lookup network) into *out;
// NULL or the set-up's failure text.
const char* Obrelle_network1_solver_create(NeSolver** out, const NeSolverOptions* options,
                                           const NeSolverConfig* config);
// The two gateways: register each network's simulator group under its block path.
const char* Obrelle_network1_gateway();
const char* Obrelle_network2_gateway();

// The work record of a block: its "mdlrefDW" value, its restore (a text when the value does
// not fit; nothing changes then) and a heap copy of the whole record.
mxArray* mr_Obrelle_GetDWork(SimStruct* S);
const char* mr_Obrelle_SetDWork(SimStruct* S, const mxArray* value);
MrDWorkBackup* mr_Obrelle_BackupDWork(SimStruct* S);
bool mr_Obrelle_RestoreDWork(SimStruct* S, const MrDWorkBackup* backup);
void mr_Obrelle_FreeDWorkBackup(MrDWorkBackup* backup);

const MrTargetModel& Obrelle_target_model();
const MrTargetSimState& Obrelle_simstate_layout();
SfcnFrame Obrelle_module_frame();
