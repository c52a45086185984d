// A Standard MIDI File as wump-render's trigger: its notes duck the program
// as the same notes sent by a host do; the reader's cases on bytes.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "test_host.h"
#include "tool_fixture.h"
#include "tools/wump_render/ducking_render.h"
#include "tools/wump_render/midi_file.h"

namespace {

using bytes = std::vector<uint8_t>;

bytes be(uint32_t v, int n) {
    bytes b;
    for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return b;
}

bytes varlen(uint32_t v) {
    bytes b{static_cast<uint8_t>(v & 0x7F)};
    while (v >>= 7) b.insert(b.begin(), static_cast<uint8_t>(0x80 | (v & 0x7F)));
    return b;
}

bytes operator+(bytes a, const bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

bytes chunk(const char* tag, const bytes& body) { return bytes(tag, tag + 4) + be(static_cast<uint32_t>(body.size()), 4) + body; }

bytes header(uint32_t format, uint32_t tracks, uint32_t division) { return chunk("MThd", be(format, 2) + be(tracks, 2) + be(division, 2)); }

// Type 1, 480 ticks per quarter: 120 BPM, 60 BPM from tick 960 on. Notes
// in track 1 with running status (a note-on of velocity 0 ends one), in
// track 2 on channel 10 beside a SysEx and a controller the reader leaves out.
bytes beats_file() {
    const bytes tempo = varlen(0) + bytes{0xFF, 0x51, 3} + be(500000, 3) + varlen(960) + bytes{0xFF, 0x51, 3} +
                        be(1000000, 3) + varlen(0) + bytes{0xFF, 0x2F, 0};
    const bytes one = varlen(240) + bytes{0x90, 36, 127} + varlen(120) + bytes{36, 0} + varlen(360) + bytes{36, 90} +
                      varlen(600) + bytes{36, 0} + varlen(0) + bytes{0xFF, 0x2F, 0};
    const bytes two = varlen(100) + bytes{0xF0, 3, 1, 2, 0xF7} + varlen(0) + bytes{0xB9, 7, 100} + varlen(1800) +
                      bytes{0x99, 38, 110} + varlen(240) + bytes{0x89, 38, 0} + varlen(0) + bytes{0xFF, 0x2F, 0};
    return header(1, 3, 480) + chunk("MTrk", tempo) + chunk("MTrk", one) + chunk("MTrk", two);
}

// Seconds of a tick of that file.
double seconds_of(uint32_t tick) { return tick <= 960 ? tick / 960.0 : 1.0 + (tick - 960) / 480.0; }

struct note_at {
    uint32_t tick;
    uint8_t status, key, velocity;
};
const std::vector<note_at> beats_notes = {
    {240, 0x90, 36, 127}, {360, 0x90, 36, 0}, {720, 0x90, 36, 90}, {1320, 0x90, 36, 0}, {1900, 0x99, 38, 110},
    {2140, 0x89, 38, 0}};

int64_t frame_of(uint32_t tick, double rate) { return static_cast<int64_t>(std::floor(seconds_of(tick) * rate + 0.5)); }

void write_file(const std::string& path, const bytes& b) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

}  // namespace

TEST(MidiFile, notes_of_all_tracks_are_timed_by_the_tempo_map) {
    const bytes file = beats_file();
    std::vector<midi_trigger_event> events;
    std::string error;
    ASSERT_TRUE(parse_midi_file(file.data(), file.size(), 48000.0, &events, &error)) << error;
    ASSERT_EQ(events.size(), beats_notes.size());
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].frame, frame_of(beats_notes[i].tick, 48000.0)) << i;
        EXPECT_EQ(events[i].status, beats_notes[i].status) << i;
        EXPECT_EQ(events[i].data1, beats_notes[i].key) << i;
        EXPECT_EQ(events[i].data2, beats_notes[i].velocity) << i;
    }
}

TEST(MidiFile, a_note_repeated_on_a_tick_ends_before_it_starts_again_and_smpte_counts_frames) {
    // Type 0, 25 fps x 40 ticks: a tick is a millisecond.
    const bytes track = varlen(10) + bytes{0x90, 60, 100} + varlen(10) + bytes{0x90, 60, 100} + varlen(0) +
                        bytes{0x80, 60, 0} + varlen(5) + bytes{0xB0, 123, 0};
    const bytes file = header(0, 1, (static_cast<uint32_t>(static_cast<uint8_t>(-25)) << 8) | 40) + chunk("MTrk", track);
    std::vector<midi_trigger_event> events;
    std::string error;
    ASSERT_TRUE(parse_midi_file(file.data(), file.size(), 1000.0, &events, &error)) << error;
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].frame, 10);
    EXPECT_EQ(events[1].frame, 20);
    EXPECT_EQ(events[1].status, 0x80);  // the note-off of the same tick first
    EXPECT_EQ(events[2].status, 0x90);
    EXPECT_EQ(events[3].frame, 25);
}

