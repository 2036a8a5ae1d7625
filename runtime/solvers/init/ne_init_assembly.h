#pragma once
// (internal) Assembling a sparse Jacobian from the values of several matrix functions: each
// stored entry is a sum of terms sign * source[idx] (* xdot[k]), compiled once into a term
// list so that an evaluation only moves values. Shared by the initial-condition sources.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/foundation/core/pm_allocator.h"
#include "runtime/foundation/core/pm_vector.h"
#include "runtime/foundation/sparse/pm_pattern.h"

namespace ne_init_detail {

// A row or column that a map leaves out.
inline constexpr size_t kNone = SIZE_MAX;

struct Term {
    int32_t entry;
    int32_t source;
    int32_t index;
    int32_t xdot;  // -1: no factor
    double sign;
};

// Collects (row, column, term) triples; finish makes the pattern and the term list.
class Assembler {
public:
    void add(size_t row, size_t col, int32_t source, int32_t index, int32_t xdot, double sign) {
        raw_.push_back({row, col, {0, source, index, xdot, sign}});
    }
    // NULL pattern when an allocation fails; terms come from the allocator (count in *count).
    bool finish(size_t rows, size_t cols, PmAllocator* a, PmSparsityPattern** pattern, Term** terms,
                size_t* count);

private:
    struct Raw {
        size_t row, col;
        Term term;
    };
    std::vector<Raw> raw_;
};

// values = sum of the terms over sources (one values vector per source).
void assemble(PmRealVector* values, const Term* terms, size_t count,
              const PmRealVector* const* sources, const PmRealVector* xdot);

}  // namespace ne_init_detail
