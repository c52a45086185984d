#include "shell/audio_bridge.h"

#include <cmath>

#include "shell/change_notify.h"
#include "shell/host_params.h"
#include "shell/plugin_instance.h"

namespace {

int16_t to_engine(float x) {
    const float s = x * 32768.0f;
    if (s >= 32767.0f) return 32767;
    if (s <= -32768.0f) return -32768;
    if (!(s == s)) return 0;  // a NaN from the host is silence, not whatever a conversion gives
    return static_cast<int16_t>(std::lrint(s));
}

float to_host(int16_t y) { return static_cast<float>(y) * (1.0f / 32768.0f); }

struct host_buffers {
    float* const* in;  // null: the engine hears silence
    float* const* out;  // null: the rendered audio is dropped
    bool accumulate;

    void read(int32_t i, int16_t* frame) const {
        frame[0] = in ? to_engine(in[0][i]) : 0;
        frame[1] = in ? to_engine(in[1][i]) : 0;
    }
    void write(int32_t i, const int16_t* frame) const {
        if (!out) return;
        if (accumulate) {
            out[0][i] += to_host(frame[0]);
            out[1][i] += to_host(frame[1]);
        } else {
            out[0][i] = to_host(frame[0]);
            out[1][i] = to_host(frame[1]);
        }
    }
};

void render_block(plugin_instance* inst) {
    pthread_mutex_lock(&inst->lock);
    shell_engine_ops()->engine_render(inst->engine, inst->in_block, inst->out_block, block_frames);
    pthread_mutex_unlock(&inst->lock);
}

void process_body(AEffect* effect, float** inputs, float** outputs, int32_t frames, bool accumulate) {
    plugin_instance* inst = instance_of(effect);
    if (!inst) return;
    if (frames < 0) frames = 0;
    apply_deferred_mode(effect);
    idle_tasks(inst, frames);

    const host_buffers io{inputs && inputs[0] && inputs[1] ? inputs : nullptr,
                          outputs && outputs[0] && outputs[1] ? outputs : nullptr, accumulate};
    static const int16_t silence[2] = {0, 0};
    int32_t i = 0;
    while (i < frames) {
        if (inst->in_fill == 0 && inst->out_pos == block_frames && frames - i >= block_frames) {
            // Calls that line up with whole blocks render in place, without delay.
            for (int32_t k = 0; k < block_frames; ++k) io.read(i + k, &inst->in_block[2 * k]);
            render_block(inst);
            for (int32_t k = 0; k < block_frames; ++k) io.write(i + k, &inst->out_block[2 * k]);
            i += block_frames;
            continue;
        }
        // Otherwise each block plays while the next one is collected: 128 frames late.
        io.read(i, &inst->in_block[2 * inst->in_fill]);
        const int16_t* frame = silence;
        if (inst->out_pos < block_frames) frame = &inst->out_block[2 * inst->out_pos++];
        io.write(i, frame);
        if (++inst->in_fill == block_frames) {
            render_block(inst);
            inst->out_pos = 0;
            inst->in_fill = 0;
        }
        ++i;
    }
}

}  // namespace

void process_replacing(AEffect* effect, float** inputs, float** outputs, int32_t sample_frames) {
    process_body(effect, inputs, outputs, sample_frames, false);
}

void process_accumulating(AEffect* effect, float** inputs, float** outputs, int32_t sample_frames) {
    process_body(effect, inputs, outputs, sample_frames, true);
}
