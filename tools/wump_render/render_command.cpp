#include "tools/wump_render/render_command.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "tools/plugin_host.h"
#include "tools/wump_render/demo_signals.h"
#include "tools/wump_render/ducking_render.h"
#include "tools/wump_render/ducking_report.h"
#include "tools/wump_render/output_files.h"
#include "tools/wump_render/output_format.h"
#include "tools/wump_render/param_rows.h"
#include "tools/wump_render/param_settings.h"
#include "tools/wump_render/plot.h"
#include "tools/wump_render/progress_bar.h"
#include "tools/wump_render/rate_convert.h"
#include "tools/wump_render/sound_file.h"
#include "tools/wump_render/state_files.h"
#include "tools/wump_render/tool_paths.h"

namespace {

constexpr double engine_rate = 44100.0;
constexpr const char* demo_preset = "pump";

int fail(const std::string& message) {
    std::fprintf(stderr, "wump-render: %s\n", message.c_str());
    return 1;
}

void warn(const std::string& message) { std::fprintf(stderr, "wump-render: warning: %s\n", message.c_str()); }

bool usable(hosted_plugin& fx, const std::string& path, std::string* error) {
    const AEffect* e = fx.effect();
    if (!e) {
        *error = "VSTPluginMain of " + path + " made no effect";
        return false;
    }
    if (e->magic != kEffectMagic || e->numInputs != 2 || e->numOutputs != 2 || e->numParams != param_row_count ||
        !e->processReplacing) {
        *error = path + " is not the stereo ZELT Wump effect (" + std::to_string(e->numInputs) + " in, " +
                 std::to_string(e->numOutputs) + " out, " + std::to_string(e->numParams) + " parameters)";
        return false;
    }
    return true;
}

struct loaded_plugin {
    std::string path;
    plugin_library library;
};

bool load_plugin(const tool_options& o, loaded_plugin* p, std::string* error) {
    if (!locate_plugin(o.plugin, &p->path, error)) return false;
    p->library = open_plugin_library(p->path);
    if (p->library.main) return true;
    *error = "cannot load the plug-in " + p->path + ": " + p->library.error;
    return false;
}

// The receiver's whole set-up: a starting state, its role and bus, then each
// --set in order, echoed with the text the plug-in shows for it.
// A missing optional preset is dropped from the options.
bool set_up_receiver(hosted_plugin& receiver, tool_options& o, bool preset_optional, std::string* error) {
    std::string state, source;
    if (!o.preset.empty()) {
        const std::string dir = preset_dir(o.preset_dir);
        std::string path, missing;
        if (find_preset(dir, o.preset, &path, &missing)) {
            if (!read_state_file(path, &state, error)) return false;
            source = "preset " + path;
        } else if (preset_optional) {
            if (!o.quiet) std::printf("%s; using the default settings\n", missing.c_str());
            o.preset.clear();
        } else {
            *error = missing;
            return false;
        }
    } else if (!o.state.empty()) {
        if (!read_state_file(o.state, &state, error)) return false;
        source = o.state;
    }
    // The chunk goes first: loading it drops a pending mode change.
    if (!source.empty() && !load_state_text(receiver, state, source, error)) return false;
    receiver.set(row_mode, mode_receiver);
    receiver.set(row_bus, bus_value(o.bus));
    for (const auto& [key, value] : o.settings) {
        const setting_result r = apply_setting(receiver, key, value);
        if (!r.ok) {
            *error = "--set " + key + "=" + value + ": " + r.error;
            return false;
        }
        if (!o.quiet) std::printf("%s: %s\n", key.c_str(), r.display.c_str());
    }
    return true;
}

void list_parameters(hosted_plugin& fx) {
    char effect_name[64] = {}, vendor[64] = {};
    fx.dispatch(effGetEffectName, 0, 0, effect_name);
    fx.dispatch(effGetVendorString, 0, 0, vendor);
    std::printf("%s by %s, version %ld, %d parameters\n\n", effect_name, vendor,
                static_cast<long>(fx.dispatch(effGetVendorVersion)), fx.effect()->numParams);
    std::printf("%4s  %-11s %-14s %8s  %s\n", "row", "key", "name", "value", "display");
    for (int32_t row = 0; row < fx.effect()->numParams; ++row)
        std::printf("%4d  %-11s %-14s %8.4f  %s\n", row, param_row_at(row).key, fx.name(row).c_str(), fx.get(row),
                    fx.display(row).c_str());
}

bool read_at_rate(const std::string& path, double rate, sound_file* file, std::string* error) {
    if (!read_sound_file(path, file, error)) return false;
    if (file->audio.rate == rate) return true;
    return convert_rate(file->audio, rate, &file->audio, error);
}

// The trigger level the receiver ducks from (threshold less bus gain), and
// how to name it; false when its trigger input is off.
bool trigger_threshold(hosted_plugin& receiver, double* level_db, std::string* text) {
    quantity threshold, gain;
    if (receiver.get(row_sc_on) < 0.5f) return false;
    if (!parse_quantity(receiver.display(row_sc_thr), &threshold) ||
        !parse_quantity(receiver.display(row_sc_gain), &gain) || std::isinf(gain.value))
        return false;
    *level_db = threshold.value - gain.value;
    char shown[32];
    std::snprintf(shown, sizeof shown, "%.1f dB", *level_db);
    *text = shown;
    return true;
}

std::string plot_title(hosted_plugin& receiver, const std::string& preset) {
    std::string title = preset.empty() ? "" : preset + ": ";
    bool first = true;
    for (const char* key : {"sc_thr", "peak", "depth", "at_time", "hold", "rl_time"}) {
        const int32_t row = find_param_row(key);
        title += (first ? "" : ", ") + receiver.name(row) + " " + receiver.display(row);
        first = false;
    }
    return title;
}

// What the receiver hears from the bus, as long as the program.
stereo_audio summed(const std::vector<sound_file>& triggers, int64_t frames, double rate) {
    stereo_audio sum;
    sum.rate = rate;
    sum.resize(frames);
    for (const sound_file& trigger : triggers) {
        for (int64_t t = 0; t < std::min(trigger.audio.frames(), frames); ++t) {
            sum.l[static_cast<size_t>(t)] += trigger.audio.l[static_cast<size_t>(t)];
            sum.r[static_cast<size_t>(t)] += trigger.audio.r[static_cast<size_t>(t)];
        }
    }
    return sum;
}

int render(const tool_options& o, const loaded_plugin& plugin, hosted_plugin& receiver, bool plot_optional) {
    std::string error;
    sound_file program;
    if (!read_sound_file(o.program, &program, &error)) return fail(error);
    const double file_rate = program.audio.rate;
    const int64_t file_frames = program.audio.frames();
    const double rate = o.native_rate ? file_rate : engine_rate;
    if (o.native_rate && file_rate != engine_rate)
        warn("--native-rate: the plug-in runs " + std::to_string(static_cast<int>(file_rate)) +
             " Hz audio as if it were 44100 Hz, so its times and cutoffs scale with the rate");
    if (file_rate != rate && !convert_rate(program.audio, rate, &program.audio, &error)) return fail(error);

    std::vector<sound_file> triggers(o.triggers.size());
    for (size_t i = 0; i < triggers.size(); ++i)
        if (!read_at_rate(o.triggers[i], rate, &triggers[i], &error)) return fail(error);

    int format = 0;
    if (!choose_output_format(o.format, o.out, program.format, static_cast<int>(file_rate), &format, &error))
        return fail(error);

    output_set outputs;
    std::string out_temp, meters_temp, plot_temp, state_temp;
    if (!outputs.reserve(o.out, &out_temp, &error)) return fail(error);
    if (!o.meters.empty() && !outputs.reserve(o.meters, &meters_temp, &error)) return fail(error);
    if (!o.plot.empty() && !outputs.reserve(o.plot, &plot_temp, &error)) return fail(error);
    if (!o.save_state.empty() && !outputs.reserve(o.save_state, &state_temp, &error)) return fail(error);

    std::vector<std::unique_ptr<hosted_plugin>> senders;
    std::vector<hosted_plugin*> sender_list;
    render_job job{&program.audio, {}, o.block};
    for (const sound_file& trigger : triggers) {
        senders.push_back(std::make_unique<hosted_plugin>(plugin.library));
        hosted_plugin& sender = *senders.back();
        if (!usable(sender, plugin.path, &error)) return fail(error);
        sender.set(row_mode, mode_sender);
        sender.set(row_bus, bus_value(o.bus));
        sender.start(static_cast<float>(rate), o.block);
        sender_list.push_back(&sender);
        job.triggers.push_back(&trigger.audio);
    }
    receiver.start(static_cast<float>(rate), o.block);

    progress_bar bar(!o.quiet && isatty(STDERR_FILENO));
    const render_outcome result = render_ducking(receiver, sender_list, job, [&](double share) { bar.update(share); });
    bar.finish();

    stereo_audio out = result.out;
    if (rate != file_rate && !convert_rate(result.out, file_rate, &out, &error, file_frames)) return fail(error);
    if (!write_sound_file(out_temp, out, format, &error)) return fail("cannot write " + o.out + ": " + error);
    if (!meters_temp.empty() && !write_text_file(meters_temp, meters_csv(result.meters, rate), &error))
        return fail("cannot write " + o.meters + ": " + error);
    if (!state_temp.empty() && !write_text_file(state_temp, state_text(receiver) + "\n", &error))
        return fail("cannot write " + o.save_state + ": " + error);
    if (!plot_temp.empty()) {
        const plot_data plot = plot_of(result.meters, o.block / rate, plot_title(receiver, o.preset));
        if (!write_plot(plot_temp, plot, &error)) {
            if (!plot_optional) return fail("cannot draw " + o.plot + ": " + error);
            warn("no " + o.plot + ": " + error);
            outputs.drop(o.plot);
        }
    }
    if (!outputs.commit(&error)) return fail(error);

    // The summary compares the sum of the triggers with the receiver's threshold.
    const stereo_audio trigger_sum = summed(triggers, program.audio.frames(), rate);
    double level_db = 0.0;
    std::string threshold;
    if (trigger_threshold(receiver, &level_db, &threshold))
        std::printf("%s\n", summary_line(summarise(result.meters, trigger_sum, level_db), threshold).c_str());
    else
        std::printf("the receiver's trigger input is off: no ducking\n");
    return 0;
}

bool make_dirs(const std::string& dir, std::string* error) {
    for (size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
        const std::string part = dir.substr(0, slash);
        if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
            *error = "cannot make " + part + ": " + std::strerror(errno);
            return false;
        }
        if (slash == std::string::npos) return true;
    }
}

