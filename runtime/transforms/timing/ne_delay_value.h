#pragma once
// Value-and-slope rules of the delay buffers, for samples (t_a, y_a), (t_b, y_b) and a
// query time t.

// y with slope 0.
void ne_delay_value_hold(double y, double* value, double* slope);
// Through the two samples: s = (y_b - y_a)/(t_b - t_a), value y_a + (t - t_a) s.
void ne_delay_value_interpolate(double t_a, double y_a, double t_b, double y_b, double t,
                                double* value, double* slope);
// From the right sample: y_b + (t - t_b) s; two samples at one time give y_b with the
// slope (y_b - y_a)/(t - t_a) towards t.
void ne_delay_value_extrapolate(double t_a, double y_a, double t_b, double y_b, double t,
                                double* value, double* slope);
// Exact hit at sample k: its own value y_k with the central slope of its neighbours.
void ne_delay_value_right_hold(double t_prev, double y_prev, double y_k, double t_next,
                               double y_next, double* value, double* slope);
