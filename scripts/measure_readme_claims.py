#!/usr/bin/env python3
"""Measures the numbers that README.md's plant sections state, with runs of msp-sim.

Each line prints what the README says, then what the runs measure, so that a reader can judge
whether the text still holds. Nothing is checked automatically: this is a measurement aid, not a
test. It needs a built msp-sim and modules (`bash scripts/run.sh`) and takes some seconds.

usage: measure_readme_claims.py [--sim PATH]   (PATH defaults to the checkout's
build/host/msp-sim)
"""
import argparse
import math
import os
import statistics
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SIM = os.path.join(ROOT, "build", "host", "msp-sim")


def run(module, stop, *inputs, params=()):
    """Rows [time, out0, out1, ...] of one run."""
    cmd = [SIM, "run", module, "--stop", str(stop)]
    for signal in inputs:
        cmd += ["--input", signal]
    for p in params:
        cmd += ["--param", p]
    r = subprocess.run(cmd, capture_output=True, text=True)
    if r.returncode != 0:
        raise RuntimeError(" ".join(cmd) + " failed:\n" + r.stderr)
    return [[float(x) for x in line.split(",")] for line in r.stdout.splitlines()[1:]]


def fails(module, stop, *inputs, params=()):
    try:
        run(module, stop, *inputs, params=params)
        return False
    except RuntimeError:
        return True


def at(rows, t, col=1):
    """Column col at the last row at or before time t."""
    value = rows[0][col]
    for r in rows:
        if r[0] > t:
            break
        value = r[col]
    return value


def mean_over(rows, t0, t1, col=1):
    return statistics.fmean(r[col] for r in rows if t0 <= r[0] <= t1)


def first_time(rows, test, col=1):
    return next((r[0] for r in rows if test(r[col])), math.nan)


def extremes(rows, col=1):
    """(time, value) at each turning point of column col."""
    out = []
    for a, b, c in zip(rows, rows[1:], rows[2:]):
        if (b[col] - a[col]) * (c[col] - b[col]) < 0:
            out.append((b[0], b[col]))
    return out


def fmt_ext(points):
    return ", ".join(f"{v:.3f} at {t:.2f} s" for t, v in points)


def per_ms(rows, col):
    """The column sampled once per millisecond (Norvanth's noise changes every millisecond)."""
    last = {}
    for r in rows:
        last[round(r[0] * 1000)] = r[col]
    return last


def claim(plant, says, measured):
    print(f"{plant:9} README: {says}\n{'':9} runs:   {measured}\n")


def norvanth():
    settled = []
    for v in (-2, 3.7, 3.76, 3.77, 3.8, 4.3, 4.38, 4.4):
        rows = run("Norvanth", 30, f"0=const:{v}")
        settled.append(f"{v} V: {mean_over(rows, 28, 30):.3f} m")
    claim("Norvanth", "below about 3.7 V at the bottom (0.8 m); 3.8 to 4.3 V in between; from "
          "about 4.4 V at the top (0 m); negative voltage: stays down",
          "distance from the top, mean over 28-30 s: " + "; ".join(settled))

    rows = run("Norvanth", 10, "0=const:0")
    rest, current = per_ms(rows, 1), per_ms(rows, 2)
    changes = sum(1 for k in rest if k > 0 and rest[k] != rest.get(k - 1))
    claim("Norvanth", "noise standard deviation 0.007 m and 0.006 A, changing every millisecond",
          f"at rest over 10 s: {statistics.pstdev(rest.values()):.4f} m, "
          f"{statistics.pstdev(current.values()):.4f} A; {changes} changes in 10000 ms")

    # The noise is the same in every run, so a run that rests at the top (6 V from the start)
    # carries the noise alone: subtracting it leaves the example's noiseless distance.
    example = per_ms(run("Norvanth", 3, "0=step:1,2,6"), 1)
    noise = per_ms(run("Norvanth", 3, "0=const:6"), 1)
    top = next(k for k in sorted(example) if k > 1000 and example[k] == noise[k]) / 1000
    lowest = min(v for k, v in example.items() if k <= 1000)
    claim("Norvanth", "example: 2 V does not lift it; at 1 s 6 V, at the top about 1.4 s later",
          f"least distance before 1 s {lowest:.3f} m; at the top at {top:.3f} s, "
          f"{top - 1:.2f} s after the step")


