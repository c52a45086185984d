// The render record's life around the calls: set up on the link, put on
// a rate, moved to another bus area, released.
#include "link/link.h"
#include "render/peak_meter.h"
#include "render/render_loop.h"

void render_init(render_state* r, float sample_rate) {
    r->sample_rate = sample_rate;
    peak_meter_init(&r->in_meter, sample_rate);
    peak_meter_init(&r->out_meter, sample_rate);
    peak_meter_init(&r->bus_meter, sample_rate);
    r->duck_smoothed_db = 0.0f;
    r->trigger_silent = 0;  // the first block clears the arrays
    r->in_hold = peak_hold{sample_rate, -1000.0f, -1000.0f, 1.0f};
    r->out_hold = peak_hold{sample_rate, -1000.0f, -1000.0f, 1.0f};
    r->bus_hold = peak_hold{sample_rate, -1000.0f, -1000.0f, 1.0f};
    r->duck_hold = peak_hold{sample_rate, 0.0f, 0.0f, 1.0f};
    // -1 is a value the real figures never take: their first computation counts as a change.
    for (int32_t& step : r->meter_steps) step = -1;
    for (int32_t& step : r->bus_steps) step = -1;
    for (int32_t& figure : r->link_figures) figure = -1;
    r->link_id = link_register();
    r->slot_index = -1;
    r->period = link_period{0, -1, 0, 0, 0, 0};
    r->pass = link_pass{0, -1, 0, 0};
    r->call.key = link_no_key;
    r->member_bus = -1;
    r->call.link = link_call{link_no_key, 0, 0, link_no_key, 0, 0};
}

void render_set_rate(render_state* r, float sample_rate) {
    r->sample_rate = sample_rate;
    r->in_meter.sample_rate = r->out_meter.sample_rate = r->bus_meter.sample_rate = sample_rate;
    r->in_hold.sample_rate = r->out_hold.sample_rate = r->bus_hold.sample_rate = sample_rate;
    r->duck_hold.sample_rate = sample_rate;
}

void render_use_area(render_state* r, int32_t scope) {
    link_bus* want = scope == scope_user ? r->user_area : nullptr;
    r->cut_off = scope == scope_user && !want;
    if (want == r->area) return;
    // Another bus area: the slot, the membership, the numbering and all
    // that was known of the peers belong to the old one.
    link_release(r->slot_index, r->area);
    r->slot_index = -1;
    link_member(&r->member_bus, -1, r->area);
    link_unregister(r->area);
    r->area = want;
    r->link_id = link_register(r->area);
    for (link_peer& peer : r->peers) peer = link_peer{};
    r->period = link_period{0, -1, 0, 0, 0, 0};
    r->pass = link_pass{0, -1, 0, 0};
    r->call.link = link_call{link_no_key, 0, 0, link_no_key, 0, 0};
}

void render_release(render_state* r) {
    link_release(r->slot_index, r->area);
    link_member(&r->member_bus, -1, r->area);
    link_unregister(r->area);
}
