/*
 * Creates a plugin instance for each call of the host's entry point and returns the AEffect at its
 * head, through which the host's later calls come in. The engine's function table is cached for
 * later instances, while the lock, engine and notification thread belong to one instance. Creation
 * goes from record to lock to engine to thread, and a failure up to the engine undoes the earlier
 * steps and returns null.
 */
#include <pthread.h>

#include <cstdlib>
#include <new>
#include <zw_version.h>

#include "shell/audio_bridge.h"
#include "shell/change_notify.h"
#include "shell/dispatcher.h"
#include "shell/host_params.h"
#include "shell/plugin_instance.h"
#include "shell/row_extras.h"

namespace {

// Filled by the first VSTPluginMain that obtains it, never cleared; concurrent
// first calls all store the same table.
std::atomic<const engine_ops*> cached_ops{nullptr};

bool init_lock(pthread_mutex_t* lock) {
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0) return false;
    // set_row holds the lock when it calls apply_deferred_mode, which may take it again; a plain
    // mutex would deadlock there.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT);
    const bool ok = pthread_mutex_init(lock, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
    return ok;
}

void fill_effect(plugin_instance* inst) {
    AEffect& fx = inst->effect;
    fx.magic = kEffectMagic;
    fx.dispatcher = dispatcher;
    fx.process = process_accumulating;
    fx.setParameter = set_parameter;
    fx.getParameter = get_parameter;
    fx.numPrograms = 1;
    fx.numParams = host_param_count;
    fx.numInputs = 2;
    fx.numOutputs = 2;
    fx.flags = effFlagsCanReplacing | effFlagsProgramChunks;  // no editor
    fx.initialDelay = 0;  // the bridge reports its delay once it knows the block size
    fx.object = inst;
    fx.uniqueID = four_cc('Z', 't', 'W', 'p');
    fx.version = ZW_VERSION_NUMBER;
    fx.processReplacing = process_replacing;
    fx.processDoubleReplacing = nullptr;
}

}  // namespace

const engine_ops* shell_engine_ops() { return cached_ops.load(std::memory_order_acquire); }

// Null makes the next VSTPluginMain fetch the engine's own table again; existing instances keep
// their ops.
void shell_install_engine_ops(const engine_ops* ops) { cached_ops.store(ops, std::memory_order_release); }

extern "C" AEffect* VSTPluginMain(audioMasterCallback host) {
    const engine_ops* ops = cached_ops.load(std::memory_order_acquire);
    if (!ops) {
        ops = engine_get_ops();
        cached_ops.store(ops, std::memory_order_release);
    }
    // engine_link_join is not required here, because set_row tests it before calling.
    if (!ops || !ops->engine_render || !ops->engine_call_begin || !ops->engine_publish || !ops->engine_link_wait ||
        !ops->engine_render_keyed || !ops->engine_link_delay)
        return nullptr;

    // plugin_close ends the record with an explicit destructor call and std::free, so it must come
    // from calloc, not plain new.
    void* memory = std::calloc(1, sizeof(plugin_instance));
    if (!memory) return nullptr;
    auto* inst = new (memory) plugin_instance();
    inst->ops = ops;
    inst->rows = shell_param_rows();

    if (!init_lock(&inst->lock)) {
        inst->~plugin_instance();
        std::free(memory);
        return nullptr;
    }
    inst->engine = ops->engine_create(nullptr);
    if (!inst->engine) {
        pthread_mutex_destroy(&inst->lock);
        inst->~plugin_instance();
        std::free(memory);
        return nullptr;
    }

    build_poll_rows(inst);
    inst->host = host;
    inst->out_pos = block_frames;
    inst->last_position = INT64_MIN;
    inst->call_needs = engine_needs_all;
    // 0 is a real position and value, so -1 marks "none yet".
    for (int32_t row = 0; row < host_param_count; ++row) {
        inst->step_pos[row].store(-1.0f, relaxed);
        inst->sent_value[row].store(-1.0f, relaxed);
    }
    inst->nrpn_number.store(-1, relaxed);
    inst->frame_rate.store(engine_sample_rate, relaxed);

    // A failed start still yields an instance; plugin_close then skips the join.
    inst->thread_running = notify_start(inst) ? 1 : 0;
    fill_effect(inst);
    return &inst->effect;
}
