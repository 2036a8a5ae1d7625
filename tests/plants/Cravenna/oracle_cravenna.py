#!/usr/bin/python3
"""Independent reference for the helicopter yaw axis under a command u(t).

The axis's equation written from the model: J w' = 1.2 F0 - 1.2 F1 - 1.7 w with the plate's
drag F0 = -0.645 * 0.16 * 1.2 * (1.2 w)^2 sgn(w) and the propeller force F1 = 0.0028 u^2 sgn(u),
started at rest. Integrated by scipy in pieces split where u or w changes sign. Writes
oracle_cravenna.csv: scenario, t, q (scenario 0: u = 20; scenario 1: u = 20 sin(pi t / 2);
scenario 2: at rest under u = 0 until u steps to 20 at 0.5 s).
"""
import math
import os
from scipy.integrate import solve_ivp

J = 2.895707963267949
SCENARIOS = (lambda t: 20.0, lambda t: 20.0 * math.sin(0.5 * math.pi * t),
             lambda t: 0.0 if t < 0.5 else 20.0)


def sgn(v):
    return 1.0 if v > 0 else (-1.0 if v < 0 else 0.0)


def simulate(u, t_end):
    def rhs(t, y):
        q, w = y
        drag = -0.645 * 0.16 * 1.2 * (1.2 * w) ** 2 * sgn(w)
        prop = 0.0028 * u(t) ** 2 * sgn(u(t))
        return [w, (1.2 * drag - 1.2 * prop - 1.7 * w) / J]

    w_zero = lambda t, y: y[1]
    u_zero = lambda t, y: u(t)
    w_zero.terminal = u_zero.terminal = True

    def resting(g):
        # A value that stays at zero crosses nothing; as a zero it would stop every step.
        h = lambda t, y: g(t, y) or 1e-300
        h.terminal = True
        return h

    def nudge(t, y):
        nxt = solve_ivp(rhs, (t, min(t + 1e-9, t_end)), y, method="DOP853", rtol=1e-13,
                        atol=1e-15)
        return nxt.t[-1], list(nxt.y[:, -1])

    t, y = 0.0, [0.0, 0.0]
    nudged = False
    while t < t_end:
        # A piece starting at a zero leaves it first, as past a crossing; a zero still there
        # after that rests.
        at_zero = [g(t, y) == 0.0 for g in (w_zero, u_zero)]
        if any(at_zero) and not nudged:
            t, y = nudge(t, y)
            nudged = True
            continue
        events = [resting(g) if z else g for g, z in zip((w_zero, u_zero), at_zero)]
        sol = solve_ivp(rhs, (t, t_end), y, method="DOP853", rtol=1e-13, atol=1e-15,
                        events=events, first_step=1e-9)
        assert sol.status >= 0, sol.message
        t, y = sol.t[-1], list(sol.y[:, -1])
        nudged = False
        if sol.status == 1 and t < t_end:
            t, y = nudge(t, y)
            nudged = True
    return y[0]


def main():
    rows = []
    for k, u in enumerate(SCENARIOS):
        for t in (1.0, 2.5, 3.2, 4.0):
            rows.append((k, t, simulate(u, t)))
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "oracle_cravenna.csv")
    with open(out, "w") as f:
        f.write("scenario,t,q\n")
        for k, t, q in rows:
            f.write("%d,%.17g,%.17g\n" % (k, t, q))


if __name__ == "__main__":
    main()
