#pragma once
// The model-reference target frame: turns the host's methods into calls on the
// module's leased network simulators. Written once; a module describes its
// simulators (block path, kind, gateway, where their inputs and outputs sit in
// the block I/O), the signal-flow steps between them and its start options,
// installs that description with mr_target_set_model and takes the frame's
// S-function methods (mr_target_fill_methods). The block's records (model
// record, block I/O, simulator handles) live in the block's work memory.
//
// For every call the frame fills each concerned simulator's simulation data,
// resets its diagnostic tree, calls the operation and, when the call fails and
// the host's error status is still empty, renders the tree into the status: the
// first failure of a pass is what the user sees, and the pass goes on.

#include <cstddef>
#include <cstdint>

#include "bridge/sfcn_frame.h"
#include "host/simstruct.h"
#include "runtime/engine/ne_diag_tree.h"
#include "runtime/engine/ne_sim_data.h"
#include "runtime/engine/ne_solver_config.h"
#include "runtime/simulator/ne_sim_instance.h"

// Registers the network's simulator group under its block path; NULL or a text.
typedef const char* (*MrGatewayFn)(void);

struct MrSimulatorDecl {
    const char* block_path;
    int32_t kind;  // 0 simulation instance, 1 output-only object
    uint64_t index;
    MrGatewayFn gateway;   // run when the lease misses
    bool holds_states;     // the host's continuous states (and flags 4 and 5) go to it
    int32_t input_offset;  // its input values: block I/O elements [offset, offset + width)
    int32_t input_width;
    const int32_t* port_starts;  // port_count + 1 starts, the last one the width
    int32_t port_count;
    int32_t output_offset;  // block I/O element of its first output; -1 without outputs
    int32_t output_width;
    bool updated;  // the update method calls it
    // First host state of its states, derivatives and start arrays (a module whose own
    // signal-flow states come first).
    int32_t state_offset = 0;
    // How many host states it holds; -1: the model's num_states.
    int32_t state_count = -1;
    // Its mode area (reals) and int32 work area: counts, and byte offsets of the areas in the
    // plant's record after the frame's records, where the plant's SimState pieces save them;
    // -1: in the block's records (the slot's own word for a count of 0 or 1).
    int32_t mode_count = 0;
    int32_t mode_at = -1;
    int32_t int_count = 0;
    int32_t int_at = -1;
    // Its zero-crossing signals: count and first entry in the host's signal array.
    int32_t zc_count = 0;
    int32_t zc_offset = 0;
};

// One copy of the outputs pass. A signal copy writes the value followed by the
// three zeros of a network input signal (derivatives and event marker).
enum class MrFlowFrom : uint8_t { BlockIo, InputPort };
enum class MrFlowTo : uint8_t { BlockIo, OutputPort };
struct MrFlowStep {
    int32_t after;  // runs after this simulator's outputs call; -1: before the first
    MrFlowFrom from;
    int32_t from_port;   // input port (InputPort)
    int32_t from_index;  // element of the port or of the block I/O
    MrFlowTo to;
    int32_t to_port;  // output port (OutputPort)
    int32_t to_index;
    bool as_signal;
};

struct MrTargetModel {
    const char* model;       // "Obrelle": the plug-in events' model name
    const char* built_with;  // the solver the module was built with: "daessc"
    const MrSimulatorDecl* simulators;
    int32_t simulator_count;
    const MrFlowStep* flow;
    int32_t flow_count;
    int32_t block_io_size;  // doubles
    int32_t num_states;
    NeSolverOptions start_options;
    // Records kept at file scope (one model instance per process) instead of in
    // the block's work memory: mr_target_work_size_of(model) bytes, 8-aligned.
    void* file_scope_records = nullptr;
};

// One simulator's handles and work words (its work areas when they hold at most one value),
// and what its calls need of its description, worked out once when it is bound.
struct MrSimSlot {
    NeSimInstance* simulator;
    NeSimData* data;
    NeDiagTree* tree;
    NeDiagNode* root;  // the view the latest reset returned
    double real_work;
    int32_t int_work;
    // Its inputs are copied into the scratch at each call only when its outputs overlap them
    // (input_copy values from input_from); otherwise its input view is the block I/O itself.
    int32_t input_copy;
    const double* input_from;
    // Whether it holds host states (its stretch of them and its outputs' view follow `ready`).
    bool holds_states;
    // Whether it was leased and got its simulation data and tree (set when they are), so that
    // a pass tests one byte per simulator.
    bool ready;
    int32_t state_offset;
    uint64_t state_count;
    NeSimView outputs;
};

