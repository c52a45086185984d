#include "render/host_pace.h"

namespace {

// Calls that go through the audio half as fast again as the host's rate are
// no real-time host's.
constexpr double offline_pace = 1.5;
constexpr uint64_t pace_window_us = 50000;
constexpr int32_t offline_windows = 8;      // 0.4 s of calls in a row at that pace
constexpr int32_t process_level_offline = 4;

}  // namespace

bool note_pace(host_pace* pace, int32_t frames, float sample_rate, int32_t process_level, uint64_t now_us) {
    if (process_level > 0) {
        pace->offline = process_level == process_level_offline;
        pace->fast = 0;
        pace->since_us = 0;
        return pace->offline != 0;
    }
    if (pace->since_us == 0 || now_us < pace->since_us) {
        *pace = host_pace{now_us, 0, pace->fast, pace->offline};
        return pace->offline != 0;
    }
    pace->frames += frames;
    const uint64_t elapsed = now_us - pace->since_us;
    if (elapsed >= pace_window_us) {
        const double rate = sample_rate > 0.0f ? sample_rate : frames_per_second;
        const bool fast = static_cast<double>(pace->frames) * 1e6 > offline_pace * rate * static_cast<double>(elapsed);
        pace->fast = fast ? (pace->fast < offline_windows ? pace->fast + 1 : offline_windows) : 0;
        pace->offline = pace->fast >= offline_windows;
        *pace = host_pace{now_us, 0, pace->fast, pace->offline};
    }
    return pace->offline != 0;
}
