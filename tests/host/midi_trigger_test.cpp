// Notes as the receiver's trigger: a note ducks as a pulse of its velocity's
// level from its note-on to its note-off would on the link, to the frame.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "test_host.h"
#include "test_signals.h"

namespace {

constexpr int32_t row_mode = 0, row_sc_thr = 4, row_t_sync = 66, row_lookahead = 69, row_trigger = 70;
constexpr float sender_mode = 0.5f, receiver_mode = 1.0f;
constexpr float trigger_midi = 0.5f, trigger_link_midi = 1.0f;
constexpr int32_t period = 256;
constexpr int32_t total = 40 * period;

// (v / 127)^2 of full scale in 16-bit steps.
float level_of(int32_t velocity) {
    return static_cast<float>(std::lround(32767.0 * velocity * velocity / (127.0 * 127.0))) / 32768.0f;
}

struct note {
    int64_t on, off;
    uint8_t key, velocity, channel;
};

std::vector<timed_midi> events_of(const std::vector<note>& notes) {
    std::vector<timed_midi> events;
    for (const note& n : notes) {
        events.push_back({n.on, static_cast<uint8_t>(0x90 | n.channel), n.key, n.velocity});
        events.push_back({n.off, static_cast<uint8_t>(0x80 | n.channel), n.key, 64});
    }
    return events;
}

// The pulse train of the notes: the loudest held note's level at each frame.
stereo_buffer pulses_of(const std::vector<note>& notes) {
    stereo_buffer s(total);
    for (const note& n : notes)
        for (int64_t t = n.on; t < n.off && t < total; ++t) s.l[t] = s.r[t] = std::max(s.l[t], level_of(n.velocity));
    return s;
}

void receive(test_plugin& p, float trigger, float lookahead = 0.0f, float sync = 0.0f) {
    p.start(44100.0f, period);
    p.set(row_t_sync, sync);
    p.set(row_mode, receiver_mode);
    p.set(row_sc_thr, 0.6f);  // -38.4 dB: velocity 24 and louder trigger
    p.set(row_trigger, trigger);
    p.set(row_lookahead, lookahead);
}

// The receiver on `events`, with a sender of `link` on its bus (none when empty).
stereo_buffer render_notes(const std::vector<timed_midi>& events, float trigger, const stereo_buffer& link = stereo_buffer(),
                           float lookahead = 0.0f, float sync = 0.0f, int32_t call = period) {
    static const stereo_buffer program = sine_program(total, 1);
    test_plugin sender, receiver;
    receive(receiver, trigger, lookahead, sync);
    host_track rcv{&receiver, &program, stereo_buffer()};
    if (link.frames() == 0) {
        run_in_series({&rcv}, call, total, {{&receiver, events}});
        return rcv.out;
    }
    sender.start(44100.0f, period);
    sender.set(row_t_sync, sync);
    sender.set(row_mode, sender_mode);
    host_track snd{&sender, &link, stereo_buffer()};
    run_in_series({&snd, &rcv}, call, total, {{&receiver, events}});
    return rcv.out;
}

stereo_buffer render_link(const stereo_buffer& link) { return render_notes({}, 0.0f, link); }

int32_t differences(const stereo_buffer& a, const stereo_buffer& b) {
    int32_t n = 0;
    for (int32_t t = 0; t < a.frames(); ++t) n += a.l[t] != b.l[t] || a.r[t] != b.r[t];
    return n;
}

// Onsets anywhere in a call, on the first and last frames of calls, notes
// that overlap (the louder wins), that span calls, and on every channel.
const std::vector<note> beats = {
    {100, 1200, 36, 127, 0}, {2 * period - 1, 3 * period, 38, 90, 3}, {3000, 3001, 40, 127, 15},
    {4 * period * 2, 9000, 36, 40, 0}, {8600, 8800, 37, 110, 1}, {12000, 16000, 36, 64, 9},
    {20000, 20300, 36, 20, 0},  // below the threshold: no duck
};

}  // namespace

