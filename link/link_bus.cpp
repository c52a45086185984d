#include "link/link_bus.h"

#include "dsp/cpu_lanes.h"
#include "link/link_area.h"
#include "link/link_keys.h"

using namespace link_area;

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

namespace {

static_assert(std::atomic<uint64_t>::is_always_lock_free, "ring words must be lock-free atomics");
static_assert(std::atomic<int64_t>::is_always_lock_free, "heads must be lock-free atomics");
static_assert(std::atomic<link_clock_fn>::is_always_lock_free, "the clock must be swappable lock-free");
static_assert((link_ring_frames & (link_ring_frames - 1)) == 0, "the ring index is the key's low bits");
static_assert(link_ring_frames >= 2 * link_period_span, "the ring holds two of the longest periods");

constexpr uint64_t ring_mask = link_ring_frames - 1;

std::atomic<link_clock_fn> bus_clock{nullptr};  // null = monotonic_us; tests drive their own


// The tag of a key in its ring word: the key's bits above the ring index,
// folded, and the claim, so that an earlier owner's words never match. Never
// 0, the tag of a word never written.
inline uint32_t key_tag(int64_t key, uint32_t claims) {
    const uint64_t high = static_cast<uint64_t>(key) >> 16;
    const uint32_t folded = static_cast<uint32_t>(high) ^ static_cast<uint32_t>(high >> 32) * 0x85EBCA6Bu;
    return (folded ^ claims * 0x9E3779B9u) << 1 | 1u;  // the key's bit 47 goes: far beyond any ring's reach
}

inline uint64_t pack(uint32_t tag, int16_t left, int16_t right) {
    return static_cast<uint64_t>(tag) << 32 | static_cast<uint64_t>(static_cast<uint16_t>(right)) << 16 |
           static_cast<uint16_t>(left);
}

inline int32_t sub_block_frames(int32_t n) {
    if (n < 0) return 0;
    return n < block_frames ? n : block_frames;
}

constexpr int32_t run_slots = 4;
constexpr int32_t max_run_frames = 1 << 30;

// How many of n keys from `key` on lie before the ring's end: a run of them
// shares one tag and one stretch of words.
inline int32_t run_in_ring(int64_t key, int32_t n) {
    const int64_t to_end = link_ring_frames - static_cast<int64_t>(static_cast<uint64_t>(key) & ring_mask);
    return n < to_end ? n : static_cast<int32_t>(to_end);
}

inline const std::atomic<uint64_t>* ring_of(const link_slot& slot, int64_t key) {
    return slot.words[period_key(key) ? 1 : 0];
}

// A word's left (shift 0) or right (shift 16) sample, as the engine's floats.
inline float sample_of(uint64_t word, int32_t shift) {
    return static_cast<float>(static_cast<int16_t>(static_cast<uint16_t>(word >> shift))) * (1.0f / 32768.0f);
}

// Adds the frame of `key` from the slot, if the slot holds it; returns whether it did.
inline bool take_frame(const link_slot& slot, int64_t key, uint32_t claims, float* out_l, float* out_r) {
    const uint64_t word = ring_of(slot, key)[static_cast<uint64_t>(key) & ring_mask].load(std::memory_order_relaxed);
    if (static_cast<uint32_t>(word >> 32) != key_tag(key, claims)) return false;
    *out_l += sample_of(word, 0);
    *out_r += sample_of(word, 16);
    return true;
}

typedef uint32_t v4u __attribute__((vector_size(16)));
typedef int32_t v4i __attribute__((vector_size(16)));
typedef float v4f __attribute__((vector_size(16)));
typedef uint64_t v2u __attribute__((vector_size(16)));

// The code below reads a ring word's halves as 32-bit lanes and a frame's
// samples as one 32-bit word: the low half, and the left sample, come first.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "a word's low half comes first in memory");

// Whether all of `whole` words (a multiple of 4) carry `tag`.
bool all_tagged(const uint64_t* copy /* I [whole] */, int32_t whole, uint32_t tag) {
    const v4u want = {tag, tag, tag, tag};
    v4u off = {0, 0, 0, 0};
    for (int32_t m = 0; m < whole; m += 4) {
        v4u a, b;
        std::memcpy(&a, copy + m, sizeof a);
        std::memcpy(&b, copy + m + 2, sizeof b);
        off |= __builtin_shufflevector(a, b, 1, 3, 5, 7) ^ want;
    }
    return (off[0] | off[1] | off[2] | off[3]) == 0;
}

// Four words' samples as the engine's floats, as sample_of gives them.
inline void samples4(const uint64_t* words /* I [4] */, v4f* left, v4f* right, v4u* tags) {
    const v4f unit = {1.0f / 32768.0f, 1.0f / 32768.0f, 1.0f / 32768.0f, 1.0f / 32768.0f};
    v4u a, b;
    std::memcpy(&a, words, sizeof a);
    std::memcpy(&b, words + 2, sizeof b);
    const v4u low = __builtin_shufflevector(a, b, 0, 2, 4, 6);
    *tags = __builtin_shufflevector(a, b, 1, 3, 5, 7);
    *left = __builtin_convertvector((v4i)(low << 16) >> 16, v4f) * unit;
    *right = __builtin_convertvector((v4i)low >> 16, v4f) * unit;
}

inline v4f load4(const float* p) {
    v4f v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store4(float* p, v4f v) { std::memcpy(p, &v, sizeof v); }

#if defined(__x86_64__)
typedef uint32_t v8u __attribute__((vector_size(32)));
typedef int32_t v8i __attribute__((vector_size(32)));
typedef float v8f __attribute__((vector_size(32)));

// add_words's words (a multiple of 8) when they all carry the tag, eight a
// step in 256-bit lanes with the same operations per lane; false, with
// nothing done, when one does not.
__attribute__((target("avx2"))) bool add_tagged8(const uint64_t* copy /* I [whole] */, int32_t whole, uint32_t tag,
                                                 float* l /* I/O [whole] */, float* r /* I/O [whole] */, bool fresh) {
    const v8u want = {tag, tag, tag, tag, tag, tag, tag, tag};
    v8u off = {0, 0, 0, 0, 0, 0, 0, 0};
    for (int32_t m = 0; m < whole; m += 8) {
        v8u a, b;
        std::memcpy(&a, copy + m, sizeof a);
        std::memcpy(&b, copy + m + 4, sizeof b);
        off |= __builtin_shufflevector(a, b, 1, 3, 5, 7, 9, 11, 13, 15) ^ want;  // any order will do
    }
    const v8u folded = off | __builtin_shufflevector(off, off, 4, 5, 6, 7, 0, 1, 2, 3);
    if ((folded[0] | folded[1] | folded[2] | folded[3]) != 0) return false;
    const v8f unit = {1.0f / 32768.0f, 1.0f / 32768.0f, 1.0f / 32768.0f, 1.0f / 32768.0f,
                      1.0f / 32768.0f, 1.0f / 32768.0f, 1.0f / 32768.0f, 1.0f / 32768.0f};
    for (int32_t m = 0; m < whole; m += 8) {
        v8u a, b;
        std::memcpy(&a, copy + m, sizeof a);
        std::memcpy(&b, copy + m + 4, sizeof b);
        const v8u low = __builtin_shufflevector(a, b, 0, 2, 4, 6, 8, 10, 12, 14);
        v8f left = __builtin_convertvector((v8i)(low << 16) >> 16, v8f) * unit;
        v8f right = __builtin_convertvector((v8i)low >> 16, v8f) * unit;
        if (!fresh) {
            v8f ol, or_;
            std::memcpy(&ol, l + m, sizeof ol);
            std::memcpy(&or_, r + m, sizeof or_);
            left = ol + left;
            right = or_ + right;
        }
        std::memcpy(l + m, &left, sizeof left);
        std::memcpy(r + m, &right, sizeof right);
    }
    return true;
}

// Read once at load, as the crossovers' check.
const bool have_avx2 = cpu_has_avx2();
#else
constexpr bool have_avx2 = false;
bool add_tagged8(const uint64_t*, int32_t, uint32_t, float*, float*, bool) { return false; }
#endif

// Adds the words of `copy` whose tag is `tag` into l and r, four at a time
// with the operations of sample_of and +=; returns how many matched. Words
// of another tag leave their sums as they were, bit for bit. `fresh`: l and
// r hold +0 only, to which a sample adds as itself (never -0), so that the
// samples are stored as they are.
int32_t add_words(const uint64_t* copy /* I [run] */, int32_t run, uint32_t tag, float* l /* I/O [run] */,
                  float* r /* I/O [run] */, bool fresh) {
    int32_t whole = run & ~3;
    int32_t found = 0;
    // Words that all match, eight a step where the core can; the rest as below.
    const int32_t eights = run & ~7;
    if (have_avx2 && eights > 0 && add_tagged8(copy, eights, tag, l, r, fresh)) {
        copy += eights;
        l += eights;
        r += eights;
        run -= eights;
        whole -= eights;
        found = eights;
    }
    v4f left, right;
    v4u tags;
    if (all_tagged(copy, whole, tag)) {
        for (int32_t m = 0; fresh && m < whole; m += 4) {
            samples4(copy + m, &left, &right, &tags);
            store4(l + m, left);
            store4(r + m, right);
        }
        for (int32_t m = 0; !fresh && m < whole; m += 4) {
            samples4(copy + m, &left, &right, &tags);
            store4(l + m, load4(l + m) + left);
            store4(r + m, load4(r + m) + right);
        }
        found += whole;
    } else {
        const v4u want = {tag, tag, tag, tag};
        v4i matched = {0, 0, 0, 0};
        for (int32_t m = 0; m < whole; m += 4) {
            samples4(copy + m, &left, &right, &tags);
            const v4i ok = tags == want;
            const v4f ol = load4(l + m), or_ = load4(r + m);
            store4(l + m, (v4f)(((v4i)(ol + left) & ok) | ((v4i)ol & ~ok)));
            store4(r + m, (v4f)(((v4i)(or_ + right) & ok) | ((v4i)or_ & ~ok)));
            matched -= ok;
        }
        found += matched[0] + matched[1] + matched[2] + matched[3];
    }
    for (int32_t m = whole; m < run; ++m) {
        if (static_cast<uint32_t>(copy[m] >> 32) != tag) continue;
        l[m] += sample_of(copy[m], 0);
        r[m] += sample_of(copy[m], 16);
        ++found;
    }
    return found;
}

// Adds the frames of keys key .. key + n - 1 (n <= 128, wrapping as keys
// read from a shared area may) the slot holds, as take_frame adds each;
// returns how many it holds. Within a ring's worth of keys the tag is one:
// the words are copied out (the only reads of the ring), then checked and
// summed on the copy.
int32_t take_span(const link_slot& slot, int64_t key, int32_t n, uint32_t claims, float* out_l /* I/O [n] */,
                  float* out_r /* I/O [n] */, bool fresh) {
    int32_t found = 0;
    for (int32_t j = 0; j < n;) {
        const int64_t from = key_add(key, j);
        const uint64_t at = static_cast<uint64_t>(from) & ring_mask;
        const int32_t run = run_in_ring(from, n - j);
        uint64_t copy[block_frames];
        const std::atomic<uint64_t>* words = ring_of(slot, from) + at;
        int32_t m = 0;
        for (; m + 8 <= run; m += 8) {
            copy[m] = words[m].load(std::memory_order_relaxed);
            copy[m + 1] = words[m + 1].load(std::memory_order_relaxed);
            copy[m + 2] = words[m + 2].load(std::memory_order_relaxed);
            copy[m + 3] = words[m + 3].load(std::memory_order_relaxed);
            copy[m + 4] = words[m + 4].load(std::memory_order_relaxed);
            copy[m + 5] = words[m + 5].load(std::memory_order_relaxed);
            copy[m + 6] = words[m + 6].load(std::memory_order_relaxed);
            copy[m + 7] = words[m + 7].load(std::memory_order_relaxed);
        }
        for (; m < run; ++m) copy[m] = words[m].load(std::memory_order_relaxed);
        found += add_words(copy, run, key_tag(from, claims), out_l + j, out_r + j, fresh);
        j += run;
    }
    return found;
}

// The frames of keys key .. key + n - 1 the slot holds, up to its newest
// (head): keys at or past it are not its frames of this pass over them.
int32_t take_run(const link_slot& slot, int64_t key, int32_t n, int64_t head, uint32_t claims, float* out_l,
                 float* out_r, bool fresh) {
    const int64_t before_head = link_distance(head, key);
    const int32_t avail = before_head <= 0 ? 0 : before_head < n ? static_cast<int32_t>(before_head) : n;
    return take_span(slot, key, avail, claims, out_l, out_r, fresh);
}

// The keys run on one by one from keys[0], eight at a time.
bool keys_contiguous(const int64_t* keys /* I [n] */, int32_t n) {
    const auto first = static_cast<uint64_t>(keys[0]);
    v2u e0 = {first, first + 1}, e1 = {first + 2, first + 3}, e2 = {first + 4, first + 5}, e3 = {first + 6, first + 7};
    const v2u eight = {8, 8};
    v2u off = {0, 0};  // any key off the run sets bits
    int32_t j = 0;
    for (; j + 8 <= n; j += 8) {
        v2u k0, k1, k2, k3;
        std::memcpy(&k0, keys + j, sizeof k0);
        std::memcpy(&k1, keys + j + 2, sizeof k1);
        std::memcpy(&k2, keys + j + 4, sizeof k2);
        std::memcpy(&k3, keys + j + 6, sizeof k3);
        off |= (k0 ^ e0) | (k1 ^ e1) | (k2 ^ e2) | (k3 ^ e3);
        e0 += eight;
        e1 += eight;
        e2 += eight;
        e3 += eight;
    }
    uint64_t rest = off[0] | off[1];
    for (; j < n; ++j) rest |= static_cast<uint64_t>(keys[j]) ^ (first + static_cast<uint64_t>(j));
    return rest == 0;
}

// The call offset of a receiver's key: from its call's first frame, negative
// for frames of the calls before (a buffered receiver's); INT32_MIN = none.
inline int32_t offset_of(const link_call& call, int64_t key) {
    const int64_t d = link_distance(key, call.first);
    if (d >= 0 && d < call.frames) return static_cast<int32_t>(d);  // d is INT64_MIN in another space
    if (call.prev_first != link_no_key) {
        const int64_t e = link_distance(key, call.prev_first);
        if (e >= 0 && e < call.prev_frames) return static_cast<int32_t>(e - call.prev_frames);
    }
    if (d == INT64_MIN || d >= call.frames || d < -(call.span + block_frames)) return INT32_MIN;
    return static_cast<int32_t>(d);
}

// A late sender's frames for the call: those it gave one host period before
// the point of its stream that matches the call's first frame (its end, or
// this call's first key when it has begun the period already), through its
// newest runs of keys, so across jumps and at any speed. False when the
// sender wrote new runs meanwhile.
bool plan_late(const link_slot& slot, const link_call& call, link_peer& peer) {
    const uint32_t seq = slot.run_seq.load(std::memory_order_acquire);
    if (seq & 1u) return false;
    const uint32_t runs = slot.runs.load(std::memory_order_relaxed);
    const int32_t count = runs < static_cast<uint32_t>(link_late_runs) ? static_cast<int32_t>(runs) : link_late_runs;
    int64_t first[link_late_runs];
    int32_t frames[link_late_runs];
    for (int32_t k = 0; k < count; ++k) {
        const uint32_t at = (runs - 1 - static_cast<uint32_t>(k)) % run_slots;
        first[k] = slot.run_first[at].load(std::memory_order_relaxed);
        const int32_t length = slot.run_frames[at].load(std::memory_order_relaxed);
        frames[k] = length < 0 ? 0 : length > max_run_frames ? max_run_frames : length;
    }
    const int64_t last = slot.last_first.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (slot.run_seq.load(std::memory_order_relaxed) != seq) return false;
    peer.late_count = 0;
    if (count == 0) return true;
    int64_t back = call.span;  // back from the sender's newest frame, of the call's offset 0
    const int64_t begun = link_distance(last, call.first);
    if (begun != INT64_MIN && begun >= 0 && begun < call.frames) {
        const int64_t in = link_distance(key_add(first[0], frames[0]), call.first);
        if (in > 0) back += in;
    }
    const int64_t lowest = -(call.span + block_frames);
    int64_t behind = 0;  // frames of the newer runs
    for (int32_t k = 0; k < count && peer.late_count < link_late_runs; ++k) {
        int64_t from = back - behind - frames[k], to = back - behind;
        const int64_t key = key_add(first[k], frames[k] - back + behind);
        behind += frames[k];
        if (to > call.frames) to = call.frames;
        if (from < lowest) from = lowest;
        if (from >= to) {
            if (to <= lowest) break;
            continue;
        }
        peer.late[peer.late_count++] = link_late_run{static_cast<int32_t>(from), static_cast<int32_t>(to), key};
    }
    return true;
}

}  // namespace

uint64_t monotonic_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

uint64_t link_now() {
    const link_clock_fn clock = bus_clock.load(std::memory_order_relaxed);
    return clock ? clock() : monotonic_us();
}

link_clock_fn link_set_clock(link_clock_fn clock) {
    const link_clock_fn previous = bus_clock.exchange(clock == &monotonic_us ? nullptr : clock);
    return previous ? previous : &monotonic_us;
}

uint32_t link_register(link_bus* area) {
    link_bus& on = area_of(area);
    on.instances.fetch_add(1);
    uint32_t id = on.next_id.fetch_add(1);
    if (id == 0) id = on.next_id.fetch_add(1);  // 0 marks a free slot
    return id;
}

void link_unregister(link_bus* area) {
    link_bus& on = area_of(area);
    // An unmatched call must not wrap the count to 4 billion instances.
    uint32_t count = on.instances.load();
    while (count != 0 && !on.instances.compare_exchange_weak(count, count - 1)) {
    }
}

int32_t link_instances(link_bus* area) {
    link_bus& on = area_of(area);
    const uint32_t count = on.instances.load();
    return count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count);
}