def cravenna():
    rows = run("Cravenna", 10, "0=const:20")
    claim("Cravenna", "a constant 20 turns the axis about once in 10 s, towards negative angles",
          f"{at(rows, 10):.3f} rad = {at(rows, 10) / (2 * math.pi):.2f} turns in 10 s")
    rows = run("Cravenna", 10, "0=sine:20,0.25,0")
    claim("Cravenna", "example: first to about -0.48 rad, then between about -0.21 and "
          "-0.53 rad", "turning points: " + fmt_ext(extremes(rows)))


def pellisand():
    settled = []
    for u in (0, 48, 50, 60, 80, 83, 83.7, 83.71, 84):
        rows = run("Pellisand", 60, f"0=const:{u}")
        settled.append(f"{u}: {at(rows, 5):.3f} at 5 s, {at(rows, 20):.3f} at 20 s, "
                       f"{at(rows, 60):.3f} at 60 s")
    claim("Pellisand", "lower stop 0.349 rad, upper 2.793 rad; below about 49 on the lower "
          "stop; 60 about 0.54, 80 about 1.15, 83 about 1.39, 83.7 about 1.55 rad; level (1.571) "
          "an unstable balance near 83.7: 83.71 near level for about 20 s, then up; 84 at the "
          "upper stop in about 5.5 s",
          "pitch angle in rad:\n" + "\n".join(f"{'':17} {s}" for s in settled))
    rows = run("Pellisand", 10, "0=const:84")
    claim("Pellisand", "84 reaches the upper stop in about 5.5 s",
          f"above 2.79 rad from {first_time(rows, lambda x: x > 2.79):.2f} s")
    rows = run("Pellisand", 5, "0=const:90")
    claim("Pellisand", "example: upper stop at about 1.6 s, bounces, comes to rest",
          f"above 2.79 rad from {first_time(rows, lambda x: x > 2.79):.3f} s; turning points "
          + fmt_ext(extremes(rows)[:4]) + f", ...; at 4 s {at(rows, 4):.4f}, at 5 s "
          f"{at(rows, 5):.4f} rad")


def ludmere():
    ends = [f"{a}: {at(run('Ludmere', 10, f'0=const:{a}'), 10):.4f} m"
            for a in (0.3, 0.33, 0.34, 0.35, 0.4, -0.4)]
    claim("Ludmere", "tilted less than about 0.33 rad the brick creeps, more it slides to the "
          "stop at 0.5 m; a positive angle lowers the negative end",
          "brick at 10 s: " + "; ".join(ends))
    rows = run("Ludmere", 4, "0=sine:0.6,0.5,0")
    claim("Ludmere", "example: at the stop at -0.5 m in about a second, back past the centre "
          "to about 0.15 m, down again to about -0.43 m",
          f"below -0.499 m from {first_time(rows, lambda x: x < -0.499):.2f} s; turning points "
          + fmt_ext(extremes(rows)[1:]))


def samquist():
    rows = run("Samquist", 20, "0=const:10", params=("0=300", "1=300"))
    claim("Samquist", "example: from 300 K, 10 V heats Thermal Mass1 by about 2.6 K in 20 s",
          f"{rows[-1][1] - 300:.3f} K")
    rows = run("Samquist", 100, "0=const:0")
    claim("Samquist", "surroundings at 293.15 K; both masses start there by default",
          f"heater off: {rows[0][1]:.3f} and {rows[0][2]:.3f} K at 0 s, {rows[-1][1]:.3f} and "
          f"{rows[-1][2]:.3f} K at 100 s")
    rows = run("Samquist", 100, "0=const:40")
    final = rows[-1][1]
    near = first_time(rows, lambda x: x > final - 0.1)
    claim("Samquist", "40 V holds Thermal Mass1 at about 398 K",
          f"{final:.2f} K at 100 s, within 0.1 K of it from {near:.1f} s")
    neg = run("Samquist", 20, "0=const:-10", params=("0=300",))
    claim("Samquist", "heating does not depend on the voltage's sign; the current takes it",
          f"-10 V: {neg[-1][1] - 300:.3f} K in 20 s, current {neg[-1][3]:.3f} A")
    r298 = run("Samquist", 1, "0=const:10", params=("0=298.15",))[0][3]
    r300 = run("Samquist", 1, "0=const:10", params=("0=300",))[0][3]
    claim("Samquist", "heater 1 ohm at 298.15 K, +0.5% per kelvin",
          f"10 V / current at the start: {10 / r298:.5f} ohm at 298.15 K, {10 / r300:.5f} ohm "
          f"at 300 K ({(10 / r300 - 10 / r298) / 1.85 * 100:.3f}% per K)")
    starts = []
    for t in (98.2, 98.15):
        failed = fails("Samquist", 1, "0=const:10", params=(f"0={t}",))
        starts.append(f"{t} K {'fails' if failed else 'runs'}")
    claim("Samquist", "a start temperature must lie above 98.15 K", ", ".join(starts))


