#include "shell/change_notify.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "engine/engine_api.h"
#include "engine/param_table.h"
#include "shell/host_notify.h"
#include "shell/host_params.h"
#include "shell/plugin_instance.h"
#include "shell/row_extras.h"

// Optional function of the host process; null when the process lacks it.
extern "C" __attribute__((weak, visibility("default"))) int host_engine_changed(void* engine, char* buffer, int size);

namespace {

constexpr int32_t refresh_period_frames = 1024;

// Rows the thread looks at: buttons fall back by themselves, list-open rows
// are the shell's own and on/off rows are polled.
bool thread_reports(const host_param_spec& desc) {
    return desc.kind != host_row_kind::button && desc.kind != host_row_kind::list_open && !desc.extra.has_on;
}

// Keys the host process reports as changed outside the shell.
void poll_host_hook(plugin_instance* inst) {
    char key[answer_buffer_size];
    pthread_mutex_lock(&inst->lock);
    for (int32_t call = 0; call < host_param_count; ++call) {
        if (host_engine_changed(inst->engine, key, sizeof key) <= 0) break;
        key[sizeof key - 1] = '\0';
        for (int32_t row = 0; row < host_param_count; ++row) {
            if (std::strcmp(inst->rows[row].key, key) != 0) continue;
            inst->step_pos[row].store(-1.0f, relaxed);
            inst->refresh[row].store(1, relaxed);
            inst->refresh_marked.store(1, std::memory_order_release);
            if (has_options(inst->rows[row])) inst->display_dirty.store(1, relaxed);
            break;
        }
    }
    pthread_mutex_unlock(&inst->lock);
}

// Reads and records under the lock, so that a host write of the row cannot
// fall between the two; the host itself is called without it.
void send_current(plugin_instance* inst, int32_t row) {
    pthread_mutex_lock(&inst->lock);
    const float v = param_read(inst, row);
    inst->sent_value[row].store(v, relaxed);
    pthread_mutex_unlock(&inst->lock);
    call_host_automate(inst, row, v);
}

// Sleeps ms milliseconds; false once close asked the thread to end.
bool wait_period(plugin_instance* inst, int32_t ms) {
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000;
    if (deadline.tv_nsec >= 1000000000) {
        deadline.tv_nsec -= 1000000000;
        ++deadline.tv_sec;
    }
    pthread_mutex_lock(&inst->wake_lock);
    while (!inst->stop.load(relaxed))
        if (pthread_cond_timedwait(&inst->wake, &inst->wake_lock, &deadline) != 0) break;  // timed out
    const bool go_on = !inst->stop.load(relaxed);
    pthread_mutex_unlock(&inst->wake_lock);
    return go_on;
}

// A project full of instances the host does not process would otherwise
// wake every one of them ten times a second for nothing: after a second
// with no process call and nothing changed, the thread polls once a second
// until either happens again.
constexpr int32_t poll_ms = 100;
constexpr int32_t idle_polls_per_poll = 10;  // an idle thread polls every 1000 ms
constexpr int32_t polls_before_idle = 10;
std::atomic<int32_t> period_ms{poll_ms};


// A monotonic clock, so that a change of the wall clock neither stretches nor
// cuts short the thread's 100 ms wait.
bool init_wake(plugin_instance* inst) {
    pthread_condattr_t attr;
    if (pthread_condattr_init(&attr) != 0) return false;
    bool ok = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) == 0 && pthread_cond_init(&inst->wake, &attr) == 0;
    pthread_condattr_destroy(&attr);
    if (ok && pthread_mutex_init(&inst->wake_lock, nullptr) != 0) {
        pthread_cond_destroy(&inst->wake);
        ok = false;
    }
    return ok;
}

}  // namespace

// The thread must not inherit a host audio thread's real-time policy.
bool notify_start(plugin_instance* inst) {
    inst->wake_ready = init_wake(inst) ? 1 : 0;
    if (!inst->wake_ready) return false;  // without its wake-up the thread could not be stopped promptly
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    sched_param param{};
    param.sched_priority = 0;
    pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&attr, SCHED_OTHER);
    pthread_attr_setschedparam(&attr, &param);
    const bool ok = pthread_create(&inst->thread, &attr, notify_thread, inst) == 0;
    pthread_attr_destroy(&attr);
    return ok;
}


