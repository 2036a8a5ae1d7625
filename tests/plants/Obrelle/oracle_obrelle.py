#!/usr/bin/python3
"""Independent reference for the rotary inverted pendulum under a torque command u(t).

The arm (q1, w1) turns about the vertical axis, the pendulum (q2, w2) hangs from its end; the
Lagrangian with m = 0.1, l = 0.055, r = 0.08, J_arm = 0.0008, g = 9.81 and the damping 2e-4 of
the second joint:
    M11 w1' + M12 w2' = tau + 2 m l^2 s c w1 w2 ... (see rhs), M12 w1' + M22 w2' = ...
with tau = u + f(w1), f the arm's friction table (plants/Obrelle/obrelle_table.inc) read
linearly and extended linearly beyond +-1 rad/s. Started at rest, hanging. Integrated by
scipy with tight tolerances. Writes oracle_obrelle.csv: scenario, t, q1, q2 (scenario 0:
u = 0.004 from t = 0.5; scenario 1: u = 0.006 sin(2 pi 0.5 t), under which the arm turns back
and forth through the friction's sign change at w1 = 0).
"""
import math
import os

import numpy as np
from scipy.integrate import solve_ivp

HERE = os.path.dirname(os.path.abspath(__file__))
TABLE = os.path.join(HERE, "..", "..", "..", "plants", "Obrelle", "obrelle_table.inc")

M, L, R, J_ARM, G, B2 = 0.1, 0.055, 0.08, 0.0008, 9.81, 2e-4
SCENARIOS = (
    lambda t: 0.004 if t >= 0.5 else 0.0,
    lambda t: 0.006 * math.sin(2.0 * math.pi * 0.5 * t),
)
BREAKS = ((0, 0.5), ())


def load_table():
    values = []
    with open(TABLE) as f:
        for line in f:
            if line.startswith("//"):
                continue
            values += [float(v) for v in line.replace(",", " ").split()]
    assert len(values) == 2001
    bp = np.array([-1.0 + k * 0.001 for k in range(1001)] + [1.0 - k * 0.001 for k in range(999, -1, -1)])
    return bp, np.array(values)


BP, VAL = load_table()


def friction(w):
    i = int(np.clip(np.searchsorted(BP, w, side="right") - 1, 0, 1999))
    t = (w - BP[i]) / (BP[i + 1] - BP[i])
    return VAL[i] + t * (VAL[i + 1] - VAL[i])


def simulate(u, t_end, breaks):
    def rhs(t, y):
        _, w1, q2, w2 = y
        s, c = math.sin(q2), math.cos(q2)
        tau = u(t) + friction(w1)
        m11 = J_ARM + M * R * R + M * L * L * s * s
        m12 = M * L * R * c
        m22 = M * L * L
        r1 = tau - 2.0 * M * L * L * s * c * w1 * w2 + M * L * R * s * w2 * w2
        r2 = M * L * L * s * c * w1 * w1 - M * G * L * s - B2 * w2
        det = m11 * m22 - m12 * m12
        return [w1, (r1 * m22 - m12 * r2) / det, w2, (m11 * r2 - m12 * r1) / det]

    y = [0.0, 0.0, 0.0, 0.0]
    t = 0.0
    for b in [b for b in breaks if 0 < b < t_end] + [t_end]:
        sol = solve_ivp(rhs, (t, b), y, method="DOP853", rtol=1e-13, atol=1e-16, first_step=1e-6)
        t, y = b, list(sol.y[:, -1])
    return y


def main():
    rows = []
    for k, u in enumerate(SCENARIOS):
        for t in (1.0, 1.5, 2.0):
            y = simulate(u, t, BREAKS[k])
            rows.append((k, t, y[0], y[2]))
    with open(os.path.join(HERE, "oracle_obrelle.csv"), "w") as f:
        f.write("scenario,t,q1,q2\n")
        for k, t, q1, q2 in rows:
            f.write("%d,%.17g,%.17g,%.17g\n" % (k, t, q1, q2))


if __name__ == "__main__":
    main()