def obrelle():
    rows = run("Obrelle", 5, "0=const:0.01")
    speed = (at(rows, 5) - at(rows, 4.5)) / 0.5
    claim("Obrelle", "a constant 0.01 N*m spins the arm at more than two turns a second within "
          "5 s", f"{speed / (2 * math.pi):.2f} turns a second over 4.5-5 s")
    rows = run("Obrelle", 5, "0=sine:0.006,0.5,0")
    swing = max(abs(r[2]) for r in rows)
    claim("Obrelle", "example: arm to about 1.13 rad, back to 0.55, to about 1.35 and back to "
          "0.66 rad; pendulum about 0.04 rad either way",
          "arm turning points: " + fmt_ext(extremes(rows)) + f"; pendulum at most {swing:.4f} rad")


def motor(plant, volts):
    """Holding angle per volt (switch closed) and leakage per volt (switch open)."""
    held = [(v, at(run(plant, 20, f"0=const:{v}", "1=const:1"), 20)) for v in volts]
    leak = [at(run(plant, 1, f"0=const:{v}", "1=const:0"), 1, 2) / v for v in (1, 6, -9)]
    return held, leak


def fendrow():
    held, leak = motor("Fendrow", (1, 6, 24, -6))
    claim("Fendrow", "the spring holds the disk at about 0.22 rad per volt",
          "at 20 s: " + "; ".join(f"{v} V {a:.4f} rad ({a / v:.4f} per volt)" for v, a in held))
    claim("Fendrow", "switch open: leakage about 1e-6 A per volt",
          ", ".join(f"{x:.3g}" for x in leak) + " A per volt")
    rows = run("Fendrow", 10, "0=const:6", "1=sine:1,0.25,0")
    claim("Fendrow", "example: up to about 1.7 rad while closed; open, back past 0 to about "
          "-1 rad", "turning points: " + fmt_ext(extremes(rows)))
    rows = run("Fendrow", 1, "0=const:6")
    claim("Fendrow", "switch left open, 6 V: the disk turns by about 3e-5 rad in 1 s",
          f"{at(rows, 1):.3g} rad")


def tarnwick():
    held, leak = motor("Tarnwick", (6, 8, 8.5))
    claim("Tarnwick", "6 V holds about 0.78 rad, 8 V about 1.22 rad, 8.5 V about 1.5 rad",
          "at 20 s: " + "; ".join(f"{v} V {a:.4f} rad" for v, a in held))
    over = []
    for v in (8.51, 8.52, 8.6, 8.7, 9, -9):
        rows = run("Tarnwick", 30, f"0=const:{v}", "1=const:1")
        top = first_time(rows, lambda x: abs(x) > math.pi)
        over.append(f"{v} V: {at(rows, 5):.2f} at 5 s, {at(rows, 30):.2f} at 30 s, "
                    + ("not over the top (pi) in 30 s" if math.isnan(top) else
                       f"over the top (pi) at {top:.1f} s"))
    claim("Tarnwick", "horizontal an unstable balance near 8.52 V: from there up over the top "
          "and on; 8.52 V over the top after about 29 s, 8.6 V after about 3.3 s; 9 V turns "
          "29 rad in 5 s",
          "arm angle in rad:\n" + "\n".join(f"{'':17} {s}" for s in over))
    claim("Tarnwick", "switch open: leakage about 1e-6 A per volt",
          ", ".join(f"{x:.3g}" for x in leak) + " A per volt")
    rows = run("Tarnwick", 2, "0=const:6", "1=sine:1,1,0")
    claim("Tarnwick", "example: up to about 0.86 rad while closed, back past the bottom to "
          "about -0.41 rad while open", "turning points: " + fmt_ext(extremes(rows)))


def main():
    global SIM
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sim", default=SIM, help="msp-sim to run (default: %(default)s)")
    SIM = parser.parse_args().sim
    if not os.access(SIM, os.X_OK):
        sys.exit(f"measure_readme_claims.py: no msp-sim at {SIM}; build it with "
                 "bash scripts/run.sh")
    for plant in (norvanth, cravenna, pellisand, ludmere, samquist, obrelle, fendrow, tarnwick):
        plant()


if __name__ == "__main__":
    main()
