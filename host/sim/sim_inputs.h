#pragma once
// Input signals from the command line: "k=const:v", "k=step:t,a,b", "k=sine:A,f,phase" or
// "k=csv:FILE" (rows "t,v", linearly interpolated, a time given twice a jump, as are rows closer
// than the shortest step that moves t and rows the run reaches with no step between them, held
// beyond the ends).
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/driver/escaped_text.h"

namespace msp::sim {

// The shortest span the integrator can step from the start: its first step estimate, a
// thousandth of the span, times the span underflows below about 1e-160.
constexpr double kShortestSpan = 1e-150;
// The spacing of time values at t > 0: the gap to the next double, or at the largest double,
// which has none above it, to the one below.
double time_spacing(double t);
// For a time after the start time 0 but closer to it than kShortestSpan, the words that refuse
// it, to follow the time in a message; "" for any other time.
std::string too_close_to_start(double t);

// A refused input that the command line alone does not show wrong: an input table's file or
// rows, or a port the block lacks. Every other refusal of an input is the command line's own.
struct InputContextError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

class InputSignal {
public:
    enum class Kind { Const, Step, Sine, Table };
    // Parses the part after "k="; throws std::invalid_argument with a clear text
    // (InputContextError for a table).
    static InputSignal parse(const std::string& spec);
    double value(double t) const;
    Kind kind() const { return kind_; }
    // Times where the signal jumps (the integrator restarts there).
    std::vector<double> breakpoints() const;
    // Times the integrator lands on: the jumps and every row of a table, where its slope
    // changes (a step across rows could pass over a short pulse without seeing it).
    std::vector<double> landing_times() const;
    // The period of a sine (infinity for any other signal and for a sine of frequency 0).
    double period() const;
    // Whether a table has a row at `at` whose value differs from the row before, which lies at
    // or after `from`.
    bool row_change_since(double from, double at) const;

private:
    Kind kind_ = Kind::Const;
    double a_ = 0.0, b_ = 0.0, c_ = 0.0;
    std::vector<double> tt_, vv_;
};

// One input per port, zero where none is given.
class InputSet {
public:
    explicit InputSet(int ports) : signals_(ports), given_(ports, false), args_(ports) {}
    // "k=spec"; throws std::invalid_argument for a bad port or spec (InputContextError for a
    // port the block lacks or a table).
    void add(const std::string& arg);
    void values(double t, double* u) const;
    int ports() const { return static_cast<int>(given_.size()); }
    // Whether an --input names port k; a port that none names is held at 0.
    bool given(int k) const { return given_[static_cast<size_t>(k)]; }
    std::vector<double> breakpoints() const;
    std::vector<double> landing_times() const;
    // Whether a given table changes between two rows at or after `from`, the later at `at`.
    bool row_change_since(double from, double at) const;
    // The shortest period of the given sines (infinity when there is none).
    double shortest_period() const;
    // Throws std::invalid_argument when a sine's period is shorter than `resolution`, the
    // spacing of the run's time values at its stop time: its samples would be noise.
    void check_periods(double resolution) const;
    // Throws std::invalid_argument when a step's time is too close to the start (see
    // too_close_to_start), InputContextError when a table row's is.
    void check_times() const;
    // "input k = v (--input ARG)" for every given port, with u from values(); empty when none
    // is given. For messages about what the inputs did to the block.
    std::string described(const double* u) const;

private:
    std::vector<InputSignal> signals_;
    std::vector<bool> given_;
    std::vector<std::string> args_;
};

// Strict number parsing: the whole text, finite.
double parse_number(const std::string& text, const char* what);
// The shortest text that reads back as v, for messages.
std::string number_text(double v);
// Texts quoted for messages, cut to a readable length (host/driver/escaped_text.h).
using msp::quote_cut;
// What keeps `path` from being read or written whole: "it is a directory", "it is not a
// regular file" (a pipe or device would block the run, never end or lose what it is given), or
// "" for a regular file or none yet.
std::string not_a_whole_file(const std::string& path);
// Opens `path` (binary) as a file the run reads through: "" when `in` is open, else why not:
// "it is a directory", "it is not a regular file" (a pipe or device would block the run or
// never end) or the system's reason.
std::string open_for_reading(const std::string& path, std::ifstream& in);

}  // namespace msp::sim
