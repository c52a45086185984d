// How fast the host's calls go through the audio: a host that renders
// offline, faster than real time, has no deadline to keep, and a receiver
// may wait longer for a sender on another thread.
#pragma once
#include <cstdint>

constexpr double frames_per_second = 44100.0;  // real time of a host that has told no rate
constexpr uint32_t offline_wait_us = 20000;  // per call, for a host that renders offline

struct host_pace {
    uint64_t since_us;  // start of the window measured; 0 = none yet
    int64_t frames;     // frames of the calls since then
    int32_t fast;       // windows in a row that went faster than any real-time rate
    int32_t offline;    // enough of them: a burst of calls (a pre-roll) is no export
};

// Counts a call of `frames` in; returns whether the host renders offline:
// its own word when it gives one (process_level > 0), else a pace faster
// than real time held over several windows in a row. One slow window is
// real time again.
bool note_pace(host_pace* pace, int32_t frames, float sample_rate, int32_t process_level, uint64_t now_us);
