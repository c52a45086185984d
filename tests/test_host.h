// A small host for tests and tools: loads the built plug-in with dlopen, as a
// host does, records what the plug-in tells it, and drives instances.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "shell/vst_abi.h"

struct host_call {
    AEffect* effect;
    int32_t opcode;
    int32_t index;
    float opt;
};

// The loaded library, once per process. Null main when loading failed.
struct plugin_library {
    void* handle = nullptr;
    AEffect* (*main)(audioMasterCallback) = nullptr;
    std::string error;
};
const plugin_library& load_plugin_library(const char* path = ZW_PLUGIN_PATH);

// The recording host callback: answers audioMasterVersion with 2400.
intptr_t recording_host(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);

// What the plug-in sent to the host for one effect, oldest first.
std::vector<host_call> host_calls(const AEffect* effect);
void clear_host_calls(const AEffect* effect);

class test_plugin {
public:
    // A new instance from VSTPluginMain with the recording host (or `host`).
    explicit test_plugin(audioMasterCallback host = recording_host);
    ~test_plugin();
    test_plugin(const test_plugin&) = delete;
    test_plugin& operator=(const test_plugin&) = delete;

    AEffect* effect() const { return fx_; }
    bool ok() const { return fx_ != nullptr; }

    intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0.0f);
    void set(int32_t index, float value);
    float get(int32_t index);
    std::string display(int32_t index);
    std::string name(int32_t index);

    // The state chunk as the host stores it, NUL included; empty when refused.
    std::vector<char> chunk();
    intptr_t restore(const std::vector<char>& data);

    // One MIDI message through effProcessEvents.
    intptr_t midi(uint8_t b0, uint8_t b1, uint8_t b2);

    // Replacing process of stereo buffers (equal lengths); returns the output.
    void process(const float* in_l, const float* in_r, float* out_l, float* out_r, int32_t frames);

    std::vector<host_call> calls() const { return host_calls(fx_); }
    void clear_calls() { clear_host_calls(fx_); }

    // effClose now; later calls do nothing.
    void close();

    // The delay the plug-in reports to the host, in frames.
    int32_t initial_delay() const { return __atomic_load_n(&fx_->initialDelay, __ATOMIC_RELAXED); }

private:
    AEffect* fx_ = nullptr;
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
void run_in_series(const std::vector<host_track*>& order, int32_t period, int32_t total);
