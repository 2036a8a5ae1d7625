#pragma once
// The frequency-time stage ("ne_ss_freqtime_"): every periodic variable of a network of one
// known frequency becomes an offset, a cosine and a sine amplitude. The new system evaluates
// the wrapped one at the current time and at three phase samples a third of a period apart
// and combines the results with fixed weights, so that a steady oscillation is an
// equilibrium of the new system. The network carries its frequency (hertz) as its last
// discrete state; the new system has one discrete state fewer.

#include <cstdint>

#include "runtime/engine/ne_flag_set.h"
#include "runtime/engine/ne_system.h"
#include "runtime/solvers/evaluators/ne_stage_tables.h"
#include "runtime/transforms/stages/ne_freqtime_matfun.h"

// One matrix function per computed method pair (ne_stage_pairs).
inline constexpr int NE_FREQTIME_MATFUN_COUNT = NE_STAGE_PAIR_COUNT;

// The stage's private record (word 416).
struct NeFreqtimeData {
    NeSystem* wrapped;        // the reference the caller handed over
    NeDaeArgs* fresh;         // wrapped-size block after operation 402, zero states
    PmRealVector* stacked;    // 4 x equations: the four sampled residuals
    PmRealVector* x_now;      // n: R0(t) X
    PmRealVector* x_samples;  // 4n: R1(t) X
    PmRealVector* r0_values;
    PmRealVector* r1_values;
    NeDaeArgs conv;          // the reusable wrapped block (headers into the buffers here)
    PmRealVector* discrete;  // wrapped discrete-state count: the new ones, then f or s_b
    NeFreqtimeMatrices* matrices;
    PmSparsityPattern* r5t;  // R5 transposed
    NeFlagSet* flag_set;     // the wrapped system's, at the fresh block
    PmBoolVector* flags[8];  // new 66, 67, 68, 69, 13, 14, 15, 16
    uint64_t differential;
    NeFreqtimeSizes sizes;
    double samples[4];         // s_0 .. s_3
    PmRealVector* tol;         // results of wrapped 89 and 90 (n each)
    PmRealVector* tol_stack;   // 4n
    PmRealVector* n_work;      // n: wrapped 47 under method 48
    PmBoolVector* disc_flags;  // wrapped discrete-state count: results of 93, 95
    PmRealVector* disc_reals;  // and of 99, 101
    // Record-table block of operation 412: positions of the kind-1 records' entries in the
    // three copies of the method-87 vector, those records' indices, the three copies, method
    // 87 at the zero block, and the wrapped block it is evaluated on.
    PmIntVector* rt_index;
    PmIntVector* rt_records;
    PmRealVector* rt_work;
    PmRealVector* rt_zero;
    NeDaeArgs* rt_args;
    PmSparsityPattern* patterns[7];  // new 21, 24, 34, 35, 38, 39, 53
    PmSparseMatrix* t_mass;          // value map T_M
    PmSparseMatrix* t_58;            // value map T_58
    PmSparseMatrix* zero27;          // N x (size word 33)
    PmSparseMatrix* zero43;          // N x N
    PmSparseMatrix* zero45;          // N x (discrete states - 1)
    char** names;                    // N new variable names
    NeEquationRecord* equations;
    NeVariableRecord* variables;
    NeTargetRecord* targets;
    PmMatrixExpr* fn[NE_FREQTIME_MATFUN_COUNT];
    PmAllocator* allocator;
};

// The wrapped system's measures; operation 402 of the wrapped system updates args.
void ne_freqtime_sizes(NeFreqtimeSizes* out, NeSystem* system, NeDaeArgs* args);

// Builds the operators and the new record (reference count 1) over the system, taking over
// the caller's reference. NULL, with that reference released, when memory runs out; the
// system itself when it has no discrete state to carry a frequency.
NeSystem* ne_ss_freqtime_apply(NeSystem* system, PmAllocator* allocator);
// The constructor: takes over the system's reference, the matrices and the flag set (also
// when it fails and returns NULL).
NeSystem* ne_ss_freqtime_system_create(NeSystem* system, NeFreqtimeMatrices* matrices,
                                       NeFlagSet* flags, const NeFreqtimeSizes* sizes,
                                       PmAllocator* allocator);

// The wrapped block at the current time (states R0(t) X, f as last discrete state) and the
// sampled block (states R1(t) X, last discrete state 0); both live in the private record.
NeDaeArgs* ne_ss_freqtime_inner_args(NeFreqtimeData* data, const NeDaeArgs* args);
NeDaeArgs* ne_ss_freqtime_sampled_args(NeFreqtimeData* data, const NeDaeArgs* args);
// Wrapped method k on the current-time block.
int32_t ne_ss_freqtime_forward(NeSystem* self, const NeDaeArgs* args, int32_t k, void* result);
// Method 12: R5 [F(sample 0); ..; F(sample 3)] + R6 X.
int32_t ne_ss_freqtime_residual(NeSystem* self, const NeDaeArgs* args, void* result);
// Operation 405.
void ne_ss_freqtime_destroy(NeSystem* self, PmAllocator* allocator);

// The seven operators on standard output under the names "Rl4", "Rm", "N", "S4", "Jm"
// (analysis, time extract, time embed, equation select, derivative coupling, with values)
// and "R", "R4" (the patterns of the modulation and the sampling).
void ne_freqtime_matrices_dump(const NeFreqtimeMatrices* matrices);
