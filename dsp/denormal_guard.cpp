/*
 * Reads, extends and writes the floating-point control word, with the variant chosen at compile
 * time by processor. fp_control_flushing only computes a word; nothing changes until
 * fp_control_write loads it, so the old word must be read first to be restorable.
 */
#include "dsp/denormal_guard.h"

#if defined(__x86_64__)

namespace {
constexpr uint64_t mxcsr_daz = 1u << 6;   // denormal inputs read as zero
constexpr uint64_t mxcsr_ftz = 1u << 15;  // denormal results written as zero
}  // namespace

uint64_t fp_control_read() {
    uint32_t word;
    __asm__ __volatile__("stmxcsr %0" : "=m"(word) : : "memory");
    return word;
}

void fp_control_write(uint64_t word) {
    uint32_t w = static_cast<uint32_t>(word);
    __asm__ __volatile__("ldmxcsr %0" : : "m"(w) : "memory");
}

// OR leaves the caller's rounding mode and exception masks as they were.
uint64_t fp_control_flushing(uint64_t word) { return word | mxcsr_daz | mxcsr_ftz; }

#elif defined(__aarch64__)

namespace {
constexpr uint64_t fpcr_fz = 1u << 24;  // flush denormal inputs and results to zero
}  // namespace

uint64_t fp_control_read() {
    uint64_t word;
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(word) : : "memory");
    return word;
}

void fp_control_write(uint64_t word) { __asm__ __volatile__("msr fpcr, %0" : : "r"(word) : "memory"); }

uint64_t fp_control_flushing(uint64_t word) { return word | fpcr_fz; }

#else

// A constant word passes through unchanged, so denormal_guard still compiles here.
uint64_t fp_control_read() { return 0; }
void fp_control_write(uint64_t) {}
uint64_t fp_control_flushing(uint64_t word) { return word; }

#endif
