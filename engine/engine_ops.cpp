// The engine's entry table: the one place that names every entry point, so
// that the units behind it never need each other's.
#include "engine/duck_engine.h"
#include "engine/engine_api.h"
#include "engine/param_access.h"

namespace {

// In slot order; the handle is opaque to every caller.
const engine_ops the_engine_ops = {
    engine_create,
    engine_destroy,
    engine_on_midi,
    engine_set_param,
    engine_get_param,
    engine_clear_output,
    engine_render,
    engine_call_begin,
    engine_publish,
    engine_link_wait,
    engine_render_keyed,
    engine_set_rate,
    engine_midi_at,
    engine_notes_off,
    engine_lookahead,
    engine_link_delay,
    engine_link_join,
    engine_call_needs,
};

}  // namespace

const engine_ops* engine_get_ops() { return &the_engine_ops; }
