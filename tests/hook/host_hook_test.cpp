// A host process that provides host_engine_changed: the plug-in finds it and
// asks it for engine keys changed outside the shell.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>

#include "test_host.h"

namespace {

std::deque<std::string> changed_keys;
bool always_changed = false;
int hook_calls = 0;
void* seen_engine = nullptr;
int seen_size = 0;

int count(const std::vector<host_call>& calls, int32_t opcode, int32_t index = -1) {
    int n = 0;
    for (const host_call& c : calls) n += c.opcode == opcode && (index < 0 || c.index == index);
    return n;
}

void process_block(test_plugin& plugin, int32_t frames) {
    std::vector<float> l(frames), r(frames);
    plugin.process(l.data(), r.data(), l.data(), r.data(), frames);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int host_engine_changed(void* engine, char* buffer, int size) {
    ++hook_calls;
    seen_engine = engine;
    seen_size = size;
    if (always_changed) {
        std::snprintf(buffer, static_cast<size_t>(size), "sc_gain");
        return 1;
    }
    if (changed_keys.empty()) return 0;
    std::snprintf(buffer, static_cast<size_t>(size), "%s", changed_keys.front().c_str());
    changed_keys.pop_front();
    return 1;
}

TEST(HostHook, reported_keys_are_refreshed_for_the_host_and_lists_redraw) {
    test_plugin plugin;
    process_block(plugin, 64);  // the first refresh pass, with nothing to refresh
    plugin.clear_calls();
    changed_keys = {"bus", "no_such_key", "sc_gain"};
    hook_calls = 0;
    for (int call = 0; call < 16; ++call) process_block(plugin, 64);  // to the next refresh pass
    EXPECT_EQ(seen_size, 64);
    EXPECT_NE(seen_engine, nullptr);
    const std::vector<host_call> calls = plugin.calls();
    EXPECT_EQ(count(calls, audioMasterAutomate, 1), 1);
    EXPECT_EQ(count(calls, audioMasterAutomate, 2), 1);
    EXPECT_EQ(count(calls, audioMasterUpdateDisplay), 1);  // bus has options
}

TEST(HostHook, the_hook_is_asked_at_most_once_per_row_per_block) {
    test_plugin plugin;
    always_changed = true;
    hook_calls = 0;
    process_block(plugin, 64);
    always_changed = false;
    EXPECT_EQ(hook_calls, 71);
    hook_calls = 0;
    process_block(plugin, 64);
    EXPECT_EQ(hook_calls, 1);  // nothing more: it answered 0 at once
}
