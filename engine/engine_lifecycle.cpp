#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/duck_engine.h"
#include "engine/engine_api.h"
#include "engine/param_mapping.h"
#include "link/link.h"
#include "render/lookahead_delay.h"
#include "render/note_trigger.h"
#include "render/render_loop.h"

namespace {

static_assert(link_key_none == link_no_key, "one key for none on both sides");
static_assert(engine_max_period_frames <= link_period_span, "a render call lies within one host period's keys");

}  // namespace

duck_engine* engine_create(void*) {
    auto* e = static_cast<duck_engine*>(std::calloc(1, sizeof(duck_engine)));
    if (!e) return nullptr;

    for (int32_t i = 0; i < param_count; ++i) e->param_values[i] = param_table[i].default_value;
    link_user_engine_created();  // before the first registration: the process's tag is taken there
    const float rate = engine_run_rate(e);
    duck_init(&e->processor, rate);
    render_init(&e->render, rate);
    apply_params(e);
    duck_reset(&e->processor);  // the configured layout takes effect without a crossfade

    e->env_atk_index = -1;  // a value the picture never takes: its first computation counts as a change
    update_views(e);
    return e;
}

void engine_destroy(duck_engine* e) {
    if (!e) return;
    render_state& r = e->render;
    link_user_note(r.area, r.member_bus, nullptr, -1);
    render_release(&r);
    std::free(e);
    link_user_engine_destroyed();
}

// A message with no position: at the next call's first frame.
void engine_on_midi(duck_engine* e, const uint8_t* bytes, int32_t length) { engine_midi_at(e, bytes, length, 0); }

void engine_midi_at(duck_engine* e, const uint8_t* bytes, int32_t length, int32_t delta) {
    if (e) note_trigger_take(&e->render.notes, bytes, length, delta);
}

void engine_notes_off(duck_engine* e, int32_t at_once) {
    if (e) note_trigger_end_all(&e->render.notes, at_once != 0);
}

// The lookahead as the bus holds it: in its steps, so that every instance
// of a bus delays by the same frames.
static int32_t lookahead_steps(double setting) {
    return static_cast<int32_t>(std::lround(clamp_unit(setting) * link_max_lookahead));
}

static int32_t lookahead_of(const duck_engine* e) {
    const double steps = lookahead_steps(e->param_values[row_lookahead]);
    return lookahead_frames(steps / link_max_lookahead, e->processor.sample_rate);
}

int32_t engine_lookahead(duck_engine* e) {
    if (!e) return 0;
    const auto mode = static_cast<int32_t>(e->param_values[row_mode]);
    return mode == mode_sender || mode == mode_receiver ? lookahead_of(e) : 0;
}

void agree_link_sync(duck_engine* e) {
    double* v = e->param_values;
    // A mode on its way counts for the bus already.
    const int32_t joining = e->render.join_mode;
    const auto mode = joining > 0 ? joining - 1 : static_cast<int32_t>(v[row_mode]);
    const auto bus = static_cast<int32_t>(v[row_bus]);
    const bool linked = mode == mode_sender || mode == mode_receiver;
    render_state& r = e->render;
    const int32_t was = r.member_bus;
    if (was != (linked ? bus : -1)) {  // the same bus: neither count moves
        link_member(&r.member_bus, linked ? bus : -1, r.area);
        link_user_note(r.area, was, r.area, r.member_bus);
    }
    // A choice made off any bus waits for the bus the instance joins: a
    // setting is never lost, whatever order the host sets the rows in.
    if (!linked) return;
    const auto chosen = static_cast<uint32_t>(r.sync_chosen);
    r.sync_chosen = 0;
    const link_bus_settings mine{static_cast<int32_t>(v[row_t_sync]), lookahead_steps(v[row_lookahead])};
    const link_bus_settings agreed = link_sync_agree(bus, mine, chosen, r.area);
    // The host hears of each row's new value.
    if (agreed.sync != mine.sync) {
        v[row_t_sync] = agreed.sync;
        ++e->change_counter;
    }
    if (agreed.lookahead != mine.lookahead) {
        v[row_lookahead] = static_cast<double>(agreed.lookahead) / link_max_lookahead;
        ++e->change_counter;
    }
}

void engine_set_rate(duck_engine* e, float sample_rate) {
    if (!e || !(sample_rate >= engine_min_rate && sample_rate <= engine_max_rate)) return;
    e->host_rate = sample_rate;
    // A resume at the rate it runs at changes nothing; another prepares the
    // processor and meters afresh.
    if (engine_run_rate(e) != e->processor.sample_rate) apply_params(e);
}

