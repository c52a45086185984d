// The audio thread allocates nothing: this host process counts every heap
// allocation made on the audio thread while the plug-in processes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <vector>

#include "test_host.h"

extern "C" {
// The C library's own allocator. The replacements below forward to these names, since a call to
// malloc there would call itself without end.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* ptr, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* ptr);
}

namespace {

// One pair for each thread, so work on other threads does not disturb the count.
thread_local bool counting = false;
thread_local long allocations = 0;

void count_one() {
    if (counting) ++allocations;
}

// The std::function is built by the caller before counting starts, so its own storage is not
// counted. Calls must not be nested: an inner one would reset the count and switch it off.
long allocations_while(const std::function<void()>& work) {
    allocations = 0;
    counting = true;
    work();
    counting = false;
    return allocations;
}

}  // namespace

extern "C" {
// Covers operator new as well, which gets its memory from malloc in the usual C++ libraries.
void* malloc(size_t size) {
    count_one();
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    count_one();
    return __libc_calloc(count, size);
}
void* realloc(void* ptr, size_t size) {
    count_one();
    return __libc_realloc(ptr, size);
}
void* memalign(size_t alignment, size_t size) {
    count_one();
    return __libc_memalign(alignment, size);
}
// Reports failure by its return value, not by a null pointer alone.
int posix_memalign(void** out, size_t alignment, size_t size) {
    count_one();
    *out = __libc_memalign(alignment, size);
    return *out ? 0 : 12;
}
void* aligned_alloc(size_t alignment, size_t size) {
    count_one();
    return __libc_memalign(alignment, size);
}
// Not counted: the test is about allocations, and a release passes unnoticed.
void free(void* ptr) { __libc_free(ptr); }
}

TEST(AudioThread, processing_allocates_nothing_in_any_regime_or_mode) {
    test_plugin sender(quiet_host), receiver(quiet_host);  // a host callback that allocates nothing
    sender.set(0, 0.5f);
    receiver.set(0, 1.0f);
    receiver.set(12, 0.5f);  // a low-pass region: crossovers run
    receiver.set(69, 0.5f);  // a lookahead
    receiver.set(70, 1.0f);  // LINK+MIDI
    // Thousands of notes in one call, more than the engine queues, made beforehand.
    constexpr int32_t note_count = 3000;
    std::vector<VstMidiEvent> notes(note_count);
    // Two slots more than notes, as room for the fields VstEvents keeps ahead of its pointers.
    std::vector<VstEvent*> slots(note_count + 2);
    for (int32_t i = 0; i < note_count; ++i) {
        notes[i].type = kVstMidiType;
        notes[i].byteSize = sizeof notes[i];
        // Offsets reach 299, past both block sizes used below, and are not sorted: note 8 is at
        // 296, note 9 at 33.
        notes[i].deltaFrames = (i * 37) % 300;
        // Even notes are note-ons and odd ones note-offs for other keys, so no note-off here ends
        // a note started here.
        notes[i].midiData[0] = static_cast<char>((i % 2 ? 0x80 : 0x90) | (i % 16));
        notes[i].midiData[1] = static_cast<char>(i % 128);
        // Velocity runs from 1 to 127, as a note-on with velocity 0 means note-off in MIDI.
        notes[i].midiData[2] = static_cast<char>(1 + i % 127);
    }
    auto* note_list = reinterpret_cast<VstEvents*>(slots.data());
    note_list->numEvents = note_count;
    auto** note_events = reinterpret_cast<VstEvent**>(reinterpret_cast<char*>(note_list) + offsetof(VstEvents, events));
    for (int32_t i = 0; i < note_count; ++i) note_events[i] = reinterpret_cast<VstEvent*>(&notes[i]);
    std::vector<float> l(512), r(512), out_l(512), out_r(512);
    for (int32_t i = 0; i < 512; ++i) l[i] = r[i] = 0.7f * std::sin(0.05f * static_cast<float>(i));

    const long count = allocations_while([&] {
        for (int32_t call = 0; call < 400; ++call) {
            const int32_t frames = call % 3 == 0 ? 77 : 256;  // both bridge regimes
            sender.process(l.data(), r.data(), out_l.data(), out_r.data(), frames);
            receiver.process(l.data(), r.data(), out_l.data(), out_r.data(), frames);
            // An NRPN change in three parts, one per block: controllers 99 and 98 choose the
            // parameter, controller 6 brings the value.
            if (call == 200) receiver.midi(0xB0, 99, 0);
            if (call == 201) receiver.midi(0xB0, 98, 2);
            if (call == 202) receiver.midi(0xB0, 6, 30);  // a refresh pass follows
            if (call == 250) receiver.set(63, 1.0f);      // a button falls back
            // Sent after this round's process calls, so the next block is the first to meet the
            // notes.
            if (call == 300 || call == 301) receiver.dispatch(effProcessEvents, 0, 0, note_list);
            if (call == 320) receiver.midi(0xB0, 123, 0);  // all notes off
        }
    });
    EXPECT_EQ(count, 0);
}

// Guards the test above: if the replacements were not linked in, its count would be 0 whatever the
// plug-in did.
TEST(AudioThread, the_counter_sees_allocations) {
    EXPECT_GT(allocations_while([] {
                  std::vector<int> v(100);
                  asm volatile("" : : "r"(v.data()) : "memory");  // clang drops an unused allocation
              }),
              0);
}
