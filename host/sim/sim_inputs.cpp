#include "host/sim/sim_inputs.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <stdexcept>
#include <utility>

#include "host/c_locale.h"
#include "host/driver/escaped_text.h"
#include "host/sim/ida_integrator.h"

namespace msp::sim {

namespace {

std::vector<double> parse_list(const std::string& text, size_t count, const char* what) {
    std::vector<double> out;
    std::string item;
    std::istringstream in(text);
    while (std::getline(in, item, ',')) out.push_back(parse_number(item, what));
    if (out.size() != count || (!text.empty() && text.back() == ',')) {
        throw std::invalid_argument(std::string(what) + " needs " + std::to_string(count) +
                                    " comma-separated numbers, got " + quote_cut(text));
    }
    return out;
}

std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// Reads the whole of a trimmed text as a number with a decimal point, whatever the locale;
// false when the text is empty or something is left after the number ("nan", "inf" read).
bool read_whole(const std::string& t, double& v) {
    char* end = nullptr;
    const host::CLocale c;
    v = std::strtod(t.c_str(), &end);
    return !t.empty() && end == t.c_str() + t.size();
}

// Rows "time,value" of a table file; blank lines and lines that start with '#' are skipped.
// One header line may come before the first row. A header does not start like a number nor
// read as one ("nan", "inf"), so that a damaged first row is refused rather than taken for a
// header and dropped.
void read_table(const std::string& path, std::vector<double>& tt, std::vector<double>& vv) {
    std::ifstream in;
    if (const std::string why = open_for_reading(path, in); !why.empty())
        throw InputContextError("input table " + quote_path(path) + " cannot be read: " + why);
    bool header_allowed = true;
    std::string line;
    // Counted in size_t: a file of more than 2^31 lines (blank ones) reaches a row all the same.
    for (size_t lineno = 1; std::getline(in, line); ++lineno) {
        // A byte-order mark (as some spreadsheets save) is no part of the first line: read with
        // it, a first row did not start like a number and was dropped as a header.
        if (lineno == 1 && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
        line = trim(line);
        if (line.empty() || line[0] == '#') continue;
        double first = 0.0;
        if (std::exchange(header_allowed, false) &&
            std::string_view("0123456789+-.").find(line[0]) == std::string_view::npos &&
            !read_whole(trim(line.substr(0, line.find(','))), first))
            continue;
        const std::string where = cut_when_long(path) + ":" + std::to_string(lineno);
        const auto comma = line.find(',');
        if (comma == std::string::npos)
            throw InputContextError("input table " + where + ": expected \"time,value\"");
        double t, v;
        try {
            t = parse_number(line.substr(0, comma), "time");
            v = parse_number(line.substr(comma + 1), "value");
        } catch (const std::invalid_argument& e) {
            throw InputContextError("input table " + where + ": " + e.what());
        }
        if (!tt.empty() && t < tt.back())
            throw InputContextError("input table " + where + ": times must not decrease");
        tt.push_back(t);
        vv.push_back(v);
    }
    // A failed read ends the lines as the file's end does: the rows after it would be lost.
    if (in.bad())
        throw InputContextError("input table " + quote_path(path) + " cannot be read: read error");
    if (tt.empty()) throw InputContextError("input table " + quote_path(path) + " has no rows");
}

}  // namespace

double parse_number(const std::string& text, const char* what) {
    const std::string t = trim(text);
    if (t.empty()) throw std::invalid_argument(std::string(what) + ": empty number");
    errno = 0;
    double v = 0.0;
    const bool whole = read_whole(t, v);
    // An underflow (a subnormal or zero) is a number all the same: what it is too small
    // for is for the caller to say.
    if (!whole || (errno == ERANGE && std::fabs(v) > 1.0) || !std::isfinite(v)) {
        throw std::invalid_argument(std::string(what) + ": " + quote_cut(t) +
                                    " is not a finite number");
    }
    return v;
}

std::string not_a_whole_file(const std::string& path) {
    std::error_code ec;
    const auto st = std::filesystem::status(path, ec);
    if (st.type() == std::filesystem::file_type::directory) return "it is a directory";
    if (std::filesystem::exists(st) && st.type() != std::filesystem::file_type::regular)
        return "it is not a regular file";
    return "";
}

std::string open_for_reading(const std::string& path, std::ifstream& in) {
    if (std::string why = not_a_whole_file(path); !why.empty()) return why;
    errno = 0;
    in.open(path, std::ios::binary);
    if (in) return "";
    return errno != 0 ? std::strerror(errno) : "open failed";
}

std::string number_text(double v) {
    char buf[32];
    const char* end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    return std::string(buf, static_cast<size_t>(end - buf));
}

InputSignal InputSignal::parse(const std::string& spec) {
    const auto colon = spec.find(':');
    if (colon == std::string::npos) {
        throw std::invalid_argument("input " + quote_cut(spec) +
                                    ": expected const:, step:, sine: or csv:");
    }
    const std::string kind = spec.substr(0, colon);
    const std::string rest = spec.substr(colon + 1);
    InputSignal s;
    if (kind == "const") {
        s.kind_ = Kind::Const;
        s.a_ = parse_number(rest, "const input");
    } else if (kind == "step") {
        const auto v = parse_list(rest, 3, "step input (time,before,after)");
        s.kind_ = Kind::Step;
        s.a_ = v[0];
        s.b_ = v[1];
        s.c_ = v[2];
    } else if (kind == "sine") {
        const auto v = parse_list(rest, 3, "sine input (amplitude,frequency,phase)");
        s.kind_ = Kind::Sine;
        s.a_ = v[0];
        s.b_ = v[1];
        s.c_ = v[2];
    } else if (kind == "csv") {
        s.kind_ = Kind::Table;
        read_table(rest, s.tt_, s.vv_);
    } else {
        throw std::invalid_argument("input kind " + quote_cut(kind) +
                                    " unknown: expected const, step, sine or csv");
    }
    return s;
}

double InputSignal::value(double t) const {
    switch (kind_) {
        case Kind::Const:
            return a_;
        case Kind::Step:
            return t < a_ ? b_ : c_;
        case Kind::Sine:
            return a_ * std::sin(2.0 * M_PI * b_ * t + c_);
        case Kind::Table: {
            if (t < tt_.front()) return vv_.front();
            if (t >= tt_.back()) return vv_.back();
            // Last row with time <= t, so that a repeated time acts as a jump, the first
            // time's too: a run starting there starts after it, as with a step there.
            const size_t i =
                static_cast<size_t>(std::upper_bound(tt_.begin(), tt_.end(), t) - tt_.begin()) - 1;
            const double t0 = tt_[i], t1 = tt_[i + 1], v0 = vv_[i], v1 = vv_[i + 1];
            if (t == t0) return v0;
            const double span = t1 - t0;
            if (std::isfinite(span)) {
                const double v = v0 + (v1 - v0) * ((t - t0) / span);
                if (std::isfinite(v)) return v;
            }
            // Rows further apart than the largest double, in time or in value: the differences
            // overflow (an infinite input, or the first row's value throughout), their halves
            // and the weighted values do not.
            const double s = (0.5 * t - 0.5 * t0) / (0.5 * t1 - 0.5 * t0);
            return v0 * (1.0 - s) + v1 * s;
        }
    }
    return 0.0;
}

double InputSignal::period() const {
    if (kind_ != Kind::Sine || b_ == 0.0) return INFINITY;
    return 1.0 / std::fabs(b_);
}

std::vector<double> InputSignal::breakpoints() const {
    std::vector<double> out;
    if (kind_ == Kind::Step) out.push_back(a_);
    if (kind_ == Kind::Table) {
        for (size_t i = 0; i + 1 < tt_.size(); ++i) {
            const double a = tt_[i], b = tt_[i + 1];
            double jump = NAN;
            if (a == b) {
                jump = a;
            } else if (vv_[i] != vv_[i + 1] &&
                       b - a <= shortest_step(std::max(std::fabs(a), std::fabs(b)))) {
                // Rows closer than the shortest step that moves t: the run takes the later one
                // where it stands, with no step between them to meet the change.
                jump = b;
            }
            if (!std::isnan(jump) && (out.empty() || out.back() != jump)) out.push_back(jump);
        }
    }
    return out;
}

bool InputSignal::row_change_since(double from, double at) const {
    if (kind_ != Kind::Table) return false;
    const size_t i =
        static_cast<size_t>(std::lower_bound(tt_.begin(), tt_.end(), at) - tt_.begin());
    return i > 0 && i < tt_.size() && tt_[i] == at && tt_[i - 1] >= from && vv_[i - 1] != vv_[i];
}

std::vector<double> InputSignal::landing_times() const {
    if (kind_ == Kind::Table) return tt_;
    return breakpoints();
}

void InputSet::add(const std::string& arg) {
    // Every refusal names the argument: with inputs on several ports "empty number" alone
    // does not say which.
    const std::string named = "--input " + quote_cut(arg);
    const auto eq = arg.find('=');
    if (eq == std::string::npos) throw std::invalid_argument(named + ": expected PORT=SPEC");
    const std::string port = arg.substr(0, eq);
    double k;
    InputSignal signal;
    try {
        k = parse_number(port, "input port");
        const std::string ports =
            "the block has " + std::to_string(signals_.size()) + " input port(s), numbered from 0";
        if (k != std::floor(k) || k < 0) throw std::invalid_argument(ports);
        if (k >= static_cast<double>(signals_.size())) throw InputContextError(ports);
        signal = InputSignal::parse(arg.substr(eq + 1));
    } catch (const InputContextError& e) {
        throw InputContextError(named + ": " + e.what());
    } catch (const std::invalid_argument& e) {
        throw std::invalid_argument(named + ": " + e.what());
    }
    const size_t p = static_cast<size_t>(k);
    if (given_[p])
        throw std::invalid_argument("--input: port " + std::to_string(p) + " given twice");
    signals_[p] = std::move(signal);
    given_[p] = true;
    args_[p] = arg;
}

void InputSet::values(double t, double* u) const {
    for (size_t k = 0; k < signals_.size(); ++k) u[k] = given_[k] ? signals_[k].value(t) : 0.0;
}

std::string InputSet::described(const double* u) const {
    std::string out;
    for (size_t k = 0; k < signals_.size(); ++k) {
        if (!given_[k]) continue;
        out += (out.empty() ? "" : ", ") + std::string("input ") + std::to_string(k) + " = " +
               number_text(u[k]) + " (--input " + cut_when_long(args_[k], kShownToken) + ")";
    }
    return out;
}

void InputSet::check_periods(double resolution) const {
    for (size_t k = 0; k < signals_.size(); ++k) {
        if (!given_[k] || !(signals_[k].period() < resolution)) continue;
        throw std::invalid_argument(
            "--input " + quote_cut(args_[k]) + ": a period of " +
            number_text(signals_[k].period()) + " s is shorter than the run's time resolution " +
            number_text(resolution) +
            " s (the spacing of times at the stop time): the frequency must be at most " +
            number_text(1.0 / resolution) + " Hz");
    }
}

double time_spacing(double t) {
    const double next = std::nextafter(t, INFINITY);
    return std::isinf(next) ? t - std::nextafter(t, 0.0) : next - t;
}

std::string too_close_to_start(double t) {
    if (!(t > 0.0 && t < kShortestSpan)) return "";
    return " is too close to the start for the integrator to step: give 0 or at least " +
           number_text(kShortestSpan);
}

void InputSet::check_times() const {
    for (size_t k = 0; k < signals_.size(); ++k) {
        if (!given_[k]) continue;
        for (const double t : signals_[k].landing_times()) {
            const std::string why = too_close_to_start(t);
            if (why.empty()) continue;
            const std::string text =
                "--input " + quote_cut(args_[k]) + ": the time " + number_text(t) + why;
            if (signals_[k].kind() == InputSignal::Kind::Table) throw InputContextError(text);
            throw std::invalid_argument(text);
        }
    }
}

namespace {
// The given signals' times of one kind, sorted, each once.
template <class Times>
std::vector<double> merged_times(const std::vector<InputSignal>& signals,
                                 const std::vector<bool>& given, Times times) {
    std::vector<double> out;
    for (size_t k = 0; k < signals.size(); ++k) {
        if (!given[k]) continue;
        const auto b = (signals[k].*times)();
        out.insert(out.end(), b.begin(), b.end());
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}
}  // namespace

std::vector<double> InputSet::breakpoints() const {
    return merged_times(signals_, given_, &InputSignal::breakpoints);
}

std::vector<double> InputSet::landing_times() const {
    return merged_times(signals_, given_, &InputSignal::landing_times);
}

bool InputSet::row_change_since(double from, double at) const {
    for (size_t k = 0; k < signals_.size(); ++k)
        if (given_[k] && signals_[k].row_change_since(from, at)) return true;
    return false;
}

double InputSet::shortest_period() const {
    double p = INFINITY;
    for (size_t k = 0; k < signals_.size(); ++k)
        if (given_[k]) p = std::min(p, signals_[k].period());
    return p;
}

}  // namespace msp::sim
