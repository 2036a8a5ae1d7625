// The transform chain of a standard solver record.

#include "runtime/engine/ne_instrument_hook.h"
#include "runtime/simulator/ne_solver_setup.h"
#include "runtime/transforms/stages/ne_eliminate_variables.h"
#include "runtime/transforms/stages/ne_ss_freqtime.h"
#include "runtime/transforms/stages/ne_ss_opt.h"
#include "runtime/transforms/stages/ne_ss_reg.h"

// Each stage's result gets the instrumentation hook's wrapping under its label only when it is a
// new system. The crude input is always wrapped, and so is the final cached system. A stage that
// hands back its input is passed over without a second wrapping.
NeSystem* ne_system_transform_chain(NeSystem* base, const NeSolverConfig* config, bool transient,
                                    void* handle, NeIrReport* ir_report, PmAllocator* al) {
    NeSystem* s = ne_hook_wrap_system(handle, base, NE_STAGE_CRUDE);
    // The frequency-time expansion runs only for formulation 1, and only while the configuration
    // does not suppress it.
    if (config->formulation == 1 && config->freqtime_suppress == 0) {
        NeSystem* expanded = ne_ss_freqtime_apply(s, al);
        if (expanded == nullptr) return nullptr;
        // Variables are eliminated only when the expansion built a new system. An unchanged input
        // goes on as it is.
        if (expanded != s) {
            NeSystem* reduced = ne_system_eliminate_variables(expanded, al);
            if (reduced == nullptr) return nullptr;
            s = ne_hook_wrap_system(handle, reduced, NE_STAGE_FREQTIME);
        }
    }
    {
        // The stage is given its own copy of the configuration, so anything it writes through the
        // pointer stays out of the caller's.
        NeSolverConfig copy = *config;
        NeSystem* regularised = ne_ss_reg_system_create(s, &copy, al);
        if (regularised == nullptr) return nullptr;
        if (regularised != s) s = ne_hook_wrap_system(handle, regularised, NE_STAGE_REG);
    }
    // Index reduction runs only for transient set-up. Its report goes to the caller's ir_report.
    if (transient) {
        NeSolverConfig copy = *config;
        NeSystem* reduced = ne_ss_ir_system_create(s, &copy, ir_report, al);
        if (reduced == nullptr) return nullptr;
        if (reduced != s) s = ne_hook_wrap_system(handle, reduced, NE_STAGE_IR);
    }
    // Constant-term caching always runs, and its result is wrapped whether or not it differs from
    // its input.
    NeSystem* cached = ne_ss_opt_system_create(s, al);
    if (cached == nullptr) return nullptr;
    return ne_hook_wrap_system(handle, cached, NE_STAGE_OPT);
}

bool ne_system_has_frequency_domain_equations(const NeSystem* system) {
    // A system with no equation table has no frequency-domain equations.
    if (system->w62_equations == nullptr) return false;
    // The variable count serves as the length of the equation table.
    for (uint64_t i = 0; i < system->w1_variables; ++i)
        if (system->w62_equations[i].freq_domain != 0) return true;
    return false;
}
