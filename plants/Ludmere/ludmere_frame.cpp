// The Ludmere module's entry points.
#include "bridge/sfcn_frame.h"
#include "plants/Ludmere/ludmere_model.h"

namespace {
const SfcnFrame kFrame = Ludmere_module_frame();
}

MSP_DEFINE_MODULE_ENTRY(kFrame)
