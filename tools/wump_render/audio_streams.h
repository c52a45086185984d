// The files of a render as streams at the render rate: an input read and
// converted a block at a time, and the output converted back and written as
// it comes, so that memory stays the same whatever the files' length.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/wump_render/rate_convert.h"
#include "tools/wump_render/sound_file.h"

class input_stream {
public:
    // The file at `rate` (0: its own), converted when its own rate differs.
    bool open(const std::string& path, double rate, std::string* error);
    const sound_file_info& info() const { return reader_.info(); }

    // The next `frames` at the render rate; silence once the file has ended.
    bool pull(float* l, float* r, int64_t frames, std::string* error);

    bool ended() const { return ended_; }
    int64_t length() const { return made_; }             // render-rate frames the file gave, final once ended
    int64_t frames_read() const { return frames_read_; }  // of the file itself

private:
    bool refill(std::string* error);

    sound_reader reader_;
    rate_converter converter_;
    bool converting_ = false;
    bool ended_ = false;
    std::vector<float> pending_;  // interleaved render-rate frames not yet pulled
    size_t taken_ = 0;            // samples of pending_ already pulled
    std::vector<float> read_l_, read_r_, interleaved_;
    int64_t made_ = 0, frames_read_ = 0;
};

class output_stream {
public:
    // `path` at `file_rate` in `format`, from audio at `render_rate`.
    bool open(const std::string& path, double file_rate, double render_rate, int format, std::string* error);

    // The file's length in frames once known: later frames are dropped.
    void set_length(int64_t frames) { length_ = frames; }

    bool write(const float* l, const float* r, int64_t frames, std::string* error);

    // Flushes the conversion and pads with silence to the length set.
    bool finish(std::string* error);

private:
    bool put(const float* interleaved, int64_t frames, std::string* error);

    sound_writer writer_;
    rate_converter converter_;
    bool converting_ = false;
    int64_t length_ = -1, written_ = 0;
    std::vector<float> interleaved_, converted_, l_, r_;
};
