#!/usr/bin/python3
"""Prints the first standard normal draws of the noise generator from a given seed state.

An independent re-derivation (plain Python integers and floats) of the minimal-standard
generator with the polar method; its output is pasted into noise_test.cpp.
"""
import math
import sys

def uniform(s):
    s = (16807 * s) % 2147483647
    return s, s * 4.656612875245797e-10

def gaussian(s):
    while True:
        s, u = uniform(s)
        s, v = uniform(s)
        u = 2.0 * u - 1.0
        v = 2.0 * v - 1.0
        q = v * v + u * u
        if q <= 1.0:
            return s, math.sqrt(math.log(q) * -2.0 / q) * u

s = int(sys.argv[1]) if len(sys.argv) > 1 else 1144108930
for i in range(8):
    s, g = gaussian(s)
    print("{%s, %uu}," % (float.hex(g), s))
