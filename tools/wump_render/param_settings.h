// Settings by engine key and a value in the units the plug-in shows: the host
// value is found by reading the plug-in's own display texts back.
#pragma once
#include <string>

#include "tools/plugin_host.h"

enum class unit_family { none, decibel, hertz, milliseconds, percent, curve };

// A number in its family's base unit (dB, Hz, ms, %, or -100 FAST .. +100 SLOW
// for curves); step is what the text's last digit is worth (0 for -inf).
struct quantity {
    unit_family unit = unit_family::none;
    double value = 0.0;
    double step = 0.0;
};

// Reads a display text or a user's value: "-48dB", "-inf dB", "KILL", "632 Hz",
// "2.00 kHz", "6 ms", "1.5 s", "100 %", "LINEAR", "FAST 50%", a bare number.
bool parse_quantity(const std::string& text, quantity* q);

struct setting_result {
    bool ok = false;
    std::string display;  // the row's display text once set
    std::string error;    // one line naming what the key takes
};

// Sets `key` on the instance: value rows take units (or a bare number in the
// row's unit), list rows an option name or index, switches on/off/true/false.
// On error the row keeps its value.
setting_result apply_setting(hosted_plugin& plugin, const std::string& key, const std::string& value);
