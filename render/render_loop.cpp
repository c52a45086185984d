#include "render/render_loop.h"

#include <cmath>
#include <cstring>

#include "dsp/denormal_guard.h"
#include "dsp/duck_processor.h"
#include "dsp/pcm_convert.h"
#include "link/link.h"
#include "render/peak_meter.h"

namespace {

constexpr uint32_t wait_budget_us[4] = {0, 250, 500, 1000};  // t_wait: OFF, 0.25, 0.5, 1 ms
constexpr int32_t quiet_after_calls = 16;  // a sender alone for that many calls stops publishing

void clear_trigger(render_state* r) {
    if (r->trigger_silent) return;
    for (int32_t i = 0; i < block_frames; ++i) r->trigger_l[i] = r->trigger_r[i] = 0.0f;
    r->trigger_silent = 1;
}

bool linked(int32_t mode) { return mode == mode_sender || mode == mode_receiver; }

// The key j frames after `key`, wrapping as the shell's sums do.
int64_t key_add_frames(int64_t key, int64_t j) {
    return static_cast<int64_t>(static_cast<uint64_t>(key) + static_cast<uint64_t>(j));
}

// No other instance is a member of the bus.
bool alone_on_bus(const render_state* r, int32_t bus) {
    // Compared, not subtracted: a scribbled shared count may be any value.
    return link_members(bus, r->area) <= (r->member_bus == bus ? 1 : 0);
}

// A sender heard late in the previous call because it had not come (waited
// for in vain) either ran after the receiver, and gave that call's frames
// since, or was not processed and never gave them: those sub-blocks were
// no late frames of its but none, and count so.
// Told only by timeline keys: host periods are numbered by whoever comes
// first, and a sender back from a skip may number its frames a period back.
void settle_late(render_state* r) {
    if (r->late_slots == 0) return;  // there rarely are any
    const int64_t key = r->call.link.prev_first;
    const bool timeline = key != link_no_key && !link_period_key(key);
    const link_slot_mask slots = r->late_slots;
    r->late_slots = 0;
    for (link_slot_mask left = slots; left != 0; left &= left - 1) {
        const int32_t i = __builtin_ctzll(left);
        const int32_t blocks = r->late_blocks[i];
        r->late_blocks[i] = 0;
        if (!timeline || link_holds(i, key, r->area)) continue;
        const int32_t moved = r->stat_late < blocks ? static_cast<int32_t>(r->stat_late) : blocks;  // a window may have closed since
        r->stat_late -= moved;
        r->stat_none += moved;
        r->totals.late -= blocks;
        r->totals.none += blocks;
    }
}

// A receiver alone on its bus, or cut off from it (its call has no keys),
// hears nobody: what collecting would find, without a look at the senders'
// slots.
int32_t exchange_alone(render_state* r) {
    if (!r->call.decided) {
        settle_late(r);
        r->call.decided = 1;
    }
    clear_trigger(r);  // once: it stays clear while the receiver is alone
    r->mixed = 0;
    ++r->totals.collects;
    return 0;
}

// Returns the sender count of the sub-block, -1 when the instance does not
// receive. Null keys: the run from `first` on (link_no_key: none).
int32_t exchange_link(render_state* r, const int64_t* keys, int64_t first, int32_t n) {
    const render_link_call& call = r->call;
    if (call.settings.mode != mode_receiver) {
        clear_trigger(r);  // a sender published the call's input at its start
        return -1;
    }
    if (call.alone || (!keys && first == link_no_key)) return exchange_alone(r);
    r->trigger_silent = 0;
    // Once per host call, after its wait: a sender is heard on time or late for all of it.
    if (!r->call.decided) {
        settle_late(r);
        link_decide(call.settings.bus, r->peers, call.link, (r->plan.slots & ~r->arrived) | r->plan.lagging, r->area);
        r->call.decided = 1;
    }
    const link_stats stats =
        keys ? link_collect(call.settings.bus, r->peers, call.link, keys, r->trigger_l, r->trigger_r, n, r->arrived,
                            r->area)
             : link_collect_run(call.settings.bus, r->peers, call.link, first, r->trigger_l, r->trigger_r, n,
                                r->arrived, r->area);
    r->mixed = stats.mixed;
    for (link_slot_mask late = stats.heard_late; late != 0; late &= late - 1) ++r->late_blocks[__builtin_ctzll(late)];
    r->late_slots |= stats.heard_late;
    r->stat_same += stats.same;
    r->stat_late += stats.late;
    r->stat_none += stats.none;
    r->stat_saved += stats.saved;
    link_totals& totals = r->totals;
    ++totals.collects;
    totals.senders += stats.senders;
    totals.same += stats.same;
    totals.late += stats.late;
    totals.none += stats.none;
    totals.saved += stats.saved;
    return stats.senders;
}

// Notes come in at the frames of the audio they came with (after the
// EXACT delay, before the lookahead), into a receiver's trigger as its
// Trigger row says; others only keep their time. Returns whether the
// trigger is silent.
bool mix_notes(render_state* r, int32_t delay, int32_t n, bool link_silent) {
    int32_t level[block_frames];
    const bool noted = note_trigger_render(&r->notes, delay, n, level);
    const int32_t source = r->call.settings.trigger;
    if (r->call.settings.mode != mode_receiver || (source != trigger_midi && source != trigger_link_midi))
        return link_silent;
    if (noted) r->trigger_silent = 0;
    if (source == trigger_midi) {
        // The link's sum is not heard; a silent trigger without a note stays as it is.
        if (!r->trigger_silent) {
            for (int32_t j = 0; j < n; ++j)
                r->trigger_l[j] = r->trigger_r[j] = noted ? static_cast<float>(level[j]) / 32768.0f : 0.0f;
        }
        return !noted;
    }
    if (!noted) return link_silent;
    // The louder of the two, frame by frame; without a note the link's as it was.
    for (int32_t j = 0; j < n; ++j) {
        const float v = static_cast<float>(level[j]) / 32768.0f;
        if (v > std::fabs(r->trigger_l[j])) r->trigger_l[j] = v;
        if (v > std::fabs(r->trigger_r[j])) r->trigger_r[j] = v;
    }
    return false;
}

// Null keys: the run from `first` on (link_no_key: none).
void render_sub_block(render_state* r, duck_processor* processor, const int16_t* in, const int64_t* keys,
                      int64_t first, int16_t* out, int32_t n, uint32_t* change_counter) {
    int16_t delayed_in[2 * block_frames];
    int64_t delayed_keys[block_frames];
    int64_t run_keys[block_frames];
    // A first delay starts at once: nothing has been heard to fade from.
    if (!r->started) r->delay.frames = r->delay_target;
    if (!r->started) r->lookahead.frames = r->lookahead.target;
    r->started = 1;
    const bool line_switching = r->delay.frames != r->delay_target;
    // Only linked instances have a delay, and the frames of one mode are
    // no history for another (a receiver's keys, a sender's own audio).
    const int32_t mode = r->call.settings.mode;
    if (mode != r->line_mode) {
        r->line_mode = mode;
        r->line_fill = 0;
    }
    // WAIT writes no line: a switch to EXACT fills it from the switch on,
    // and the fade-in after it waits until the line holds the whole delay.
    const bool line_used = r->delay.frames != 0 || r->delay_target != 0;
    if (!line_used) r->line_fill = 0;
    const int32_t line_held = r->line_fill;
    // The line keeps each frame's key: a run is spelled out for it.
    if (linked(mode) && line_used && mode == mode_receiver && !keys && first != link_no_key) {
        for (int32_t j = 0; j < n; ++j) run_keys[j] = key_add_frames(first, j);
        keys = run_keys;
    }
    if (linked(mode) && line_used &&
        delay_sub_block(&r->delay, &r->line_fill, in, mode == mode_receiver ? keys : nullptr, delayed_in,
                        delayed_keys, n)) {
        in = delayed_in;
        keys = delayed_keys;
    }
    const int32_t line_delay = linked(mode) ? r->delay.frames : 0;
    // The bus's lookahead: the audio goes later still, a receiver's keys and notes do not.
    int16_t ahead_in[2 * block_frames];
    // Only a lookahead that is on or changes keeps history; one that starts
    // does from a silent ring, and the fade-in after it waits, as the line's.
    const bool ahead_used = r->lookahead.frames != 0 || r->lookahead.target != 0;
    if (ahead_used && r->ahead_fill == 0) std::memset(r->lookahead.pcm, 0, sizeof r->lookahead.pcm);
    if (!ahead_used) r->ahead_fill = 0;
    const int32_t ahead_held = r->ahead_fill;
    if (ahead_used) {
        in = lookahead_run(&r->lookahead, in, ahead_in, n);
        r->ahead_fill = ahead_held + n < lookahead_ring ? ahead_held + n : lookahead_ring;
    }
    const bool switching = line_switching || r->lookahead.frames != r->lookahead.target;
    float left[block_frames];
    float right[block_frames];
    pcm16_to_channels(in, left, right, n);
    const stereo_peak in_peak = frame_peaks(in, n);
    meter_take(&r->in_meter, &r->in_hold, in_peak, n);

    const int32_t senders = exchange_link(r, keys, first, n);
    // With no sender the bus wrote zeros over the sub-block.
    const bool bus_silent = mix_notes(r, line_delay, n, r->trigger_silent || senders == 0);
    const stereo_peak silent{0.0f, 0.0f};
    meter_take(&r->bus_meter, &r->bus_hold, bus_silent ? silent : channel_peaks(r->trigger_l, r->trigger_r, n), n);

    r->stat_blocks += 1;
    // A window closes once it spans a second.
    // Link Send counts the senders heard in the window, not in its last
    // sub-block alone: a sender the host skipped in that one is still there.
    if (senders > r->window_senders) r->window_senders = senders;
    if (n * r->stat_blocks > static_cast<int64_t>(r->sample_rate) - 1) {
        close_stat_window(r, senders < 0 ? senders : r->window_senders, change_counter);
        r->window_senders = 0;
    }

    const bool receiving = r->call.settings.mode == mode_receiver;
    duck_process(processor, left, right, r->trigger_l, r->trigger_r, n, receiving ? 1 : 0);
    const float reduction = processor->duck_meter;
    r->duck_smoothed_db = smooth_duck_db(r->duck_smoothed_db, reduction, n, r->sample_rate);
    peak_hold_update(&r->duck_hold, reduction, n);
    // Samples the processor left as they were have the input's peaks.
    bool untouched = processor->untouched != 0;
    if (switching) {
        // Out, then silent while the host moves the track to the new delay
        // (a host that compensates does it a period or two later, with a
        // splice of its own), then in.
        fade(left, right, n, true);
        r->delay.frames = r->delay_target;
        r->lookahead.frames = r->lookahead.target;
        r->mute_frames = realign_frames(r->longest_call);
        r->fade_in = 1;
        untouched = false;
    } else if (r->mute_frames > 0 || (r->fade_in && (line_delay > line_held || r->lookahead.frames > ahead_held))) {
        for (int32_t j = 0; j < n; ++j) left[j] = right[j] = 0.0f;
        r->mute_frames -= n;
        untouched = false;
    } else if (r->fade_in) {
        fade(left, right, n, false);
        r->fade_in = 0;
        untouched = false;
    }
    meter_take(&r->out_meter, &r->out_hold, untouched ? in_peak : channel_peaks(left, right, n), n);

    // 16-bit samples come back from float unchanged: untouched ones are copied.
    if (untouched)
        std::memmove(out, in, sizeof(int16_t) * 2 * static_cast<size_t>(n));
    else
        channels_to_pcm16(left, right, out, n);
    count_meter_steps(r, change_counter);
}

}  // namespace

