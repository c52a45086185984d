// Draws levels and gain reduction over time into a PNG picture.
#pragma once
#include <string>
#include <vector>

// One value per point; with `low` as long as `db`, each point is a range
// from low to db (the highest), drawn as a band. Point i stands for the time
// from start + i × step to start + (i + 1) × step and is drawn across it.
struct plot_series {
    std::string label;
    std::vector<float> db;
    std::vector<float> low;
};
struct plot_line { std::string label; float db; };  // a level across the whole picture, dashed
// What a long render's envelope cannot show: how deep each hit went. Per
// point, on the series' time step, the shallowest and the deepest hit that
// began within it, in positive dB; NaN where none began.
struct plot_overview {
    std::string label;
    std::vector<float> shallowest, deepest;
    bool shown() const { return !deepest.empty(); }
};
struct plot_data {
    std::string title;          // the settings, e.g. "Peak -48.0 dB, Depth 50 %"; wrapped when long
    double seconds_per_point;   // time step between points
    std::vector<plot_series> series;
    std::vector<plot_line> lines;
    double start_seconds = 0;   // time of the first point
    plot_overview overview;     // drawn in a panel below the levels when shown
    double end_seconds = 0;     // end of the data when the last point is partly filled; 0: the last point's end
};

// Every picture is this wide, and this high with a panel more for an overview.
constexpr int plot_width = 1200;
constexpr int plot_height = 600;
constexpr int plot_overview_height = 240;
// Pixel columns of the plot area: more points than twice this are drawn as
// the lowest and highest of each column.
constexpr int plot_area_columns = plot_width - 110;

// The time axis a picture of `data` gets: from its first point to the end of
// its last, ticked every `step` seconds (whole minutes once it runs for two).
struct plot_time_axis {
    double start, end, step;
};
plot_time_axis time_axis_of(const plot_data& data);
// The pixel row of a level in the picture of `data` (its centre).
double row_of_level(const plot_data& data, double db);

// Draws one PNG with labelled axes and a legend; false with a one-line reason on failure.
// The dB axis runs from -60 dB up to 0 dB, or higher when a value is above 0 dB;
// lower values sit on the floor. Series of different lengths share the time
// axis of the longest; a NaN leaves a gap. A series with lows is drawn as the
// outline of its range; the first series is drawn wide beneath the others.
bool write_plot(const std::string& path, const plot_data& data, std::string* error);
