#!/usr/bin/python3
"""Independent reference for the motor-and-disk plant.

The network's rows written out as a motor, a switch, a gear box, a spring and a disk: with the
disk speed w, the motor speed is 40 w, the disk torque 0.03 w' and the rotor acceleration 40 w';
the switch voltage follows from the switch row in its mode (closed: v = 0.01 i_switch, open:
i_switch = 1e-6 v), the armature row gives the current's rate and the torque row the disk's
acceleration. The voltage command passes the 1 ms second-order filter of the Signal-PS
converter (started at rest on the first command). Integrated by scipy's Radau in pieces split at
the command step and at the switch's crossings of 0.5, which are known in closed form here.
Writes oracle_fendrow.csv: scenario, t, disk angle, motor current.
  scenario 0: u0 = 6 V, switch closed (u1 = 1): the disk settles where spring and motor balance.
  scenario 1: u0 steps 0 -> 6 V at 0.5 s, u1 = sin(pi t / 2): the switch closes at 1/3 s,
              opens at 5/3 s and closes again at 13/3 s.
  scenario 2: u0 = 5 V, the switch signal steps 1 -> 0 at 1.5 s: the switch opens.
  scenario 3: u0 = 1e5 V, the switch signal steps 0 -> 1 at 0.2 s: the switch closes.
"""
import math
import os
import numpy as np
from scipy.integrate import solve_ivp

G = 9.999999829000003e-10  # armature conductance term of the switch current
C0 = 0.9999999829000003
C5 = 1.9098592844441506e-11


def switch_voltage(closed, u0, i, wm):
    a = G * u0 + C0 * i - C5 * wm  # minus h without its g v term
    return 0.01 * a / (1.0 + 0.01 * G) if closed else a / (G + 1e-6)


def minus_h(u0, i, wm, v):
    return -((-G * u0) + ((-C0 * i + C5 * wm) + G * v))


def rhs(closed, command):
    def f(t, y):
        uf, duf, i, phi, th_m, w, th_d = y
        u0 = uf
        wm = 40.0 * w
        v = switch_voltage(closed, u0, i, wm)
        di = -(C0 * i + 0.001116876774528743 * wm + 0.0584795311637427 * (v - u0)) \
            / 3.508771929824561e-07
        # Motor torque row with x7 = 0.03 w' and x9 = 40 w'.
        load = 0.025 * 0.030000000000000006 + 8.000000000000001e-10 * 40.0
        dw = (0.019098592844441504 * i - 0.005000000000000001 * phi
              - 1.5000000364756255e-05 * wm - 1.9098592844441506e-11 * (v - u0)) / load
        ddu = (1000.0 * (command - uf) - 2.0 * duf) * 1000.0
        return [duf, ddu, di, w, wm, dw, w]
    return f


SCENARIOS = (
    (lambda t: 6.0, lambda t: 1.0, []),
    (lambda t: 0.0 if t < 0.5 else 6.0, lambda t: math.sin(0.5 * math.pi * t),
     [1.0 / 3.0, 0.5, 5.0 / 3.0, 13.0 / 3.0, 17.0 / 3.0]),
    (lambda t: 5.0, lambda t: 1.0 if t < 1.5 else 0.0, [1.5]),
    (lambda t: 1e5, lambda t: 0.0 if t < 0.2 else 1.0, [0.2]),
)
TIMES = ((1.0, 3.0, 10.0, 30.0), (1.0, 2.5, 4.0, 6.0), (1.6, 2.0), (0.3, 1.0))


def simulate(u0, u1, cuts, times):
    """The disk angle and the motor current at each of the sorted times, in one pass."""
    y = [u0(0.0), 0.0, 0.0, 0.0, 0.0, 0.0, 0.0]
    t, out = 0.0, []
    for stop in sorted(set(cuts + list(times))):
        if stop > times[-1]:
            break
        mid = 0.5 * (t + stop)
        # Within a piece the mode and the command are constant.
        f = rhs(u1(mid) > 0.5, u0(mid))
        # The right-hand side is affine in the states: its Jacobian by columns.
        base = np.array(f(mid, np.zeros(7)))
        jac = np.column_stack([np.array(f(mid, e)) - base for e in np.eye(7)])
        sol = solve_ivp(f, (t, stop), y, method="Radau", rtol=1e-12, atol=1e-14,
                        first_step=1e-12, jac=jac)
        assert sol.success, sol.message
        t, y = stop, list(sol.y[:, -1])
        if stop in times:
            uf, _, i, _, _, w, th_d = y
            v = switch_voltage(u1(t) > 0.5, uf, i, 40.0 * w)
            out.append((t, th_d, minus_h(uf, i, 40.0 * w, v)))
    return out


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "oracle_fendrow.csv")
    with open(out, "w") as f:
        f.write("scenario,t,disk_angle,current\n")
        for k, (u0, u1, cuts) in enumerate(SCENARIOS):
            for t, angle, current in simulate(u0, u1, cuts, TIMES[k]):
                f.write("%d,%.17g,%.17g,%.17g\n" % (k, t, angle, current))


if __name__ == "__main__":
    main()
