// The driver's block: records, buffers and method calls.
#include "host/driver/host_block.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "host/driver/escaped_text.h"

namespace msp {

// The id goes through terminal_text, so its line breaks stay, and each argument is cut past
// kShownPath bytes. The first argument follows ": " and the rest follow ", ". For example, id
// "M:bad" with arguments "a" and "b" gives "M:bad: a, b".
std::string host_error_message(const host::HostError& e) {
    std::string text = terminal_text(e.id());
    for (size_t i = 0; i < e.args().size(); ++i)
        text += (i == 0 ? ": " : ", ") + cut_when_long(e.args()[i]);
    return text;
}

// SimState handovers never enter calls, so their count comes from the counter. Any other code is
// counted by a linear scan of every recorded call.
int Registration::count(int code) const {
    if (code == kSsGcbSimStateHandover) return simstate_handovers;
    int n = 0;
    for (const auto& c : calls) n += c.first == code;
    return n;
}

HostBlock::HostBlock(std::shared_ptr<Module> module, Options options)
    : module_(std::move(module)), opt_(std::move(options)) {
    // block_.modelName, block_.path and info_.solverName below point into these member strings, so
    // they must not change after construction.
    model_name_ = opt_.model_name.empty() ? module_->default_model_name() : opt_.model_name;
    path_ = opt_.block_path;
    solver_ = opt_.solver;

    info_.simMode = 0;
    info_.simStep = 1;
    info_.solverName = solver_.c_str();
    info_.msgBuffer = msg_buffer_;
    info_.genericFcn = opt_.generic_callback ? &HostBlock::generic : nullptr;

    states_info_.absTolInfo = &abs_tol_info_;
    states_info_.aux = &aux_;

    // Both records carry this instance in userData, which lets the static callbacks (generic,
    // set_num_inputs and the rest) find it again.
    for (SimStruct* s : {&root_, &block_}) {
        s->root = &root_;
        s->mdlInfo = &info_;
        s->userData = this;
        s->hostHandle = this;
    }
    root_.modelName = root_.path = "top";
    block_.parent = &root_;
    block_.modelName = model_name_.c_str();
    block_.path = path_.c_str();
    block_.statesInfo = &states_info_;
    block_.extension = opt_.extension ? &extension_word_ : nullptr;
    block_.setNumInputPorts = &HostBlock::set_num_inputs;
    block_.setNumOutputPorts = &HostBlock::set_num_outputs;
    block_.setInputPortDims = &HostBlock::set_input_dims;
    block_.setOutputPortDims = &HostBlock::set_output_dims;
    // Without this option the block sees null work-memory methods.
    if (opt_.work_memory) {
        block_.workMemQuery = &HostBlock::work_mem_query;
        block_.workMemSize = &HostBlock::work_mem_size;
    }
    // This one scalar is reused by every method call: call() writes the flag through flag_value_
    // and allocates nothing.
    flag_arg_ = mxCreateDoubleScalar_800(0.0);
    flag_value_ = mxGetPr_800(flag_arg_);
    empty_arg_ = mxCreateDoubleMatrix_800(0, 0, mxREAL);
    mex_ = module_->mex_function();
    // The block record's address travels in the second result slot, cast to an array pointer.
    call_lhs_[1] = reinterpret_cast<mxArray*>(&block_);
    call_rhs_[0] = call_rhs_[1] = call_rhs_[2] = empty_arg_;
    call_rhs_[3] = flag_arg_;
    // param_values_ owns the arrays and destroys them in the destructor; param_args_ is the const
    // view that block_.params points at, or null when there are no parameters.
    for (const auto& v : opt_.params) {
        param_values_.push_back(v ? mxCreateDoubleScalar_800(*v)
                                  : mxCreateDoubleMatrix_800(0, 0, mxREAL));
        param_args_.push_back(param_values_.back());
    }
    block_.numParams = static_cast<int>(param_args_.size());
    block_.params = param_args_.empty() ? nullptr : param_args_.data();
}

HostBlock::~HostBlock() {
    mxDestroyArray(simstate_);
    mxDestroyArray(flag_arg_);
    mxDestroyArray(empty_arg_);
    for (mxArray* v : param_values_) mxDestroyArray(v);
    std::free(work_mem_);
}

void HostBlock::mex(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    module_->call(nlhs, plhs, nrhs, prhs);
}

// The guard destroys every array in owned, plhs[0] included, on return or on a throw. The sizes
// are therefore copied into sizes_vector_ before return.
std::vector<double> HostBlock::initialize(const Flag0Args& a) {
    std::vector<mxArray*> owned;
    struct Guard {
        std::vector<mxArray*>& v;
        ~Guard() {
            for (auto* x : v) mxDestroyArray(x);
        }
    } guard{owned};

    // The record's address travels as two signed 32-bit halves and the version word.
    mxArray* rec;
    if (a.host_record) {
        // Each half is read as a signed 32-bit integer, which a double holds exactly. For example,
        // address 0x00007f0080001000 gives w[0] = -2147479552 (low half 0x80001000) and w[1] =
        // 32512 (0x7f00).
        const auto bits = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&block_));
        rec = mxCreateDoubleMatrix_800(3, 1, mxREAL);
        double* w = mxGetPr_800(rec);
        w[0] = static_cast<double>(static_cast<int32_t>(static_cast<uint32_t>(bits & 0xFFFFFFFFu)));
        w[1] = static_cast<double>(static_cast<int32_t>(static_cast<uint32_t>(bits >> 32)));
        w[2] = a.version_word;
    } else {
        rec = mxCreateDoubleMatrix_800(1, 1, mxREAL);
    }
    owned.push_back(rec);
    mxArray* flag;
    if (a.flag_numeric) {
        flag =
            mxCreateDoubleMatrix_800(a.flag_rows, a.flag_cols, a.flag_complex ? mxCOMPLEX : mxREAL);
        // An empty flag shape (rows or columns 0) carries no value at all.
        if (a.flag_rows * a.flag_cols > 0) mxGetPr_800(flag)[0] = a.flag;
    } else {
        flag = mxCreateString_800("0");
    }
    owned.push_back(flag);

    const int nrhs = a.nrhs;
    // At least four slots, so slots 1 and 3 exist even when nrhs is smaller. The module is told
    // only nrhs: with nrhs 2 it sees the record but not the flag.
    std::vector<const mxArray*> prhs(static_cast<size_t>(std::max(nrhs, 4)), empty_arg_);
    prhs[1] = rec;
    prhs[3] = flag;
    // At least one slot, so reading plhs[0] is valid even when nlhs is 0.
    std::vector<mxArray*> plhs(static_cast<size_t>(std::max(a.nlhs, 1)), nullptr);
    mex(a.nlhs, plhs.data(), nrhs, prhs.data());
    // Cleared first, so a call that returns nothing leaves an empty vector rather than the last
    // one.
    sizes_vector_.clear();
    if (plhs[0]) {
        owned.push_back(plhs[0]);
        // Only a double array holds sizes: another class has no double data to read.
        if (const double* v = mxGetPr_800(plhs[0]))
            sizes_vector_.assign(v, v + mxGetM_800(plhs[0]) * mxGetN_800(plhs[0]));
    }
    return sizes_vector_;
}

