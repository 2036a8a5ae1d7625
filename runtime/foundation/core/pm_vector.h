// Typed vectors {count, data}: data holds count elements and is NULL when count is 0.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/foundation/core/pm_allocator.h"

struct PmRealVector {
    size_t count;
    double* data;
};
struct PmIntVector {
    size_t count;
    int32_t* data;
};
// One byte per flag; any nonzero byte means set.
struct PmBoolVector {
    size_t count;
    uint8_t* data;
};
// When it holds a string the count includes the terminating zero.
struct PmCharVector {
    size_t count;
    char* data;
};
struct PmWordVector {
    size_t count;
    uint64_t* data;
};

static_assert(sizeof(PmRealVector) == 16 && offsetof(PmRealVector, data) == 8);
static_assert(sizeof(PmIntVector) == 16 && offsetof(PmIntVector, data) == 8);
static_assert(sizeof(PmBoolVector) == 16 && offsetof(PmBoolVector, data) == 8);
static_assert(sizeof(PmCharVector) == 16 && offsetof(PmCharVector, data) == 8);
static_assert(sizeof(PmWordVector) == 16 && offsetof(PmWordVector, data) == 8);

// init fills a caller-owned header (0, or 1 when the buffer allocation fails, leaving
// count 0 and data NULL); new allocates header and buffer (NULL on failure, nothing leaked);
// copy moves source->count elements; equal is bytewise over a->count (1 when empty);
// release frees the buffer only; free frees buffer and header.
int pm_real_vector_init(PmRealVector* v, size_t n, PmAllocator* a);
PmRealVector* pm_real_vector_new(size_t n, PmAllocator* a);
PmRealVector* pm_real_vector_dup(const PmRealVector* src, PmAllocator* a);
void pm_real_vector_copy(PmRealVector* dst, const PmRealVector* src);
int pm_real_vector_equal(const PmRealVector* a, const PmRealVector* b);
void pm_real_vector_release(PmRealVector* v, PmAllocator* a);
void pm_real_vector_free(PmRealVector* v, PmAllocator* a);

int pm_int_vector_init(PmIntVector* v, size_t n, PmAllocator* a);
PmIntVector* pm_int_vector_new(size_t n, PmAllocator* a);
PmIntVector* pm_int_vector_dup(const PmIntVector* src, PmAllocator* a);
void pm_int_vector_copy(PmIntVector* dst, const PmIntVector* src);
int pm_int_vector_equal(const PmIntVector* a, const PmIntVector* b);
void pm_int_vector_release(PmIntVector* v, PmAllocator* a);
void pm_int_vector_free(PmIntVector* v, PmAllocator* a);

int pm_bool_vector_init(PmBoolVector* v, size_t n, PmAllocator* a);
PmBoolVector* pm_bool_vector_new(size_t n, PmAllocator* a);
PmBoolVector* pm_bool_vector_dup(const PmBoolVector* src, PmAllocator* a);
void pm_bool_vector_copy(PmBoolVector* dst, const PmBoolVector* src);
int pm_bool_vector_equal(const PmBoolVector* a, const PmBoolVector* b);
void pm_bool_vector_release(PmBoolVector* v, PmAllocator* a);
void pm_bool_vector_free(PmBoolVector* v, PmAllocator* a);

int pm_char_vector_init(PmCharVector* v, size_t n, PmAllocator* a);
PmCharVector* pm_char_vector_new(size_t n, PmAllocator* a);
void pm_char_vector_copy(PmCharVector* dst, const PmCharVector* src);
void pm_char_vector_release(PmCharVector* v, PmAllocator* a);
void pm_char_vector_free(PmCharVector* v, PmAllocator* a);

int pm_word_vector_init(PmWordVector* v, size_t n, PmAllocator* a);
PmWordVector* pm_word_vector_new(size_t n, PmAllocator* a);
void pm_word_vector_copy(PmWordVector* dst, const PmWordVector* src);
int pm_word_vector_equal(const PmWordVector* a, const PmWordVector* b);
void pm_word_vector_release(PmWordVector* v, PmAllocator* a);
void pm_word_vector_free(PmWordVector* v, PmAllocator* a);
