// Left-looking sparse LU over the columns of A that classifies each column as independent
// or dependent with structural, pivot-size and residual tests, and records the combination
// that reproduces each dependent column.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "runtime/foundation/depcols/pm_depcols.h"
#include "runtime/foundation/depcols/pm_depcols_walk.h"

namespace {

// Working arrays of one walk; CSparse heap unless noted.
struct Work {
    double* x = nullptr;         // max(m, n)
    int* xi = nullptr;           // 2 max(m, n)
    double* H = nullptr;         // m
    double* W = nullptr;         // m
    int* rmark = nullptr;        // m
    int* rlist = nullptr;        // m
    int32_t* pos = nullptr;      // n, caller's allocator: walk position of accepted column
    uint8_t* touched = nullptr;  // m, caller's allocator
    int32_t* match = nullptr;    // 5n + m, caller's allocator

    void release(PmAllocator* a) {
        cs_di_free(x);
        cs_di_free(xi);
        cs_di_free(H);
        cs_di_free(W);
        cs_di_free(rmark);
        cs_di_free(rlist);
        pm_release(a, pos);
        pm_release(a, touched);
        pm_release(a, match);
    }
};

// Augmenting-path search from column k over the matched rows, as in a maximum transversal.
// The matching is left unchanged; on success *head is the top of the path stacks.
bool find_augmenting_path(int k, const cs_di* A, const int32_t* jmatch, int32_t* cheap, int32_t* w,
                          int32_t* js, int32_t* is, int32_t* ps, int* head_out) {
    const int* Ap = A->p;
    const int* Ai = A->i;
    bool found = false;
    int head = 0;
    int i = -1;
    js[0] = k;
    while (head >= 0) {
        const int j = js[head];
        if (w[j] != k) {
            w[j] = k;
            int p;
            for (p = cheap[j]; p < Ap[j + 1] && !found; ++p) {
                i = Ai[p];
                found = jmatch[i] == -1;
            }
            cheap[j] = p;
            if (found) {
                is[head] = i;
                break;
            }
            ps[head] = Ap[j];
        }
        int p;
        for (p = ps[head]; p < Ap[j + 1]; ++p) {
            i = Ai[p];
            // A free row here is one an earlier search reached through this column's resume
            // scan for a column that came out dependent, so it stayed unmatched: the path
            // ends on it.
            if (jmatch[i] == -1) {
                found = true;
                break;
            }
            if (w[jmatch[i]] == k) continue;
            ps[head] = p + 1;
            is[head] = i;
            js[++head] = jmatch[i];
            break;
        }
        if (found) {
            is[head] = i;
            break;
        }
        if (p == Ap[j + 1]) --head;
    }
    *head_out = head;
    return found;
}

int clamp_capacity(long long c) {
    return static_cast<int>(std::min<long long>(std::max(c, 1LL), INT_MAX));
}

bool ensure_room(cs_di* C, int used, int need, int grow_by) {
    if (C->nzmax - used >= need) return true;
    long long cap = 2LL * C->nzmax + grow_by;
    if (cap < static_cast<long long>(used) + need) cap = static_cast<long long>(used) + need;
    if (cap > INT_MAX) return false;
    return cs_di_sprealloc(C, static_cast<int>(cap)) != 0;
}

}  // namespace

void pm_depcols_walk_free(PmDepcolsWalk* w, PmAllocator* a) {
    w->L = cs_di_spfree(w->L);
    w->U = cs_di_spfree(w->U);
    w->NS = cs_di_spfree(w->NS);
    pm_release(a, w->pinv);
    w->pinv = nullptr;
}