int32_t render_delay(const render_state* r, const render_settings& settings, int32_t block_size) {
    if (!linked(settings.mode)) return 0;
    // The bus's lookahead comes on top of the EXACT delay.
    if (settings.sync != sync_exact) return settings.lookahead;
    const int32_t exact = r->exact_frames == 0 || block_size != r->declared ? exact_latency(block_size) : r->exact_frames;
    return exact + settings.lookahead;
}

void render_restart_delay(render_state* r) {
    r->exact_frames = 0;
    r->longest_call = 0;
    // The host starts its audio afresh too: the new delay needs no fade.
    r->started = 0;
    r->mute_frames = 0;
    r->fade_in = 0;
}

render_call_plan render_call_begin(render_state* r, const render_settings& settings, const render_call& call) {
    render_call_plan plan{link_no_key, 0, 0, 0};
    const int32_t mode = settings.mode;
    const int32_t frames = call.frames > 0 ? call.frames : 0;
    render_link_call& now = r->call;
    const link_call before = now.link;
    now.settings = settings;
    now.key = link_no_key;
    now.link = link_call{link_no_key, frames, call.render_frames > 0 ? call.render_frames : 0, before.first, before.frames, 0};
    now.decided = 0;
    now.alone = 0;
    now.keyed = 0;
    r->plan = link_wait_plan{link_no_key, 0, 0, 0, r->area};
    r->arrived = 0;

    if (mode == mode_sender) {
        // Taken over after a long silence (a bypass): claim anew.
        if (r->slot_index >= 0 && !link_owns(r->slot_index, r->link_id, r->area)) r->slot_index = -1;
        if (r->slot_index == -1 && !r->cut_off) {
            r->slot_index = link_claim(r->link_id, r->area);  // retried while all are taken
            if (r->slot_index < 0) link_note_refused(settings.bus, link_now(), r->area);
        }
    } else if (r->slot_index >= 0) {
        link_release(r->slot_index, r->area);
        r->slot_index = -1;
    }
    // From the declared block size on, the delay follows the calls the host
    // makes: at once up to a longer one, and down to the longest since the
    // restart only while the transport stands, where the jump is not heard.
    if (r->exact_frames == 0 || call.block_size != r->declared) {
        r->exact_frames = exact_latency(call.block_size);
        r->declared = call.block_size;
        r->longest_call = 0;
    }
    if (frames > r->longest_call) r->longest_call = frames;
    const int32_t fits = exact_latency(r->longest_call);
    if (fits > r->exact_frames || (call.stopped && fits < r->exact_frames)) r->exact_frames = fits;
    const bool exact = settings.sync == sync_exact && linked(mode);
    const int32_t latency = exact ? r->exact_frames : 0;
    r->delay_target = latency;
    // Every linked instance of the bus goes later by its lookahead, so that
    // a host that compensates delays feeds them alike; only a receiver hears
    // its senders that much ahead of its audio.
    r->lookahead.target = linked(mode) ? settings.lookahead : 0;
    plan.latency = latency + r->lookahead.target;
    r->mixed = 0;
    // A refused shared area: the instance takes no part, as in SELECT.
    if (!linked(mode) || r->cut_off) return plan;
    if (r->slot_index >= 0) link_publish_sync(r->slot_index, settings.sync, r->area);
    // Nobody else on the bus: no sender to wait for, class, realign to or
    // take frames from. The pace is kept all the same, for the senders to come.
    const bool alone = mode == mode_receiver && alone_on_bus(r, settings.bus);
    // The clock, read once for the call's start where it is asked at all.
    uint64_t start_us = 0;
    bool started = false;
    auto call_start = [&]() {
        if (!started) start_us = link_now();
        started = true;
        return start_us;
    };

    // A host period as long as the host's calls, not the block it declared:
    // a host may declare more than it calls with.
    const int32_t period = call.block_size > 0 && call.block_size < r->longest_call ? call.block_size : r->longest_call;
    int64_t span = 0;
    if (call.timeline) {
        now.key = link_timeline_begin(settings.bus, &r->pass, call.position, frames, r->area);
        span = period > 0 ? period : block_frames;
    } else {
        now.key = link_period_begin(settings.bus, &r->period, frames, r->area);
        if (mode == mode_sender) link_note_joined(r->slot_index, r->period.span == 0, r->area);
        // EXACT keys a receiver's frames a whole call back: it needs its
        // senders' numbering, not their order, so there is nothing to mend.
        if (mode == mode_receiver && !exact && !alone) {
            // The period in the host's real time (its rate, whatever the
            // engine's); a rate no host runs at counts as none.
            const bool told = call.sample_rate >= 1000.0f && call.sample_rate <= 1.0e6f;
            const double host_rate = told ? call.sample_rate : frames_per_second;
            const double frames_us = (period > 0 ? period : block_frames) * 1000000.0 / host_rate;
            now.key = link_period_realign(settings.bus, &r->period, call_start(), static_cast<uint32_t>(frames_us),
                                          r->area);
        }
        // The same frame one period earlier: the period before has the keys before these.
        span = r->period.span > 0 ? r->period.span : frames;
    }
    now.link.first = now.key;
    now.link.span = exact ? 0 : span;  // its frames were published a host call ago: never late
    now.link.sync = settings.sync;
    plan.key = now.key;
    plan.publishes = mode == mode_sender && r->slot_index >= 0;
    // A sender alone on its bus for a while publishes no frames: nobody
    // would hear them. Not at once: instances of a shared area count in at
    // their first calls there, after the host may have called this one.
    if (plan.publishes) {
        const int32_t calls = r->alone_calls;
        r->alone_calls = alone_on_bus(r, settings.bus) ? calls + (calls < quiet_after_calls) : 0;
        if (r->alone_calls >= quiet_after_calls) {
            plan.publishes = 0;
            link_touch(r->slot_index, settings.bus, link_now(), r->area, r->link_id);
        }
    }
    now.alone = alone;
    // Keys serve collecting and the EXACT line only.
    plan.keyed = mode == mode_receiver && (!now.alone || latency != 0 || r->delay.frames != 0);
    now.keyed = plan.keyed;
    if (mode == mode_receiver) {
        uint32_t budget = exact ? 0 : wait_budget_us[settings.wait & 3];
        if (budget > 0 && note_pace(&r->pace, frames, call.sample_rate, call.process_level, call_start()))
            budget = offline_wait_us;
        r->plan = now.alone ? link_wait_plan{link_no_key, budget, 0, 0, r->area}
                            : link_plan_wait(settings.bus, r->peers, now.link, budget, r->area);
    }
    return plan;
}

