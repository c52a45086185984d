#include "shell/audio_bridge.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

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

// Up to 8192 frames of the host call, each with its link key (null: the
// call's keys from its first frame on, or none read). The caller holds the lock.
void render(plugin_instance* inst, int32_t frames, const int64_t* keys) {
    inst->ops->engine_render_keyed(inst->engine, inst->call_in, inst->call_out, frames, keys);
}

typedef int64_t v2l __attribute__((vector_size(16)));

// Keys of host frames i, i + 1, ...: the call's first key and the offset;
// four a step in two vectors.
void fill_keys(int64_t* keys, int64_t first, int32_t i, int32_t n) {
    const bool none = first == link_key_none;
    const int64_t at = none ? link_key_none : first + i;
    const int64_t step = none ? 0 : 1;
    v2l low = {at, at + step};
    v2l high = low + 2 * step;
    int32_t k = 0;
    for (; k + 4 <= n; k += 4) {
        std::memcpy(keys + k, &low, sizeof low);
        std::memcpy(keys + k + 2, &high, sizeof high);
        low += 4 * step;
        high += 4 * step;
    }
    for (; k < n; ++k) keys[k] = at + step * k;
}

// The whole blocks at the head of the call, without delay; returns the frames
// done. `read` false: call_in holds them already; `keyed` false: the engine
// reads no keys.
int32_t render_direct(plugin_instance* inst, const host_buffers& io, int64_t key, int32_t i, int32_t left, bool read,
                      bool keyed) {
    int32_t n = left - left % block_frames;
    if (n > max_call_frames) n = max_call_frames;
    if (read) io.read(i, inst->call_in, n);
    // The call's first frames need no keys spelled out: the engine numbers
    // them from the call's key itself.
    const bool spelled = keyed && i > 0;
    if (spelled) fill_keys(inst->call_keys, key, i, n);
    render(inst, n, spelled ? inst->call_keys : nullptr);
    io.write(i, inst->call_out, n);
    return n;
}

