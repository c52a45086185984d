/*
 * Loads a plug-in library and wraps one instance of it in calls that look like a host's.
 * open_plugin_library finds the entry point, the constructor calls it, and the other methods go
 * through the function pointers of the AEffect it returned. Callers check ok() first, as only
 * close() tests for a missing instance.
 */
#include "tools/plugin_host.h"

#include <dlfcn.h>
#include <time.h>

plugin_library open_plugin_library(const std::string& path) {
    plugin_library lib;
    // RTLD_NOW makes an unresolved symbol fail here, where the error can be reported, and not at
    // some later call.
    lib.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib.handle) {
        // dlerror may return null, and a std::string must not be built from that.
        const char* why = dlerror();
        lib.error = why ? why : "dlopen failed";
        return lib;
    }
    lib.main = reinterpret_cast<AEffect* (*)(audioMasterCallback)>(dlsym(lib.handle, "VSTPluginMain"));
    if (!lib.main) lib.error = "no VSTPluginMain";
    return lib;
}

intptr_t quiet_host(AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
    return opcode == audioMasterVersion ? 2400 : 0;
}

hosted_plugin::hosted_plugin(const plugin_library& library, audioMasterCallback host) {
    if (library.main) fx_ = library.main(host);
}

hosted_plugin::~hosted_plugin() { close(); }

void hosted_plugin::close() {
    if (!fx_) return;
    fx_->dispatcher(fx_, effClose, 0, 0, nullptr, 0.0f);
    // Cleared so that the destructor, which also calls close(), does not send effClose a second
    // time.
    fx_ = nullptr;
}

intptr_t hosted_plugin::dispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
    return fx_->dispatcher(fx_, opcode, index, value, ptr, opt);
}

void hosted_plugin::set(int32_t index, float value) { fx_->setParameter(fx_, index, value); }
float hosted_plugin::get(int32_t index) { return fx_->getParameter(fx_, index); }

// Hosts hand out buffers larger than any text limit (24 and 32 bytes).
std::string hosted_plugin::display(int32_t index) {
    // Zeroed so that the text reads as empty if the plug-in writes nothing.
    char text[64] = {};
    dispatch(effGetParamDisplay, index, 0, text);
    return text;
}

bool hosted_plugin::wait_for_link_scope(int32_t timeout_ms) {
    // Only the naps are counted, 2 ms each, so 3000 ms means 1500 naps and the real wait can run
    // somewhat longer. Any other text ends the wait at once with true.
    for (int32_t waited = 0; display(68) == "USER: OPENING"; waited += 2) {
        if (waited >= timeout_ms) return false;
        timespec nap{0, 2000000};
        nanosleep(&nap, nullptr);
    }
    return true;
}

std::string hosted_plugin::name(int32_t index) {
    char text[64] = {};
    dispatch(effGetParamName, index, 0, text);
    return text;
}

std::vector<char> hosted_plugin::chunk() {
    void* data = nullptr;
    const intptr_t size = dispatch(effGetChunk, 0, 0, &data);
    if (size <= 0 || !data) return {};
    const char* bytes = static_cast<const char*>(data);
    // Copied because the bytes belong to the plug-in, which may reuse or free them later.
    return std::vector<char>(bytes, bytes + size);
}

intptr_t hosted_plugin::restore(const std::vector<char>& data) {
    return dispatch(effSetChunk, 0, static_cast<intptr_t>(data.size()), const_cast<char*>(data.data()));
}

// The rate and block size go in before effMainsChanged turns processing on, since a VST 2 plug-in
// expects them to change only while it is suspended.
void hosted_plugin::start(float sample_rate, int32_t block_frames) {
    dispatch(effOpen);
    dispatch(effSetSampleRate, 0, 0, nullptr, sample_rate);
    dispatch(effSetBlockSize, 0, block_frames);
    dispatch(effMainsChanged, 0, 1);
}

void hosted_plugin::process(const float* in_l, const float* in_r, float* out_l, float* out_r, int32_t frames) {
    float* inputs[2] = {const_cast<float*>(in_l), const_cast<float*>(in_r)};
    float* outputs[2] = {out_l, out_r};
    fx_->processReplacing(fx_, inputs, outputs, frames);
}
