#include <cstdlib>
#include <cstring>

#include "engine/duck_engine.h"
#include "engine/engine_api.h"
#include "engine/param_access.h"
#include "engine/param_mapping.h"
#include "render/link_bus.h"
#include "render/render_loop.h"

namespace {

constexpr auto engine_rate = static_cast<float>(engine_sample_rate);

void hold_init(peak_hold* hold, float held_db) {
    *hold = peak_hold{engine_rate, held_db, held_db, 1.0f};
}

// In slot order; the handle is opaque to every caller.
const engine_ops the_engine_ops = {
    engine_create,
    engine_destroy,
    engine_on_midi,
    engine_set_param,
    engine_get_param,
    engine_clear_output,
    engine_render,
};

}  // namespace

const engine_ops* engine_get_ops() { return &the_engine_ops; }

duck_engine* engine_create(void*) {
    auto* e = static_cast<duck_engine*>(std::calloc(1, sizeof(duck_engine)));
    if (!e) return nullptr;

    for (int32_t i = 0; i < param_count; ++i) e->param_values[i] = param_table[i].default_value;
    duck_init(&e->processor, engine_rate);
    peak_meter_init(&e->in_meter, engine_rate);
    peak_meter_init(&e->out_meter, engine_rate);
    e->duck_smoothed_db = 0.0f;
    hold_init(&e->in_hold, -1000.0f);
    hold_init(&e->out_hold, -1000.0f);
    hold_init(&e->duck_hold, 0.0f);
    apply_params(e);
    duck_reset(&e->processor);  // the configured layout takes effect without a crossfade

    // -1 is a value the real figures never take: their first computation counts as a change.
    for (int32_t& step : e->meter_steps) step = -1;
    e->env_atk_index = -1;
    e->link_id = link_register();
    e->slot_index = -1;
    e->period = link_period{0, -1};
    peak_meter_init(&e->bus_meter, engine_rate);
    hold_init(&e->bus_hold, -1000.0f);
    for (int32_t& figure : e->link_figures) figure = -1;
    for (int32_t& step : e->bus_steps) step = -1;

    update_views(e);
    return e;
}

void engine_destroy(duck_engine* e) {
    if (!e) return;
    link_release(e->slot_index);
    link_unregister();
    std::free(e);
}

void engine_on_midi(duck_engine*, const uint8_t*, int32_t) {}

void engine_clear_output(duck_engine*, int16_t* out, int32_t frames) {
    if (!out || frames <= 0) return;
    std::memset(out, 0, static_cast<size_t>(frames) * 2 * sizeof(int16_t));
}
