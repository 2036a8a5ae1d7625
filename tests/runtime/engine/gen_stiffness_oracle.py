#!/usr/bin/env python3
"""Writes stiffness_oracle.inc: hand-made Jacobians and the stiffness-indicator
result computed densely with numpy. Run with /usr/bin/python3 and commit the result."""
import os

import numpy as np

T = -100000.0
RHO = 1e-5


def indicator(J, k):
    n = J.shape[0]
    A22, A21, A12 = J[k:, k:], J[k:, :k], J[:k, k:]
    best, cand = T, None
    for c in range(k):
        z = A12 @ np.linalg.solve(A22, A21[:, c])
        off = sum(abs(z[j]) for j in range(k) if j != c)
        d = -z[c] - off
        if d < best:
            best = d
            mags = [abs(z[j]) if j != c else -1.0 for j in range(k)]
            j = int(np.argmax(mags)) if k > 1 else c
            mag = mags[j] if k > 1 else 0.0
            if mag <= 0.0:
                j, mag = c, 0.0
            cand = (c, z[c], j, mag)
    if cand is None:
        return None, None
    c, zc, j, mag = cand
    chosen = c if (zc > 0 and mag < abs(zc)) else j
    r = np.linalg.solve(A22.T, A12[chosen, :])
    flags = [0] * n
    for i, v in enumerate(r):
        if abs(v) > RHO * np.linalg.norm(r):
            flags[k + i] = 1
    return chosen, flags


CASES = []

# 1: a near-singular algebraic block; column 0 dominates with a positive diagonal.
J = np.zeros((5, 5))
J[0, 0], J[1, 1] = -1.0, -2.0
J[2:, 2:] = [[1e-6, 0.0, 0.0], [0.0, 2.0, 0.4], [0.0, 0.0, 1.0]]
J[2:, :2] = [[1.0, 0.0], [0.0, 1.0], [0.2, 0.7]]
J[:2, 2:] = [[1.0, 0.3, 0.0], [0.01, 1.0, 3.0]]
CASES.append(("dominant_diagonal", J, 2))

# 2: the qualifying column's diagonal is negative: the largest off-diagonal entry is chosen.
J = np.zeros((4, 4))
J[2:, 2:] = [[1e-6, 0.5], [0.0, 1.0]]
J[2:, :2] = [[1.0, 0.0], [0.0, 1.0]]
J[:2, 2:] = [[-1e-6, 0.0], [0.2, 1.0]]
CASES.append(("off_diagonal_chosen", J, 2))

# 3: two columns qualify; the later one is smaller and replaces the first.
J = np.zeros((5, 5))
J[3:, 3:] = [[1e-6, 0.0], [0.0, 1e-7]]
J[3:, :3] = [[1.0, 0.0, 0.0], [0.0, 0.0, 1.0]]
J[:3, 3:] = [[1.0, 0.0], [0.0, 0.0], [0.0, 1.0]]
CASES.append(("later_column_replaces", J, 3))

# 4: nothing below the threshold.
J = np.eye(4)
J[2:, :2] = [[1.0, 0.0], [0.0, 1.0]]
J[:2, 2:] = [[1.0, 0.0], [0.0, 1.0]]
CASES.append(("nothing_qualifies", J, 2))

# 5: a column's own entry is no coupling: z = 7e4 alone gives d = -7e4, above the threshold.
J = np.array([[1.0, 1.0], [7e4, 1.0]])
CASES.append(("own_entry_not_coupling", J, 1))

# 6: a negative diagonal and two off-diagonal entries of equal size: the first is chosen.
J = np.diag([-1.0, -1.0, -1.0, 1.0, 1.0])
J[3:, :3] = [[1.0, 0.0, 0.0], [0.0, 0.0, 0.0]]
J[:3, 3:] = [[-1.0, 0.0], [1e6, 0.0], [-1e6, 5e5]]
CASES.append(("equal_off_diagonals_keep_the_first", J, 3))

# 7: a positive diagonal as large as the largest off-diagonal entry: that entry is chosen.
J = np.diag([-1.0, -1.0, -1.0, 1.0, 1.0])
J[3:, :3] = [[1.0, 0.0, 0.0], [0.0, 0.0, 0.0]]
J[:3, 3:] = [[1e6, 0.0], [-1e6, 5e5], [0.0, 0.0]]
CASES.append(("diagonal_tied_with_off_diagonal", J, 3))


def fmt(v):
    return repr(float(v))


# Beside this script, whatever the working directory.
path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "stiffness_oracle.inc")
with open(path, "w") as f:
    f.write("// Written by gen_stiffness_oracle.py; do not edit.\n")
    for name, J, k in CASES:
        n = J.shape[0]
        chosen, flags = indicator(J, k)
        f.write(f"// {name}\n")
        f.write("{%d, %d, {%s}, %d, {%s}},\n" % (
            n, k, ", ".join(fmt(x) for x in J.flatten(order="F")),
            -1 if chosen is None else chosen,
            ", ".join(str(x) for x in (flags or [0] * n))))
