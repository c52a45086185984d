/*
 * Decodes sound files into separate left and right floats and writes such pairs back, a block at a
 * time, with libsndfile as the codec. A regular input file goes to libsndfile by descriptor; other
 * inputs pass through a stream_source, which stands in for the seeks the header needs. On output
 * libsndfile writes regular files, while a target that cannot seek gets a WAV header and sample
 * bytes laid out here. Open a reader or writer once and go on only if that succeeded. When read
 * comes up short, failed tells an error from the end. Finish a writer with close, because its
 * destructor drops late errors.
 */
#include "tools/wump_render/sound_file.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "tools/wump_render/standard_streams.h"
#include "tools/wump_render/stereo_audio.h"

namespace {

// Frames per block in both reader and writer. The two stack arrays in sound_writer::write take 2 *
// 8192 * 4 = 65536 bytes each, so a larger value costs stack.
constexpr int64_t chunk_frames = 8192;

SNDFILE* sf(void* file) { return static_cast<SNDFILE*>(file); }

// libsndfile scales floats by 0x7FFF on the way to integers; rounding to the
// depth ourselves and handing over 32-bit integers keeps the values exact.
// `full` is 2^(bits - 1).
int32_t to_int32(float x, int bits, double full) {
    // Halves round to even in the default rounding mode. At 16 bits `full` is 32768: 0.5 becomes
    // 16384, and 1.0 becomes 32768, which the clamp lowers to 32767, while -1.0 fits as -32768.
    double v = std::nearbyint(static_cast<double>(x) * full);
    if (v > full - 1.0) v = full - 1.0;
    if (v < -full) v = -full;
    // The sample moves to the top of the 32 bits: 16384 at 16 bits becomes 16384 * 65536 =
    // 0x40000000. A 64-bit product, not a shift, keeps negative values well defined.
    return static_cast<int32_t>(static_cast<int64_t>(v) * (int64_t{1} << (32 - bits)));
}

// libsndfile trims a data chunk longer than the file and only logs it, as
// "data : 176400 (should be 49956)"; the frames it promised are missing.
int64_t missing_frames(SNDFILE* file) {
    char log[8192] = {};
    sf_command(file, SFC_GET_LOG_INFO, log, sizeof log);
    long long promised = 0, held = 0, align = 0;
    for (const char* line = log; *line; line = std::strchr(line, '\n') ? std::strchr(line, '\n') + 1 : "") {
        std::sscanf(line, " Block Align : %lld", &align);
        // sscanf fills only what matches: a data line without the "should be" part leaves `held`
        // at 0, and the result is then 0.
        if (std::strncmp(line, "data", 4) == 0) std::sscanf(line, "data : %lld (should be %lld)", &promised, &held);
    }
    // With the line quoted above and blocks of 4 bytes, (176400 - 49956) / 4 = 31611 frames are
    // missing. Testing `align` first also keeps the division from meeting zero.
    return align > 0 && promised > held && held > 0 ? (promised - held) / align : 0;
}

// A file that cannot seek, under libsndfile's virtual I/O. While libsndfile
// reads the header it may seek back (FLAC does, to the start) or ahead (WAV
// looks for chunks past the data): what was read so far is kept for that,
// and a seek further ahead than `ahead_limit` is refused, as on a pipe,
// rather than read into memory. Once the header is read, the bytes kept
// are served and then dropped: the audio streams through.
class stream_source {
public:
    // Takes over the descriptor; the destructor closes it unless it is standard input.
    explicit stream_source(int fd) : fd_(fd) {}
    ~stream_source() {
        if (fd_ > STDIN_FILENO) ::close(fd_);
    }
    // Call it once sf_open_virtual has returned: from then on a seek back is refused, and kept
    // bytes go as soon as they are used up.
    void header_read() { keeping_ = false; }
    bool failed(int* errnum) const {
        *errnum = errno_;
        return errno_ != 0;
    }

    static SF_VIRTUAL_IO io() {
        SF_VIRTUAL_IO v{};
        // No length is known; libsndfile trims a header's promise to it.
        v.get_filelen = [](void*) -> sf_count_t { return std::numeric_limits<sf_count_t>::max() / 4; };
        v.seek = [](sf_count_t offset, int whence, void* self) { return static_cast<stream_source*>(self)->seek(offset, whence); };
        v.read = [](void* to, sf_count_t count, void* self) { return static_cast<stream_source*>(self)->read(to, count); };
        v.write = [](const void*, sf_count_t, void*) -> sf_count_t { return 0; };
        v.tell = [](void* self) -> sf_count_t { return static_cast<stream_source*>(self)->pos_; };
        return v;
    }

private:
    static constexpr sf_count_t ahead_limit = 1 << 20;

