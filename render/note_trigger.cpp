/*
 * Turns MIDI messages into a level per frame. Messages are stamped with an input frame counted
 * from `told` and queued in frame order; rendering advances its own counter, `rendered`, and
 * applies each event once the delayed audio reaches its frame. Applying keeps held, with_velocity
 * and loudest in step, and the level follows from loudest alone.
 */
#include "render/note_trigger.h"

#include <cstring>

namespace {

enum : uint8_t { note_on, note_off, notes_off };

void find_loudest(note_trigger* t) {
    int32_t v = 127;
    while (v > 0 && t->with_velocity[v] == 0) --v;
    t->loudest = v;
}

void apply(note_trigger* t, const note_event& e) {
    if (e.kind == notes_off) {
        std::memset(t->held, 0, sizeof t->held);
        std::memset(t->with_velocity, 0, sizeof t->with_velocity);
        t->loudest = 0;
        return;
    }
    // The old velocity leaves the counts before the new one enters, so a key struck again counts
    // once: held at 100 and struck at 60, it leaves loudest at 60 if nothing else sounds. A
    // note-off for a key not held changes no count.
    uint8_t& held = t->held[e.channel][e.key];
    if (held) --t->with_velocity[held];
    held = e.kind == note_on ? e.velocity : 0;
    if (held) ++t->with_velocity[held];
    find_loudest(t);
}

// Into frame order, after the events of its frame (or before them: `ahead`).
void enqueue(note_trigger* t, note_event e, bool ahead) {
    if (t->count == note_queue_size) {
        // Full: the earliest event takes effect now, so that none is lost and the order holds.
        apply(t, t->queue[t->first]);
        ++t->first;
        --t->count;
    }
    // The waiting events slide to the front once they touch the array's end. This also follows the
    // full case above, which leaves first 1 and count 1023.
    if (t->first + t->count == note_queue_size) {
        std::memmove(t->queue, t->queue + t->first, sizeof(note_event) * static_cast<size_t>(t->count));
        t->first = 0;
    }
    note_event* q = t->queue + t->first;
    int32_t at = t->count;
    while (at > 0 && (q[at - 1].frame > e.frame || (ahead && q[at - 1].frame == e.frame))) {
        q[at] = q[at - 1];
        --at;
    }
    q[at] = e;
    ++t->count;
}

}  // namespace

int32_t velocity_level(int32_t v) {
    if (v <= 0) return 0;
    if (v > 127) v = 127;
    // 16129 is 127 squared, and adding half of it rounds to nearest: 64 gives 8321. The largest
    // product, 16129 * 32767, still fits in 32 bits.
    return (v * v * 32767 + 16129 / 2) / 16129;
}

void note_trigger_take(note_trigger* t, const uint8_t* bytes, int32_t length, int32_t delta) {
    if (!t || !bytes || length < 1) return;
    const uint8_t status = bytes[0];
    const uint8_t b1 = length > 1 ? bytes[1] & 0x7F : 0;
    const uint8_t b2 = length > 2 ? bytes[2] & 0x7F : 0;
    note_event e{t->told + (delta > 0 ? delta : 0), note_on, static_cast<uint8_t>(status & 0x0F), b1, b2};
    switch (status & 0xF0) {
    case 0x90:
        if (length < 3) return;
        if (b2 == 0) e.kind = note_off;
        break;
    case 0x80:
        if (length < 2) return;
        e.kind = note_off;
        break;
    case 0xB0:
        if (length < 2 || (b1 != 123 && b1 != 120)) return;
        e.kind = notes_off;
        break;
    default: return;  // data bytes (no running status here), other messages, system messages
    }
    enqueue(t, e, false);
}

void note_trigger_call(note_trigger* t, int32_t frames) {
    if (frames <= 0) return;
    const int64_t last = t->told + frames - 1;
    // The queue is sorted, so the walk from its back can stop at the first event inside the call.
    // With told 1000 and 128 frames, an event at 1200 moves to 1127.
    for (int32_t i = t->first + t->count - 1; i >= t->first && t->queue[i].frame > last; --i) t->queue[i].frame = last;
    t->told += frames;
}

void note_trigger_end_all(note_trigger* t, bool at_once) {
    if (at_once) {
        t->first = t->count = 0;
        apply(t, note_event{0, notes_off, 0, 0, 0});
        return;
    }
    enqueue(t, note_event{t->told, notes_off, 0, 0, 0}, true);
}

bool note_trigger_render(note_trigger* t, int32_t delay, int32_t n, int32_t* level) {
    // The audio of these frames came in at input frames from `start` on.
    const int64_t start = t->rendered - (delay > 0 ? delay : 0);
    // Advances before the early return, since silent calls must count too or later events would
    // come late.
    t->rendered += n;
    if (t->count == 0 && t->loudest == 0) return false;  // nothing held, nothing to come
    bool any = false;
    int32_t j = 0;
    while (j < n) {
        int32_t until = n;
        while (t->count > 0) {
            // With rendered at 1000 before this call and a delay of 240, start is 760: an event at
            // frame 800 lands at 40, so level[0..39] keep the earlier value.
            const int64_t at = t->queue[t->first].frame - start;
            if (at > j) {
                if (at < n) until = static_cast<int32_t>(at);
                break;
            }
            apply(t, t->queue[t->first]);  // its frame, or late: at once
            ++t->first;
            --t->count;
        }
        if (t->count == 0) t->first = 0;
        const int32_t v = velocity_level(t->loudest);
        any = any || v > 0;
        for (; j < until; ++j) level[j] = v;
    }
    return any;
}
