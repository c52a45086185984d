/*
 * Copies aligned blocks into an interleaved buffer and passes it through a queue to a worker,
 * which splits the channels again and calls the measuring callback. The caller's audio is not
 * needed once add() returns. A chunk marked last ends the worker.
 */
#include "tools/wump_render/measuring_thread.h"

namespace {

constexpr size_t channels = 6;
constexpr size_t chunk_frames = 4096;

}  // namespace

// The worker starts here and uses measure_ and queue_ at once, so both must stay declared before
// worker_.
measuring_thread::measuring_thread(std::function<void(const aligned_block&)> measure)
    : measure_(std::move(measure)), worker_([this] { run(); }) {
    gathering_.samples.reserve(channels * 2 * chunk_frames);
}

measuring_thread::~measuring_thread() {
    queue_.close();
    if (worker_.joinable()) worker_.join();
}

void measuring_thread::add(const aligned_block& b) {
    const float* from[channels] = {b.program_l, b.program_r, b.trigger_l, b.trigger_r, b.output_l, b.output_r};
    std::vector<float>& s = gathering_.samples;
    const size_t at = s.size();
    s.resize(at + channels * static_cast<size_t>(b.frames));
    for (int64_t i = 0; i < b.frames; ++i)
        for (size_t c = 0; c < channels; ++c) s[at + channels * static_cast<size_t>(i) + c] = from[c][i];
    // Blocks are never split: eight of 512 frames make a chunk. The doubled reserve takes a block
    // of up to 4096 frames on top of a nearly full chunk without reallocating.
    if (s.size() >= channels * chunk_frames) send();
}

void measuring_thread::send() {
    queue_.push(std::move(gathering_));
    gathering_ = audio_chunk();
    gathering_.samples.reserve(channels * 2 * chunk_frames);
}

void measuring_thread::finish() {
    if (!worker_.joinable()) return;
    // The remaining audio goes in its own chunk, because run() stops at the one marked last
    // without measuring it.
    send();
    gathering_.last = true;
    send();
    worker_.join();
}

void measuring_thread::run() {
    std::vector<float> split[channels];
    for (audio_chunk chunk; queue_.pop(&chunk) && !chunk.last;) {
        const size_t frames = chunk.samples.size() / channels;
        for (size_t c = 0; c < channels; ++c) {
            split[c].resize(frames);
            for (size_t i = 0; i < frames; ++i) split[c][i] = chunk.samples[channels * i + c];
        }
        if (frames > 0)
            measure_(aligned_block{split[0].data(), split[1].data(), split[2].data(), split[3].data(), split[4].data(),
                                   split[5].data(), static_cast<int64_t>(frames)});
    }
}