    // Up to `count` bytes from the descriptor; fewer only at its end.
    sf_count_t take(char* to, sf_count_t count) {
        sf_count_t done = 0;
        // A pipe may return less than was asked, which libsndfile would take for the end of the
        // file, so the loop goes on until `count` is met. A failure also gives a short count; only
        // errno_ tells it from the end.
        while (done < count) {
            const ssize_t n = ::read(fd_, to + done, static_cast<size_t>(count - done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) errno_ = errno;
            if (n <= 0) break;
            done += n;
        }
        return done;
    }
    // Keeps reading until `upto` bytes are kept (or the stream ends).
    void keep_to(sf_count_t upto) {
        if (upto <= got_) return;
        const size_t at = kept_.size();
        // While keeping, kept_.size() equals got_, so new bytes land right after the old ones. If
        // the stream ends early the vector is cut back to got_; otherwise the next call would
        // append at the wrong place.
        kept_.resize(static_cast<size_t>(upto));
        const sf_count_t n = take(&kept_[at], upto - got_);
        got_ += n;
        kept_.resize(static_cast<size_t>(got_));
    }
    sf_count_t seek(sf_count_t offset, int whence) {
        // SEEK_END is refused, since the real end of a stream is not known.
        const sf_count_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? pos_ + offset : -1;
        // The limit counts from got_, not from pos_: with 1000 bytes read so far, a seek to
        // 1049576 is still taken and one byte further is not.
        if (to < 0 || to > got_ + ahead_limit || (!keeping_ && to < pos_)) return -1;
        if (keeping_) {
            keep_to(to);
        } else {
            char skip[65536];
            // Past the header, seeking ahead means reading and discarding. `n` starts at 1 only to
            // enter the loop; a 0 from take, at the end or on an error, leaves it.
            for (sf_count_t n = 1; got_ < to && n > 0;) {
                n = take(skip, std::min<sf_count_t>(sizeof skip, to - got_));
                got_ += n;
            }
        }
        // When the stream ends before the target, the position stops at its end, and that is what
        // the caller is told.
        pos_ = std::min(to, got_);
        return pos_;
    }
    sf_count_t read(void* to, sf_count_t count) {
        char* out = static_cast<char*>(to);
        // During the header, bytes go through kept_ before they are handed out, so that a later
        // seek back finds them.
        if (keeping_) keep_to(pos_ + count);
        sf_count_t done = 0;
        if (pos_ < got_) {
            done = std::min(count, got_ - pos_);
            std::memcpy(out, &kept_[static_cast<size_t>(pos_)], static_cast<size_t>(done));
            pos_ += done;
        }
        // Swapping with an empty vector gives the memory back, which clear() need not do.
        if (!keeping_ && !kept_.empty() && pos_ >= got_) std::vector<char>().swap(kept_);
        // Being short here means the kept bytes are used up and pos_ equals got_, so the rest goes
        // straight into the caller's buffer. With got_ = 100, pos_ = 44 and count = 100, 56 bytes
        // come from kept_ and 44 from take, leaving both positions at 144.
        if (!keeping_ && done < count) {
            const sf_count_t n = take(out + done, count - done);
            done += n;
            pos_ += n;
            got_ += n;
        }
        return done;
    }

    int fd_;
    bool keeping_ = true;
    std::vector<char> kept_;  // bytes 0 .. got_ while keeping
    sf_count_t pos_ = 0, got_ = 0;
    int errno_ = 0;
};

stream_source* source_of(void* p) { return static_cast<stream_source*>(p); }

// Only a regular file counts; a descriptor that fstat rejects is handled as a stream.
bool can_seek(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Little-endian fields of a WAV header.
void put_le(std::vector<unsigned char>* out, uint64_t value, int bytes) {
    // Shifting makes the result independent of the machine's byte order: 44100 in 4 bytes gives 44
    // AC 00 00.
    for (int i = 0; i < bytes; ++i) out->push_back(static_cast<unsigned char>(value >> (8 * i)));
}

}  // namespace

// A 0 also steers sound_writer, which then passes the samples on as floats.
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
    // Only the text up to the first separator is cut, so a later " : " in the message stays.
    const size_t colon = s.find(" : ");
    if (colon != std::string::npos) s = s.substr(colon + 3);
    for (char& c : s)
        if (c == '\n') c = ' ';
    while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
    if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
    return s;
}

sound_reader::~sound_reader() {
    // The libsndfile handle refers to source_ through its callbacks, so it is closed before the
    // source is deleted.
    if (file_) sf_close(sf(file_));
    delete source_of(source_);
    if (fd_ >= 0) ::close(fd_);
    delete[] buffer_;
}

bool sound_reader::open(const std::string& path, std::string* error) {
    path_ = input_name(path);
    const int fd = is_standard(path) ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot read " + path_ + ": " + system_error_text(errno);
        return false;
    }
    SF_INFO info{};
    SNDFILE* file = nullptr;
    info_.stream = !can_seek(fd);
    if (info_.stream) {
        // The source owns the descriptor from here and fd_ stays -1, so it is closed only once.
        source_ = new stream_source(fd);
        SF_VIRTUAL_IO io = stream_source::io();
        file = sf_open_virtual(&io, SFM_READ, &info, source_);
        source_of(source_)->header_read();
    } else {
        // The descriptor stays ours, closed with the reader.
        if (fd != STDIN_FILENO) fd_ = fd;
        file = sf_open_fd(fd, SFM_READ, &info, 0);
    }
    if (!file) {
        // A read error met by the source is reported first, because libsndfile saw it merely as
        // missing bytes. With a null handle, sf_error and sf_strerror speak of the last failed
        // open.
        int errnum = 0;
        *error = "cannot read " + path_ + ": " +
                 (source_ && source_of(source_)->failed(&errnum) ? system_error_text(errnum)
                                                                 : sound_error_text(sf_error(nullptr), sf_strerror(nullptr)));
        return false;
    }
    // Stored before the checks below, so that the destructor also closes a file they refuse.
    file_ = file;
    if (info.channels > 2) {
        *error = path_ + " has " + std::to_string(info.channels) + " channels; only mono and stereo files are taken";
        return false;
    }
    if (info.frames <= 0) {
        *error = path_ + " holds no audio";
        return false;
    }
    info_.rate = info.samplerate;
    info_.channels = info.channels;
    info_.format = info.format;
    // A stream's header may promise any length: it ends where it ends.
    info_.frames = info_.stream ? -1 : info.frames;
    info_.missing = info_.stream ? 0 : missing_frames(file);
    const int sub = info.format & SF_FORMAT_SUBMASK;
    floats_ = sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE;
    buffer_frames_ = chunk_frames;
    buffer_ = new float[static_cast<size_t>(chunk_frames * info.channels)];
    return true;
}

