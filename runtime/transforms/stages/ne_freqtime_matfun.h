// Matrix functions of the frequency-time formulation: time-dependent cos/sin diagonals,
// the modulation R0(t) (state at the current time from offset and amplitudes) and the
// three-phase sampling R1(t), with the masks they are built from.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/engine/ne_system.h"
#include "runtime/foundation/core/ne_dae.h"
#include "runtime/foundation/expr/pm_matrix_fn.h"
#include "runtime/foundation/sparse/pm_sparse_matrix.h"

// The measures of a frequency-time expansion: a time-domain variables, m = n - a periodic
// ones, N = a + 3m expanded variables, w = 2 pi f.
struct NeFreqtimeSizes {
    uint64_t time_count;
    uint64_t freq_count;
    uint64_t expanded_count;
    uint64_t variable_count;
    uint64_t freq_dynamic_count;
    double omega;
    double frequency;
};
static_assert(sizeof(NeFreqtimeSizes) == 7 * 8 && offsetof(NeFreqtimeSizes, omega) == 5 * 8);

// k true entries; entry i of the c*n-long tail mask is true when (i mod n) >= a.
PmBoolVector* ne_mask_all_true_create(size_t k, PmAllocator* allocator);
PmBoolVector* ne_block_tail_mask_create(size_t a, size_t n, size_t c, PmAllocator* allocator);

// Value of each diagonal entry at angular frequency w and time t.
typedef double (*NeFreqtimeTrigFn)(double w, double t);
// The k x k diagonal shifted down by r rows ((r + k) x k), every entry fn(w, t) with t the
// first entry of the argument block's time view. Its own argument block is sized from the
// system. NULL when an allocation fails.
PmMatrixExpr* ne_freqtime_trig_diagonal_create(NeSystem* system, double w, size_t k, size_t r,
                                               NeFreqtimeTrigFn fn, PmAllocator* allocator);
PmMatrixExpr* ne_freqtime_cos_diagonal_create(NeSystem* system, double w, size_t k, size_t r,
                                              PmAllocator* allocator);
PmMatrixExpr* ne_freqtime_sin_diagonal_create(NeSystem* system, double w, size_t k, size_t r,
                                              PmAllocator* allocator);

// R0(t), n x N: [I_n | cos(w t) I_m | sin(w t) I_m], the diagonals on rows a .. n-1.
PmMatrixExpr* ne_freqtime_modulation_create(NeSystem* system, const NeFreqtimeSizes* sizes,
                                            const NeDaeArgs* args, PmAllocator* allocator);
PmMatrixExpr* ne_freqtime_modulation_transposed_create(NeSystem* system,
                                                       const NeFreqtimeSizes* sizes,
                                                       const NeDaeArgs* args,
                                                       PmAllocator* allocator);
// R1(t), 4n x (n + 2m): four stacked identities, then per sample block the amplitude
// weights (cos wt, sin wt), (1, 0), (-1/2, sqrt3/2), (-1/2, -sqrt3/2) on the periodic rows.
PmMatrixExpr* ne_freqtime_three_phase_create(NeSystem* system, const NeFreqtimeSizes* sizes,
                                             const NeDaeArgs* args, PmAllocator* allocator);

// Values method k of the system on sample block b of a stacked state (view 5 holding four
// blocks of n): the method sees the n states from entry b*n, and s is written into the
// last entry of the caller's view 6 first. Its pattern is pattern method j; placed, it
// becomes row block b of four. The caller passes at least (b + 1) n states and a nonempty
// view 6. NULL when an allocation or the pattern fails.
PmMatrixExpr* ne_dae_method_matfun_create(NeSystem* system, int32_t k, int32_t j, double s,
                                          size_t b, bool place, PmAllocator* allocator);
// The four samples of method k: block diagonal diag(B0..B3) with the flag, else [B0; ..; B3].
PmMatrixExpr* ne_freqtime_sample_sum_create(NeSystem* system, const double samples[4], int32_t k,
                                            int32_t j, bool block_diagonal, PmAllocator* allocator);

// The seven operators of a frequency-time expansion: R0(t) and R1(t) as matrix functions,
// then the constant analysis, time-extract, time-embed, equation-select and
// derivative-coupling matrices.
struct NeFreqtimeMatrices {
    PmMatrixExpr* modulation;
    PmMatrixExpr* sampling;
    PmSparseMatrix* analysis;
    PmSparseMatrix* time_extract;
    PmSparseMatrix* time_embed;
    PmSparseMatrix* equation_select;
    PmSparseMatrix* derivative_coupling;
};
static_assert(sizeof(NeFreqtimeMatrices) == 7 * 8);
// Frees every operator present, then the record.
void ne_sparse_term_set_free(NeFreqtimeMatrices* matrices, PmAllocator* allocator);
