#include "shell/host_params.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <strings.h>

#include "shell/plugin_instance.h"

namespace {

constexpr int32_t key_buffer = 96;
constexpr int32_t answer_buffer = 64;
constexpr float step_tolerance = 0.001f;

float nearest(float v) { return std::round(v); }  // halves away from zero

int64_t monotonic_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool has_options(const host_param_spec& desc) { return desc.option_count > 1; }

void close_list_row(plugin_instance* inst, int32_t row) {
    inst->open_state[row].store(0.0f, relaxed);
    inst->hold_frames[row].store(1, relaxed);  // the host hears of the close at the next block
}

// Small same-direction moves are counted until there are h of them; returns
// false while the move is still held back, else sets the step in `r`.
bool hysteresis(plugin_instance* inst, int32_t row, float u, float w, int32_t h, float* r) {
    const float d = u - w;
    inst->step_pos[row].store(u, relaxed);
    float acc = inst->step_acc[row].load(relaxed);
    if ((d > 0.0f && acc < 0.0f) || (d < 0.0f && acc > 0.0f)) acc = 0.0f;
    acc += d > 0.0f ? 1.0f : -1.0f;
    if (std::fabs(acc) < static_cast<float>(h)) {
        inst->step_acc[row].store(acc, relaxed);
        return false;
    }
    inst->step_acc[row].store(0.0f, relaxed);
    *r = nearest(w) + (d > 0.0f ? 1.0f : -1.0f);
    return true;
}

void write_engine(plugin_instance* inst, int32_t row, float value) {
    char text[answer_buffer];
    param_to_text(row, value, text);
    locked_set(inst, host_param_rows()[row].key, text);
}

// Presses of a step button move its target row by `step`.
void step_button(plugin_instance* inst, int32_t row, float x) {
    const host_param_spec& desc = host_param_rows()[row];
    if (x <= 0.5f) {
        inst->display_dirty.store(1, relaxed);
        return;
    }
    const int32_t t = desc.step_target;
    if (t < host_param_count) {
        const host_param_spec& target = host_param_rows()[t];
        char answer[answer_buffer];
        if (locked_get(inst, target.key, answer, sizeof answer) > 0) {
            if (has_options(target)) {
                const int32_t n = target.option_count;
                const auto index = static_cast<int32_t>(nearest(param_from_text(t, answer) * (n - 1)));
                const auto step = static_cast<int32_t>(nearest(desc.step));
                const int32_t next = ((index + step) % n + n) % n;
                write_engine(inst, t, static_cast<float>(next) / static_cast<float>(n - 1));
                inst->report[t].store(1, relaxed);
            } else {
                float sum = static_cast<float>(std::strtod(answer, nullptr)) + desc.step;
                sum = sum < target.min ? target.min : sum > target.max ? target.max : sum;
                char text[answer_buffer];
                std::snprintf(text, sizeof text, "%g", static_cast<double>(sum));
                locked_set(inst, target.key, text);
            }
        }
    }
    inst->hold_frames[row].store(1, relaxed);
    inst->display_dirty.store(1, relaxed);
}

// Rows may hold anything an engine or a host put there: an option index past
// the list, a deferred 7 or NaN. What leaves param_read is 0..1.
float read_row(plugin_instance* inst, int32_t row) {
    if (row == 0 && inst->mode_pending.load(std::memory_order_acquire)) return inst->mode_value.load(relaxed);
    const host_param_spec& desc = host_param_rows()[row];
    if (is_list_open_row(desc)) return inst->open_state[row].load(relaxed);

    char key[key_buffer];
    char answer[answer_buffer];
    if (desc.has_on) {
        std::snprintf(key, sizeof key, "%s_on", desc.key);
        if (locked_get(inst, key, answer, sizeof answer) > 0) return std::strtol(answer, nullptr, 10) != 0 ? 1.0f : 0.0f;
    }
    if (locked_get(inst, desc.key, answer, sizeof answer) <= 0) return desc.default_value;
    return param_from_text(row, answer);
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

float param_from_text(int32_t row, const char* text) {
    if (row < 0 || row >= host_param_count || !text) return 0.0f;
    const host_param_spec& desc = host_param_rows()[row];
    const int32_t n = desc.option_count;
    if (n != 0) {
        long index = 0;
        if (std::isdigit(static_cast<unsigned char>(text[0]))) {
            index = std::strtol(text, nullptr, 10);
        } else {
            for (int32_t i = 0; i < n; ++i)
                if (strcasecmp(desc.options[i], text) == 0) index = i;  // the last equal label wins
        }
        return n > 1 ? static_cast<float>(static_cast<double>(index) / (n - 1)) : 0.0f;
    }
    if (desc.max > desc.min) {
        const double v = (std::strtod(text, nullptr) - desc.min) / (static_cast<double>(desc.max) - desc.min);
        return clamp01(static_cast<float>(v));
    }
    return 0.0f;
}

void param_to_text(int32_t row, float value, char* buffer) {
    const host_param_spec& desc = host_param_rows()[row];
    const float x = clamp01(value);
    if (desc.option_count > 0) {
        std::snprintf(buffer, answer_buffer, "%d", static_cast<int32_t>(nearest((desc.option_count - 1) * x)));
    } else if (desc.integer) {
        std::snprintf(buffer, answer_buffer, "%ld", static_cast<long>(nearest(desc.min + (desc.max - desc.min) * x)));
    } else {
        const float v = (desc.max - desc.min) * x + desc.min;
        std::snprintf(buffer, answer_buffer, "%g", static_cast<double>(v));
    }
}

float param_read(plugin_instance* inst, int32_t row) {
    if (row < 0 || row >= host_param_count) return 0.0f;
    return clamp01(read_row(inst, row));
}

float step_integer(float u, float w, float previous) {
    if (std::fabs(u - nearest(u)) <= step_tolerance) return nearest(u);
    const float d = (previous >= 0.0f && std::fabs(u - previous) < 0.5f) ? u - previous : u - w;
    if (d == 0.0f) return nearest(w);
    if (d > 0.0f) return std::ceil(u - step_tolerance);
    return std::floor(u + step_tolerance);
}

void param_write(plugin_instance* inst, int32_t row, float x, change_source source) {
    if (row < 0 || row >= host_param_count) return;
    const host_param_spec& desc = host_param_rows()[row];

    if (desc.momentary && desc.debounce_ms > 0 && x > 0.5f) {
        const int64_t now = monotonic_ms();
        const int64_t last = inst->press_ms[row].load(relaxed);
        if (last != 0 && now - last < desc.debounce_ms) return;
        inst->press_ms[row].store(now, relaxed);
    }

    if (is_list_open_row(desc)) {
        const bool open = x > 0.5f;
        inst->open_state[row].store(open ? 1.0f : 0.0f, relaxed);
        if (open)
            for (int32_t other = 0; other < host_param_count; ++other)
                if (other != row && is_list_open_row(host_param_rows()[other]) &&
                    inst->open_state[other].load(relaxed) > 0.5f)
                    close_list_row(inst, other);
        return;
    }

    if (desc.step_target >= 0) {
        step_button(inst, row, x);
        return;
    }

    float value = x;
    bool close_lists = true;
    const int32_t h = desc.hysteresis;
    if (has_options(desc)) {
        const auto steps = static_cast<float>(desc.option_count - 1);
        const float u = steps * clamp01(x);
        const float w = steps * param_read(inst, row);
        const bool off_step = std::fabs(u - nearest(u)) > step_tolerance;
        close_lists = !off_step;
        float r;
        if (h > 1 && off_step && std::fabs(u - w) < 0.5f) {
            if (!hysteresis(inst, row, u, w, h, &r)) return;
        } else {
            inst->step_acc[row].store(0.0f, relaxed);
            r = step_integer(u, w, inst->step_pos[row].load(relaxed));
            inst->step_pos[row].store(u, relaxed);
        }
        value = clamp01(r / steps);
    } else {
        if (desc.fine_gain > 1 && desc.max > desc.min && source == change_source::host) {
            const float c = param_read(inst, row);
            const float d = x - c;
            if (d != 0.0f && std::fabs(d) < 0.02f) value = clamp01(c + static_cast<float>(desc.fine_gain) * d);
        }
        if (desc.integer && desc.max > desc.min) {
            const float range = desc.max - desc.min;
            const float u = range * clamp01(value);
            const float w = range * param_read(inst, row);
            const float dead_zone = desc.dead_zone_pct > 0
                                        ? std::fmax(desc.dead_zone_pct * range / 100.0f, 0.5f)
                                        : 0.5f;
            const bool off_step = std::fabs(u - nearest(u)) > step_tolerance;
            const bool at_end = (u < step_tolerance || u > range - step_tolerance) && std::fabs(u - w) >= 0.5f;
            float r;
            if ((desc.dead_zone_pct > 0 || h > 1) && (off_step || at_end) && std::fabs(u - w) < dead_zone) {
                inst->step_pos[row].store(u, relaxed);
                if (h > 1) {
                    if (!hysteresis(inst, row, u, w, h, &r)) return;
                } else {
                    r = nearest(w) + (u > w ? 1.0f : -1.0f);
                }
            } else {
                inst->step_acc[row].store(0.0f, relaxed);
                r = step_integer(u, w, inst->step_pos[row].load(relaxed));
                inst->step_pos[row].store(u, relaxed);
            }
            value = clamp01(r / range);
        }
    }

    if (desc.has_on && inst->on_state[row].load(relaxed) != -1) {
        const int8_t wanted = value > 0.5f ? 2 : 1;
        if (inst->on_state[row].load(relaxed) == wanted) return;
        inst->on_state[row].store(wanted, relaxed);
    }

    write_engine(inst, row, value);

    if (desc.momentary && value > 0.5f)
        inst->hold_frames[row].store(desc.hold_ms > 0 ? static_cast<int32_t>(desc.hold_ms * 44.1) : 1, relaxed);
    if (close_lists)
        for (int32_t other = 0; other < host_param_count; ++other)
            if (host_param_rows()[other].list_of == row && inst->open_state[other].load(relaxed) > 0.5f)
                close_list_row(inst, other);
    if (desc.notify) inst->display_dirty.store(1, relaxed);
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
    }
    pthread_mutex_unlock(&inst->lock);
}

void nrpn_set(plugin_instance* inst, int32_t row, float x) {
    if (row < 0 || row >= host_param_count) return;
    const host_param_spec& desc = host_param_rows()[row];
    if (is_list_open_row(desc)) return;
    if (has_options(desc)) {
        const auto steps = static_cast<float>(desc.option_count - 1);
        x = nearest(steps * clamp01(x)) / steps;
    } else if (desc.integer && desc.max > desc.min) {
        const float range = desc.max - desc.min;
        x = nearest(range * clamp01(x)) / range;
    }
    set_row(inst, row, x, change_source::nrpn);
    inst->refresh[row].store(1, relaxed);  // the host did not make this change itself
}
