#include "tools/wump_render/ducking_render.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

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

// The notes of each block, told to the receiver before it as a host tells
// them, and their level put into the trigger that is measured.
class note_feed {
public:
    explicit note_feed(const std::vector<midi_trigger_event>* events) : events_(events) {}

    void feed(hosted_plugin& receiver, int64_t pos, int32_t n, float* sum_l, float* sum_r) {
        if (!events_) return;
        const size_t first = next_;
        for (int32_t k = 0; k < n; ++k) {
            for (; next_ < events_->size() && (*events_)[next_].frame <= pos + k; ++next_) held_.take((*events_)[next_]);
            const float v = held_.level();
            if (v > std::fabs(sum_l[k])) sum_l[k] = v;
            if (v > std::fabs(sum_r[k])) sum_r[k] = v;
        }
        if (next_ == first) return;
        const size_t count = next_ - first;
        midi_.assign(count, VstMidiEvent{});
        slots_.assign(count + 2, nullptr);  // the list's head takes the first two slots' room
        for (size_t i = 0; i < count; ++i) {
            const midi_trigger_event& e = (*events_)[first + i];
            VstMidiEvent& m = midi_[i];
            m.type = kVstMidiType;
            m.byteSize = sizeof m;
            m.deltaFrames = static_cast<int32_t>(std::max<int64_t>(e.frame - pos, 0));
            m.midiData[0] = static_cast<char>(e.status);
            m.midiData[1] = static_cast<char>(e.data1);
            m.midiData[2] = static_cast<char>(e.data2);
        }
        auto* list = reinterpret_cast<VstEvents*>(slots_.data());
        list->numEvents = static_cast<int32_t>(count);
        auto** events = reinterpret_cast<VstEvent**>(reinterpret_cast<char*>(list) + offsetof(VstEvents, events));
        for (size_t i = 0; i < count; ++i) events[i] = reinterpret_cast<VstEvent*>(&midi_[i]);
        receiver.dispatch(effProcessEvents, 0, 0, list);
    }

private:
    const std::vector<midi_trigger_event>* events_;
    size_t next_ = 0;
    held_notes held_;
    std::vector<VstMidiEvent> midi_;
    std::vector<VstEvent*> slots_;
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
    note_feed notes(job.notes);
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
        notes.feed(receiver, pos, n, sum_l.data(), sum_r.data());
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
