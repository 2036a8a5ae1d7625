#!/usr/bin/python3
"""Independent reference for the helicopter pitch axis under a constant command u.

The link's equation written from the model: J w' = TL - TU - 2.3 w - 1.7 F - 33.354 sin q with
F = 0.0028 u^2 sgn(-u) and the two one-sided stops (spring and damper faded in over 0.1 degree
with the smooth step s^2 (3 - 2 s)). Started level at q = pi/2, w = 0. Integrated by scipy in
pieces split where a stop law changes form. Writes oracle_pellisand.csv: u, t, q.
"""
import math
import os
from scipy.integrate import solve_ivp

J = 5.779999999999999
QL, QU, WIDTH = math.radians(20.0), math.radians(160.0), math.radians(0.1)
KL, DL = 20000.0 * 180.0 / math.pi, 5.0 * 180.0 / math.pi
KU, DU = 10000.0 * 180.0 / math.pi, 10.0 * 180.0 / math.pi


def smooth(s):
    return s * s * (3.0 - 2.0 * s)


def lower(q, w):
    pen = QL - q
    if pen <= 0.0:
        return 0.0
    return max(0.0, smooth(min(pen / WIDTH, 1.0)) * (KL * pen - DL * w))


def upper(q, w):
    pen = q - QU
    if pen <= 0.0:
        return 0.0
    return max(0.0, smooth(min(pen / WIDTH, 1.0)) * (KU * pen + DU * w))


def simulate(u, t_end):
    force = 0.0028 * u * u * (-1.0 if u > 0 else (1.0 if u < 0 else 0.0))

    def rhs(t, y):
        q, w = y
        return [w, (lower(q, w) - upper(q, w) - 2.3 * w - 1.7 * force - 33.354 * math.sin(q)) / J]

    edges = [QL - WIDTH, QL, QU, QU + WIDTH]
    events = []
    for e in edges:
        ev = (lambda e: lambda t, y: y[0] - e)(e)
        ev.terminal = True
        events.append(ev)
    t, y = 0.0, [math.pi / 2, 0.0]
    while t < t_end:
        sol = solve_ivp(rhs, (t, t_end), y, method="Radau", rtol=1e-12, atol=1e-14,
                        events=events, first_step=1e-9)
        # Step just past the edge so that the next piece does not stop at it again.
        t, y = sol.t[-1], list(sol.y[:, -1])
        if sol.status == 1 and t < t_end:
            nxt = solve_ivp(rhs, (t, min(t + 1e-9, t_end)), y, method="Radau", rtol=1e-12,
                            atol=1e-14)
            t, y = nxt.t[-1], list(nxt.y[:, -1])
    return y[0]


def main():
    rows = []
    for u in (0.0, 100.0):
        for t in (0.25, 0.5, 1.0, 2.0, 3.0):
            rows.append((u, t, simulate(u, t)))
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "oracle_pellisand.csv")
    with open(out, "w") as f:
        f.write("u,t,q\n")
        for u, t, q in rows:
            f.write("%.17g,%.17g,%.17g\n" % (u, t, q))


if __name__ == "__main__":
    main()
