#!/usr/bin/python3
"""Writes reg_oracle.inc: the regularised residual, Jacobians and equation tolerances of
the singular toy network of ne_ss_reg_test.cpp, from the null spaces of its algebraic
block (scipy) rather than from the engine's pivoted QR.

Network (x0 differential, y1 y2 algebraic, one input u):
  x0' = -x0 + y1 + 2 y2 + 0.1 t
  0   = 2 y1 + 4 y2 - 2 u + 0.6 t + 2
  0   =   y1 + 2 y2 -   u + 0.3 t + c2
The last two equations are dependent (one redundant equation) and y1, y2 enter only as
y1 + 2 y2 (one undetermined direction). K = I, L = 0.25 e_y1, M = 2 e_y1, N = 3 e_y1.
Run with /usr/bin/python3 and commit the result.
"""
import numpy as np
from scipy.linalg import null_space

Jx = np.array([[-1.0, 1, 2], [0, 2, 4], [0, 1, 2]])
Ju = np.array([[0.0], [-2], [-1]])
Jt = np.array([[0.1], [0.6], [0.3]])
K = np.eye(3)
L = np.array([[0.0], [0.25], [0]])
M = np.array([[0.0], [2], [0]])
N = np.array([[0.0], [3], [0]])
tol89 = np.array([1e-3, 2e-3, 4e-3])
tol90 = np.array([1e-4, 1e-5, 1e-6])
threshold = 1e-6
x = np.array([0.3, -1.2, 0.7])
u = np.array([0.9])
t = 0.5


def term(c):
    # Undetermined direction over the algebraic columns, 1 at y1 (the column the
    # pivoting leaves dependent: y2's column has the larger norm).
    n = null_space(Jx[:, 1:])[:, 0]
    V = np.zeros((3, 3))
    V[1, 1:] = n / n[0]
    W = V @ K
    # Redundant equation: 1 at equation 2 (equation 1 has the larger row norm).
    A = np.hstack([Jx, Ju, Jt])
    l = null_space(A[1:, :].T)[:, 0]
    Ad = np.zeros((3, 3))
    Ad[2, 1:] = l / l[1]
    y = Ad @ c  # the residual at the zero block is c
    S = np.zeros((3, 3))
    if abs(y[2]) <= threshold / np.sqrt(3):
        S[2, 1] = 1.0
    B, C, F, I = S @ W, S @ V @ L, S @ V @ M, S @ V @ N
    E = np.diag([0.0 if np.any(B[i] != 0) else 1.0 for i in range(3)])
    return E, B, C, F, I


def emit(name, c):
    E, B, C, F, I = term(c)
    f = Jx @ x + Ju @ u + Jt[:, 0] * t + c
    res = E @ f + B @ x + C @ u + F[:, 0] * t + I[:, 0]
    rows = [
        ("e", np.diag(E)),
        ("residual", res),
        ("jx", (E @ Jx + B).flatten(order="F")),
        ("ju", (E @ Ju + C).flatten(order="F")),
        ("jt", (E @ Jt + F).flatten(order="F")),
        ("tol", np.abs(E) @ tol90 + np.abs(B) @ tol89),
    ]
    out = []
    for key, v in rows:
        vals = ", ".join(repr(float(a)) for a in v)
        out.append(f"inline constexpr double k{name}_{key}[] = {{{vals}}};")
    return out


lines = ["// Written by gen_reg_oracle.py; do not edit.", "#pragma once", ""]
lines += emit("Paired", np.array([0.0, 2, 1]))
lines += emit("Unpaired", np.array([0.0, 2, 5]))
open(__file__.replace("gen_reg_oracle.py", "reg_oracle.inc"), "w").write("\n".join(lines) + "\n")
