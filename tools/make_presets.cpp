// Makes the presets: for each, a state text NAME.txt (one line, the chunk the
// plug-in hands out) and a VST 2 program file NAME.fxp holding the same chunk.
// The settings are made on a real instance through the host interface, so the
// files are exactly what the plug-in saves itself.
//
// Usage: zw-presets DIR           writes the files into DIR
//        zw-presets --check DIR   exits 1 when a file in DIR is missing or differs
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "fxp_program.h"
#include "test_host.h"

namespace {

// Host values for settings given in units; they undo the plug-in's value curves.
float attack_ms(double ms) { return static_cast<float>(std::log10(ms / 0.1) / 4.0); }
float release_ms(double ms) { return static_cast<float>(std::log10(ms) / 4.0); }
float hold_ms(double ms) { return static_cast<float>(std::sqrt(ms / 1000.0)); }
float minus_db(double db) { return static_cast<float>(db / 64.0); }  // minus_db(30) is -30 dB, for threshold and peak
float cutoff_hz(double hz) { return static_cast<float>(std::log10(hz / 20.0) / 3.0); }
float slow_pct(double pct) { return static_cast<float>(0.5 + pct / 200.0); }  // negative: FAST
float band_boost_db(double db) { return static_cast<float>((db / 6.0 + 1.0) / 2.0); }  // 0 to +6 dB
float lookahead_ms(double ms) { return static_cast<float>(ms / 10.0); }
float option(int index, int count) { return static_cast<float>(index) / static_cast<float>(count - 1); }

struct setting {
    const char* param;  // the parameter's name as hosts show it
    float value;
};

struct preset {
    const char* name;
    std::vector<setting> settings;
};

const float receiver = option(2, 3);
const float slope_24 = option(1, 6);

const std::vector<preset>& presets() {
    static const std::vector<preset> list = {
        // A kick on every beat pulls the whole mix down and lets it swell back
        // before the next beat (a slow release curve).
        {"pump",
         {{"Mode", receiver}, {"Threshold", minus_db(18)}, {"Peak", minus_db(24)},
          {"Atk Time", attack_ms(1)}, {"Hold", hold_ms(20)},
          {"Rel Time", release_ms(250)}, {"Rel Curve", slow_pct(40)}}},
        // Music under a voice: a soft reduction that rides over the gaps between
        // words, a little deeper in the speech band.
        {"voice-over",
         {{"Mode", receiver}, {"Threshold", minus_db(40)}, {"Peak", minus_db(9)},
          {"Atk Time", attack_ms(30)}, {"Hold", hold_ms(250)}, {"Rel Time", release_ms(700)},
          {"EQ Mid", band_boost_db(3)}}},
        // The bass steps aside for the kick below 120 Hz only.
        {"bass-duck",
         {{"Mode", receiver}, {"Threshold", minus_db(24)}, {"Peak", minus_db(24)},
          {"Atk Time", attack_ms(0.5)}, {"Hold", hold_ms(40)}, {"Rel Time", release_ms(120)},
          {"LP Cutoff", cutoff_hz(120)}, {"LP Slope", slope_24}}},
        // Short dips above 5 kHz on every hi-hat.
        {"hats",
         {{"Mode", receiver}, {"Threshold", minus_db(36)}, {"Peak", minus_db(9)},
          {"Atk Time", attack_ms(0.2)}, {"Hold", hold_ms(5)}, {"Rel Time", release_ms(50)},
          {"HP Cutoff", cutoff_hz(5000)}, {"HP Slope", slope_24}}},
        // The mix is already down when the kick's first sample plays: a 4 ms
        // attack (and the envelope's smoothing) within a 5 ms lookahead,
        // reported to the host as latency.
        {"pre-duck-kick",
         {{"Mode", receiver}, {"Threshold", minus_db(24)}, {"Peak", minus_db(18)},
          {"Atk Time", attack_ms(4)}, {"Lookahead", lookahead_ms(5)}, {"Hold", hold_ms(30)},
          {"Rel Time", release_ms(180)}}},
        // A note per beat on a MIDI track pumps the mix, no kick track needed;
        // notes softer than velocity 32 (-24 dB) stay below the threshold.
        {"midi-pump",
         {{"Mode", receiver}, {"Trigger", option(1, 3)}, {"Threshold", minus_db(24)}, {"Peak", minus_db(24)},
          {"Atk Time", attack_ms(2)}, {"Hold", hold_ms(10)},
          {"Rel Time", release_ms(250)}, {"Rel Curve", slow_pct(40)}}},
    };
    return list;
}

int row_named(test_plugin& plugin, const char* name) {
    for (int32_t row = 0; row < plugin.effect()->numParams; ++row)
        if (plugin.name(row) == name) return row;
    return -1;
}

struct preset_files {
    std::string text;      // NAME.txt
    std::vector<char> fxp;  // NAME.fxp
};

bool make(const preset& p, preset_files* files, std::string* report) {
    test_plugin plugin;
    if (!plugin.ok()) return false;
    for (const setting& s : p.settings) {
        const int row = row_named(plugin, s.param);
        if (row < 0) {
            std::fprintf(stderr, "%s: the plug-in has no parameter \"%s\"\n", p.name, s.param);
            return false;
        }
        plugin.set(row, s.value);
        *report += std::string("  ") + s.param + ": " + plugin.display(row) + "\n";
    }
    const std::vector<char> chunk = plugin.chunk();
    if (chunk.empty()) {
        std::fprintf(stderr, "%s: the plug-in handed out no chunk\n", p.name);
        return false;
    }
    const AEffect& fx = *plugin.effect();
    files->text = std::string(chunk.data()) + "\n";
    files->fxp = fxp_program(fxp_identity{fx.uniqueID, fx.version, fx.numParams}, p.name, chunk);
    return true;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return static_cast<bool>(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
    const bool check = argc == 3 && std::strcmp(argv[1], "--check") == 0;
    if (argc != 2 && !check) {
        std::fprintf(stderr, "usage: zw-presets [--check] DIR\n");
        return 2;
    }
    const std::string dir = argv[argc - 1];
    if (!load_plugin_library().main) {
        std::fprintf(stderr, "cannot load the plug-in: %s\n", load_plugin_library().error.c_str());
        return 1;
    }
    int stale = 0;
    for (const preset& p : presets()) {
        preset_files files;
        std::string report;
        if (!make(p, &files, &report)) return 1;
        const std::string fxp(files.fxp.begin(), files.fxp.end());
        const std::string base = dir + "/" + p.name;
        for (const auto& [path, bytes] : {std::make_pair(base + ".txt", files.text), std::make_pair(base + ".fxp", fxp)}) {
            if (check) {
                if (read_file(path) != bytes) {
                    std::fprintf(stderr, "%s is not what the plug-in makes of preset %s\n", path.c_str(), p.name);
                    ++stale;
                }
            } else if (!write_file(path, bytes)) {
                std::fprintf(stderr, "cannot write %s\n", path.c_str());
                return 1;
            }
        }
        if (!check) std::printf("%s\n%s", p.name, report.c_str());
    }
    if (stale) std::fprintf(stderr, "regenerate with: ninja -C build/native presets\n");
    return stale ? 1 : 0;
}
