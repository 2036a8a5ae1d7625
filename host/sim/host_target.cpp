#include "host/sim/host_target.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "host/driver/escaped_text.h"
#include "host/sim/sim_inputs.h"

namespace msp::sim {

std::string host_error_text(const msp::host::HostError& e) {
    std::string text = terminal_text(e.id());
    // An argument the module echoes (a name it was given) may be any length.
    for (const auto& a : e.args()) text += " " + cut_when_long(a);
    return text;
}

namespace {

// One step of the start sequence; a raised or reported error stops it. The steps are the
// host's business: the user is told that the start failed, and the block's own words why.
void step(HostBlock& b, const std::function<void()>& fn) {
    constexpr const char* kAtStart = "at start: ";
    try {
        fn();
    } catch (const msp::host::HostError& e) {
        throw std::runtime_error(kAtStart + host_error_text(e));
    }
    const std::string err = b.take_error();
    if (!err.empty()) throw std::runtime_error(kAtStart + err);
}

// A run holds one value per port (an input's table or signal, a CSV column): a block that reads
// or writes more would go past it.
void require_one_value_ports(HostBlock& b) {
    const struct {
        const char* kind;
        int count;
        const SsPortRecord* ports;
    } sides[] = {{"input", b.num_inputs(), b.block().inputs},
                 {"output", b.num_outputs(), b.block().outputs}};
    for (const auto& side : sides)
        for (int k = 0; k < side.count && side.ports; ++k)
            if (const long long n = ss_port_value_count(side.ports[k]); n > 1)
                throw DriverError(std::string(side.kind) + " port " + std::to_string(k) +
                                  " of the block carries " + std::to_string(n) +
                                  " values: a run carries one value per port");
}

// The signals' buffer holds the sum of their widths: a negative width shrank it below the
// signals the block writes there.
void require_counted_zc_widths(const HostBlock& b) {
    const auto& zc = b.registration().zc;
    for (size_t k = 0; k < zc.size(); ++k)
        if (zc[k].width < 0)
            throw DriverError("zero-crossing signal " + std::to_string(k) +
                              " of the block has a negative width (" + std::to_string(zc[k].width) +
                              ")");
}

}  // namespace

void start_block(HostBlock& b) {
    std::vector<double> sizes;
    step(b, [&] { sizes = b.initialize(); });
    b.require_block(sizes, true);
    require_one_value_ports(b);
    require_counted_zc_widths(b);
    b.allocate_run_buffers();
    if (b.block().sizes[kSizesSampleTimes] > 0)
        step(b, [&] { b.call(kSsFlagInitializeSampleTimes); });
    step(b, [&] { b.call(kSsFlagSetWorkWidths); });
    // From run-time set-up on, the block may hold resources: a failure still ends with
    // terminate (flag 107), as at the end of a run.
    try {
        step(b, [&] { b.call(kSsFlagSetupRuntimeResources); });
        b.set_time(0.0);
        b.set_major(true);
        step(b, [&] { b.call(kSsFlagStart); });
        if (b.block().massMatrix.nzmax > 0) step(b, [&] { b.call(kSsFlagInitSystemMatrices); });
        step(b, [&] { b.system_initialize(); });
    } catch (const std::runtime_error&) {
        try {
            b.call(kSsFlagTerminate);
        } catch (const msp::host::HostError&) {}
        b.take_error();
        throw;
    }
}

HostTarget::HostTarget(HostBlock& block)
    : b_(block), n_(block.num_states()), zc_width_(block.zc_width()) {}

std::string HostTarget::output_unit(int k) const {
    const auto& units = b_.registration().units;
    const int id = b_.block().outputs[k].unitId;
    // Unit ids start at 1; 0 is a port without a unit.
    return id >= 1 && static_cast<size_t>(id) <= units.size() ? units[static_cast<size_t>(id) - 1]
                                                              : "";
}

std::vector<SampleTime> HostTarget::sample_times() const {
    const SimStruct& S = b_.block();
    std::vector<SampleTime> out;
    for (int k = 0; k < S.sizes[kSizesSampleTimes]; ++k)
        out.push_back({S.sampleTimes[k], S.offsetTimes[k]});
    if (out.empty()) out.push_back({0.0, 0.0});  // port-based: one continuous rate
    return out;
}

std::vector<int> HostTarget::zc_masks() const {
    std::vector<int> masks;
    for (const auto& z : b_.registration().zc)
        for (int i = 0; i < z.width; ++i) masks.push_back(z.event_mask);
    return masks;
}

bool HostTarget::has_projection() const { return b_.block().methods.projection != nullptr; }

bool HostTarget::has_mass_matrix() const { return b_.block().massMatrix.nzmax > 0; }

bool HostTarget::mass_matrix_constant() const {
    return b_.block().massMatrix.kind == kSsMassMatrixConstant;
}

void HostTarget::set_context(double t, bool major, const std::vector<int>& hits) {
    b_.set_context(t, major, hits);
}

void HostTarget::set_event_step(bool on) {
    uint8_t& bits = b_.model_info().simDataBits;
    bits = static_cast<uint8_t>(on ? bits | kSsSimDataFlag0 : bits & ~kSsSimDataFlag0);
}

void HostTarget::set_linearised(bool on) {
    uint8_t& bits = b_.model_info().simDataBits;
    bits = static_cast<uint8_t>(on ? bits | kSsSimDataBitC : bits & ~kSsSimDataBitC);
}

double HostTarget::output(int k) const { return *const_cast<HostBlock&>(b_).output(k); }

void HostTarget::set_next_hit(double t, int tid) {
    b_.block().statesInfo->aux->tNext = t;
    b_.block().statesInfo->aux->tNextTid = tid;
}

std::optional<std::pair<double, int>> HostTarget::next_hit() const {
    const SimStruct& S = b_.block();
    return std::make_pair(S.statesInfo->aux->tNext, S.statesInfo->aux->tNextTid);
}

// The failure paths are out of line, so that a call that succeeds (nearly all) saves and
// restores no more registers than the call itself needs.
[[gnu::noinline, gnu::cold]] bool HostTarget::raised(int flag, const msp::host::HostError& e) {
    error_ = when(flag) + host_error_text(e);
    b_.take_error();
    return false;
}

[[gnu::noinline, gnu::cold]] bool HostTarget::reported(int flag) {
    std::string err = b_.take_error();
    if (err.empty()) return true;  // only empty status texts were set (and are now cleared)
    error_ = when(flag) + err;
    return false;
}

std::string HostTarget::when(int flag) const {
    if (flag == kSsFlagTerminate) return "at the end: ";
    if (flag == kSsFlagGetSimState || flag == kSsFlagSetSimState) return "";
    const double t = b_.time();
    return std::isfinite(t) ? "at t = " + number_text(t) + " s: " : "";
}

bool HostTarget::outputs() {
    ++(b_.model_info().simStep == 1 ? calls_.major_outputs : calls_.minor_outputs);
    return invoke(kSsFlagOutputs);
}

bool HostTarget::derivatives(double* xdot) {
    ++calls_.derivatives;
    if (!invoke(kSsFlagDerivatives)) return false;
    std::memcpy(xdot, b_.derivatives(), sizeof(double) * static_cast<size_t>(n_));
    return true;
}

bool HostTarget::forcing(double* f) {
    ++calls_.forcing;
    if (!invoke(kSsFlagForcingFunction)) return false;
    std::memcpy(f, b_.derivatives(), sizeof(double) * static_cast<size_t>(n_));
    return true;
}

bool HostTarget::mass_matrix(double* dense) {
    ++calls_.mass_matrix;
    if (!invoke(kSsFlagMassMatrix)) return false;
    const SsMassMatrix& m = b_.block().massMatrix;
    std::fill(dense, dense + static_cast<size_t>(n_) * static_cast<size_t>(n_), 0.0);
    for (int j = 0; j < n_; ++j) {
        const int lo = m.jc[j], hi = m.jc[j + 1];
        if (lo < 0 || hi < lo || hi > m.nzmax) {
            error_ = "the block's mass matrix has bad column starts";
            return false;
        }
        for (int p = lo; p < hi; ++p) {
            if (m.ir[p] < 0 || m.ir[p] >= n_) {
                error_ = "the block's mass matrix has a row index out of range";
                return false;
            }
            dense[m.ir[p] + static_cast<size_t>(j) * static_cast<size_t>(n_)] = m.pr[p];
        }
    }
    return true;
}

bool HostTarget::zero_crossings(double* z) {
    ++calls_.zero_crossings;
    if (!invoke(kSsFlagZeroCrossings)) return false;
    std::memcpy(z, b_.zc_signals(), sizeof(double) * static_cast<size_t>(zc_width_));
    return true;
}

bool HostTarget::take_reset_request() {
    uint8_t* bytes = b_.model_info().statusBytes;
    const bool reset =
        (bytes[kSsMiResetByte] & kSsMiSolverReset) != 0 || bytes[kSsMiModeChangeByte] != 0;
    bytes[kSsMiResetByte] = static_cast<uint8_t>(bytes[kSsMiResetByte] & ~kSsMiSolverReset);
    bytes[kSsMiModeChangeByte] = 0;
    return reset;
}

bool HostTarget::terminate() {
    // An error the run already stopped on stays the block's error: a terminate that fails after
    // it does not replace it.
    const std::string before = error_;
    if (invoke(kSsFlagTerminate)) return true;
    if (!before.empty()) error_ = before;
    return false;
}

const mxArray* HostTarget::get_simstate() {
    if (!invoke(kSsFlagGetSimState)) return nullptr;
    if (!b_.simstate()) error_ = "the block handed over no SimState";
    return b_.simstate();
}

bool HostTarget::set_simstate(mxArray* value) {
    b_.set_simstate(value);
    return invoke(kSsFlagSetSimState);
}

std::string HostTarget::identity() const {
    const SimStruct& S = b_.block();
    std::string id = S.modelName ? S.modelName : "";
    char word[16];
    for (uint32_t w : S.registered.checksum) {
        std::snprintf(word, sizeof word, " %08x", w);
        id += word;
    }
    return id;
}

}  // namespace msp::sim
