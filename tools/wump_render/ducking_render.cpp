#include "tools/wump_render/ducking_render.h"

#include <algorithm>

#include "tools/wump_render/param_rows.h"

namespace {

constexpr int64_t settle_frames = 11025;  // a quarter second; the longest glide and crossfade take 50 ms
constexpr int64_t plugin_block = 128;

int64_t round_up(int64_t n, int64_t step) { return (n + step - 1) / step * step; }

// A level meter row (-60 .. 0 dB on 0 .. 1) in dB, the louder channel.
float level_db(hosted_plugin& plugin, int32_t row_l, int32_t row_r) {
    const float norm = std::max(plugin.get(row_l), plugin.get(row_r));
    return norm <= 0.0f ? -60.0f : norm * 60.0f - 60.0f;
}

// Copies `frames` of `audio` from `pos` into the block, silence outside it.
void fill_block(const stereo_audio& audio, int64_t pos, int32_t frames, std::vector<float>* l, std::vector<float>* r) {
    for (int32_t i = 0; i < frames; ++i) {
        const int64_t t = pos + i;
        const bool inside = t >= 0 && t < audio.frames();
        (*l)[static_cast<size_t>(i)] = inside ? audio.l[static_cast<size_t>(t)] : 0.0f;
        (*r)[static_cast<size_t>(i)] = inside ? audio.r[static_cast<size_t>(t)] : 0.0f;
    }
}

}  // namespace

int64_t preroll_frames(int32_t block) {
    // Whole host blocks too where they are whole plug-in blocks, so the
    // program starts with a host block.
    if (block % plugin_block == 0) return round_up(settle_frames, block);
    return round_up(std::max<int64_t>(settle_frames, block), plugin_block);
}

render_outcome render_ducking(hosted_plugin& receiver, const std::vector<hosted_plugin*>& senders,
                              const render_job& job, const std::function<void(double)>& progress) {
    const int32_t n = job.block;
    const int64_t length = job.program->frames();
    const int64_t preroll = preroll_frames(n);
    render_outcome result;
    result.out.rate = job.program->rate;
    result.out.resize(length);

    std::vector<float> in_l(static_cast<size_t>(n)), in_r(static_cast<size_t>(n));
    std::vector<float> out_l(static_cast<size_t>(n)), out_r(static_cast<size_t>(n));
    for (int64_t host = 0; host < preroll + result.delay + length; host += n) {
        const int64_t pos = host - preroll;  // program frame at the start of this block
        for (size_t i = 0; i < senders.size(); ++i) {
            fill_block(*job.triggers[i], pos, n, &in_l, &in_r);
            senders[i]->process(in_l.data(), in_r.data(), out_l.data(), out_r.data(), n);
        }
        fill_block(*job.program, pos, n, &in_l, &in_r);
        receiver.process(in_l.data(), in_r.data(), out_l.data(), out_r.data(), n);

        // Delay compensation, as a host aligns a track that reports a delay.
        result.delay = receiver.initial_delay();
        const int64_t start = pos - result.delay;
        for (int32_t i = 0; i < n; ++i) {
            const int64_t t = start + i;
            if (t < 0 || t >= length) continue;
            result.out.l[static_cast<size_t>(t)] = out_l[static_cast<size_t>(i)];
            result.out.r[static_cast<size_t>(t)] = out_r[static_cast<size_t>(i)];
        }
        if (start + n > 0 && start < length) {
            result.meters.push_back(meter_row{std::max<int64_t>(start, 0), std::min<int64_t>(start + n, length),
                                              level_db(receiver, row_in_l, row_in_r),
                                              level_db(receiver, row_bus_l, row_bus_r),
                                              level_db(receiver, row_out_l, row_out_r),
                                              receiver.get(row_duck) * 60.0f});
        }
        if (progress) progress(static_cast<double>(host + n) / static_cast<double>(preroll + result.delay + length));
    }
    return result;
}
