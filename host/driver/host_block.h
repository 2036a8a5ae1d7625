#pragma once
// HostBlock: the driver's side of one S-function block.
//
// It loads nothing itself: give it a Module (dlopen'ed plug-in) and Options. It owns the
// root and block SimStructs, the shared model information, every buffer the module
// reads or writes (ports, states, derivatives, zero-crossing signals, start arrays,
// mass-matrix arrays, work memory, sample-time and task arrays) and the answers of the
// host's generic callback, and it records everything the block registers.
//
// Typical use:
//   auto mod = std::make_shared<msp::Module>("build/modules/Plant_msp.so");
//   msp::HostBlock b(mod, {});              // model name defaults to the file's stem
//   b.initialize();                          // flag 0 through the host record
//   b.allocate_run_buffers();                // fixed addresses for the whole run
//   b.call(kSsFlagInitializeSampleTimes); b.call(kSsFlagSetWorkWidths);
//   b.call(kSsFlagSetupRuntimeResources); b.call(kSsFlagStart);
//   b.system_initialize();
//   b.set_time(0.0); b.set_major(true); b.input(0)[0] = 1.0;
//   b.call(kSsFlagOutputs);                  // b.output(k)[0] reads them
//   std::string err = b.take_error();        // copy and clear the error status
//   b.call(kSsFlagTerminate);
// Errors the module raises through the host's "error" arrive as msp::host::HostError.
// States, derivatives and work memory never move after allocate_run_buffers(), so the
// module may keep pointers to them from flag 151 on; integrators write states in place.
//
// msp-sim subcommands (host/driver/cmd_*.cpp, host/sim/*.cpp) register themselves with
// msp::CommandRegistrar (host/driver/commands.h); main.cpp only dispatches. Link the
// class through the msp_driver library.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/mx.h"
#include "host/simstruct.h"

namespace msp {

class DriverError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An error the module raised as a message shows it, "id: arg, arg", each argument cut when
// long: a name the module echoes (the model name it was given) may be any length.
std::string host_error_message(const host::HostError& e);

using MexFunctionFn = void (*)(int, mxArray*[], int, const mxArray*[]);
using ApiVersionFn = void (*)(uint32_t*, uint32_t*);

// A plug-in module loaded with local binding; the interface version is checked on load.
class Module {
public:
    explicit Module(const std::string& path);
    // A module linked into the process (tests): its two entries given directly.
    Module(std::string name, MexFunctionFn mex, ApiVersionFn version);
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    const std::string& path() const { return path_; }
    std::string default_model_name() const;  // file stem, e.g. "Plant_msp"
    MexFunctionFn mex_function() const { return mex_; }
    // Raw entry with the host's call scope around it (temporaries freed afterwards).
    void call(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) const;
    // Another symbol of a loaded library (its own copy of the runtime, for tests); nullptr
    // when absent or for a module linked into the process.
    void* symbol(const char* name) const;

private:
    std::string path_;
    void* handle_ = nullptr;
    MexFunctionFn mex_ = nullptr;
};

struct ZcEntry {
    std::string name;
    int width = 0;
    int event_mask = 0;
    int option184 = 0;
    int option188 = 0;
};

struct IdentifierEntry {
    std::string text;
    int kind;
    int64_t word;
    std::string model;  // "" when the entry carries no model text
};

// Everything the block handed the host through the generic callback.
struct Registration {
    // (code, integer argument), in order; SimState handovers only in simstate_handovers.
    std::vector<std::pair<int, int>> calls;
    int simstate_handovers = 0;
    std::vector<std::string> units;  // unit id k (from 1) -> units[k - 1]
    std::map<int, int> input_data_types, output_data_types;
    std::vector<ZcEntry> zc;
    std::string id_table_model;
    std::vector<IdentifierEntry> id_table;
    std::string version;  // code 299
    int option302 = -1;
    int work_mem_index = -1;
    int64_t work_mem_size = 0;
    std::vector<SsHeldSignal> held_signals;  // code 103
    void* mapping = nullptr;                 // code 64
    void* diagnostic = nullptr;              // code 363
    int count(int code) const;
};

class HostBlock {
public:
    struct Options {
        std::string model_name;  // "" -> module file stem
        std::string block_path = "top/block";
        std::string solver = "daessc";
        bool generic_callback = true;
        bool extension = true;
        bool work_memory = true;  // offer the work-memory query and sizing methods
        int answer362 = 1;
        int answer72 = 1;
        int answer74 = 1;
        int answer132 = -1;  // -1: hand out the next index
        int port_dims_answer = 1;
        std::string reject_unit;  // unit text answered with -10
        double system_ran_word = 0.0;
        int system_tid = 0;
        // Dialog parameters handed to the block (S->params), each a real scalar; an unset one
        // is an empty matrix.
        std::vector<std::optional<double>> params;
    };

