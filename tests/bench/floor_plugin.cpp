// The floor of the benchmark: a VST 2 plug-in that copies its input to its
// output and does nothing else, so what it costs is the host's own share.
#include <cstring>
#include <new>

#include "shell/vst_abi.h"

namespace {

intptr_t floor_dispatch(AEffect* effect, int32_t opcode, int32_t, intptr_t, void*, float) {
    if (opcode == effClose) delete effect;
    return 0;
}

void floor_process(AEffect*, float** inputs, float** outputs, int32_t frames) {
    for (int c = 0; c < 2; ++c) {
        if (inputs[c] != outputs[c]) std::memcpy(outputs[c], inputs[c], sizeof(float) * static_cast<size_t>(frames));
    }
}

void floor_accumulate(AEffect*, float** inputs, float** outputs, int32_t frames) {
    for (int c = 0; c < 2; ++c) {
        for (int32_t i = 0; i < frames; ++i) outputs[c][i] += inputs[c][i];
    }
}

void floor_set(AEffect*, int32_t, float) {}
float floor_get(AEffect*, int32_t) { return 0.0f; }

}  // namespace

extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(audioMasterCallback) {
    AEffect* effect = new (std::nothrow) AEffect{};
    if (!effect) return nullptr;
    effect->magic = kEffectMagic;
    effect->dispatcher = floor_dispatch;
    effect->process = floor_accumulate;
    effect->processReplacing = floor_process;
    effect->setParameter = floor_set;
    effect->getParameter = floor_get;
    effect->numPrograms = 1;
    effect->numInputs = 2;
    effect->numOutputs = 2;
    effect->flags = effFlagsCanReplacing;
    effect->uniqueID = four_cc('Z', 'w', 'F', 'l');
    effect->version = 1;
    return effect;
}
