#include <cstdlib>
#include <cstring>

#include "engine/duck_engine.h"
#include "engine/engine_api.h"
#include "engine/param_access.h"
#include "engine/param_mapping.h"
#include "render/link_bus.h"
#include "render/render_loop.h"

namespace {

static_assert(engine_max_period_frames == link_period_blocks * link_block_frames,
              "the link ring keeps two whole periods of the longest render call");

constexpr auto engine_rate = static_cast<float>(engine_sample_rate);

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
    render_init(&e->render, engine_rate);
    apply_params(e);
    duck_reset(&e->processor);  // the configured layout takes effect without a crossfade

    e->env_atk_index = -1;  // a value the picture never takes: its first computation counts as a change
    update_views(e);
    return e;
}

void engine_destroy(duck_engine* e) {
    if (!e) return;
    render_release(&e->render);
    std::free(e);
}

void engine_on_midi(duck_engine*, const uint8_t*, int32_t) {}

void engine_render(duck_engine* e, const int16_t* in, int16_t* out, int32_t frames) {
    if (!e) return;
    const double* v = e->param_values;
    const render_settings settings{static_cast<int32_t>(v[row_mode]), static_cast<int32_t>(v[row_bus]),
                                   static_cast<int32_t>(v[row_t_wait])};
    render_period(&e->render, &e->processor, settings, in, out, frames, &e->change_counter);
}

void engine_clear_output(duck_engine*, int16_t* out, int32_t frames) {
    if (!out || frames <= 0) return;
    std::memset(out, 0, static_cast<size_t>(frames) * 2 * sizeof(int16_t));
}