    HostBlock(std::shared_ptr<Module> module, Options options);
    ~HostBlock();
    HostBlock(const HostBlock&) = delete;
    HostBlock& operator=(const HostBlock&) = delete;

    // Arguments of a flag-0 call; the defaults are the host's own call.
    struct Flag0Args {
        int nlhs = 1;
        int nrhs = 4;
        double flag = 0.0;
        size_t flag_rows = 1, flag_cols = 1;
        bool flag_complex = false;
        bool flag_numeric = true;  // false: the flag travels as a text
        bool host_record = true;   // false: a command-line call (no record in prhs[1])
        double version_word = kSsVersionWord;
        // Whether the module registers through the host's record: with another version word
        // it builds a record of its own, as for a command-line call.
        bool registers_in_host() const { return host_record && version_word == kSsVersionWord; }
    };
    // Flag 0; returns the 40-entry sizes vector (empty when none came back).
    std::vector<double> initialize(const Flag0Args& args);
    std::vector<double> initialize() { return initialize(Flag0Args{}); }
    // Throws DriverError when the flag-0 call that returned `sizes` shows no block: no sizes
    // vector, or (through the host record) no port registered, with no error reported. Every
    // command refuses such a module with the same text.
    void require_block(const std::vector<double>& sizes, bool host_record) const;
    // Buffers at fixed addresses for the run, sized from the registration.
    void allocate_run_buffers();
    // One method call by flag (sizes entry 4 carries call_arg). Inline: a run makes one or more
    // at every evaluation of the block.
    void call(int flag, int call_arg = 0) {
        block_.sizes[kSizesCallArg] = call_arg;
        *flag_value_ = flag;
        call_lhs_[0] = nullptr;
        // The call's own scope, entered here rather than through Module::call: it must keep the
        // call's arrays alive until a SimState value left in the record's slot (flag 144 with no
        // generic callback to hand it over) is adopted. A method call hands back no results.
        const host::ScopeGuard scope;
        mex_(-1, call_lhs_, 4, call_rhs_);
        if (block_.simState && block_.simState != simstate_) adopt_simstate();
    }
    // Registered system methods.
    void system_initialize();
    void system_reset();
    void periodic_output_update(int flag);

    // Error status: copies and clears the root's and the block's status texts ("" if none).
    std::string take_error();
    // Whether take_error() would return text: a cheap test after every call.
    bool has_error() const {
        return root_.errorStatus || block_.errorStatus || block_.blockError.status;
    }
    const char* error_status() const { return root_.errorStatus; }

    // Per-call host state.
    void set_time(double t);
    // The time the calls are made at, as last set (NaN before that).
    double time() const { return times_at_; }
    void set_major(bool major);
    void set_sample_hit(int task, bool hit);
    // Time, step kind and every task's hit (hits[k] != 0) of the next calls at once.
    void set_context(double t, bool major, const std::vector<int>& hits);
    // A minor step's context at t: no task hits. Writes only what differs from the last
    // context, as most minor steps (a solver's iterations) repeat it.
    void set_minor_context(double t) {
        info_.simStep = 0;
        if (!times_hold(t)) set_time(t);
        if (!hits_clear_) clear_hits();
    }

