#include "shell/host_param_table.h"

#include <atomic>
#include <cstddef>

#include "engine/param_table.h"

namespace {

// Rows are made by kind from the engine's row, so that a key and a default
// are written once, in the engine's table; a helper takes only what its kind
// needs and leaves every other field at its "none".
constexpr host_param_spec engine_row(host_row_kind kind, param_row row, const char* name) {
    host_param_spec desc{};
    desc.kind = kind;
    desc.key = param_table[row].key;
    desc.name = name;
    desc.default_value = static_cast<float>(param_table[row].default_value);
    desc.max = 1.0f;
    desc.list_of = -1;
    desc.extra.step_target = -1;
    return desc;
}

constexpr host_param_spec value_row(param_row row, const char* name) {
    return engine_row(host_row_kind::value, row, name);
}

constexpr host_param_spec meter_row(param_row row, const char* name) {
    return engine_row(host_row_kind::meter, row, name);
}

constexpr host_param_spec info_row(param_row row, const char* name) {
    return engine_row(host_row_kind::info, row, name);
}

constexpr host_param_spec button_row(param_row row, const char* name, int32_t debounce_ms) {
    host_param_spec desc = engine_row(host_row_kind::button, row, name);
    desc.debounce_ms = debounce_ms;
    return desc;
}

// The host value of option i is i / (count - 1), the default included.
template <size_t count>
constexpr host_param_spec list_row(param_row row, const char* name, const char* const (&options)[count]) {
    static_assert(count >= 2 && count <= max_host_options, "a list has 2 to 8 options");
    host_param_spec desc = engine_row(host_row_kind::list, row, name);
    desc.max = 0.0f;
    desc.option_count = count;
    for (size_t i = 0; i < count; ++i) desc.options[i] = options[i];
    desc.default_value = static_cast<float>(param_table[row].default_value / (count - 1));
    return desc;
}

constexpr host_param_spec list_open_row(const char* key, const char* name, param_row list) {
    host_param_spec desc{};
    desc.kind = host_row_kind::list_open;
    desc.key = key;
    desc.name = name;
    desc.option_count = 2;
    desc.options[0] = "Closed";
    desc.options[1] = "Open";
    desc.list_of = list;
    desc.extra.step_target = -1;
    return desc;
}

constexpr const char* slopes[] = {"12", "24", "36", "48", "96", "BRICK"};

// A USER scope whose shared segment was refused says why beside its own.
constexpr host_param_spec link_scope_row() {
    host_param_spec desc = list_row(row_t_scope, "Link Scope", {"PROCESS", "USER"});
    desc.extra.has_display = 1;
    return desc;
}

// A receiver whose bus runs on two Link Syncs says so beside its own.
constexpr host_param_spec link_sync_row() {
    host_param_spec desc = list_row(row_t_sync, "Link Sync", {"WAIT", "EXACT"});
    desc.extra.has_display = 1;
    return desc;
}

}  // namespace

// Value rows span 0..1, so that their engine value is the host value; list
// rows carry the engine's option names as their labels.
constexpr host_param_spec host_params[host_param_count] = {
    list_row(row_mode, "Mode", {"SELECT", "SENDER", "RECEIVER"}),
    list_row(row_bus, "Bus", {"1", "2", "3", "4", "5", "6", "7", "8"}),
    value_row(row_sc_gain, "Bus Gain"),
    value_row(row_depth, "Depth"),
    value_row(row_sc_thr, "Threshold"),
    value_row(row_sc_on, "Input On"),
    value_row(row_at_time, "Atk Time"),
    value_row(row_at_curve, "Atk Curve"),
    value_row(row_peak, "Peak"),
    value_row(row_rl_time, "Rel Time"),
    value_row(row_rl_curve, "Rel Curve"),
    value_row(row_hold, "Hold"),
    value_row(row_lp_cut, "LP Cutoff"),
    value_row(row_lp_res, "LP Reso"),
    list_row(row_lp_curve, "LP Slope", slopes),
    value_row(row_lp_crv, "LP Curve"),
    value_row(row_lp_on, "LP On"),
    value_row(row_hp_cut, "HP Cutoff"),
    value_row(row_hp_res, "HP Reso"),
    list_row(row_hp_curve, "HP Slope", slopes),
    value_row(row_hp_crv, "HP Curve"),
    value_row(row_hp_on, "HP On"),
    list_row(row_eq_mode, "EQ Mode", {"EQ", "ISOLATOR"}),
    value_row(row_eq_high, "EQ High"),
    value_row(row_eq_mid, "EQ Mid"),
    value_row(row_eq_low, "EQ Low"),
    value_row(row_eq_on, "EQ On"),
    meter_row(row_m_in_l, "In L"),
    meter_row(row_m_in_r, "In R"),
    meter_row(row_m_duck, "Duck"),
    meter_row(row_m_out_l, "Out L"),
    meter_row(row_m_out_r, "Out R"),
    meter_row(row_in_db_i, "In dB"),
    meter_row(row_in_db_t, "In dB .1"),
    meter_row(row_dk_db_i, "Duck dB"),
    meter_row(row_dk_db_t, "Duck dB .1"),
    meter_row(row_out_db_i, "Out dB"),
    meter_row(row_out_db_t, "Out dB .1"),
    meter_row(row_lp_view, "LP Display"),
    meter_row(row_hp_view, "HP Display"),
    meter_row(row_env_atk1, "Env Atk 1"),
    meter_row(row_env_atk2, "Env Atk 2"),
    meter_row(row_env_atk3, "Env Atk 3"),
    meter_row(row_env_atk4, "Env Atk 4"),
    meter_row(row_env_rel1, "Env Rel 1"),
    meter_row(row_env_rel2, "Env Rel 2"),
    meter_row(row_env_rel3, "Env Rel 3"),
    meter_row(row_env_rel4, "Env Rel 4"),
    list_row(row_t_wait, "Link Wait", {"OFF", "0.25 MS", "0.5 MS", "1 MS"}),
    info_row(row_t_link, "Link Inst"),
    info_row(row_t_send, "Link Send"),
    info_row(row_t_same, "Link Same"),
    info_row(row_t_late, "Link Late"),
    info_row(row_t_none, "Link None"),
    info_row(row_t_saved, "Link Saved"),
    meter_row(row_m_bus_l, "Bus L"),
    meter_row(row_m_bus_r, "Bus R"),
    meter_row(row_bus_db_i, "Bus dB"),
    meter_row(row_bus_db_t, "Bus dB .1"),
    info_row(row_dsp_load, "DSP Load"),
    info_row(row_dsp_peak, "DSP Peak"),
    info_row(row_overloads, "Overloads"),
    info_row(row_build, "Build"),
    button_row(row_diag_rst, "Reset Peak", 250),
    list_open_row("mode__open", "Mode List", row_mode),
    list_open_row("bus__open", "Bus List", row_bus),
    link_sync_row(),
    list_row(row_t_rate, "Rate", {"HOST", "44.1 kHz"}),
    link_scope_row(),
    value_row(row_lookahead, "Lookahead"),
    list_row(row_trigger, "Trigger", {"LINK", "MIDI", "LINK+MIDI"}),
};