void HostBlock::require_block(const std::vector<double>& sizes, bool host_record) const {
    // A module that reported an error has said what is wrong.
    if (has_error()) return;
    const std::string which = "module " + quote_name(module_->path()) + " ";
    if (sizes.empty())
        throw DriverError(which + "is not a block: its flag-0 call returned no sizes vector");
    // Ports are checked only when flag 0 went through the host record, since only then would
    // registration land in this block's sizes.
    if (host_record && num_inputs() <= 0 && num_outputs() <= 0)
        throw DriverError(which +
                          "registered no ports in its flag-0 call: it is not a block, or its "
                          "registration stopped early");
}

int HostBlock::zc_width() const {
    int w = 0;
    for (const auto& z : reg_.zc) w += z.width;
    return w;
}

// The assign calls below reallocate. Calling this again after the module kept pointers into the
// buffers would leave those pointers dangling. A negative state count is taken as 0.
void HostBlock::allocate_run_buffers() {
    const auto n = static_cast<size_t>(std::max(0, num_states()));
    x_.assign(n, 0.0);
    dx_.assign(n, 0.0);
    abs_tol_.assign(n, 0.0);
    abs_tol_control_.assign(n, 0);
    start_a_.assign(n, 0.0);
    start_b_.assign(n, 0.0);
    zc_.assign(static_cast<size_t>(std::max(0, zc_width())), 0.0);
    states_info_.contStates = x_.data();
    states_info_.dX = dx_.data();
    states_info_.nonsampledZCs = zc_.data();
    abs_tol_info_.absTol = abs_tol_.data();
    abs_tol_info_.absTolControl = abs_tol_control_.data();
    aux_.startA = start_a_.data();
    aux_.startB = start_b_.data();

    input_values_.assign(inputs_.size(), 0.0);
    output_values_.assign(outputs_.size(), 0.0);
    // The port records point into the value vectors, so they are set only after those vectors have
    // their final size.
    for (size_t k = 0; k < inputs_.size(); ++k) inputs_[k].signal = &input_values_[k];
    for (size_t k = 0; k < outputs_.size(); ++k) outputs_[k].signal = &output_values_[k];

    if (block_.massMatrix.nzmax > 0) {
        mm_ir_.assign(static_cast<size_t>(block_.massMatrix.nzmax), 0);
        // Column starts of the compressed-column form: one entry per state plus one.
        mm_jc_.assign(n + 1, 0);
        mm_pr_.assign(static_cast<size_t>(block_.massMatrix.nzmax), 0.0);
        block_.massMatrix.ir = mm_ir_.data();
        block_.massMatrix.jc = mm_jc_.data();
        block_.massMatrix.pr = mm_pr_.data();
    }

    // Tasks are the block's own rates (identity map); a port-based block has one.
    const int rates = block_.sizes[kSizesSampleTimes] > 0 ? block_.sizes[kSizesSampleTimes] : 1;
    // Every hit starts at 1, so hits_clear_ is false. times_at_ starts at 0.0, matching the task
    // times, so a later set_time(0.0) is skipped.
    periods_.assign(static_cast<size_t>(rates), 0.0);
    offsets_.assign(static_cast<size_t>(rates), 0.0);
    task_ids_.resize(static_cast<size_t>(rates));
    for (int k = 0; k < rates; ++k) task_ids_[static_cast<size_t>(k)] = k;
    task_times_.assign(static_cast<size_t>(rates), 0.0);
    hits_.assign(static_cast<size_t>(rates), 1);
    times_at_ = 0.0;
    hits_clear_ = false;
    block_.sampleTimes = periods_.data();
    block_.offsetTimes = offsets_.data();
    block_.sampleTimeTaskIds = task_ids_.data();
    root_.sampleTimes = periods_.data();
    root_.offsetTimes = offsets_.data();
    root_.sampleTimeTaskIds = task_ids_.data();
    root_.sizes[kSizesSampleTimes] = rates;
    info_.numTasks = rates;
    info_.taskTimes = task_times_.data();
    info_.sampleHits = hits_.data();
}

