#!/usr/bin/python3
"""Writes lookup_oracle.inc: reference values for the table-lookup tests.

Run once with the system Python (numpy, scipy); the output is committed so that the tests
need no Python. Linear values come from numpy.interp, smooth values from scipy's
CubicHermiteSpline over slopes of a short numpy modified-Akima rule written in the
usual secant-index form (scipy 1.10 has no makima option).
"""
import os
import numpy as np
from scipy.interpolate import CubicHermiteSpline

rng = np.random.default_rng(20261212)
out = []


def arr(name, a, ctype="double"):
    a = np.asarray(a).ravel(order="F")
    body = ", ".join(repr(float(x)) if ctype == "double" else str(int(x)) for x in a)
    out.append(f"inline constexpr {ctype} {name}[] = {{{body}}};")


def makima_slopes(x, y):
    m = np.diff(y) / np.diff(x)
    mm = np.empty(len(m) + 4)
    mm[2:-2] = m
    mm[1] = 2.0 * m[0] - m[1]
    mm[0] = 2.0 * mm[1] - m[0]
    mm[-2] = 2.0 * m[-1] - m[-2]
    mm[-1] = 2.0 * mm[-2] - m[-1]
    s = np.empty(len(x))
    for i in range(len(x)):
        f1 = abs(mm[i + 3] - mm[i + 2]) + 0.5 * abs(mm[i + 3] + mm[i + 2])
        f2 = abs(mm[i + 1] - mm[i]) + 0.5 * abs(mm[i + 1] + mm[i])
        s[i] = 0.0 if f1 + f2 == 0.0 else (f1 * mm[i + 1] + f2 * mm[i + 2]) / (f1 + f2)
    return s


def linear_extrap(x, y, s, q, nu):
    """1-D smooth value (nu 0) or slope (nu 1) with linear extrapolation (mode 1)."""
    spl = CubicHermiteSpline(x, y, s)
    r = spl(q, nu)
    lo, hi = q < x[0], q > x[-1]
    if nu == 0:
        r[lo] = y[0] + s[0] * (q[lo] - x[0])
        r[hi] = y[-1] + s[-1] * (q[hi] - x[-1])
    else:
        r[lo] = s[0]
        r[hi] = s[-1]
    return r


# Linear lookup inside the range: breakpoints, interior points and random points.
bp = np.cumsum(rng.uniform(0.1, 1.0, 12)) - 3.0
v = rng.uniform(-2.0, 2.0, 12)
xs = np.concatenate([bp, rng.uniform(bp[0], bp[-1], 40)])
k = np.minimum(np.searchsorted(bp, xs, side="right") - 1, len(bp) - 2)
arr("kLinBp", bp)
arr("kLinV", v)
arr("kLinX", xs)
arr("kLinValue", np.interp(xs, bp, v))
arr("kLinSlope", (v[k + 1] - v[k]) / (bp[k + 1] - bp[k]))

# Smooth 1-D tables: random, flat stretches with a step, and the smallest (3 points).
tables = {
    "Rand": (np.cumsum(rng.uniform(0.2, 1.5, 9)), rng.uniform(-1.0, 1.0, 9)),
    "Step": (np.array([0.0, 1.0, 2.0, 3.0, 4.5, 5.0, 6.0, 7.5]),
             np.array([0.0, 0.0, 0.0, 1.0, 1.0, 1.0, 0.5, 0.5])),
    "Three": (np.array([-1.0, 0.5, 2.0]), np.array([2.0, -1.0, 0.25])),
}
for name, (x, y) in tables.items():
    s = makima_slopes(x, y)
    inside = rng.uniform(x[0], x[-1], 15)
    outside = np.array([x[0] - 0.7, x[0] - 0.01, x[-1] + 0.01, x[-1] + 1.3])
    spl = CubicHermiteSpline(x, y, s)
    arr(f"k{name}Bp", x)
    arr(f"k{name}V", y)
    arr(f"k{name}Slopes", s)
    arr(f"k{name}X", inside)
    for nu in range(4):
        arr(f"k{name}D{nu}", spl(inside, nu))
    arr(f"k{name}OutX", outside)
    arr(f"k{name}OutCubic", spl(outside, 0))  # mode -1: the end cubics continue
    arr(f"k{name}OutCubicD1", spl(outside, 1))

