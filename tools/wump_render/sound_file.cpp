/*
 * Moves audio between libsndfile's interleaved samples and separate left and right arrays, at most
 * 8192 frames at a time. A reader hands out blocks until it returns fewer frames than asked, and
 * keeps a read error for failed() to report. A writer settles on one of two paths when it opens:
 * integer encodings are rounded here and passed on as 32-bit integers, others go out as floats.
 * Call close() to learn whether the file was finished, since the destructor closes it but drops
 * the result.
 */
#include "tools/wump_render/sound_file.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/wump_render/stereo_audio.h"

namespace {

constexpr int64_t chunk_frames = 8192;

SNDFILE* sf(void* file) { return static_cast<SNDFILE*>(file); }

// libsndfile scales floats by 0x7FFF on the way to integers; rounding to the
// depth ourselves and handing over 32-bit integers keeps the values exact.
// `full` is 2^(bits - 1).
int32_t to_int32(float x, int bits, double full) {
    // The sample lands in the top bits of the 32-bit integer. At 16 bits 0.5 becomes 16384, then
    // 16384 * 65536 = 1073741824. 1.0 rounds to 32768, one more than the depth holds, so it is
    // clamped to 32767; -1.0 fits as -32768.
    double v = std::nearbyint(static_cast<double>(x) * full);
    if (v > full - 1.0) v = full - 1.0;
    if (v < -full) v = -full;
    return static_cast<int32_t>(static_cast<int64_t>(v) * (int64_t{1} << (32 - bits)));
}

// libsndfile trims a data chunk longer than the file and only logs it, as
// "data : 176400 (should be 49956)"; the frames it promised are missing.
int64_t missing_frames(SNDFILE* file) {
    char log[8192] = {};
    sf_command(file, SFC_GET_LOG_INFO, log, sizeof log);
    long long promised = 0, held = 0, align = 0;
    // Walks the log line by line; after the last line end the pointer moves to an empty string,
    // which stops the loop.
    for (const char* line = log; *line; line = std::strchr(line, '\n') ? std::strchr(line, '\n') + 1 : "") {
        std::sscanf(line, " Block Align : %lld", &align);
        if (std::strncmp(line, "data", 4) == 0) std::sscanf(line, "data : %lld (should be %lld)", &promised, &held);
    }
    // With a block align of 4 bytes per frame, the line above gives (176400 - 49956) / 4 = 31611
    // frames. A data line without the "should be" part leaves `held` at 0, so nothing counts as
    // missing.
    return align > 0 && promised > held && held > 0 ? (promised - held) / align : 0;
}

}  // namespace

// The mask drops the container type and byte order, so 16-bit WAV and AIFF both give 16.
// sound_writer chooses its path by this result: an encoding not listed here is written from
// floats.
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

std::string sound_error_text(int code, const char* message) {
    switch (code) {
    case SF_ERR_UNRECOGNISED_FORMAT: return "not a sound file of a type libsndfile reads";
    case SF_ERR_MALFORMED_FILE: return "the file is damaged or of a kind libsndfile cannot read";
    case SF_ERR_UNSUPPORTED_ENCODING: return "its encoding is not one libsndfile supports";
    default: break;
    }
    // "System error : No such file or directory." -> "no such file or directory"
    std::string s = message ? message : "unknown error";
    const size_t colon = s.find(" : ");
    // Only the part after the first " : " is kept, since callers put their own words in front.
    if (colon != std::string::npos) s = s.substr(colon + 3);
    for (char& c : s)
        if (c == '\n') c = ' ';
    while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
    if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
    return s;
}

double float_peak(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return 0.0;
    const int sub = info.format & SF_FORMAT_SUBMASK;
    double peak = 0.0;
    if (sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE) {
        // This succeeds only when the header stores a peak; otherwise the samples are read through
        // in chunks. A file that cannot be opened gives 0, like an integer one.
        if (sf_command(file, SFC_GET_SIGNAL_MAX, &peak, sizeof peak) != SF_TRUE) {
            std::vector<float> buffer(static_cast<size_t>(chunk_frames * info.channels));
            for (sf_count_t got; (got = sf_readf_float(file, buffer.data(), chunk_frames)) > 0;)
                for (sf_count_t i = 0; i < got * info.channels; ++i)
                    peak = std::max(peak, static_cast<double>(std::fabs(buffer[static_cast<size_t>(i)])));
        }
    }
    sf_close(file);
    return peak;
}

sound_reader::~sound_reader() {
    if (file_) sf_close(sf(file_));
    delete[] buffer_;
}

