// The test plant with a terminate that sets an error status: a run of it that goes well to
// the end still fails there.
#include "bridge/sfcn_errors.h"
#include "tests/fixtures/testmodule/testplant.h"

namespace {

SfcnFrame failing_terminate_frame() {
    SfcnFrame f = testplant_frame();
    f.module = "FailingTerminate_msp";
    f.methods.terminate = [](SimStruct* S) { sfcn_set_error_status(S, "could not release"); };
    return f;
}

const SfcnFrame kFrame = failing_terminate_frame();

}  // namespace

MSP_DEFINE_MODULE_ENTRY(kFrame)
