/*
 * Turns a --format text, an output path and the program's own format into one libsndfile type |
 * encoding code. The type is settled first: from the text, then the file extension, then the
 * program. The encoding comes from the text, from the type's own table code, or from a search that
 * asks libsndfile which combination it accepts. The two tables serve parsing and the list of names
 * alike, so a name added there is both accepted and listed.
 */
#include "tools/wump_render/output_format.h"

#include <sndfile.h>

#include <cctype>

namespace {

struct named_format {
    const char* name;
    int code;
};

// Types by name and file extension; opus and mp3 bring their encoding along.
constexpr named_format types[] = {
    {"wav", SF_FORMAT_WAV},   {"wavex", SF_FORMAT_WAVEX}, {"w64", SF_FORMAT_W64},
    {"rf64", SF_FORMAT_RF64}, {"aiff", SF_FORMAT_AIFF},   {"aif", SF_FORMAT_AIFF},
    {"caf", SF_FORMAT_CAF},   {"flac", SF_FORMAT_FLAC},   {"ogg", SF_FORMAT_OGG},
    {"oga", SF_FORMAT_OGG},   {"opus", SF_FORMAT_OGG | SF_FORMAT_OPUS},
    {"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},   {"au", SF_FORMAT_AU},
};

// "opus" and "mp3" stand in both tables. A bare name is tried as a type first, so this "opus" is
// reached through "ogg:opus".
constexpr named_format encodings[] = {
    {"pcm8", SF_FORMAT_PCM_S8}, {"u8", SF_FORMAT_PCM_U8},     {"pcm16", SF_FORMAT_PCM_16},
    {"pcm24", SF_FORMAT_PCM_24}, {"pcm32", SF_FORMAT_PCM_32}, {"float", SF_FORMAT_FLOAT},
    {"double", SF_FORMAT_DOUBLE}, {"ulaw", SF_FORMAT_ULAW},   {"alaw", SF_FORMAT_ALAW},
    {"vorbis", SF_FORMAT_VORBIS}, {"opus", SF_FORMAT_OPUS},   {"mp3", SF_FORMAT_MPEG_LAYER_III},
};

// What a type falls back to when it cannot keep the program's encoding.
constexpr int fallback_encodings[] = {SF_FORMAT_PCM_16, SF_FORMAT_FLOAT, SF_FORMAT_VORBIS};

// Zero can mean "not found" because no code in the tables is zero. The match is exact, so callers
// pass lower case.
template <size_t n>
int lookup(const named_format (&table)[n], const std::string& name) {
    for (const named_format& f : table)
        if (name == f.name) return f.code;
    return 0;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool writable(int format, int rate) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = format;
    return sf_format_check(&info) != 0;
}

// A dot before the last slash belongs to a folder: "takes.v2/mix" gives "", "a/Mix.WAV" gives
// "wav".
std::string extension_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return lower(path.substr(dot + 1));
}

}  // namespace

std::string format_names() {
    std::string s = "types:";
    for (const named_format& f : types) s += std::string(" ") + f.name;
    s += "; encodings:";
    for (const named_format& f : encodings) s += std::string(" ") + f.name;
    return s;
}

bool choose_output_format(const std::string& wanted, const std::string& out_path, int program_format, int rate,
                          int* format, std::string* error) {
    int type = 0, encoding = 0;
    const std::string s = lower(wanted);
    const size_t colon = s.find(':');
    if (colon != std::string::npos) {
        type = lookup(types, s.substr(0, colon));
        encoding = lookup(encodings, s.substr(colon + 1));
        if (!type || !encoding) {
            *error = "--format " + wanted + " is not TYPE:ENCODING of the known names (" + format_names() + ")";
            return false;
        }
    } else if (!s.empty()) {
        type = lookup(types, s);
        if (!type) encoding = lookup(encodings, s);
        if (!type && !encoding) {
            *error = "unknown --format " + wanted + " (" + format_names() + ")";
            return false;
        }
    }
    if (!type) type = lookup(types, extension_of(out_path));
    if (!type) type = program_format & SF_FORMAT_TYPEMASK;
    // Has to run before the mask below, which strips the encoding bits: "mp3" yields its layer
    // here, "wav" yields 0 and leaves the choice open.
    if (!encoding) encoding = type & SF_FORMAT_SUBMASK;  // opus and mp3 name theirs
    type &= SF_FORMAT_TYPEMASK;

    // An encoding that was asked for is not swapped for another: it is written as named or
    // refused.
    if (encoding) {
        *format = type | encoding;
        if (writable(*format, rate)) return true;
        *error = "the output cannot be written as " + (wanted.empty() ? extension_of(out_path) : wanted) + " at " +
                 std::to_string(rate) + " Hz";
        return false;
    }
    const int program_encoding = program_format & SF_FORMAT_SUBMASK;
    if (writable(type | program_encoding, rate)) {
        *format = type | program_encoding;
        return true;
    }
    // The first one accepted wins: a float program sent to FLAC ends as pcm16, and Ogg gets past
    // pcm16 and float to vorbis.
    for (int e : fallback_encodings) {
        if (!writable(type | e, rate)) continue;
        *format = type | e;
        return true;
    }
    *error = "libsndfile cannot write that output type at " + std::to_string(rate) + " Hz";
    return false;
}
