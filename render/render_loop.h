// The engine's audio path: sub-blocks of at most 128 frames through meters,
// link bus and ducking processor, with their statistics and load figures.
#pragma once
#include <cstdint>

#include "dsp/block_size.h"
#include "link/link.h"
#include "render/lookahead_delay.h"
#include "render/exact_delay.h"
#include "render/host_pace.h"
#include "render/note_trigger.h"
#include "render/peak_meter.h"
#include "render/render_figures.h"

struct duck_processor;

// The settings' option indices, as render_settings holds them.
enum render_mode : int32_t { mode_select = 0, mode_sender = 1, mode_receiver = 2 };
enum render_sync : int32_t { sync_wait = 0, sync_exact = 1 };
enum render_scope : int32_t { scope_process = 0, scope_user = 1 };

// Link classes since creation, never reset: the timing benchmarks read them.
struct link_totals {
    int64_t collects, senders, same, late, none, saved;
    int64_t waits, arrivals;  // senders waited for, and of them those that came in time
};

// The settings a render call reads, as their option indices.
struct render_settings {
    int32_t mode;  // 0 SELECT, 1 SENDER, 2 RECEIVER
    int32_t bus;   // 0..7
    int32_t wait;  // the receiver's wait budget: OFF, 0.25, 0.5 or 1 ms
    int32_t sync;  // 0 WAIT, 1 EXACT
    int32_t scope;  // 0 PROCESS, 1 USER
    int32_t lookahead;  // the bus's lookahead, frames at the engine's rate
    int32_t trigger;    // what a receiver ducks on: trigger_link, trigger_midi, trigger_link_midi
};

// One host call as its caller sees it.
struct render_call {
    int32_t frames;         // the host call's frames
    int32_t render_frames;  // of them, those rendered during this host call (up to the last whole block)
    int32_t timeline;       // 1: `position` is the host's playing transport position of the first frame
    int64_t position;
    int32_t block_size;     // the host's, 0 = not known
    float sample_rate;      // the host's, 0 = not known: how fast real time goes
    int32_t process_level;  // the host's word for the call (4 = offline); 0 = not told
    int32_t stopped = 0;    // 1: the host reports its transport standing
};

// What the caller does with the call: publish its frames under keys from
// `key` on (senders), and report `latency` frames of delay.
struct render_call_plan {
    int64_t key;        // key of the call's first frame; link_no_key when not linked
    int32_t publishes;  // 1: hand the call's input to render_publish before rendering
    int32_t latency;    // the link's own delay (EXACT), frames
    int32_t keyed;      // 1: render_period reads the frames' keys (a receiver with a bus or a line to key)
};

// The settings and keys of the host call being rendered.
struct render_link_call {
    render_settings settings;
    int64_t key;     // of the host call's first frame
    link_call link;  // a receiver's call on the bus, and its previous one
    int32_t decided;  // 1: the call's senders are classed (link_decide)
    int32_t alone;    // 1: a receiver that no other instance shares its bus with
    int32_t keyed;    // 1: the call's frames need keys (render_call_plan)
};

