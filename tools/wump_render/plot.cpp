/*
 * Turns plot_data into a PNG with cairo. write_plot sets the title and legend first, because the
 * height they take decides where the plot area begins; that top edge and the data's time and level
 * range go into an axes value, through which every later drawing step converts seconds and dB to
 * pixels. Grid, traces and dashed lines follow in that order, each over the last, and the optional
 * hit panel goes below on the same time axis. time_axis_of and row_of_level repeat the layout
 * without a picture, so a layout change belongs in the helpers they share with write_plot.
 */
#include "tools/wump_render/plot.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Levels below this are drawn on the bottom edge rather than left out.
constexpr double floor_db = -60.0;
constexpr double highest_top_db = 40.0;
constexpr double headroom_db = 3.0;  // keeps a trace at the top tick off the frame

// The picture's frame: title and legend above the plot area, tick labels left and below.
constexpr double area_left = 80.0;
// The area is 80 to 1170 pixels wide for 1090 columns, which leaves 30 pixels free at the right.
constexpr double area_right = area_left + plot_area_columns;
// Measured from plot_height, not the surface's height, so an overview panel below does not move
// the levels.
constexpr double area_bottom = plot_height - 62.0;
constexpr double title_size = 16.0, title_line = 20.0;

struct rgb { double r, g, b; };
// Series take colours by index and lines carry on after the last series, wrapping round after six;
// the legend counts the same way, so the two must change together.
constexpr rgb palette[] = {
    {0.12, 0.42, 0.75},  // blue
    {0.18, 0.60, 0.20},  // green
    {0.95, 0.52, 0.05},  // orange
    {0.80, 0.12, 0.15},  // red
    {0.55, 0.35, 0.70},  // purple
    {0.45, 0.45, 0.45},  // grey
};

// Both edges are positions on the data's clock, so the visible length is seconds minus start.
struct axes {
    double start;    // time at the left edge: the first point's
    double seconds;  // time at the right edge: the last point's end
    double step;     // between time ticks
    bool clock;      // ticks labelled m:ss or h:mm:ss
    double top_db;   // dB at the top edge
    double area_top;  // below the title's lines and the legend
};

// Linear and not clamped: with an axis from 0 to 10 s, 5 s falls at 80 + 0.5 × 1090 = 625. A time
// outside the axis lands outside the area.
double px_of_time(const axes& a, double t) {
    return area_left + (t - a.start) / (a.seconds - a.start) * (area_right - area_left);
}

// The headroom enters the scale but not the clamp: with the area's top at 68 and 0 dB as the
// highest tick, 0 dB lies at 538 - 60/63 × 470, about row 90. A NaN would pass through the clamp,
// so the trace drawing skips it beforehand.
double py_of_db(const axes& a, double db) {
    db = std::clamp(db, floor_db, a.top_db);
    return area_bottom - (db - floor_db) / (a.top_db + headroom_db - floor_db) * (area_bottom - a.area_top);
}

// A step of 1, 2 or 5 times a power of ten that cuts `span` into about `count` parts.
double tick_step(double span, double count) {
    // The span must be above zero for the logarithm. A span of 30 in 10 parts gives raw 3, power 1
    // and ratio 3, hence a step of 2 and 15 parts.
    const double raw = span / count;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    const double ratio = raw / power;
    return (ratio < 1.5 ? 1.0 : ratio < 3.5 ? 2.0 : ratio < 7.5 ? 5.0 : 10.0) * power;
}

// Ticks of a long render fall on whole minutes and hours, as a clock shows them.
double clock_step(double span, double count) {
    // In ascending order, so the first step that is large enough is also the smallest: 4000 s in
    // 10 parts needs 400 and gets 600.
    static const double steps[] = {60, 120, 300, 600, 900, 1200, 1800, 3600, 7200, 10800, 21600, 43200, 86400};
    for (double step : steps)
        if (step >= span / count) return step;
    // Reached when even one-day steps would give more than `count` parts.
    return tick_step(span, count);
}

