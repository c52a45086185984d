/*
 * Probes the plug-in row by row and records what it answers. survey_params uses one instance to
 * learn the row count, then survey_row gives each row a new instance, which no other row's probing
 * has touched. There it reads the default text first, then the texts at both ends, the sweep, and
 * last the NRPN values that bring the swept texts back. The first row that fails ends the survey.
 */
#include "param_survey.h"

#include <algorithm>
#include <cmath>

#include "test_host.h"

namespace {

constexpr int sweep_steps = 200;
constexpr size_t few_values = 8;

// Controllers 99 and 98 carry the row as two 7-bit halves: row 300 goes out as 2 and 44, since 2 *
// 128 + 44 = 300. The data entry must come last, because it acts on the row selected before it.
void nrpn(test_plugin& plugin, int32_t row, int data) {
    plugin.midi(0xB0, 99, static_cast<uint8_t>(row >> 7));
    plugin.midi(0xB0, 98, static_cast<uint8_t>(row & 0x7F));
    plugin.midi(0xB0, 6, static_cast<uint8_t>(data));
}

// A host value that moves the row away from its default, if any does.
bool moves(test_plugin& plugin, int32_t row) {
    const float before = plugin.get(row);
    for (float v : {0.37f, 0.83f}) {
        plugin.set(row, v);
        if (std::fabs(plugin.get(row) - before) > 1e-6f) return true;
    }
    return false;
}

bool survey_row(int32_t row, param_facts* f, std::string* error) {
    test_plugin plugin;
    if (!plugin.ok()) {
        *error = "the plug-in made no instance";
        return false;
    }
    f->row = row;
    f->name = plugin.name(row);
    f->at_default = plugin.display(row);
    f->push_button = plugin.dispatch(effQueryMomentary, row) == 1;
    // moves() leaves the row at the last value it tried, so the default text has to be read before
    // this.
    f->read_only = !f->push_button && !moves(plugin, row);
    plugin.set(row, 0.0f);
    f->at_zero = plugin.display(row);
    plugin.set(row, 1.0f);
    f->at_one = plugin.display(row);
    if (f->read_only || f->push_button) return true;

    for (int i = 0; i <= sweep_steps; ++i) {
        plugin.set(row, static_cast<float>(i) / sweep_steps);
        const std::string text = plugin.display(row);
        if (std::find(f->values.begin(), f->values.end(), text) == f->values.end()) f->values.push_back(text);
        // A ninth distinct text settles that the row has too many values to list, so the rest of
        // the sweep is skipped.
        if (f->values.size() > few_values) break;
    }
    if (f->values.size() > few_values) {
        f->values.clear();
        return true;
    }

    // Starts from 0 so that data entry 127 makes a visible change if NRPN reaches the row.
    plugin.set(row, 0.0f);
    const float at_zero = plugin.get(row);
    nrpn(plugin, row, 127);
    if (std::fabs(plugin.get(row) - at_zero) < 1e-6f) return true;  // NRPN does not reach it
    const size_t n = f->values.size();
    for (size_t k = 0; k < n; ++k) {
        // Spreads the texts evenly over 0 to 127: three texts give 0, 64 (63.5 rounded up) and
        // 127.
        const int data = static_cast<int>(std::lround(static_cast<double>(k) * 127.0 / static_cast<double>(n - 1)));
        nrpn(plugin, row, data);
        if (plugin.display(row) != f->values[k]) {
            *error = "row " + std::to_string(row) + ": data entry " + std::to_string(data) + " shows \"" +
                     plugin.display(row) + "\", not \"" + f->values[k] + "\"";
            return false;
        }
        f->data_entry.push_back(data);
    }
    return true;
}

}  // namespace

bool survey_params(std::vector<param_facts>* facts, std::string* error) {
    const plugin_library& lib = load_plugin_library();
    if (!lib.main) {
        *error = "cannot load the plug-in: " + lib.error;
        return false;
    }
    int32_t rows = 0;
    {
        test_plugin plugin;
        if (!plugin.ok()) {
            *error = "the plug-in made no instance";
            return false;
        }
        // Link Scope's options as they read once its segment is open, not while it opens.
        plugin.set(68, 1.0f);
        plugin.wait_for_link_scope();
        plugin.set(68, 0.0f);
        rows = plugin.effect()->numParams;
    }
    facts->assign(static_cast<size_t>(rows), param_facts{});
    for (int32_t row = 0; row < rows; ++row)
        if (!survey_row(row, &(*facts)[static_cast<size_t>(row)], error)) return false;
    return true;
}
