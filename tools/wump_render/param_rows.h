// The plug-in's 71 host parameter rows as the tool addresses them: the engine
// key of each row and how a user may set it. Names and texts are the plug-in's
// own and are read through the host interface.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

enum class row_kind {
    value,      // a 0..1 row shown in units (dB, ms, Hz, %, curve)
    list,       // options, set as index / (count - 1)
    toggle,     // On / Off
    read_only,  // meters, figures, buttons, and the rows the tool sets itself
};

struct param_row {
    const char* key;
    row_kind kind;
    int32_t options;   // list rows: number of options
    const char* note;  // read-only rows: why --set does not take it
};

constexpr int32_t param_row_count = 71;
constexpr int32_t row_mode = 0;
constexpr int32_t row_bus = 1;
constexpr int32_t row_sc_gain = 2;
constexpr int32_t row_sc_thr = 4;
constexpr int32_t row_sc_on = 5;
constexpr int32_t row_in_l = 27;
constexpr int32_t row_in_r = 28;
constexpr int32_t row_duck = 29;
constexpr int32_t row_out_l = 30;
constexpr int32_t row_out_r = 31;
constexpr int32_t row_bus_l = 55;
constexpr int32_t row_bus_r = 56;
constexpr int32_t row_rate = 67;
constexpr int32_t row_scope = 68;
constexpr int32_t row_lookahead = 69;
constexpr int32_t row_trigger = 70;

// Host values of the rows the tool sets itself.
constexpr float mode_sender = 0.5f;
constexpr float mode_receiver = 1.0f;
inline float bus_value(int32_t bus) { return static_cast<float>(bus - 1) / 7.0f; }  // bus 1 .. 8

const param_row& param_row_at(int32_t row);
// The row of an engine key, or -1.
int32_t find_param_row(const std::string& key);
// The keys --set takes, in row order.
std::vector<std::string> settable_keys();