int32_t link_claim(uint32_t id, link_bus* area) {
    link_bus& on = area_of(area);
    if (id == 0) return -1;  // owner 0 means free: such a claim would hold nothing
    const uint64_t now = link_now();
    // Free slots first; then one whose sender fell silent long ago.
    for (int32_t pass = 0; pass < 2; ++pass) {
        for (int32_t i = 0; i < link_bus_slots; ++i) {
            link_slot& slot = on.slots[i];
            // A plain load first: a full bus must not cost 32 contended exchanges per call.
            uint32_t expected = slot.owner.load(std::memory_order_relaxed);
            if (pass == 0 ? expected != 0 : expected == 0 || expected == id) continue;
            if (pass == 1 && now - slot.published_at.load(std::memory_order_relaxed) < link_stale_us) continue;
            // Before the claim: a scan that stops short of the slot saw no claim either.
            uint32_t reach = on.reach.load();
            const auto past = static_cast<uint32_t>(i + 1);
            while (reach < past && !on.reach.compare_exchange_weak(reach, past)) {
            }
            if (!slot.owner.compare_exchange_strong(expected, id)) continue;
            slot.heads[0].store(link_no_key);
            slot.heads[1].store(link_no_key);
            slot.runs.store(0);
            slot.publishes.store(0);
            slot.last_first.store(link_no_key);
            slot.published_at.store(now);
            slot.holder.store(link_process_holder.load(std::memory_order_relaxed));
            slot.claims.fetch_add(1);  // after the reset: a reader that sees the claim sees no head
            return i;
        }
    }
    return -1;
}