TEST(MidiTrigger, notes_duck_as_a_pulse_train_of_their_onsets_lengths_and_levels) {
    const stereo_buffer by_notes = render_notes(events_of(beats), trigger_midi);
    const stereo_buffer by_link = render_link(pulses_of(beats));
    EXPECT_EQ(differences(by_notes, by_link), 0);
    // Host calls of 100 frames go through the plug-in's block buffers: the
    // notes keep their frames there too.
    const stereo_buffer silence(total);
    EXPECT_EQ(differences(render_notes(events_of(beats), trigger_midi, silence, 0.0f, 0.0f, 100),
                          render_notes({}, 0.0f, pulses_of(beats), 0.0f, 0.0f, 100)),
              0);
    const stereo_buffer dry = render_notes({}, trigger_midi);
    EXPECT_GT(differences(by_notes, dry), 5000);  // they ducked
}

TEST(MidiTrigger, notes_keep_time_with_the_audio_through_the_exact_delay_and_lead_it_by_the_lookahead) {
    const stereo_buffer silence(total);
    for (const float sync : {0.0f, 1.0f}) {
        SCOPED_TRACE(sync > 0.0f ? "EXACT" : "WAIT");
        // A silent sender keeps the receiver's link, and so its EXACT delay, as the pulses' has.
        const stereo_buffer by_notes = render_notes(events_of(beats), trigger_midi, silence, 0.3f, sync);
        const stereo_buffer by_link = render_notes({}, 0.0f, pulses_of(beats), 0.3f, sync);
        EXPECT_EQ(differences(by_notes, by_link), 0);
    }
}

TEST(MidiTrigger, link_and_midi_hears_the_louder_of_the_two_at_every_frame) {
    const stereo_buffer kicks = burst_kicks(total, 0);
    stereo_buffer louder = pulses_of(beats);
    for (int32_t t = 0; t < total; ++t) {
        louder.l[t] = std::max(louder.l[t], std::fabs(kicks.l[t]));
        louder.r[t] = std::max(louder.r[t], std::fabs(kicks.r[t]));
    }
    const stereo_buffer both = render_notes(events_of(beats), trigger_link_midi, kicks);
    EXPECT_EQ(differences(both, render_link(louder)), 0);
    // MIDI alone does not hear the link; LINK does not hear the notes.
    EXPECT_EQ(differences(render_notes(events_of(beats), trigger_midi, kicks), render_link(pulses_of(beats))), 0);
    EXPECT_EQ(differences(render_notes(events_of(beats), 0.0f, kicks), render_link(kicks)), 0);
}

TEST(MidiTrigger, a_note_is_ended_by_velocity_zero_and_by_all_notes_off_as_by_its_note_off) {
    const std::vector<note> one = {{700, 2500, 36, 100, 2}};
    const stereo_buffer reference = render_notes(events_of(one), trigger_midi);
    const std::vector<std::vector<timed_midi>> endings = {
        {{700, 0x92, 36, 100}, {2500, 0x92, 36, 0}},         // note-on of velocity 0
        {{700, 0x92, 36, 100}, {2500, 0xB7, 123, 0}},        // all notes off, on another channel
        {{700, 0x92, 36, 100}, {2500, 0xB0, 120, 0}},        // all sound off
        {{700, 0x92, 36, 100}, {2500, 0x82, 36, 0}, {2600, 0x82, 36, 0}},  // a second note-off changes nothing
    };
    for (size_t i = 0; i < endings.size(); ++i)
        EXPECT_EQ(differences(render_notes(endings[i], trigger_midi), reference), 0) << "ending " << i;
}

TEST(MidiTrigger, the_trigger_meters_move_with_notes_and_the_link_figures_count_only_the_link) {
    test_plugin p;
    receive(p, trigger_midi);
    stereo_buffer in = sine_program(period, 0), out(period);
    p.midi_list({{0x90, 36, 127}}, {0});
    for (int32_t call = 0; call < 200; ++call) p.process(in.l.data(), in.r.data(), out.l.data(), out.r.data(), period);
    EXPECT_GT(p.get(55), 0.9f);  // Bus L
    EXPECT_GE(p.get(57), 61.0f / 86.0f);  // Bus dB index: within 0.1 dB of full scale
    for (int32_t row : {51, 52, 53, 54}) EXPECT_EQ(p.display(row), "--") << row;  // no sender: no link figure
    EXPECT_EQ(p.display(50), "0");  // Link Send: no sender
}

