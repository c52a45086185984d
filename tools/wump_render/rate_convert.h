// Sample rate conversion a block at a time with libsoxr at its very-high-quality
// setting. soxr takes its own filter delay off: output frame k sits at time
// k / rate_out as input frame j sits at j / rate_in, and once flushed the
// output is the input's length times the ratio, rounded.
#pragma once
#include <string>
#include <vector>

class rate_converter {
public:
    rate_converter() = default;
    ~rate_converter();
    rate_converter(const rate_converter&) = delete;
    rate_converter& operator=(const rate_converter&) = delete;

    bool open(double rate_in, double rate_out, std::string* error);

    // Converts `frames` stereo frames (interleaved L R) and appends what comes
    // out to `out`; frames 0 flushes what is left once the input has ended.
    bool process(const float* interleaved, size_t frames, std::vector<float>* out, std::string* error);

private:
    void* soxr_ = nullptr;
    double ratio_ = 1.0;
};