bool sound_reader::open(const std::string& path, std::string* error) {
    path_ = path;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        *error = "cannot read " + path + ": " + sound_error_text(sf_error(nullptr), sf_strerror(nullptr));
        return false;
    }
    // Stored before the checks below, so that the destructor closes the file even when it is
    // refused.
    file_ = file;
    if (info.channels > 2) {
        *error = path + " has " + std::to_string(info.channels) + " channels; only mono and stereo files are taken";
        return false;
    }
    if (info.frames <= 0) {
        *error = path + " holds no audio";
        return false;
    }
    info_.rate = info.samplerate;
    info_.channels = info.channels;
    info_.format = info.format;
    info_.frames = info.frames;
    info_.missing = missing_frames(file);
    buffer_frames_ = chunk_frames;
    // Holds one interleaved chunk: 8192 floats for mono, 16384 for stereo. read() never asks for
    // more than buffer_frames_ at once.
    buffer_ = new float[static_cast<size_t>(chunk_frames * info.channels)];
    return true;
}

int64_t sound_reader::read(float* l, float* r, int64_t frames) {
    int64_t done = 0;
    while (file_ && !error_ && done < frames) {
        const sf_count_t want = std::min(frames - done, buffer_frames_);
        // A request for 20000 frames is served as 8192, 8192 and 3616.
        const sf_count_t got = sf_readf_float(sf(file_), buffer_, want);
        if (got <= 0) {
            // No frames means either the end of the file or an error, and only sf_error tells them
            // apart. An error is remembered, so later calls return 0 at once.
            if (sf_error(sf(file_))) {
                error_ = true;
                why_ = sound_error_text(sf_error(sf(file_)), sf_strerror(sf(file_)));
            }
            break;
        }
        const int c = info_.channels;
        for (sf_count_t i = 0; i < got; ++i) {
            l[done + i] = buffer_[i * c];
            // For mono c is 1, so both sides take sample i; for stereo the right side takes 2i +
            // 1.
            r[done + i] = buffer_[i * c + c - 1];
        }
        done += got;
    }
    return done;
}

bool sound_reader::failed(std::string* error) const {
    if (error_) *error = "cannot read " + path_ + ": " + why_;
    return error_;
}

sound_writer::~sound_writer() {
    if (file_) sf_close(sf(file_));
}

bool sound_writer::open(const std::string& path, double rate, int format, std::string* error) {
    SF_INFO info{};
    // libsndfile holds the rate as an integer, so a fractional rate is rounded to the nearest.
    info.samplerate = static_cast<int>(std::lround(rate));
    info.channels = 2;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) {
        *error = sound_error_text(sf_error(nullptr), sf_strerror(nullptr));
        return false;
    }
    file_ = file;
    // to_int32 has its own clamp; this covers floats that libsndfile itself converts to integers,
    // which could wrap around beyond full scale.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    bits_ = integer_bits(format);
    return true;
}

bool sound_writer::write(const float* l, const float* r, int64_t frames, std::string* error) {
    // One of the two arrays is used per call. Together they take 128 KiB of stack, which matters
    // if chunk_frames grows or the caller runs on a small thread stack.
    float floats[2 * chunk_frames];
    int32_t ints[2 * chunk_frames];
    const double full = bits_ ? std::ldexp(1.0, bits_ - 1) : 0.0;
    for (int64_t pos = 0; pos < frames; pos += chunk_frames) {
        const int64_t n = std::min(chunk_frames, frames - pos);
        for (int64_t i = 0; i < n; ++i) {
            if (bits_) {
                ints[2 * i] = to_int32(l[pos + i], bits_, full);
                ints[2 * i + 1] = to_int32(r[pos + i], bits_, full);
            } else {
                floats[2 * i] = l[pos + i];
                floats[2 * i + 1] = r[pos + i];
            }
        }
        const sf_count_t written = bits_ ? sf_writef_int(sf(file_), ints, n) : sf_writef_float(sf(file_), floats, n);
        // A short count is a failure, such as a full disk; chunks written before it stay in the
        // file.
        if (written != n) {
            *error = sound_error_text(sf_error(sf(file_)), sf_strerror(sf(file_)));
            return false;
        }
    }
    return true;
}

bool sound_writer::close(std::string* error) {
    if (!file_) return true;
    const bool ok = sf_close(sf(file_)) == 0;
    // Cleared even after a failure, so neither the destructor nor a second close() touches the
    // handle again.
    file_ = nullptr;
    if (!ok) *error = "libsndfile could not finish the file";
    return ok;
}

bool write_sound_file(const std::string& path, const stereo_audio& audio, int format, std::string* error) {
    sound_writer w;
    // The steps stop at the first failure, and the destructor then closes whatever was opened.
    return w.open(path, audio.rate, format, error) && w.write(audio.l.data(), audio.r.data(), audio.frames(), error) &&
           w.close(error);
}
