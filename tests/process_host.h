// A host that runs each track in a process of its own, as a host that
// sandboxes plug-ins does: every process is given the same timeline, and
// host cycles go in lock-step, the tracks of a cycle one after another or
// all at once. A track's process can be killed at the start of a cycle.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "test_host.h"

struct process_track {
    std::vector<std::pair<int32_t, float>> rows;  // host rows set, in order, before the first call
    const stereo_buffer* in = nullptr;            // by timeline position; silence beyond
    std::vector<int32_t> splits;                  // offsets in every cycle where its call splits

    // What it gave back: its output by render frame (silence after its
    // process died), the delay it reported and its Link Same and Link
    // Send texts at the end.
    stereo_buffer out;
    int32_t delay = 0;
    std::string same, senders, late, none, instances, scope;
    bool killed = false;
    bool crashed = false;  // its process died on its own (a sanitizer's abort, a signal)
    bool scope_opened = false;  // its Link Scope had opened when it started (within scope_wait_ms)
};

enum class process_order { in_order, parallel };

struct process_session {
    int32_t period = 1024;
    int64_t total = 65536;
    bool time_info = true;  // false: audioMasterGetTime answers 0
    process_order order = process_order::in_order;
    int32_t kill_track = -1;  // SIGKILL this track's process ...
    int64_t kill_cycle = -1;  // ... as this cycle starts
    bool kill_exits = false;  // instead, it exits there without closing its instance
    int32_t pause_after_kill_ms = 0;  // the host stands still this long after it, as real time passes
    int32_t scope_wait_ms = 3000;  // how long a track waits for its Link Scope to open before it plays
    // The same session in this one process, the tracks of a cycle in order
    // (a killed track is not processed from its cycle on): what the
    // processes must equal.
    bool one_process = false;
};

// Forks a process per track, runs the session's cycles and collects what
// each gave back.
void run_in_processes(const process_session& session, const std::vector<process_track*>& tracks);
