#include "tools/wump_render/ducking_render.h"

#include <algorithm>

namespace {

constexpr int64_t settle_frames = 11025;  // a quarter second; the longest glide and crossfade take 50 ms
constexpr int64_t plugin_block = 128;

int64_t round_up(int64_t n, int64_t step) { return (n + step - 1) / step * step; }

// Frames fed to the receiver but not yet out of it: the program and the
// trigger sum wait here for the output of the same frames.
struct waiting {
    std::vector<float> pl, pr, tl, tr;
    size_t used = 0;
    void drop_used() {
        if (used < pl.size() / 2) return;
        for (std::vector<float>* v : {&pl, &pr, &tl, &tr}) v->erase(v->begin(), v->begin() + static_cast<std::ptrdiff_t>(used));
        used = 0;
    }
};

}  // namespace

int64_t preroll_frames(int32_t block) {
    // Whole host blocks too where they are whole plug-in blocks, so the
    // program starts with a host block.
    if (block % plugin_block == 0) return round_up(settle_frames, block);
    return round_up(std::max<int64_t>(settle_frames, block), plugin_block);
}

bool render_ducking(hosted_plugin& receiver, const std::vector<hosted_plugin*>& senders, const render_job& job,
                    const std::function<void(const aligned_block&)>& measure,
                    const std::function<void(int64_t)>& progress, std::string* error) {
    const int32_t n = job.block;
    const auto size = static_cast<size_t>(n);
    const int64_t preroll = preroll_frames(n);

    std::vector<float> in_l(size), in_r(size), out_l(size), out_r(size), sum_l(size), sum_r(size);
    waiting wait;
    int64_t emitted = 0;  // program frames whose output is out
    for (int64_t host = 0;; host += n) {
        const int64_t pos = host - preroll;  // program frame at the start of this block
        // Frames before the program are silence; from it on, the streams.
        const int64_t skip = std::clamp<int64_t>(-pos, 0, n);
        const auto pull = [&](input_stream* s, float* l, float* r) {
            std::fill(l, l + skip, 0.0f);
            std::fill(r, r + skip, 0.0f);
            return s->pull(l + skip, r + skip, n - skip, error);
        };
        std::fill(sum_l.begin(), sum_l.end(), 0.0f);
        std::fill(sum_r.begin(), sum_r.end(), 0.0f);
        for (size_t i = 0; i < senders.size(); ++i) {
            if (!pull(job.triggers[i], in_l.data(), in_r.data())) return false;
            senders[i]->process(in_l.data(), in_r.data(), out_l.data(), out_r.data(), n);
            for (size_t k = 0; k < size; ++k) {
                sum_l[k] += in_l[k];
                sum_r[k] += in_r[k];
            }
        }
        if (!pull(job.program, in_l.data(), in_r.data())) return false;
        receiver.process(in_l.data(), in_r.data(), out_l.data(), out_r.data(), n);
        wait.pl.insert(wait.pl.end(), in_l.begin() + skip, in_l.end());
        wait.pr.insert(wait.pr.end(), in_r.begin() + skip, in_r.end());
        wait.tl.insert(wait.tl.end(), sum_l.begin() + skip, sum_l.end());
        wait.tr.insert(wait.tr.end(), sum_r.begin() + skip, sum_r.end());
        if (job.program->ended()) job.out->set_length(job.program->frames_read());

        // Delay compensation, as a host aligns a track that reports a delay:
        // this block's output is of program frames from pos - delay.
        const int64_t start = pos - receiver.initial_delay();
        int64_t from = std::max<int64_t>(emitted - start, 0);
        int64_t to = n;
        if (job.program->ended()) to = std::min<int64_t>(to, job.program->length() - start);
        // A delay that shrank skips frames no block gave: they stay silent.
        for (; emitted < start + from && emitted < start + to; ++emitted) {
            const float zero = 0.0f;
            if (!job.out->write(&zero, &zero, 1, error)) return false;
            ++wait.used;
        }
        if (to > from) {
            const size_t w = wait.used, m = static_cast<size_t>(to - from);
            measure(aligned_block{&wait.pl[w], &wait.pr[w], &wait.tl[w], &wait.tr[w], &out_l[static_cast<size_t>(from)],
                                  &out_r[static_cast<size_t>(from)], static_cast<int64_t>(m)});
            if (!job.out->write(&out_l[static_cast<size_t>(from)], &out_r[static_cast<size_t>(from)], to - from, error))
                return false;
            emitted += to - from;
            wait.used += m;
            wait.drop_used();
        }
        if (progress) progress(job.program->frames_read());
        if (job.program->ended() && emitted >= job.program->length()) break;
    }
    return job.out->finish(error);
}