double sound_reader::float_peak() {
    if (!floats_) return 0.0;
    if (info_.stream) return -1.0;
    double peak = 0.0;
    if (sf_command(sf(file_), SFC_GET_SIGNAL_MAX, &peak, sizeof peak) == SF_TRUE) return peak;
    for (sf_count_t got; (got = sf_readf_float(sf(file_), buffer_, buffer_frames_)) > 0;)
        for (sf_count_t i = 0; i < got * info_.channels; ++i) peak = std::max(peak, static_cast<double>(std::fabs(buffer_[i])));
    // The scan ends at the last frame; without going back, read would find nothing. For the same
    // reason a call after the first read would deliver frames twice.
    sf_seek(sf(file_), 0, SEEK_SET);
    return peak;
}

int64_t sound_reader::read(float* l, float* r, int64_t frames) {
    int64_t done = 0;
    while (file_ && !error_ && done < frames) {
        const sf_count_t want = std::min(frames - done, buffer_frames_);
        const sf_count_t got = sf_readf_float(sf(file_), buffer_, want);
        int errnum = 0;
        // Tested before the block is used: if the descriptor failed, even the frames just decoded
        // are dropped, and error_ keeps later calls from reading on.
        if (source_ && source_of(source_)->failed(&errnum)) {
            error_ = true;
            why_ = system_error_text(errnum);
            break;
        }
        if (got <= 0) {
            // No frames without an error code is the plain end of the file.
            if (sf_error(sf(file_))) {
                error_ = true;
                why_ = sound_error_text(sf_error(sf(file_)), sf_strerror(sf(file_)));
            }
            break;
        }
        const int c = info_.channels;
        if (floats_)
            for (sf_count_t i = 0; i < got * c; ++i) peak_read_ = std::max(peak_read_, static_cast<double>(std::fabs(buffer_[i])));
        for (sf_count_t i = 0; i < got; ++i) {
            l[done + i] = buffer_[i * c];
            // With one channel, i * 1 + 0 is the same sample as the left one; with two it is 2 * i
            // + 1, the right one.
            r[done + i] = buffer_[i * c + c - 1];
        }
        done += got;
    }
    return done;
}

