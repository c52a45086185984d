#include "engine/param_access.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "engine/display_texts.h"
#include "engine/engine_api.h"
#include "engine/duck_engine.h"
#include "engine/param_mapping.h"
#include "engine/state_string.h"
#include "link/link.h"
#include "render/peak_meter.h"
#include "render/render_loop.h"

namespace {

// An all-digit text (one leading '-' allowed) is an index; anything else an option name.
double parse_choice(int32_t row, const char* text) {
    const char* digits = text[0] == '-' ? text + 1 : text;
    // A lone "-" or an empty text holds no digit, so it is looked up as an option name.
    bool all_digits = digits[0] != '\0';
    for (const char* c = digits; *c; ++c)
        if (*c < '0' || *c > '9') all_digits = false;
    const int32_t last = param_option_count(row) - 1;
    if (all_digits) {
        const auto index = static_cast<int32_t>(static_cast<uint32_t>(std::strtol(text, nullptr, 10)));
        // The index is held to the row's options: with four of them, "-3" gives 0 and "9" gives 3.
        return index < 0 ? 0.0 : index > last ? last : index;
    }
    const int32_t index = param_option_index(row, text);
    // An unknown name selects the row's default, not the value held before.
    return index >= 0 ? index : param_table[row].default_value;
}

// strtod gives 0 for a text without a number. Not-a-number keeps the old value,
// so a garbage text can never make a setting unusable.
double parse_unit(const char* text, double old) {
    const double v = std::strtod(text, nullptr);
    if (std::isnan(v)) return old;
    return clamp_unit(v);
}

double parse_toggle(const char* text, double old) {
    if (strcasecmp(text, "on") == 0 || strcasecmp(text, "true") == 0) return 1.0;
    if (strcasecmp(text, "off") == 0 || strcasecmp(text, "false") == 0) return 0.0;
    // Numbers are stored unrounded: "0.7" stays 0.7, which apply_params takes as on. A word such
    // as "yes" holds no number and gives 0.
    return parse_unit(text, old);
}

// Keeps a slope choice and its 0..1 mirror in agreement after either was set.
void couple_slopes(duck_engine* e, int32_t row) {
    double* v = e->param_values;
    int32_t curve = -1, mirror = -1;
    if (row == row_lp_curve || row == row_lp_crv) curve = row_lp_curve, mirror = row_lp_crv;
    if (row == row_hp_curve || row == row_hp_crv) curve = row_hp_curve, mirror = row_hp_crv;
    if (curve < 0) return;

    const int32_t s = slope_of_mirror(v[mirror]);
    if (row == mirror) {
        if (static_cast<int32_t>(v[curve]) != s) {
            v[curve] = s;
            // The caller's apply_params ran while the old slope was still stored, so the new one
            // has to be pushed again.
            apply_params(e);
            ++e->change_counter;
        }
    } else if (v[curve] != s) {
        // Reached only when the mirror rounds to another slope, so setting the same slope again
        // leaves an unrounded mirror value alone. apply_params does not read the mirror, so no
        // second push is needed.
        v[mirror] = v[curve] / slope_last_index;
        ++e->change_counter;
    }
}

// Segment n (1..4) of an envelope picture index: one of the four reads below 1.
double picture_segment(int32_t index, int32_t n) {
    // Unsigned subtraction turns an index before the segment into a huge number, so the one
    // compare below rejects both sides. Index 200 gives 40 / 160 = 0.25 in segment 2 and 1.0 in
    // the other three.
    const uint32_t d = static_cast<uint32_t>(index) - static_cast<uint32_t>(160 * (n - 1));
    return d < 160 ? d / 160.0 : 1.0;
}

double db_index_readout(float db) { return quantise_db(db).index / 86.0; }
double db_tenths_readout(float db) { return quantise_db(db).tenths / 10.0; }

// The offset of 2 keeps figures down to -2 from reading negative: -2 reads 0.000 and 7 reads
// 0.009.
double link_readout(const duck_engine* e, int32_t figure) { return (e->render.link_figures[figure] + 2) / 1000.0; }

double readout(const duck_engine* e, int32_t row) {
    switch (row) {
    case row_m_in_l: return peak_meter_norm(&e->render.in_meter, 0);
    case row_m_in_r: return peak_meter_norm(&e->render.in_meter, 1);
    case row_m_duck: {
        // Full scale is 60 dB of ducking, so 15 dB reads 0.25.
        const float c = e->render.duck_smoothed_db / 60.0f;
        return c < 0.0f ? 0.0f : c > 1.0f ? 1.0f : c;
    }
    case row_m_out_l: return peak_meter_norm(&e->render.out_meter, 0);
    case row_m_out_r: return peak_meter_norm(&e->render.out_meter, 1);
    case row_in_db_i: return db_index_readout(e->render.in_hold.held_db);
    case row_in_db_t: return db_tenths_readout(e->render.in_hold.held_db);
    // The hold keeps ducking as a positive amount; negated, 12 dB of it is quantised as -12 dB.
    case row_dk_db_i: return db_index_readout(-e->render.duck_hold.held_db);
    case row_dk_db_t: return db_tenths_readout(-e->render.duck_hold.held_db);
    case row_out_db_i: return db_index_readout(e->render.out_hold.held_db);
    case row_out_db_t: return db_tenths_readout(e->render.out_hold.held_db);
    case row_lp_view: return e->lp_view_index / 200.0;
    case row_hp_view: return e->hp_view_index / 200.0;
    case row_env_atk1: case row_env_atk2: case row_env_atk3: case row_env_atk4:
        // The segment number comes from the row's distance to the first one, so the four rows must
        // stay adjacent and in order.
        return picture_segment(e->env_atk_index, row - row_env_atk1 + 1);
    case row_env_rel1: case row_env_rel2: case row_env_rel3: case row_env_rel4:
        return picture_segment(e->env_rel_index, row - row_env_rel1 + 1);
    case row_m_bus_l: return peak_meter_norm(&e->render.bus_meter, 0);
    case row_m_bus_r: return peak_meter_norm(&e->render.bus_meter, 1);
    case row_bus_db_i: return db_index_readout(e->render.bus_hold.held_db);
    case row_bus_db_t: return db_tenths_readout(e->render.bus_hold.held_db);
    case row_t_link: case row_t_send: case row_t_same:
    case row_t_late: case row_t_none: case row_t_saved:
        // The same distance picks the link figure here: these six rows must keep the order of
        // link_figures.
        return link_readout(e, row - row_t_link);
    case row_dsp_load: return (e->render.load.dsp_load % 1000) / 1000.0;
    case row_dsp_peak: return (e->render.load.dsp_peak % 1000) / 1000.0;
    case row_overloads: return (static_cast<uint32_t>(e->render.load.overloads) % 1000u) / 1000.0;
    default: return 0.0;  // build
    }
}

}  // namespace

