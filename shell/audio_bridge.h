// Host float buffers to the engine's 128-frame 16-bit blocks and back.
#pragma once
#include <cstdint>

#include "shell/vst_abi.h"

void process_replacing(AEffect* effect, float** inputs, float** outputs, int32_t sample_frames);
void process_accumulating(AEffect* effect, float** inputs, float** outputs, int32_t sample_frames);

struct plugin_instance;
// Sets the delay the host reads (initialDelay) from the settings and the
// host's block size, for hosts that read it before the first process call.
// restart: a suspend or resume, from which the delay starts afresh.
void report_delay(plugin_instance* inst, bool restart = false);
