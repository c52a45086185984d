/*
 * Carries a run from the parsed options to the exit status. run_tool loads the plug-in, gives one
 * receiver instance its settings and hands it to render, directly or by way of demo. render opens
 * the inputs, reserves the outputs, starts a sender instance per audio trigger on the receiver's
 * bus and drives them through render_ducking. The measured blocks go through a measuring thread
 * into level windows, which feed the CSV, the summary and the plot trace. File outputs are written
 * under reserved names and committed at the end. The report stream is shared, so run_tool picks it
 * before anything is written to it.
 */
#include "tools/wump_render/render_command.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
#include "tools/wump_render/level_windows.h"
#include "tools/wump_render/midi_file.h"
#include "tools/wump_render/measuring_thread.h"
#include "tools/wump_render/plot.h"
#include "tools/wump_render/plot_trace.h"
#include "tools/wump_render/progress_bar.h"
#include "tools/wump_render/preset_notes.h"
#include "tools/wump_render/sound_file.h"
#include "tools/wump_render/standard_streams.h"
#include "tools/wump_render/state_files.h"
#include "tools/wump_render/tool_paths.h"

namespace {

constexpr double engine_rate = 44100.0;  // the rate of Rate 44.1 kHz
constexpr const char* demo_preset = "pump";

// A closed pipe downstream is no failure to name: the run just ends.
int fail(const std::string& message) {
    if (!pipe_closed()) std::fprintf(stderr, "wump-render: %s\n", message.c_str());
    return 1;
}

void warn(const std::string& message) { std::fprintf(stderr, "wump-render: warning: %s\n", message.c_str()); }

// Where the settings echo and the summary go: standard error once the audio
// takes standard output, so that a pipe carries the audio alone.
FILE* report = stdout;

// The file a path names; "-" is standard input or output.
bool identity(const std::string& path, bool output, struct stat* st) {
    if (is_standard(path)) return fstat(output ? STDOUT_FILENO : STDIN_FILENO, st) == 0;
    return stat(path.c_str(), st) == 0;
}

// Device and inode together identify a file, so a link or another spelling of the path still
// counts as the same one.
bool same(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// How far above full scale a peak is, with digits enough to show it.
std::string above_full_scale(double peak) {
    const double db = 20.0 * std::log10(peak);
    // One decimal is enough for most peaks, but a tiny overshoot would print as +0.0. A peak of
    // 1.0001 is 0.00087 dB over: one and two decimals round to zero, three give +0.001 dBFS. Six
    // is the limit.
    int digits = 1;
    while (digits < 6 && std::round(db * std::pow(10.0, digits)) == 0.0) ++digits;
    char shown[32];
    std::snprintf(shown, sizeof shown, "%+.*f dBFS", digits, db);
    return shown;
}

void warn_of_clipping(const std::string& path, double peak, bool after) {
    // Written as a negation so that a NaN peak is passed over as well; a peak of exactly 1.0 still
    // fits and draws no warning.
    if (!(peak > 1.0)) return;
    warn(input_name(path) + (after ? " peaked at " : " peaks at ") + above_full_scale(peak) +
         ", above full scale: the plug-in's 16-bit input clips it at 0 dBFS");
}
bool usable(hosted_plugin& fx, const std::string& path, std::string* error) {
    const AEffect* e = fx.effect();
    if (!e) {
        *error = "VSTPluginMain of " + path + " made no effect";
        return false;
    }
    // The parameter count has to match exactly because the rest of the code addresses rows by
    // fixed numbers. With another count, row_mode or row_bus could land on a different parameter.
    // The null effect is ruled out above, before its fields are read.
    if (e->magic != kEffectMagic || e->numInputs != 2 || e->numOutputs != 2 || e->numParams != param_row_count ||
        !e->processReplacing) {
        *error = path + " is not the stereo ZELT Wump effect (" + std::to_string(e->numInputs) + " in, " +
                 std::to_string(e->numOutputs) + " out, " + std::to_string(e->numParams) + " parameters)";
        return false;
    }
    return true;
}

// The library that instances are created from, with the path that messages name. Callers declare
// it ahead of those instances, so on leaving the scope the instances are destroyed first.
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
    // A preset wins over --state when both are given, as the state file is looked at only without
    // a preset. With neither, source stays empty and the instance keeps the settings it was
    // created with.
    if (!o.preset.empty()) {
        const std::string dir = preset_dir(o.preset_dir);
        std::string path, missing;
        if (find_preset(dir, o.preset, &path, &missing)) {
            if (!read_state_file(path, receiver.effect()->uniqueID, &state, error)) return false;
            source = "preset " + path;
        } else if (preset_optional) {
            if (!o.quiet) std::fprintf(report, "%s; using the default settings\n", missing.c_str());
            // plot_title puts o.preset in front of the settings, so a name left here would credit
            // the picture to a preset that was not loaded.
            o.preset.clear();
        } else {
            *error = missing;
            return false;
        }
    } else if (!o.state.empty()) {
        if (!read_state_file(o.state, receiver.effect()->uniqueID, &state, error)) return false;
        source = input_name(o.state);
    }
    // The chunk goes first: loading it drops a pending mode change.
    if (!source.empty() && !load_state_text(receiver, state, source, error)) return false;
    // A render hears its own senders only, and no program hears a render.
    receiver.set(row_scope, 0.0f);
    // Role and bus are written after the state, so whatever the state file held for them is
    // replaced. The --set pairs follow and get the last word on the rows they touch.
    receiver.set(row_mode, mode_receiver);
    receiver.set(row_bus, bus_value(o.bus));
    // The first setting that fails ends the set-up, and its key and value go into the message.
    // Those before it have already been applied and echoed by then, which does no harm as the
    // caller gives up on the run.
    for (const auto& [key, value] : o.settings) {
        const setting_result r = apply_setting(receiver, key, value);
        if (!r.ok) {
            *error = "--set " + key + "=" + value + ": " + r.error;
            return false;
        }
        if (!o.quiet) std::fprintf(report, "%s: %s\n", key.c_str(), r.display.c_str());
    }
    return true;
}

void list_parameters(hosted_plugin& fx) {
    // Both buffers start zeroed, so a plug-in that leaves a query unanswered prints as an empty
    // name. The table shows the receiver after its preset, state and --set pairs, as run_tool
    // calls this only once set_up_receiver has succeeded.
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

// The trigger level the receiver ducks from (threshold less bus gain), and
// how to name it; false when its trigger input is off.
bool trigger_threshold(hosted_plugin& receiver, double* level_db, std::string* text) {
    quantity threshold, gain;
    if (receiver.get(row_sc_on) < 0.5f) return false;
    // The levels are read from the text the plug-in displays, which gives them in dB where the raw
    // parameter does not. A threshold of -20 dB with a gain of +6 dB yields -26.0 dB: a boosted
    // bus reaches the threshold sooner. A gain of minus infinity lets no trigger through, so it
    // counts as not listening, like a text that cannot be parsed.
    if (!parse_quantity(receiver.display(row_sc_thr), &threshold) ||
        !parse_quantity(receiver.display(row_sc_gain), &gain) || std::isinf(gain.value))
        return false;
    *level_db = threshold.value - gain.value;
    char shown[32];
    std::snprintf(shown, sizeof shown, "%.1f dB", *level_db);
    *text = shown;
    return true;
}

// Where the crossovers confine the ducking, and how to name it: a region
// whose cutoff sits at the end of its range confines nothing.
ducked_band band_of(hosted_plugin& receiver, std::string* text) {
    ducked_band band;
    std::string low, high;
    quantity q;
    const int32_t lp = find_param_row("lp_cut"), hp = find_param_row("hp_cut");
    // The low-pass cutoff sets the upper edge of the ducked band and the high-pass cutoff the
    // lower one. Cutoffs from 19999 Hz up, or down to 20.5 Hz, count as the end of the range. With
    // the low-pass on at 120 Hz and the high-pass off, high_hz becomes 120, low_hz is left alone
    // and the text reads "below" and the plug-in's own wording of the cutoff.
    if (receiver.get(find_param_row("lp_on")) >= 0.5f && parse_quantity(receiver.display(lp), &q) && q.value < 19999.0) {
        band.high_hz = q.value;
        high = receiver.display(lp);
    }
    if (receiver.get(find_param_row("hp_on")) >= 0.5f && parse_quantity(receiver.display(hp), &q) && q.value > 20.5) {
        band.low_hz = q.value;
        low = receiver.display(hp);
    }
    *text = !low.empty() && !high.empty() ? "between " + low + " and " + high
            : !high.empty()                ? "below " + high
            : !low.empty()                 ? "above " + low
                                           : "";
    return band;
}

// The lowest frequency at which the plug-in splits the program, 0 when it
// runs no crossover: a region's cutoff, a resonance's partner below a
// low-pass cutoff, and the equaliser's 250 Hz split when its depths differ.
double lowest_crossover_hz(hosted_plugin& receiver, const ducked_band& band) {
    // Infinity stands for no crossover found yet, so each candidate can simply be taken as a
    // minimum; it turns into 0 on return. A low-pass at 120 Hz with a resonance above 1 gives 120
    // / 1.5 = 80 Hz, and a high-pass at 60 Hz would bring that down to 60.
    double lowest = HUGE_VAL;
    quantity q;
    if (band.high_hz > 0) {
        lowest = band.high_hz;
        if (parse_quantity(receiver.display(find_param_row("lp_res")), &q) && q.value > 1.0) lowest = band.high_hz / 1.5;
    }
    if (band.low_hz > 0) lowest = std::min(lowest, band.low_hz);
    // The three depths are compared as displayed text: settings that read the same count as equal,
    // and an equaliser with equal depths adds no split.
    const std::string low = receiver.display(find_param_row("eq_low")), mid = receiver.display(find_param_row("eq_mid")),
                      high = receiver.display(find_param_row("eq_high"));
    if (receiver.get(find_param_row("eq_on")) >= 0.5f && (low != mid || mid != high)) lowest = std::min(lowest, 250.0);
    return std::isfinite(lowest) ? lowest : 0.0;
}

// Every setting that differs from a fresh instance's, with the plug-in's names and texts.
std::string plot_title(hosted_plugin& receiver, const plugin_library& library, const tool_options& o) {
    // The preset's name leads the title, or else the state file's path, or nothing when the
    // receiver started from its defaults.
    std::string title = o.preset.empty() ? o.state.empty() ? "" : o.state + ": " : o.preset + ": ";
    hosted_plugin fresh(library);
    std::string changed;
    if (o.bus != 1) changed = "Bus " + std::to_string(o.bus);
    const int32_t rows = std::min<int32_t>(receiver.effect()->numParams, param_row_count);
    for (int32_t row = 0; row < rows; ++row) {
        if (param_row_at(row).kind == row_kind::read_only) continue;
        const std::string shown = receiver.display(row);
        // If the fresh instance could not be made there is nothing to compare with, and every row
        // that is not read-only gets listed.
        if (fresh.ok() && shown == fresh.display(row)) continue;
        changed += (changed.empty() ? "" : ", ") + receiver.name(row) + " " + shown;
    }
    return title + (changed.empty() ? "default settings" : changed);
}

// Depth in bits of a file's encoding as the note names it; empty for 16 bits or fewer.
std::string deeper_than_16(int format) {
    // Integer encodings are settled by their bit count, so 24-bit PCM gives "24-bit".
    // Floating-point ones are recognised by their subtype. An empty result is what keeps
    // open_input from printing its note.
    const int bits = integer_bits(format);
    if (bits > 16) return std::to_string(bits) + "-bit";
    const int sub = format & SF_FORMAT_SUBMASK;
    if (sub == SF_FORMAT_FLOAT) return "32-bit float";
    if (sub == SF_FORMAT_DOUBLE) return "64-bit float";
    return "";
}

// Opens an input, warning of a header that promises more than the file holds,
// and noting once per run an input deeper than the plug-in's 16 bits.
bool open_input(const std::string& path, double rate, bool quiet, bool* noted, input_stream* s, std::string* error) {
    // A rate of 0 asks for the file's own rate; any other is the rate the caller wants its frames
    // at. On failure nothing has been printed, and the message is left to the caller.
    if (!s->open(path, rate, error)) return false;
    const sound_file_info& info = s->info();
    const std::string name = input_name(path);
    if (info.missing > 0) {
        char seconds[32];
        // The shortfall is counted in frames and shown in seconds at the file's rate: 22050
        // missing frames at 44100 Hz read as 0.50 s.
        std::snprintf(seconds, sizeof seconds, "%.2f s", static_cast<double>(info.missing) / info.rate);
        warn(name + " is cut short: its header promises " + std::to_string(info.missing) + " more frames (" + seconds +
             ") than it holds; rendering the " + std::to_string(info.frames) + " there are");
    }
    // The peak is asked for right at opening, ahead of any rendering. For a stream it is known
    // only after reading, so render checks those again at the end. --quiet silences the depth note
    // below but not this warning.
    warn_of_clipping(path, s->float_peak(), false);
    const std::string depth = deeper_than_16(info.format);
    if (!depth.empty() && !*noted && !quiet) {
        std::fprintf(stderr, "wump-render: note: %s is %s; processed at 16 bits, as the plug-in does\n", name.c_str(),
                     depth.c_str());
        *noted = true;
    }
    return true;
}

struct named_input {
    std::string flag, path;
};

// Pairs each input with the flag it came from, so that the two checks below can name both sides of
// a clash. MIDI files are in the list too, being triggers like the others.
std::vector<named_input> inputs_of(const tool_options& o) {
    std::vector<named_input> inputs = {{"--program", o.program}};
    for (const std::string& t : o.triggers) inputs.push_back({"--trigger", t});
    if (!o.state.empty()) inputs.push_back({"--state", o.state});
    return inputs;
}

// A stream can be read once: two inputs cannot share one.
bool shares_a_stream(const tool_options& o, std::string* error) {
    const std::vector<named_input> inputs = inputs_of(o);
    for (size_t i = 0; i < inputs.size(); ++i) {
        for (size_t k = i + 1; k < inputs.size(); ++k) {
            const named_input &a = inputs[i], &b = inputs[k];
            const std::string pair = a.flag + " " + a.path + " and " + b.flag + " " + b.path;
            // Two dashes clash whatever standard input is. The check after this one compares
            // identities and so finds a named pipe given under two paths. A regular file may serve
            // twice, since each input opens it for itself and reads from its start.
            if (is_standard(a.path) && is_standard(b.path)) {
                *error = pair + " both read standard input: only one input can come from it";
                return true;
            }
            struct stat sa, sb;
            if (identity(a.path, false, &sa) && identity(b.path, false, &sb) && same(sa, sb) && !S_ISREG(sa.st_mode)) {
                *error = pair + " are one stream, which only one input can read";
                return true;
            }
        }
    }
    return false;
}

// An output that names an input by any path would be read and replaced at
// once: refused before anything is read, naming both.
bool overwrites_an_input(const tool_options& o, std::string* error) {
    const std::pair<const char*, const std::string*> outputs[] = {
        {"--out", &o.out}, {"--meters", &o.meters}, {"--plot", &o.plot}, {"--save-state", &o.save_state}};
    for (const auto& [out_flag, out_path] : outputs) {
        struct stat out_st;
        // An output that does not exist yet has no identity and cannot clash. Devices are passed
        // over because input and output may rightly share one, such as a terminal. For "-" the
        // identity is that of standard output, so a shell redirection onto an input file is found
        // too.
        if (out_path->empty() || !identity(*out_path, true, &out_st) || !S_ISREG(out_st.st_mode)) continue;
        for (const named_input& in : inputs_of(o)) {
            struct stat in_st;
            if (!identity(in.path, false, &in_st) || !same(out_st, in_st)) continue;
            *error = out_flag + std::string(" ") + output_name(*out_path) + " is the same file as " + in.flag + " " +
                     input_name(in.path) + ": an output never replaces an input";
            return true;
        }
    }
    return false;
}

// The notes of every MIDI file among the triggers, in frame order; false
// when there is none (error set when one cannot be read).
bool read_midi_triggers(const tool_options& o, double rate, std::vector<midi_trigger_event>* notes, std::string* error) {
    bool any = false;
    for (const std::string& path : o.triggers) {
        if (!is_midi_file(path)) continue;
        std::vector<midi_trigger_event> file;
        if (!read_midi_file(path, rate, &file, error)) return false;
        notes->insert(notes->end(), file.begin(), file.end());
        any = true;
    }
    // Files are appended one after another, so their notes interleave only through this sort.
    // Being stable, it keeps notes on the same frame in the order their files were given.
    std::stable_sort(notes->begin(), notes->end(),
                     [](const midi_trigger_event& a, const midi_trigger_event& b) { return a.frame < b.frame; });
    return any;
}

// A receiver left at Trigger LINK hears the MIDI files too: alone, or the
// louder of them and the audio triggers.
void choose_midi_trigger(hosted_plugin& receiver, bool audio_too) {
    // The row has three positions, with 0.25 halfway between the first two. A choice of trigger
    // already made by a preset, a state or --set is therefore left as it is.
    if (receiver.get(row_trigger) > 0.25f) return;
    receiver.set(row_trigger, audio_too ? 1.0f : 0.5f);
}

int render(const tool_options& o, const loaded_plugin& plugin, hosted_plugin& receiver, bool plot_optional) {
    std::string error;
    // Both checks come before any file is opened: opening a stream could already use up what
    // another input needs, and reserving an output would come too late to protect an input.
    if (overwrites_an_input(o, &error) || shares_a_stream(o, &error)) return fail(error);
    progress_bar bar(!o.quiet && isatty(STDERR_FILENO));
    bool noted = false;
    input_stream program;
    // Rate HOST runs the engine at the file's rate, as a session at that rate
    // does: nothing to convert. Rate 44.1 kHz (a project saved before the
    // row) hears the files at 44.1 kHz, converted there and back, unless
    // --native-rate feeds them as they are, as a session at their rate would.
    const bool fixed_rate = receiver.get(row_rate) >= 0.5f;
    // Native means that no conversion takes place. A 48 kHz program under Rate HOST runs at 48000;
    // under Rate 44.1 kHz it runs at 44100 and is written back at 48000, unless --native-rate
    // keeps it at 48000.
    const bool native = !fixed_rate || o.native_rate;
    if (!open_input(o.program, native ? 0.0 : engine_rate, o.quiet, &noted, &program, &error)) return fail(error);
    const double file_rate = program.info().rate;
    const double rate = native ? file_rate : engine_rate;
    if (!fixed_rate && o.native_rate)
        warn("--native-rate does nothing under Rate HOST, which always processes files at their own rate");
    if (fixed_rate && o.native_rate && file_rate != engine_rate)
        warn("--native-rate with Rate 44.1 kHz: the plug-in runs " + std::to_string(static_cast<int>(file_rate)) +
             " Hz audio as if it were 44100 Hz, so its times and cutoffs scale with the rate");

    std::vector<std::unique_ptr<input_stream>> triggers;
    std::vector<midi_trigger_event> notes;
    // Note times become frame numbers at the processing rate, which is why the program has to be
    // open first. A false result can mean no MIDI file or one that failed to read, and only the
    // error text tells them apart.
    const bool midi = read_midi_triggers(o, rate, &notes, &error);
    if (!error.empty()) return fail(error);
    for (const std::string& path : o.triggers) {
        if (is_midi_file(path)) continue;
        triggers.push_back(std::make_unique<input_stream>());
        // Triggers follow the rate the program settled, not their own, so that a frame means the
        // same moment in every input.
        if (!open_input(path, rate, o.quiet, &noted, triggers.back().get(), &error)) return fail(error);
    }
    if (midi) choose_midi_trigger(receiver, !triggers.empty());

    int format = 0;
    const bool out_stream = output_is_stream(o.out);
    if (!choose_output_format(o.format, is_standard(o.out) ? "" : o.out, program.info().format,
                              static_cast<int>(file_rate), out_stream || is_standard(o.out), out_stream, &format, &error))
        return fail(error);

    output_set outputs;
    outputs.on_leftover([&](const std::string& text) { warn(text); });
    // A path of "-" needs no reservation and is passed on unchanged; the others are swapped for
    // the names that reserve hands out. Reserving before rendering means that a place which cannot
    // be written stops the run before the long work starts.
    std::string out_temp = o.out, meters_temp, plot_temp, state_temp;
    if (!is_standard(o.out) && !outputs.reserve(o.out, &out_temp, &error)) return fail(error);
    if (!o.meters.empty() && is_standard(o.meters)) meters_temp = o.meters;
    if (!o.meters.empty() && !is_standard(o.meters) && !outputs.reserve(o.meters, &meters_temp, &error))
        return fail(error);
    if (!o.plot.empty() && !outputs.reserve(o.plot, &plot_temp, &error)) return fail(error);
    if (!o.save_state.empty() && !outputs.reserve(o.save_state, &state_temp, &error)) return fail(error);

    output_stream out;
    if (!out.open(out_temp, file_rate, rate, format, program.info().frames, &error))
        return fail("cannot write " + output_name(o.out) + ": " + error);
    // The CSV on standard output is flushed, never closed, at the end.
    std::unique_ptr<FILE, int (*)(FILE*)> meters(nullptr, [](FILE* f) { return f == stdout ? std::fflush(f) : std::fclose(f); });
    if (!meters_temp.empty()) {
        meters.reset(is_standard(meters_temp) ? stdout : std::fopen(meters_temp.c_str(), "w"));
        if (!meters) return fail("cannot write " + o.meters + ": " + system_error_text(errno));
        std::fputs(meters_csv_header().c_str(), meters.get());
    }

    std::vector<std::unique_ptr<hosted_plugin>> senders;
    std::vector<hosted_plugin*> sender_list;
    // The notes are handed over by pointer, null without a MIDI file, so the vector has to stay in
    // place until render_ducking returns.
    render_job job{&program, {}, &out, o.block, midi ? &notes : nullptr};
    // One instance per audio trigger; MIDI files get none. sender_list and job.triggers grow in
    // the same pass, so equal positions belong together. The instances are held by unique_ptr,
    // which keeps the raw pointers in sender_list good while the vector grows.
    for (const auto& trigger : triggers) {
        senders.push_back(std::make_unique<hosted_plugin>(plugin.library));
        hosted_plugin& sender = *senders.back();
        if (!usable(sender, plugin.path, &error)) return fail(error);
        // Scope and bus match what set_up_receiver gave the receiver; on another bus the sender
        // would not be heard. All three rows are set before start.
        sender.set(row_scope, 0.0f);
        sender.set(row_mode, mode_sender);
        sender.set(row_bus, bus_value(o.bus));
        sender.start(static_cast<float>(rate), o.block);
        sender_list.push_back(&sender);
        job.triggers.push_back(trigger.get());
    }
    receiver.start(static_cast<float>(rate), o.block);

    // Everything the user is told comes from the audio, window by window.
    double level_db = -HUGE_VAL;
    std::string threshold, band_text;
    const bool listening = trigger_threshold(receiver, &level_db, &threshold);
    const ducked_band band = band_of(receiver, &band_text);
    summary_setup setup;
    // With the trigger input off the level is infinite, which no audio can reach, so no window
    // counts as a trigger. The linear trigger_level below follows the same rule; -20 dB becomes
    // 0.1 there.
    setup.trigger_db = listening ? level_db : HUGE_VAL;
    setup.confined = band.confined();
    setup.band_delay_s = band_delay_seconds(band, rate);
    if (const double crossover = lowest_crossover_hz(receiver, band); crossover > 0) {
        // Eight periods of the lowest crossover, within 30 to 400 ms, let the
        // filters of the split and of the band's own measure start up.
        setup.span_windows = 7;
        // A crossover at 40 Hz gives 8 / 40 = 0.2 s. At 1000 Hz the 8 ms are raised to 30 ms, and
        // at 10 Hz the 800 ms are cut to 400.
        setup.settle_s = std::clamp(8.0 / crossover, 0.03, 0.4);
    }
    plot_trace trace(o.plot_from, o.plot_to, plot_area_columns);
    summary_meter summary(
        setup,
        [&](double start_s, float deepest_db) {
            if (!plot_temp.empty()) trace.add_hit(start_s, deepest_db);
        },
        [&](double start_s, float depth_db, float band_depth_db) {
            if (!plot_temp.empty()) trace.add_depth(start_s, depth_db, band_depth_db);
        });
    const double trigger_level = listening ? std::pow(10.0, level_db / 20.0) : HUGE_VAL;
    // The trace takes each window before the summary, which may tell it
    // the window's depth at once.
    level_windows windows(rate, band, trigger_level, [&](const window_levels& w) {
        if (!plot_temp.empty()) trace.add(w);
        summary.add(w);
        if (meters) std::fputs(meters_csv_line(w).c_str(), meters.get());
    });
    // The callback reaches windows and through it trace, summary and meters, so this function
    // leaves them alone until measuring.finish() has returned. The thread object is declared after
    // all of them: on an early return it is destroyed first, while what it uses still exists.
    measuring_thread measuring([&](const aligned_block& b) { windows.add(b); });
    const int64_t program_frames = program.info().frames;
    const bool rendered = render_ducking(
        receiver, sender_list, job, [&](const aligned_block& b) { measuring.add(b); },
        [&](int64_t read) {
            // A stream reports no length, so its frames are shown as time at the file's rate.
            // Otherwise the share is capped at 1, in case more frames are read than the header
            // announced.
            if (program_frames > 0)
                bar.update(std::min(1.0, static_cast<double>(read) / static_cast<double>(program_frames)));
            else
                bar.update_seconds(static_cast<double>(read) / file_rate);
        },
        &error);
    bar.finish();
    if (!rendered)
        return fail(error.rfind("cannot ", 0) == 0 ? error : "cannot write " + output_name(o.out) + ": " + error);
    // The order follows the data: the thread first delivers its remaining blocks, then the windows
    // close the last one, which may still reach the summary, and the summary comes to its result
    // last.
    measuring.finish();
    windows.finish();
    summary.finish();

    if (meters) {
        // Buffered text can fail to reach the disk as late as the close. Taking the file out of
        // the unique_ptr lets that result be checked, where the deleter would drop it.
        FILE* f = meters.release();
        if (f == stdout ? !flush_standard_output(&error) : std::fclose(f) != 0)
            return fail(f == stdout ? error : "cannot write " + o.meters + ": " + system_error_text(errno));
    }
    if (!state_temp.empty() && !save_state_file(receiver, state_temp, o.save_state, &error))
        return fail("cannot write " + o.save_state + ": " + error);
    // A stream's peak is known only now that it has been read.
    if (program.info().stream) warn_of_clipping(o.program, program.peak_read(), true);
    for (size_t i = 0; i < triggers.size(); ++i)
        if (triggers[i]->info().stream) warn_of_clipping(o.triggers[i], triggers[i]->peak_read(), true);
    if (!plot_temp.empty()) {
        // A level of NAN tells the plot that there is no threshold to show. The title is built
        // here from the receiver's settings as they stand after the render.
        const plot_data plot = trace.data(plot_title(receiver, plugin.library, o), listening ? level_db : NAN,
                                          summary.result(), band_text);
        if (plot.series[0].db.empty()) return fail("--plot-range " + o.plot_range + " holds none of the program");
        if (!write_plot(plot_temp, plot, &error)) {
            if (!plot_optional) return fail("cannot draw " + o.plot + ": " + error);
            warn("no " + o.plot + ": " + error);
            // A demo goes on without its picture, so the reserved name is taken out of the set
            // before the commit. A --plot-range that holds no audio still fails, as that check
            // comes first.
            outputs.drop(o.plot);
        }
    }
    // No output takes its final name until all of them have been written. The summary is printed
    // after this, and with --quiet too, so seeing it means that the files are in place.
    if (!outputs.commit(&error)) return fail(error);

    if (listening)
        std::fprintf(report, "%s\n", summary_line(summary.result(), threshold, band_text).c_str());
    else
        std::fprintf(report, "the receiver's trigger input is off: no ducking\n");
    return 0;
}

bool make_dirs(const std::string& dir, std::string* error) {
    // Parents come before children: "a/b/c" makes "a", then "a/b", then the whole path, where no
    // slash is left and the loop ends. Searching from position 1 skips the root of an absolute
    // path. Directories that exist already are passed over.
    for (size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
        const std::string part = dir.substr(0, slash);
        if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
            *error = "cannot make " + part + ": " + system_error_text(errno);
            return false;
        }
        if (slash == std::string::npos) return true;
    }
}

// The options are a copy, so the program, trigger, output and plot paths can be replaced here
// without touching the caller's; the remaining options apply as given.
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
    // The two sources must have their final names before render opens them by path, hence a set of
    // their own that is committed first.
    if (!sources.commit(&error)) return fail(error);
    const int status = render(o, plugin, receiver, true);
    struct stat st;
    const bool drawn = stat(o.plot.c_str(), &st) == 0;
    if (status == 0 && !o.quiet)
        std::fprintf(report, "demo files in %s: program.wav trigger.wav ducked.wav%s\n", o.demo.c_str(), drawn ? " ducking.png" : "");
    return status;
}

