#!/usr/bin/python3
"""Writes delay_oracle.inc: samples of sin(t) and reads of them at chosen times, with the
values np.interp gives inside the recorded range, the straight line through the two outer
samples outside it, and the central slope at exact sample times. Run once with
/usr/bin/python3 and commit the result; the tests need no Python."""
import numpy as np

rng = np.random.default_rng(20261212)
out = []


def arr(name, xs, kind="double"):
    body = ", ".join(repr(float(x)) if kind == "double" else str(int(x)) for x in xs)
    out.append(f"inline const {kind} {name}[] = {{{body}}};")


def reads(t, y, q):
    """Value and slope at each query over the samples (t, y), which are all retained."""
    val, slope = [], []
    for x in q:
        if x >= t[-1]:
            s = (y[-1] - y[-2]) / (t[-1] - t[-2])
            val.append(y[-1] + (x - t[-1]) * s)
            slope.append(s)
        elif x < t[0]:
            s = (y[1] - y[0]) / (t[1] - t[0])
            val.append(y[1] + (x - t[1]) * s)
            slope.append(s)
        else:
            k = int(np.searchsorted(t, x, side="right")) - 1
            if x == t[k] and k > 0:
                val.append(y[k])
                slope.append((y[k + 1] - y[k - 1]) / (t[k + 1] - t[k - 1]))
            else:
                val.append(float(np.interp(x, t, y)))
                slope.append((y[k + 1] - y[k]) / (t[k + 1] - t[k]))
    return val, slope


# Block list: irregular steps; reads only where samples are surely kept, the last tau_max
# before the newest sample, and past the newest.
steps = rng.uniform(0.02, 0.08, size=60)
t = np.concatenate([[0.0], np.cumsum(steps)])
y = np.sin(t)
tau = 0.35
window = t[t >= t[-1] - tau]
q = np.concatenate([rng.uniform(t[-1] - tau, t[-1], 25), window[1:-1], [t[-1], t[-1] + 0.1]])
kt, ky = t[t >= t[-1] - tau - 0.2], y[t >= t[-1] - tau - 0.2]  # enough history for brackets
v, s = reads(kt, ky, q)
arr("kBlocksT", t)
arr("kBlocksY", y)
out.append(f"inline const double kBlocksTau = {tau!r};")
arr("kBlocksQ", q)
arr("kBlocksValue", v)
arr("kBlocksSlope", s)

# Block list without trimming (fewer samples than a block): reads before the oldest too.
t2 = t[:20]
y2 = y[:20]
q2 = np.concatenate([rng.uniform(-0.3, t2[-1] + 0.3, 25), t2[1:-1], [-0.5, t2[0]]])
v2, s2 = reads(t2, y2, q2)
arr("kShortQ", q2)
arr("kShortValue", v2)
arr("kShortSlope", s2)

# Grid: t0 + k h; the ring keeps ceil(tau/h) + 1 samples (at least 8).
t0, h, gtau, n = 0.1, 0.05, 0.6, 40
cap = max(int(np.ceil(gtau / h)) + 1, 8)
gt = np.array([t0 + k * h for k in range(n)])
gy = np.sin(gt)
rt, ry = gt[n - cap:], gy[n - cap:]
gq = np.concatenate([rng.uniform(rt[0] - 0.2, rt[-1] + 0.2, 25), rt[1:-1], [rt[0], rt[-1]]])
gv, gs = reads(rt, ry, gq)
out.append(f"inline const double kGridT0 = {t0!r};")
out.append(f"inline const double kGridH = {h!r};")
out.append(f"inline const double kGridTau = {gtau!r};")
out.append(f"inline const size_t kGridSamples = {n};")
out.append(f"inline const size_t kGridCapacity = {cap};")
arr("kGridQ", gq)
arr("kGridValue", gv)
arr("kGridSlope", gs)

with open(__file__.replace("gen_delay_oracle.py", "delay_oracle.inc"), "w") as f:
    f.write("// Written by gen_delay_oracle.py; do not edit.\n#pragma once\n#include <cstddef>\n\n")
    f.write("\n".join(out) + "\n")
