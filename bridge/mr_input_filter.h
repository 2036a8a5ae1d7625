#pragma once
// The input filter of a Signal-PS converter as the protected models compute it in their frame:
// second order, critically damped, time constant 0.001 s. Its two host states are the
// filtered value and its rate; the network sees value, rate and acceleration as one signal.

// The filter's acceleration for input u at states x = (value, rate).
inline double mr_input_filter_acceleration(double u, const double* x) {
    return (1000.0 * (u - x[0]) - x[1] * 2.0) * 1000.0;
}

// On the first pass (*first_pass 0) the filter starts at rest on u, whatever the host's
// initial states; then the network input signal: value, rate, acceleration, 0.
inline void mr_input_filter(double u, double* x, double* first_pass, double* signal) {
    if (*first_pass == 0.0) {
        *first_pass = 1.0;
        x[0] = u;
        x[1] = 0.0;
    }
    signal[0] = x[0];
    signal[1] = x[1];
    signal[2] = mr_input_filter_acceleration(u, x);
    signal[3] = 0.0;
}