void prepare_link_scope(duck_engine* e) {
    if (static_cast<int32_t>(e->param_values[row_t_scope]) != scope_user || e->render.user_area) return;
    link_user_want();  // the link's thread opens it; a host call picks it up
    ++e->change_counter;  // the scope's text says it is opening
}

// At the start of a host call: the shared area, once the link's thread has
// mapped it (an atomic load; until then the instance links with nobody).
static void pick_up_area(duck_engine* e) {
    render_state& r = e->render;
    if (r.user_area || static_cast<int32_t>(e->param_values[row_t_scope]) != scope_user) return;
    r.user_area = link_user_area();
    if (!r.user_area) {
        link_user_want();
        return;
    }
    r.segment = static_cast<int32_t>(link_segment_status::mapped);
    ++e->change_counter;  // the scope's text no longer says it is opening
}

// The lookahead only where it is read: a linked mode's.
static render_settings settings_of(const duck_engine* e) {
    const double* v = e->param_values;
    const auto mode = static_cast<int32_t>(v[row_mode]);
    return render_settings{mode, static_cast<int32_t>(v[row_bus]),
                           static_cast<int32_t>(v[row_t_wait]), static_cast<int32_t>(v[row_t_sync]),
                           static_cast<int32_t>(v[row_t_scope]),
                           mode == mode_sender || mode == mode_receiver ? lookahead_of(e) : 0,
                           static_cast<int32_t>(v[row_trigger])};
}

void engine_link_join(duck_engine* e, int32_t mode) {
    if (!e) return;
    e->render.join_mode = mode >= 0 && mode <= 2 ? mode + 1 : 0;
    agree_link_sync(e);
}

int32_t engine_link_delay(duck_engine* e, int32_t block_size, int32_t restart) {
    if (!e) return 0;
    if (restart) render_restart_delay(&e->render);
    agree_link_sync(e);  // the bus's Link Sync, as the next call takes it
    return render_delay(&e->render, settings_of(e), block_size);
}

engine_call_plan engine_call_begin(duck_engine* e, const engine_call* call) {
    if (!e || !call) return engine_call_plan{link_no_key, 0, 0, 0};
    pick_up_area(e);
    render_state& r = e->render;
    const link_bus* was = r.area;
    const int32_t was_bus = r.member_bus;
    render_use_area(&r, static_cast<int32_t>(e->param_values[row_t_scope]));
    if (was != r.area || was_bus != r.member_bus) link_user_note(was, was_bus, r.area, r.member_bus);
    agree_link_sync(e);  // another instance may have set the bus's since the last call
    const render_call rc{call->frames,      call->render_frames, call->timeline,
                         call->position,    call->block_size,    call->sample_rate,
                         call->process_level, call->stopped};
    const render_call_plan plan = render_call_begin(&e->render, settings_of(e), rc);
    note_trigger_call(&e->render.notes, call->frames);
    return engine_call_plan{plan.key, plan.publishes, plan.latency, plan.keyed, e->render.plan.slots != 0};
}

int32_t engine_call_needs(duck_engine* e) {
    if (!e) return 0;
    const double* v = e->param_values;
    const int32_t needs = render_call_needs(static_cast<int32_t>(v[row_mode]), static_cast<int32_t>(v[row_t_sync]),
                                            static_cast<int32_t>(v[row_t_wait]));
    return (needs & render_needs_time ? engine_needs_time : 0) | (needs & render_needs_level ? engine_needs_level : 0);
}

void engine_publish(duck_engine* e, const int16_t* in, int32_t frames, int64_t key) {
    if (!e || !in || frames <= 0) return;
    render_publish(&e->render, in, frames, key);
}

void engine_link_wait(duck_engine* e) {
    if (e) render_wait(&e->render);
}

void engine_render_keyed(duck_engine* e, const int16_t* in, int16_t* out, int32_t frames, const int64_t* keys) {
    if (!e) return;
    render_period(&e->render, &e->processor, in, out, frames, keys, &e->change_counter);
}

// A call of its own, as one host period with no timeline.
void engine_render(duck_engine* e, const int16_t* in, int16_t* out, int32_t frames) {
    if (!e || !in || !out || frames <= 0) return;
    const engine_call call{frames, frames, 0, 0, 0, 0.0f, 0};
    const engine_call_plan plan = engine_call_begin(e, &call);
    if (plan.publishes) engine_publish(e, in, frames, plan.key);
    engine_link_wait(e);
    engine_render_keyed(e, in, out, frames, nullptr);
}

void engine_clear_output(duck_engine*, int16_t* out, int32_t frames) {
    if (!out || frames <= 0) return;
    std::memset(out, 0, static_cast<size_t>(frames) * 2 * sizeof(int16_t));
}