// Everything the render loop keeps from call to call; embedded in the
// engine's instance record, which hands it over with the processor.
struct render_state {
    peak_meter in_meter;
    peak_meter out_meter;
    float duck_smoothed_db;  // smoothed gain reduction, dB >= 0
    peak_hold in_hold;
    peak_hold duck_hold;
    peak_hold out_hold;
    int32_t meter_steps[meter_step_count];  // last published display steps
    uint32_t link_id;    // on `area`
    int32_t slot_index;  // link slot held while SENDER, -1 = none
    int32_t alone_calls;  // a sender's host calls in a row with nobody else on its bus
    // The bus area the instance links on: this process's (null) or the
    // user's shared segment, mapped by a control thread into user_area; a
    // refused segment (user_area null under USER) cuts the instance off.
    link_bus* area;
    link_bus* user_area;
    int32_t segment;   // what became of the segment (link_segment_status)
    int32_t cut_off;
    link_peer peers[link_bus_slots];
    link_period period;  // this instance's host period on its bus, while SENDER or RECEIVER
    link_pass pass;      // and its pass over the timeline
    render_link_call call;  // the host call being rendered, from render_call_begin
    link_wait_plan plan;    // its wait, spun by render_wait without the instance lock
    link_slot_mask arrived;  // slots that arrived while it waited
    int32_t member_bus;     // the bus it counts itself on for Link Sync; -1 = none
    int32_t sync_chosen;    // link_chose_*: what the user set since the last agreement with the bus
    int32_t join_mode;      // 1 + a mode on its way to the instance, which the bus counts already; 0 = none
    int32_t mixed;          // a receiver's senders under another Link Sync, in its last sub-block
    // A change of the delay fades the sub-block before it out, stays silent
    // while the host realigns the track, and fades in, so that neither the
    // jump in the audio nor the host's own splice clicks.
    int32_t delay_target;   // the delay the call asks for
    int32_t fade_in;        // a sub-block fades in once the silence is over
    int32_t mute_frames;    // frames of silence left after a change of the delay
    int32_t started;        // a sub-block has been rendered: a first delay needs no fade
    // The EXACT delay follows the host's calls from its declared block size
    // on: it grows at once with a longer call, and falls to the longest call
    // since the restart while the transport stands.
    int32_t longest_call;   // frames of the longest host call since the restart
    int32_t exact_frames;   // the EXACT delay now; 0 = afresh: from the block size
    int32_t declared;       // the block size it started from
    int32_t line_mode;      // the mode whose frames the delay line holds
    int32_t line_fill;      // frames it has held since (up to the ring)
    exact_delay delay;
    lookahead_delay lookahead;  // after the EXACT delay: the audio only, not its keys
    int32_t ahead_fill;         // frames the lookahead has held since it was last unused (up to its ring)
    note_trigger notes;         // MIDI notes, the receiver's other trigger
    host_pace pace;
    peak_meter bus_meter;
    peak_hold bus_hold;
    int64_t stat_blocks;
    int64_t stat_same;
    int64_t stat_late;
    int64_t stat_none;
    int64_t stat_saved;
    int32_t link_figures[link_figure_count];  // t_link, t_send, t_same, t_late, t_none, t_saved
    int32_t senders_missing;  // a receiver's bus has senders that found no slot
    int32_t window_senders;   // the most senders heard in a sub-block of the statistics window
    int32_t late_blocks[link_bus_slots];  // sub-blocks of the previous call that heard each slot late
    link_slot_mask late_slots;            // the slots of late_blocks above 0
    int32_t bus_steps[bus_step_count];
    load_meter load;
    float trigger_l[block_frames];
    float trigger_r[block_frames];
    int32_t trigger_silent;  // both trigger arrays hold zeros only
    link_totals totals;
    float sample_rate;  // the engine's: meters, holds, smoothing, load and link figures count by it
};

// Sets up a zero-filled record at the given rate and registers it on the link bus.
void render_init(render_state* r, float sample_rate);

// Puts the meters, holds, smoothing and figures on a new rate; their
// levels and figures stay as they are.
void render_set_rate(render_state* r, float sample_rate);

// Gives up the link slot and the registration.
void render_release(render_state* r);

// Links on the area of `scope` (0 PROCESS, 1 USER: user_area) from now on,
// leaving the one it was on. Called at the start of a host call only: the
// wait, which runs without the instance lock, reads the peers.
void render_use_area(render_state* r, int32_t scope);

// Starts a host call: its period or position on the link, the sender's
// slot, the receiver's wait plan, the EXACT delay.
render_call_plan render_call_begin(render_state* r, const render_settings& settings, const render_call& call);

// What render_call_begin reads of the host under these settings: the
// transport only while linked, the process level only for a receiver's wait.
enum render_call_need : int32_t { render_needs_time = 1, render_needs_level = 2 };
int32_t render_call_needs(int32_t mode, int32_t sync, int32_t wait);

// A sender's input of the call, frames from `key` on, onto the bus.
void render_publish(render_state* r, const int16_t* in /* [2 * frames] */, int32_t frames, int64_t key);

// Spins for the call's senders within its budget. Touches only the plan, the
// peers and the bus: the caller runs it without the instance lock.
void render_wait(render_state* r);

// Frames of the current host call, with the key of each (null: the call's
// keys from its first frame on, as render_call_begin gave them; only a
// receiver reads them); adds one to
// *change_counter for every visible change (a display step, a link figure, a
// load figure).
void render_period(render_state* r, duck_processor* processor, const int16_t* in, int16_t* out, int32_t frames,
                   const int64_t* keys /* [frames] or null */, uint32_t* change_counter /* I/O */);

// The delay the next call applies with these settings and block size.
int32_t render_delay(const render_state* r, const render_settings& settings, int32_t block_size);
// A suspend or resume: the EXACT delay starts afresh from the block size.
void render_restart_delay(render_state* r);