std::string time_label(const axes& a, double t, int decimals) {
    char label[32];
    if (!a.clock) {
        std::snprintf(label, sizeof label, "%.*f", decimals, t);
        return label;
    }
    // Rounded to the nearest second, since the step times its count may come out a hair below a
    // whole one.
    const long whole = std::lround(t);
    // The axis end decides the form, not the tick's own time, so that labels on one axis look
    // alike: 300 s reads 5:00 on a short axis and 0:05:00 on one that reaches an hour.
    if (a.seconds >= 3600.0)
        std::snprintf(label, sizeof label, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
    else
        std::snprintf(label, sizeof label, "%ld:%02ld", whole / 60, whole % 60);
    return label;
}

// Ticks within the axis, from the first at or after its start.
template <typename F>
void each_tick(const axes& a, F&& f) {
    // As many decimals as the step needs: 0.5 gives one, 0.02 gives two, 1 and above none. The
    // small addend keeps a step such as 0.001 from getting an extra digit when its logarithm falls
    // just below a whole number.
    const int decimals = a.clock ? 0 : std::max(0, static_cast<int>(-std::floor(std::log10(a.step) + 1e-9)));
    // Each tick is computed from its number instead of adding up steps, so rounding errors do not
    // build up. With a start of 12.3 and a step of 2 the first is number 7, at 14; the slack keeps
    // a start that is itself a tick.
    for (double k = std::ceil(a.start / a.step - 1e-6);; k += 1.0) {
        // For a start of 0 the ceil gives minus zero, which would be printed as "-0"; it compares
        // equal to 0 and is replaced here.
        const double t = k == 0.0 ? 0.0 : k * a.step;
        if (t > a.seconds + a.step * 1e-6) break;
        f(t, time_label(a, t, decimals));
    }
}

// The time axis runs from the first point to the end of the last: the
// render's own length, ticked within it.
axes axes_for(const plot_data& data, double area_top) {
    size_t points = 0;
    // Stays at minus infinity when there are no numbers at all, and the top edge then falls back
    // to 0 dB.
    float highest = -INFINITY;
    for (const plot_series& s : data.series) {
        points = std::max(points, s.db.size());
        for (float v : s.db)
            if (!std::isnan(v)) highest = std::max(highest, v);
    }
    // Lines count as well, so a threshold above 0 dB raises the top edge and stays visible.
    for (const plot_line& l : data.lines) highest = std::max(highest, l.db);
    axes a;
    a.area_top = area_top;
    a.start = data.start_seconds;
    // A given end wins over the point count, as the last point may be only partly filled. With
    // neither an end nor two points the axis is one second long, which keeps its width above zero
    // for the divisions by it.
    const double span = data.end_seconds > data.start_seconds ? data.end_seconds - data.start_seconds
                        : points > 1                             ? static_cast<double>(points) * data.seconds_per_point
                                                                 : 1.0;
    a.clock = span >= 120.0;
    a.step = a.clock ? clock_step(span, 10.0) : tick_step(span, 10.0);
    a.start = data.start_seconds;
    a.seconds = data.end_seconds > data.start_seconds ? data.end_seconds : data.start_seconds + span;
    // Rounded up to the next grid line, so 3.2 dB gives a top of 10; 47 dB would give 50 and is
    // held at 40, where py_of_db flattens what is higher.
    a.top_db = highest > 0.0f ? std::min(std::ceil(highest / 10.0) * 10.0, highest_top_db) : 0.0;
    return a;
}

// The title in lines that fit the picture, broken after commas.
std::vector<std::string> title_lines(cairo_t* cr, const std::string& title) {
    std::vector<std::string> lines;
    // No lines at all, so the legend moves up by the title's height.
    if (title.empty()) return lines;
    // The widths measured below hold only for this font and size; draw_title_and_legend must draw
    // with the same ones.
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, title_size);
    std::string line;
    size_t from = 0;
    while (from < title.size()) {
        size_t comma = title.find(", ", from);
        // The part keeps its comma and space, so the pieces put together give the title again:
        // "Peak -48.0 dB, " and then "Depth 50 %".
        const std::string part = title.substr(from, comma == std::string::npos ? std::string::npos : comma + 2 - from);
        from = comma == std::string::npos ? title.size() : comma + 2;
        cairo_text_extents_t ext;
        cairo_text_extents(cr, (line + part).c_str(), &ext);
        // A part that is too wide by itself still gets a line of its own; without the check for an
        // empty line, a blank one would be pushed before it.
        if (!line.empty() && ext.x_advance > plot_width - 40.0) {
            lines.push_back(line);
            line.clear();
        }
        line += part;
    }
    lines.push_back(line);
    return lines;
}

