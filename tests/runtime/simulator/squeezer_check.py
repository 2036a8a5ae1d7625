#!/usr/bin/python3
"""Checks the equations of squeezer_network.h, the squeezing mechanism of the public test set
for IVP solvers in index-1 form, against the set's reference positions at t = 0.03: solves
M(q) w + G(q)^T lambda = f(q, v), G(q) w = -gqq(q, v) for w at each time and integrates
q' = v, v' = w with scipy at tight tolerances. Also checks G = dg/dq and gqq = (d/dt G) v by
central differences and prints the consistent w, lambda at the start. Not run by the tests;
run with /usr/bin/python3."""
import numpy as np
from scipy.integrate import solve_ivp

m1, m2, m3, m4, m5, m6, m7 = .04325, .00365, .02373, .00706, .07050, .00706, .05498
xa, ya, xb, yb, xc, yc = -.06934, -.00227, -.03635, .03273, .014, .072
d, da, e, ea, rr, ra, l0 = 28e-3, 115e-4, 2e-2, 1421e-5, 7e-3, 92e-5, 7785e-5
ss, sa, sb, sc, sd, ta, tb = 35e-3, 1874e-5, 1043e-5, 18e-3, 2e-2, 2308e-5, 916e-5
u, ua, ub, zf, zt, fa, mom = 4e-2, 1228e-5, 449e-5, 2e-2, 4e-2, 1421e-5, 33e-3
c0 = 4530.
I1, I2, I3, I4, I5, I6, I7 = 2.194e-6, 4.410e-7, 5.255e-6, 5.667e-7, 1.169e-5, 5.667e-7, 1.912e-5
c, s = np.cos, np.sin

Q0 = np.array([-0.0617138900142764496358948458001, 0, 0.455279819163070380255912382449,
               0.222668390165885884674473185609, 0.487364979543842550225598953530,
               -0.222668390165885884674473185609, 1.23054744454982119249735015568])
REF = np.array([0.1581077119629904e+2, -0.1575637105984298e+2, 0.4082224013073101e-1,
                -0.5347301163226948, 0.5244099658805304, 0.5347301163226948,
                0.1048080741042263e+1])


def mass(q):
    be, th, ga, ph, de, om, ep = q
    M = np.zeros((7, 7))
    M[0, 0] = m1 * ra**2 + m2 * (rr**2 - 2 * da * rr * c(th) + da**2) + I1 + I2
    M[1, 0] = M[0, 1] = m2 * (da**2 - da * rr * c(th)) + I2
    M[1, 1] = m2 * da**2 + I2
    M[2, 2] = m3 * (sa**2 + sb**2) + I3
    M[3, 3] = m4 * (e - ea)**2 + I4
    M[4, 3] = M[3, 4] = m4 * ((e - ea)**2 + zt * (e - ea) * s(ph)) + I4
    M[4, 4] = m4 * (zt**2 + 2 * zt * (e - ea) * s(ph) + (e - ea)**2) + m5 * (ta**2 + tb**2) + I4 + I5
    M[5, 5] = m6 * (zf - fa)**2 + I6
    M[6, 5] = M[5, 6] = m6 * ((zf - fa)**2 - u * (zf - fa) * s(om)) + I6
    M[6, 6] = m6 * ((zf - fa)**2 - 2 * u * (zf - fa) * s(om) + u**2) + m7 * (ua**2 + ub**2) + I6 + I7
    return M


def forces(q, v):
    be, th, ga, ph, de, om, ep = q
    b, t, g, p, dd, o, ee = v
    xd, yd = sd * c(ga) + sc * s(ga) + xb, sd * s(ga) - sc * c(ga) + yb
    L = np.hypot(xd - xc, yd - yc)
    F = -c0 * (L - l0) / L
    return np.array([
        mom - m2 * da * rr * t * (t + 2 * b) * s(th),
        m2 * da * rr * b**2 * s(th),
        F * ((xd - xc) * (sc * c(ga) - sd * s(ga)) + (yd - yc) * (sd * c(ga) + sc * s(ga))),
        m4 * zt * (e - ea) * dd**2 * c(ph),
        -m4 * zt * (e - ea) * p * (p + 2 * dd) * c(ph),
        -m6 * u * (zf - fa) * ee**2 * c(om),
        m6 * u * (zf - fa) * o * (o + 2 * ee) * c(om)])


