// The AEffect dispatcher: everything the host asks that is not audio or one value.
#pragma once
#include <cstdint>

#include "shell/vst_abi.h"

intptr_t dispatcher(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);

// Copies at most limit - 1 characters and a NUL into a host buffer; writes
// nothing past the NUL.
void copy_host_text(char* dst, const char* src, int32_t limit);
