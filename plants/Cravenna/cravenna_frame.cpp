// The Cravenna module's entry points.
#include "bridge/sfcn_frame.h"
#include "plants/Cravenna/cravenna_model.h"

namespace {
const SfcnFrame kFrame = Cravenna_module_frame();
}

MSP_DEFINE_MODULE_ENTRY(kFrame)
