#!/usr/bin/python3
# Writes switched_linear_oracle.inc: per switch state s of the fixture network of
# switched_solver.h, the state space (A, B, C, D) of the differential states from a dense
# linearisation, and the state x_d(T) under a constant input from the matrix exponential.
# Run once with /usr/bin/python3 and commit the result.
import numpy as np
from scipy.linalg import expm

M = np.diag([1.0, 2.0, 0.5, 0.0])
Ju = np.array([[0.0], [1.0], [0.0], [1.0]])
Cx = np.array([[1.0, 0.0, 0.0, 1.0], [0.0, 1.0, -0.5, 0.0]])
Du = np.array([[0.25], [0.0]])
nd, T, u = 3, 1.0, 2.0
x0 = np.array([1.0, -1.0, 0.5])


def jx(s):
    return np.array([[-1.0, 1.0, 0.0, 1.0],
                     [-1.0, -3.0 - 2.0 * s, 0.5, 0.0],
                     [0.0, 0.0, -1.0, 1.0],
                     [1.0, 0.0, -1.0, -(2.0 + s)]])


def fmt(v):
    return ", ".join("%.17g" % x for x in np.ravel(v, order="F"))


out = ["// Written by gen_switched_linear_oracle.py; do not edit.",
       "// Column-major A (3x3), B (3x1), C (2x3), D (2x1) and x_d(T) per switch state.",
       "struct SwitchedLinearOracle { double A[9], B[3], C[6], D[2], xT[3]; };",
       "inline constexpr double kOracleT = %.17g, kOracleU = %.17g;" % (T, u),
       "inline constexpr double kOracleX0[3] = {%s};" % fmt(x0),
       "inline constexpr SwitchedLinearOracle kSwitchedLinearOracle[2] = {"]
for s in (0, 1):
    J = jx(s)
    E = M.copy()
    E[:, nd:] -= J[:, nd:]
    G = np.linalg.solve(E, np.hstack([J[:, :nd], Ju]))
    A1, B1 = G[:nd, :nd], G[:nd, nd:]
    A2, B2 = G[nd:, :nd], G[nd:, nd:]
    C = Cx[:, :nd] + Cx[:, nd:] @ A2
    D = Du + Cx[:, nd:] @ B2
    aug = np.zeros((nd + 1, nd + 1))
    aug[:nd, :nd], aug[:nd, nd:] = A1, B1
    xT = (expm(aug * T) @ np.append(x0, u))[:nd]
    out.append("    {{%s}, {%s}, {%s}, {%s}, {%s}}," % (fmt(A1), fmt(B1), fmt(C), fmt(D), fmt(xT)))
out.append("};")
open(__file__.replace("gen_switched_linear_oracle.py", "switched_linear_oracle.inc"), "w").write(
    "\n".join(out) + "\n")