void set_colour(cairo_t* cr, const rgb& c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

// The alignments are fractions of the inked box: 0 puts its left or top edge at the point, 0.5 its
// centre, 1 its right or bottom edge. Taking off the bearings is needed because cairo places text
// by its baseline origin. A label 20 wide, aligned 1 at x 72, covers 52 to 72.
void draw_text(cairo_t* cr, const std::string& text, double x, double y, double align_x, double align_y) {
    cairo_text_extents_t ext;
    cairo_text_extents(cr, text.c_str(), &ext);
    cairo_move_to(cr, x - ext.x_bearing - ext.width * align_x, y - ext.y_bearing - ext.height * align_y);
    cairo_show_text(cr, text.c_str());
}

void draw_grid_and_axes(cairo_t* cr, const axes& a) {
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 12.0);
    cairo_set_line_width(cr, 1.0);

    const double area_top = a.area_top;
    for (double db = floor_db; db <= a.top_db + 1e-9; db += 10.0) {
        // A one-pixel line centred on a half coordinate fills a single pixel row; on a whole one
        // it would be blurred over two.
        const double y = std::round(py_of_db(a, db)) + 0.5;
        // The 0 dB line is darker. The exact comparison holds because steps of 10 from -60 are
        // whole numbers without rounding.
        cairo_set_source_rgb(cr, db == 0.0 ? 0.62 : 0.86, db == 0.0 ? 0.62 : 0.86, db == 0.0 ? 0.62 : 0.86);
        cairo_move_to(cr, area_left, y);
        cairo_line_to(cr, area_right, y);
        cairo_stroke(cr);
        cairo_set_source_rgb(cr, 0.15, 0.15, 0.15);
        char label[16];
        std::snprintf(label, sizeof label, "%.0f", db);
        draw_text(cr, label, area_left - 8.0, y, 1.0, 0.5);
    }

    each_tick(a, [&](double t, const std::string& label) {
        const double x = std::round(px_of_time(a, t)) + 0.5;
        cairo_set_source_rgb(cr, 0.93, 0.93, 0.93);
        cairo_move_to(cr, x, area_top);
        cairo_line_to(cr, x, area_bottom);
        cairo_stroke(cr);
        cairo_set_source_rgb(cr, 0.15, 0.15, 0.15);
        cairo_move_to(cr, x, area_bottom);
        cairo_line_to(cr, x, area_bottom + 5.0);
        cairo_stroke(cr);
        draw_text(cr, label, x, area_bottom + 9.0, 0.5, 0.0);
    });

    cairo_set_source_rgb(cr, 0.15, 0.15, 0.15);
    cairo_rectangle(cr, area_left + 0.5, area_top + 0.5, area_right - area_left - 1.0, area_bottom - area_top - 1.0);
    cairo_stroke(cr);

    cairo_set_font_size(cr, 14.0);
    // The same conditions as in time_label, so the caption names the form the ticks have.
    draw_text(cr, !a.clock ? "time (s)" : a.seconds >= 3600.0 ? "time (h:mm:ss)" : "time (m:ss)",
              (area_left + area_right) / 2.0, plot_height - 8.0, 0.5, 1.0);
    // The caption is centred on the moved origin and turned to read upwards; the restore puts the
    // coordinates back for what is drawn next.
    cairo_save(cr);
    cairo_translate(cr, 18.0, (area_top + area_bottom) / 2.0);
    cairo_rotate(cr, -M_PI / 2.0);
    draw_text(cr, "level and gain reduction (dB)", 0.0, 0.0, 0.5, 0.5);
    cairo_restore(cr);
}

