#!/usr/bin/python3
"""Writes variable_step_oracle.inc: the stiff Van der Pol oscillator
x0' = x1, x1' = mu (1 - x0^2) x1 - x0 with mu = 100 from (2, 0), sampled every 0.1
on [0, 1], integrated by Radau at tight tolerances. Run once and commit the result."""
import os

import numpy as np
from scipy.integrate import solve_ivp

MU = 100.0
TIMES = np.linspace(0.1, 1.0, 10)


def f(t, x):
    return [x[1], MU * (1.0 - x[0] ** 2) * x[1] - x[0]]


def jac(t, x):
    return [[0.0, 1.0], [-2.0 * MU * x[0] * x[1] - 1.0, MU * (1.0 - x[0] ** 2)]]


sol = solve_ivp(f, (0.0, 1.0), [2.0, 0.0], method="Radau", jac=jac, rtol=1e-12,
                atol=1e-14, t_eval=TIMES)
assert sol.success
# Beside this script, whatever the working directory.
path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "variable_step_oracle.inc")
with open(path, "w") as out:
    out.write("// Written by gen_variable_step_oracle.py: Van der Pol, mu = 100, x(0) = (2, 0).\n")
    out.write("// {t, x0, x1}\n")
    for t, x0, x1 in zip(sol.t, sol.y[0], sol.y[1]):
        out.write("{%.17g, %.17g, %.17g},\n" % (t, x0, x1))
