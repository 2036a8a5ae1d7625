// Per-equation and per-variable masks of the elimination set-up, read from the records.
#include "runtime/engine/ne_system_tables.h"
#include "runtime/transforms/stages/ne_elimination_map.h"

namespace {

template <class Record, class Pred>
PmBoolVector* mask_of(const Record* records, size_t count, Pred pred, PmAllocator* a) {
    PmBoolVector* m = pm_bool_vector_new(count, a);
    if (!m) return nullptr;
    // One entry per record, 1 where pred holds; a NULL records array gives an all-false mask of
    // count entries instead of failing.
    for (size_t i = 0; i < count; ++i) m->data[i] = records && pred(records[i]) ? 1 : 0;
    return m;
}

}  // namespace

PmBoolVector* ne_equation_kind_mask_12(const NeEquationRecord* equations, size_t count,
                                       PmAllocator* a) {
    // The kind is read from the record's freq_domain field; 1 and 2 both count.
    return mask_of(
        equations, count,
        [](const NeEquationRecord& e) { return e.freq_domain == 1 || e.freq_domain == 2; }, a);
}

PmBoolVector* ne_equation_kind_mask(const NeEquationRecord* equations, size_t count, uint32_t kind,
                                    PmAllocator* a) {
    // True only where freq_domain equals kind exactly.
    return mask_of(
        equations, count, [kind](const NeEquationRecord& e) { return e.freq_domain == kind; }, a);
}

PmBoolVector* ne_variable_keep_mask(const NeVariableRecord* variables, size_t count,
                                    PmAllocator* a) {
    // Any nonzero flag_b marks the variable to keep.
    return mask_of(
        variables, count, [](const NeVariableRecord& v) { return v.flag_b != 0; }, a);
}
