// Sound files read and written a block at a time through libsndfile, so that
// memory does not grow with their length. "-" is standard input or output; a
// file that cannot seek (a pipe, a process substitution) is read or written
// once, from start to end.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct sound_file_info {
    double rate = 0.0;
    int channels = 0;       // in the file
    int format = 0;         // libsndfile's type | encoding
    int64_t frames = 0;     // as far as the file holds them; -1 for a stream, known once read
    int64_t missing = 0;    // frames a WAV header promised beyond the end of the file
    bool stream = false;    // read once, from start to end
};

class sound_reader {
public:
    sound_reader() = default;
    ~sound_reader();
    sound_reader(const sound_reader&) = delete;
    sound_reader& operator=(const sound_reader&) = delete;

    // Any file libsndfile reads, mono or stereo; more channels are refused.
    // Errors are one line in the tool's words, naming the file.
    bool open(const std::string& path, std::string* error);
    const sound_file_info& info() const { return info_; }

    // The highest magnitude of a file of float samples, from its PEAK chunk
    // when it has one, else read through before the first read; 0 for
    // other encodings, which cannot go above full scale; -1 for a stream,
    // which can be read only once (see peak_read).
    double float_peak();
    // The highest magnitude of the float samples read so far.
    double peak_read() const { return peak_read_; }

    // Up to `frames` into l and r (a mono file fills both); fewer at the end,
    // 0 after it or on a read error (see failed).
    int64_t read(float* l, float* r, int64_t frames);
    bool failed(std::string* error) const;

private:
    void* file_ = nullptr;
    void* source_ = nullptr;  // a stream's reader under libsndfile
    int fd_ = -1;             // a file's descriptor, when the reader opened it
    std::string path_;
    sound_file_info info_;
    bool floats_ = false;
    double peak_read_ = 0.0;
    float* buffer_ = nullptr;
    int64_t buffer_frames_ = 0;
    bool error_ = false;
    std::string why_;
};

class sound_writer {
public:
    sound_writer() = default;
    ~sound_writer();
    sound_writer(const sound_writer&) = delete;
    sound_writer& operator=(const sound_writer&) = delete;

    // A stereo file at `rate` in `format`. Integer encodings are rounded to
    // their own depth, so 16-bit audio comes back as the same 16-bit values.
    // Errors are the reason alone: `path` may be a temporary name. "-" and
    // a path that is no regular file (a pipe, a device) are written as they
    // stand; where they cannot seek, as a WAV stream, whose header gives
    // `frames` when known ahead (else -1: to the end of the stream).
    bool open(const std::string& path, double rate, int format, int64_t frames, std::string* error);
    bool write(const float* l, const float* r, int64_t frames, std::string* error);
    bool close(std::string* error);

private:
    bool put(const void* bytes, size_t size, std::string* error);

    void* file_ = nullptr;
    int bits_ = 0;
    int fd_ = -1;        // a WAV stream's descriptor
    bool own_fd_ = false;
    int encoding_ = 0;   // a WAV stream's
};

// True when `path` is written as a stream: "-" or an existing file that is
// no regular one and cannot seek.
bool output_is_stream(const std::string& path);

// The encodings a WAV stream takes.
bool wav_stream_takes(int format);

// A whole stereo buffer as one file, as the demo writes its sources.
struct stereo_audio;
bool write_sound_file(const std::string& path, const stereo_audio& audio, int format, std::string* error);

// Bits of an integer encoding; 0 for floats and the lossy ones.
int integer_bits(int format);

// libsndfile's message for a failure, in the tool's lower-case one-line form.
std::string sound_error_text(int code, const char* message);