def constraints(q):
    be, th, ga, ph, de, om, ep = q
    x, y = rr * c(be) - d * c(be + th), rr * s(be) - d * s(be + th)
    return np.array([x - ss * s(ga) - xb, y + ss * c(ga) - yb,
                     x - e * s(ph + de) - zt * c(de) - xa, y + e * c(ph + de) - zt * s(de) - ya,
                     x - zf * c(om + ep) - u * s(ep) - xa, y - zf * s(om + ep) + u * c(ep) - ya])


def jac(q):
    be, th, ga, ph, de, om, ep = q
    gx, gy = d * s(be + th) - rr * s(be), rr * c(be) - d * c(be + th)
    G = np.zeros((6, 7))
    G[0::2, 0], G[0::2, 1] = gx, d * s(be + th)
    G[1::2, 0], G[1::2, 1] = gy, -d * c(be + th)
    G[0, 2], G[1, 2] = -ss * c(ga), -ss * s(ga)
    G[2, 3], G[2, 4] = -e * c(ph + de), -e * c(ph + de) + zt * s(de)
    G[3, 3], G[3, 4] = -e * s(ph + de), -e * s(ph + de) - zt * c(de)
    G[4, 5], G[4, 6] = zf * s(om + ep), zf * s(om + ep) - u * c(ep)
    G[5, 5], G[5, 6] = -zf * c(om + ep), -zf * c(om + ep) - u * s(ep)
    return G


def gqq(q, v):
    be, th, ga, ph, de, om, ep = q
    b, t, g, p, dd, o, ee = v
    cx = d * c(be + th) * (b + t)**2 - rr * c(be) * b**2
    cy = d * s(be + th) * (b + t)**2 - rr * s(be) * b**2
    return np.array([cx + ss * s(ga) * g**2, cy - ss * c(ga) * g**2,
                     cx + e * s(ph + de) * (p + dd)**2 + zt * c(de) * dd**2,
                     cy - e * c(ph + de) * (p + dd)**2 + zt * s(de) * dd**2,
                     cx + zf * c(om + ep) * (o + ee)**2 + u * s(ep) * ee**2,
                     cy + zf * s(om + ep) * (o + ee)**2 - u * c(ep) * ee**2])


def accelerations(q, v):
    """w and lambda of the index-1 form's algebraic rows."""
    G = jac(q)
    A = np.block([[mass(q), G.T], [G, np.zeros((6, 6))]])
    x = np.linalg.solve(A, np.concatenate([forces(q, v), -gqq(q, v)]))
    return x[:7], x[7:]


rng = np.random.default_rng(1)
q, v, h = rng.random(7), rng.random(7), 1e-6
fd_g = np.array([(constraints(q + h * k) - constraints(q - h * k)) / (2 * h) for k in np.eye(7)]).T
fd_gqq = (jac(q + h * v) - jac(q - h * v)) @ v / (2 * h)
print("G - dg/dq:", np.max(abs(fd_g - jac(q))), " gqq - (dG/dt) v:", np.max(abs(fd_gqq - gqq(q, v))))
print("g(q0):", constraints(Q0))
w0, lambda0 = accelerations(Q0, np.zeros(7))
np.set_printoptions(precision=16)
print("w0:", w0, "\nlambda0:", lambda0)


def rhs(t, y):
    return np.concatenate([y[7:], accelerations(y[:7], y[7:])[0]])


for method, tol in (("DOP853", 1e-13), ("Radau", 1e-12)):
    sol = solve_ivp(rhs, (0.0, 0.03), np.concatenate([Q0, np.zeros(7)]), method=method, rtol=tol,
                    atol=tol)
    qe = sol.y[:7, -1]
    print(method, "q(0.03):", qe)
    print("  relative to the published values:", np.max(abs(qe / REF - 1)),
          " g(q(0.03)):", np.max(abs(constraints(qe))))
