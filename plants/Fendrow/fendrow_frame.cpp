// The Fendrow module's entry points.
#include "bridge/sfcn_frame.h"
#include "plants/Fendrow/fendrow_model.h"

namespace {
const SfcnFrame kFrame = Fendrow_module_frame();
}

MSP_DEFINE_MODULE_ENTRY(kFrame)