// The thread only finds what moved; the audio thread's idle tasks tell the
// host. A thread that called the host could be stuck there while the host
// waits in effClose for it.
void notify_set_poll_ms(int32_t ms) { period_ms.store(ms > 0 ? ms : poll_ms, relaxed); }

void* notify_thread(void* arg) {
    auto* inst = static_cast<plugin_instance*>(arg);
    pthread_setname_np(pthread_self(), "vst-rev");
    uint32_t calls_seen = inst->process_calls.load(relaxed);
    int32_t quiet_polls = 0;
    for (;;) {
        const int32_t period = period_ms.load(relaxed);
        if (!wait_period(inst, quiet_polls >= polls_before_idle ? idle_polls_per_poll * period : period)) break;
        const uint32_t calls = inst->process_calls.load(relaxed);
        const bool processed = calls != calls_seen;
        calls_seen = calls;
        char rev[sizeof inst->last_rev];
        const bool moved =
            locked_get(inst, "display_rev", rev, sizeof rev) > 0 && std::strcmp(rev, inst->last_rev) != 0;
        if (processed || moved)
            quiet_polls = 0;
        else if (quiet_polls < polls_before_idle)
            ++quiet_polls;
        if (!moved) continue;
        std::snprintf(inst->last_rev, sizeof inst->last_rev, "%s", rev);

        for (int32_t row = 0; row < host_param_count && !inst->stop.load(relaxed); ++row) {
            if (!thread_reports(inst->rows[row])) continue;
            // Under the lock, so that a host write and its record of what the
            // host knows are seen together or not at all.
            pthread_mutex_lock(&inst->lock);
            // A deferred mode is the value of whoever set it: the host knows
            // its own, and an NRPN change has its refresh.
            const bool deferred = row == 0 && inst->mode_pending.load(std::memory_order_acquire);
            if (!deferred && std::fabs(param_read(inst, row) - inst->sent_value[row].load(relaxed)) > 0.0001f) {
                inst->report[row].store(1, relaxed);
                inst->rows_marked.store(1, std::memory_order_release);
            }
            pthread_mutex_unlock(&inst->lock);
        }
    }
    return nullptr;
}

// The rows' holds and reports; returns whether a hold still runs.
static bool scan_marked_rows(plugin_instance* inst, int32_t frames) {
    bool holding = false;
    for (int32_t row = 0; row < host_param_count; ++row) {
        int32_t left = inst->hold_frames[row].load(relaxed);
        if (left <= 0) continue;
        left -= frames;
        if (left <= 0) {
            inst->hold_frames[row].store(0, relaxed);
            send_automate(inst, row, 0.0f);  // the button or list fell back
        } else {
            inst->hold_frames[row].store(left, relaxed);
            holding = true;
        }
    }

    // A plain load first: an exchange is a locked instruction, and rows are
    // rarely marked.
    for (int32_t row = 0; row < host_param_count; ++row)
        if (inst->report[row].load(relaxed) && inst->report[row].exchange(0, relaxed)) send_current(inst, row);
    return holding;
}

void idle_tasks(plugin_instance* inst, int32_t frames) {
    // Cleared before the scan: a row marked meanwhile is scanned next call.
    if (inst->rows_marked.load(relaxed) && inst->rows_marked.exchange(0, std::memory_order_acquire) &&
        scan_marked_rows(inst, frames))
        inst->rows_marked.store(1, relaxed);

    if (inst->poll_count > 0) poll_on_states(inst, frames);

    if (host_engine_changed) poll_host_hook(inst);

    inst->refresh_frames -= frames;
    // Cleared before the scan, as rows_marked: a row marked meanwhile waits a period.
    if (inst->refresh_frames <= 0) {
        inst->refresh_frames = refresh_period_frames;
        if (inst->refresh_marked.load(relaxed) && inst->refresh_marked.exchange(0, std::memory_order_acquire))
            for (int32_t row = 0; row < host_param_count; ++row)
                if (inst->refresh[row].load(relaxed) && inst->refresh[row].exchange(0, relaxed))
                    send_current(inst, row);
    }

    if (inst->display_frames > 0) inst->display_frames -= frames;
    if (inst->display_dirty.load(relaxed) && inst->display_frames <= 0) {
        inst->display_dirty.store(0, relaxed);
        inst->display_frames = inst->frame_rate.load(relaxed) / 20;  // at most one redraw per 50 ms
        send_update_display(inst);
    }
}
