// The tests' host: the tools' plug-in host on the built library, plus a
// callback that records what the plug-in tells the host, and tracks run as a
// host runs them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "shell/vst_abi.h"
#include "tools/plugin_host.h"

struct host_call {
    AEffect* effect;
    int32_t opcode;
    int32_t index;
    float opt;
};

// The loaded library, once per process. Null main when loading failed.
const plugin_library& load_plugin_library(const char* path = ZW_PLUGIN_PATH);

// The recording host callback: answers audioMasterVersion with 2400.
intptr_t recording_host(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);

// What the plug-in sent to the host for one effect, oldest first.
std::vector<host_call> host_calls(const AEffect* effect);
void clear_host_calls(const AEffect* effect);

// An instance of the built plug-in with the recording host, for the tests.
class test_plugin : public hosted_plugin {
public:
    // A new instance from VSTPluginMain with the recording host (or `host`).
    explicit test_plugin(audioMasterCallback host = recording_host);
    ~test_plugin();

    // One MIDI message through effProcessEvents.
    intptr_t midi(uint8_t b0, uint8_t b1, uint8_t b2);
    // Messages in one effProcessEvents list, each at its deltaFrames.
    intptr_t midi_list(const std::vector<std::vector<uint8_t>>& messages, const std::vector<int32_t>& deltas);

    std::vector<host_call> calls() const { return host_calls(effect()); }
    void clear_calls() { clear_host_calls(effect()); }

    // effClose now and forget what it sent; later calls do nothing.
    void close();
};

struct stereo_buffer {
    std::vector<float> l, r;
    explicit stereo_buffer(size_t frames = 0) : l(frames), r(frames) {}
    int32_t frames() const { return static_cast<int32_t>(l.size()); }
};

// One track of a host's project: an instance, what it is fed and what it gave back.
struct host_track {
    test_plugin* plugin;
    const stereo_buffer* in;
    stereo_buffer out;
};

// A host that processes its tracks one after the other on one thread: every
// period of `period` frames goes through the tracks in the order given, and
// each track's output fills `total` frames. Input beyond a track's buffer is
// silence.
// A MIDI message at a frame of a track's timeline.
struct timed_midi {
    int64_t frame;
    uint8_t b0, b1, b2;
};
// What one track is sent, before each of its calls the messages that fall
// in it, at their frames' deltaFrames.
struct track_midi {
    test_plugin* plugin;
    std::vector<timed_midi> events;
};

void run_in_series(const std::vector<host_track*>& order, int32_t period, int32_t total,
                   const std::vector<track_midi>& midi = {});