// Standard output carries the audio, or is the file of an output.
bool reports_to_stderr(const tool_options& o) {
    if (is_standard(o.out) || is_standard(o.meters)) return true;
    struct stat out_st;
    if (fstat(STDOUT_FILENO, &out_st) != 0) return false;
    // Catches a redirection such as --out x.wav > x.wav, where echoed settings and summary would
    // end up in the audio. Paths that do not exist yet cannot be the file behind standard output.
    for (const std::string* path : {&o.out, &o.meters, &o.plot, &o.save_state}) {
        struct stat st;
        if (!path->empty() && stat(path->c_str(), &st) == 0 && same(st, out_st)) return true;
    }
    return false;
}

int print_version(const tool_options& o) {
    // Printed before the plug-in is loaded, so the tool's own version still appears when loading
    // fails and the run ends with status 1.
    std::printf("wump-render %s\n", ZW_VERSION);
    std::string error;
    loaded_plugin plugin;
    if (!load_plugin(o, &plugin, &error)) return fail(error);
    hosted_plugin fx(plugin.library);
    if (!usable(fx, plugin.path, &error)) return fail(error);
    char effect_name[64] = {}, vendor[64] = {};
    fx.dispatch(effGetEffectName, 0, 0, effect_name);
    fx.dispatch(effGetVendorString, 0, 0, vendor);
    std::printf("plug-in %s by %s, version %ld: %s\n", effect_name, vendor,
                static_cast<long>(fx.dispatch(effGetVendorVersion)), plugin.path.c_str());
    std::printf("engine build %s\n", fx.display(find_param_row("build")).c_str());
    return 0;
}

