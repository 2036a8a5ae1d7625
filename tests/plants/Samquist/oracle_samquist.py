#!/usr/bin/python3
"""Independent reference for the heated box under a heater voltage u(t).

The thermal network reduced to its two temperatures: T0 of Thermal Mass (0.13103805 kJ/K) and
T1 of Thermal Mass1, which the thermal resistor sits on (0.1294 + 1e-05 kJ/K together).
With the resistance factor f = (T1 - 298.15) 0.005 + 1 (ohm), the current i = u / f, the
conducted heat qc = 0.000401 (T1 - T0) and the radiated heat qr = 1e-15 (T1^4 - T0^4) (kW):

    0.13103805 T0' = qc + qr - 0.02 (T0 - 293.15)
    (0.1294 + 1e-05) T1' = -qc - qr - 0.02 (T1 - 293.15) + 0.001 (i u + H)

where H is the heat flow (W) of the 0.01 s unit delay: 0 until the first hit after t = 0,
then at every hit k 0.01 the power u i taken at the previous hit. Both temperatures start at
293.15 K. Integrated by scipy between the hits (and at the input step). Writes
oracle_samquist.csv: scenario, t, then the module's three outputs: T1, T0, i
(scenario 0: u = 10; scenario 1: u steps from 0 to 10 at t = 1.005).
"""
import os
from scipy.integrate import solve_ivp

SCENARIOS = (lambda t: 10.0, lambda t: 0.0 if t < 1.005 else 10.0)
STEPS = (None, 1.005)
TIMES = (0.5, 1.0, 2.5, 4.0)


def factor(t1):
    return (t1 - 298.15) * 0.005 + 1


def rhs(u, held):
    def f(t, y):
        t0, t1 = y
        qc = 0.000401 * (t1 - t0)
        qr = 1e-15 * (t1 ** 4 - t0 ** 4)
        i = u(t) / factor(t1)
        d0 = (qc + qr - 0.02 * (t0 - 293.15)) / 0.13103805
        d1 = (-qc - qr - 0.02 * (t1 - 293.15) + 0.001 * (i * u(t) + held)) / (0.1294 + 1e-05)
        return [d0, d1]
    return f


def simulate(u, step, t_end):
    y = [293.15, 293.15]
    held, state = 0.0, 0.0
    k = 0
    t = 0.0
    while True:
        hit = k * 0.01  # the driver's hit times, k T + offset
        if hit <= t_end and hit >= t:
            # Integrate up to the hit (splitting at the step), then take the hit.
            marks = [m for m in (step,) if m is not None and t < m < hit] + [hit]
            for m in marks:
                if m > t:
                    sol = solve_ivp(rhs(u, held), (t, m), y, method="DOP853", rtol=1e-13,
                                    atol=1e-13)
                    y, t = list(sol.y[:, -1]), m
            held = state
            state = u(t) * (u(t) / factor(y[1]))
            k += 1
            continue
        marks = [m for m in (step,) if m is not None and t < m < t_end] + [t_end]
        for m in marks:
            if m > t:
                sol = solve_ivp(rhs(u, held), (t, m), y, method="DOP853", rtol=1e-13, atol=1e-13)
                y, t = list(sol.y[:, -1]), m
        return y[1], y[0], u(t_end) / factor(y[1])


def main():
    rows = []
    for s, (u, step) in enumerate(zip(SCENARIOS, STEPS)):
        for t in TIMES:
            rows.append((s, t) + simulate(u, step, t))
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "oracle_samquist.csv")
    with open(out, "w") as f:
        f.write("scenario,t,out0,out1,out2\n")
        for r in rows:
            f.write("%d,%.17g,%.17g,%.17g,%.17g\n" % r)


if __name__ == "__main__":
    main()
