// The engine's entry table: the only way into an engine instance.
#pragma once
#include <cstdint>

struct duck_engine;  // opaque to callers

// The rate of an engine that has not been told the host's (and of Rate
// 44.1 kHz, the rate every state saved before the Rate key ran at).
constexpr int32_t engine_sample_rate = 44100;

// Host rates the engine takes; anything else leaves its rate as it was.
constexpr float engine_min_rate = 8000.0f;
constexpr float engine_max_rate = 384000.0f;

// The most frames one render call takes; longer host calls come in pieces.
constexpr int32_t engine_max_period_frames = 8192;

// One host process call, told to the engine before its frames.
struct engine_call {
    int32_t frames;         // the host call's frames
    int32_t render_frames;  // of them, those rendered during this call (a receiver waits for them)
    int32_t timeline;       // 1: the host reports a playing transport at `position`
    int64_t position;       // host sample position of the call's first frame
    int32_t block_size;     // the host's block size; 0 = not told
    float sample_rate;      // the host's rate now; 0 = not told (only the link's pace reads it)
    int32_t process_level;  // audioMasterGetCurrentProcessLevel's answer (4 = offline); 0 = not told
    int32_t stopped = 0;    // 1: the host reports its transport standing (the EXACT delay may fall)
};

// What the caller does for the call.
struct engine_call_plan {
    int64_t key;        // link key of the call's first frame; frame i has key + i
    int32_t publishes;  // 1: hand the call's input to engine_publish before any engine_render_keyed
    int32_t latency;    // frames of delay the link adds (Link Sync EXACT)
    int32_t keyed;      // 1: engine_render_keyed reads the frames' keys (a receiver); else they may be null
    int32_t waits = 1;  // 0: engine_link_wait has nobody to wait for and may be left out
};

// What engine_call_begin reads of the host's answers (engine_call_needs);
// a call may leave out what its engine does not need.
enum engine_call_need : int32_t {
    engine_needs_time = 1,   // timeline, position and stopped: the host's transport
    engine_needs_level = 2,  // process_level
    engine_needs_all = 3,
};

// What engine_set_param answers: one meaning each.
enum engine_set_result : int32_t {
    engine_set_no_engine = -1,  // no engine or no key
    engine_set_done = 0,        // taken (a meter's value and an action not pressed are taken as nothing)
    engine_set_refused = 1,     // no such key, a read-only row, or a state that is not ours
};

struct engine_ops {
    duck_engine* (*engine_create)(void* reserved);
    void (*engine_destroy)(duck_engine* engine);
    void (*engine_on_midi)(duck_engine* engine, const uint8_t* bytes, int32_t length);
    int32_t (*engine_set_param)(duck_engine* engine, const char* key, const char* value);
    int32_t (*engine_get_param)(duck_engine* engine, const char* key, char* buffer, int32_t size);
    void (*engine_clear_output)(duck_engine* engine, int16_t* out, int32_t frames);
    void (*engine_render)(duck_engine* engine, const int16_t* in, int16_t* out, int32_t frames);
    // A host call in parts: begin, publish its input (senders), wait for the
    // senders (without the instance lock: it touches only the engine's link
    // plan and the bus), then render its frames with the key of each (null
    // keys: the call's own, from its first frame on).
    // engine_render is all four for a call of its own.
    engine_call_plan (*engine_call_begin)(duck_engine* engine, const engine_call* call);
    void (*engine_publish)(duck_engine* engine, const int16_t* in, int32_t frames, int64_t key);
    void (*engine_link_wait)(duck_engine* engine);
    void (*engine_render_keyed)(duck_engine* engine, const int16_t* in, int16_t* out, int32_t frames,
                                const int64_t* keys);
    // The host's rate, told at resume: with Rate HOST the engine runs at it
    // from now on (a change starts the audio afresh). Outside
    // engine_min_rate..engine_max_rate it is ignored.
    void (*engine_set_rate)(duck_engine* engine, float sample_rate);
    // A MIDI message `delta` frames into the host's next call (the one
    // engine_call_begin begins next): notes trigger a receiver at that frame.
    void (*engine_midi_at)(duck_engine* engine, const uint8_t* bytes, int32_t length, int32_t delta);
    // Every held note ends: at once, forgetting waiting events (`at_once`,
    // a suspend), or at the next call's first frame (a transport stop).
    void (*engine_notes_off)(duck_engine* engine, int32_t at_once);
    // Frames a sender or receiver delays its audio by for its bus's
    // lookahead, on top of the link's latency; 0 in SELECT.
    int32_t (*engine_lookahead)(duck_engine* engine);
    // The delay the next call applies at this block size, as the host is to
    // be told it; restart 1 (a suspend or resume) starts the EXACT delay
    // afresh from the block size first.
    int32_t (*engine_link_delay)(duck_engine* engine, int32_t block_size, int32_t restart);
    // A mode on its way (the shell defers mode changes to a safe point): the
    // instance joins the bus of that mode now. The mode's own write, or a
    // state, ends it.
    void (*engine_link_join)(duck_engine* engine, int32_t mode);
    // The engine_call_need flags of the call engine_call_begin begins next,
    // with the settings as they are (null: all of them).
    int32_t (*engine_call_needs)(duck_engine* engine);
};

// A frame with no link key.
constexpr int64_t link_key_none = INT64_MIN;


// The one static table; the same non-null pointer on every call.
const engine_ops* engine_get_ops();
