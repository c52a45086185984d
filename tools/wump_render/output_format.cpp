/*
 * Turns the wanted format text, the output path and the program's own format into one libsndfile
 * type | encoding code. Two name tables serve lookups from name to code and back, and a candidate
 * is accepted only after sf_format_check agrees to it at the given rate. The type is settled
 * first, then the encoding: one that was asked for is taken or refused, while one nobody named may
 * fall back through a short list. The refusal helpers run after a candidate has failed and repeat
 * the same check over other rates and encodings to say what stands in the way.
 */
#include "tools/wump_render/output_format.h"

#include <sndfile.h>

#include <cctype>
#include <cstdio>
#include <vector>

#include "tools/wump_render/sound_file.h"

namespace {

// A row of either table; `code` holds type bits, encoding bits or both. No row has code 0, which
// lets lookup use 0 for an unknown name. Where two names share a code, name_of gives the earlier
// row: aiff before aif, ogg before oga.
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

constexpr named_format encodings[] = {
    {"pcm8", SF_FORMAT_PCM_S8}, {"u8", SF_FORMAT_PCM_U8},     {"pcm16", SF_FORMAT_PCM_16},
    {"pcm24", SF_FORMAT_PCM_24}, {"pcm32", SF_FORMAT_PCM_32}, {"float", SF_FORMAT_FLOAT},
    {"double", SF_FORMAT_DOUBLE}, {"ulaw", SF_FORMAT_ULAW},   {"alaw", SF_FORMAT_ALAW},
    {"vorbis", SF_FORMAT_VORBIS}, {"opus", SF_FORMAT_OPUS},   {"mp3", SF_FORMAT_MPEG_LAYER_III},
};

// What a type falls back to when it cannot keep the program's encoding.
constexpr int fallback_encodings[] = {SF_FORMAT_PCM_16, SF_FORMAT_FLOAT, SF_FORMAT_VORBIS};

// The match is exact, so callers pass lower-case names.
template <size_t n>
int lookup(const named_format (&table)[n], const std::string& name) {
    for (const named_format& f : table)
        if (name == f.name) return f.code;
    return 0;
}

std::string lower(std::string s) {
    // The cast to unsigned char matters: tolower is undefined for a negative char, which a
    // non-ASCII byte can be.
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

// Compares whole codes, so Ogg with the Opus bits is named "opus" and plain Ogg "ogg".
template <size_t n>
std::string name_of(const named_format (&table)[n], int code) {
    for (const named_format& f : table)
        if (f.code == code) return f.name;
    return "this";
}

// Rates a type and encoding can be written at, as "8, 12 and 48 kHz".
std::string rates_taken(int format) {
    static const int rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 88200, 96000, 176400, 192000};
    std::vector<std::string> taken;
    for (int r : rates)
        if (writable(format, r)) {
            char text[16];
            // %g drops trailing zeros: 48000 becomes "48" and 11025 becomes "11.025".
            std::snprintf(text, sizeof text, "%g", r / 1000.0);
            taken.push_back(text);
        }
    std::string s;
    for (size_t i = 0; i < taken.size(); ++i) s += (i == 0 ? "" : i + 1 == taken.size() ? " and " : ", ") + taken[i];
    // An empty result tells refusal that the pair fails at each of the listed rates.
    return s.empty() ? s : s + " kHz";
}

// Why `type | encoding` cannot be written at `rate`: the rate where the
// pair is written at others, else the type, with the encodings it takes.
std::string refusal(int type, int encoding, int rate) {
    const std::string type_name = name_of(types, type), encoding_name = name_of(encodings, encoding);
    const std::string rates = rates_taken(type | encoding);
    const std::string what = encoding_name == type_name ? type_name : encoding_name + " in " + type_name;
    if (!rates.empty())
        return what + " cannot be written at " + std::to_string(rate) + " Hz: it takes " +
               rates;
    // No rate helps, so the encoding itself is the obstacle. For float in FLAC the text reads
    // "flac files cannot hold float (they take pcm8 pcm16 pcm24)".
    std::string takes;
    for (const named_format& e : encodings)
        // The codecs that name a type of their own belong to it alone.
        if ((lookup(types, e.name) == 0 || (lookup(types, e.name) & SF_FORMAT_TYPEMASK) == type) &&
            (e.code != SF_FORMAT_VORBIS || type == SF_FORMAT_OGG) && !rates_taken(type | e.code).empty())
            takes += std::string(takes.empty() ? "" : " ") + e.name;
    return type_name + " files cannot hold " + encoding_name + (takes.empty() ? "" : " (they take " + takes + ")");
}

std::string extension_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a folder: "out.d/take" has no extension,
    // "out.d/take.WAV" has "wav".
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

// *format is meaningful only when the result is true; a refusal may leave the refused code in it.
bool choose_output_format(const std::string& wanted, const std::string& out_path, int program_format, int rate,
                          bool as_wav, bool wav_only, int* format, std::string* error) {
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
        // Types are tried first, so a bare "opus" or "mp3" names a file type and brings its
        // container along.
        type = lookup(types, s);
        if (!type) encoding = lookup(encodings, s);
        if (!type && !encoding) {
            *error = "unknown --format " + wanted + " (" + format_names() + ")";
            return false;
        }
    }
    if (wav_only && type && (type & SF_FORMAT_TYPEMASK) != SF_FORMAT_WAV) {
        *error = "--format " + wanted + ": a stream is written as WAV only";
        return false;
    }
    if (!type && as_wav) type = SF_FORMAT_WAV;
    if (!type) type = lookup(types, extension_of(out_path));
    if (!type) type = program_format & SF_FORMAT_TYPEMASK;
    // Kept before the encoding bits are masked off, so that a refusal can say "opus" instead of
    // "ogg".
    const int named = type;
    if (!encoding) encoding = type & SF_FORMAT_SUBMASK;  // opus and mp3 name theirs
    type &= SF_FORMAT_TYPEMASK;
    const auto fits = [&](int f) { return writable(f, rate) && (!wav_only || wav_stream_takes(f)); };

    // An encoding that was named, directly or through opus or mp3, is never replaced by another.
    if (encoding) {
        *format = type | encoding;
        if (fits(*format)) return true;
        if (wav_only && writable(*format, rate)) {
            *error = "a stream is written as WAV in u8, pcm16, pcm24, pcm32, float or double, not " + name_of(encodings, encoding);
            return false;
        }
        *error = (wanted.empty() ? "--out " + out_path : "--format " + wanted) + ": " +
                 refusal(named & SF_FORMAT_SUBMASK ? named : type, encoding, rate);
        return false;
    }
    const int program_encoding = program_format & SF_FORMAT_SUBMASK;
    if (fits(type | program_encoding)) {
        *format = type | program_encoding;
        return true;
    }
    // The order decides: a float program written to FLAC gets pcm16, while Ogg passes over pcm16
    // and float and ends at Vorbis.
    for (int e : fallback_encodings) {
        if (!fits(type | e)) continue;
        *format = type | e;
        return true;
    }
    *error = "libsndfile cannot write a " + name_of(types, type) + " file at " + std::to_string(rate) + " Hz";
    return false;
}
