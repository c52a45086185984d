#include "shell/change_notify.h"

#include <pthread.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "shell/host_params.h"
#include "shell/plugin_instance.h"

// Optional function of the host process; null when the process lacks it.
extern "C" __attribute__((weak, visibility("default"))) int host_engine_changed(void* engine, char* buffer, int size);

namespace {

constexpr int32_t refresh_period = 1024;   // frames between refresh passes
constexpr int32_t display_period = 2205;   // 50 ms at 44100 Hz
constexpr int32_t poll_period = 441;       // on/off polling, per row
constexpr int32_t reread_period = 4410;    // value re-reading, per row
constexpr int32_t key_buffer = 96;
constexpr int32_t answer_buffer = 64;

bool thread_reports(const host_param_spec& desc) {
    return !desc.momentary && !is_list_open_row(desc) && !desc.has_on;
}

uint32_t fnv1a(const char* text) {
    uint32_t hash = 2166136261u;
    for (const char* c = text; *c; ++c) {
        hash ^= static_cast<uint8_t>(*c);
        hash *= 16777619u;
    }
    return hash;
}

void poll_on_states(plugin_instance* inst, int32_t frames) {
    const int32_t count = inst->poll_count;
    inst->reread_phase += frames * count;
    int32_t rereads = inst->reread_phase / reread_period;
    if (rereads > count) rereads = count;
    inst->reread_phase %= reread_period;

    char key[key_buffer];
    char answer[answer_buffer];
    if (inst->poll_alive > 0) {
        inst->on_phase += frames * inst->poll_alive;
        int32_t polls = inst->on_phase / poll_period;
        if (polls > inst->poll_alive) polls = inst->poll_alive;
        inst->on_phase %= poll_period;
        for (int32_t p = 0; p < polls; ++p) {
            int32_t row = -1;
            for (int32_t looked = 0; looked < count && row < 0; ++looked) {
                const int32_t candidate = inst->poll_rows[inst->on_cursor];
                inst->on_cursor = (inst->on_cursor + 1) % count;
                if (inst->on_state[candidate].load(relaxed) != -1) row = candidate;
            }
            if (row < 0) break;
            std::snprintf(key, sizeof key, "%s_on", host_param_rows()[row].key);
            if (locked_get(inst, key, answer, sizeof answer) > 0) {
                const int8_t v = std::strtol(answer, nullptr, 10) != 0 ? 1 : 0;
                if (inst->on_state[row].load(relaxed) != v + 1) {
                    inst->on_state[row].store(static_cast<int8_t>(v + 1), relaxed);
                    send_automate(inst, row, static_cast<float>(v));
                    inst->display_dirty.store(1, relaxed);
                }
            } else {
                inst->on_state[row].store(-1, relaxed);  // never polled again
                --inst->poll_alive;
            }
        }
    }

    for (int32_t r = 0; r < rereads; ++r) {
        const int32_t row = inst->poll_rows[inst->reread_cursor];
        inst->reread_cursor = (inst->reread_cursor + 1) % count;
        if (locked_get(inst, host_param_rows()[row].key, answer, sizeof answer) > 0) {
            const uint32_t hash = fnv1a(answer);
            if (hash != inst->text_hash[row].load(relaxed)) {
                inst->text_hash[row].store(hash, relaxed);
                inst->display_dirty.store(1, relaxed);
            }
        }
    }
}

// Keys the host process reports as changed outside the shell.
void poll_host_hook(plugin_instance* inst) {
    char key[answer_buffer];
    pthread_mutex_lock(&inst->lock);
    for (int32_t call = 0; call < host_param_count; ++call) {
        if (host_engine_changed(inst->engine, key, sizeof key) <= 0) break;
        key[sizeof key - 1] = '\0';
        for (int32_t row = 0; row < host_param_count; ++row) {
            if (std::strcmp(host_param_rows()[row].key, key) != 0) continue;
            inst->step_pos[row].store(-1.0f, relaxed);
            inst->refresh[row].store(1, relaxed);
            if (host_param_rows()[row].option_count > 1) inst->display_dirty.store(1, relaxed);
            break;
        }
    }
    pthread_mutex_unlock(&inst->lock);
}

}  // namespace

void send_automate(plugin_instance* inst, int32_t row, float value) {
    if (inst->host) inst->host(&inst->effect, audioMasterAutomate, row, 0, nullptr, value);
}

void send_update_display(plugin_instance* inst) {
    if (inst->host) inst->host(&inst->effect, audioMasterUpdateDisplay, 0, 0, nullptr, 0.0f);
}

void* notify_thread(void* arg) {
    auto* inst = static_cast<plugin_instance*>(arg);
    pthread_setname_np(pthread_self(), "vst-rev");
    while (!inst->stop.load(relaxed)) {
        const timespec period{0, 100000000};
        nanosleep(&period, nullptr);
        if (inst->stop.load(relaxed)) break;

        char rev[sizeof inst->last_rev];
        if (locked_get(inst, "display_rev", rev, sizeof rev) <= 0) continue;
        if (std::strcmp(rev, inst->last_rev) == 0) continue;
        std::snprintf(inst->last_rev, sizeof inst->last_rev, "%s", rev);

        for (int32_t row = 0; row < host_param_count; ++row) {
            if (!thread_reports(host_param_rows()[row])) continue;
            const float v = param_read(inst, row);
            if (std::fabs(v - inst->sent_value[row]) > 0.0001f) {
                inst->sent_value[row] = v;
                send_automate(inst, row, v);
            }
        }
    }
    return nullptr;
}

void idle_tasks(plugin_instance* inst, int32_t frames) {
    for (int32_t row = 0; row < host_param_count; ++row) {
        int32_t left = inst->hold_frames[row].load(relaxed);
        if (left <= 0) continue;
        left -= frames;
        if (left <= 0) {
            inst->hold_frames[row].store(0, relaxed);
            send_automate(inst, row, 0.0f);  // the button or list fell back
        } else {
            inst->hold_frames[row].store(left, relaxed);
        }
    }

    for (int32_t row = 0; row < host_param_count; ++row)
        if (inst->report[row].exchange(0, relaxed)) send_automate(inst, row, param_read(inst, row));

    if (inst->poll_count > 0) poll_on_states(inst, frames);

    if (host_engine_changed) poll_host_hook(inst);

    inst->refresh_frames -= frames;
    if (inst->refresh_frames <= 0) {
        inst->refresh_frames = refresh_period;
        for (int32_t row = 0; row < host_param_count; ++row)
            if (inst->refresh[row].exchange(0, relaxed)) send_automate(inst, row, param_read(inst, row));
    }

    if (inst->display_frames > 0) inst->display_frames -= frames;
    if (inst->display_dirty.load(relaxed) && inst->display_frames <= 0) {
        inst->display_dirty.store(0, relaxed);
        inst->display_frames = display_period;
        send_update_display(inst);
    }
}