// Each block plays while the next one is collected, 128 frames late. All the
// blocks this call completes go to the engine at once, after every input
// frame they need is read, so in-place host buffers stay safe. Returns the
// frames done.
int32_t render_buffered(plugin_instance* inst, const host_buffers& io, int64_t key, int32_t i, int32_t left) {
    const int32_t collected = inst->in_fill;
    const int32_t need = block_frames - collected;  // frames that complete the block being collected
    if (left < need) {
        // All reads come before the writes: in-place buffers stay safe.
        io.read(i, &inst->in_block[2 * inst->in_fill], left);
        fill_keys(&inst->in_block_keys[inst->in_fill], key, i, left);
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
    for (int32_t k = 0; k < collected; ++k) inst->call_keys[k] = inst->in_block_keys[k];
    io.read(i, &inst->call_in[2 * collected], taken);
    fill_keys(&inst->call_keys[collected], key, i, taken);
    render(inst, n, inst->call_keys);

    // Until the first new block is complete, the rest of the previous one plays.
    write_held(inst, io, i, inst->out_pos, need);
    io.write(i + need, inst->call_out, n - block_frames);
    for (int32_t k = 0; k < 2 * block_frames; ++k) inst->out_block[k] = inst->call_out[2 * (n - block_frames) + k];
    inst->out_pos = 0;
    inst->in_fill = 0;
    return taken;
}

// The delay the host is told: the link's own, and the bridge's block once it buffers.
int32_t host_delay(const plugin_instance* inst, int32_t link_latency) {
    return link_latency + (inst->buffered.load(relaxed) ? block_frames : 0);
}

// The host can only align the track once it knows of the delay: every
// change is told, whichever call made it.
void tell_delay(plugin_instance* inst, int32_t delay) {
    if (delay == __atomic_exchange_n(&inst->effect.initialDelay, delay, __ATOMIC_RELAXED)) return;
    if (inst->host) inst->host(&inst->effect, audioMasterIOChanged, 0, 0, nullptr, 0.0f);
}

// The host's transport position of this call, when it plays and moves on
// from the previous call; else no timeline. *stopped: the host says its
// transport stands.
bool timeline_position(plugin_instance* inst, int32_t frames, int64_t* position, int32_t* stopped) {
    const VstTimeInfo* time = nullptr;
    if (inst->host) time = reinterpret_cast<const VstTimeInfo*>(inst->host(&inst->effect, audioMasterGetTime, 0, 0, nullptr, 0.0f));
    const int64_t last = inst->last_position;
    inst->last_position = INT64_MIN;
    *stopped = time && !(time->flags & kVstTransportPlaying) ? 1 : 0;
    if (!time || !(time->flags & kVstTransportPlaying)) return false;
    const double pos = time->samplePos;
    // Far from any real session, or no number: not a position to key frames by.
    if (!(pos > -1e15 && pos < 1e15)) return false;
    *position = static_cast<int64_t>(std::floor(pos));
    inst->last_position = *position;
    return !(frames > 0 && *position == last);  // playing, but standing still
}

// A transport that stops ends the notes held, at the first frame of the
// call that no longer plays (a host may never send their note-offs). The
// caller holds the lock.
void end_notes_at_stop(plugin_instance* inst) {
    const bool playing = inst->last_position != INT64_MIN;
    const bool stopped = inst->playing && !playing;
    inst->playing = playing;
    if (stopped && inst->ops->engine_notes_off) inst->ops->engine_notes_off(inst->engine, 0);
}

// The host's answers of `which` (engine_call_need) into the call. Without the lock.
void ask_host(plugin_instance* inst, engine_call* call, int32_t which) {
    if (which & engine_needs_time)
        call->timeline = timeline_position(inst, call->frames, &call->position, &call->stopped) ? 1 : 0;
    // Whether the host runs in real time or renders offline, in its own word.
    if ((which & engine_needs_level) && inst->host) {
        const intptr_t level = inst->host(&inst->effect, audioMasterGetCurrentProcessLevel, 0, 0, nullptr, 0.0f);
        call->process_level = level > 0 && level <= 5 ? static_cast<int32_t>(level) : 0;
    }
}

// Takes the lock with the host asked all that the call's engine needs: what
// the previous call needed first, then, should the settings have changed
// since, the rest, with the lock let go meanwhile.
void lock_with_answers(plugin_instance* inst, engine_call* call) {
    int32_t asked = inst->call_needs;
    ask_host(inst, call, asked);
    pthread_mutex_lock(&inst->lock);
    for (;;) {
        const auto needs_of = inst->ops->engine_call_needs;
        const int32_t needs = needs_of ? needs_of(inst->engine) : engine_needs_all;
        inst->call_needs = needs;
        const int32_t missing = needs & ~asked;
        if (missing == 0) break;
        pthread_mutex_unlock(&inst->lock);
        ask_host(inst, call, missing);
        asked |= missing;
        pthread_mutex_lock(&inst->lock);
    }
    // A transport not asked about is no position to compare the next one with.
    if (asked & engine_needs_time)
        end_notes_at_stop(inst);
    else
        inst->last_position = INT64_MIN;
}

void process_body(AEffect* effect, float** inputs, float** outputs, int32_t frames, bool accumulate) {
    plugin_instance* inst = instance_of(effect);
    if (!inst) return;
    if (frames < 0) frames = 0;
    // One writer: a plain increment, no locked instruction.
    inst->process_calls.store(inst->process_calls.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    apply_deferred_mode(effect);
    idle_tasks(inst, frames);
    // A call of no frames is no host period: the link's numbering and the
    // delay the host knows stay as they are.
    if (frames == 0) return;

    const host_buffers io{inputs && inputs[0] && inputs[1] ? inputs : nullptr,
                          outputs && outputs[0] && outputs[1] ? outputs : nullptr, accumulate};
    engine_call call{frames, 0, 0, 0, inst->block_size.load(relaxed), inst->sample_rate.load(relaxed), 0};
    // The frames of this call that complete a block: the engine renders them now.
    const int32_t total = inst->in_fill + frames;
    call.render_frames = total - total % block_frames - inst->in_fill;
    if (call.render_frames < 0) call.render_frames = 0;

    // A sender's whole input goes onto the bus before anything is rendered,
    // so that a receiver on another thread finds it as early as can be.
    lock_with_answers(inst, &call);
    const engine_call_plan plan = inst->ops->engine_call_begin(inst->engine, &call);
    for (int32_t i = 0; plan.publishes && i < frames; i += max_call_frames) {
        const int32_t n = frames - i < max_call_frames ? frames - i : max_call_frames;
        io.read(i, inst->call_in, n);
        inst->ops->engine_publish(inst->engine, inst->call_in, n, plan.key + i);
    }
    // Without the lock: host threads reading parameters never wait for the
    // link. A call with nobody to wait for keeps it to the end.
    if (plan.waits) {
        pthread_mutex_unlock(&inst->lock);
        inst->ops->engine_link_wait(inst->engine);
        pthread_mutex_lock(&inst->lock);
    }

    int32_t i = 0;
    while (i < frames) {
        const int32_t left = frames - i;
        // Calls that line up with whole blocks render in place, without delay.
        if (inst->in_fill == 0 && inst->out_pos == block_frames && left >= block_frames) {
            // A sender's publishing converted a call of up to 8192 frames into call_in already.
            i += render_direct(inst, io, plan.key, i, left, !(plan.publishes && i == 0 && frames <= max_call_frames),
                               plan.keyed);
        } else {
            inst->buffered.store(1, relaxed);  // for good: out_pos now follows in_fill
            i += render_buffered(inst, io, plan.key, i, left);
        }
        // A long call lets host threads in between its rounds of 8192 frames.
        if (i < frames && frames > max_call_frames) {
            pthread_mutex_unlock(&inst->lock);
            pthread_mutex_lock(&inst->lock);
        }
    }
    pthread_mutex_unlock(&inst->lock);
    tell_delay(inst, host_delay(inst, plan.latency));
}

}  // namespace

void process_replacing(AEffect* effect, float** inputs, float** outputs, int32_t sample_frames) {
    process_body(effect, inputs, outputs, sample_frames, false);
}

void process_accumulating(AEffect* effect, float** inputs, float** outputs, int32_t sample_frames) {
    process_body(effect, inputs, outputs, sample_frames, true);
}

void report_delay(plugin_instance* inst, bool restart) {
    // A mode the host set meanwhile counts: the next call applies it first.
    apply_deferred_mode(&inst->effect);
    // The engine says the delay it needs: the link's and the lookahead on top.
    pthread_mutex_lock(&inst->lock);
    const int32_t latency = inst->ops->engine_link_delay(inst->engine, inst->block_size.load(relaxed), restart ? 1 : 0);
    pthread_mutex_unlock(&inst->lock);
    tell_delay(inst, host_delay(inst, latency));
}