void link_note_refused(int32_t bus, uint64_t now_us, link_bus* area) {
    if (bus < 0 || bus >= link_bus_count) return;
    area_of(area).refused_at[bus].store(now_us ? now_us : 1, std::memory_order_relaxed);
}

bool link_refused_lately(int32_t bus, uint64_t now_us, link_bus* area) {
    if (bus < 0 || bus >= link_bus_count) return false;
    const uint64_t at = area_of(area).refused_at[bus].load(std::memory_order_relaxed);
    return at != 0 && now_us - at < link_refused_us;
}

bool link_holds(int32_t index, int64_t key, link_bus* area) {
    if (index < 0 || index >= link_bus_slots || key == link_no_key) return false;
    const link_slot& slot = area_of(area).slots[index];
    const uint64_t word = ring_of(slot, key)[static_cast<uint64_t>(key) & ring_mask].load(std::memory_order_relaxed);
    return static_cast<uint32_t>(word >> 32) == key_tag(key, slot.claims.load(std::memory_order_relaxed));
}

bool link_owns(int32_t index, uint32_t id, link_bus* area) {
    if (index < 0 || index >= link_bus_slots) return false;
    return area_of(area).slots[index].owner.load(std::memory_order_relaxed) == id;
}

void link_note_joined(int32_t index, int32_t joined, link_bus* area) {
    link_bus& on = area_of(area);
    if (index < 0 || index >= link_bus_slots) return;
    on.slots[index].joined.store(joined, std::memory_order_relaxed);
}