int32_t engine_set_param(duck_engine* e, const char* key, const char* value) {
    if (!e || !key) return engine_set_no_engine;
    if (!value) value = "";
    if (std::strcmp(key, "state") == 0) {
        if (load_state(e, value) != state_load::loaded) return engine_set_refused;
        e->render.join_mode = 0;  // the state's mode, not one on its way
        prepare_link_scope(e);
        agree_link_sync(e);
        // A state's Link Sync is for the bus it puts the instance on: on
        // none (SELECT), it waits for no later bus.
        e->render.sync_chosen = 0;
        return engine_set_done;
    }

    const int32_t row = param_find(key);
    if (row < 0) return engine_set_refused;
    double* v = e->param_values;
    switch (param_table[row].kind) {
    case meter: return engine_set_done;
    case info: return engine_set_refused;
    case action:
        if (std::strtod(value, nullptr) >= 0.5) {
            e->render.load.dsp_peak = e->render.load.dsp_load;
            e->render.load.overloads = 0;
            ++e->change_counter;
            return engine_set_done;
        }
        return engine_set_done;
    case choice: {
        const double old = v[row];
        v[row] = parse_choice(row, value);
        apply_params(e);
        if (v[row] != old) ++e->change_counter;
        break;
    }
    case continuous:
        v[row] = parse_unit(value, v[row]);
        apply_params(e);
        break;
    case toggle: {
        const double old = v[row];
        v[row] = parse_toggle(value, old);
        apply_params(e);
        if (v[row] != old) ++e->change_counter;
        break;
    }
    }
    couple_slopes(e, row);
    update_views(e);
    if (row == row_t_sync) e->render.sync_chosen |= link_chose_sync;
    if (row == row_lookahead) e->render.sync_chosen |= link_chose_lookahead;
    if (row == row_mode) e->render.join_mode = 0;  // landed
    if (row == row_t_scope) prepare_link_scope(e);
    if (row == row_t_sync || row == row_lookahead || row == row_mode || row == row_bus) agree_link_sync(e);
    return engine_set_done;
}

int32_t engine_get_param(duck_engine* e, const char* key, char* buffer, int32_t size) {
    if (!e || !key || !buffer || size <= 0) return 0;
    const auto n = static_cast<size_t>(size);
    // Another instance may have set the bus's Link Sync since this one's
    // last call: it shows, is saved and is told as the bus holds it now.
    if (std::strncmp(key, "t_sync", 6) == 0 || std::strcmp(key, "display_rev") == 0 || std::strcmp(key, "state") == 0)
        agree_link_sync(e);
    if (std::strcmp(key, "display_rev") == 0) return std::snprintf(buffer, n, "%u", e->change_counter);
    // Where Link Scope USER's segment lies, and what became of it.
    if (std::strcmp(key, "link_segment") == 0) return link_user_describe(buffer, size);
    if (std::strcmp(key, "state") == 0) {
        // The bus's Link Sync and lookahead as they are now, not as this
        // instance last heard them: a project loads them from any member.
        agree_link_sync(e);
        return save_state(e, buffer, size);
    }
    if (is_display_key(key)) return display_text(e, key, buffer, size);

    const int32_t row = param_find(key);
    if (row < 0) return 0;
    switch (param_table[row].kind) {
    case choice: return std::snprintf(buffer, n, "%d", static_cast<int32_t>(e->param_values[row]));
    case continuous:
    case toggle: return std::snprintf(buffer, n, "%g", e->param_values[row]);
    case meter:
    case info: return std::snprintf(buffer, n, "%.4f", readout(e, row));
    case action: return std::snprintf(buffer, n, "0");
    }
    return 0;
}