# Separable tables v = f(x) g(y) [h(z)] with nonzero factors: the smooth interpolant is
# the product of the 1-D interpolants, its mixed derivative the product of the slopes.
axes = [np.cumsum(rng.uniform(0.3, 1.0, n)) for n in (5, 4, 3)]
facs = [rng.uniform(0.5, 2.0, len(a)) * rng.choice([-1.0, 1.0], len(a)) for a in axes]
for d in (2, 3):
    table = facs[0]
    for a in range(1, d):
        table = np.multiply.outer(table, facs[a])
    nq = 12
    qs = [rng.uniform(axes[a][0], axes[a][-1], nq) for a in range(d)]
    qs[0][:3] = [axes[0][0] - 0.4, axes[0][-1] + 0.6, axes[0][1]]  # extrapolate, and a breakpoint
    value = np.ones(nq)
    mixed = np.ones(nq)
    for a in range(d):
        s = makima_slopes(axes[a], facs[a])
        value *= linear_extrap(axes[a], facs[a], s, qs[a], 0)
        mixed *= linear_extrap(axes[a], facs[a], s, qs[a], 1)
    for a in range(d):
        arr(f"kSep{d}Bp{a}", axes[a])
        arr(f"kSep{d}Q{a}", qs[a])
    arr(f"kSep{d}Table", table)
    arr(f"kSep{d}Value", value)
    arr(f"kSep{d}Mixed", mixed)

# A non-separable 2-D table: its blocks (values, both first partials and the mixed
# derivative) by the per-position weighted secant rule, written out loop by loop. Here
# the weights differ from one grid line to the next, which separable tables hide.
def secants_ext(x, y):
    n = len(x)
    d = np.empty(n + 1)
    d[1:n] = np.diff(y) / np.diff(x)
    d[0] = 2.0 * d[1] - d[2]
    d[n] = 2.0 * d[n - 1] - d[n - 2]
    return d


def secant_weights(d):
    n = len(d) - 1
    pw = lambda a, b: abs(a - b) + abs(0.5 * a + 0.5 * b)
    W = np.empty(n + 2)
    for j in range(1, n + 1):
        W[j] = pw(d[j], d[j - 1])
    W[0] = pw(d[0], 2.0 * d[0] - d[1])
    W[n + 1] = pw(2.0 * d[n] - d[n - 1], d[n])
    return W


def combine(wk, wk2, lower, upper):
    s = wk + wk2
    return 0.0 if s == 0.0 else (wk2 * lower + wk * upper) / s


gx = np.array([0.0, 1.0, 2.5, 3.0])
gy = np.array([-1.0, 0.0, 0.5, 2.0, 3.0])
gv = np.array([[np.sin(a) * b + a * a - np.cos(a * b) for b in gy] for a in gx])
s0, s1 = gv.shape
d1 = np.stack([secants_ext(gx, gv[:, j]) for j in range(s1)], axis=1)
d2 = np.stack([secants_ext(gy, gv[i, :]) for i in range(s0)], axis=0)
d3 = np.stack([secants_ext(gy, d1[i, :]) for i in range(s0 + 1)], axis=0)
w0 = np.stack([secant_weights(d1[:, j]) for j in range(s1)], axis=1)
w1 = np.stack([secant_weights(d2[i, :]) for i in range(s0)], axis=0)
blocks = np.zeros((4, s0, s1))
blocks[0] = gv
for i in range(s0):
    for j in range(s1):
        blocks[1, i, j] = combine(w0[i, j], w0[i + 2, j], d1[i, j], d1[i + 1, j])
        blocks[2, i, j] = combine(w1[i, j], w1[i, j + 2], d2[i, j], d2[i, j + 1])
        c = [combine(w0[i, j], w0[i + 2, j], d3[i, j + b], d3[i + 1, j + b]) for b in (0, 1)]
        blocks[3, i, j] = combine(w1[i, j], w1[i, j + 2], c[0], c[1])
arr("kNonSepBp0", gx)
arr("kNonSepBp1", gy)
arr("kNonSepTable", gv)
arr("kNonSepBlocks", np.concatenate([blocks[b].ravel(order="F") for b in range(4)]))

path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "lookup_oracle.inc")
with open(path, "w") as fh:
    fh.write("// Generated by gen_lookup_oracle.py; do not edit.\n#pragma once\n\n")
    fh.write("\n".join(out) + "\n")
