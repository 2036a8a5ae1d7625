#!/usr/bin/env python3
"""Prints the expected draws of sm_lcg_below for test_arrays.cpp.

The rule, written from its statement rather than from the C++ code: step the state
s = s * 1248984637 + 263941511 mod 2^32; the candidate is the top b bits of the new state,
b = the number of significant bits of n (int.bit_length); redraw while the candidate is not
below n. n = 1 is the exception: always 0 after exactly one step.
"""

CASES = [(1, 4), (12345, 1), (12345, 2), (12345, 4), (12345, 6), (12345, 8), (12345, 1000), (12345, 1024),
         (12345, 2**31), (12345, 2**32 - 1), (77, 7)]
DRAWS = 8


def draws(seed, n):
    s, steps, out = seed, 0, []
    b = n.bit_length()
    for _ in range(DRAWS):
        while True:
            s = (s * 1248984637 + 263941511) % 2**32
            steps += 1
            c = 0 if n == 1 else s >> (32 - b)
            if c < n:
                out.append(c)
                break
    return out, steps, s


for seed, n in CASES:
    out, steps, s = draws(seed, n)
    print("    {%du, %du, {%s}, %du},  // %d steps" %
          (seed, n, ", ".join("%du" % v for v in out), s, steps))
