/*
 * Turns the engine's settable parameters into one line of text and back. Saving walks the
 * parameter table in row order and appends key=integer entries to a fixed header. Loading lays the
 * entries it recognises over defaults in a local array, then copies that into the engine and
 * applies it. Both directions share one filter for stored rows and a matching pair of integer
 * conversions.
 */
#include "engine/state_string.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/duck_engine.h"
#include "engine/param_mapping.h"
#include "link/link.h"

namespace {

constexpr char header[] = "zelt_wump:1;";
// Must equal the header's length without its NUL: saving appends from here, loading compares and
// skips this many characters.
constexpr int32_t header_len = 12;
constexpr int32_t max_key_len = 39;
constexpr double value_scale = 1000000.0;

// The mirrors lp_crv and hp_crv are derived from the slopes, never stored.
bool is_saved(int32_t row) {
    return param_is_settable(row) && row != row_lp_crv && row != row_hp_crv;
}

long encode(int32_t row, double v) {
    if (param_table[row].kind == choice) return static_cast<long>(v);
    return std::lround(v * value_scale);
}

// Clamps whatever number the text holds: outside choice rows 250000 gives 0.25 and 1500000 gives
// 1.0; a choice of 3 options turns 7 into 2.
double decode(int32_t row, long v) {
    if (param_table[row].kind == choice) {
        const long last = param_option_count(row) - 1;
        return v < 0 ? 0.0 : v > last ? static_cast<double>(last) : static_cast<double>(v);
    }
    return v < 0 ? 0.0 : v > 1000000 ? 1.0 : static_cast<double>(v) / value_scale;
}

}  // namespace

int32_t save_state(const duck_engine* e, char* buffer, int32_t size) {
    if (!e || !buffer || size <= 0) return 0;
    std::snprintf(buffer, static_cast<size_t>(size), "%s", header);
    if (size <= header_len) return 0;

    int64_t pos = header_len;
    bool first = true;
    for (int32_t row = 0; row < param_count; ++row) {
        if (!is_saved(row)) continue;
        // snprintf returns the length it wanted, so a cut entry pushes pos to size or beyond; size
        // - pos could then go negative and become a huge size_t.
        if (!first && pos >= size) return 0;
        first = false;
        const int n = std::snprintf(buffer + pos, static_cast<size_t>(size - pos), "%s=%ld;",
                                    param_table[row].key, encode(row, e->param_values[row]));
        if (n < 0) return 0;
        pos += n;
    }
    // With pos == size the last character was already lost to the NUL, so that fails too.
    return pos < size ? static_cast<int32_t>(pos) : 0;
}

state_load load_state(duck_engine* e, const char* text) {
    if (!e || !text) return state_load::no_text;
    if (std::strncmp(text, header, header_len) != 0) return state_load::not_ours;

    double working[param_count];
    for (int32_t i = 0; i < param_count; ++i) working[i] = param_table[i].default_value;
    // Saved before Link Sync had a default of EXACT: such projects keep WAIT.
    working[row_t_sync] = 0;
    working[row_t_rate] = rate_fixed;  // a state without the key was mixed at 44.1 kHz whatever the host's rate
    bool says_sync = false;
    bool says_lookahead = false;

    const char* p = text + header_len;
    while (*p) {
        const char* semi = std::strchr(p, ';');
        const char* end = semi ? semi : p + std::strlen(p);
        const char* eq = std::strchr(p, '=');
        // An '=' past this entry's end belongs to a later entry.
        if (eq && eq < end && eq - p <= max_key_len) {
            char key[max_key_len + 1];
            std::memcpy(key, p, static_cast<size_t>(eq - p));
            key[eq - p] = '\0';
            const int32_t row = param_find(key);
            if (is_saved(row)) working[row] = decode(row, std::strtol(eq + 1, nullptr, 10));
            if (row == row_t_sync) says_sync = true;
            if (row == row_lookahead) says_lookahead = true;
        }
        if (!semi || semi[1] == '\0') break;
        p = semi + 1;
    }
    // Waits for the whole text, as the slopes may come in any order.
    working[row_lp_crv] = working[row_lp_curve] / slope_last_index;
    working[row_hp_crv] = working[row_hp_curve] / slope_last_index;

    for (int32_t i = 0; i < param_count; ++i)
        if (param_is_settable(i)) e->param_values[i] = working[i];
    apply_params(e);
    update_views(e);
    // A state that says Link Sync or the lookahead sets its bus's, as
    // setting the row does; one without them takes the bus's.
    if (says_sync) e->render.sync_chosen |= link_chose_sync;
    if (says_lookahead) e->render.sync_chosen |= link_chose_lookahead;
    ++e->change_counter;
    return state_load::loaded;
}
