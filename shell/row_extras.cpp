/*
 * Keeps engine, host and display in step for rows with special rules. On the block path,
 * build_poll_rows must have filled the list before poll_on_states walks it, with two cursors that
 * carry on from block to block. On the change path, values are magnified, stepped or held back,
 * judged against the row's present value from param_read. Both paths share on_state, where -1
 * marks a key that gave no answer, 1 is off and 2 is on.
 */
#include "shell/row_extras.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "engine/engine_api.h"
#include "engine/param_table.h"
#include "shell/host_notify.h"
#include "shell/plugin_instance.h"
#include "shell/row_values.h"

namespace {


// Host moves smaller than this are magnified by fine_gain.
constexpr float fine_move = 0.02f;

// FNV-1a: the byte is mixed in before the multiplication, and the product wraps at 32 bits. An
// empty text gives the start value.
uint32_t fnv1a(const char* text) {
    uint32_t hash = 2166136261u;
    for (const char* c = text; *c; ++c) {
        hash ^= static_cast<uint8_t>(*c);
        hash *= 16777619u;
    }
    return hash;
}

// The next listed row still answering its on key, from on_cursor on; -1 for none.
int32_t next_live_row(plugin_instance* inst) {
    // One full turn of the list at most, so the search ends even when no row is alive. The cursor
    // moves on before the row is returned, which gives the rows equal turns.
    for (int32_t looked = 0; looked < inst->poll_count; ++looked) {
        const int32_t candidate = inst->poll_rows[inst->on_cursor];
        inst->on_cursor = (inst->on_cursor + 1) % inst->poll_count;
        if (inst->on_state[candidate].load(relaxed) != -1) return candidate;
    }
    return -1;
}

void poll_on_key(plugin_instance* inst, int32_t row) {
    float on;
    if (!read_on_key(inst, inst->rows[row], &on)) {
        // This mark and the lower poll_alive belong together: next_live_row skips by the one,
        // poll_on_states sets its pace by the other.
        inst->on_state[row].store(-1, relaxed);  // never polled again
        --inst->poll_alive;
        return;
    }
    const auto state = static_cast<int8_t>(on > 0.5f ? 2 : 1);
    // A change that on_state_changes recorded beforehand stops here once the engine answers the
    // same, so the host is not sent its own change back.
    if (inst->on_state[row].load(relaxed) == state) return;
    inst->on_state[row].store(state, relaxed);
    send_automate(inst, row, on);
    inst->display_dirty.store(1, relaxed);
}

// A row's text that changed since the last look asks for a redraw.
void reread(plugin_instance* inst, int32_t row) {
    char answer[answer_buffer_size];
    // Without an answer the old hash stays, so a failed read asks for no redraw.
    if (locked_get(inst, inst->rows[row].key, answer, sizeof answer) <= 0) return;
    const uint32_t hash = fnv1a(answer);
    if (hash == inst->text_hash[row].load(relaxed)) return;
    inst->text_hash[row].store(hash, relaxed);
    inst->display_dirty.store(1, relaxed);
}

}  // namespace

void build_poll_rows(plugin_instance* inst) {
    int32_t count = 0;
    // A no_poll row is left out of the list, so it is neither polled nor re-read.
    for (int32_t row = 0; row < host_param_count; ++row)
        if (inst->rows[row].extra.has_on && !inst->rows[row].extra.no_poll)
            inst->poll_rows[count++] = static_cast<int16_t>(row);
    inst->poll_count = count;
    inst->poll_alive = count;
}

// No call handles more rows than the list holds.
void poll_on_states(plugin_instance* inst, int32_t frames) {
    // Each listed row is polled about every 10 ms and re-read about every 100 ms.
    const int32_t rate = inst->frame_rate.load(relaxed);
    const int32_t poll_period_frames = rate / 100;
    const int32_t reread_period_frames = rate / 10;
    const int32_t count = inst->poll_count;
    inst->reread_phase += frames * count;
    int32_t rereads = inst->reread_phase / reread_period_frames;
    if (rereads > count) rereads = count;
    // The remainder carries over to the next block, but re-reads cut off by the cap are dropped,
    // not made up later.
    inst->reread_phase %= reread_period_frames;

    if (inst->poll_alive > 0) {
        // Time is counted in frames times live rows. At 48000 Hz a poll costs 480: 3 live rows and
        // 256 frames add 768, so one poll is due and 288 stays.
        inst->on_phase += frames * inst->poll_alive;
        int32_t polls = inst->on_phase / poll_period_frames;
        if (polls > inst->poll_alive) polls = inst->poll_alive;
        inst->on_phase %= poll_period_frames;
        for (int32_t p = 0; p < polls; ++p) {
            const int32_t row = next_live_row(inst);
            if (row < 0) break;
            poll_on_key(inst, row);
        }
    }

    // With an empty list rereads is 0, so the modulo by count is not reached.
    for (int32_t r = 0; r < rereads; ++r) {
        const int32_t row = inst->poll_rows[inst->reread_cursor];
        inst->reread_cursor = (inst->reread_cursor + 1) % count;
        reread(inst, row);
    }
}

bool on_state_changes(plugin_instance* inst, int32_t row, float value) {
    if (!inst->rows[row].extra.has_on || inst->on_state[row].load(relaxed) == -1) return true;
    // The threshold must match the one in poll_on_key, or the next poll would take the written
    // state for a change.
    const int8_t wanted = value > 0.5f ? 2 : 1;
    if (inst->on_state[row].load(relaxed) == wanted) return false;
    inst->on_state[row].store(wanted, relaxed);
    return true;
}