// Each run of numbers as steps: a point's value across the time it stands
// for, straight up or down to the next. With more points than pixel columns,
// each column keeps its lowest and highest value, so short peaks stay visible.
void draw_series(cairo_t* cr, const axes& a, const plot_series& s, double seconds_per_point, double a_start) {
    const size_t n = s.db.size();
    const size_t columns = static_cast<size_t>(area_right - area_left);
    const auto x_at = [&](double i) { return px_of_time(a, a_start + i * seconds_per_point); };
    // Above 2180 points each column covers at least two of them, and single steps could no longer
    // be told apart.
    if (n > 2 * columns) {
        bool open = false;
        for (size_t c = 0; c < columns; ++c) {
            // Whole-number division makes the columns meet without gap or overlap: 3000 points
            // give column 0 the points 0 and 1, and column 1 the points 2 to 4.
            const size_t begin = c * n / columns, end = (c + 1) * n / columns;
            float low = NAN, high = NAN;
            for (size_t i = begin; i < end; ++i) {
                if (std::isnan(s.db[i])) continue;
                low = std::isnan(low) ? s.db[i] : std::min(low, s.db[i]);
                high = std::isnan(high) ? s.db[i] : std::max(high, s.db[i]);
            }
            // A column without any number ends the line, so a gap in the data stays a gap.
            if (std::isnan(low)) {
                if (open) cairo_stroke(cr);
                open = false;
                continue;
            }
            const double x = area_left + static_cast<double>(c) + 0.5;
            // Within a run this line joins the previous column's low to this column's high, which
            // keeps the trace connected.
            open ? cairo_line_to(cr, x, py_of_db(a, high)) : cairo_move_to(cr, x, py_of_db(a, high));
            cairo_line_to(cr, x, py_of_db(a, low));
            open = true;
        }
        if (open) cairo_stroke(cr);
        return;
    }
    for (size_t i = 0; i < n;) {
        if (std::isnan(s.db[i])) {
            ++i;
            continue;
        }
        size_t end = i;
        cairo_move_to(cr, x_at(static_cast<double>(i)), py_of_db(a, s.db[i]));
        for (; end < n && !std::isnan(s.db[end]); ++end) {
            const double y = py_of_db(a, s.db[end]);
            // Flat across the point's own time; the next point begins at the x where this one
            // ended, so its first line is the vertical step.
            cairo_line_to(cr, x_at(static_cast<double>(end)), y);
            cairo_line_to(cr, x_at(static_cast<double>(end + 1)), y);
        }
        // A lone point narrower than a dot is drawn as one.
        if (end == i + 1 && x_at(static_cast<double>(end)) - x_at(static_cast<double>(i)) < 3.0) {
            // Drops the steps already laid down for this point, or they would be filled along with
            // the dot.
            cairo_new_path(cr);
            cairo_arc(cr, x_at(i + 0.5), py_of_db(a, s.db[i]), 2.5, 0.0, 2.0 * M_PI);
            cairo_fill(cr);
        } else {
            cairo_stroke(cr);
        }
        i = end;
    }
}

// A range per point, drawn as its outline: the highs and the lows across
// the time each stands for, joined at the ends of each run of numbers. No
// fill, so that bands drawn over each other stay apart at any density.
void draw_band(cairo_t* cr, const axes& a, const plot_series& s, double seconds_per_point, double start) {
    // A point needs both ends of its range, so the shorter list sets the limit.
    const size_t n = std::min(s.db.size(), s.low.size());
    auto x_at = [&](size_t i) { return px_of_time(a, start + static_cast<double>(i) * seconds_per_point); };
    for (size_t i = 0; i < n;) {
        if (std::isnan(s.db[i]) || std::isnan(s.low[i])) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < n && !std::isnan(s.db[end]) && !std::isnan(s.low[end])) ++end;
        // The outline starts at the first low, goes up and along the highs to the right, drops to
        // the last low and comes back along the lows.
        cairo_move_to(cr, x_at(i), py_of_db(a, s.low[i]));
        for (size_t k = i; k < end; ++k) {
            cairo_line_to(cr, x_at(k), py_of_db(a, s.db[k]));
            cairo_line_to(cr, x_at(k + 1), py_of_db(a, s.db[k]));
        }
        cairo_line_to(cr, x_at(end), py_of_db(a, s.low[end - 1]));
        // Tests before it decrements, so k runs from end - 1 down to i and an unsigned i of 0
        // still ends the loop.
        for (size_t k = end; k-- > i;) {
            cairo_line_to(cr, x_at(k + 1), py_of_db(a, s.low[k]));
            cairo_line_to(cr, x_at(k), py_of_db(a, s.low[k]));
        }
        cairo_close_path(cr);
        cairo_stroke(cr);
        i = end;
    }
}

