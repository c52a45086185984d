// The render: sender instances fed the triggers and a receiver fed the
// program, on one bus, driven block by block as a host's tracks are, the
// files streamed through as they go.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/plugin_host.h"
#include "tools/wump_render/audio_streams.h"
#include "tools/wump_render/level_windows.h"
#include "tools/wump_render/midi_file.h"

struct render_job {
    input_stream* program;  // at the render rate, like the triggers
    std::vector<input_stream*> triggers;
    output_stream* out;     // gets the program's length, at the render rate
    int32_t block;          // host block size, 1 .. 8192
    const std::vector<midi_trigger_event>* notes;  // MIDI triggers, told to the receiver; null for none
};

// Silence played before the program so that settings made before the render
// have glided and crossfaded into place when the program starts; whole 128-frame
// blocks so the program starts on a block of the plug-in whatever the host block.
int64_t preroll_frames(int32_t block);

// Each block runs the senders in order, then the receiver; the senders'
// output is dropped. The receiver's output, less the delay it reports, goes
// to the output and, with the program and the sum of the triggers at the
// same frames, to `measure`. `progress` is told the program's frames read so far.
bool render_ducking(hosted_plugin& receiver, const std::vector<hosted_plugin*>& senders, const render_job& job,
                    const std::function<void(const aligned_block&)>& measure,
                    const std::function<void(int64_t)>& progress, std::string* error);
