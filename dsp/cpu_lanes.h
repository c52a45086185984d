#pragma once

// Whether this core runs 256-bit lanes (x86_64 only), for the paths chosen
// once at load. A build with ZW_NARROW_LANES takes the 128-bit paths on any
// core, so that its tests reach them on a machine that has the wider ones.

inline bool cpu_has_avx() {
#if defined(__x86_64__) && !defined(ZW_NARROW_LANES)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") != 0;
#else
    return false;
#endif
}

inline bool cpu_has_avx2() {
#if defined(__x86_64__) && !defined(ZW_NARROW_LANES)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}
