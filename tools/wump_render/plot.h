// The picture of a render: levels and gain reduction over time, as a PNG.
#pragma once
#include <string>
#include <vector>

struct plot_series { std::string label; std::vector<float> db; };  // one value per point
struct plot_data {
    std::string title;          // the settings, e.g. "peak -48.0 dB, depth 100 %"
    double seconds_per_point;   // time step between points
    std::vector<plot_series> series;  // program level, trigger level, gain reduction (as negative dB)
};
// Draws one PNG with labelled axes and a legend; false with a one-line reason on failure.
bool write_plot(const std::string& path, const plot_data& data, std::string* error);
