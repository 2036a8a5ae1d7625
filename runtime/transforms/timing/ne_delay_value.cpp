// Delay-value rules.

#include "runtime/transforms/timing/ne_delay_value.h"

void ne_delay_value_hold(double y, double* value, double* slope) {
    *value = y;
    *slope = 0.0;
}

void ne_delay_value_interpolate(double t_a, double y_a, double t_b, double y_b, double t,
                                double* value, double* slope) {
    // Example: samples (0, 1) and (2, 5) at t = 1 give s = 2 and value 3.
    const double s = (y_b - y_a) / (t_b - t_a);
    *slope = s;
    *value = y_a + (t - t_a) * s;
}

void ne_delay_value_extrapolate(double t_a, double y_a, double t_b, double y_b, double t,
                                double* value, double* slope) {
    // With distinct times the line runs from the right sample. For (0, 1), (2, 5) at t = 3, s = 2
    // and the value is 7.
    if (t_a != t_b) {
        const double s = (y_b - y_a) / (t_b - t_a);
        *slope = s;
        *value = y_b + (t - t_b) * s;
    } else {
        *slope = (y_b - y_a) / (t - t_a);
        *value = y_b;
    }
}

// The slope spans both neighbours. For (0, 1), k at y 4, (2, 5), it is 2.
void ne_delay_value_right_hold(double t_prev, double y_prev, double y_k, double t_next,
                               double y_next, double* value, double* slope) {
    *value = y_k;
    *slope = (y_next - y_prev) / (t_next - t_prev);
}