namespace {

constexpr bool same_text(const char* a, const char* b) {
    for (; *a && *a == *b; ++a, ++b) {
    }
    return *a == *b;
}

// The labels joined by '|' are the engine's options text.
constexpr bool labels_spell(const host_param_spec& desc, const char* joined) {
    for (int32_t i = 0; i < desc.option_count; ++i) {
        if (i > 0 && *joined++ != '|') return false;
        for (const char* c = desc.options[i]; *c; ++c)
            if (*joined++ != *c) return false;
    }
    return *joined == '\0';
}

constexpr bool kind_fits(host_row_kind kind, param_kind engine_kind) {
    switch (kind) {
    case host_row_kind::value: return engine_kind == continuous || engine_kind == toggle;
    case host_row_kind::list: return engine_kind == choice;
    case host_row_kind::button: return engine_kind == action;
    case host_row_kind::meter: return engine_kind == meter;
    case host_row_kind::info: return engine_kind == info;
    case host_row_kind::list_open: return false;
    }
    return false;
}

// The host row of an engine row: the first 64 in order, later ones after
// the shell's two.
constexpr int32_t host_row_of(int32_t engine_row) { return engine_row < 64 ? engine_row : engine_row + 2; }

// Every engine row has its host row, of a fitting kind and with the engine's
// options; rows 64 and 65 open the list of an engine list row and are named
// after it.
constexpr bool rows_follow_the_engine() {
    for (int32_t i = 0; i < param_count; ++i) {
        const host_param_spec& desc = host_params[host_row_of(i)];
        if (!same_text(desc.key, param_table[i].key) || !kind_fits(desc.kind, param_table[i].kind)) return false;
        if (desc.kind == host_row_kind::list && !labels_spell(desc, param_table[i].options)) return false;
    }
    if (host_row_of(param_count - 1) != host_param_count - 1) return false;
    for (int32_t i = 64; i < 66; ++i) {
        const host_param_spec& desc = host_params[i];
        if (desc.kind != host_row_kind::list_open || desc.list_of < 0 || desc.list_of >= param_count) return false;
        const host_param_spec& list = host_params[desc.list_of];
        if (list.kind != host_row_kind::list) return false;
        const char* key = desc.key;
        for (const char* c = list.key; *c; ++c)
            if (*key++ != *c) return false;
        if (!same_text(key, "__open")) return false;
    }
    return true;
}

static_assert(sizeof host_params / sizeof host_params[0] == host_param_count, "71 host parameters");
static_assert(rows_follow_the_engine(), "host rows are the engine's rows, in its order");
static_assert(host_params[row_mode_open].list_of == row_mode && host_params[row_bus_open].list_of == row_bus,
              "rows 64 and 65 open the mode and bus lists");

// Read once per instance, at its creation.
std::atomic<const host_param_spec*> rows_for_new_instances{host_params};

}  // namespace

const host_param_spec* shell_param_rows() { return rows_for_new_instances.load(std::memory_order_relaxed); }

void shell_install_param_rows(const host_param_spec* rows) {
    rows_for_new_instances.store(rows ? rows : host_params, std::memory_order_relaxed);
}
