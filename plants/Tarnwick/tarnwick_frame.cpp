// The Tarnwick module's entry points.
#include "bridge/sfcn_frame.h"
#include "plants/Tarnwick/tarnwick_model.h"

namespace {
const SfcnFrame kFrame = Tarnwick_module_frame();
}

MSP_DEFINE_MODULE_ENTRY(kFrame)