void link_release(int32_t index, link_bus* area) {
    link_bus& on = area_of(area);
    if (index < 0 || index >= link_bus_slots) return;
    // The holder goes first: a free slot never names a process, so that
    // clearing out a dead one never frees a slot claimed anew meanwhile.
    on.slots[index].holder.store(0);
    on.slots[index].owner.store(0);
}

void link_publish_sync(int32_t index, int32_t sync, link_bus* area) {
    link_bus& on = area_of(area);
    if (index < 0 || index >= link_bus_slots) return;
    on.slots[index].sync.store(sync, std::memory_order_relaxed);
}

void link_touch(int32_t index, int32_t bus, uint64_t now_us, link_bus* area, uint32_t id) {
    link_bus& on = area_of(area);
    if (index < 0 || index >= link_bus_slots) return;
    link_slot& slot = on.slots[index];
    if (id != 0 && slot.owner.load() != id) return;
    slot.bus.store(bus, std::memory_order_relaxed);
    slot.published_at.store(now_us, std::memory_order_relaxed);
}

void link_publish(int32_t index, int32_t bus, const int16_t* frames, int32_t n, int64_t key, uint64_t now_us,
                  int64_t call_key, link_bus* area, uint32_t id) {
    link_bus& on = area_of(area);
    if (index < 0 || index >= link_bus_slots) return;
    if (!frames || n <= 0 || key == link_no_key) return;
    link_slot& slot = on.slots[index];
    // The claim read before the owner: while the slot is still this
    // sender's, no new claim has been counted, so that frames written after
    // a takeover carry the old claim's tag and never match the new one's.
    const uint32_t claims = slot.claims.load();
    if (id != 0 && slot.owner.load() != id) return;
    // In runs that stay within one ring's worth of keys, which share a tag.
    for (int32_t j = 0; j < n;) {
        const uint64_t at = static_cast<uint64_t>(key + j) & ring_mask;
        const int32_t run = run_in_ring(key + j, n - j);
        const uint32_t tag = key_tag(key + j, claims);
        std::atomic<uint64_t>* words = &slot.words[period_key(key) ? 1 : 0][at];
        const int16_t* f = frames + 2 * j;
        // A frame's two samples, left first in memory, are the word's low
        // half as they lie, under the tag.
        const uint64_t high = static_cast<uint64_t>(tag) << 32;
        int32_t m = 0;
        auto word = [&](int32_t k) {
            uint32_t lr;
            std::memcpy(&lr, f + 2 * k, sizeof lr);
            return high | lr;
        };
        for (; m + 4 <= run; m += 4) {
            words[m].store(word(m), std::memory_order_relaxed);
            words[m + 1].store(word(m + 1), std::memory_order_relaxed);
            words[m + 2].store(word(m + 2), std::memory_order_relaxed);
            words[m + 3].store(word(m + 3), std::memory_order_relaxed);
        }
        for (; m < run; ++m) words[m].store(pack(tag, f[2 * m], f[2 * m + 1]), std::memory_order_relaxed);
        j += run;
    }
    if (id != 0 && slot.claims.load() != claims) return;  // taken over meanwhile: the slot's state is the new owner's
    // Keys that follow the newest run's lengthen it; others start a run.
    const uint32_t runs = slot.runs.load(std::memory_order_relaxed);  // only the owner changes them
    const uint32_t newest = (runs - 1) % run_slots;
    const int32_t length = runs > 0 ? slot.run_frames[newest].load(std::memory_order_relaxed) : 0;
    if (runs > 0 && length >= 0 && length <= max_run_frames &&
        key_add(slot.run_first[newest].load(std::memory_order_relaxed), length) == key) {
        slot.run_frames[newest].store(length + n, std::memory_order_relaxed);
    } else {
        const uint32_t seq = slot.run_seq.load(std::memory_order_relaxed);
        slot.run_seq.store(seq + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        slot.run_first[runs % run_slots].store(key, std::memory_order_relaxed);
        slot.run_frames[runs % run_slots].store(n, std::memory_order_relaxed);
        slot.runs.store(runs + 1, std::memory_order_relaxed);
        slot.run_seq.store(seq + 2, std::memory_order_release);
    }
    slot.last_first.store(call_key == link_no_key ? key : call_key, std::memory_order_relaxed);
    slot.bus.store(bus, std::memory_order_relaxed);
    slot.publisher.store(this_thread(), std::memory_order_relaxed);
    slot.published_at.store(now_us, std::memory_order_relaxed);
    slot.heads[period_key(key) ? 1 : 0].store(key + n, std::memory_order_release);  // a waiter that sees it sees the words
    slot.publishes.store(slot.publishes.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

void link_decide(int32_t bus, link_peer* peers, const link_call& call, link_slot_mask lagging, link_bus* area) {
    link_bus& on = area_of(area);
    if (!peers) return;
    const int64_t target = call.first + (call.rendered > 0 ? call.rendered : 0);
    const int64_t before = previous_keys(call);
    const int32_t reach = slot_reach(on);
    for (int32_t i = 0; i < reach; ++i) {
        link_slot& slot = on.slots[i];
        link_peer& peer = peers[i];
        if (slot.owner.load() == 0) {
            peer = link_peer{};
            continue;
        }
        meet(peer, slot.claims.load());
        peer.heard = heard_not;
        peer.late_count = 0;
        if (slot.bus.load(std::memory_order_relaxed) != bus) continue;
        const uint32_t publishes = slot.publishes.load(std::memory_order_acquire);
        const bool since = publishes != peer.publishes;
        peer.publishes = publishes;
        if (call.first == link_no_key) continue;
        if (reached(head_of(slot, target), target)) {
            peer.heard = heard_on_time;
            continue;
        }
        if (!gave_from(slot, before)) continue;  // bypassed or gone
        peer.heard = heard_on_time;  // ran before this receiver: what it lacks it was not processed for
        if (call.span <= 0 || !(since || (lagging >> i & 1u))) continue;
        // A sender writing new runs meanwhile has landed: on time after all.
        for (int32_t attempt = 0; attempt < 3; ++attempt) {
            if (plan_late(slot, call, peer)) {
                peer.heard = heard_late;
                break;
            }
        }
    }
}

namespace {

// link_collect on keys, or with null keys on the run first, first + 1, ...
link_stats collect(int32_t bus, const link_peer* peers, const link_call& call, const int64_t* keys, int64_t first,
                   float* out_l, float* out_r, int32_t n, link_slot_mask arrived, link_bus* area) {
    link_bus& on = area_of(area);
    link_stats stats{0, 0, 0, 0, 0};
    if (!out_l || !out_r) return stats;
    const int32_t c = sub_block_frames(n);
    for (int32_t j = 0; j < c; ++j) {
        out_l[j] = 0.0f;
        out_r[j] = 0.0f;
    }
    // Without peers or keys nobody is heard: silence, not what the arrays held.
    if (!peers || (!keys && first == link_no_key) || c == 0) return stats;
    // Frames without a key lie before anything was played (an EXACT delay
    // that has not filled yet): nobody is heard there, and no class counts them.
    int32_t unkeyed = 0;
    while (keys && unkeyed < c && keys[unkeyed] == link_no_key) ++unkeyed;
    if (unkeyed == c) return stats;
    auto key_at = [&](int32_t j) { return keys ? keys[j] : key_add(first, j); };
    const int64_t newest = key_at(c - 1);
    // Keys one after another, as they are but across a jump, are taken in
    // runs; found out at the first sender heard on time. A run is one.
    int32_t contiguous = keys ? -1 : 1;
    if (keys) first = keys[0];
    // The sums hold the zeros above until the first sender heard adds to
    // them; the late runs of one sender never overlap, so it may store.
    bool fresh = true;

    const int32_t reach = slot_reach(on);
    for (int32_t i = 0; i < reach; ++i) {
        const link_peer& peer = peers[i];
        if (peer.heard == heard_not) continue;
        link_slot& slot = on.slots[i];
        const uint32_t claims = slot.claims.load();
        // Released or claimed anew since the decision: another sender.
        if (slot.owner.load() == 0 || claims != peer.claims || slot.bus.load(std::memory_order_relaxed) != bus) continue;
        ++stats.senders;
        int32_t exact = 0, late = 0;
        if (peer.heard == heard_late) {
            if (contiguous < 0) contiguous = first != link_no_key && keys_contiguous(keys, c);
            // Keys in a run inside the call, or from the end of the call
            // before it (a buffered receiver's) when that call ends where
            // this one begins, lie at offsets d0, d0 + 1, ...: each late
            // run's stretch of them is taken whole. The runs do not overlap
            // (each ends where the one after it, older, begins).
            const int64_t d0 = contiguous ? link_distance(first, call.first) : INT64_MIN;
            const int64_t d1 = contiguous ? link_distance(newest, call.first) : INT64_MIN;
            bool inside = d0 != INT64_MIN && d1 == d0 + (c - 1) && d1 < call.frames;
            if (inside && d0 < 0)
                inside = call.prev_first != link_no_key && d0 >= -static_cast<int64_t>(call.prev_frames) &&
                         link_distance(call.first, call.prev_first) == call.prev_frames;
            for (int32_t k = 0; inside && k < peer.late_count; ++k) {
                const link_late_run& run = peer.late[k];
                const int64_t lo = run.from - d0 > 0 ? run.from - d0 : 0;
                const int64_t hi = run.to - d0 < c ? run.to - d0 : c;
                if (lo >= hi) continue;
                late += take_span(slot, key_add(run.key, d0 + lo), static_cast<int32_t>(hi - lo), claims, out_l + lo,
                                  out_r + lo, fresh);
            }
            for (int32_t j = 0; !inside && j < c; ++j) {
                const int64_t key = key_at(j);
                const int32_t at = key == link_no_key ? INT32_MIN : offset_of(call, key);
                for (int32_t k = 0; at != INT32_MIN && k < peer.late_count; ++k) {
                    const link_late_run& run = peer.late[k];
                    if (at < run.from || at >= run.to) continue;
                    late += take_frame(slot, key_add(run.key, at), claims, &out_l[j], &out_r[j]);
                    break;
                }
            }
        } else {
            if (contiguous < 0) contiguous = first != link_no_key && keys_contiguous(keys, c);
            if (contiguous) exact = take_run(slot, first, c, head_of(slot, newest), claims, out_l, out_r, fresh);
            // Across a jump, or from period keys to positions as the transport
            // starts: each frame against the newest key of its own space.
            for (int32_t j = 0; !contiguous && j < c; ++j) {
                const int64_t key = key_at(j);
                if (key == link_no_key) continue;
                const int64_t own = link_distance(head_of(slot, key), key);
                if (own != INT64_MIN && own > 0) exact += take_frame(slot, key, claims, &out_l[j], &out_r[j]);
            }
        }
        fresh = false;
        // Under the other Link Sync it is a period off, however its keys match.
        const bool other = call.sync >= 0 && slot.sync.load(std::memory_order_relaxed) != call.sync;
        stats.mixed += other;
        if (exact == c && !other) {
            ++stats.same;
            if (arrived >> i & 1u) ++stats.saved;
        } else if (exact + late > 0) {
            ++stats.late;
            if (peer.heard == heard_late) stats.heard_late |= link_slot_bit(i);
        } else {
            ++stats.none;
        }
    }
    return stats;
}

}  // namespace

link_stats link_collect(int32_t bus, const link_peer* peers, const link_call& call, const int64_t* keys, float* out_l,
                        float* out_r, int32_t n, link_slot_mask arrived, link_bus* area) {
    return collect(bus, peers, call, keys, link_no_key, out_l, out_r, n, arrived, area);
}

link_stats link_collect_run(int32_t bus, const link_peer* peers, const link_call& call, int64_t first, float* out_l,
                            float* out_r, int32_t n, link_slot_mask arrived, link_bus* area) {
    return collect(bus, peers, call, nullptr, first, out_l, out_r, n, arrived, area);
}

