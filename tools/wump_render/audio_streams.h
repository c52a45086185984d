// The files of a render as streams at the render rate: an input read and
// converted a block at a time, and the output converted back and written as
// it comes, so that memory stays the same whatever the files' length. Each
// stream reads or writes and converts on a thread of its own, a few blocks
// ahead of or behind the render, so that conversions run beside it.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/wump_render/rate_convert.h"
#include "tools/wump_render/sound_file.h"

// Interleaved stereo frames passed between a stream's thread and the render.
struct audio_chunk {
    std::vector<float> samples;
    int64_t file_frames = 0;  // of the file they came from (input) / its length, -1 unknown (output)
    bool last = false;
    std::string error;
};

// A queue of a few chunks: the side that is ahead waits for the other.
class chunk_queue {
public:
    // Each waits, for room or for a chunk, until the queue is closed; false
    // once it is: the other side is gone, and what is queued is left.
    bool push(audio_chunk chunk);
    bool pop(audio_chunk* chunk);
    void close();

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<audio_chunk> chunks_;
    bool closed_ = false;
};

class input_stream {
public:
    input_stream() = default;
    ~input_stream();
    input_stream(const input_stream&) = delete;
    input_stream& operator=(const input_stream&) = delete;

    // The file at `rate` (0: its own), converted when its own rate differs.
    bool open(const std::string& path, double rate, std::string* error);
    const sound_file_info& info() const { return reader_.info(); }

    // The highest magnitude of a float file, found before the render; -1
    // for a stream, whose peak is known once it has ended (peak_read).
    double float_peak() const { return float_peak_; }
    double peak_read() const { return ended_ ? reader_.peak_read() : 0.0; }

    // The next `frames` at the render rate; silence once the file has ended.
    bool pull(float* l, float* r, int64_t frames, std::string* error);

    bool ended() const { return ended_; }
    int64_t length() const { return made_; }             // render-rate frames the file gave, final once ended
    int64_t frames_read() const { return frames_read_; }  // of the file itself

private:
    audio_chunk produce();  // on the stream's thread

    sound_reader reader_;
    rate_converter converter_;
    bool converting_ = false;
    chunk_queue queue_;
    std::thread worker_;
    bool ended_ = false;
    double float_peak_ = 0.0;
    std::vector<float> pending_;  // interleaved render-rate frames not yet pulled
    size_t taken_ = 0;            // samples of pending_ already pulled
    int64_t made_ = 0, frames_read_ = 0;
};

class output_stream {
public:
    output_stream() = default;
    ~output_stream();
    output_stream(const output_stream&) = delete;
    output_stream& operator=(const output_stream&) = delete;

    // `path` at `file_rate` in `format`, from audio at `render_rate`;
    // `frames` its length when known ahead, else -1.
    bool open(const std::string& path, double file_rate, double render_rate, int format, int64_t frames,
              std::string* error);

    // The file's length in frames once known: later frames are dropped.
    void set_length(int64_t frames) { length_ = frames; }

    bool write(const float* l, const float* r, int64_t frames, std::string* error);

    // Flushes the conversion, pads with silence to the length set and closes.
    bool finish(std::string* error);

private:
    void consume();  // on the stream's thread
    bool put(const float* interleaved, int64_t frames, int64_t length, std::string* error);
    bool failed(std::string* error);

    sound_writer writer_;
    rate_converter converter_;
    bool converting_ = false;
    chunk_queue queue_;
    std::thread worker_;
    int64_t length_ = -1;
    audio_chunk gathering_;  // frames the render gave, sent on in chunks
    int64_t written_ = 0;    // on the stream's thread
    std::vector<float> converted_, l_, r_;
    std::mutex error_mutex_;
    std::string error_;
};
