// A host that runs tracks as DAWs do: a transport that reports its position
// to every call, cycles split into several calls, calls of any length, a
// pool of worker threads taking tracks from a queue, and tracks that are
// bypassed or join late.
#pragma once
#include <cstdint>
#include <vector>

#include "test_host.h"

// The host callback of daw tracks: answers audioMasterGetTime for the call
// in progress on this thread (0 outside a call or without time info), and
// records the rest as recording_host does.
intptr_t daw_host(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);

enum class transport { playing, stopped, none };  // none: audioMasterGetTime answers 0

// One process call: the first render frame it covered and its length.
struct host_piece {
    int64_t frame;
    int32_t frames;
};

struct daw_track {
    test_plugin* plugin = nullptr;  // made with daw_host as its callback
    const stereo_buffer* in = nullptr;  // by timeline position; silence beyond
    std::vector<int32_t> splits;  // offsets in a cycle where its calls split ...
    int32_t split_every = 1;      // ... in cycles n-1, 2n-1, ... of every n
    int64_t first_cycle = 0;      // joins: not processed before this cycle
    int64_t bypass_begin = 0, bypass_end = 0;  // not processed in cycles [begin, end)
    int32_t skip_every = 0;  // n > 1: not processed in cycles n-1, 2n-1, ... of every n
    int32_t after = -1;  // pool: queued once this track (index in the run) is done in the pass
    int32_t lag_us = 0;  // pool: its worker spins this long before each of its passes
    bool by_frame = false;  // input by render frame (as a live input), not by timeline position

    // What the host did: the output by render frame (the input passed
    // through where the track was not processed), every call, and the
    // thread CPU time its calls took.
    stereo_buffer out;
    std::vector<host_piece> calls;
    double cpu_us = 0.0;
};

struct daw_session {
    int32_t period = 128;  // frames of a host cycle, also told by effSetBlockSize ...
    int32_t declared = -1;  // ... unless this is told instead (0: none)
    int64_t total = 0;     // render frames kept; the last cycle runs whole
    transport time = transport::playing;
    // Positions jump back to loop_start on reaching loop_end; a cycle that
    // crosses loop_end is split there into passes over all tracks.
    int64_t loop_start = 0, loop_end = 0;
    std::vector<int32_t> pass_splits;  // offsets where a cycle splits into passes over all tracks ...
    int32_t pass_every = 1;            // ... in cycles n-1, 2n-1, ... of every n
    double speed = 1.0;  // varispeed: positions advance by speed x frames (no loop with it)
    int32_t workers = 0;  // 0: the tracks in order on this thread; n: a pool of n threads
    double pace = 0.0;    // n > 0: cycle c starts at c periods / n of real time from the start
    // What audioMasterGetCurrentProcessLevel answers: -1 as hosts do (4,
    // offline, unpaced; 2, real time, paced), 0 when the host does not say.
    int32_t process_level = -1;
    bool start = true;    // effSetSampleRate, effSetBlockSize and effMainsChanged first
    // Render frames before this one report a stopped transport though their
    // audio already runs: a host that starts its tracks early to make up for
    // their delay, and sets the transport playing only at the first frame.
    int64_t stopped_until = 0;
    // Render frames in [stop_begin, stop_end) report a stopped transport: the
    // user stops and starts again, the audio running on.
    int64_t stop_begin = 0, stop_end = 0;
};

constexpr double daw_sample_rate = 44100.0;

// The timeline position of a render frame.
int64_t timeline_position(const daw_session& session, int64_t frame);

// Runs the session's cycles over the tracks (in queue order) and fills
// their out, calls and cpu_us.
void run_daw(const daw_session& session, const std::vector<daw_track*>& tracks);
