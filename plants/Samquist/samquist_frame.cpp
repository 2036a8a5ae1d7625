// The Samquist module's entry points.
#include "bridge/sfcn_frame.h"
#include "plants/Samquist/samquist_model.h"

namespace {
const SfcnFrame kFrame = Samquist_module_frame();
}

MSP_DEFINE_MODULE_ENTRY(kFrame)
