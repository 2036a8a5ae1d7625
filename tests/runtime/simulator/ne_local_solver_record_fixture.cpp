/*
 * Builds the two-state network the record tests share: a fixed coupling matrix and input column,
 * with one diagonal entry chosen by the caller.
 */
#include "tests/runtime/simulator/ne_local_solver_record_fixture.h"

namespace local_record_test {

LocalNetModel coupled(bool nonconstant, double fast) {
    LocalNetModel m;
    m.A[0][0] = -2.0, m.A[0][1] = 1.0;
    m.A[1][0] = 0.5, m.A[1][1] = fast;
    m.b[0] = 1.0, m.b[1] = 0.5;
    m.nonconstant = nonconstant;
    return m;
}

}  // namespace local_record_test
