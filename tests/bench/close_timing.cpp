// How long effClose takes: 100 instances closed one after the other, once
// while their notification threads sleep and once right after a pass has
// found changes. Prints mean and max in milliseconds. Run by hand:
//     build/native/tests/close_timing
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "test_host.h"

namespace {

using clock_type = std::chrono::steady_clock;

constexpr int instances = 100;
constexpr int32_t small_block = 16;

// The host's side of one instance, reached through the AEffect's user field.
struct host_side {
    std::atomic<bool> reported{false};
};

intptr_t timing_host(AEffect* effect, int32_t opcode, int32_t, intptr_t, void*, float) {
    if (opcode == audioMasterVersion) return 2400;
    if (opcode == audioMasterAutomate && effect && effect->user)
        static_cast<host_side*>(effect->user)->reported.store(true);
    return 0;
}

struct opened {
    std::unique_ptr<test_plugin> plugin;
    std::unique_ptr<host_side> side;
};

std::vector<opened> open_all() {
    std::vector<opened> all(instances);
    for (opened& o : all) {
        o.side = std::make_unique<host_side>();
        o.plugin = std::make_unique<test_plugin>(timing_host);
        if (!o.plugin->ok()) {
            std::fprintf(stderr, "no instance: %s\n", load_plugin_library().error.c_str());
            std::exit(1);
        }
        o.plugin->effect()->user = o.side.get();
    }
    return all;
}

// A tone loud enough to move the meters, and so display_rev.
void play(test_plugin& plugin, int32_t frames) {
    static float phase = 0.0f;
    std::vector<float> l(frames), r(frames);
    for (int32_t i = 0; i < frames; ++i) l[i] = r[i] = 0.5f * std::sin(phase += 0.05f);
    plugin.process(l.data(), r.data(), l.data(), r.data(), frames);
}

double close_ms(test_plugin& plugin) {
    const clock_type::time_point start = clock_type::now();
    plugin.close();
    return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

void print(const char* what, const std::vector<double>& ms) {
    double sum = 0.0;
    for (double m : ms) sum += m;
    std::printf("%-34s n=%zu  mean %.3f ms  max %.3f ms\n", what, ms.size(), ms.empty() ? 0.0 : sum / ms.size(),
                ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end()));
}

}  // namespace

int main() {
    {
        // Without audio display_rev stands still after the first pass: every
        // thread is asleep when its instance closes.
        std::vector<opened> all = open_all();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::vector<double> ms;
        for (opened& o : all) ms.push_back(close_ms(*o.plugin));
        print("threads asleep", ms);
    }
    {
        // Audio keeps display_rev moving; each instance is played in small
        // blocks until a report shows that its thread has just made a pass,
        // and is closed at once.
        std::vector<opened> all = open_all();
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        std::vector<double> ms;
        int missed = 0;
        for (opened& o : all) {
            play(*o.plugin, 128);  // sends what earlier passes found
            o.side->reported.store(false);
            const clock_type::time_point give_up = clock_type::now() + std::chrono::seconds(1);
            while (!o.side->reported.load() && clock_type::now() < give_up) play(*o.plugin, small_block);
            if (!o.side->reported.load()) ++missed;
            ms.push_back(close_ms(*o.plugin));
        }
        print("right after a pass (audio running)", ms);
        if (missed) std::printf("  %d instances showed no pass within 1 s\n", missed);
    }
    return 0;
}
