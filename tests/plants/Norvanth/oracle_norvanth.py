#!/usr/bin/python3
"""Independent reference for the air-levitation plant under a constant input.

Integrates the model's equations with scipy (tight tolerances, events for the saturation
limits and for the acceleration leaving zero while held) and adds the held noise from a
plain-Python copy of the noise generator. Prints the saturation events and C++ table rows {u, t, y1, y2} that are
pasted into simulation_test.cpp.
"""
import math
import numpy as np
from scipy.integrate import solve_ivp

XMIN, XMAX = 0.0, 0.8
M, JW, CW, G, K, RD, Q = 0.04, 0.00047, 0.0032, 9.81, 0.0515, 2.0449, 1.032


def accel(x, dx, w):
    f = ((x * x * 0.5 - 0.875 * x) + 0.83) * w / 30.5047
    return f / M - 0.001 * dx / M - G, f


def rhs_w(u, x, w, dw):
    _, f = accel(x, 0.0, w)
    e = u - w * K
    return (K * e / RD - dw * CW - f / Q / 5.0) / JW


def simulate(u, t_end, times):
    """Returns the states (x, dx, w, dw) at the given times."""
    out, events = {}, []
    t, y, mode = 0.0, np.zeros(4), 1  # x = xmin at rest: held low from the first step
    while t < t_end:
        if mode == 0:
            def f(t, s):
                a, _ = accel(s[0], s[1], s[2])
                return [s[1], a, s[3], rhs_w(u, s[0], s[2], s[3])]
            low = lambda t, s: s[0] - XMIN
            low.terminal, low.direction = True, -1
            high = lambda t, s: s[0] - XMAX
            high.terminal, high.direction = True, 1
            stops = [low, high]
        else:
            def f(t, s):
                return [0.0, 0.0, s[3], rhs_w(u, s[0], s[2], s[3])]
            leave = lambda t, s: accel(s[0], 0.0, s[2])[0]
            leave.terminal = True
            leave.direction = 1 if mode == 1 else -1
            stops = [leave]
        sol = solve_ivp(f, (t, t_end), y, method="LSODA", rtol=1e-11, atol=1e-13,
                        events=stops, dense_output=True)
        t_next = sol.t[-1]
        for tt in times:
            if t <= tt <= t_next and tt not in out:
                out[tt] = sol.sol(tt)
        y = sol.y[:, -1].copy()
        t = t_next
        if sol.status == 1:
            events.append((t, mode))
            if mode == 0:
                hit_low = len(sol.t_events[0]) > 0
                y[0] = XMIN if hit_low else XMAX
                y[1] = 0.0
                mode = 1 if hit_low else 2
                # Arriving with the acceleration already pointing away, the ball falls back at
                # once: no crossing of the acceleration would come to let it go.
                a, _ = accel(y[0], 0.0, y[2])
                if (a > 0.0) if mode == 1 else (a < 0.0):
                    events.append((t, mode))
                    mode = 0
            else:
                mode = 0
    return out, events


def gaussians(n):
    s, out = 1144108930, []
    while len(out) < n:
        s = (16807 * s) % 2147483647
        u = 2.0 * (s * 4.656612875245797e-10) - 1.0
        s = (16807 * s) % 2147483647
        v = 2.0 * (s * 4.656612875245797e-10) - 1.0
        q = v * v + u * u
        if q <= 1.0:
            out.append(math.sqrt(math.log(q) * -2.0 / q) * u)
    return out


g = gaussians(5000)
for u, times in ((5.0, (0.5, 1.0, 1.5, 2.0, 2.4, 2.6, 3.0)), (8.0, (0.4, 0.8, 1.2, 1.6, 2.4, 3.0))):
    states, events = simulate(u, max(times), times)
    for te, mode in events:
        print("// u %.1f: event at %.12g leaving mode %d" % (u, te, mode))
    for t in times:
        x, dx, w, dw = states[t]
        k = round(t / 0.001)  # the held noise at hit k is the (k+1)-th draw
        y1 = (0.8 - x) + 0.007 * g[k]
        y2 = (u - w * K) / RD + 0.006 * g[k]
        print("{%.1f, %.1f, %.12g, %.12g},  // x %.9f" % (u, t, y1, y2, x))