TEST(MidiTrigger, nrpn_stays_parameter_control_and_triggers_nothing) {
    // NRPN 0/5 (Input On) to 0 switches the trigger off: the note is not heard.
    const std::vector<timed_midi> events = {
        {50, 0xB0, 99, 0}, {51, 0xB0, 98, 5}, {52, 0xB0, 6, 0}, {700, 0x90, 36, 127}, {3000, 0x80, 36, 0}};
    const stereo_buffer dry = render_notes({}, trigger_midi);
    EXPECT_EQ(differences(render_notes(events, trigger_midi), dry), 0);
}

TEST(MidiTrigger, events_out_of_order_past_the_call_or_before_it_are_taken_in_frame_order) {
    test_plugin a, b;
    receive(a, trigger_midi);
    receive(b, trigger_midi);
    stereo_buffer in = sine_program(period, 0), out_a(period), out_b(period);
    std::vector<float> la(total), lb(total);
    for (int32_t pos = 0; pos < 8 * period; pos += period) {
        if (pos == period) {
            // a: in order; b: the note-off first, a note-on before the call (at its first frame)
            // and one past its end (at its last frame).
            a.midi_list({{0x90, 36, 127}, {0x80, 36, 0}, {0x90, 38, 127}}, {0, 100, period - 1});
            b.midi_list({{0x80, 36, 0}, {0x90, 36, 127}, {0x90, 38, 127}}, {100, -50, period + 4000});
        }
        if (pos == 5 * period) {
            a.midi_list({{0x80, 38, 0}}, {0});
            b.midi_list({{0x80, 38, 0}}, {0});
        }
        a.process(in.l.data(), in.r.data(), out_a.l.data(), out_a.r.data(), period);
        b.process(in.l.data(), in.r.data(), out_b.l.data(), out_b.r.data(), period);
        int32_t differ = 0;
        for (int32_t i = 0; i < period; ++i) differ += out_a.l[i] != out_b.l[i] || out_a.r[i] != out_b.r[i];
        EXPECT_EQ(differ, 0) << "call at " << pos;
    }
}

// A host whose transport plays until `stop_at`.
int64_t stop_at = 0;
int64_t host_frame = 0;
intptr_t stopping_host(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
    static VstTimeInfo info;
    if (opcode != audioMasterGetTime) return recording_host(effect, opcode, index, value, ptr, opt);
    info = VstTimeInfo{};
    info.sampleRate = 44100.0;
    info.samplePos = static_cast<double>(host_frame);
    info.flags = host_frame < stop_at ? kVstTransportPlaying : 0;
    return reinterpret_cast<intptr_t>(&info);
}

TEST(MidiTrigger, a_transport_stop_and_a_suspend_end_a_hung_note) {
    const int64_t end = 10 * period;
    const stereo_buffer reference = render_notes(events_of({{700, end, 36, 100, 0}}), trigger_midi);
    static const stereo_buffer program = sine_program(total, 1);
    for (const bool suspend : {false, true}) {
        SCOPED_TRACE(suspend ? "suspend" : "transport stop");
        stop_at = suspend ? total : end;
        test_plugin p(stopping_host);
        receive(p, trigger_midi);
        stereo_buffer out(period), heard(total);
        for (int32_t pos = 0; pos < total; pos += period) {
            host_frame = pos;
            if (pos == 2 * period) p.midi_list({{0x90, 36, 100}}, {700 - 2 * period});
            if (suspend && pos == end) {
                p.dispatch(effMainsChanged, 0, 0);
                p.dispatch(effMainsChanged, 0, 1);
            }
            p.process(program.l.data() + pos, program.r.data() + pos, out.l.data(), out.r.data(), period);
            std::copy(out.l.begin(), out.l.end(), heard.l.begin() + pos);
            std::copy(out.r.begin(), out.r.end(), heard.r.begin() + pos);
        }
        EXPECT_EQ(differences(heard, reference), 0);
    }
}
