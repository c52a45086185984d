// Every float of a range, for checks that a shortcut is exact wherever it is taken.
#pragma once
#include <cstdint>
#include <cstring>

// Calls f(x) for each float x from `from` to `to` (both positive: their bit
// patterns rise with them); every 61st under emulation, where each costs
// far more.
template <typename F>
void for_each_float(float from, float to, F f) {
#if defined(__aarch64__)
    constexpr uint32_t stride = 61;
#else
    constexpr uint32_t stride = 1;
#endif
    uint32_t lo, hi;
    std::memcpy(&lo, &from, sizeof lo);
    std::memcpy(&hi, &to, sizeof hi);
    for (uint32_t bits = lo; bits <= hi; bits += stride) {
        float x;
        std::memcpy(&x, &bits, sizeof x);
        f(x);
    }
}
