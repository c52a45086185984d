// Sound files read and written a block at a time through libsndfile, so that
// memory does not grow with their length.
#pragma once
#include <cstdint>
#include <string>

struct sound_file_info {
    double rate = 0.0;
    int channels = 0;       // in the file
    int format = 0;         // libsndfile's type | encoding
    int64_t frames = 0;     // as far as the file holds them
    int64_t missing = 0;    // frames a WAV header promised beyond the end of the file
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

    // Up to `frames` into l and r (a mono file fills both); fewer at the end,
    // 0 after it or on a read error (see failed).
    int64_t read(float* l, float* r, int64_t frames);
    bool failed(std::string* error) const;

private:
    void* file_ = nullptr;
    std::string path_;
    sound_file_info info_;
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
    // Errors are the reason alone: `path` may be a temporary name.
    bool open(const std::string& path, double rate, int format, std::string* error);
    bool write(const float* l, const float* r, int64_t frames, std::string* error);
    bool close(std::string* error);

private:
    void* file_ = nullptr;
    int bits_ = 0;
};

// A whole stereo buffer as one file, as the demo writes its sources.
struct stereo_audio;
bool write_sound_file(const std::string& path, const stereo_audio& audio, int format, std::string* error);

// The highest magnitude of a file of float samples, from its PEAK chunk when
// it has one, else read through; 0 for other encodings, which cannot
// go above full scale.
double float_peak(const std::string& path);

// Bits of an integer encoding; 0 for floats and the lossy ones.
int integer_bits(int format);

// libsndfile's message for a failure, in the tool's lower-case one-line form.
std::string sound_error_text(int code, const char* message);