// Out of line and cold: few calls hand over a SimState.
[[gnu::noinline, gnu::cold]] void HostBlock::adopt_simstate() {
    // The value the block left in its slot is kept, then owned here, which destroys any earlier
    // one.
    host::keep(block_.simState);
    set_simstate(block_.simState);
}

void HostBlock::system_initialize() {
    if (!block_.registered.systemInitialize)
        throw DriverError("the block registered no system-initialise method");
    // The host's call scope wraps the method so that temporaries it creates are freed afterwards.
    const host::ScopeGuard scope;
    block_.registered.systemInitialize(&block_);
}

void HostBlock::system_reset() {
    if (!block_.registered.systemReset)
        throw DriverError("the block registered no system-reset method");
    const host::ScopeGuard scope;
    block_.registered.systemReset(&block_);
}

void HostBlock::periodic_output_update(int flag) {
    if (!block_.registered.periodicOutputUpdate)
        throw DriverError("the block registered no periodic output/update method");
    const host::ScopeGuard scope;
    block_.registered.periodicOutputUpdate(&block_, flag);
}

std::string HostBlock::take_error() {
    std::string text;
    // Root, then block, then block-error status, joined by line breaks. Each is reset to null
    // afterwards, so has_error() turns false until the module reports again.
    for (const char* part : {root_.errorStatus, block_.errorStatus, block_.blockError.status}) {
        if (part == nullptr) continue;
        if (!text.empty()) text += '\n';
        text += terminal_text(part);
    }
    root_.errorStatus = nullptr;
    block_.errorStatus = nullptr;
    block_.blockError.status = nullptr;
    return text;
}

void HostBlock::set_time(double t) {
    // Every task gets the same time; times_at_ records it so that times_hold can skip an unchanged
    // time.
    for (double& tt : task_times_) tt = t;
    times_at_ = t;
}

void HostBlock::clear_hits() {
    // A store only where a hit is set: most blocks have a task or two.
    for (int& h : hits_)
        if (h != 0) h = 0;
    hits_clear_ = true;
}

void HostBlock::set_major(bool major) { info_.simStep = major ? 1 : 0; }

