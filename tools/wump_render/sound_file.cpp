#include "tools/wump_render/sound_file.h"

#include <sndfile.h>

#include <cmath>
#include <vector>

namespace {

constexpr sf_count_t chunk_frames = 8192;

// Bits of an integer encoding written through the int path; 0 for the rest.
int integer_bits(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8: return 8;
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_ALAC_16: return 16;
    case SF_FORMAT_ALAC_20: return 20;
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_ALAC_24: return 24;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_ALAC_32: return 32;
    default: return 0;
    }
}

// libsndfile scales floats by 0x7FFF on the way to integers; rounding to the
// depth ourselves and handing over 32-bit integers keeps the values exact.
int32_t to_int32(float x, int bits) {
    const double full = std::ldexp(1.0, bits - 1);
    double v = std::nearbyint(static_cast<double>(x) * full);
    if (v > full - 1.0) v = full - 1.0;
    if (v < -full) v = -full;
    return static_cast<int32_t>(static_cast<int64_t>(v) * (int64_t{1} << (32 - bits)));
}

}  // namespace

bool read_sound_file(const std::string& path, sound_file* out, std::string* error) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        *error = "cannot read " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    if (info.channels > 2) {
        sf_close(file);
        *error = path + " has " + std::to_string(info.channels) + " channels; only mono and stereo files are taken";
        return false;
    }
    if (info.frames <= 0) {
        sf_close(file);
        *error = path + " holds no audio";
        return false;
    }
    out->channels = info.channels;
    out->format = info.format;
    out->audio.rate = info.samplerate;
    out->audio.resize(info.frames);
    std::vector<float> buffer(static_cast<size_t>(chunk_frames * info.channels));
    sf_count_t done = 0;
    while (done < info.frames) {
        const sf_count_t got = sf_readf_float(file, buffer.data(), chunk_frames);
        if (got <= 0) break;
        for (sf_count_t i = 0; i < got && done + i < info.frames; ++i) {
            const float* frame = &buffer[static_cast<size_t>(i * info.channels)];
            out->audio.l[static_cast<size_t>(done + i)] = frame[0];
            out->audio.r[static_cast<size_t>(done + i)] = frame[info.channels - 1];
        }
        done += got;
    }
    const int failed = sf_error(file);
    const std::string why = sf_strerror(file);
    sf_close(file);
    if (failed) {
        *error = "cannot read " + path + ": " + why;
        return false;
    }
    out->audio.resize(done);  // some types know their length only once read
    if (done == 0) {
        *error = path + " holds no audio";
        return false;
    }
    return true;
}

bool write_sound_file(const std::string& path, const stereo_audio& audio, int format, std::string* error) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(std::lround(audio.rate));
    info.channels = 2;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) {
        *error = sf_strerror(nullptr);
        return false;
    }
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    const int bits = integer_bits(format);
    std::vector<float> floats(bits ? 0 : static_cast<size_t>(2 * chunk_frames));
    std::vector<int32_t> ints(bits ? static_cast<size_t>(2 * chunk_frames) : 0);
    bool ok = true;
    for (int64_t pos = 0; ok && pos < audio.frames(); pos += chunk_frames) {
        const int64_t n = std::min<int64_t>(chunk_frames, audio.frames() - pos);
        for (int64_t i = 0; i < n; ++i) {
            const float l = audio.l[static_cast<size_t>(pos + i)], r = audio.r[static_cast<size_t>(pos + i)];
            if (bits) {
                ints[static_cast<size_t>(2 * i)] = to_int32(l, bits);
                ints[static_cast<size_t>(2 * i + 1)] = to_int32(r, bits);
            } else {
                floats[static_cast<size_t>(2 * i)] = l;
                floats[static_cast<size_t>(2 * i + 1)] = r;
            }
        }
        const sf_count_t written = bits ? sf_writef_int(file, ints.data(), n) : sf_writef_float(file, floats.data(), n);
        ok = written == n;
    }
    const std::string why = sf_strerror(file);
    const bool closed = sf_close(file) == 0;
    if (!ok || !closed) {
        *error = why;
        return false;
    }
    return true;
}
