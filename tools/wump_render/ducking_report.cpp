#include "tools/wump_render/ducking_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr float recovered_db = 1.0f;  // a reduction this small counts as recovered

float peak_db(const stereo_audio& audio, int64_t start, int64_t end) {
    float peak = 0.0f;
    for (int64_t t = start; t < end && t < audio.frames(); ++t)
        peak = std::max({peak, std::fabs(audio.l[static_cast<size_t>(t)]), std::fabs(audio.r[static_cast<size_t>(t)])});
    return peak > 0.0f ? 20.0f * std::log10(peak) : -HUGE_VALF;
}

std::string printed(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

std::string meters_csv(const std::vector<meter_row>& rows, double rate) {
    std::string csv = "time_s,input_db,trigger_db,output_db,gain_reduction_db\n";
    char line[128];
    for (const meter_row& row : rows) {
        std::snprintf(line, sizeof line, "%.4f,%.2f,%.2f,%.2f,%.2f\n", static_cast<double>(row.end) / rate,
                      row.input_db, row.trigger_db, row.output_db, row.reduction_db);
        csv += line;
    }
    return csv;
}

ducking_summary summarise(const std::vector<meter_row>& rows, const stereo_audio& trigger, double trigger_db) {
    ducking_summary s;
    std::vector<bool> above(rows.size());
    // As the plug-in's detector, a trigger that reached the level counts as
    // present for 20 ms after: a low kick's zero crossings do not end a hit.
    const auto hold_open = static_cast<int64_t>(0.02 * trigger.rate);
    for (size_t i = 0; i < rows.size(); ++i)
        above[i] = peak_db(trigger, std::max<int64_t>(rows[i].start - hold_open, 0), rows[i].end) >= trigger_db;

    double sum = 0.0;
    int64_t frames = 0;
    std::vector<double> recoveries;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (!above[i]) continue;
        const int64_t n = rows[i].end - rows[i].start;
        s.deepest_db = std::max(s.deepest_db, rows[i].reduction_db);
        sum += static_cast<double>(rows[i].reduction_db) * static_cast<double>(n);
        frames += n;
        if (i + 1 < rows.size() && above[i + 1]) continue;

        // The hit ends here: how long until the reduction has let go?
        s.hits += 1;
        const size_t fell = i + 1;
        for (size_t j = fell; j < rows.size(); ++j) {
            if (above[j]) {
                s.cut_short += 1;
                break;
            }
            if (rows[j].reduction_db < recovered_db) {
                recoveries.push_back(static_cast<double>(rows[j].end - rows[fell].start) / trigger.rate);
                break;
            }
        }
    }
    s.above_seconds = static_cast<double>(frames) / trigger.rate;
    s.mean_db = frames ? static_cast<float>(sum / static_cast<double>(frames)) : 0.0f;
    s.recovered = static_cast<int>(recoveries.size());
    if (!recoveries.empty()) {
        std::sort(recoveries.begin(), recoveries.end());
        const size_t m = recoveries.size() / 2;
        s.median_recovery_s = recoveries.size() % 2 ? recoveries[m] : 0.5 * (recoveries[m - 1] + recoveries[m]);
    }
    return s;
}

std::string summary_line(const ducking_summary& s, const std::string& threshold) {
    if (s.hits == 0) return "the trigger never rose above the threshold (" + threshold + "): no ducking";
    std::string line = "gain reduction while the trigger was above " + threshold + " (" + std::to_string(s.hits) +
                       (s.hits == 1 ? " hit, " : " hits, ") + printed("%.2f s", s.above_seconds) + "): deepest " +
                       printed("%.1f dB", s.deepest_db) + ", mean " + printed("%.1f dB", s.mean_db);
    if (s.recovered > 0)
        line += "; back within 1 dB " + printed("%.0f ms", s.median_recovery_s * 1000.0) + " after the trigger fell" +
                (s.recovered > 1 ? " (median)" : "");
    if (s.cut_short > 0)
        line += "; " + std::to_string(s.cut_short) + " of " + std::to_string(s.hits) +
                " hits ran into the next before recovering";
    return line;
}

plot_data plot_of(const std::vector<meter_row>& rows, double seconds_per_point, const std::string& title) {
    plot_data plot{title, seconds_per_point, {{"program", {}}, {"trigger", {}}, {"gain reduction", {}}}};
    for (const meter_row& row : rows) {
        plot.series[0].db.push_back(row.input_db);
        plot.series[1].db.push_back(row.trigger_db);
        plot.series[2].db.push_back(-row.reduction_db);
    }
    return plot;
}
