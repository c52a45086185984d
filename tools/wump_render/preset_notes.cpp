/*
 * Finds a preset's name in a small fixed table and hands back one line on what it is for.
 */
#include "tools/wump_render/preset_notes.h"

namespace {

struct note {
    const char* name;
    const char* text;
};

// One row per preset in presets/, as the user guide describes them.
constexpr note notes[] = {
    {"bass-duck", "the bass steps aside for the kick below 120 Hz only, 24 dB deep; the rest stays untouched"},
    {"hats", "short 9 dB dips above 5 kHz on every hi-hat, for a busy top end"},
    {"midi-pump", "pumping from a MIDI note per beat, no kick track needed: notes of velocity 32 and up duck 24 dB, back over 250 ms"},
    {"pre-duck-kick", "the mix is already 18 dB down when the kick's first sample plays: 5 ms of lookahead, reported as latency"},
    {"pump", "four-on-the-floor pumping: the whole mix drops 24 dB on each kick and swells back before the next"},
    {"voice-over", "music under a voice: a gentle 9 dB dip that rides over the gaps between words"},
};

}  // namespace

std::string preset_note(const std::string& name) {
    // The whole name has to match, case included: "pump" finds its row, while "Pump" falls through
    // to the empty string, which list_presets takes as the sign of a user's own preset.
    for (const note& n : notes)
        if (name == n.name) return n.text;
    return "";
}
