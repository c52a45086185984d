/*
 * Wraps one stereo float soxr stream: opening creates it and keeps the rate ratio, and processing
 * feeds it blocks and appends the result to the caller's vector. Opening must succeed before the
 * first block, and the call with frames 0 comes last because it tells soxr that the input has
 * ended.
 */
#include "tools/wump_render/rate_convert.h"

#include <soxr.h>

#include <cmath>

rate_converter::~rate_converter() {
    if (soxr_) soxr_delete(static_cast<soxr_t>(soxr_));
}

bool rate_converter::open(double rate_in, double rate_out, std::string* error) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    soxr_error_t failed = nullptr;
    soxr_ = soxr_create(rate_in, rate_out, 2, &failed, &io, &quality, nullptr);
    if (failed) {
        soxr_ = nullptr;
        *error = std::string("cannot convert ") + std::to_string(std::lround(rate_in)) + " Hz to " +
                 std::to_string(std::lround(rate_out)) + " Hz: " + failed;
        return false;
    }
    ratio_ = rate_out / rate_in;
    return true;
}

bool rate_converter::process(const float* interleaved, size_t frames, std::vector<float>* out, std::string* error) {
    const auto s = static_cast<soxr_t>(soxr_);
    size_t used = 0;
    // Room for what this input makes, and the filter's tail on a flush.
    do {
        const size_t room = static_cast<size_t>(std::ceil(static_cast<double>(frames - used) * ratio_)) + 1024;
        const size_t have = out->size();
        // The vector grows by the full room so that soxr can write straight into it, then shrinks
        // to what was made; a frame takes two floats. At a ratio of 2, 512 frames get room for
        // 1024 + 1024 = 2048 frames.
        out->resize(have + 2 * room);
        size_t taken = 0, made = 0;
        const soxr_error_t failed = frames ? soxr_process(s, interleaved + 2 * used, frames - used, &taken,
                                                          out->data() + have, room, &made)
                                           : soxr_process(s, nullptr, 0, nullptr, out->data() + have, room, &made);
        out->resize(have + 2 * made);
        if (failed) {
            *error = std::string("rate conversion failed: ") + failed;
            return false;
        }
        used += taken;
        if (!frames && made < room) break;  // the flush is done when it leaves room over
    } while (frames ? used < frames : true);
    return true;
}