// The overview panel below the levels, on their time axis: a bar per point
// from the shallowest to the deepest hit that began within it.
void draw_overview(cairo_t* cr, const axes& a, const plot_data& data) {
    const plot_overview& v = data.overview;
    // Rows 628 to 800 of the taller surface; the space left holds the label above and the tick
    // labels below.
    const double top = plot_height + 28.0, bottom = plot_height + plot_overview_height - 40.0;
    float deepest = 0.0f;
    for (float d : v.deepest)
        if (std::isfinite(d)) deepest = std::max(deepest, d);
    const double step_db = deepest > 30.0f ? 12.0 : 6.0;
    // Leaves at least 1 dB below the deepest hit: 17.5 dB gives 18.5 / 6, rounded up to 4 steps,
    // so the scale ends at 24.
    const double full = std::max(step_db, std::ceil((deepest + 1.0) / step_db) * step_db);
    // Depth grows downwards from 0 at the panel's top, like the gain reduction in the levels
    // above.
    const auto y_of = [&](double depth) { return top + std::clamp(depth, 0.0, full) / full * (bottom - top); };

    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 12.0);
    cairo_set_line_width(cr, 1.0);
    for (double db = 0.0; db <= full + 1e-9; db += step_db) {
        const double y = std::round(y_of(db)) + 0.5;
        cairo_set_source_rgb(cr, 0.86, 0.86, 0.86);
        cairo_move_to(cr, area_left, y);
        cairo_line_to(cr, area_right, y);
        cairo_stroke(cr);
        cairo_set_source_rgb(cr, 0.15, 0.15, 0.15);
        char label[16];
        // Depths are held as positive numbers but labelled as negative dB; zero is handled apart
        // so that it does not read "-0".
        std::snprintf(label, sizeof label, "%.0f", db > 0.0 ? -db : 0.0);
        draw_text(cr, label, area_left - 8.0, y, 1.0, 0.5);
    }
    each_tick(a, [&](double t, const std::string& label) {
        const double x = std::round(px_of_time(a, t)) + 0.5;
        cairo_set_source_rgb(cr, 0.15, 0.15, 0.15);
        cairo_move_to(cr, x, bottom);
        cairo_line_to(cr, x, bottom + 5.0);
        cairo_stroke(cr);
        draw_text(cr, label, x, bottom + 9.0, 0.5, 0.0);
    });
    cairo_rectangle(cr, area_left + 0.5, top + 0.5, area_right - area_left - 1.0, bottom - top - 1.0);
    cairo_stroke(cr);
    cairo_set_font_size(cr, 14.0);
    draw_text(cr, v.label, (area_left + area_right) / 2.0, plot_height + 8.0, 0.5, 0.0);

    cairo_save(cr);
    // Bars are widened and padded below, so one at an edge could otherwise run over the frame and
    // labels.
    cairo_rectangle(cr, area_left, top, area_right - area_left, bottom - top);
    cairo_clip(cr);
    set_colour(cr, palette[3]);
    const size_t n = std::min(v.shallowest.size(), v.deepest.size());
    for (size_t i = 0; i < n; ++i) {
        if (std::isnan(v.deepest[i])) continue;
        const double x0 = px_of_time(a, data.start_seconds + static_cast<double>(i) * data.seconds_per_point);
        const double x1 = px_of_time(a, data.start_seconds + static_cast<double>(i + 1) * data.seconds_per_point);
        const double y0 = y_of(std::isnan(v.shallowest[i]) ? v.deepest[i] : v.shallowest[i]), y1 = y_of(v.deepest[i]);
        // At least a dot's width, so that a lone hit shows.
        const double width = std::max(3.0, x1 - x0), x = 0.5 * (x0 + x1) - 0.5 * width;
        // The 1.5 pixels added at both ends keep a bar visible when shallowest and deepest are
        // equal: it is then 3 high.
        cairo_rectangle(cr, x, y0 - 1.5, width, y1 - y0 + 3.0);
        cairo_fill(cr);
    }
    cairo_restore(cr);
}

