#include "shell/host_params.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <strings.h>

#include "engine/engine_api.h"
#include "engine/param_table.h"
#include "shell/plugin_instance.h"
#include "shell/row_extras.h"
#include "shell/row_values.h"

namespace {

void close_list_row(plugin_instance* inst, int32_t row) {
    inst->open_state[row].store(0.0f, relaxed);
    inst->hold_frames[row].store(1, relaxed);  // the host hears of the close at the next block
    inst->rows_marked.store(1, std::memory_order_release);
}

// Closes the open list-open rows that `keep` is not; with keep = -1, the
// ones that open the list of row `list`.
void close_lists(plugin_instance* inst, int32_t keep, int32_t list) {
    for (int32_t other = 0; other < host_param_count; ++other) {
        const host_param_spec& desc = inst->rows[other];
        if (desc.kind != host_row_kind::list_open || other == keep) continue;
        if (list >= 0 && desc.list_of != list) continue;
        if (inst->open_state[other].load(relaxed) > 0.5f) close_list_row(inst, other);
    }
}

// The last steps of every engine write. False when the row's on/off state
// already was the wanted one and nothing was written.
bool commit(plugin_instance* inst, int32_t row, float value) {
    if (!on_state_changes(inst, row, value)) return false;
    write_engine(inst, row, value);
    if (inst->rows[row].extra.notify) inst->display_dirty.store(1, relaxed);
    return true;
}

// The step the host's position u calls for, from the engine's position w
// and the direction of the latest movement.
float follow_movement(plugin_instance* inst, int32_t row, float u, float w) {
    inst->step_acc[row].store(0.0f, relaxed);
    const float r = step_integer(u, w, inst->step_pos[row].load(relaxed));
    inst->step_pos[row].store(u, relaxed);
    return r;
}

// Opening one list closes the others; nothing reaches the engine.
void write_list_open(plugin_instance* inst, int32_t row, float x) {
    const bool open = x > 0.5f;
    inst->open_state[row].store(open ? 1.0f : 0.0f, relaxed);
    if (open) close_lists(inst, row, -1);
}

// Host values step through the options; one that lands on a step closes
// the row's list.
void write_list(plugin_instance* inst, int32_t row, float x) {
    const host_param_spec& desc = inst->rows[row];
    const auto steps = static_cast<float>(desc.option_count - 1);
    const float u = steps * clamp_unit(x);
    const float w = steps * param_read(inst, row);
    const bool off_step = std::fabs(u - nearest(u)) > step_tolerance;
    float r;
    if (desc.extra.hysteresis > 1 && off_step && std::fabs(u - w) < 0.5f) {
        if (!hysteresis_step(inst, row, u, w, &r)) return;
    } else {
        r = follow_movement(inst, row, u, w);
    }
    if (commit(inst, row, clamp_unit(r / steps)) && !off_step) close_lists(inst, -1, row);
}

// A press that follows the last accepted one within debounce_ms is a bounce
// and ignored; the host hears the button fall back after hold_ms.
void write_button(plugin_instance* inst, int32_t row, float x) {
    const host_param_spec& desc = inst->rows[row];
    if (desc.debounce_ms > 0 && x > 0.5f) {
        const int64_t now = shell_now_ms();
        const int64_t last = inst->press_ms[row].load(relaxed);
        if (last != 0 && now - last < desc.debounce_ms) return;
        inst->press_ms[row].store(now, relaxed);
    }
    if (!commit(inst, row, x) || x <= 0.5f) return;
    const int32_t hold = desc.hold_ms > 0 ? static_cast<int32_t>(int64_t{desc.hold_ms} * inst->frame_rate.load(relaxed) / 1000) : 1;
    inst->hold_frames[row].store(hold, relaxed);
    inst->rows_marked.store(1, std::memory_order_release);
}

// Every shipped value, meter and information row writes the host value as it came.
void write_value(plugin_instance* inst, int32_t row, float x, change_source source) {
    const host_param_spec& desc = inst->rows[row];
    if (desc.extra.step_target >= 0) {
        step_button(inst, row, x);
        return;
    }
    float value = fine_gain(inst, row, x, source);
    if (is_whole_number_row(desc) && !step_whole_number(inst, row, &value)) return;
    commit(inst, row, value);
}

// The host has just written the row itself: record the value it now holds
// as known, so that it is not reported back, and drop reports of older
// values. Called under the lock together with the write.
void host_wrote(plugin_instance* inst, int32_t row) {
    if (row < 0 || row >= host_param_count) return;
    inst->sent_value[row].store(param_read(inst, row), relaxed);
    inst->report[row].store(0, relaxed);
    inst->refresh[row].store(0, relaxed);
}

}  // namespace

