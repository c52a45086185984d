#include "engine/display_texts.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <zw_version.h>

#include "dsp/band_layout.h"
#include "dsp/duck_processor.h"
#include "engine/duck_engine.h"
#include "engine/param_mapping.h"
#include "engine/param_table.h"
#include "link/link.h"
#include "render/lookahead_delay.h"

const char* const slope_names[slope_name_count] = {"12 dB", "24 dB", "36 dB", "48 dB", "96 dB", "BRICK"};
static_assert(slope_name_count == slope_last_index + 1, "a name for every slope");
// The slopes have their list in the parameter table: the filters, the
// mirrors and the names follow its length.
static_assert(options_in(param_table[row_lp_curve].options) == slope_last_index + 1 &&
                  options_in(param_table[row_hp_curve].options) == slope_last_index + 1,
              "the slope lists are as long as the slope indices");
static_assert(slope_count == slope_last_index + 1, "a filter order for every slope");

namespace {

constexpr char display_suffix[] = "_display";
constexpr size_t display_suffix_len = sizeof display_suffix - 1;
constexpr size_t max_base_key_len = 39;

// The build text is the version and the generation joined by one blank.
constexpr char build_version[] = ZW_VERSION_TEXT;
constexpr char build_generation[] = "GEN 2";
constexpr int32_t build_text_len = (sizeof build_version - 1) + 1 + (sizeof build_generation - 1);
static_assert(build_text_len == 11, "the build text is as long as \"1.0.8 GEN 2\"");

constexpr float minus_inf_db = -100.0f;  // curve results at or below this mean no signal

// Texts with a fixed result: the result does not shrink when the buffer cuts them.
int32_t fixed_text(char* buffer, int32_t size, const char* text, int32_t result) {
    std::snprintf(buffer, static_cast<size_t>(size), "%s", text);
    return result;
}

int32_t plain_text(char* buffer, int32_t size, const char* text) {
    return std::snprintf(buffer, static_cast<size_t>(size), "%s", text);
}

// "LINEAR" around the middle, else how far towards fast (below 0.5) or slow.
int32_t curve_text(double x, char* buffer, int32_t size) {
    const double e = (clamp_unit(x) - 0.5) * 200.0;
    if (std::fabs(e) < 0.5) return fixed_text(buffer, size, "LINEAR", 6);
    return std::snprintf(buffer, static_cast<size_t>(size), "%s %.0f%%", e < 0.0 ? "FAST" : "SLOW",
                         std::fabs(e));
}

// Slope of a 0..1 mirror, rounded as the slope coupling rounds it.
int32_t slope_text(double x, char* buffer, int32_t size) {
    return plain_text(buffer, size, slope_names[slope_of_mirror(x)]);
}

float level_db(double x) { return static_cast<float>(-64.0 * clamp_unit(x)); }

// Link figures below 0 mean "no figure yet" or "not a receiver".
int32_t link_text(int32_t figure, bool percent, char* buffer, int32_t size) {
    if (figure < 0) return fixed_text(buffer, size, "--", 2);
    if (!percent && figure >= link_count_top)
        return std::snprintf(buffer, static_cast<size_t>(size), "more than %d", link_count_top - 1);
    return std::snprintf(buffer, static_cast<size_t>(size), percent ? "%d %%" : "%d", figure);
}

// Link Send: a sender that found no slot, a receiver whose bus has such senders.
int32_t send_text(const duck_engine* e, char* buffer, int32_t size) {
    const int32_t figure = e->render.link_figures[row_t_send - row_t_link];
    if (figure == link_send_no_slot) return fixed_text(buffer, size, "NO SLOT", 7);
    if (figure < 0 || !e->render.senders_missing) return link_text(figure, false, buffer, size);
    const int32_t shown = figure >= link_count_top ? link_count_top - 1 : figure;
    return std::snprintf(buffer, static_cast<size_t>(size), "%d + NO SLOT", shown);
}

int32_t info_text(const duck_engine* e, int32_t row, char* buffer, int32_t size) {
    const auto n = static_cast<size_t>(size);
    switch (row) {
    case row_t_link: return link_text(e->render.link_figures[0], false, buffer, size);
    case row_t_send: return send_text(e, buffer, size);
    case row_t_same: case row_t_late: case row_t_none: case row_t_saved:
        return link_text(e->render.link_figures[row - row_t_link], true, buffer, size);
    // Per mille shown as a percentage with one decimal.
    case row_dsp_load: return std::snprintf(buffer, n, "%.1f %%", e->render.load.dsp_load / 10.0);
    case row_dsp_peak: return std::snprintf(buffer, n, "%.1f %%", e->render.load.dsp_peak / 10.0);
    case row_overloads: return std::snprintf(buffer, n, "%u", static_cast<uint32_t>(e->render.load.overloads));
    case row_build: {
        std::snprintf(buffer, n, "%s %s", build_version, build_generation);
        return build_text_len;
    }
    default: return 0;
    }
}

// Settings are shown through the same curves that feed the processor.
int32_t setting_text(const duck_engine* e, int32_t row, char* buffer, int32_t size) {
    const double x = e->param_values[row];
    const auto xf = static_cast<float>(x);
    switch (row) {
    case row_sc_gain: return format_db_signed(gain_curve(xf, 0.7f, 24.0f), buffer, size);
    case row_depth: case row_lp_res: case row_hp_res: return format_percent(xf, buffer, size);
    case row_sc_thr: case row_peak: return format_db(level_db(x), buffer, size);
    case row_at_time: return format_time(attack_time_ms(x), buffer, size);
    case row_rl_time: return format_time(release_time_ms(x), buffer, size);
    case row_hold: return format_time(hold_time_ms(x), buffer, size);
    case row_lookahead: return format_time(static_cast<float>(max_lookahead_ms * clamp_unit(x)), buffer, size);
    case row_at_curve: case row_rl_curve: return curve_text(x, buffer, size);
    case row_lp_cut: case row_hp_cut: return format_hz(cutoff_curve(xf), buffer, size);
    case row_lp_crv: case row_hp_crv: return slope_text(x, buffer, size);
    case row_eq_high: case row_eq_mid: case row_eq_low: {
        const int32_t isolator = e->param_values[row_eq_mode] >= 0.5 ? 1 : 0;
        return format_band_level(band_level_curve(isolator, xf), buffer, size);
    }
    case row_sc_on: case row_lp_on: case row_hp_on: case row_eq_on:
        return plain_text(buffer, size, x >= 0.5 ? "On" : "Off");
    default: return 0;
    }
}

}  // namespace

