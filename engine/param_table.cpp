#include "engine/param_table.h"

#include <cstring>
#include <strings.h>

// The row index is the key's index everywhere: param_values, the state string
// and the host parameter rows 0..63. Defaults are exact decimals as written;
// what they mean in units is the business of the parameter mapping.
const param_spec param_table[param_count] = {
    // key          kind        default   options
    {"mode",       choice,     0,        "SELECT|SENDER|RECEIVER"},
    {"bus",        choice,     0,        "1|2|3|4|5|6|7|8"},
    {"sc_gain",    continuous, 0.7,      ""},
    {"depth",      continuous, 1,        ""},
    {"sc_thr",     continuous, 0.5,      ""},
    {"sc_on",      toggle,     1,        ""},
    {"at_time",    continuous, 0.444538, ""},
    {"at_curve",   continuous, 0.5,      ""},
    {"peak",       continuous, 0.5,      ""},
    {"rl_time",    continuous, 0.25,     ""},
    {"rl_curve",   continuous, 0.5,      ""},
    {"hold",       continuous, 0.054772, ""},
    {"lp_cut",     continuous, 1,        ""},
    {"lp_res",     continuous, 0,        ""},
    {"lp_curve",   choice,     0,        "12|24|36|48|96|BRICK"},
    {"lp_crv",     continuous, 0,        ""},
    {"lp_on",      toggle,     1,        ""},
    {"hp_cut",     continuous, 0,        ""},
    {"hp_res",     continuous, 0,        ""},
    {"hp_curve",   choice,     0,        "12|24|36|48|96|BRICK"},
    {"hp_crv",     continuous, 0,        ""},
    {"hp_on",      toggle,     1,        ""},
    {"eq_mode",    choice,     1,        "EQ|ISOLATOR"},
    {"eq_high",    continuous, 0.5,      ""},
    {"eq_mid",     continuous, 0.5,      ""},
    {"eq_low",     continuous, 0.5,      ""},
    {"eq_on",      toggle,     1,        ""},
    {"m_in_l",     meter,      0,        ""},
    {"m_in_r",     meter,      0,        ""},
    {"m_duck",     meter,      0,        ""},
    {"m_out_l",    meter,      0,        ""},
    {"m_out_r",    meter,      0,        ""},
    {"in_db_i",    meter,      0,        ""},
    {"in_db_t",    meter,      0,        ""},
    {"dk_db_i",    meter,      0,        ""},
    {"dk_db_t",    meter,      0,        ""},
    {"out_db_i",   meter,      0,        ""},
    {"out_db_t",   meter,      0,        ""},
    {"lp_view",    meter,      0,        ""},
    {"hp_view",    meter,      0,        ""},
    {"env_atk1",   meter,      0,        ""},
    {"env_atk2",   meter,      0,        ""},
    {"env_atk3",   meter,      0,        ""},
    {"env_atk4",   meter,      0,        ""},
    {"env_rel1",   meter,      0,        ""},
    {"env_rel2",   meter,      0,        ""},
    {"env_rel3",   meter,      0,        ""},
    {"env_rel4",   meter,      0,        ""},
    {"t_wait",     choice,     1,        "OFF|0.25 MS|0.5 MS|1 MS"},
    {"t_link",     info,       0,        ""},
    {"t_send",     info,       0,        ""},
    {"t_same",     info,       0,        ""},
    {"t_late",     info,       0,        ""},
    {"t_none",     info,       0,        ""},
    {"t_saved",    info,       0,        ""},
    {"m_bus_l",    meter,      0,        ""},
    {"m_bus_r",    meter,      0,        ""},
    {"bus_db_i",   meter,      0,        ""},
    {"bus_db_t",   meter,      0,        ""},
    {"dsp_load",   info,       0,        ""},
    {"dsp_peak",   info,       0,        ""},
    {"overloads",  info,       0,        ""},
    {"build",      info,       0,        ""},
    {"diag_rst",   action,     0,        ""},
};
static_assert(sizeof param_table / sizeof param_table[0] == param_count, "64 engine keys");

int32_t param_find(const char* key) {
    if (!key) return -1;
    for (int32_t i = 0; i < param_count; ++i)
        if (std::strcmp(param_table[i].key, key) == 0) return i;
    return -1;
}

int32_t param_option_count(int32_t row) {
    if (row < 0 || row >= param_count) return 1;
    int32_t count = 1;
    for (const char* c = param_table[row].options; *c; ++c)
        if (*c == '|') ++count;
    return count;
}

int32_t param_option_index(int32_t row, const char* text) {
    if (row < 0 || row >= param_count || !text) return -1;
    const size_t text_len = std::strlen(text);
    const char* name = param_table[row].options;
    for (int32_t index = 0;; ++index) {
        const char* bar = std::strchr(name, '|');
        const size_t name_len = bar ? static_cast<size_t>(bar - name) : std::strlen(name);
        if (name_len == text_len && name_len > 0 && strncasecmp(name, text, name_len) == 0)
            return index;
        if (!bar) return -1;
        name = bar + 1;
    }
}

bool param_is_settable(int32_t row) {
    if (row < 0 || row >= param_count) return false;
    const param_kind kind = param_table[row].kind;
    return kind == choice || kind == continuous || kind == toggle;
}
