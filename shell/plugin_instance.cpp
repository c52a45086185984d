// The instance's own operations, which every other unit of the shell calls:
// the engine read and written under the instance lock, and the close.
#include "shell/plugin_instance.h"

#include <pthread.h>

#include <cstdlib>
#include <ctime>

int32_t locked_get(plugin_instance* inst, const char* key, char* buffer, int32_t size) {
    pthread_mutex_lock(&inst->lock);
    const int32_t n = inst->ops->engine_get_param(inst->engine, key, buffer, size);
    pthread_mutex_unlock(&inst->lock);
    return n;
}

void locked_set(plugin_instance* inst, const char* key, const char* value) {
    pthread_mutex_lock(&inst->lock);
    inst->ops->engine_set_param(inst->engine, key, value);
    pthread_mutex_unlock(&inst->lock);
}

void plugin_close(plugin_instance* inst) {
    if (inst->thread_running) {
        // The thread never calls the host, so this join waits for one row's
        // engine read at most, never for a host that waits on us.
        pthread_mutex_lock(&inst->wake_lock);
        inst->stop.store(1, relaxed);
        pthread_cond_signal(&inst->wake);
        pthread_mutex_unlock(&inst->wake_lock);
        pthread_join(inst->thread, nullptr);
    }
    if (inst->wake_ready) {
        pthread_cond_destroy(&inst->wake);
        pthread_mutex_destroy(&inst->wake_lock);
    }
    inst->ops->engine_destroy(inst->engine);
    pthread_mutex_destroy(&inst->lock);
    inst->~plugin_instance();
    std::free(inst);
}

namespace {

int64_t monotonic_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::atomic<shell_clock_fn> shell_clock{monotonic_ms};

}  // namespace

int64_t shell_now_ms() { return shell_clock.load(relaxed)(); }

shell_clock_fn shell_set_clock(shell_clock_fn clock) { return shell_clock.exchange(clock ? clock : monotonic_ms, relaxed); }