int32_t finish_unit_text(char* buffer, int32_t size, int32_t n) {
    if (!buffer || size <= 0) return 0;
    if (n < 0) {
        buffer[0] = '\0';
        return 0;
    }
    if (n > size - 1) n = size - 1;
    for (int32_t i = 0; i < n; ++i)
        if (buffer[i] == ',') buffer[i] = '.';
    return n;
}

namespace {

__attribute__((format(printf, 3, 4))) int32_t unit_text(char* buffer, int32_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, static_cast<size_t>(size), format, args);
    va_end(args);
    return finish_unit_text(buffer, size, n);
}

}  // namespace

// Each formatter prints the value widened to double; comparisons and divisions
// stay in single precision.

int32_t format_db_signed(float v, char* buffer, int32_t size) {
    if (!buffer || size <= 0) return 0;
    if (v <= minus_inf_db) return unit_text(buffer, size, "-inf dB");
    return unit_text(buffer, size, "%+.1f dB", static_cast<double>(v));
}

int32_t format_db(float v, char* buffer, int32_t size) {
    if (!buffer || size <= 0) return 0;
    if (v <= minus_inf_db) return unit_text(buffer, size, "-inf dB");
    // Values that round to zero print as 0, so "-0.0 dB" never shows.
    if (v > -0.05f && v < 0.05f) v = 0.0f;
    return unit_text(buffer, size, "%.1f dB", static_cast<double>(v));
}

int32_t format_hz(float v, char* buffer, int32_t size) {
    if (!buffer || size <= 0) return 0;
    if (v >= 1000.0f) return unit_text(buffer, size, "%.2f kHz", static_cast<double>(v / 1000.0f));
    return unit_text(buffer, size, "%.0f Hz", static_cast<double>(v));
}

int32_t format_time(float v, char* buffer, int32_t size) {
    if (!buffer || size <= 0) return 0;
    if (v >= 1000.0f) return unit_text(buffer, size, "%.2f s", static_cast<double>(v / 1000.0f));
    if (v < 10.0f) return unit_text(buffer, size, "%.2f ms", static_cast<double>(v));
    return unit_text(buffer, size, "%.0f ms", static_cast<double>(v));
}

int32_t format_percent(float v, char* buffer, int32_t size) {
    if (!buffer || size <= 0) return 0;
    return unit_text(buffer, size, "%.0f %%", static_cast<double>(v * 100.0f));
}

int32_t format_band_level(float v, char* buffer, int32_t size) {
    if (!buffer || size <= 0) return 0;
    if (v <= minus_inf_db) return unit_text(buffer, size, "KILL");
    return unit_text(buffer, size, "%+.1f dB", static_cast<double>(v));
}

bool is_display_key(const char* key) {
    const size_t len = std::strlen(key);
    return len > display_suffix_len && std::strcmp(key + len - display_suffix_len, display_suffix) == 0;
}

int32_t display_text(const duck_engine* engine, const char* key, char* buffer, int32_t size) {
    if (!engine || !key || !buffer || size <= 0 || !is_display_key(key)) return 0;

    // Only a base key that fits the copy can be in the table.
    const size_t base_len = std::strlen(key) - display_suffix_len;
    if (base_len > max_base_key_len) return 0;
    char base[max_base_key_len + 1];
    std::memcpy(base, key, base_len);
    base[base_len] = '\0';

    const int32_t row = param_find(base);
    if (row < 0) return 0;
    switch (param_table[row].kind) {
    case info: return info_text(engine, row, buffer, size);
    case continuous:
    case toggle: return setting_text(engine, row, buffer, size);
    case choice:
        // A bus on two Link Syncs ducks a period early or late: the receiver says so.
        if (row == row_t_sync && engine->render.mixed > 0)
            return plain_text(buffer, size, engine->param_values[row] >= 0.5 ? "EXACT, BUS MIXED" : "WAIT, BUS MIXED");
        // USER whose shared segment was refused: why, and that it links with nobody.
        // Until the link's thread has it (the next host call picks it up), it says so.
        if (row == row_t_scope && engine->param_values[row] >= 0.5 && !engine->render.user_area) {
            const link_segment_status status = link_user_status();
            if (status == link_segment_status::mapped) return 0;
            if (status == link_segment_status::opening || status == link_segment_status::not_yet)
                return plain_text(buffer, size, "USER: OPENING");
            return std::snprintf(buffer, static_cast<size_t>(size), "USER OFF: %s", link_segment_text(status));
        }
        return 0;
    case meter:
    case action: return 0;  // the shell shows option names itself
    }
    return 0;
}