    SimStruct& block() { return block_; }
    SimStruct& root() { return root_; }
    SsModelInfo& model_info() { return info_; }
    const Registration& registration() const { return reg_; }
    const std::vector<double>& sizes_vector() const { return sizes_vector_; }
    int num_inputs() const { return block_.sizes[kSizesInputs]; }
    int num_outputs() const { return block_.sizes[kSizesOutputs]; }
    int num_states() const { return block_.sizes[kSizesContStates]; }
    int zc_width() const;
    double* input(int k) { return &input_values_.at(static_cast<size_t>(k)); }
    double* output(int k) { return &output_values_.at(static_cast<size_t>(k)); }
    // Every port's value at once (a port carries one value, the ports' values lie in a row).
    void set_inputs(const double* u) {
        std::copy(u, u + input_values_.size(), input_values_.begin());
    }
    void get_outputs(double* y) const {
        std::copy(output_values_.begin(), output_values_.end(), y);
    }
    double* states() { return block_.statesInfo->contStates; }
    double* derivatives() { return block_.statesInfo->dX; }
    double* zc_signals() { return block_.statesInfo->nonsampledZCs; }
    void* work_memory() { return block_.workMem.data; }
    // SimState value handed over by flag 144 (owned here); set_simstate() takes ownership.
    const mxArray* simstate() const { return simstate_; }
    void set_simstate(mxArray* value);
    const Options& options() const { return opt_; }

private:
    static int generic(SimStruct* S, int code, int iarg, void* parg);
    static int set_num_inputs(SimStruct* S, int n);
    static int set_num_outputs(SimStruct* S, int n);
    static int set_input_dims(SimStruct* S, int port, DimsInfo* d);
    static int set_output_dims(SimStruct* S, int port, DimsInfo* d);
    static int work_mem_query(SimStruct* S, int arg);
    static int work_mem_size(void* handle, int index, int64_t size);
    int answer(SimStruct* S, int code, int iarg, void* parg);
    void mex(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

    std::shared_ptr<Module> module_;
    Options opt_;
    std::string model_name_, path_, solver_;
    SimStruct root_{}, block_{};
    SsModelInfo info_{};
    SsStatesInfo states_info_{};
    SsAbsTolInfo abs_tol_info_{};
    SsStatesAux aux_{};
    int extension_word_ = 0;
    char msg_buffer_[1024] = {};
    Registration reg_;
    std::vector<double> sizes_vector_;
    std::vector<SsPortRecord> inputs_, outputs_;
    std::vector<std::vector<int>> input_dims_, output_dims_;
    std::vector<double> input_values_, output_values_;
    std::vector<double> x_, dx_, zc_, abs_tol_, start_a_, start_b_;
    std::vector<uint8_t> abs_tol_control_;
    std::vector<int> mm_ir_, mm_jc_;
    std::vector<double> mm_pr_;
    std::vector<double> periods_, offsets_, task_times_;
    std::vector<int> task_ids_, hits_;
    // What every task time and hit holds, as this class last wrote them (only it writes them;
    // the module reads them): the time, and whether every hit is clear.
    double times_at_ = std::numeric_limits<double>::quiet_NaN();
    bool hits_clear_ = false;
    // Bit for bit, so that -0.0 replaces 0.0.
    bool times_hold(double t) const {
        return std::bit_cast<uint64_t>(t) == std::bit_cast<uint64_t>(times_at_);
    }
    void clear_hits();
    void adopt_simstate();  // a value the block left in the record's slot
    void* work_mem_ = nullptr;
    mxArray* simstate_ = nullptr;
    mxArray* flag_arg_ = nullptr;
    double* flag_value_ = nullptr;  // flag_arg_'s element, written at every method call
    // A method call's entry and arguments, set up once: the record travels in the second result
    // slot, the flag array last.
    MexFunctionFn mex_ = nullptr;
    mxArray* call_lhs_[2] = {};
    const mxArray* call_rhs_[4] = {};
    mxArray* empty_arg_ = nullptr;
    std::vector<mxArray*> param_values_;
    std::vector<const mxArray*> param_args_;
};

// Readable account of what a block registered at flag 0.
void describe(HostBlock& block, std::ostream& out);

}  // namespace msp
