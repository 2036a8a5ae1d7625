// Randomised dependency probe: which of the m dependent quantities move when the joint
// coordinates, extra entries and free solve-vector entries are drawn at random.
#include <cmath>

#include "runtime/multibody/sm_kinematic.h"
#include "runtime/multibody/sm_lcg.h"

namespace {
constexpr uint32_t kProbeSeed = 2221968;
constexpr int kTrials = 50;

// |value| in [50, 100], sign from the draw.
double joint_draw(uint32_t* s) {
    const double u = sm_lcg_symmetric(s, 0.5);
    return u >= 0.0 ? 100.0 * (u + 0.5) : 100.0 * (u - 0.5);
}
}  // namespace

uint64_t sm_probe_dependencies(SmKinematicRecord* r, SmWork* work) {
    void* ctx = r->context;
    SmKinematicWorkspace* ws = r->workspace;
    const uint64_t n = r->solve_length, m = r->constraint_rows;
    double* base = sm_scratch(&ws->start_point, n);
    double* trial = sm_scratch(&ws->solve_vector, n);
    double* results = sm_scratch(&ws->residual, m);
    double* largest = sm_scratch(&ws->saved_residual, m);
    int32_t* modes = ws->modes.data;

    r->h.init_point(ctx, base, modes, 0);
    r->h.load_modes(ctx, modes);
    uint32_t s;
    sm_lcg_seed(&s, kProbeSeed);
    for (uint64_t i = 0; i < m; ++i) largest[i] = 0.0;

    for (int t = 0; t < kTrials; ++t) {
        for (uint64_t i = 0; i < n; ++i) trial[i] = base[i];
        for (uint64_t j = 0; j < r->joint_count; ++j) {
            const uint64_t coords = r->joint_offsets.data[j + 1] - r->joint_offsets.data[j];
            for (uint64_t k = 0; k < coords; ++k)
                r->h.set_coordinate(ctx, j, k, joint_draw(&s), 1, trial);
        }
        for (uint64_t e = 0; e < r->extra_entries.size; ++e)
            r->h.set_extra(ctx, r->extra_entries.data[e], joint_draw(&s), 1, trial);
        for (uint64_t i = r->first_free; i < n; ++i) trial[i] = sm_lcg_symmetric(&s, 100.0);
        r->h.evaluate(ctx, work, trial, modes, results);
        // A NaN, once seen, stays, so that a single bad trial marks its entry.
        for (uint64_t i = 0; i < m; ++i) {
            const double a = std::fabs(results[i]);
            if (std::isnan(a) || (!std::isnan(largest[i]) && !(a < largest[i]))) largest[i] = a;
        }
    }
    for (uint64_t i = 0; i < m; ++i)
        r->marks.data[i] = !(largest[i] < r->tolerance) || std::isnan(largest[i]) ? 1 : 0;
    return m;
}
