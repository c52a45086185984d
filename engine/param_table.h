// The engine's 64 keys: kind, default and options of each.
#pragma once
#include <cstdint>

enum param_kind : int32_t {
    choice = 0,      // option index, as a double
    continuous = 1,  // 0..1
    toggle = 2,      // 0..1, on at >= 0.5
    meter = 3,       // computed when read
    info = 4,        // computed when read
    action = 5,      // command only
};

struct param_spec {
    const char* key;
    param_kind kind;
    double default_value;
    const char* options;  // choice rows: names joined by '|'; "" otherwise
};

constexpr int32_t param_count = 64;

// Row indices, named as the keys.
enum param_row : int32_t {
    row_mode, row_bus, row_sc_gain, row_depth, row_sc_thr, row_sc_on,
    row_at_time, row_at_curve, row_peak, row_rl_time, row_rl_curve, row_hold,
    row_lp_cut, row_lp_res, row_lp_curve, row_lp_crv, row_lp_on,
    row_hp_cut, row_hp_res, row_hp_curve, row_hp_crv, row_hp_on,
    row_eq_mode, row_eq_high, row_eq_mid, row_eq_low, row_eq_on,
    row_m_in_l, row_m_in_r, row_m_duck, row_m_out_l, row_m_out_r,
    row_in_db_i, row_in_db_t, row_dk_db_i, row_dk_db_t, row_out_db_i, row_out_db_t,
    row_lp_view, row_hp_view,
    row_env_atk1, row_env_atk2, row_env_atk3, row_env_atk4,
    row_env_rel1, row_env_rel2, row_env_rel3, row_env_rel4,
    row_t_wait, row_t_link, row_t_send, row_t_same, row_t_late, row_t_none, row_t_saved,
    row_m_bus_l, row_m_bus_r, row_bus_db_i, row_bus_db_t,
    row_dsp_load, row_dsp_peak, row_overloads, row_build, row_diag_rst,
};

extern const param_spec param_table[param_count];

// Row of a key (exact, case-sensitive), or -1.
int32_t param_find(const char* key);

// Number of options of a row: one more than the '|' in its options text.
int32_t param_option_count(int32_t row);

// Case-insensitive match of text against the options of a row: the index or -1.
int32_t param_option_index(int32_t row, const char* text);

// Stored settings: the kinds that a caller can set and a state saves.
bool param_is_settable(int32_t row);
