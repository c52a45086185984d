// A text-storing engine behind the shell: records what the shell asks of it.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/engine_api.h"
#include "midi_event.h"
#include "shell/plugin_instance.h"
#include "shell/vst_abi.h"

struct fake_engine_state {
    std::map<std::string, std::string> values;  // what a get answers
    std::vector<std::string> sets;              // "key=value", oldest first
    std::vector<std::vector<uint8_t>> midi;
    std::vector<float> rates;  // engine_set_rate calls
    int creates = 0;
    int destroys = 0;
    int renders = 0;
    std::vector<int32_t> process_levels;  // engine_call_begin's, call by call
    bool fail_create = false;
    std::function<void(const std::string& key)> on_get;  // runs under the instance lock
};

// Engine calls come under the instance lock; tests read the record between calls.
inline fake_engine_state fake;
// Gets of display_rev, one per pass of any instance's notification thread:
// an atomic, since each instance's thread reads under its own lock.
inline std::atomic<int> fake_rev_reads{0};
inline duck_engine* const fake_handle = reinterpret_cast<duck_engine*>(&fake);

inline duck_engine* fake_create(void*) {
    ++fake.creates;
    return fake.fail_create ? nullptr : fake_handle;
}
inline void fake_destroy(duck_engine*) { ++fake.destroys; }
inline void fake_midi(duck_engine*, const uint8_t* bytes, int32_t length) { fake.midi.emplace_back(bytes, bytes + length); }
inline int32_t fake_set(duck_engine*, const char* key, const char* value) {
    fake.sets.push_back(std::string(key) + "=" + value);
    fake.values[key] = value;
    return 0;
}
inline int32_t fake_get(duck_engine*, const char* key, char* buffer, int32_t size) {
    if (fake.on_get) fake.on_get(key);
    if (std::strcmp(key, "display_rev") == 0) fake_rev_reads.fetch_add(1);
    auto found = fake.values.find(key);
    if (found == fake.values.end() || size <= 0) return 0;
    return std::snprintf(buffer, static_cast<size_t>(size), "%s", found->second.c_str());
}
inline void fake_clear(duck_engine*, int16_t*, int32_t) {}
inline void fake_render(duck_engine*, const int16_t*, int16_t* out, int32_t frames) {
    ++fake.renders;
    for (int32_t i = 0; i < 2 * frames; ++i) out[i] = 0;
}

inline engine_call_plan fake_call_begin(duck_engine*, const engine_call* call) {
    fake.process_levels.push_back(call->process_level);
    return engine_call_plan{link_key_none, 0, 0, 0};
}
inline void fake_publish(duck_engine*, const int16_t*, int32_t, int64_t) {}
inline void fake_wait(duck_engine*) {}
inline void fake_render_keyed(duck_engine* e, const int16_t* in, int16_t* out, int32_t frames, const int64_t*) {
    fake_render(e, in, out, frames);
}

inline void fake_set_rate(duck_engine*, float rate) { fake.rates.push_back(rate); }
inline int32_t fake_link_delay(duck_engine*, int32_t, int32_t) { return 0; }

inline const engine_ops fake_ops = {fake_create, fake_destroy,    fake_midi, fake_set,         fake_get,
                                    fake_clear,  fake_render,     fake_call_begin, fake_publish, fake_wait,
                                    fake_render_keyed, fake_set_rate, nullptr, nullptr, nullptr,
                                    fake_link_delay, nullptr, nullptr};

// What the plug-in sent to its host, from any thread.
struct sent {
    int32_t opcode, index;
    float value;
};
inline std::mutex sent_lock;
inline std::vector<sent> sent_calls;

inline intptr_t recording_callback(AEffect*, int32_t opcode, int32_t index, intptr_t, void*, float opt) {
    if (opcode == audioMasterGetTime) return 0;  // a question, not news: this host keeps no time
    std::lock_guard<std::mutex> guard(sent_lock);
    sent_calls.push_back(sent{opcode, index, opt});
    return 0;
}

// The calls sent since the last look, oldest first.
inline std::vector<sent> taken() {
    std::lock_guard<std::mutex> guard(sent_lock);
    std::vector<sent> out;
    out.swap(sent_calls);
    return out;
}

inline int count(const std::vector<sent>& calls, int32_t opcode, int32_t index = -1) {
    int n = 0;
    for (const sent& c : calls) n += c.opcode == opcode && (index < 0 || c.index == index);
    return n;
}

// Every test starts with a fresh fake installed and puts the real table back.
class shell_with_fake_engine : public ::testing::Test {
protected:
    const engine_ops* saved_ops = shell_engine_ops();
    std::vector<AEffect*> opened;

    void SetUp() override {
        fake = fake_engine_state{};
        fake_rev_reads.store(0);
        shell_install_engine_ops(&fake_ops);
    }
    void TearDown() override {
        for (AEffect* fx : opened) fx->dispatcher(fx, effClose, 0, 0, nullptr, 0.0f);
        shell_install_engine_ops(saved_ops ? saved_ops : engine_get_ops());
    }
    AEffect* open(audioMasterCallback host = nullptr) {
        AEffect* fx = VSTPluginMain(host);
        if (fx) opened.push_back(fx);
        return fx;
    }
    // The notification thread reads the fake through engine calls under the
    // instance lock: change it under the same lock once the instance exists.
    static void engine_value(AEffect* fx, const std::string& key, const char* value) {
        plugin_instance* inst = instance_of(fx);
        pthread_mutex_lock(&inst->lock);
        if (value)
            fake.values[key] = value;
        else
            fake.values.erase(key);
        pthread_mutex_unlock(&inst->lock);
    }
    static void send_midi(AEffect* fx, uint8_t b0, uint8_t b1, uint8_t b2) {
        single_midi_event message(b0, b1, b2);
        fx->dispatcher(fx, effProcessEvents, 0, 0, &message.list, 0.0f);
    }
    static void process(AEffect* fx, int32_t frames) {
        std::vector<float> l(frames), r(frames);
        float* io[2] = {l.data(), r.data()};
        fx->processReplacing(fx, io, io, frames);
    }
};