int demo(tool_options o, const loaded_plugin& plugin, hosted_plugin& receiver) {
    std::string error;
    if (!make_dirs(o.demo, &error)) return fail(error);
    const std::string dir = o.demo + "/";
    o.program = dir + "program.wav";
    o.triggers = {dir + "trigger.wav"};
    o.out = dir + "ducked.wav";
    o.plot = dir + "ducking.png";
    output_set sources;
    const int wav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    for (const auto& [path, audio] : {std::make_pair(o.program, demo_chord()), std::make_pair(o.triggers[0], demo_kicks())}) {
        std::string temp;
        if (!sources.reserve(path, &temp, &error)) return fail(error);
        if (!write_sound_file(temp, audio, wav16, &error)) return fail("cannot write " + path + ": " + error);
    }
    if (!sources.commit(&error)) return fail(error);
    const int status = render(o, plugin, receiver, true);
    struct stat st;
    const bool drawn = stat(o.plot.c_str(), &st) == 0;
    if (status == 0 && !o.quiet)
        std::printf("demo files in %s: program.wav trigger.wav ducked.wav%s\n", o.demo.c_str(), drawn ? " ducking.png" : "");
    return status;
}

}  // namespace

int run_tool(const tool_options& options) {
    if (options.help) {
        std::fputs(usage_text().c_str(), stdout);
        return 0;
    }
    tool_options o = options;
    const bool demo_mode = !o.demo.empty();
    if (demo_mode && o.preset.empty() && o.state.empty()) o.preset = demo_preset;

    std::string error;
    loaded_plugin plugin;
    if (!load_plugin(o, &plugin, &error)) return fail(error);
    hosted_plugin receiver(plugin.library);
    if (!usable(receiver, plugin.path, &error)) return fail(error);
    if (!set_up_receiver(receiver, o, demo_mode && options.preset.empty(), &error)) return fail(error);
    if (o.list) {
        list_parameters(receiver);
        return 0;
    }
    if (demo_mode) return demo(o, plugin, receiver);
    return render(o, plugin, receiver, false);
}
