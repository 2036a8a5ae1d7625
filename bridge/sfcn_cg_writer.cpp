/*
 * Validates code-generation records and passes each one to the writer callback in the record's
 * model info. Bad input sets the error status and returns 0. Otherwise the writers return the host
 * writer's result, or 0 when there is no writer. Parameter settings and work-vector defines become
 * text records that open and close blocks around pair records, written in call order.
 */
#include "bridge/sfcn_cg_writer.h"

#include <cstring>
#include <deque>
#include <string>

#include "bridge/sfcn_errors.h"

namespace {

std::string diag(const char* id) {
    return std::string("<diag_root><diag id=\"Host:SFunctions:") + id +
           "\"><arguments></arguments></diag></diag_root>";
}

// Static texts for the error status (the status keeps a pointer to them).
const char* status_text(const char* id) {
    // Every id has its own text, so a status set earlier never changes under the host.
    static const char* const ids[] = {
        "SimStructInvalidCGPairValueType",    "SimStructInvalidCGPairName",
        "SimStructInvalidCGPairDimension",    "SimStructNullCGPair",
        "SimStructInvalidCGParamValueType",   "SimStructInvalidCGParamArgument",
        "SimStructInvalidCGParamSetting",     "SimStructInvalidCGWorkVectorName",
        "SimStructInvalidCGWorkVectorNumArgs"};
    // Each of the nine known ids builds its text on first use and returns that same pointer
    // afterwards.
    constexpr size_t kCount = sizeof ids / sizeof ids[0];
    static std::string texts[kCount];
    for (size_t k = 0; k < kCount; ++k)
        if (std::strcmp(ids[k], id) == 0) {
            if (texts[k].empty()) texts[k] = diag(id);
            return texts[k].c_str();
        }
    // Any other id gets a text of its own that lives as long as the process.
    static std::deque<std::string> others;
    // A deque keeps earlier strings in place as it grows, so pointers already handed out stay
    // valid; every call with an unknown id adds one string.
    others.push_back(diag(id));
    return others.back().c_str();
}

int fail(SimStruct* S, const char* id) {
    sfcn_set_error_status(S, status_text(id));
    return 0;
}

bool is_complex(int type) { return type == 5 || type == 7 || type == 10; }
bool is_matrix(int type) { return type == 9 || type == 10; }

// Dimensions are consistent when neither is negative and, for complex and matrix
// types, both or neither are zero.
bool dims_ok(int type, int rows, int cols) {
    if (rows < 0 || cols < 0) return false;
    // For type 9, 3 by 0 fails while 0 by 0 passes; type 3 accepts 3 by 0.
    if ((is_complex(type) || is_matrix(type)) && ((rows == 0) != (cols == 0))) return false;
    return true;
}

int write(SimStruct* S, int kind, const void* rec) {
    SsModelInfo* mi = S->mdlInfo;
    // Without model info or a writer nothing is written and 0 is returned, with no error status
    // set.
    if (!mi || !mi->cgWriter) return 0;
    return mi->cgWriter(mi->cgWriterUser, kind, rec);
}

int pass_pair(SimStruct* S, int type, const char* name, const void* value, int rows, int cols) {
    // The fourth field is -1 for types 0 to 2 and 0 from type 3 up; no argument is checked here.
    const SsCgPair pair{type, name, value, (type >= 3) ? 0 : -1, rows, cols};
    return write(S, kSsCgPair, &pair);
}

}  // namespace

int sfcn_cg_write_text(SimStruct* S, const char* text) { return write(S, kSsCgText, text); }

int sfcn_cg_write_pair(SimStruct* S, int type, const char* name, const void* value, int rows,
                       int cols) {
    if (type < 0 || type > 10) return fail(S, "SimStructInvalidCGPairValueType");
    if (!name || !*name) return fail(S, "SimStructInvalidCGPairName");
    if (!dims_ok(type, rows, cols)) return fail(S, "SimStructInvalidCGPairDimension");
    // The product is taken in long long so large dimensions cannot overflow int; a null value
    // passes only for pairs with no elements, such as 0 by 0.
    if (!value && static_cast<long long>(rows) * cols > 0) return fail(S, "SimStructNullCGPair");
    return pass_pair(S, type, name, value, rows, cols);
}