void param_write(plugin_instance* inst, int32_t row, float x, change_source source) {
    if (row < 0 || row >= host_param_count) return;
    switch (inst->rows[row].kind) {
    case host_row_kind::list_open: write_list_open(inst, row, x); return;
    case host_row_kind::list: write_list(inst, row, x); return;
    case host_row_kind::button: write_button(inst, row, x); return;
    case host_row_kind::value:
    case host_row_kind::meter:
    case host_row_kind::info: write_value(inst, row, x, source); return;
    }
}

void apply_deferred_mode(AEffect* effect) {
    plugin_instance* inst = instance_of(effect);
    if (!inst) return;
    // The audio thread comes here every block: nothing pending, no lock.
    if (!inst->mode_pending.load(std::memory_order_acquire)) return;
    // The swap and the write under one lock: a chunk restore or a new host
    // value in between would otherwise be overwritten by this older one.
    pthread_mutex_lock(&inst->lock);
    if (inst->mode_pending.exchange(0, std::memory_order_acq_rel) != 0) {
        const float value = inst->mode_value.load(relaxed);
        const bool by_host = inst->mode_by_host.load(relaxed);
        if (std::fabs(value - inst->mode_before.load(relaxed)) > 0.000001f)
            param_write(inst, 0, value, by_host ? change_source::host : change_source::nrpn);
        if (by_host) host_wrote(inst, 0);
    }
    pthread_mutex_unlock(&inst->lock);
}

float get_parameter(AEffect* effect, int32_t index) {
    plugin_instance* inst = instance_of(effect);
    if (!inst) return 0.0f;
    if (index == 0) apply_deferred_mode(effect);
    return param_read(inst, index);
}

void set_parameter(AEffect* effect, int32_t index, float value) {
    plugin_instance* inst = instance_of(effect);
    if (inst) set_row(inst, index, value, change_source::host);
}

void set_row(plugin_instance* inst, int32_t index, float value, change_source source) {
    const bool by_host = source == change_source::host;
    pthread_mutex_lock(&inst->lock);
    if (index != 0) {
        apply_deferred_mode(&inst->effect);
        param_write(inst, index, value, source);
        if (by_host) host_wrote(inst, index);
    } else {
        // Mode changes wait for a safe point, normally the next audio block.
        // The snapshot under the lock sees any deferred write that is landing.
        if (!inst->mode_pending.load(std::memory_order_acquire)) inst->mode_before.store(param_read(inst, 0), relaxed);
        inst->mode_value.store(value, relaxed);
        inst->mode_by_host.store(by_host ? 1 : 0, relaxed);
        inst->mode_pending.store(1, std::memory_order_release);
        if (by_host) {
            inst->report[0].store(0, relaxed);  // older values: the host's own supersedes them
            inst->refresh[0].store(0, relaxed);
        }
        // The link learns at once where the instance is going (a value on a
        // step: a mode), so that it joins its bus now, not at its next call:
        // a Link Sync set on it meanwhile sets the bus's, and it shows the bus's.
        const float u = static_cast<float>(inst->rows[0].option_count - 1) * clamp_unit(value);
        if (inst->ops->engine_link_join && std::fabs(u - nearest(u)) <= step_tolerance)
            inst->ops->engine_link_join(inst->engine, static_cast<int32_t>(nearest(u)));
    }
    pthread_mutex_unlock(&inst->lock);
}

// NRPN values land on a step of a stepped row, never between two.
void nrpn_set(plugin_instance* inst, int32_t row, float x) {
    if (row < 0 || row >= host_param_count) return;
    const host_param_spec& desc = inst->rows[row];
    switch (desc.kind) {
    case host_row_kind::list_open: return;
    case host_row_kind::list: {
        const auto steps = static_cast<float>(desc.option_count - 1);
        x = nearest(steps * clamp_unit(x)) / steps;
        break;
    }
    default:
        if (is_whole_number_row(desc)) x = snap_whole_number(desc, x);
        break;
    }
    set_row(inst, row, x, change_source::nrpn);
    inst->refresh[row].store(1, relaxed);  // the host did not make this change itself
    inst->refresh_marked.store(1, std::memory_order_release);
}
