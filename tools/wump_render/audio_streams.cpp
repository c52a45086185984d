/*
 * Moves audio between sound files and the render through two bounded queues. For input, the worker
 * runs produce(), which reads, interleaves and converts a chunk, and pull() hands the frames out
 * one at a time. For output, write() gathers frames into chunks and the worker runs consume(),
 * which converts them and passes them to put() for writing. Errors on the input side travel inside
 * the chunk; those on the output side are kept under a mutex and show up at a later write() or at
 * finish().
 */
#include "tools/wump_render/audio_streams.h"

#include <algorithm>

namespace {

constexpr int64_t read_frames = 4096;
constexpr size_t queue_chunks = 8;

void interleave(const float* l, const float* r, int64_t frames, std::vector<float>* out) {
    const size_t at = out->size();
    out->resize(at + static_cast<size_t>(2 * frames));
    for (int64_t i = 0; i < frames; ++i) {
        (*out)[at + static_cast<size_t>(2 * i)] = l[i];
        (*out)[at + static_cast<size_t>(2 * i + 1)] = r[i];
    }
}

}  // namespace

bool chunk_queue::push(audio_chunk chunk) {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [&] { return closed_ || chunks_.size() < queue_chunks; });
    if (closed_) return false;
    chunks_.push_back(std::move(chunk));
    // Both sides wait on the same condition variable for different things, so a change wakes them
    // all and each tests its own condition again.
    cv_.notify_all();
    return true;
}

bool chunk_queue::pop(audio_chunk* chunk) {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [&] { return closed_ || !chunks_.empty(); });
    if (closed_) return false;
    *chunk = std::move(chunks_.front());
    chunks_.pop_front();
    cv_.notify_all();
    return true;
}

void chunk_queue::close() {
    std::lock_guard<std::mutex> lock(m_);
    closed_ = true;
    cv_.notify_all();
}

input_stream::~input_stream() {
    // Closing has to come before the join: a worker waiting in push() on a full queue would
    // otherwise never return.
    queue_.close();
    if (worker_.joinable()) worker_.join();
}

bool input_stream::open(const std::string& path, double rate, std::string* error) {
    if (!reader_.open(path, error)) return false;
    float_peak_ = reader_.float_peak();
    converting_ = rate > 0 && info().rate != rate;
    if (converting_ && !converter_.open(info().rate, rate, error)) return false;
    // Started last, once the reader and converter are ready, because the worker uses both from
    // here on without a lock.
    worker_ = std::thread([this] {
        for (;;) {
            audio_chunk chunk = produce();
            // Read before the push, which moves the chunk away.
            const bool stop = chunk.last || !chunk.error.empty();
            // Closed: the render has stopped, so the rest of the file is not read.
            if (!queue_.push(std::move(chunk)) || stop) return;
        }
    });
    return true;
}

// Reads up to 4096 frames. A read of zero frames is the end of the file: the converter is then
// called with no input to give up what it still holds, and the chunk is marked last. A failure
// leaves its text in the chunk's error, which stops the worker after the push.
audio_chunk input_stream::produce() {
    audio_chunk chunk;
    std::vector<float> l(read_frames), r(read_frames), interleaved;
    const int64_t got = reader_.read(l.data(), r.data(), read_frames);
    if (reader_.failed(&chunk.error)) return chunk;
    chunk.file_frames = got;
    if (got > 0) {
        interleave(l.data(), r.data(), got, converting_ ? &interleaved : &chunk.samples);
        if (converting_) converter_.process(interleaved.data(), static_cast<size_t>(got), &chunk.samples, &chunk.error);
    } else {
        if (converting_) converter_.process(nullptr, 0, &chunk.samples, &chunk.error);
        chunk.last = true;
    }
    return chunk;
}

bool input_stream::pull(float* l, float* r, int64_t frames, std::string* error) {
    for (int64_t i = 0; i < frames; ++i) {
        // A loop, not a single test, because a chunk may carry no samples, as the last one does
        // when there is no conversion.
        while (taken_ >= pending_.size() && !ended_) {
            audio_chunk chunk;
            if (!queue_.pop(&chunk)) chunk.error = "the stream was closed";
            if (!chunk.error.empty()) {
                *error = chunk.error;
                return false;
            }
            pending_ = std::move(chunk.samples);
            taken_ = 0;
            // Two samples make one frame, so a chunk of 8192 samples adds 4096.
            made_ += static_cast<int64_t>(pending_.size() / 2);
            frames_read_ += chunk.file_frames;
            ended_ = chunk.last;
        }
        if (taken_ < pending_.size()) {
            l[i] = pending_[taken_];
            r[i] = pending_[taken_ + 1];
            taken_ += 2;
        } else {
            // Reached only after the last chunk is used up. These frames are not added to made_,
            // so length() stays that of the file's own audio.
            l[i] = r[i] = 0.0f;
        }
    }
    return true;
}