bool sound_reader::failed(std::string* error) const {
    // `*error` is left untouched when nothing failed.
    if (error_) *error = "cannot read " + path_ + ": " + why_;
    return error_;
}

// A path that does not exist yet gives false, as it will be created as a regular file. So does a
// directory, which leaves the refusal to sf_open.
bool output_is_stream(const std::string& path) {
    struct stat st;
    if (is_standard(path)) return fstat(STDOUT_FILENO, &st) != 0 || !S_ISREG(st.st_mode);
    return stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

// These are the encodings that open can describe in its header and write can lay out in bytes;
// adding one means extending both.
bool wav_stream_takes(int format) {
    if ((format & SF_FORMAT_TYPEMASK) != SF_FORMAT_WAV) return false;
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE: return true;
    default: return false;
    }
}

sound_writer::~sound_writer() {
    if (file_) sf_close(sf(file_));
    if (own_fd_) ::close(fd_);
}

bool sound_writer::open(const std::string& path, double rate, int format, int64_t frames, std::string* error) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(std::lround(rate));
    info.channels = 2;
    info.format = format;
    bits_ = integer_bits(format);
    const bool standard = is_standard(path);
    // "-" goes past this branch even when it is redirected to a file, since it has to be written
    // through its descriptor and not opened by name.
    if (!standard && !output_is_stream(path)) {
        SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
        if (!file) {
            *error = sound_error_text(sf_error(nullptr), sf_strerror(nullptr));
            return false;
        }
        file_ = file;
        // Floats beyond full scale are clipped, not wrapped, where libsndfile turns them into
        // integers.
        sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
        return true;
    }
    fd_ = standard ? STDOUT_FILENO : ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    own_fd_ = !standard && fd_ >= 0;
    if (fd_ < 0) {
        *error = system_error_text(errno);
        return false;
    }
    if (can_seek(fd_)) {
        // Standard output sent to a file: libsndfile writes it as any file.
        SNDFILE* file = sf_open_fd(fd_, SFM_WRITE, &info, own_fd_);
        own_fd_ = false;
        if (!file) {
            *error = sound_error_text(sf_error(nullptr), sf_strerror(nullptr));
            return false;
        }
        file_ = file;
        sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
        return true;
    }
    if (!wav_stream_takes(format)) {
        *error = "a stream is written as WAV, in u8, pcm16, pcm24, pcm32, float or double";
        return false;
    }
    // A WAV stream: a length of all ones says "to the end of the stream".
    encoding_ = format & SF_FORMAT_SUBMASK;
    // Gives 3 bytes for 24 bits. Floats have bits_ at 0 and take 4 or 8.
    const int sample_bytes = bits_ ? (bits_ + 7) / 8 : encoding_ == SF_FORMAT_DOUBLE ? 8 : 4;
    const uint64_t block = 2u * static_cast<uint64_t>(sample_bytes);
    // 44100 frames of pcm16 have blocks of 4 bytes, so `data` is 176400 and the RIFF size 176436.
    // An unknown length becomes the largest value and thus fails the `sized` test.
    const uint64_t data = frames >= 0 ? static_cast<uint64_t>(frames) * block : UINT64_MAX;
    // The 36 bytes between the RIFF size and the samples are "WAVE" (4), the fmt chunk (8 + 16)
    // and the data chunk's head (8). The sum must fit a 32-bit field.
    const bool sized = data <= 0xFFFFFFFFull - 36;
    std::vector<unsigned char> h;
    for (char c : std::string("RIFF")) h.push_back(static_cast<unsigned char>(c));
    put_le(&h, sized ? data + 36 : 0xFFFFFFFFull, 4);
    for (char c : std::string("WAVEfmt ")) h.push_back(static_cast<unsigned char>(c));
    put_le(&h, 16, 4);
    put_le(&h, bits_ ? 1 : 3, 2);  // integer PCM, or IEEE float
    put_le(&h, 2, 2);
    put_le(&h, static_cast<uint64_t>(info.samplerate), 4);
    put_le(&h, static_cast<uint64_t>(info.samplerate) * block, 4);
    put_le(&h, block, 2);
    put_le(&h, 8u * static_cast<uint64_t>(sample_bytes), 2);
    for (char c : std::string("data")) h.push_back(static_cast<unsigned char>(c));
    put_le(&h, sized ? data : 0xFFFFFFFFull, 4);
    return put(h.data(), h.size(), error);
}

