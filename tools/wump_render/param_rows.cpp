/*
 * Holds the constant table of host parameter rows and answers lookups by index and by key from it,
 * along with the list of keys a user may set. The table is constexpr so that it can be compared
 * with the engine's own table during the build: a key renamed or moved on one side, or a stated
 * option count that differs, stops compilation. Nothing here changes at run time, so a reference
 * to a row stays valid for the whole run.
 */
#include "tools/wump_render/param_rows.h"

// The engine's table, for the build-time check below only: the tool talks
// to the plug-in through the host interface and names its rows its own way,
// so the engine's names stay in a namespace of their own here.
namespace engine_side {
#include "engine/param_table.h"
}  // namespace engine_side

namespace {

// Notes complete the sentence "KEY cannot be set: ..." in apply_setting, as in "m_duck cannot be
// set: a meter". They are appended to a std::string there, so a read-only row must have one; the
// settable rows leave it null.
constexpr const char* meter = "a meter";
constexpr const char* figure = "a read-only figure";

// Row order is the host's parameter index.
constexpr param_row rows[param_row_count] = {
    // key        kind                 options  note
    {"mode",       row_kind::read_only, 3, "set by the tool: the program's instance is the receiver"},
    {"bus",        row_kind::read_only, 8, "set with --bus"},
    {"sc_gain",    row_kind::value,     0, nullptr},
    {"depth",      row_kind::value,     0, nullptr},
    {"sc_thr",     row_kind::value,     0, nullptr},
    {"sc_on",      row_kind::toggle,    0, nullptr},
    {"at_time",    row_kind::value,     0, nullptr},
    {"at_curve",   row_kind::value,     0, nullptr},
    {"peak",       row_kind::value,     0, nullptr},
    {"rl_time",    row_kind::value,     0, nullptr},
    {"rl_curve",   row_kind::value,     0, nullptr},
    {"hold",       row_kind::value,     0, nullptr},
    {"lp_cut",     row_kind::value,     0, nullptr},
    {"lp_res",     row_kind::value,     0, nullptr},
    {"lp_curve",   row_kind::list,      6, nullptr},
    {"lp_crv",     row_kind::read_only, 0, "shows lp_curve: set through lp_curve"},
    {"lp_on",      row_kind::toggle,    0, nullptr},
    {"hp_cut",     row_kind::value,     0, nullptr},
    {"hp_res",     row_kind::value,     0, nullptr},
    {"hp_curve",   row_kind::list,      6, nullptr},
    {"hp_crv",     row_kind::read_only, 0, "shows hp_curve: set through hp_curve"},
    {"hp_on",      row_kind::toggle,    0, nullptr},
    {"eq_mode",    row_kind::list,      2, nullptr},
    {"eq_high",    row_kind::value,     0, nullptr},
    {"eq_mid",     row_kind::value,     0, nullptr},
    {"eq_low",     row_kind::value,     0, nullptr},
    {"eq_on",      row_kind::toggle,    0, nullptr},
    {"m_in_l",     row_kind::read_only, 0, meter},
    {"m_in_r",     row_kind::read_only, 0, meter},
    {"m_duck",     row_kind::read_only, 0, meter},
    {"m_out_l",    row_kind::read_only, 0, meter},
    {"m_out_r",    row_kind::read_only, 0, meter},
    {"in_db_i",    row_kind::read_only, 0, meter},
    {"in_db_t",    row_kind::read_only, 0, meter},
    {"dk_db_i",    row_kind::read_only, 0, meter},
    {"dk_db_t",    row_kind::read_only, 0, meter},
    {"out_db_i",   row_kind::read_only, 0, meter},
    {"out_db_t",   row_kind::read_only, 0, meter},
    {"lp_view",    row_kind::read_only, 0, figure},
    {"hp_view",    row_kind::read_only, 0, figure},
    {"env_atk1",   row_kind::read_only, 0, figure},
    {"env_atk2",   row_kind::read_only, 0, figure},
    {"env_atk3",   row_kind::read_only, 0, figure},
    {"env_atk4",   row_kind::read_only, 0, figure},
    {"env_rel1",   row_kind::read_only, 0, figure},
    {"env_rel2",   row_kind::read_only, 0, figure},
    {"env_rel3",   row_kind::read_only, 0, figure},
    {"env_rel4",   row_kind::read_only, 0, figure},
    {"t_wait",     row_kind::list,      4, nullptr},
    {"t_link",     row_kind::read_only, 0, figure},
    {"t_send",     row_kind::read_only, 0, figure},
    {"t_same",     row_kind::read_only, 0, figure},
    {"t_late",     row_kind::read_only, 0, figure},
    {"t_none",     row_kind::read_only, 0, figure},
    {"t_saved",    row_kind::read_only, 0, figure},
    {"m_bus_l",    row_kind::read_only, 0, meter},
    {"m_bus_r",    row_kind::read_only, 0, meter},
    {"bus_db_i",   row_kind::read_only, 0, meter},
    {"bus_db_t",   row_kind::read_only, 0, meter},
    {"dsp_load",   row_kind::read_only, 0, figure},
    {"dsp_peak",   row_kind::read_only, 0, figure},
    {"overloads",  row_kind::read_only, 0, figure},
    {"build",      row_kind::read_only, 0, figure},
    {"diag_rst",   row_kind::read_only, 0, "a push button"},
    {"mode__open", row_kind::read_only, 2, "a host's list state"},
    {"bus__open",  row_kind::read_only, 2, "a host's list state"},
    {"t_sync",     row_kind::list,      2, nullptr},
    {"t_rate",     row_kind::list,      2, nullptr},
    {"t_scope",    row_kind::read_only, 2, "kept to PROCESS: renders never link with other programs"},
    {"lookahead",  row_kind::value,     0, nullptr},
    {"trigger",    row_kind::list,      3, nullptr},
};

// Written out by hand because the comparison has to run in a constant expression, where strcmp is
// not guaranteed to work.
constexpr bool same_text(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    // The loop stops at the first difference or at the end of `a`, so this last pair decides:
    // "bus" against "bus_l" compares the terminator with '_' and fails. A shorter `b` stops it
    // too, at its own terminator.
    return *a == *b;
}

// The tool's rows are the plug-in's host rows: the engine's keys in its
// order, the shell's two list-open rows after row 63, and each list with
// the engine's options.
constexpr bool rows_follow_the_engine() {
    using engine_side::param_table;
    for (int32_t i = 0; i < engine_side::param_count; ++i) {
        // Engine row 63, diag_rst, is host row 63; engine row 64 is host row 66, t_sync, because
        // the list-open rows sit at 64 and 65.
        const param_row& row = rows[i < 64 ? i : i + 2];
        if (!same_text(row.key, param_table[i].key)) return false;
        // Zero options means the tool states no count and nothing is compared. A list row needs
        // its true count, at least 2, since set_list_row divides by count - 1.
        if (row.options != 0 && row.options != engine_side::options_in(param_table[i].options)) return false;
    }
    // The loop above steps over these two rows, which the engine's table lacks, so their keys are
    // checked here.
    return same_text(rows[64].key, "mode__open") && same_text(rows[65].key, "bus__open");
}
// The array always has param_row_count elements, so a forgotten row does not shorten it but leaves
// a null key at the end. The check below then fails too, either on a shifted key or on reading
// that null pointer.
static_assert(param_row_count == engine_side::param_count + 2, "every engine row and the two list-open rows");
static_assert(rows_follow_the_engine(), "the tool's rows are the engine's, in the host's order");

}  // namespace

// The index is not checked: it must lie in 0 to param_row_count - 1. A -1 from find_param_row has
// to be dealt with first, as apply_setting does.
const param_row& param_row_at(int32_t row) { return rows[row]; }

// The comparison is exact, case included, and the index returned is the one the host interface
// uses.
int32_t find_param_row(const std::string& key) {
    for (int32_t i = 0; i < param_row_count; ++i)
        if (key == rows[i].key) return i;
    return -1;
}

// lp_crv and hp_crv are left out because their rows are read-only, although apply_setting accepts
// both keys and redirects them to lp_curve and hp_curve.
std::vector<std::string> settable_keys() {
    std::vector<std::string> keys;
    for (const param_row& row : rows)
        if (row.kind != row_kind::read_only) keys.emplace_back(row.key);
    return keys;
}
