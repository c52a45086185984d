// The engine instance record: one zero-filled allocation per instance,
// nothing allocated after creation.
#pragma once
#include <cstdint>

#include "dsp/duck_processor.h"
#include "engine/engine_api.h"
#include "engine/param_table.h"
#include "render/render_loop.h"

struct duck_engine {
    double param_values[param_count];  // normalised values, by param_table row
    int32_t lp_view_index;
    int32_t hp_view_index;
    int32_t env_atk_index;  // with env_rel_index: compared and stored as a pair
    int32_t env_rel_index;
    uint32_t change_counter;  // visible changes, read as "display_rev"
    float host_rate;          // told at resume (engine_set_rate); 0 = never
    render_state render;      // meters, link and load figures
    duck_processor processor;
};

duck_engine* engine_create(void* reserved);
void engine_destroy(duck_engine* engine);
void engine_on_midi(duck_engine* engine, const uint8_t* bytes, int32_t length);
void engine_clear_output(duck_engine* engine, int16_t* out, int32_t frames);
void engine_render(duck_engine* engine, const int16_t* in, int16_t* out, int32_t frames);
engine_call_plan engine_call_begin(duck_engine* engine, const engine_call* call);
int32_t engine_call_needs(duck_engine* engine);
void engine_publish(duck_engine* engine, const int16_t* in, int32_t frames, int64_t key);
void engine_link_wait(duck_engine* engine);
// Link Sync as the instance's bus holds it: taken from the bus, or given to
// it when the user set it here or the bus has none yet.
void agree_link_sync(duck_engine* engine);
// Under Link Scope USER, maps the user's shared segment (once per process)
// for the next host call to link on. From control threads only: never a
// process call.
void prepare_link_scope(duck_engine* engine);
void engine_render_keyed(duck_engine* engine, const int16_t* in, int16_t* out, int32_t frames, const int64_t* keys);
void engine_set_rate(duck_engine* engine, float sample_rate);
void engine_midi_at(duck_engine* engine, const uint8_t* bytes, int32_t length, int32_t delta);
void engine_notes_off(duck_engine* engine, int32_t at_once);
int32_t engine_lookahead(duck_engine* engine);
int32_t engine_link_delay(duck_engine* engine, int32_t block_size, int32_t restart);
void engine_link_join(duck_engine* engine, int32_t mode);
