#!/usr/bin/python3
"""Writes pendulum_oracle.inc: the unit pendulum (g = 9.81) released at rest from
theta0 = pi / 3, at t = 5, from the angle's ODE theta'' = -g sin(theta) integrated by
scipy at tight tolerances; the states of the index-1 form follow as x = sin(theta),
y = -cos(theta), u = cos(theta) theta', v = sin(theta) theta', and the multiplier as
lambda = u^2 + v^2 - g y (the length being 1). Run with /usr/bin/python3 and commit the result."""
import numpy as np
from scipy.integrate import solve_ivp

G, THETA0, END = 9.81, np.pi / 3, 5.0
sol = solve_ivp(lambda t, s: [s[1], -G * np.sin(s[0])], (0.0, END), [THETA0, 0.0],
                method="DOP853", rtol=1e-13, atol=1e-13)
th, w = sol.y[0, -1], sol.y[1, -1]
x, y = np.sin(th), -np.cos(th)
u, v = np.cos(th) * w, np.sin(th) * w
lam = u * u + v * v - G * y
vals = ", ".join(repr(float(a)) for a in (x, y, u, v, lam))
with open(__file__.replace("gen_pendulum_oracle.py", "pendulum_oracle.inc"), "w") as f:
    f.write("// Written by gen_pendulum_oracle.py; do not edit.\n#pragma once\n\n")
    f.write(f"inline constexpr double kPendulumEnd = {END!r};\n")
    f.write(f"inline constexpr double kPendulumAtEnd[5] = {{{vals}}};\n")