const char* pm_depcols_walk(PmDepcolsWalk* w, const cs_di* A, const int* order, double tol,
                            bool ratio_test, PmAllocator* a) {
    const int m = A->m;
    const int n = A->n;
    const int* Ap = A->p;
    const int* Ai = A->i;
    const double* Ax = A->x;
    const long long nnz = Ap[n];
    const int mx = std::max(std::max(m, n), 1);

    const int fcap = clamp_capacity(n + 4 * nnz);
    w->L = cs_di_spalloc(m, m, fcap, 1, 0);
    w->U = cs_di_spalloc(n, n, fcap, 1, 0);
    w->NS = cs_di_spalloc(n, n, clamp_capacity(4 * (n + 4 * nnz) / (n + 1)), 1, 0);
    w->pinv = pm_alloc<int32_t>(a, static_cast<size_t>(m) + 1);
    Work wk;
    wk.x = static_cast<double*>(cs_di_calloc(mx, sizeof(double)));
    wk.xi = static_cast<int*>(cs_di_malloc(2 * mx, sizeof(int)));
    wk.H = static_cast<double*>(cs_di_calloc(std::max(m, 1), sizeof(double)));
    wk.W = static_cast<double*>(cs_di_calloc(std::max(m, 1), sizeof(double)));
    wk.rmark = static_cast<int*>(cs_di_calloc(std::max(m, 1), sizeof(int)));
    wk.rlist = static_cast<int*>(cs_di_malloc(std::max(m, 1), sizeof(int)));
    wk.pos = pm_alloc<int32_t>(a, std::max(n, 1));
    wk.touched = pm_alloc<uint8_t>(a, std::max(m, 1));
    wk.match = pm_alloc<int32_t>(a, 5 * static_cast<size_t>(n) + m + 1);
    if (!w->L || !w->U || !w->NS || !w->pinv || !wk.x || !wk.xi || !wk.H || !wk.W || !wk.rmark ||
        !wk.rlist || !wk.pos || !wk.touched || !wk.match) {
        wk.release(a);
        pm_depcols_walk_free(w, a);
        return PM_DEPCOLS_OUT_OF_MEMORY;
    }
    cs_di* L = w->L;
    cs_di* U = w->U;
    cs_di* NS = w->NS;
    int32_t* pinv = w->pinv;
    std::fill(L->p, L->p + m + 1, 0);
    std::fill(U->p, U->p + n + 1, 0);
    std::fill(NS->p, NS->p + n + 1, 0);
    std::fill(pinv, pinv + m + 1, -1);
    double* x = wk.x;
    int* xi = wk.xi;

    // Matching state: visit mark, resume position, three stacks per column; matched column per row.
    int32_t* mark = wk.match;
    int32_t* cheap = mark + n;
    int32_t* js = cheap + n;
    int32_t* is = js + n;
    int32_t* ps = is + n;
    int32_t* jmatch = ps + n;
    for (int j = 0; j < n; ++j) {
        mark[j] = -1;
        cheap[j] = Ap[j];
    }
    std::fill(jmatch, jmatch + m, -1);

    int k = 0;
    int lnz = 0, unz = 0, nsnz = 0;
    double maxpiv = 0.0;
    for (int p = 0; p < n; ++p) {
        const int c = order ? order[p] : p;
        L->p[k] = lnz;
        U->p[k] = unz;
        NS->p[p] = nsnz;
        if (!ensure_room(L, lnz, m, m) || !ensure_room(U, unz, n, n) ||
            !ensure_room(NS, nsnz, n, m)) {
            wk.release(a);
            pm_depcols_walk_free(w, a);
            return PM_DEPCOLS_OUT_OF_MEMORY;
        }

        // x = L \ A(:, c); pivotal rows go to U, the largest unpivoted entry is the candidate.
        const int top = cs_di_spsolve(L, A, c, xi, x, reinterpret_cast<int*>(pinv), 1);
        int ipiv = -1;
        double amax = -1.0;
        bool nan = false;
        for (int px = top; px < m; ++px) {
            const int i = xi[px];
            const double xv = x[i];
            if (std::isnan(xv)) nan = true;
            if (pinv[i] < 0) {
                const double t = std::fabs(xv);
                if (ipiv < 0 || t > amax) {
                    amax = t;
                    ipiv = i;
                }
            } else {
                U->i[unz] = pinv[i];
                U->x[unz++] = xv;
            }
        }
        double v = 0.0;
        if (ipiv >= 0) {
            v = x[ipiv];
            pinv[ipiv] = k;
            if (v != 0.0) {
                L->i[lnz] = ipiv;
                L->x[lnz++] = 1.0;
                for (int px = top; px < m; ++px) {
                    const int i = xi[px];
                    if (pinv[i] < 0) {
                        L->i[lnz] = i;
                        L->x[lnz++] = x[i] / v;
                    }
                }
            }
        }
        for (int px = top; px < m; ++px) x[xi[px]] = 0.0;
        const double av = std::fabs(v);
        if (av > maxpiv) maxpiv = av;
        const bool pivot = ipiv >= 0 && v != 0.0;

        // z = U(0:k, 0:k) \ U(0:k, k); the candidate combination is {z, -1 on k}.
        U->p[k + 1] = unz;
        const int topu = cs_di_spsolve(U, U, k, xi, x, nullptr, 0);
        x[k] = -1.0;
        if (av > 0.0) {
            U->i[unz] = k;
            U->x[unz++] = v;
        }
        U->p[k + 1] = unz;
        const int kk = k;
        wk.pos[kk] = p;
        ++k;

        // New-row test: a nonzero in a row no earlier column touched.
        bool newrow = false;
        for (int q = Ap[c]; q < Ap[c + 1]; ++q) {
            const int r = Ai[q];
            if (!wk.touched[r] && Ax[q] != 0.0) newrow = true;
            wk.touched[r] = 1;
        }

        int head = -1;
        const bool path = find_augmenting_path(c, A, jmatch, cheap, mark, js, is, ps, &head);

        bool dependent;
        if (!pivot || !path || nan) {
            dependent = true;
        } else if (newrow) {
            dependent = false;
        } else if (ratio_test && !(av > tol * maxpiv)) {
            dependent = true;
        } else {
            // Residual of the combination against the magnitudes of its earlier terms.
            int nr = 0;
            auto accumulate = [&](int q) {
                const double xq = x[q];
                const int col = order ? order[wk.pos[q]] : wk.pos[q];
                for (int t = Ap[col]; t < Ap[col + 1]; ++t) {
                    const int r = Ai[t];
                    if (!wk.rmark[r]) {
                        wk.rmark[r] = 1;
                        wk.rlist[nr++] = r;
                        wk.H[r] = 0.0;
                        wk.W[r] = 0.0;
                    }
                    const double prod = Ax[t] * xq;
                    wk.H[r] += prod;
                    if (q != kk) wk.W[r] += std::fabs(prod);
                }
            };
            for (int px = topu; px < n; ++px) accumulate(xi[px]);
            accumulate(kk);
            dependent = true;
            for (int t = 0; t < nr; ++t) {
                const int r = wk.rlist[t];
                if (wk.W[r] * tol < std::fabs(wk.H[r])) dependent = false;
                wk.rmark[r] = 0;
            }
        }

        if (!dependent) {
            for (int h = head; h >= 0; --h) jmatch[is[h]] = js[h];
        } else {
            if (!nan) {
                for (int px = topu; px < n; ++px) {
                    const int q = xi[px];
                    if (x[q] != 0.0) {
                        NS->i[nsnz] = wk.pos[q];
                        NS->x[nsnz++] = -x[q];
                    }
                }
                NS->i[nsnz] = p;
                NS->x[nsnz++] = 1.0;
            }
            if (ipiv >= 0) pinv[ipiv] = -1;
            k = kk;
            lnz = L->p[k];
            unz = U->p[k];
        }
        for (int px = topu; px < n; ++px) x[xi[px]] = 0.0;
        x[kk] = 0.0;
    }
    NS->p[n] = nsnz;
    for (int j = k; j <= m; ++j) L->p[j] = lnz;
    for (int j = k; j <= n; ++j) U->p[j] = unz;
    w->rank = k;
    wk.release(a);
    return nullptr;
}
