// Convergence report.

#include "runtime/engine/ne_convergence_report.h"

#include <cmath>

namespace {

constexpr int kMethodExpected = 87;
constexpr int kMethodResidual = 86;
constexpr int32_t kCountWhich = 3;

}  // namespace

// Resets the reporter, then publishes and refreshes it, the same closing pair that fill ends with.
void ne_convergence_report_reset(NeConvergenceReporter* reporter) {
    reporter->op15_reset(reporter, 1);
    reporter->op0_publish(reporter, 1);
    reporter->op30_refresh(reporter);
}

int32_t ne_convergence_report_fill(const NeDaeArgs* args, NeSystem* system, double tolerance,
                                   NeConvergenceReporter* reporter) {
    PmAllocator* a = pm_default_allocator();
    auto* e =
        static_cast<PmRealVector*>(system->w400_eval_into_new(system, args, a, kMethodExpected));
    auto* r =
        static_cast<PmRealVector*>(system->w400_eval_into_new(system, args, a, kMethodResidual));
    // If either evaluation failed, both free slots are still called, one possibly with a null
    // vector, and 1 is returned.
    if (e == nullptr || r == nullptr) {
        system->free[kMethodExpected](e, a);
        system->free[kMethodResidual](r, a);
        return 1;
    }
    double* first = reporter->op5_first_buffer(reporter);
    double* second = reporter->op6_second_buffer(reporter);
    // The reporter says how many values its buffers take; the two lines below cut that to the
    // shorter result.
    uint64_t count = reporter->op1_count(reporter, kCountWhich);
    // Never copy past what the system evaluated.
    if (count > e->count) count = e->count;
    if (count > r->count) count = r->count;
    for (uint64_t i = 0; i < count; ++i) first[i] = e->data[i], second[i] = r->data[i];
    reporter->op33_values_ready(reporter);

    const size_t entries = e->count < r->count ? e->count : r->count;
    size_t at = 0;
    // Only records with report set consume entries: each advances at by rows times columns, so a 2
    // by 3 block covers the next 6 entries of both vectors.
    for (uint64_t b = 0; b < system->w58_records; ++b) {
        const NeQuantityRecord& rec = system->w77_records[b];
        if (rec.report == 0) continue;
        const uint64_t width = rec.rows * rec.columns;
        bool converged = true;
        // A NaN difference fails the <= test, and entries past the shorter vector count as
        // unconverged.
        for (uint64_t i = 0; i < width; ++i, ++at)
            if (at >= entries || !(std::fabs(e->data[at] - r->data[at]) <= tolerance))
                converged = false;
        reporter->op9_block(reporter, rec.path, converged ? 1 : 0);
    }
    reporter->op0_publish(reporter, 1);
    reporter->op30_refresh(reporter);
    system->free[kMethodExpected](e, a);
    system->free[kMethodResidual](r, a);
    return 0;
}
