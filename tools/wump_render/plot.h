// Draws levels and gain reduction over time into a PNG picture.
#pragma once
#include <string>
#include <vector>

struct plot_series { std::string label; std::vector<float> db; };  // one value per point
struct plot_data {
    std::string title;          // the settings, e.g. "peak -48.0 dB, depth 100 %"
    double seconds_per_point;   // time step between points
    std::vector<plot_series> series;  // program level, trigger level, gain reduction (as negative dB)
};

// Every picture has this size in pixels.
constexpr int plot_width = 1200;
constexpr int plot_height = 600;

// Draws one PNG with labelled axes and a legend; false with a one-line reason on failure.
// The dB axis runs from -60 dB up to 0 dB, or higher when a value is above 0 dB;
// lower values sit on the floor. Series of different lengths share the time
// axis of the longest; a NaN leaves a gap.
bool write_plot(const std::string& path, const plot_data& data, std::string* error);