// The block's records at the start of its work memory, followed by the slots,
// the block I/O, a scratch copy of the widest input, each simulator's port starts and the
// simulators' work areas that hold more than one value.
struct MrTargetRecords {
    SimStruct* S;
    int32_t task_id;
    int32_t simulator_count;
    MrSimSlot* slots;
    double* block_io;
    double* input_scratch;
    int32_t* port_starts;  // each simulator's port_count + 1 starts in turn
    const MrTargetModel* model;
    void* plant_work;  // the plant's record after the frame's records (its offset kept)
    // What run-time set-up read through generic codes 95 and 96, for the mapping record's
    // task record.
    uint64_t system_ran_word;
    int32_t system_tid;
    // Where a pass reads its task's time: found by the first pass, and again whenever the host's
    // model record or its task-time array is another one.
    const SsModelInfo* time_info;
    const double* time_base;
    const double* time_at;
};

// Bytes of the frame's records with these counts (starts: the port starts of all its
// simulators, port_count + 1 each), before the work areas of more than one value that
// mr_target_work_size_of adds.
constexpr int64_t mr_target_work_size(int simulators, int block_io, int widest_input, int starts) {
    return static_cast<int64_t>(sizeof(MrTargetRecords) + sizeof(MrSimSlot) * simulators +
                                sizeof(double) * (block_io + widest_input) +
                                sizeof(int32_t) * starts);
}
int64_t mr_target_work_size_of(const MrTargetModel& model);

// The module's description (one per module library).
void mr_target_set_model(const MrTargetModel* model);
const MrTargetModel* mr_target_model();

// NULL, or what makes the description unusable (inputs, outputs or flow steps
// outside the block I/O, port starts out of order).
const char* mr_target_model_check(const MrTargetModel& model);

// The host's continuous states of the block; NULL without a states record.
inline double* mr_target_states(SimStruct* S) {
    return S->statesInfo != nullptr ? S->statesInfo->contStates : nullptr;
}

// The target functions over the block's records (in its work memory, or at file
// scope when the model says so).
MrTargetRecords* mr_target_records(SimStruct* S);
// The records once run-time set-up has laid them out (the host gives the work memory at flag 0,
// the frame lays out its model and work at 151); NULL before.
MrTargetRecords* mr_target_set_up_records(SimStruct* S);
// Whether the block holds what start leased or made and terminate has not yet given back.
bool mr_target_started(const MrTargetRecords* r);
// The records a start fills; NULL, with the error status set, before run-time set-up has laid
// them out (a start would do nothing while the host took it as done) or while the block is
// started (it would lease the simulators again over those it holds, which nothing would then
// give back).
MrTargetRecords* mr_target_records_to_start(SimStruct* S);
void mr_target_initialize(SimStruct* S, MrTargetRecords* r, int32_t task_id);
void mr_target_start(MrTargetRecords* r, double* states, double* start_a, double* start_b);
void mr_target_outputs(MrTargetRecords* r, double* states);
// The outputs pass of simulators [first, end) only, with their flow steps (those before the
// first simulator when first is 0): a module whose own signal flow runs between simulators
// calls it once per stretch.
void mr_target_outputs_of(MrTargetRecords* r, double* states, int32_t first, int32_t end);
// One outputs pass with the module's own step between simulators split - 1 and split (after the
// flow steps of the first stretch): what mr_target_outputs_of for [0, split), the step and
// mr_target_outputs_of for the rest do, with the pass's time and flags found once.
typedef void (*MrOutputsStep)(MrTargetRecords* r, double* states, void* context);
void mr_target_outputs_split(MrTargetRecords* r, double* states, int32_t split,
                             MrOutputsStep between, void* context);
void mr_target_update(MrTargetRecords* r, double* states);
void mr_target_derivatives(MrTargetRecords* r, double* states, double* derivatives);
void mr_target_projection(MrTargetRecords* r, double* states);
// The zero-crossing signals of every simulator that declares some, into the host's array.
void mr_target_zero_crossings(MrTargetRecords* r, double* states, double* signals);
// Simulator k's real (mode) and int32 work areas.
double* mr_target_slot_modes(MrTargetRecords* r, int32_t k);
int32_t* mr_target_slot_ints(MrTargetRecords* r, int32_t k);
void mr_target_terminate(MrTargetRecords* r);
// The operations of the state-holding simulators that fill one host buffer of count values:
// the forcing function of a mass-matrix block (into the derivatives view) and the mass-matrix
// values.
enum class MrStateOp : uint8_t { Forcing, MassValues };
void mr_target_state_op(MrTargetRecords* r, MrStateOp op, double* states, double* out,
                        uint64_t count);
void mr_target_check_solver(SimStruct* S);
// The current time of the block's task (the first task time when the mapping fails).
double mr_target_time(SimStruct* S, int32_t task_id);

// The frame's S-function methods.
void mr_target_fill_methods(SfcnMethods& methods);