// Each preset with a line on what it is for; one of the user's own with the
// settings it changes.
int list_presets(const tool_options& o) {
    const std::string dir = preset_dir(o.preset_dir);
    const std::vector<std::string> names = preset_names(dir);
    if (names.empty()) return fail("no presets in " + dir);
    std::unique_ptr<loaded_plugin> plugin;
    size_t width = 0;
    for (const std::string& name : names) width = std::max(width, name.size());
    std::printf("presets in %s (use one with --preset NAME):\n", dir.c_str());
    for (const std::string& name : names) {
        std::string line = preset_note(name);
        if (line.empty()) {
            std::string error;
            // The plug-in is loaded for the first preset without a note and then kept for the
            // others. A listing of built-in presets alone therefore works without it.
            if (!plugin) {
                plugin = std::make_unique<loaded_plugin>();
                if (!load_plugin(o, plugin.get(), &error)) return fail(error);
            }
            // Both instances are made anew for each preset, so nothing loaded for one carries over
            // into the comparison of the next.
            hosted_plugin fx(plugin->library), fresh(plugin->library);
            std::string state, path, missing;
            // The chain stops at the first step that fails. A preset that cannot be found leaves
            // its reason in missing, the later steps in error, and the line shows whichever was
            // set. The listing then carries on with the next name.
            if (!usable(fx, plugin->path, &error) || !find_preset(dir, name, &path, &missing) ||
                !read_state_file(path, fx.effect()->uniqueID, &state, &error) || !load_state_text(fx, state, path, &error)) {
                line = "(cannot be read: " + (error.empty() ? missing : error) + ")";
            } else {
                for (int32_t row = 0; row < std::min<int32_t>(fx.effect()->numParams, param_row_count); ++row) {
                    // The mode row is let through even if it counts as read-only, so a preset
                    // saved as a sender shows that it differs.
                    if (param_row_at(row).kind == row_kind::read_only && row != row_mode) continue;
                    if (fx.display(row) == fresh.display(row)) continue;
                    line += (line.empty() ? "your own: " : ", ") + fx.name(row) + " " + fx.display(row);
                }
                if (line.empty()) line = "your own: the default settings";
            }
        }
        std::printf("  %-*s  %s\n", static_cast<int>(width), name.c_str(), line.c_str());
    }
    return 0;
}

}  // namespace

int run_tool(const tool_options& options) {
    if (options.help) {
        std::fputs(usage_text().c_str(), stdout);
        return 0;
    }
    tool_options o = options;
    if (reports_to_stderr(o)) report = stderr;
    if (o.version) return print_version(o);
    if (o.list_presets) return list_presets(o);
    const bool demo_mode = !o.demo.empty();
    // Stored in the copy only. The original options still tell whether the user named a preset,
    // and that decides below whether a missing one is an error or just means default settings.
    if (demo_mode && o.preset.empty() && o.state.empty()) o.preset = demo_preset;

    std::string error;
    loaded_plugin plugin;
    if (!load_plugin(o, &plugin, &error)) return fail(error);
    // Declared after plugin, so the instance is destroyed before the library it was made from.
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
