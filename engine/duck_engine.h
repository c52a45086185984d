// The engine instance record: one zero-filled allocation per instance,
// nothing allocated after creation.
#pragma once
#include <cstdint>

#include "dsp/duck_processor.h"
#include "engine/param_table.h"
#include "render/link_bus.h"
#include "render/peak_meter.h"
#include "render/render_loop.h"

constexpr int32_t meter_step_count = 11;
constexpr int32_t bus_step_count = 4;
constexpr int32_t link_figure_count = 6;
constexpr int32_t link_slot_count = 32;
constexpr int32_t max_sub_block = 128;

// Link classes since creation, never reset: the timing benchmarks read them.
struct link_totals {
    int64_t collects, senders, same, late, none, saved;
};

struct duck_engine {
    double param_values[param_count];  // normalised values, by param_table row
    peak_meter in_meter;
    peak_meter out_meter;
    float duck_smoothed_db;  // smoothed gain reduction, dB >= 0
    peak_hold in_hold;
    peak_hold duck_hold;
    peak_hold out_hold;
    int32_t meter_steps[meter_step_count];  // last published display steps
    int32_t lp_view_index;
    int32_t hp_view_index;
    int32_t env_atk_index;  // with env_rel_index: compared and stored as a pair
    int32_t env_rel_index;
    uint32_t change_counter;  // visible changes, read as "display_rev"
    uint32_t link_id;
    int32_t slot_index;  // link slot held while SENDER, -1 = none
    uint32_t seen_seq[link_slot_count];
    link_period period;  // this instance's host period on its bus, while SENDER or RECEIVER
    peak_meter bus_meter;
    peak_hold bus_hold;
    int64_t stat_blocks;
    int64_t stat_same;
    int64_t stat_late;
    int64_t stat_none;
    int64_t stat_saved;
    int32_t link_figures[link_figure_count];  // t_link, t_send, t_same, t_late, t_none, t_saved
    int32_t bus_steps[bus_step_count];
    duck_processor processor;
    load_meter load;
    float trigger_l[max_sub_block];
    float trigger_r[max_sub_block];
    link_totals totals;
};

duck_engine* engine_create(void* reserved);
void engine_destroy(duck_engine* engine);
void engine_on_midi(duck_engine* engine, const uint8_t* bytes, int32_t length);
void engine_clear_output(duck_engine* engine, int16_t* out, int32_t frames);
