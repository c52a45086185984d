#include "test_host.h"

#include <dlfcn.h>

#include <map>
#include <mutex>

#include "midi_event.h"

namespace {

std::mutex calls_lock;
std::map<const AEffect*, std::vector<host_call>>& calls_by_effect() {
    static std::map<const AEffect*, std::vector<host_call>> calls;
    return calls;
}

}  // namespace

const plugin_library& load_plugin_library(const char* path) {
    static plugin_library library = [path] {
        plugin_library lib;
        lib.handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (!lib.handle) {
            lib.error = dlerror();
            return lib;
        }
        lib.main = reinterpret_cast<AEffect* (*)(audioMasterCallback)>(dlsym(lib.handle, "VSTPluginMain"));
        if (!lib.main) lib.error = "no VSTPluginMain";
        return lib;
    }();
    return library;
}

intptr_t recording_host(AEffect* effect, int32_t opcode, int32_t index, intptr_t, void*, float opt) {
    if (opcode == audioMasterVersion) return 2400;
    std::lock_guard<std::mutex> guard(calls_lock);
    calls_by_effect()[effect].push_back(host_call{effect, opcode, index, opt});
    return 0;
}

std::vector<host_call> host_calls(const AEffect* effect) {
    std::lock_guard<std::mutex> guard(calls_lock);
    auto found = calls_by_effect().find(effect);
    return found == calls_by_effect().end() ? std::vector<host_call>{} : found->second;
}

void clear_host_calls(const AEffect* effect) {
    std::lock_guard<std::mutex> guard(calls_lock);
    calls_by_effect().erase(effect);
}

test_plugin::test_plugin(audioMasterCallback host) {
    const plugin_library& lib = load_plugin_library();
    if (lib.main) fx_ = lib.main(host);
}

test_plugin::~test_plugin() { close(); }

void test_plugin::close() {
    if (!fx_) return;
    fx_->dispatcher(fx_, effClose, 0, 0, nullptr, 0.0f);
    clear_host_calls(fx_);  // the address may be reused by the next instance
    fx_ = nullptr;
}

intptr_t test_plugin::dispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
    return fx_->dispatcher(fx_, opcode, index, value, ptr, opt);
}

void test_plugin::set(int32_t index, float value) { fx_->setParameter(fx_, index, value); }
float test_plugin::get(int32_t index) { return fx_->getParameter(fx_, index); }

std::string test_plugin::display(int32_t index) {
    char text[64] = {};
    dispatch(effGetParamDisplay, index, 0, text);
    return text;
}

std::string test_plugin::name(int32_t index) {
    char text[64] = {};
    dispatch(effGetParamName, index, 0, text);
    return text;
}

std::vector<char> test_plugin::chunk() {
    void* data = nullptr;
    const intptr_t size = dispatch(effGetChunk, 0, 0, &data);
    if (size <= 0 || !data) return {};
    const char* bytes = static_cast<const char*>(data);
    return std::vector<char>(bytes, bytes + size);
}

intptr_t test_plugin::restore(const std::vector<char>& data) {
    return dispatch(effSetChunk, 0, static_cast<intptr_t>(data.size()), const_cast<char*>(data.data()));
}

intptr_t test_plugin::midi(uint8_t b0, uint8_t b1, uint8_t b2) {
    single_midi_event message(b0, b1, b2);
    return dispatch(effProcessEvents, 0, 0, &message.list);
}

void test_plugin::process(const float* in_l, const float* in_r, float* out_l, float* out_r, int32_t frames) {
    float* inputs[2] = {const_cast<float*>(in_l), const_cast<float*>(in_r)};
    float* outputs[2] = {out_l, out_r};
    fx_->processReplacing(fx_, inputs, outputs, frames);
}

void run_in_series(const std::vector<host_track*>& order, int32_t period, int32_t total) {
    for (host_track* track : order) track->out = stereo_buffer(static_cast<size_t>(total));
    stereo_buffer in(static_cast<size_t>(period)), out(static_cast<size_t>(period));
    for (int32_t pos = 0; pos < total; pos += period) {
        for (host_track* track : order) {
            for (int32_t i = 0; i < period; ++i) {
                const bool inside = pos + i < track->in->frames();
                in.l[i] = inside ? track->in->l[pos + i] : 0.0f;
                in.r[i] = inside ? track->in->r[pos + i] : 0.0f;
            }
            track->plugin->process(in.l.data(), in.r.data(), out.l.data(), out.r.data(), period);
            for (int32_t i = 0; i < period && pos + i < total; ++i) {
                track->out.l[pos + i] = out.l[i];
                track->out.r[pos + i] = out.r[i];
            }
        }
    }
}
