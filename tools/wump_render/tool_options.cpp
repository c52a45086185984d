/*
 * Turns the command line into a filled `tool_options` and supplies the help text. `parse_options`
 * goes through the arguments once, storing each value in its field, and then checks whether the
 * options given fit together. The helpers `whole_number` and `time_range` do the numeric parsing;
 * what an option leaves out keeps the default already in the struct. The first mistake ends the
 * parse with false and a message in `*error`, and the struct may then be partly filled. No file is
 * opened here, so paths and setting names are passed on unchecked.
 */
#include "tools/wump_render/tool_options.h"

#include <cstdlib>

#include "tools/wump_render/output_format.h"

namespace {

constexpr size_t max_triggers = 32;  // the link bus's sender slots

// Decimal only, and `*value` is written only on success. Too large a number makes `strtol` return
// the end of the range of `long`, which the limits then refuse, provided `low` and `high` fit an
// `int`.
bool whole_number(const std::string& text, long low, long high, int* value) {
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    // `*end` catches trailing text, as in "8x". Empty text also ends at '\0' and reads as 0, so it
    // needs its own test for a range that includes 0.
    if (text.empty() || *end != '\0' || v < low || v > high) return false;
    *value = static_cast<int>(v);
    return true;
}

// "A:B" in seconds, either end left out for the start or the end.
bool time_range(const std::string& text, double* from, double* to) {
    // Splits at the first colon; a second one ends up in B, where `strtod` stops at it and the
    // range is refused.
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    const std::string a = text.substr(0, colon), b = text.substr(colon + 1);
    char* end = nullptr;
    // An empty A leaves `*from` as the caller set it, so ":5" with the defaults means 0 to 5.
    if (!a.empty()) {
        *from = std::strtod(a.c_str(), &end);
        // Written as a negated comparison so that "nan", which `strtod` accepts, is refused as
        // well.
        if (*end != '\0' || !(*from >= 0.0)) return false;
    }
    // A has to be read first, as B is compared with it: "5:5" and "5:2" fail, while "5:" keeps the
    // caller's `*to`.
    if (!b.empty()) {
        *to = std::strtod(b.c_str(), &end);
        if (*end != '\0' || !(*to > *from)) return false;
    }
    return true;
}

}  // namespace

std::string usage_text() {
    std::string names = format_names();  // "types: ...; encodings: ..."
    // Puts the encodings on a line of their own, indented to the column of the descriptions.
    // `format_names` must contain "; ", or `replace` throws `std::out_of_range`.
    names.replace(names.find("; "), 2, "\n                      ");
    // The ranges and defaults quoted in this text are written out by hand. Change them together
    // with the checks in `parse_options` and the initial values in `tool_options`.
    return "usage: wump-render --program FILE --trigger FILE [--trigger FILE ...] --out FILE [options]\n"
           "       wump-render --demo OUTDIR [options]\n"
           "       wump-render --list [--preset NAME | --state FILE] [--set KEY=VALUE ...]\n"
           "       wump-render --list-presets [--preset-dir DIR]\n"
           "       wump-render --version\n"
           "\n"
           "Ducks the program by the triggers as a host does with ZELT Wump: one instance\n"
           "in mode SENDER per trigger and one in mode RECEIVER fed the program, on one bus.\n"
           "\n"
           "  --program FILE      the audio to duck (any file libsndfile reads; mono or stereo)\n"
           "  --trigger FILE      a trigger; give several for several senders. A Standard MIDI\n"
           "                      File (type 0 or 1) triggers by its notes (Trigger MIDI)\n"
           "  --out FILE          the ducked program: its length, rate, type and encoding\n"
           "                      - as the program, a trigger or --out is standard input or\n"
           "                      output; pipes and <(...) are read once, frame-exact; the audio\n"
           "                      on standard output is WAV, and the summary then goes to stderr\n"
           "  --format NAME       another output type and/or encoding: TYPE, ENCODING or TYPE:ENCODING\n"
           "                      " + names + "\n"
           "  --set KEY=VALUE     a setting of the receiver, in units or option names:\n"
           "                      peak=-48dB, rl_time=120ms, lp_cut=2kHz, lp_curve=BRICK, lp_on=off\n"
           "  --preset NAME       start from presets/NAME.txt\n"
           "  --preset-dir DIR    where the presets are\n"
           "  --state FILE        start from a saved state text, or a .fxp program file\n"
           "  --save-state FILE   save the receiver's state after the render (.fxp: as a program file)\n"
           "  --bus N             link bus 1 to 8 (default 1)\n"
           "  --block N           host block size 1 to 8192 (default 512)\n"
           "  --native-rate       with t_rate=44.1 kHz: feed files at their own rate, unconverted\n"
           "                      (as a session at that rate plays an old project)\n"
           "  --meters FILE.csv   levels and gain reduction measured from the audio per 10 ms (-: stdout)\n"
           "  --plot FILE.png     a picture of program, ducked output, trigger and gain reduction\n"
           "  --plot-range A:B    the plot from A to B seconds (either may be left out)\n"
           "  --plugin PATH       the plug-in library (default: next to this program's build,\n"
           "                      then LXVST_PATH, then ~/.vst)\n"
           "  --list              list the host parameters and their texts, and stop\n"
           "  --list-presets      list the presets with what each is for, and stop\n"
           "  --demo OUTDIR       make a kick and a chord, and duck one by the other in OUTDIR\n"
           "  --quiet             no progress bar and no settings echo\n"
           "  --help, -h          this text\n"
           "  --version, -V       the versions of the tool, the plug-in and its engine\n"
           "\n"
           "Exit status: 0 done; 1 a failure, named in one line on stderr (an output that\n"
           "could not be written, standard output included); 2 a mistake in the command\n"
           "line. A pipe closed downstream ends the run quietly, by SIGPIPE, as any command.\n";
}

