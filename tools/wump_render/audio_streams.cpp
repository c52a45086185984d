#include "tools/wump_render/audio_streams.h"

#include <algorithm>

namespace {

constexpr int64_t read_frames = 4096;

void interleave(const float* l, const float* r, int64_t frames, std::vector<float>* out) {
    out->resize(static_cast<size_t>(2 * frames));
    for (int64_t i = 0; i < frames; ++i) {
        (*out)[static_cast<size_t>(2 * i)] = l[i];
        (*out)[static_cast<size_t>(2 * i + 1)] = r[i];
    }
}

}  // namespace

bool input_stream::open(const std::string& path, double rate, std::string* error) {
    if (!reader_.open(path, error)) return false;
    converting_ = rate > 0 && info().rate != rate;
    read_l_.resize(read_frames);
    read_r_.resize(read_frames);
    return !converting_ || converter_.open(info().rate, rate, error);
}

bool input_stream::refill(std::string* error) {
    // Pulled samples go once they are half the buffer, so it stays small.
    if (taken_ > pending_.size() / 2) {
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(taken_));
        taken_ = 0;
    }
    const size_t before = pending_.size();
    const int64_t got = reader_.read(read_l_.data(), read_r_.data(), read_frames);
    if (reader_.failed(error)) return false;
    frames_read_ += got;
    if (got > 0) {
        interleave(read_l_.data(), read_r_.data(), got, &interleaved_);
        if (!converting_)
            pending_.insert(pending_.end(), interleaved_.begin(), interleaved_.end());
        else if (!converter_.process(interleaved_.data(), static_cast<size_t>(got), &pending_, error))
            return false;
    } else {
        if (converting_ && !converter_.process(nullptr, 0, &pending_, error)) return false;
        ended_ = true;
    }
    made_ += static_cast<int64_t>(pending_.size() - before) / 2;
    return true;
}

bool input_stream::pull(float* l, float* r, int64_t frames, std::string* error) {
    for (int64_t i = 0; i < frames; ++i) {
        while (taken_ >= pending_.size() && !ended_)
            if (!refill(error)) return false;
        if (taken_ < pending_.size()) {
            l[i] = pending_[taken_];
            r[i] = pending_[taken_ + 1];
            taken_ += 2;
        } else {
            l[i] = r[i] = 0.0f;
        }
    }
    return true;
}

bool output_stream::open(const std::string& path, double file_rate, double render_rate, int format,
                         std::string* error) {
    if (!writer_.open(path, file_rate, format, error)) return false;
    converting_ = file_rate != render_rate;
    return !converting_ || converter_.open(render_rate, file_rate, error);
}

bool output_stream::put(const float* interleaved, int64_t frames, std::string* error) {
    if (length_ >= 0) frames = std::min(frames, length_ - written_);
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

bool output_stream::write(const float* l, const float* r, int64_t frames, std::string* error) {
    if (!converting_) {
        if (length_ >= 0) frames = std::min(frames, length_ - written_);
        if (frames <= 0) return true;
        written_ += frames;
        return writer_.write(l, r, frames, error);
    }
    interleave(l, r, frames, &interleaved_);
    converted_.clear();
    if (!converter_.process(interleaved_.data(), static_cast<size_t>(frames), &converted_, error)) return false;
    return put(converted_.data(), static_cast<int64_t>(converted_.size() / 2), error);
}

bool output_stream::finish(std::string* error) {
    if (converting_) {
        converted_.clear();
        if (!converter_.process(nullptr, 0, &converted_, error)) return false;
        if (!put(converted_.data(), static_cast<int64_t>(converted_.size() / 2), error)) return false;
    }
    const std::vector<float> silence(2 * read_frames, 0.0f);
    while (length_ > written_)
        if (!put(silence.data(), std::min(read_frames, length_ - written_), error)) return false;
    return writer_.close(error);
}
