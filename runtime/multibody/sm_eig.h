// Generalised eigenvalues of a real square pair (A, B) by the complex QZ algorithm, with the
// right eigenvectors, and the complex scalar helpers the steps share. Matrices are column-major
// with leading dimension n; row and column arguments of the steps count from 1. All storage is
// the caller's. Failures never return a code from the entry: they show as NaN results.
#pragma once
#include <cstdint>

struct SmComplex {
    double re;
    double im;
};
static_assert(sizeof(SmComplex) == 2 * sizeof(double), "a complex array is an array of pairs");

// Entry: eigenvalues E and right eigenvectors V (n x n) of A v = lambda B v. The caller passes
// m = n; `spare` is accepted for the caller's work layout and left untouched.
void sm_eig_generalized(int32_t n, int32_t m, const double* a, const double* b, SmComplex* v,
                        SmComplex* e, SmComplex* ac, SmComplex* bc, SmComplex* beta, SmComplex* tau,
                        SmComplex* work1, SmComplex* work2, SmComplex* work3, double* rnorm1,
                        double* rnorm2, int32_t* record, int32_t* spare);
// The same with real and imaginary parts in separate arrays; `work` holds
// sm_eig_generalized_work_size(n) doubles and `iwork` 2 n ints.
void sm_eig_generalized_split(int32_t n, const double* a, const double* b, double* e_re,
                              double* e_im, double* v_re, double* v_im, double* work,
                              int32_t* iwork);
uint32_t sm_eig_generalized_work_size(uint32_t n);

// Steps of the method.
void sm_eig_qz(int32_t n, int32_t m, SmComplex* ac, SmComplex* bc, int32_t* info, SmComplex* alpha,
               SmComplex* beta, SmComplex* v, SmComplex* tau, SmComplex* work1, SmComplex* work2,
               SmComplex* work3, double* rnorm1, double* rnorm2, int32_t* record);
void sm_eig_balance(int32_t n, SmComplex* ac, SmComplex* bc, int32_t* ilo, int32_t* ihi,
                    int32_t* record);
// QR of the rows x columns block of bc at (ilo, ilo); ihi = ilo + rows - 1, n the leading
// dimension. tau receives one scalar per reflector, work holds `columns` entries.
void sm_eig_qr_factor(int32_t rows, int32_t columns, SmComplex* bc, int32_t ilo, int32_t ihi,
                      int32_t n, SmComplex* tau, SmComplex* work);
void sm_eig_qz_iterate(int32_t n, int32_t m, SmComplex* ac, SmComplex* bc, int32_t ilo, int32_t ihi,
                       SmComplex* z, int32_t* info, SmComplex* alpha, SmComplex* beta);
void sm_eig_vectors(int32_t n, const SmComplex* ac, const SmComplex* bc, SmComplex* v,
                    SmComplex* work1, SmComplex* work2, double* rnorm1, double* rnorm2);
// Plane rotation with real cosine: [c s; -conj(s) c] [f; g] = [r; 0].
void sm_eig_rotation(SmComplex f, SmComplex g, double* c, SmComplex* s, SmComplex* r);
void sm_eig_rotation_cs(SmComplex f, SmComplex g, double* c, SmComplex* s);

// Complex scalars and norms.
double sm_hypot(double a, double b);
void sm_complex_sqrt(SmComplex* z);
void sm_complex_recip(SmComplex* out, SmComplex z);
// x / y with the library's rules for a zero real or imaginary part of y.
SmComplex sm_complex_div(SmComplex x, SmComplex y);
double sm_cmat_max_abs(int32_t rows, int32_t columns, const SmComplex* a);
double sm_eig_hess_norm(int32_t n, const SmComplex* a, int32_t ilo, int32_t ihi);
// 2-norm of `count` entries from position `start` (counted from 1).
double sm_cvec_norm2(int32_t count, const SmComplex* x, int32_t start);
double sm_norm3(double x, double y, double z);
void sm_cvec_rescale(int32_t count, double from, double to, SmComplex* x);
void sm_cmat_rescale(int32_t rows, int32_t columns, double from, double to, SmComplex* a);

// Process-wide non-finite constants, rewritten with the same values at every entry.
void sm_nonfinite_init(void);
extern double sm_nan_value;
extern double sm_inf_value;
extern double sm_minus_inf_value;
extern float sm_nan_single_value;
extern float sm_inf_single_value;
extern float sm_minus_inf_single_value;
int32_t sm_isinf(double x);
int32_t sm_isnan(double x);
int32_t sm_isinf_single(float x);
int32_t sm_isnan_single(float x);
