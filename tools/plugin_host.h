// A small VST 2.x host: loads a plug-in library with dlopen and drives its
// instances only through VSTPluginMain and the AEffect entry points.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "shell/vst_abi.h"

// A loaded library. Null main when loading failed; error then says why.
// Libraries are never unloaded: instances may outlive their last wrapper.
struct plugin_library {
    void* handle = nullptr;
    AEffect* (*main)(audioMasterCallback) = nullptr;
    std::string error;
};
plugin_library open_plugin_library(const std::string& path);

// A host callback that tells the plug-in it speaks VST 2.4 and ignores the rest.
intptr_t quiet_host(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);

class hosted_plugin {
public:
    // A new instance from the library's VSTPluginMain; not ok() when it gave none.
    hosted_plugin(const plugin_library& library, audioMasterCallback host = quiet_host);
    ~hosted_plugin();
    hosted_plugin(const hosted_plugin&) = delete;
    hosted_plugin& operator=(const hosted_plugin&) = delete;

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

    // What a host says before the first audio: open, rate, block size, resume.
    void start(float sample_rate, int32_t block_frames);

    // Replacing process of stereo buffers (equal lengths).
    void process(const float* in_l, const float* in_r, float* out_l, float* out_r, int32_t frames);

    // effClose now; later calls do nothing.
    void close();

    // Link Scope USER opens the user's segment on a thread of the plug-in's
    // own, and reads "USER: OPENING" until it has: a host that wants the
    // link from the first frame waits for that (row 68), at most timeout_ms.
    bool wait_for_link_scope(int32_t timeout_ms = 3000);

    // The delay the plug-in reports to the host, in frames.
    int32_t initial_delay() const { return __atomic_load_n(&fx_->initialDelay, __ATOMIC_RELAXED); }

private:
    AEffect* fx_ = nullptr;
};