bool sound_writer::put(const void* bytes, size_t size, std::string* error) {
    const char* p = static_cast<const char*>(bytes);
    // write may take only part of the bytes, so the rest is offered again; a result of 0 counts as
    // an I/O error, which keeps the loop from spinning.
    while (size > 0) {
        const ssize_t n = ::write(fd_, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // With SIGPIPE ignored, a reader that has gone shows up as EPIPE; the note lets
            // pipe_closed tell it from other failures.
            if (errno == EPIPE) note_closed_pipe();
            *error = system_error_text(n < 0 ? errno : EIO);
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool sound_writer::write(const float* l, const float* r, int64_t frames, std::string* error) {
    float floats[2 * chunk_frames];
    int32_t ints[2 * chunk_frames];
    // For 16 bits this is 2^15 = 32768, the scale to_int32 expects.
    const double full = bits_ ? std::ldexp(1.0, bits_ - 1) : 0.0;
    std::vector<unsigned char> bytes;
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
        if (file_) {
            const sf_count_t written = bits_ ? sf_writef_int(sf(file_), ints, n) : sf_writef_float(sf(file_), floats, n);
            if (written != n) {
                *error = sound_error_text(sf_error(sf(file_)), sf_strerror(sf(file_)));
                return false;
            }
            continue;
        }
        // The same values as libsndfile writes: integers at their depth
        // (8 bits unsigned, as WAV has them), floats as they are.
        bytes.clear();
        for (int64_t i = 0; i < 2 * n; ++i) {
            // The top byte is signed, from -128 to 127; adding 128 makes silence 128 and the
            // lowest value 0.
            if (encoding_ == SF_FORMAT_PCM_U8) {
                bytes.push_back(static_cast<unsigned char>((ints[i] >> 24) + 128));
            } else if (bits_) {
                // Undoes the shift of to_int32: 0x40000000 at 16 bits becomes 0x4000, written as
                // 00 40. The unsigned cast keeps the sign bit from spreading.
                put_le(&bytes, static_cast<uint32_t>(ints[i]) >> (32 - bits_), bits_ / 8);
            } else if (encoding_ == SF_FORMAT_DOUBLE) {
                const double d = floats[i];
                uint64_t u;
                std::memcpy(&u, &d, sizeof u);
                put_le(&bytes, u, 8);
            } else {
                uint32_t u;
                std::memcpy(&u, &floats[i], sizeof u);
                put_le(&bytes, u, 4);
            }
        }
        if (!put(bytes.data(), bytes.size(), error)) return false;
    }
    return true;
}

bool sound_writer::close(std::string* error) {
    if (own_fd_) {
        // Cleared before the close, so that the destructor does not close the same descriptor
        // again, even after a failure.
        own_fd_ = false;
        if (::close(fd_) != 0) {
            *error = system_error_text(errno);
            return false;
        }
    }
    fd_ = -1;
    if (!file_) return true;
    // Closing is where libsndfile completes the file, so a failure here means the file cannot be
    // relied on. file_ is cleared either way, because the handle is gone.
    const bool ok = sf_close(sf(file_)) == 0;
    file_ = nullptr;
    if (!ok) *error = "libsndfile could not finish the file";
    return ok;
}

bool write_sound_file(const std::string& path, const stereo_audio& audio, int format, std::string* error) {
    // If a step fails, the later ones are skipped and the destructor closes what is open; a partly
    // written file is left for the caller to deal with.
    sound_writer w;
    return w.open(path, audio.rate, format, audio.frames(), error) && w.write(audio.l.data(), audio.r.data(), audio.frames(), error) &&
           w.close(error);
}