bool parse_options(int argc, const char* const* argv, tool_options* o, std::string* error) {
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i], value;
        bool has_value = false;
        if (name.rfind("--", 0) == 0) {
            // Only the first '=' splits, so "--set=peak=-48dB" gives the name "--set" and the
            // value "peak=-48dB".
            const size_t eq = name.find('=');
            if (eq != std::string::npos) {
                value = name.substr(eq + 1);
                name = name.substr(0, eq);
                // Kept apart from `value` because "--out=" does give a value, an empty one, and
                // must not take the next argument instead.
                has_value = true;
            }
        } else if (name != "-h" && name != "-V") {
            *error = "unexpected argument '" + name + "' (see --help)";
            return false;
        }

        // Points at the field the option switches on, or is null when the name is no flag and has
        // to be looked up further down.
        bool* flag = name == "--native-rate"                  ? &o->native_rate
                     : name == "--list"                     ? &o->list
                     : name == "--list-presets"             ? &o->list_presets
                     : name == "--quiet"                    ? &o->quiet
                     : name == "--help" || name == "-h"     ? &o->help
                     : name == "--version" || name == "-V"  ? &o->version
                                                            : nullptr;
        if (flag) {
            if (has_value) {
                *error = name + " takes no value";
                return false;
            }
            *flag = true;
            continue;
        }

        // A repeated option of this kind overwrites the earlier value, whereas --trigger and --set
        // collect theirs.
        std::string* text = name == "--program"      ? &o->program
                            : name == "--out"        ? &o->out
                            : name == "--format"     ? &o->format
                            : name == "--preset"     ? &o->preset
                            : name == "--preset-dir" ? &o->preset_dir
                            : name == "--state"      ? &o->state
                            : name == "--save-state" ? &o->save_state
                            : name == "--meters"     ? &o->meters
                            : name == "--plot"       ? &o->plot
                            : name == "--plot-range" ? &o->plot_range
                            : name == "--plugin"     ? &o->plugin
                            : name == "--demo"       ? &o->demo
                                                     : nullptr;
        // Tested before a value is fetched, so a mistyped last option is reported as unknown and
        // not as lacking a value. The final branch below takes whatever is left to be --block, so
        // a name added here needs its own branch.
        const bool known = text || name == "--trigger" || name == "--set" || name == "--bus" || name == "--block";
        if (!known) {
            *error = "unknown option " + name + " (see --help)";
            return false;
        }
        if (!has_value) {
            if (i + 1 >= argc) {
                *error = name + " needs a value";
                return false;
            }
            // The next argument is taken as it stands, even with a leading dash, which lets "--out
            // -" work; advancing `i` keeps it from being read as an option.
            value = argv[++i];
        }
        if (text) {
            *text = value;
        } else if (name == "--trigger") {
            o->triggers.push_back(value);
        } else if (name == "--set") {
            // "peak" and "peak=" are the same mistake and get the same answer.
            const size_t eq = value.find('=');
            if (eq == std::string::npos || eq == 0 || eq + 1 == value.size()) {
                // Without '=' `eq` is `npos` and the key is the whole text, so "peak" is named in
                // the message; "=5" has an empty key and gets the general one.
                const std::string key = value.substr(0, eq);
                *error = key.empty() ? "--set takes KEY=VALUE, not '" + value + "'"
                                     : "--set " + key + " has no value: --set takes KEY=VALUE";
                return false;
            }
            // Splits at the first '=', so the value may contain more of them. Repeated keys are
            // all kept, in the order given.
            o->settings.emplace_back(value.substr(0, eq), value.substr(eq + 1));
        } else if (name == "--bus") {
            if (!whole_number(value, 1, 8, &o->bus)) {
                *error = "--bus takes a bus from 1 to 8, not '" + value + "'";
                return false;
            }
        } else if (!whole_number(value, 1, 8192, &o->block)) {
            *error = "--block takes a size from 1 to 8192 frames, not '" + value + "'";
            return false;
        }
    }
    // Returns before the checks on combinations, so --help needs no other option. A mistake found
    // in the loop above still comes first, even after --help.
    if (o->help || o->version) return true;
    if (!o->plot_range.empty() && !time_range(o->plot_range, &o->plot_from, &o->plot_to)) {
        *error = "--plot-range takes A:B in seconds, A below B, not '" + o->plot_range + "'";
        return false;
    }
    // `make_pair` turns both names into `const char*`, giving the two pairs the one type that the
    // braced list needs.
    for (const auto& [flag, path] : {std::make_pair("--plot", &o->plot), std::make_pair("--save-state", &o->save_state)})
        if (*path == "-") {
            *error = std::string(flag) + " writes a file: - (standard output) is for --out and --meters";
            return false;
        }
    // --demo is accepted in place of --plot here.
    if (!o->plot_range.empty() && o->plot.empty() && o->demo.empty()) {
        *error = "--plot-range needs --plot FILE.png";
        return false;
    }

    // True when anything belonging to an ordinary render was given; the three modes below each
    // refuse it.
    const bool files = !o->program.empty() || !o->triggers.empty() || !o->out.empty();
    if (!o->preset.empty() && !o->state.empty()) {
        *error = "--preset and --state both set the whole state: give one of them";
        return false;
    }
    // Each mode returns true by itself, so the demand for --program, --trigger and --out at the
    // end applies to a plain render only.
    if (o->list_presets) {
        if (files || !o->demo.empty() || o->list || !o->preset.empty() || !o->state.empty() || !o->settings.empty()) {
            *error = "--list-presets lists the presets and stops: it takes --preset-dir alone";
            return false;
        }
        return true;
    }
    // --preset, --state and --set are let through, unlike with --list-presets, so the listing can
    // be asked for together with a chosen state.
    if (o->list) {
        if (files || !o->demo.empty()) {
            *error = "--list renders nothing: it takes no --program, --trigger, --out or --demo";
            return false;
        }
        return true;
    }
    if (!o->demo.empty()) {
        if (files) {
            *error = "--demo makes its own files: it takes no --program, --trigger or --out";
            return false;
        }
        return true;
    }
    // 32 triggers pass and 33 are refused.
    if (o->triggers.size() > max_triggers) {
        *error = "at most " + std::to_string(max_triggers) + " --trigger files: the link bus has room for that many senders";
        return false;
    }
    // Names just the first one missing, in the order program, trigger, out. The test is for empty
    // text, so "--out=" counts as missing too.
    if (o->program.empty() || o->triggers.empty() || o->out.empty()) {
        *error = std::string("missing ") + (o->program.empty() ? "--program" : o->triggers.empty() ? "--trigger" : "--out") +
                 " (see --help)";
        return false;
    }
    return true;
}
