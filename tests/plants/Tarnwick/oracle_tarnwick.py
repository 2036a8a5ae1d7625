#!/usr/bin/python3
"""Independent reference for the motor and arm under a voltage u0(t) and a switch signal u1(t).

Written from the plant's equations. The arm: J w' = tau - b w - m g l sin q (J = 0.0072,
b = 0.02864788975654116, m g l = 4.905 * 0.12). The voltage command passes a critically damped
second-order filter (time constant 1 ms, started at u0 with rate 0), the arm's rate a first-order
filter (1 ms, started at w); their outputs V and W drive the motor network: armature
resistance 6.9 ohm, inductance 1.2e-5 H, back-emf constant 0.06/pi V s/rad, a conductance of
1e-9 S across, the switch 0.01 ohm closed (u1 > 0.5) or 1e-6 S open, gear ratio 25 between
motor and arm (motor speed 25 W). The inductor current is the one state of the network; the
switch voltage, the motor torque and the motor current follow from it. The arm feels
-25 times the motor torque. Integrated by scipy (Radau, tight tolerances) in pieces split at
the switch's crossings. Writes oracle_tarnwick.csv: scenario, t, q, i (the two outputs) and
the motor's torque and back-emf (scenario 0: u0 = 5, switch closed; scenario 1: u0 = 6,
u1 = sin(2 pi t), which opens and closes the switch; scenarios 2 and 3: u0 = 6 and the switch
signal steps 1 -> 0 at 1.5 s (opening), 0 -> 1 at 0.2 s (closing); scenario 4: u0 = 6 and the
switch signal steps 1 -> 0.5 at 0.2 s, which opens the switch; scenario 5: u0 steps 0 -> 6 and
the switch signal 0 -> 1, both at 0.2 s). A scenario's optional third entry lists the times
where its inputs jump.
"""
import math
import os
from scipy.integrate import solve_ivp

A = -0.9999999931000001          # h = A x0 + B wm + C vs + D V
B = 1.909859303924715e-11
C = 9.999999931000002e-10
D = -9.999999931000002e-10
SCENARIOS = ((lambda t: 5.0, lambda t: 1.0),
             (lambda t: 6.0, lambda t: math.sin(2.0 * math.pi * t)),
             (lambda t: 6.0, lambda t: 1.0 if t < 1.5 else 0.0),
             (lambda t: 6.0, lambda t: 0.0 if t < 0.2 else 1.0),
             (lambda t: 6.0, lambda t: 1.0 if t < 0.2 else 0.5, [0.2]),
             (lambda t: 0.0 if t < 0.2 else 6.0, lambda t: 0.0 if t < 0.2 else 1.0, [0.2]))
TIMES = ((0.05, 0.3, 0.6, 1.1), (0.05, 0.3, 0.6, 1.1), (1.6, 3.0), (0.3, 1.0), (0.3, 1.0), (0.3,))


def network(x0, V, W, Wdot, closed):
    """Switch voltage, h (minus the current), motor torque and back-emf."""
    wm = 25.0 * W
    if closed:  # vs = 0.01 i = -0.01 h
        vs = -0.01 * (A * x0 + B * wm + D * V) / (1.0 + 0.01 * C)
    else:  # -h = 1e-6 vs
        vs = -(A * x0 + B * wm + D * V) / (1e-6 + C)
    h = A * x0 + B * wm + C * vs + D * V
    x6 = 25.0 * Wdot
    torque = (-0.01909859303924715 * x0 + 3.6475625859559787e-13 * wm
              + 1.9098593039247154e-11 * (vs - V) + 1e-9 * x6)
    emf = 0.06 / math.pi * wm
    return vs, h, torque, emf


def rhs(u0, closed):
    def f(t, y):
        q, w, v, vd, W, x0 = y
        Wdot = (w - W) * 1000.0
        vs, h, torque, _ = network(x0, v, W, Wdot, closed)
        tau = -25.0 * torque
        s = math.sin(0.5 * q) * (math.cos(0.5 * q) * 4.905000000000001)
        wd = (tau - 0.02864788975654116 * w) / 0.0072 - (s * 2.0 * 0.12) / 0.0072
        x0d = -(0.9999999931000002 * x0 + 0.0027679120346735 * 25.0 * W
                + 0.14492753523188406 * (vs - v)) / 1.7391304347826088e-06
        return [w, wd, vd, (1000.0 * (u0(t) - v) - 2.0 * vd) * 1000.0, Wdot, x0d]
    return f


def simulate(scenario, t_end):
    u0, u1, *jumps = SCENARIOS[scenario]
    t, y = 0.0, [0.0, 0.0, u0(0.0), 0.0, 0.0, 0.0]
    # Pieces end where an input jumps (the optional third entry), so that no step straddles
    # the jump; each piece sees its inputs held at their values just before its end.
    for stop in sorted({c for c in (jumps[0] if jumps else ()) if t < c < t_end}) + [t_end]:
        last = math.nextafter(stop, -math.inf) if stop < t_end else stop
        v0 = lambda t, last=last: u0(min(t, last))
        v1 = lambda t, last=last: u1(min(t, last))

        # A signal of exactly 0.5 leaves the switch open: counted below the threshold, a
        # signal that jumps to 0.5 or rests there is a crossing, or none, where the switch
        # changes, or does not.
        def cross(t, y):
            g = v1(t) - 0.5
            return g if g != 0.0 else -1e-300

        cross.terminal = True
        while True:
            closed = v1(t) > 0.5
            sol = solve_ivp(rhs(v0, closed), (t, stop), y, method="Radau", rtol=1e-12,
                            atol=1e-14, events=[cross], first_step=1e-12)
            assert sol.status >= 0, sol.message
            t, y = sol.t[-1], list(sol.y[:, -1])
            if sol.status != 1 or t >= stop:
                break
            # Past the crossing: the signal has changed side, the switch follows.
            t = math.nextafter(t, math.inf)
        t = stop
    q, w, v, vd, W, x0 = y
    vs, h, torque, emf = network(x0, v, W, (w - W) * 1000.0, u1(t) > 0.5)
    return q, -h, torque, emf


def main():
    rows = []
    for k in range(len(SCENARIOS)):
        for t in TIMES[k]:
            rows.append((k, t) + simulate(k, t))
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "oracle_tarnwick.csv")
    with open(out, "w") as f:
        f.write("scenario,t,q,i,torque,emf\n")
        for r in rows:
            f.write("%d,%.17g,%.17g,%.17g,%.17g,%.17g\n" % r)


if __name__ == "__main__":
    main()
