#!/usr/bin/python3
"""Writes sample_time_oracle.inc: rational approximations, common steps of two periods and
fundamental steps of rate sets, computed with exact fractions. Run once with /usr/bin/python3
and commit the result."""
from fractions import Fraction
from math import gcd, floor
import os

EPS = 2.0 ** -52


def rational_approx(x):
    """Continued-fraction convergents of the double x, stopped by the floating-point rule the
    runtime uses; checked below against Fraction.limit_denominator."""
    if x == 0.0:
        return 0, 1
    a0 = floor(x)
    p, q, pp, qp = a0, 1, 1, 0
    f = x - a0
    last = float("inf")
    tol = max(x, 1.0) * EPS
    while True:
        err = abs(x - p / q)
        if f == 0.0 or err <= tol:
            break
        if err > last:
            p, q = pp, qp
            break
        last = err
        inv = 1.0 / f
        a = floor(inv)
        f = inv - a
        pn, qn = a * p + pp, a * q + qp
        if pn > 0xFFFFFFFF or qn > 0xFFFFFFFF:
            break
        pp, qp, p, q = p, q, pn, qn
    return p, q


def frac_gcd(a, b):
    """Exact greatest common step of two decimal periods."""
    return Fraction(gcd(a.numerator * b.denominator, b.numerator * a.denominator),
                    a.denominator * b.denominator)


def fundamental(periods, offsets):
    m = min(offsets)
    items = []
    for p, o in zip(periods, offsets):
        items.append(p)
        if o > 0 and o != m:
            items.append(o - m)
    step = items[0]
    for v in items[1:]:
        step = frac_gcd(step, v)
    if m != 0:
        step = frac_gcd(step, m)
    return step


approx_inputs = [1.5, 0.75, 2.0 / 3.0, 1.0 / 3.0, 3.14159, 0.1 / 0.3, 0.3 / 0.2, 7.0, 1e-3,
                 355.0 / 113.0, 0.2 / 0.05, 1.25, 10.0 / 7.0]
lines = ["// Written by gen_sample_time_oracle.py; do not edit.", "",
         "struct ApproxCase { double x; uint32_t P; uint32_t Q; };",
         "static const ApproxCase kApproxCases[] = {"]
for x in approx_inputs:
    p, q = rational_approx(x)
    # Convergents are best approximations: no fraction with a denominator <= Q is closer.
    assert Fraction(x).limit_denominator(q) == Fraction(p, q), (x, p, q)
    lines.append("    {%r, %du, %du}," % (x, p, q))
lines.append("};")
lines.append("")

gcd_inputs = [("0.2", "0.3"), ("0.1", "0.25"), ("0.5", "0.75"), ("0.01", "0.015"),
              ("1", "0.3"), ("0.004", "0.006"), ("2", "3"), ("0.125", "0.5")]
lines.append("struct GcdCase { double a; double b; double step; };")
lines.append("static const GcdCase kGcdCases[] = {")
for a, b in gcd_inputs:
    g = frac_gcd(Fraction(a), Fraction(b))
    lines.append("    {%s, %s, %r}," % (a, b, float(g)))
lines.append("};")
lines.append("")

fund_inputs = [
    (["0.2", "0.3"], ["0", "0"]),
    (["0.1"], ["0.05"]),
    (["0.2", "0.5"], ["0.1", "0"]),
    (["0.4", "0.6", "1.0"], ["0", "0.2", "0"]),
    (["0.25", "0.25"], ["0.1", "0.2"]),
    (["1", "1.5"], ["0.5", "0.5"]),
]
lines.append("struct FundamentalCase { int n; double periods[3]; double offsets[3]; double step; };")
lines.append("static const FundamentalCase kFundamentalCases[] = {")
for ps, os_ in fund_inputs:
    step = fundamental([Fraction(p) for p in ps], [Fraction(o) for o in os_])
    pad_p = ps + ["0"] * (3 - len(ps))
    pad_o = os_ + ["0"] * (3 - len(os_))
    lines.append("    {%d, {%s}, {%s}, %r}," % (len(ps), ", ".join(pad_p), ", ".join(pad_o),
                                                float(step)))
lines.append("};")

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sample_time_oracle.inc")
with open(out, "w") as fh:
    fh.write("\n".join(lines) + "\n")
