// The engine's entry table: the only way into an engine instance.
#pragma once
#include <cstdint>

struct duck_engine;  // opaque to callers

// The engine's frames are at this rate, whatever the host's sample rate.
constexpr int32_t engine_sample_rate = 44100;

// Each engine_render call is one host period for the link between instances,
// so a caller hands a host buffer over in one call: periods of up to this many
// frames are matched with other instances' sub-block for sub-block.
constexpr int32_t engine_max_period_frames = 8192;

struct engine_ops {
    duck_engine* (*engine_create)(void* reserved);
    void (*engine_destroy)(duck_engine* engine);
    void (*engine_on_midi)(duck_engine* engine, const uint8_t* bytes, int32_t length);
    int32_t (*engine_set_param)(duck_engine* engine, const char* key, const char* value);
    int32_t (*engine_get_param)(duck_engine* engine, const char* key, char* buffer, int32_t size);
    void (*engine_clear_output)(duck_engine* engine, int16_t* out, int32_t frames);
    void (*engine_render)(duck_engine* engine, const int16_t* in, int16_t* out, int32_t frames);
};

// The one static table; the same non-null pointer on every call.
const engine_ops* engine_get_ops();
