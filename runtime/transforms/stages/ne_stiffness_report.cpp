// The stiffness diagnostic's report.

#include "runtime/transforms/stages/ne_stiffness_report.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "runtime/engine/ne_equation_locations.h"
#include "runtime/engine/ne_message_table.h"
#include "runtime/foundation/core/pm_output.h"

namespace {

// The buffer size used for each formatted number and count.
constexpr size_t kNumber = 32;
constexpr int kHeaderMessage = 18, kOmittedMessage = 16;
constexpr int kValueOutput = 37, kIndicatorOutput = 34;

// The locations of the first five flagged equations into text (empty when the record has
// no equation table); a warning counts the flags beyond them.
const char* write_locations(std::vector<char>& text, NeSolver* solver, const NeDaeArgs* args,
                            NeDiagTree* tree) {
    // One entry per solver variable. Output 34 marks a flagged equation with a nonzero value.
    std::vector<int32_t> flags(solver->w0_variables, 0);
    PmIntVector indicator{flags.size(), flags.data()};
    // A failure text from the indicator is returned before anything is counted or written.
    if (const char* r = solver->output[kIndicatorOutput](solver, args, &indicator, tree)) return r;
    int32_t first[NE_EQUATION_LOCATION_SLOTS];
    // A -1 marks an unused slot, so with fewer flags than slots the trailing entries stay -1.
    for (int32_t& i : first) i = -1;
    size_t set = 0;
    // The first flagged indices fill the slots while every flag is counted. With 5 slots and flags
    // at 0, 2, 3, 7, 8, 9 and 11, first becomes {0, 2, 3, 7, 8}, set is 7 and the warning reports
    // 2.
    for (size_t i = 0; i < flags.size(); ++i) {
        if (flags[i] == 0) continue;
        if (set < NE_EQUATION_LOCATION_SLOTS) first[set] = static_cast<int32_t>(i);
        ++set;
    }
    if (set > NE_EQUATION_LOCATION_SLOTS) {
        char count[kNumber];
        std::snprintf(count, sizeof count, "%d",
                      static_cast<int>(set - NE_EQUATION_LOCATION_SLOTS));
        pm_warning(ne_message(kOmittedMessage), count);
    }
    // The formatter writes into the whole zero-filled locations vector of NE_STIFFNESS_REPORT_PART
    // characters.
    PmCharVector buffer{text.size(), text.data()};
    ne_format_equation_locations(&buffer, solver->w40_equations, solver->w49_equation_locations,
                                 first);
    return nullptr;
}

}  // namespace

const char* ne_stiffness_report_write(PmCharVector* out, NeSolver* solver, const NeDaeArgs* args,
                                      NeDiagTree* tree, int32_t detailed) {
    double value = 0.0;
    PmRealVector one{1, &value};
    // Output 37 writes the single stiffness value into one.
    if (const char* r = solver->output[kValueOutput](solver, args, &one, tree)) return r;
    char time[kNumber], stiffness[kNumber];
    // Time prints as 0 when the arguments carry no time entry.
    pm_format(time, sizeof time, "%15.8e", args->time.count > 0 ? args->time.data[0] : 0.0);
    pm_format(stiffness, sizeof stiffness, "%15.8e", value);
    std::vector<char> header(NE_STIFFNESS_REPORT_PART, '\0');
    std::snprintf(header.data(), header.size(), ne_message(kHeaderMessage), time, stiffness);
    std::vector<char> locations(NE_STIFFNESS_REPORT_PART, '\0');
    // Without detail, locations stays all zeros and the report is the header alone.
    if (detailed != 0)
        if (const char* r = write_locations(locations, solver, args, tree)) return r;
    // An empty out gets nothing, even though the value was evaluated and any warning was already
    // issued.
    if (out->count == 0 || out->data == nullptr) return nullptr;
    // snprintf cuts the joined text to out->count - 1 characters and always terminates it.
    std::snprintf(out->data, out->count, "%s%s", header.data(), locations.data());
    return nullptr;
}
