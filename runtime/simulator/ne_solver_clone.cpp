// Clone of a standard record: the same build over a rebuilt base system.

#include "runtime/simulator/ne_solver_record.h"
#include "runtime/simulator/ne_solver_record_create.h"

NeSolver* ne_solver_clone(NeSolver* s) {
    NeSolverPrivate* p = ne_solver_private(s);
    if (p == nullptr || p->numerics == nullptr || p->base == nullptr ||
        p->base->op406_rebuild == nullptr)
        return nullptr;
    NeSubSolver* override = p->override != nullptr && p->override->clone != nullptr
                                ? p->override->clone(p->override)
                                : nullptr;
    if (p->override != nullptr && override == nullptr) return nullptr;
    NeSystem* base = p->base->op406_rebuild(p->base);
    NeSolver* out = nullptr;
    if (base != nullptr) {
        const NeSolverConfig config = p->numerics->config;
        NeSystem* system = nullptr;
        // The scheduler's failure text was the original's to report.
        (void)ne_solver_record_create(&out, &system, base, override, p->flag_a, &config,
                                      p->host_class_zero != 0, p->kind, p->transient != 0, nullptr,
                                      p->setup_mode, nullptr, nullptr, p->allocator);
    }
    // The new record holds its own reference to the override's clone.
    ne_subsolver_release(override);
    // A record that set-up left unwrapped stays so.
    if (out != nullptr) out->f9_switched_linear = s->f9_switched_linear;
    return out;
}
