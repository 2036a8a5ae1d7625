// Masked gathers, scatters and fills between full and compact vectors.
#include "runtime/foundation/kernels/pm_kernels.h"

void pm_real_vector_gather(PmRealVector* dst, const PmRealVector* src, const PmIntVector* idx) {
    for (size_t i = 0; i < dst->count; ++i) dst->data[i] = src->data[idx->data[i]];
}
void pm_real_vector_gather_add(PmRealVector* compact, const PmRealVector* full,
                               const PmBoolVector* m) {
    size_t k = 0;
    // Walks the full mask and adds each selected full entry to the next compact slot. Example: m =
    // {0,1,1} adds full[1] to compact[0] and full[2] to compact[1].
    for (size_t j = 0; j < m->count; ++j)
        if (m->data[j]) compact->data[k++] += full->data[j];
}
void pm_real_vector_scatter_add(PmRealVector* full, const PmBoolVector* m,
                                const PmRealVector* compact) {
    size_t k = 0;
    // The inverse of gather_add: k advances only on selected positions, so compact needs one entry
    // per nonzero mask byte.
    for (size_t j = 0; j < full->count; ++j)
        if (m->data[j]) full->data[j] += compact->data[k++];
}
void pm_real_vector_scatter_add_int_mask(PmRealVector* full, const PmIntVector* m,
                                         const PmRealVector* compact) {
    size_t k = 0;
    // Any nonzero int counts as selected, as with the byte mask.
    for (size_t j = 0; j < full->count; ++j)
        if (m->data[j]) full->data[j] += compact->data[k++];
}
void pm_real_vector_fill_masked(PmRealVector* x, const PmBoolVector* m, double v) {
    for (size_t j = 0; j < x->count; ++j)
        if (m->data[j]) x->data[j] = v;
}
void pm_real_vector_copy_unmasked(PmRealVector* dst, const PmBoolVector* m,
                                  const PmRealVector* src) {
    for (size_t j = 0; j < dst->count; ++j)
        if (!m->data[j]) dst->data[j] = src->data[j];
}
void pm_int_vector_copy_unmasked(PmIntVector* dst, const PmBoolVector* m, const PmIntVector* src) {
    for (size_t j = 0; j < dst->count; ++j)
        if (!m->data[j]) dst->data[j] = src->data[j];
}
void pm_word_vector_copy_masked(PmWordVector* dst, const PmBoolVector* m, const PmWordVector* src) {
    for (size_t j = 0; j < dst->count; ++j)
        if (m->data[j]) dst->data[j] = src->data[j];
}
void pm_int_vector_copy_masked(PmIntVector* dst, const PmBoolVector* m, const PmIntVector* src) {
    for (size_t j = 0; j < dst->count; ++j)
        if (m->data[j]) dst->data[j] = src->data[j];
}
void pm_word_vector_scatter_masked(PmWordVector* full, const PmBoolVector* m,
                                   const PmWordVector* compact) {
    size_t k = 0;
    for (size_t j = 0; j < full->count; ++j)
        if (m->data[j]) full->data[j] = compact->data[k++];
}
void pm_int_vector_scatter_masked(PmIntVector* full, const PmBoolVector* m,
                                  const PmIntVector* compact) {
    size_t k = 0;
    for (size_t j = 0; j < full->count; ++j)
        if (m->data[j]) full->data[j] = compact->data[k++];
}
void pm_int_vector_scatter_add_masked(PmIntVector* full, const PmBoolVector* m,
                                      const PmIntVector* compact) {
    size_t k = 0;
    // Adds instead of overwriting, otherwise the same walk as pm_int_vector_scatter_masked.
    for (size_t j = 0; j < full->count; ++j)
        if (m->data[j]) full->data[j] += compact->data[k++];
}
void pm_int_vector_fill_masked(PmIntVector* x, const PmBoolVector* m, int32_t v) {
    for (size_t j = 0; j < x->count; ++j)
        if (m->data[j]) x->data[j] = v;
}
void pm_word_vector_scatter(PmWordVector* dst, const PmIntVector* idx, const PmWordVector* src) {
    // Loops over src->count, so idx must have at least that many entries; a repeated index keeps
    // the later write.
    for (size_t i = 0; i < src->count; ++i) dst->data[idx->data[i]] = src->data[i];
}
