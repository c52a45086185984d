// MIDI notes as a trigger signal: while a note is held, a level that its
// velocity sets, from the frame it came at to the frame of its note-off.
// Events are timed by the host's input frames, so that a note ducks the
// audio it came with, after any delay that audio goes through.
#pragma once
#include <cstdint>

// What the receiver ducks on (the Trigger row).
constexpr int32_t trigger_link = 0;
constexpr int32_t trigger_midi = 1;
constexpr int32_t trigger_link_midi = 2;

constexpr int32_t note_queue_size = 1024;  // events waiting for their frame

struct note_event {
    int64_t frame;  // host input frame
    uint8_t kind;   // note_on, note_off, notes_off
    uint8_t channel;
    uint8_t key;
    uint8_t velocity;
};

struct note_trigger {
    int64_t told;      // input frames of the host calls begun so far
    int64_t rendered;  // input frames rendered so far
    int32_t first;     // the queue runs from queue[first], in frame order
    int32_t count;
    note_event queue[note_queue_size];
    uint8_t held[16][128];        // velocity of each held note by channel and key; 0: none
    int32_t with_velocity[128];   // held notes of each velocity
    int32_t loudest;              // the highest velocity held; 0: none
};

// The trigger level of a velocity 1..127, in 16-bit steps: (v / 127)^2 of
// full scale, 40 log10(v / 127) dB: 127 is 32767, 64 is -11.9 dB, 1 is -84 dB.
int32_t velocity_level(int32_t velocity);

// One MIDI message from the host, `delta` frames into its next call (or the
// one under way). Note-on (velocity 0 is a note-off), note-off, and all
// notes off or all sound off (controllers 123 and 120) on any channel count;
// every other message, and a data byte in the place of a status, is ignored.
void note_trigger_take(note_trigger* t, const uint8_t* bytes, int32_t length, int32_t delta);

// A host call of `frames` begins: events told for frames past its end take
// effect at its last frame.
void note_trigger_call(note_trigger* t, int32_t frames);

// Every held note ends: `at_once` (a suspend) forgets the waiting events
// too; otherwise (a transport stop) the notes end at the next call's first
// frame, before the events of that frame.
void note_trigger_end_all(note_trigger* t, bool at_once);

// The next n frames rendered (at most 128), whose audio went through
// `delay` frames before the trigger: the level of each in 16-bit steps, 0
// where no note is held. Returns whether any frame has a note; when it
// returns false, `level` may be left unwritten.
bool note_trigger_render(note_trigger* t, int32_t delay, int32_t n, int32_t* level /* out [n] */);
