// The shell's per-instance record; the host sees only its head, the AEffect.
#pragma once
#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "dsp/block_size.h"
#include "engine/engine_api.h"
#include "shell/host_param_table.h"
#include "shell/vst_abi.h"

constexpr int32_t chunk_size = 8192;

// Fields shared between the audio thread, host threads and the notification
// thread without the lock are relaxed atomics (shared<>): single aligned
// words or bytes whose ordering does not matter. mode_pending alone orders
// what it guards. The one exception is the host's own AEffect, whose
// initialDelay is a plain int the bridge reads and writes with __atomic.
template <typename T>
using shared = std::atomic<T>;

struct plugin_instance {
    AEffect effect;  // must stay first: the host's pointer is the instance's

    // Fixed at creation, read by every thread.
    audioMasterCallback host;
    // The engine's table and the host rows: no access pays for the tests'
    // ability to put others in.
    const engine_ops* ops;
    const host_param_spec* rows;
    duck_engine* engine;  // called under `lock` only
    pthread_mutex_t lock;  // the instance mutex: every engine call, and what must be seen with one

    // The audio thread's alone: the bridge between host calls and 128-frame blocks.
    int16_t out_block[2 * block_frames];
    int32_t out_pos;  // next frame of out_block to play; block_frames = none left
    int16_t in_block[2 * block_frames];
    int64_t in_block_keys[block_frames];  // the link key of each frame collected
    int32_t in_fill;
    // One host call's frames on their way into and out of one engine call.
    int16_t call_in[2 * engine_max_period_frames];
    int16_t call_out[2 * engine_max_period_frames];
    int64_t call_keys[engine_max_period_frames];
    // The previous call's timeline position, to tell a transport that plays
    // but stands still; INT64_MIN = none.
    int64_t last_position;
    int32_t playing;  // the previous call's transport played: its stop ends held notes
    // What the previous call's engine needed of the host (engine_call_need):
    // the next call asks it first, and the rest only should it need more.
    int32_t call_needs;
    // The audio thread's housekeeping, spread over blocks: on/off polling
    // and re-reading of the rows that have an on/off key, and redraws.
    int16_t poll_rows[host_param_count];
    int32_t poll_count;  // rows listed, fixed at creation
    int32_t poll_alive;
    int32_t on_phase;
    int32_t reread_phase;
    int32_t on_cursor;
    int32_t reread_cursor;
    int32_t refresh_frames;
    int32_t display_frames;

    // Written by the audio thread, read by host threads.
    shared<int32_t> buffered;  // the bridge has left the direct way; its 128-frame delay is reported
    // Process calls so far (wrapping): the notification thread polls less
    // often while the host does not process.
    shared<uint32_t> process_calls;

    // Written by host threads (the dispatcher), read by the audio thread.
    shared<int32_t> block_size;  // effSetBlockSize
    shared<float> sample_rate;   // effSetSampleRate: how fast the host's real time goes
    // Whole frames per second the housekeeping counts by (polls, redraws,
    // button holds): the host's rate as of the last resume, 44100 before.
    shared<int32_t> frame_rate;
    char chunk[chunk_size];  // the chunk opcodes' buffer, filled and handed over under `lock`

    // A row's state, written by whichever thread sets or reports the row.
    shared<int32_t> hold_frames[host_param_count];  // frames until a button or list falls back
    shared<int64_t> press_ms[host_param_count];     // a button's last accepted press, for debouncing
    shared<float> step_pos[host_param_count];       // last host position of a stepped row; negative = none
    shared<float> step_acc[host_param_count];       // small moves counted against a stepped row
    shared<int8_t> on_state[host_param_count];      // 0 not asked, 1 off, 2 on, -1 no answer
    shared<uint32_t> text_hash[host_param_count];   // of a polled row's text, to see it change
    shared<float> open_state[host_param_count];     // a list-open row: 1 open
    shared<float> sent_value[host_param_count];     // the value the host knows
    shared<uint8_t> report[host_param_count];       // marked by the thread, sent by the audio thread
    shared<uint8_t> rows_marked;                    // a hold or report was set: the audio thread scans the rows
    shared<uint8_t> refresh[host_param_count];      // to be re-read and told at the next block
    shared<uint8_t> refresh_marked;                 // release after a refresh was set: the rows are scanned
    shared<uint8_t> display_dirty;                  // the host is to redraw
    // NRPN input (the dispatcher's MIDI): the parameter number being built.
    shared<int32_t> nrpn_number;  // -1 = none
    shared<int32_t> nrpn_msb;
    // The deferred mode change: applied at a safe point of the next call.
    shared<float> mode_value;
    shared<float> mode_before;
    std::atomic<int32_t> mode_pending;  // release/acquire: mode_value is ready when it reads 1
    // The deferred mode change came from the host, not from NRPN: when it is
    // applied, the host already knows the value.
    shared<uint8_t> mode_by_host;

    // The notification thread's, started at creation and joined at close.
    pthread_t thread;
    int32_t thread_running;  // 1 when it was started
    char last_rev[16];       // the display_rev it last saw
    shared<int32_t> stop;    // close asks it to end
    // It sleeps on `wake` so that close can cut its sleep short; wake_lock
    // guards only that wait, never an engine call.
    pthread_mutex_t wake_lock;
    pthread_cond_t wake;
    int32_t wake_ready;  // 1 when wake_lock and wake were initialised
};

static_assert(sizeof(std::atomic<float>) == sizeof(float), "plain-sized shared words");

constexpr auto relaxed = std::memory_order_relaxed;

// The engine table that instances created from now on use.
const engine_ops* shell_engine_ops();

// Replaces that table: lets tests put a recording engine behind the shell.
void shell_install_engine_ops(const engine_ops* ops);

inline plugin_instance* instance_of(AEffect* effect) {
    return effect ? static_cast<plugin_instance*>(effect->object) : nullptr;
}

// Texts exchanged with the engine: derived keys ("sc_gain_display") are
// formed in key buffers, the engine's answers read into answer buffers.
constexpr int32_t key_buffer_size = 96;
constexpr int32_t answer_buffer_size = 64;

// Engine calls under the instance lock, taken for that one call.
int32_t locked_get(plugin_instance* inst, const char* key, char* buffer, int32_t size);
void locked_set(plugin_instance* inst, const char* key, const char* value);

// Ends the instance: thread, engine, lock, record.
void plugin_close(plugin_instance* inst);

// The shell's millisecond clock (a button's debounce); replaceable so that
// tests can drive it. Null restores the monotonic clock; returns the previous one.
using shell_clock_fn = int64_t (*)();
int64_t shell_now_ms();
shell_clock_fn shell_set_clock(shell_clock_fn clock);
