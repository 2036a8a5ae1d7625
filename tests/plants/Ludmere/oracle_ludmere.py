#!/usr/bin/python3
"""Independent reference for the seesaw with a brick.

The plant written from its equations: the critically damped input filter (time constant
0.001 s) turns the input into the board angle, its rate and acceleration; the brick (5 kg)
moves in the turning board's frame under gravity, centrifugal, Coriolis and angular-acceleration
terms, the two end stops at Px = -0.5 and +0.5, and the penalty contact with smoothed friction
between its bottom face and the board's top face (depth -Py while Py < 0). The module starts
the filter at the first input value with rate 0 and the brick at rest on the board at Px = 0.

Solved with scipy's Radau at tight tolerances; prints C++ table rows {t, Px} for
simulation_test.cpp, one block per scenario.
"""
import math
import numpy as np
from scipy.integrate import solve_ivp

G, M = 9.81, 5.0
K, C, D = 1e6, 1000.0, 1e-4
MU_K, MU_B, VS = 0.35, 0.07940214386913855, 0.000847920166570733


def smooth_step(h):
    return h * h * (3 - 2 * h) if h < 1 else 1.0


def friction_coefficient(s):
    x = s / VS
    bump = math.exp(-(x - 1) ** 2) - math.exp(-(x + 1) ** 2)
    return MU_K * math.tanh(2 * x) + MU_B * bump


def stops(px, vx):
    a = min(px + 0.5, 0.0)
    low = 0.0 if a == 0 else max(0.0, smooth_step(-a / D) * (-700 * vx - 2e5 * a))
    b = max(px - 0.5, 0.0)
    high = 0.0 if b == 0 else max(0.0, smooth_step(b / D) * (600 * vx + 8e5 * b))
    return low - high


def contact(py, vx, vy, w):
    """Force on the brick (along, across the board)."""
    if py >= 0:
        return 0.0, 0.0
    n = max(0.0, -(K * py + C * vy) * smooth_step(-py / D))
    slide = vx - w * py  # the brick's contact point relative to the board's
    s = abs(slide)
    return -n * friction_coefficient(s) * slide / (s + 1e-12), n


def rhs(t, x, u):
    th, w, px, py, vx, vy = x
    acc = (1000 * (u(t) - th) - 2 * w) * 1000
    fx, fy = contact(py, vx, vy, w)
    lift = py + 0.015
    ax = (fx + stops(px, vx)) / M + w * w * px + 2 * w * vy - G * math.sin(th) + acc * lift
    ay = fy / M + w * w * lift - 2 * w * vx - G * math.cos(th) - acc * px
    return [w, acc, vx, vy, ax, ay]


def simulate(u, times, jump=None):
    """Px at the times; an input that jumps at time `jump` is integrated up to it and on from it."""
    x = [u(0.0), 0.0, 0.0, 0.0, 0.0, 0.0]
    pieces = [(0.0, times[-1], u)] if jump is None else [
        (0.0, jump, lambda t: u(0.0)), (jump, times[-1], lambda t: u(jump))]
    px = []
    for a, b, f in pieces:
        wanted = [t for t in times if a < t <= b]
        sol = solve_ivp(rhs, (a, b), x, method="Radau", rtol=1e-12, atol=1e-15,
                        t_eval=sorted(set(wanted) | {b}), args=(f,))
        assert sol.status == 0, sol.message
        px.extend(p for t, p in zip(sol.t, sol.y[2]) if t in wanted)
        x = sol.y[:, -1]
    return px


SCENARIOS = [
    # name, driver input, input function, table times
    ("slide to the lower stop", "0=const:0.5", lambda t: 0.5, np.linspace(0.1, 1.5, 15)),
    ("rocking board", "0=sine:0.6,0.5,0",
     lambda t: 0.6 * math.sin(2 * math.pi * 0.5 * t), np.linspace(0.25, 4.0, 16)),
    # the board's step lifts the brick 1.7 cm; it lands on the board and slides on
    ("landing after a board step", "0=step:0.2,0,0.5", lambda t: 0.5 if t >= 0.2 else 0.0,
     np.array([0.6, 1.0]), 0.2),
]

if __name__ == "__main__":
    for name, spec, u, times, *jump in SCENARIOS:
        print(f"    // {name}: --input {spec}")
        for t, px in zip(times, simulate(u, times, *jump)):
            print(f"    {{{t:.2f}, {px:.15g}}},")
