// What the fuzz targets share: a host callback that checks what it is told,
// the text opcodes with their limits, and checks that abort on a fault so
// that libFuzzer keeps the input that showed it.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include "shell/vst_abi.h"

#define FUZZ_CHECK(cond, ...)                                            \
    do {                                                                 \
        if (!(cond)) {                                                   \
            std::fprintf(stderr, "check failed: %s: ", #cond);           \
            std::fprintf(stderr, __VA_ARGS__);                           \
            std::fputc('\n', stderr);                                    \
            std::abort();                                                \
        }                                                                \
    } while (0)

// Link Scope USER links through a segment of this run's own, never the
// user's: a fuzz run must not hear, or be heard by, anything else.
inline char fuzz_segment_name[64];
inline const bool fuzz_private_segment = [] {
    std::snprintf(fuzz_segment_name, sizeof fuzz_segment_name, "/zelt-wump-link-fuzz-%d", static_cast<int>(getpid()));
    std::atexit([] {
        shm_unlink(fuzz_segment_name);
        // Where the user has a runtime directory, the segment lies there.
        if (const char* run = std::getenv("XDG_RUNTIME_DIR"))
            unlink((std::string(run) + fuzz_segment_name).c_str());
    });
    return setenv("ZW_LINK_SEGMENT", fuzz_segment_name, 1) == 0;
}();

// The host: speaks VST 2.4, and every value it is told of lies in 0..1.
inline intptr_t fuzz_host(AEffect*, int32_t opcode, int32_t index, intptr_t, void*, float opt) {
    if (opcode == audioMasterVersion) return 2400;
    if (opcode == audioMasterAutomate) {
        FUZZ_CHECK(opt >= 0.0f && opt <= 1.0f, "row %d automated with %g", index, static_cast<double>(opt));
        FUZZ_CHECK(index >= 0 && index < 71, "automation of row %d", index);
    }
    return 0;
}

inline intptr_t dispatch(AEffect* fx, int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                         float opt = 0.0f) {
    return fx->dispatcher(fx, opcode, index, value, ptr, opt);
}

struct text_opcode {
    int32_t opcode;
    int32_t limit;  // bytes the host's buffer holds, NUL included
};
constexpr text_opcode text_opcodes[] = {
    {effGetProgramName, 24}, {effGetParamLabel, 8},    {effGetParamDisplay, 24},  {effGetParamName, 32},
    {effGetProgramNameIndexed, 24}, {effGetEffectName, 32}, {effGetVendorString, 32}, {effGetProductString, 32},
};
constexpr size_t text_opcode_count = sizeof text_opcodes / sizeof text_opcodes[0];

// A text opcode into a heap buffer of exactly its limit, so that ASan sees a
// byte written past it; the text is either left alone or NUL-terminated within.
inline void check_text_opcode(AEffect* fx, text_opcode op, int32_t index) {
    std::unique_ptr<char[]> buffer(new char[op.limit]);
    std::memset(buffer.get(), 0x7f, op.limit);
    dispatch(fx, op.opcode, index, 0, buffer.get());
    bool untouched = true;
    for (int32_t i = 0; i < op.limit; ++i) untouched = untouched && buffer[i] == 0x7f;
    FUZZ_CHECK(untouched || std::memchr(buffer.get(), 0, op.limit) != nullptr,
               "opcode %d row %d: text without its NUL within %d bytes", op.opcode, index, op.limit);
}

// Every row reads back within 0..1 and shows a text within its limit.
inline void check_rows(AEffect* fx) {
    for (int32_t row = 0; row < 71; ++row) {
        const float v = fx->getParameter(fx, row);
        FUZZ_CHECK(v >= 0.0f && v <= 1.0f, "row %d reads %g", row, static_cast<double>(v));
        check_text_opcode(fx, {effGetParamDisplay, 24}, row);
    }
}

inline void check_audio(const float* l, const float* r, int32_t frames, const char* what) {
    for (int32_t i = 0; i < frames; ++i) {
        FUZZ_CHECK(std::isfinite(l[i]) && std::isfinite(r[i]) && std::fabs(l[i]) <= 1.0f && std::fabs(r[i]) <= 1.0f,
                   "%s: frame %d of %d is %g %g", what, i, frames, static_cast<double>(l[i]), static_cast<double>(r[i]));
    }
}

// The state text as effGetChunk hands it out, without its NUL; empty when refused.
inline std::string chunk_text(AEffect* fx) {
    void* data = nullptr;
    const intptr_t size = dispatch(fx, effGetChunk, 0, 0, &data);
    if (size <= 0 || !data) return std::string();
    FUZZ_CHECK(size <= 8192 && static_cast<const char*>(data)[size - 1] == '\0', "chunk of %ld bytes", static_cast<long>(size));
    return std::string(static_cast<const char*>(data), static_cast<size_t>(size - 1));
}

inline intptr_t set_chunk(AEffect* fx, const std::string& text) {
    return dispatch(fx, effSetChunk, 0, static_cast<intptr_t>(text.size() + 1), const_cast<char*>(text.c_str()));
}

// A full-scale stereo block through processReplacing: finite and within ±1.
inline void check_block(AEffect* fx) {
    float l[128], r[128], out_l[128], out_r[128];
    for (int32_t i = 0; i < 128; ++i) {
        l[i] = (i / 16) % 2 ? 1.0f : -1.0f;
        r[i] = std::sin(0.3f * static_cast<float>(i));
    }
    float* in[2] = {l, r};
    float* out[2] = {out_l, out_r};
    fx->processReplacing(fx, in, out, 128);
    check_audio(out_l, out_r, 128, "block after the input");
}
