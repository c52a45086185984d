// The command line of wump-render.
#pragma once
#include <string>
#include <utility>
#include <vector>

struct tool_options {
    std::string program, out;
    std::vector<std::string> triggers;
    std::string format;  // empty: the program's (or the output name's) type
    std::vector<std::pair<std::string, std::string>> settings;  // --set KEY=VALUE, in order
    std::string preset, preset_dir, state, save_state;
    std::string meters, plot;
    std::string plot_range;  // --plot-range A:B as given
    double plot_from = 0, plot_to = 1e300;  // seconds of the program the plot shows
    std::string plugin;
    std::string demo;  // --demo OUTDIR
    int bus = 1;       // 1 .. 8
    int block = 512;   // host block size, 1 .. 8192
    bool native_rate = false;
    bool list = false;
    bool list_presets = false;
    bool version = false;
    bool quiet = false;
    bool help = false;
};

// Takes "--name value" and "--name=value". False with a one-line error.
bool parse_options(int argc, const char* const* argv, tool_options* options, std::string* error);

std::string usage_text();
