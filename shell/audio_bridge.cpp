#include "shell/audio_bridge.h"

#include "dsp/pcm_convert.h"

#include "shell/change_notify.h"
#include "shell/host_params.h"
#include "shell/plugin_instance.h"

namespace {

struct host_buffers {
    float* const* in;  // null: the engine hears silence
    float* const* out;  // null: the rendered audio is dropped
    bool accumulate;

    // Frames i .. i + n - 1 of the host's buffers.
    void read(int32_t i, int16_t* frames, int32_t n) const {
        host_to_pcm16(in ? in[0] + i : nullptr, in ? in[1] + i : nullptr, frames, n);
    }
    void write(int32_t i, const int16_t* frames, int32_t n) const {
        if (out) pcm16_to_host(frames, out[0] + i, out[1] + i, n, accumulate);
    }
};

constexpr int32_t max_call_frames = engine_max_period_frames;
const int16_t silence[2 * block_frames] = {};

// `count` frames of the block that plays, from `pos` on; past its end, silence.
void write_held(const plugin_instance* inst, const host_buffers& io, int32_t i, int32_t pos, int32_t count) {
    int32_t held = block_frames - pos;
    if (held < 0) held = 0;
    if (held > count) held = count;
    io.write(i, &inst->out_block[2 * pos], held);
    if (count > held) io.write(i + held, silence, count - held);
}

// One engine call per host call: the engine takes it as one host period.
void render(plugin_instance* inst, int32_t frames) {
    pthread_mutex_lock(&inst->lock);
    inst->ops->engine_render(inst->engine, inst->call_in, inst->call_out, frames);
    pthread_mutex_unlock(&inst->lock);
}

// The whole blocks at the head of the call, without delay; returns the frames done.
int32_t render_direct(plugin_instance* inst, const host_buffers& io, int32_t i, int32_t left) {
    int32_t n = left - left % block_frames;
    if (n > max_call_frames) n = max_call_frames;
    io.read(i, inst->call_in, n);
    render(inst, n);
    io.write(i, inst->call_out, n);
    return n;
}

// Each block plays while the next one is collected, 128 frames late. All the
// blocks this call completes go to the engine at once, after every input
// frame they need is read, so in-place host buffers stay safe. Returns the
// frames done.
int32_t render_buffered(plugin_instance* inst, const host_buffers& io, int32_t i, int32_t left) {
    const int32_t collected = inst->in_fill;
    const int32_t need = block_frames - collected;  // frames that complete the block being collected
    if (left < need) {
        // All reads come before the writes: in-place buffers stay safe.
        io.read(i, &inst->in_block[2 * inst->in_fill], left);
        inst->in_fill += left;
        write_held(inst, io, i, inst->out_pos, left);
        inst->out_pos = inst->out_pos + left < block_frames ? inst->out_pos + left : block_frames;
        return left;
    }
    int32_t blocks = 1 + (left - need) / block_frames;
    if (blocks > max_call_frames / block_frames) blocks = max_call_frames / block_frames;
    const int32_t n = blocks * block_frames;
    const int32_t taken = n - collected;  // host frames this round reads

    for (int32_t k = 0; k < 2 * collected; ++k) inst->call_in[k] = inst->in_block[k];
    io.read(i, &inst->call_in[2 * collected], taken);
    render(inst, n);

    // Until the first new block is complete, the rest of the previous one plays.
    write_held(inst, io, i, inst->out_pos, need);
    io.write(i + need, inst->call_out, n - block_frames);
    for (int32_t k = 0; k < 2 * block_frames; ++k) inst->out_block[k] = inst->call_out[2 * (n - block_frames) + k];
    inst->out_pos = 0;
    inst->in_fill = 0;
    return taken;
}

void process_body(AEffect* effect, float** inputs, float** outputs, int32_t frames, bool accumulate) {
    plugin_instance* inst = instance_of(effect);
    if (!inst) return;
    if (frames < 0) frames = 0;
    // One writer: a plain increment, no locked instruction.
    inst->process_calls.store(inst->process_calls.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    apply_deferred_mode(effect);
    idle_tasks(inst, frames);

    const host_buffers io{inputs && inputs[0] && inputs[1] ? inputs : nullptr,
                          outputs && outputs[0] && outputs[1] ? outputs : nullptr, accumulate};
    const bool was_buffered = inst->buffered;
    int32_t i = 0;
    while (i < frames) {
        const int32_t left = frames - i;
        // Calls that line up with whole blocks render in place, without delay.
        if (inst->in_fill == 0 && inst->out_pos == block_frames && left >= block_frames) {
            i += render_direct(inst, io, i, left);
            continue;
        }
        inst->buffered = 1;  // for good: out_pos now follows in_fill
        i += render_buffered(inst, io, i, left);
    }
    if (inst->buffered && !was_buffered) {
        // The host can only align the track once it knows of the delay.
        __atomic_store_n(&inst->effect.initialDelay, block_frames, __ATOMIC_RELAXED);
        if (inst->host) inst->host(effect, audioMasterIOChanged, 0, 0, nullptr, 0.0f);
    }
}

}  // namespace

void process_replacing(AEffect* effect, float** inputs, float** outputs, int32_t sample_frames) {
    process_body(effect, inputs, outputs, sample_frames, false);
}

void process_accumulating(AEffect* effect, float** inputs, float** outputs, int32_t sample_frames) {
    process_body(effect, inputs, outputs, sample_frames, true);
}
