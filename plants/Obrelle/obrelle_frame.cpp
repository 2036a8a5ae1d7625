// The Obrelle module's entry points.
#include "bridge/sfcn_frame.h"
#include "plants/Obrelle/obrelle_model.h"

namespace {
const SfcnFrame kFrame = Obrelle_module_frame();
}

MSP_DEFINE_MODULE_ENTRY(kFrame)
