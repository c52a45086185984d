// Clocks for the host and the timing programs: monotonic and per-thread CPU
// time in microseconds, and a sleep to a monotonic deadline.
#pragma once
#include <time.h>

inline double clock_us(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

inline double now_us() { return clock_us(CLOCK_MONOTONIC); }
inline double thread_cpu_us() { return clock_us(CLOCK_THREAD_CPUTIME_ID); }

inline void sleep_until_us(double t) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(t / 1e6);
    ts.tv_nsec = static_cast<long>((t - static_cast<double>(ts.tv_sec) * 1e6) * 1e3);
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
}
