// Standard MIDI Files (type 0 and 1) as a trigger: the notes of all tracks,
// timed in frames at the render rate through the file's tempo map.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A message the plug-in takes as a trigger: note-on, note-off, and all
// notes off or all sound off (controllers 123 and 120). Other messages,
// controllers among them (NRPN would set parameters), are left out.
struct midi_trigger_event {
    int64_t frame;  // at the render rate, from the file's start
    uint8_t status, data1, data2;
};

// The file's events in frame order; at one tick, note-offs before note-ons
// (a note repeated on the beat ends before it starts again), otherwise in
// file order, track by track. False with a one-line reason for what is no
// such file.
bool parse_midi_file(const uint8_t* data, size_t size, double rate, std::vector<midi_trigger_event>* events,
                     std::string* error);
bool read_midi_file(const std::string& path, double rate, std::vector<midi_trigger_event>* events, std::string* error);

// A regular file that begins as a Standard MIDI File does; a stream named
// .mid, .midi or .smf.
bool is_midi_file(const std::string& path);

// The plug-in's trigger level of a velocity, of full scale: (v / 127)^2 in
// 16-bit steps, as it ducks by it.
float midi_velocity_level(int32_t velocity);

// The level the held notes give, event by event: what the summary and the
// plot measure as the trigger.
class held_notes {
public:
    void take(const midi_trigger_event& e);
    float level() const { return level_; }

private:
    uint8_t velocity_[16][128] = {};
    int32_t count_[128] = {};
    float level_ = 0.0f;
};