void HostBlock::set_context(double t, bool major, const std::vector<int>& hits) {
    if (!times_hold(t)) set_time(t);
    set_major(major);
    // A longer list has no task to go to. A shorter one leaves the remaining tasks' hits as they
    // were.
    if (hits.size() > hits_.size()) throw std::out_of_range("HostBlock::set_context: task");
    int any = 0;
    for (size_t k = 0; k < hits.size(); ++k) {
        const int h = hits[k] != 0 ? 1 : 0;
        hits_[k] = h;
        any |= h;
    }
    // Clear only when every task was written as zero. With three tasks and hits {0, 0}, task 2 is
    // unknown, so the flag stays false.
    hits_clear_ = any == 0 && hits.size() == hits_.size();
}

void HostBlock::set_sample_hit(int task, bool hit) {
    // at() throws std::out_of_range for a task outside the table. A cleared hit does not set
    // hits_clear_, since other tasks may still hit.
    hits_.at(static_cast<size_t>(task)) = hit ? 1 : 0;
    if (hit) hits_clear_ = false;
}

void HostBlock::set_simstate(mxArray* value) {
    // Setting the value already held does not destroy it.
    if (value != simstate_) mxDestroyArray(simstate_);
    simstate_ = value;
    block_.simState = value;
}

// Port and work-memory methods of the host record.

int HostBlock::set_num_inputs(SimStruct* S, int n) {
    auto* self = static_cast<HostBlock*>(S->userData);
    // A negative count is refused with 0 and changes nothing.
    if (n < 0) return 0;
    // A new count resets every port record and its dimensions, so dimensions set before this are
    // lost.
    self->inputs_.assign(static_cast<size_t>(n), SsPortRecord{});
    self->input_dims_.assign(static_cast<size_t>(n), {});
    S->inputs = n ? self->inputs_.data() : nullptr;
    S->sizes[kSizesInputs] = n;
    S->flags[1] |= kSsPortCountsSet;
    return 1;
}

int HostBlock::set_num_outputs(SimStruct* S, int n) {
    auto* self = static_cast<HostBlock*>(S->userData);
    if (n < 0) return 0;
    self->outputs_.assign(static_cast<size_t>(n), SsPortRecord{});
    self->output_dims_.assign(static_cast<size_t>(n), {});
    S->outputs = n ? self->outputs_.data() : nullptr;
    S->sizes[kSizesOutputs] = n;
    S->flags[1] |= kSsPortCountsSet;
    return 1;
}

namespace {
// Returns 0 for a port out of range or a null DimsInfo. The dimensions are copied into the block's
// own storage, so the module's array need not outlive the call. A null array or a count of 0 or
// less leaves dims null.
int store_dims(std::vector<SsPortRecord>& ports, std::vector<std::vector<int>>& dims, int port,
               const DimsInfo* d) {
    if (port < 0 || static_cast<size_t>(port) >= ports.size() || !d) return 0;
    auto& store = dims[static_cast<size_t>(port)];
    store.assign(d->dims, d->dims + (d->dims && d->numDims > 0 ? d->numDims : 0));
    SsPortRecord& p = ports[static_cast<size_t>(port)];
    p.width = d->width;
    p.numDims = static_cast<int>(store.size());
    p.dims = store.empty() ? nullptr : store.data();
    return 1;
}
}  // namespace

int HostBlock::set_input_dims(SimStruct* S, int port, DimsInfo* d) {
    auto* self = static_cast<HostBlock*>(S->userData);
    // With answering turned off, nothing is stored and the block is told 0.
    if (!self->opt_.port_dims_answer) return 0;
    return store_dims(self->inputs_, self->input_dims_, port, d);
}

int HostBlock::set_output_dims(SimStruct* S, int port, DimsInfo* d) {
    auto* self = static_cast<HostBlock*>(S->userData);
    if (!self->opt_.port_dims_answer) return 0;
    return store_dims(self->outputs_, self->output_dims_, port, d);
}

int HostBlock::work_mem_query(SimStruct*, int arg) { return arg != 0 ? 1 : 0; }

// Only the first request with a positive size gets memory; any later request returns 0, and the
// block keeps the first buffer.
int HostBlock::work_mem_size(void* handle, int index, int64_t size) {
    auto* self = static_cast<HostBlock*>(handle);
    if (size <= 0 || self->work_mem_) return 0;
    // Zero-filled, aligned for any record, fixed for the block's life.
    const auto bytes = static_cast<size_t>((size + 63) / 64 * 64);
    self->work_mem_ = std::aligned_alloc(64, bytes);
    if (!self->work_mem_) return 0;
    std::memset(self->work_mem_, 0, bytes);
    self->block_.workMem.data = self->work_mem_;
    self->reg_.work_mem_index = index;
    self->reg_.work_mem_size = size;
    return 1;
}

}  // namespace msp