// Still running here means the render failed: what is queued is dropped,
// not written, and the file is removed with its temporary name.
output_stream::~output_stream() {
    // Once the queue is closed pop() returns false, so consume() leaves without reaching
    // writer_.close().
    queue_.close();
    if (worker_.joinable()) worker_.join();
}

bool output_stream::open(const std::string& path, double file_rate, double render_rate, int format, int64_t frames,
                         std::string* error) {
    if (!writer_.open(path, file_rate, format, frames, error)) return false;
    converting_ = file_rate != render_rate;
    if (converting_ && !converter_.open(render_rate, file_rate, error)) return false;
    worker_ = std::thread([this] { consume(); });
    return true;
}

// Keeps taking chunks after a failure, only without writing them, so that the render is not left
// waiting on a full queue before it sees the error. The last chunk flushes the converter, pads the
// file and closes it.
void output_stream::consume() {
    std::string error;
    const std::vector<float> silence(2 * read_frames, 0.0f);
    for (bool ok = true;;) {
        audio_chunk chunk;
        if (!queue_.pop(&chunk)) return;
        if (ok && converting_) {
            converted_.clear();
            ok = chunk.last ? converter_.process(nullptr, 0, &converted_, &error)
                            : converter_.process(chunk.samples.data(), chunk.samples.size() / 2, &converted_, &error);
        }
        const std::vector<float>& out = converting_ ? converted_ : chunk.samples;
        ok = ok && put(out.data(), static_cast<int64_t>(out.size() / 2), chunk.file_frames, &error);
        if (chunk.last) {
            // With an unknown length of -1 this loop does not run. Otherwise it adds at most 4096
            // silent frames a turn until the length is met.
            while (ok && chunk.file_frames > written_)
                ok = put(silence.data(), std::min(read_frames, chunk.file_frames - written_), chunk.file_frames, &error);
            // close() stands first so that it runs even after an earlier failure.
            ok = writer_.close(&error) && ok;
        }
        if (!ok) {
            std::lock_guard<std::mutex> lock(error_mutex_);
            // Keeps the first error, which is nearest the cause.
            if (error_.empty()) error_ = error;
        }
        if (chunk.last) return;
    }
}

bool output_stream::put(const float* interleaved, int64_t frames, int64_t length, std::string* error) {
    // Cuts off what lies beyond the length: with 8192 frames written of 10000, a chunk of 4096 is
    // cut to 1808. A negative length sets no limit.
    if (length >= 0) frames = std::min(frames, length - written_);
    if (frames <= 0) return true;
    l_.resize(static_cast<size_t>(frames));
    r_.resize(static_cast<size_t>(frames));
    for (int64_t i = 0; i < frames; ++i) {
        l_[static_cast<size_t>(i)] = interleaved[2 * i];
        r_[static_cast<size_t>(i)] = interleaved[2 * i + 1];
    }
    written_ += frames;
    return writer_.write(l_.data(), r_.data(), frames, error);
}

bool output_stream::failed(std::string* error) {
    std::lock_guard<std::mutex> lock(error_mutex_);
    if (!error_.empty()) *error = error_;
    return !error_.empty();
}

bool output_stream::write(const float* l, const float* r, int64_t frames, std::string* error) {
    if (failed(error)) return false;
    interleave(l, r, frames, &gathering_.samples);
    // Small host blocks are gathered first: at 128 frames a block, one chunk goes out for every 32
    // writes.
    if (gathering_.samples.size() >= static_cast<size_t>(2 * read_frames)) {
        // The length travels with the chunk, so the worker never reads length_ while the render
        // may be setting it.
        gathering_.file_frames = length_;
        queue_.push(std::move(gathering_));
        gathering_ = audio_chunk();
    }
    return true;
}

bool output_stream::finish(std::string* error) {
    // With no worker to join, as on a second call, only the stored error is reported.
    if (!worker_.joinable()) return !failed(error);
    gathering_.file_frames = length_;
    queue_.push(std::move(gathering_));
    audio_chunk end;
    // The end is a chunk of its own without samples, because consume() flushes the converter for a
    // last chunk and would not convert samples in it.
    end.last = true;
    end.file_frames = length_;
    queue_.push(std::move(end));
    worker_.join();
    return !failed(error);
}