int sfcn_cg_write_pair_2d(SimStruct* S, const char* name, const double* value, int rows, int cols) {
    return sfcn_cg_write_pair(S, 9, name, value, rows, cols);
}

int sfcn_cg_write_pair_2d_complex(SimStruct* S, const char* name, const double* value, int rows,
                                  int cols) {
    return sfcn_cg_write_pair(S, 10, name, value, rows, cols);
}

int sfcn_cg_write_params(SimStruct* S, int count, const SfcnCgEntry* list) {
    int result = 1;
    // A zero count or a null list writes nothing and returns 1; entries before a rejected one stay
    // written.
    for (int k = 0; k < count && list; ++k) {
        const SfcnCgEntry& e = list[k];
        const int t = e.type;
        if (!(t == 4 || t == 5 || t == 7 || t == 8 || t == 9 || t == 10))
            return fail(S, "SimStructInvalidCGParamValueType");
        if (!e.name || !*e.name || !dims_ok(t, e.rows, e.cols))
            return fail(S, "SimStructInvalidCGParamArgument");
        result = pass_pair(S, t, e.name, e.value, e.rows, e.cols);
        if (!result) return 0;  // the first writer failure ends the list
    }
    return result;
}

int sfcn_cg_write_param_settings(SimStruct* S, int count, const SfcnCgEntry* list) {
    // Unlike sfcn_cg_write_params, an empty or null list returns 0 without writing anything.
    if (count <= 0 || !list) return 0;
    if (!sfcn_cg_write_text(S, "SFcnParamSettings {")) return 0;
    for (int k = 0; k < count; ++k) {
        // The other checks come from sfcn_cg_write_pair with its own error ids; any failure
        // returns before the closing text is written.
        if (list[k].type < 0 || list[k].type > 10) return fail(S, "SimStructInvalidCGParamSetting");
        if (!sfcn_cg_write_pair(S, list[k].type, list[k].name, list[k].value, list[k].rows,
                                list[k].cols))
            return 0;
    }
    return sfcn_cg_write_text(S, "}");
}

int sfcn_cg_write_work_vector(SimStruct* S, const char* vector, int count,
                              const SfcnCgDefine* defines) {
    int size_entry;
    // Only the exact names RWork, IWork and PWork pass, each selecting the size its defines must
    // add up to.
    if (vector && std::strcmp(vector, "RWork") == 0)
        size_entry = kSizesRWork;
    else if (vector && std::strcmp(vector, "IWork") == 0)
        size_entry = kSizesIWork;
    else if (vector && std::strcmp(vector, "PWork") == 0)
        size_entry = kSizesPWork;
    else
        return fail(S, "SimStructInvalidCGWorkVectorName");
    if (count < 1 || !defines) return fail(S, "SimStructInvalidCGWorkVectorNumArgs");

    const std::string num = std::string("Num") + vector + "Defines";
    if (!pass_pair(S, 3, num.c_str(), &count, 1, 1)) return 0;
    const std::string open = std::string(vector) + "Define {";
    int sum = 0;
    // StartIndex is the running sum of earlier widths: widths 2 and 3 give start indices 0 and 2
    // and a sum of 5.
    for (int k = 0; k < count; ++k) {
        if (!sfcn_cg_write_text(S, open.c_str())) return 0;
        if (!pass_pair(S, 1, "Name", defines[k].name, 1, 1)) return 0;
        if (!pass_pair(S, 3, "Width", &defines[k].width, 1, 1)) return 0;
        if (!pass_pair(S, 3, "StartIndex", &sum, 1, 1)) return 0;
        if (!sfcn_cg_write_text(S, "}")) return 0;
        sum += defines[k].width;
    }
    // On a mismatch the records are already written, yet 0 is returned with both sizes in the
    // error.
    if (sum != S->sizes[size_entry]) {
        sfcn_set_error_formatted(
            S,
            "<diag_root><diag id=\"Host:SFunctions:SimStructCGWorkVectorSizeMismatch\"><arguments>"
            "<arg type=\"string\">%s</arg><arg type=\"numeric\">%d</arg><arg "
            "type=\"string\">%s</arg>"
            "<arg type=\"numeric\">%d</arg></arguments></diag></diag_root>",
            vector, sum, vector, S->sizes[size_entry]);
        return 0;
    }
    return 1;
}
