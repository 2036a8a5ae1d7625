// The heated box's run-time parameters.

#include "plants/Samquist/samquist_parameters.h"

const SamquistParameters samquist_default_parameters = {0.0, 293.15, 293.15};

NeParameterVectors samquist_parameter_block(const SamquistParameters* parameters) {
    NeParameterVectors block{};
    // The vector views a mutable pointer; nothing writes through it.
    block.reals = {2, const_cast<double*>(&parameters->thermal_mass1_start)};
    return block;
}