TEST(MidiFile, what_is_no_such_file_is_refused_and_a_broken_track_ends_where_it_breaks) {
    const struct {
        bytes file;
        bool ok;
        size_t events;
    } cases[] = {
        {bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false, 0},
        {header(2, 1, 480) + chunk("MTrk", {}), false, 0},
        {header(1, 1, 0) + chunk("MTrk", {}), false, 0},
        {header(0, 1, 480), true, 0},
        // A data byte with no status before it, after one note.
        {header(0, 1, 480) + chunk("MTrk", varlen(0) + bytes{0x90, 36, 100} + varlen(0) + bytes{0xFF, 0x2F, 0}) , true, 1},
        {header(0, 1, 480) + chunk("MTrk", varlen(0) + bytes{36, 100}), true, 0},
        // A track whose length runs past the file, and a delta of five bytes.
        {header(0, 1, 480) + bytes{'M', 'T', 'r', 'k', 0x7F, 0xFF, 0xFF, 0xFF, 0, 0x90, 36, 1}, true, 1},
        {header(0, 1, 480) + chunk("MTrk", bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x90, 36, 1}), true, 0},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::vector<midi_trigger_event> events;
        std::string error;
        EXPECT_EQ(parse_midi_file(cases[i].file.data(), cases[i].file.size(), 44100.0, &events, &error), cases[i].ok) << i;
        EXPECT_EQ(events.size(), cases[i].events) << i;
        EXPECT_EQ(error.empty(), cases[i].ok) << i << " " << error;
    }
}

TEST(WumpRender, a_midi_trigger_ducks_as_the_same_notes_sent_by_a_host) {
    scratch_dir dir;
    const std::string program = dir / "program.wav", beats = dir / "beats.mid", out = dir / "ducked.wav";
    const stereo_audio tone = sine(44100.0, 3.5, 440.0, 0.25f);
    write_sound(program, tone, 2, 0x010000 | 0x0006);  // float WAV: the output keeps it, sample for sample
    write_file(beats, beats_file());
    const tool_result r = run_wump_render({"--program", program, "--trigger", beats, "--out", out, "--block", "512"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("rose above -32.0 dB 3 times"), std::string::npos) << r.out;  // the summary counts the notes
    const stereo_audio ducked = read_audio(out);
    ASSERT_EQ(ducked.frames(), tone.frames());

    // The same notes, sent by the test host to a receiver of the plug-in's
    // defaults, fed as the tool feeds it: a silent preroll, then the program.
    test_plugin receiver;
    receiver.set(68, 0.0f);  // Link Scope PROCESS
    receiver.set(0, 1.0f);   // RECEIVER
    receiver.set(70, 0.5f);  // Trigger MIDI
    receiver.start(44100.0f, 512);
    const int64_t preroll = preroll_frames(512);
    const int32_t total = static_cast<int32_t>(preroll + tone.frames() + 8192 + 512);
    stereo_buffer fed(static_cast<size_t>(total));
    for (int64_t t = 0; t < tone.frames(); ++t) {
        fed.l[preroll + t] = tone.l[t];
        fed.r[preroll + t] = tone.r[t];
    }
    track_midi midi{&receiver, {}};
    for (const note_at& n : beats_notes)
        midi.events.push_back({preroll + frame_of(n.tick, 44100.0), n.status, n.key, n.velocity});
    host_track track{&receiver, &fed, stereo_buffer()};
    run_in_series({&track}, 512, total, {midi});
    const int64_t delay = receiver.initial_delay();
    int64_t differ = 0, ducked_frames = 0;
    for (int64_t t = 0; t < tone.frames(); ++t) {
        differ += ducked.l[t] != track.out.l[preroll + delay + t] || ducked.r[t] != track.out.r[preroll + delay + t];
        ducked_frames += std::fabs(ducked.l[t] - tone.l[t]) > 1e-3f;
    }
    EXPECT_EQ(differ, 0);
    EXPECT_GT(ducked_frames, 4000);
}