int32_t render_call_needs(int32_t mode, int32_t sync, int32_t wait) {
    if (!linked(mode)) return 0;  // no keys, no delay, no notes heard
    // A receiver's budget, as render_call_begin takes it: EXACT waits for nobody.
    const bool waits = mode == mode_receiver && sync != sync_exact && (wait & 3) != 0;
    return render_needs_time | (waits ? render_needs_level : 0);
}

void render_publish(render_state* r, const int16_t* in, int32_t frames, int64_t key) {
    if (r->call.settings.mode != mode_sender) return;
    link_publish(r->slot_index, r->call.settings.bus, in, frames, key, link_now(), r->call.key, r->area, r->link_id);
}

void render_wait(render_state* r) {
    if (r->plan.slots == 0) return;
    r->arrived = link_wait(r->plan);
    link_note_wait(r->peers, r->plan, r->arrived);
    r->totals.waits += __builtin_popcountll(r->plan.slots);
    r->totals.arrivals += __builtin_popcountll(r->arrived);
}

void render_period(render_state* r, duck_processor* processor, const int16_t* in, int16_t* out, int32_t frames,
                   const int64_t* keys, uint32_t* change_counter) {
    const double t0 = render_clock_us();
    if (!in || !out || frames <= 0) return;
    // Filter states decaying in silence must not turn subnormal and slow the
    // audio thread; the host's own mode comes back on return.
    const denormal_guard guard;
    // A receiver's call always has a key (render_call_begin gives one to every linked mode).
    const bool receiving = r->call.settings.mode == mode_receiver;
    const bool keyed = r->call.keyed != 0;
    // Without keys of their own the frames run on from the call's key, which
    // the link takes as a run; a call without a key keys none of them.
    int64_t unkeyed[block_frames];
    const bool none = !keys && keyed && r->call.key == link_no_key;
    for (int32_t j = 0; none && j < block_frames; ++j) unkeyed[j] = link_no_key;
    for (int32_t done = 0; done < frames;) {
        const int32_t n = frames - done < block_frames ? frames - done : block_frames;
        const int64_t* sub_keys = keys ? keys + done : none ? unkeyed : nullptr;
        const int64_t first = keys || !keyed || none ? link_no_key : key_add_frames(r->call.key, done);
        render_sub_block(r, processor, in + 2 * done, sub_keys, first, out + 2 * done, n, change_counter);
        done += n;
    }
    // Where its host period numbering is realigned from: what senders published since.
    if (receiving && link_period_key(r->call.key)) r->period.ended_us = link_now();
    measure_load(r, t0, frames, change_counter);
}
