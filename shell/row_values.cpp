/*
 * Converts between the host's 0..1 and the engine's text. Reads go through param_read, which picks
 * the source of the value and clamps it; writes go through param_to_text and then to the row's
 * key. The two text conversions must stay inverse to each other, as a value written by one is read
 * back by the other.
 */
#include "shell/row_values.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <strings.h>

#include "engine/engine_api.h"
#include "engine/param_table.h"
#include "shell/plugin_instance.h"

namespace {

// Rows may hold anything an engine or a host put there: an option index past
// the list, a deferred 7 or NaN. What leaves param_read is 0..1.
float read_row(plugin_instance* inst, int32_t row) {
    // While a mode change is pending, its value is answered in place of the engine's. The acquire
    // load comes first so that mode_value is at least as new as the flag.
    if (row == 0 && inst->mode_pending.load(std::memory_order_acquire)) return inst->mode_value.load(relaxed);
    const host_param_spec& desc = inst->rows[row];
    if (desc.kind == host_row_kind::list_open) return inst->open_state[row].load(relaxed);

    float on;
    // An answered on key takes precedence over the row's own key; without an answer the read goes
    // on below.
    if (desc.extra.has_on && read_on_key(inst, desc, &on)) return on;
    char answer[answer_buffer_size];
    if (locked_get(inst, desc.key, answer, sizeof answer) <= 0) return desc.default_value;
    return param_from_text(desc, answer);
}

}  // namespace

bool read_on_key(plugin_instance* inst, const host_param_spec& desc, float* on) {
    char key[key_buffer_size];
    char answer[answer_buffer_size];
    std::snprintf(key, sizeof key, "%s_on", desc.key);
    if (locked_get(inst, key, answer, sizeof answer) <= 0) return false;
    *on = std::strtol(answer, nullptr, 10) != 0 ? 1.0f : 0.0f;
    return true;
}

float param_from_text(const host_param_spec& desc, const char* text) {
    if (!text) return 0.0f;
    const int32_t n = desc.option_count;
    if (n != 0) {
        long index = 0;
        // A leading digit means an index, anything else a label; an unknown label gives option 0.
        // The cast is needed because isdigit is undefined for negative char values.
        if (std::isdigit(static_cast<unsigned char>(text[0]))) {
            index = std::strtol(text, nullptr, 10);
        } else {
            for (int32_t i = 0; i < n; ++i)
                if (strcasecmp(desc.options[i], text) == 0) index = i;  // the last equal label wins
        }
        // Option 2 of 4 gives 2 / 3. An index past the list gives more than 1, which param_read
        // clamps.
        return n > 1 ? static_cast<float>(static_cast<double>(index) / (n - 1)) : 0.0f;
    }
    if (desc.max > desc.min) {
        // With a range of -24..0, "-6" gives 18 / 24 = 0.75.
        const double v = (std::strtod(text, nullptr) - desc.min) / (static_cast<double>(desc.max) - desc.min);
        return clamp_unit(static_cast<float>(v));
    }
    return 0.0f;
}

void param_to_text(const host_param_spec& desc, float value, char* buffer) {
    const float x = clamp_unit(value);
    if (desc.option_count > 0) {
        std::snprintf(buffer, answer_buffer_size, "%d", static_cast<int32_t>(nearest((desc.option_count - 1) * x)));
    } else if (desc.extra.integer) {
        // Rounded after min is added: for -24..24, 0.3 gives -9.6 and so "-10".
        std::snprintf(buffer, answer_buffer_size, "%ld", static_cast<long>(nearest(desc.min + (desc.max - desc.min) * x)));
    } else {
        const float v = (desc.max - desc.min) * x + desc.min;
        std::snprintf(buffer, answer_buffer_size, "%g", static_cast<double>(v));
    }
}

void write_engine(plugin_instance* inst, int32_t row, float value) {
    char text[answer_buffer_size];
    param_to_text(inst->rows[row], value, text);
    locked_set(inst, inst->rows[row].key, text);
}

float param_read(plugin_instance* inst, int32_t row) {
    if (row < 0 || row >= host_param_count) return 0.0f;
    return clamp_unit(read_row(inst, row));
}

float step_integer(float u, float w, float previous) {
    if (std::fabs(u - nearest(u)) <= step_tolerance) return nearest(u);
    // The direction comes from the previous move if that was under half a step away, otherwise
    // from the engine's position. For u = 5.3, a previous 5.1 means up and gives 6, a previous 5.6
    // means down and gives 5.
    const float d = (previous >= 0.0f && std::fabs(u - previous) < 0.5f) ? u - previous : u - w;
    if (d == 0.0f) return nearest(w);
    if (d > 0.0f) return std::ceil(u - step_tolerance);
    return std::floor(u + step_tolerance);
}
