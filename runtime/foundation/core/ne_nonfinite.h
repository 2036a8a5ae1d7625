#pragma once
// Process-wide non-finite constants that generated and numeric code compare against.
// They are constant; ne_nonfinite_init, kept for its callers, writes nothing.

void ne_nonfinite_init(int bytes_per_real);  // the argument is not used

int ne_nonfinite_isinf(double x);  // 1 when x equals the stored +Inf or -Inf
int ne_nonfinite_isinf_single(float x);
int ne_nonfinite_isnan(double x);  // 1 for every NaN bit pattern (quiet or signalling)
int ne_nonfinite_isnan_single(float x);

double ne_nonfinite_inf();
float ne_nonfinite_inf_single();
double ne_nonfinite_minus_inf();
float ne_nonfinite_minus_inf_single();
double ne_nonfinite_nan();        // bits 0xFFF8000000000000
float ne_nonfinite_nan_single();  // bits 0xFFC00000
