// The Pellisand module's entry points.
#include "bridge/sfcn_frame.h"
#include "plants/Pellisand/pellisand_model.h"

namespace {
const SfcnFrame kFrame = Pellisand_module_frame();
}

MSP_DEFINE_MODULE_ENTRY(kFrame)