void draw_lines(cairo_t* cr, const axes& a, const plot_data& data) {
    const double dash[] = {6.0, 4.0};
    cairo_set_dash(cr, dash, 2, 0.0);
    cairo_set_line_width(cr, 1.2);
    for (size_t i = 0; i < data.lines.size(); ++i) {
        set_colour(cr, palette[(data.series.size() + i) % std::size(palette)]);
        const double y = std::round(py_of_db(a, data.lines[i].db)) + 0.5;
        cairo_move_to(cr, area_left, y);
        cairo_line_to(cr, area_right, y);
        cairo_stroke(cr);
    }
    // The dash belongs to the context and would carry over to whatever is stroked next.
    cairo_set_dash(cr, nullptr, 0, 0.0);
}

constexpr double legend_swatch = 26.0, legend_gap = 8.0, legend_spacing = 28.0, legend_row = 20.0;
constexpr size_t legend_per_row = 4;

std::vector<std::string> legend_labels(const plot_data& data) {
    std::vector<std::string> labels;
    for (const plot_series& s : data.series) labels.push_back(s.db.empty() ? s.label + " (no data)" : s.label);
    for (const plot_line& l : data.lines) {
        char level[32];
        std::snprintf(level, sizeof level, " %.1f dB", static_cast<double>(l.db));
        labels.push_back(l.label + level);
    }
    return labels;
}

// The legend's entries in rows: four at most, and fewer where they would not fit.
std::vector<std::vector<size_t>> legend_rows(cairo_t* cr, const std::vector<std::string>& labels) {
    // This font is still set on return, and draw_title_and_legend measures and draws the labels
    // with it.
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 13.0);
    // Starts with one empty row, so back() is valid and area_top_below, which subtracts one from
    // the row count, gets at least 1 even without labels.
    std::vector<std::vector<size_t>> rows(1);
    double width = 0.0;
    for (size_t i = 0; i < labels.size(); ++i) {
        cairo_text_extents_t ext;
        cairo_text_extents(cr, labels[i].c_str(), &ext);
        const double w = legend_swatch + legend_gap + ext.x_advance + legend_spacing;
        if (!rows.back().empty() && (rows.back().size() == legend_per_row || width + w > plot_width - 40.0)) {
            rows.emplace_back();
            width = 0.0;
        }
        rows.back().push_back(i);
        width += w;
    }
    return rows;
}

// The top of the plot area, below the title's lines and the legend's rows.
double area_top_below(size_t title_lines, size_t legend_lines) {
    // One title line and two legend rows give 12 + 20 + 14 + 20 + 22 = 88. The first terms match
    // the row positions in draw_title_and_legend and have to change with them.
    return 12.0 + title_line * static_cast<double>(title_lines) + 14.0 +
           legend_row * static_cast<double>(legend_lines - 1) + 22.0;
}

