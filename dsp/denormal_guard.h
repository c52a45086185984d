// Flush-to-zero for the span of a render: tiny filter states decaying in
// silence become 0 instead of subnormals, which many processors handle
// far more slowly. The caller's floating-point control word comes back on
// exit, so the host's own code never sees the change.
#pragma once
#include <cstdint>

// Reads and writes the floating-point control register: MXCSR on x86_64,
// FPCR on aarch64. Elsewhere both do nothing.
uint64_t fp_control_read();
void fp_control_write(uint64_t word);

// The control word with flush-to-zero (and denormals-are-zero where the
// two are separate bits) added.
uint64_t fp_control_flushing(uint64_t word);

struct denormal_guard {
    uint64_t saved;  // the caller's control word

    denormal_guard() : saved(fp_control_read()) { fp_control_write(fp_control_flushing(saved)); }
    ~denormal_guard() { fp_control_write(saved); }
    denormal_guard(const denormal_guard&) = delete;
    denormal_guard& operator=(const denormal_guard&) = delete;
};