// A list target moves by whole options and wraps at both ends; a value
// target moves by `step` within its range.
void step_button(plugin_instance* inst, int32_t row, float x) {
    const host_param_spec& desc = inst->rows[row];
    if (x <= 0.5f) {
        inst->display_dirty.store(1, relaxed);
        return;
    }
    const int32_t t = desc.extra.step_target;
    char answer[answer_buffer_size];
    if (t < host_param_count && locked_get(inst, inst->rows[t].key, answer, sizeof answer) > 0) {
        const host_param_spec& target = inst->rows[t];
        if (has_options(target)) {
            const int32_t n = target.option_count;
            // param_from_text answers index / (n - 1); this undoes it, and rounding removes the
            // float error.
            const auto index = static_cast<int32_t>(nearest(param_from_text(target, answer) * (n - 1)));
            const auto step = static_cast<int32_t>(nearest(desc.extra.step));
            // The remainder of a negative number is negative in C++, hence the added n. With 4
            // options, index 0 and step -1: -1 + 4 gives 3, the last option.
            const int32_t next = ((index + step) % n + n) % n;
            write_engine(inst, t, static_cast<float>(next) / static_cast<float>(n - 1));
            // The relaxed store comes before the release store, so a thread that reads rows_marked
            // with acquire also sees which row to report.
            inst->report[t].store(1, relaxed);
            inst->rows_marked.store(1, std::memory_order_release);
        } else {
            float sum = static_cast<float>(std::strtod(answer, nullptr)) + desc.extra.step;
            // Limits are in the engine's own units here, not 0..1: with max 10, 9.5 plus a step of
            // 1 ends at 10.
            sum = sum < target.min ? target.min : sum > target.max ? target.max : sum;
            char text[answer_buffer_size];
            std::snprintf(text, sizeof text, "%g", static_cast<double>(sum));
            locked_set(inst, target.key, text);
        }
    }
    inst->hold_frames[row].store(1, relaxed);
    inst->rows_marked.store(1, std::memory_order_release);
    inst->display_dirty.store(1, relaxed);
}

float fine_gain(plugin_instance* inst, int32_t row, float x, change_source source) {
    const host_param_spec& desc = inst->rows[row];
    if (desc.extra.fine_gain <= 1 || !(desc.max > desc.min) || source != change_source::host) return x;
    const float c = param_read(inst, row);
    const float d = x - c;
    // Written as a negation so that a NaN distance also returns x unchanged. With a gain of 4, a
    // move from 0.5 to 0.51 becomes 0.54.
    if (d == 0.0f || !(std::fabs(d) < fine_move)) return x;
    return clamp_unit(c + static_cast<float>(desc.extra.fine_gain) * d);
}

bool hysteresis_step(plugin_instance* inst, int32_t row, float u, float w, float* r) {
    const float d = u - w;
    inst->step_pos[row].store(u, relaxed);
    float acc = inst->step_acc[row].load(relaxed);
    // A turn of direction starts the count afresh. With hysteresis 3, two moves up are held back
    // and the third steps; up, up, down leaves the count at -1.
    if ((d > 0.0f && acc < 0.0f) || (d < 0.0f && acc > 0.0f)) acc = 0.0f;
    acc += d > 0.0f ? 1.0f : -1.0f;
    if (std::fabs(acc) < static_cast<float>(inst->rows[row].extra.hysteresis)) {
        inst->step_acc[row].store(acc, relaxed);
        return false;
    }
    inst->step_acc[row].store(0.0f, relaxed);
    *r = nearest(w) + (d > 0.0f ? 1.0f : -1.0f);
    return true;
}

// Inside the dead zone, a move off a step or at an end of the range goes
// one step its way (or waits for hysteresis); elsewhere the stepping of
// list rows applies.
bool step_whole_number(plugin_instance* inst, int32_t row, float* value) {
    // The range is a divisor below, so max must be above min, as is_whole_number_row checks.
    const host_param_spec& desc = inst->rows[row];
    const int32_t h = desc.extra.hysteresis;
    const int32_t dead_zone_pct = desc.extra.dead_zone_pct;
    const float range = desc.max - desc.min;
    const float u = range * clamp_unit(*value);
    const float w = range * param_read(inst, row);
    // The zone is a percentage of the range but at least half a step: for a range of 48, 2 % gives
    // 0.96, while 1 % gives 0.48 and is raised to 0.5.
    const float dead_zone = dead_zone_pct > 0 ? std::fmax(dead_zone_pct * range / 100.0f, 0.5f) : 0.5f;
    const bool off_step = std::fabs(u - nearest(u)) > step_tolerance;
    const bool at_end = (u < step_tolerance || u > range - step_tolerance) && std::fabs(u - w) >= 0.5f;
    float r;
    if ((dead_zone_pct > 0 || h > 1) && (off_step || at_end) && std::fabs(u - w) < dead_zone) {
        inst->step_pos[row].store(u, relaxed);
        if (h > 1) {
            if (!hysteresis_step(inst, row, u, w, &r)) return false;
        } else {
            r = nearest(w) + (u > w ? 1.0f : -1.0f);
        }
    } else {
        inst->step_acc[row].store(0.0f, relaxed);
        // step_integer needs the position of the previous move, so step_pos is read before u
        // replaces it.
        r = step_integer(u, w, inst->step_pos[row].load(relaxed));
        inst->step_pos[row].store(u, relaxed);
    }
    *value = clamp_unit(r / range);
    return true;
}

// Needs max above min. With a range of 12, 0.3 lies at 3.6, goes to 4 and returns as 0.333.
float snap_whole_number(const host_param_spec& desc, float x) {
    const float range = desc.max - desc.min;
    return nearest(range * clamp_unit(x)) / range;
}