// Returns the plot area's top.
double draw_title_and_legend(cairo_t* cr, const plot_data& data) {
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    const std::vector<std::string> lines = title_lines(cr, data.title);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, title_size);
    for (size_t i = 0; i < lines.size(); ++i) draw_text(cr, lines[i], plot_width / 2.0, 12.0 + title_line * i, 0.5, 0.0);
    const std::vector<std::string> labels = legend_labels(data);
    const std::vector<std::vector<size_t>> rows = legend_rows(cr, labels);
    const double dash[] = {6.0, 4.0};
    for (size_t r = 0; r < rows.size(); ++r) {
        double total = 0.0;
        for (size_t i : rows[r]) {
            cairo_text_extents_t ext;
            cairo_text_extents(cr, labels[i].c_str(), &ext);
            total += legend_swatch + legend_gap + ext.x_advance + legend_spacing;
        }
        // The total includes the gap after the last entry, which is not seen; adding it back
        // centres the visible part.
        double x = std::max(20.0, (plot_width - total + legend_spacing) / 2.0);
        const double y = 12.0 + title_line * static_cast<double>(lines.size()) + 14.0 + legend_row * static_cast<double>(r);
        for (size_t i : rows[r]) {
            // Entries are numbered with the series first and the lines after them, as
            // legend_labels builds them, which is also how draw_lines picks its colours.
            set_colour(cr, palette[i % std::size(palette)]);
            cairo_set_line_width(cr, 3.0);
            if (i >= data.series.size()) cairo_set_dash(cr, dash, 2, 0.0);
            cairo_move_to(cr, x, y);
            cairo_line_to(cr, x + legend_swatch, y);
            cairo_stroke(cr);
            cairo_set_dash(cr, nullptr, 0, 0.0);
            cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
            cairo_text_extents_t ext;
            cairo_text_extents(cr, labels[i].c_str(), &ext);
            draw_text(cr, labels[i], x + legend_swatch + legend_gap, y, 0.0, 0.5);
            x += legend_swatch + legend_gap + ext.x_advance + legend_spacing;
        }
    }
    return area_top_below(lines.size(), rows.size());
}

bool fail(std::string* error, const std::string& reason) {
    if (error) *error = reason;
    return false;
}

}  // namespace

plot_time_axis time_axis_of(const plot_data& data) {
    // Times do not depend on the area's top, so any value serves here and no text has to be
    // measured.
    const axes a = axes_for(data, 0.0);
    return {a.start, a.seconds, a.step};
}

double row_of_level(const plot_data& data, double db) {
    // The single pixel is never drawn on; cairo needs a surface to measure the title and legend,
    // whose line counts set the area's top.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
    cairo_t* cr = cairo_create(surface);
    const double top = area_top_below(title_lines(cr, data.title).size(), legend_rows(cr, legend_labels(data)).size());
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return std::round(py_of_db(axes_for(data, top), db));
}

bool write_plot(const std::string& path, const plot_data& data, std::string* error) {
    // Written as a negated comparison so that NaN is refused too; infinity is caught by the second
    // test.
    if (!(data.seconds_per_point > 0.0) || !std::isfinite(data.seconds_per_point))
        return fail(error, "the time step between points must be a positive number of seconds");

    const int height = plot_height + (data.overview.shown() ? plot_overview_height : 0);
    // No check is needed here: cairo hands back an object in an error state, ignores drawing on it
    // and reports the error through cairo_status below.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, plot_width, height);
    cairo_t* cr = cairo_create(surface);
    // A new surface of this format starts out black.
    cairo_set_source_rgb(cr, 1.0, 1.0, 1.0);
    cairo_paint(cr);

    const axes a = axes_for(data, draw_title_and_legend(cr, data));
    draw_grid_and_axes(cr, a);

    // Keeps wide strokes and times beyond the axis inside the frame; undone before the overview,
    // which lies outside this area.
    cairo_save(cr);
    cairo_rectangle(cr, area_left, a.area_top, area_right - area_left, area_bottom - a.area_top);
    cairo_clip(cr);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    for (size_t i = 0; i < data.series.size(); ++i) {
        const plot_series& s = data.series[i];
        set_colour(cr, palette[i % std::size(palette)]);
        // The first series, the program, is drawn wide beneath the rest:
        // where the output is not ducked, it runs inside the program's trace.
        cairo_set_line_width(cr, i == 0 ? 4.0 : 1.6);
        if (!s.low.empty())
            draw_band(cr, a, s, data.seconds_per_point, data.start_seconds);
        else
            draw_series(cr, a, s, data.seconds_per_point, data.start_seconds);
    }
    draw_lines(cr, a, data);
    cairo_restore(cr);
    if (data.overview.shown()) draw_overview(cr, a, data);

    // Has to be read before the context is destroyed. After a drawing error no file is written,
    // and the surface is released either way.
    cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_write_to_png(surface, path.c_str());
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS)
        return fail(error, "cannot write " + path + ": " + cairo_status_to_string(status));
    return true;
}
