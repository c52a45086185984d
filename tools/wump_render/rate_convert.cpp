#include "tools/wump_render/rate_convert.h"

#include <samplerate.h>

#include <cmath>
#include <vector>

bool convert_rate(const stereo_audio& in, double rate, stereo_audio* out, std::string* error, int64_t frames) {
    const double ratio = rate / in.rate;
    const int64_t made = static_cast<int64_t>(std::ceil(static_cast<double>(in.frames()) * ratio)) + 1;
    std::vector<float> from(static_cast<size_t>(2 * in.frames())), to(static_cast<size_t>(2 * made));
    for (int64_t i = 0; i < in.frames(); ++i) {
        from[static_cast<size_t>(2 * i)] = in.l[static_cast<size_t>(i)];
        from[static_cast<size_t>(2 * i + 1)] = in.r[static_cast<size_t>(i)];
    }
    SRC_DATA data{};
    data.data_in = from.data();
    data.input_frames = static_cast<long>(in.frames());
    data.data_out = to.data();
    data.output_frames = static_cast<long>(made);
    data.src_ratio = ratio;
    const int failed = src_simple(&data, SRC_SINC_BEST_QUALITY, 2);
    if (failed) {
        *error = std::string("rate conversion failed: ") + src_strerror(failed);
        return false;
    }
    const int64_t length = frames >= 0 ? frames : data.output_frames_gen;
    out->rate = rate;
    out->resize(length);
    for (int64_t i = 0; i < length; ++i) {
        const bool inside = i < data.output_frames_gen;
        out->l[static_cast<size_t>(i)] = inside ? to[static_cast<size_t>(2 * i)] : 0.0f;
        out->r[static_cast<size_t>(i)] = inside ? to[static_cast<size_t>(2 * i + 1)] : 0.0f;
    }
    return true;
}
